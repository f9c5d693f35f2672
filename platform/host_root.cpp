/*
 * Maps the hypervisor's literal paths into the simulated host's folder, for single paths and for
 * whole command lines. Everything derives from QVS_ROOT, and an empty root leaves the input
 * unchanged.
 */
#include "platform/host_root.h"

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Folders of the hypervisor that a simulated host provides under its root.
const char* const kHostPrefixes[] = {
    "/tmp/",   "/opt/",    "/vmfs/",           "/etc/",   "/var/",
    "/locker/", "/sbin/",  "/scratch/",        "/store/", "/productLocker/",
    "/usr/share/hwdata", "/usr/lib/vmware/", "/bootbank/", "/altbootbank/",
};

bool has_host_prefix(const char* p) {
  for (const char* pre : kHostPrefixes) {
    size_t n = std::strlen(pre);
    if (std::strncmp(p, pre, n) == 0) return true;
    // "/tmp" or "/opt" alone names the folder itself.
    if (pre[n - 1] == '/' && std::strncmp(p, pre, n - 1) == 0 &&
        (p[n - 1] == '\0' || p[n - 1] == ' ' || p[n - 1] == '"' || p[n - 1] == '\''))
      return true;
  }
  return false;
}

std::string read_root() {
  const char* r = std::getenv("QVS_ROOT");
  if (!r || !*r) return "";
  std::string s(r);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string host_root() { return read_root(); }

bool simulated() { return !host_root().empty(); }

std::string host_path(const std::string& path) {
  const std::string root = host_root();
  if (root.empty() || path.empty() || path[0] != '/') return path;
  // The character after the root must end the path or be a slash. With root /sim, "/sim/etc/a"
  // stays as it is, while "/simx/a" becomes "/sim/simx/a".
  if (path.compare(0, root.size(), root) == 0 &&
      (path.size() == root.size() || path[root.size()] == '/'))
    return path;
  return root + path;
}

std::string host_command(const std::string& cmd) {
  const std::string root = host_root();
  if (root.empty()) return cmd;
  std::string out;
  out.reserve(cmd.size() + 64);
  for (size_t i = 0; i < cmd.size(); ++i) {
    char c = cmd[i];
    // A path counts only where a word begins, so "/opt/tmp/x" gets the root once, before /opt, and
    // not again at its inner "/tmp/".
    bool word_start = i == 0 || std::strchr(" \t\"'=<>|;&(`", cmd[i - 1]) != nullptr;
    // The last test skips a path that already starts with the root, which would otherwise be
    // prefixed twice when the root itself lies under a folder such as /tmp.
    if (c == '/' && word_start && has_host_prefix(cmd.c_str() + i) &&
        cmd.compare(i, root.size(), root) != 0)
      out += root;
    out += c;
  }
  return out;
}

std::string sim_dir() {
  const std::string root = host_root();
  return root.empty() ? std::string() : root + "/.sim";
}

}  // namespace platform
