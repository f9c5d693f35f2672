// Where the host's files live. In production the host root is empty and every
// path is the hypervisor's own; in simulation (QVS_ROOT set) the same literal
// host paths resolve inside the simulated host's folder.
#pragma once
#include <string>

namespace platform {

// True when QVS_ROOT names a simulated host.
bool simulated();

// The host root ("" in production), without a trailing '/'. Read anew on
// every call, so a test process can switch between simulated hosts.
std::string host_root();

// A literal host path ("/tmp/qvs-nic.txt") as this process must open it.
// Relative paths and paths already under the root are returned unchanged.
std::string host_path(const std::string& path);

// A host command line with every absolute host path in it resolved
// ("rm -f /tmp/qvs*.txt" -> "rm -f <root>/tmp/qvs*.txt"). /bin/sh, /dev/null and
// the like are the real machine's and stay as they are.
std::string host_command(const std::string& cmd);

// The folder that holds the simulator's own files ("<root>/.sim"); "" in production.
std::string sim_dir();

}  // namespace platform
