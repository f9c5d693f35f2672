// Prints what the controller channel helpers read from the controller: its
// IPv4 and IPv6 address and the periodic test-trap interval.
#include <cstdio>

#include "common/kvr_channel.h"

int main() {
  char v4[64] = {};
  int rc4 = get_KVR_IPv4(v4);
  std::printf("controller IPv4: %s\n", rc4 == 0 ? v4 : "(not available)");

  char v6[128] = {};
  int v6on = 0, v4on = 0;
  int rc6 = get_KVR_IPv6(v6, &v6on, &v4on);
  if (rc6 == 0)
    std::printf("controller IPv6: %s (IPv6 %s, IPv4 %s)\n", v6[0] ? v6 : "(none)", v6on ? "enabled" : "disabled",
                v4on ? "enabled" : "disabled");
  else
    std::printf("controller IPv6: (not available)\n");

  std::printf("test-trap interval: %u s\n", getPeriodicTrapInterval());
  return rc4 == 0 && rc6 == 0 ? 0 : 1;
}
