// Host commands, run through /bin/sh as the hypervisor runs them. In simulation
// the command line's host paths resolve under the root and PATH begins with the
// simulated host's fixture commands ("<root>/.sim/bin"), which stand in for the
// hypervisor's tools, reboot and poweroff included.
#pragma once
#include <cstdio>
#include <string>

namespace platform {

// system(3) of a host command line; returns system's status.
int shell(const std::string& cmd);
// popen(3) of a host command line.
FILE* shell_open(const std::string& cmd, const char* mode);
int shell_close(FILE* f);
// The environment a command runs in; applied once, before the first command.
void prepare_command_env();

}  // namespace platform
