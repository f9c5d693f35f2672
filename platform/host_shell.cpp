#include "platform/host_shell.h"

#include <cstdlib>

#include "platform/host_root.h"

namespace platform {

void prepare_command_env() {
  static bool done = false;
  if (done || !simulated()) return;
  done = true;
  const char* path = std::getenv("PATH");
  std::string p = sim_dir() + "/bin";
  if (path && *path) p += std::string(":") + path;
  setenv("PATH", p.c_str(), 1);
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
