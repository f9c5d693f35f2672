// uname(2) of the host. In simulation the simulated host's profile decides the
// system name, node name, release, version and machine ("<root>/.sim/uname").
#pragma once
#include <sys/utsname.h>

namespace platform {

int host_uname(struct utsname* out);

}  // namespace platform
