#include "platform/host_shell.h"

#include <cstdlib>

#include "platform/host_root.h"

namespace platform {

namespace {
// The fixture folder this process put in front of PATH, if any.
std::string g_fixture_dir;
}  // namespace

void prepare_command_env() {
  std::string want = simulated() ? sim_dir() + "/bin" : std::string();
  if (want == g_fixture_dir) return;
  const char* cur = std::getenv("PATH");
  std::string path = cur ? cur : "";
  // Drop the folder of a simulated host used before (a test process may use several).
  if (!g_fixture_dir.empty() && path.compare(0, g_fixture_dir.size() + 1, g_fixture_dir + ":") == 0)
    path.erase(0, g_fixture_dir.size() + 1);
  else if (!g_fixture_dir.empty() && path == g_fixture_dir)
    path.clear();
  if (!want.empty()) path = path.empty() ? want : want + ":" + path;
  setenv("PATH", path.c_str(), 1);
  g_fixture_dir = want;
}

int shell(const std::string& cmd) {
  prepare_command_env();
  return std::system(host_command(cmd).c_str());
}

FILE* shell_open(const std::string& cmd, const char* mode) {
  prepare_command_env();
  return ::popen(host_command(cmd).c_str(), mode);
}

int shell_close(FILE* f) { return ::pclose(f); }

}  // namespace platform
