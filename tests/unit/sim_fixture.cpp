/*
 * Runs the simulator as a child process on a fresh folder and gives tests the means to steer it
 * and read its logs. The constructor writes the override file, forks, and waits for the ready file
 * before it sets pid_ and QVS_ROOT; the destructor undoes this in turn. In between, ctl() talks to
 * the socket under root_, and packets() and syslog() read files the simulator leaves there.
 */
#include "sim_fixture.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Looks every 10 ms, so 30 seconds make 3000 looks. The file must have content: one just created
// but still empty does not count.
bool wait_for_file(const std::string& path, int seconds, int pid) {
  for (int i = 0; i < seconds * 100; ++i) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    int status;
    // A child that has already exited will not write the file, so the wait ends early.
    if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

std::string make_temp_dir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qvs-" + tag + "-XXXXXX";
  // mkdtemp() writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return "";
  return buf.data();
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// Searches the text for the first "key": and does not parse the JSON. In {"cmd": "ps", "n": 12}
// the key n gives 12; a missing key gives an empty string.
std::string json_field(const std::string& json, const std::string& key) {
  std::string pat = "\"" + key + "\":";
  size_t p = json.find(pat);
  if (p == std::string::npos) return "";
  p += pat.size();
  while (p < json.size() && json[p] == ' ') ++p;
  if (p < json.size() && json[p] == '"') {
    std::string v;
    for (++p; p < json.size() && json[p] != '"'; ++p) {
      if (json[p] == '\\' && p + 1 < json.size()) ++p;
      v += json[p];
    }
    return v;
  }
  size_t e = json.find_first_of(",}", p);
  return json.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

SimHost::SimHost(const std::string& overrides_json) {
  root_ = make_temp_dir("sim");
  if (root_.empty()) return;
  std::string override_path;
  if (!overrides_json.empty()) {
    // Lies beside the root folder, not in it, so the destructor removes it separately from the
    // tree.
    override_path = root_ + ".override.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child starts.
    std::ofstream(override_path) << overrides_json;
  }
  std::string simhost = std::string(QVS_SOURCE_DIR) + "/sim/simhost";
  int pid = ::fork();
  if (pid == 0) {
    std::vector<const char*> argv = {QVS_PYTHON, simhost.c_str(), "serve", "--root", root_.c_str()};
    if (!override_path.empty()) {
      argv.push_back("--override");
      argv.push_back(override_path.c_str());
    }
    argv.push_back(nullptr);
    ::execv(QVS_PYTHON, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  if (pid < 0) return;
  if (!wait_for_file(root_ + "/.sim/ready", 30, pid)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  // Set only once the simulator is ready; each earlier return leaves -1, which makes ok() false.
  pid_ = pid;
  ::setenv("QVS_ROOT", root_.c_str(), 1);
}

SimHost::~SimHost() {
  ::unsetenv("QVS_ROOT");
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    // Gives the child 500 looks of 10 ms, about 5 seconds, to end after SIGTERM before it is
    // killed.
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::remove((root_ + ".override.json").c_str());
  remove_tree(root_);
}

std::string SimHost::ctl(const std::string& json) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "";
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string path = root_ + "/.sim/ctl.sock";
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(s);
    return "";
  }
  std::string line = json + "\n";
  // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would end the whole test
  // process.
  if (::send(s, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    ::close(s);
    return "";
  }
  std::string reply;
  char c;
  while (::recv(s, &c, 1, 0) == 1 && c != '\n') reply += c;
  ::close(s);
  return reply;
}

std::vector<std::string> SimHost::packets() const { return read_lines(root_ + "/.sim/packets.jsonl"); }
std::vector<std::string> SimHost::syslog() const { return read_lines(root_ + "/.sim/syslog.jsonl"); }
