/*
 * Holds the agent's process-wide variables and derives the host release class from uname; until
 * init_osType has run, the three class flags read 0.
 */
#include "common/qvs_globals.h"

#include <sys/utsname.h>

#include <cstring>

#include "platform/host_uname.h"

volatile int qvs_running = 0;

MibStatusEntry zqmHostMibStatusArray[ZQM_HOST_MIB_STATUS_ENTRIES];
unsigned char zqmHostMibHealthStatusArray[ZQM_HOST_MIB_HEALTH_STATUS_BYTES];

int isVMwareHypervisor = 0;
int isVMwareClassic = 0;
int isVMwareESXi_5 = 0;

const char* main_process_name = "qvs-main";
const char* collector_process_name = "qvs-dc";
const char* jw_process_name = "qvs-vtl";

const char* qvs_version = QVS_VERSION;

namespace {

// The caller has zeroed the three values.
void os_class(const char* sysname, const char* release, int* hypervisor, int* classic, int* esxi5) {
  if (strncmp(sysname, "VMkern", 6) == 0) *hypervisor = 1;
  // A release containing "ESX" is classed as classic and returns early, so its isVMwareESXi_5
  // value stays 0.
  if (strstr(release, "ESX") != nullptr) {
    *classic = 1;
    return;
  }
  if (*hypervisor != 1) return;
  if (strstr(release, "5.") != nullptr) {
    // Release 5.5.0 falls through to 3; 6.5.0 also gets 3 here, before the last test makes it 4.
    if (strstr(release, "5.0.0") != nullptr)
      *esxi5 = 1;
    else if (strstr(release, "5.1.0") != nullptr)
      *esxi5 = 2;
    else
      *esxi5 = 3;
  }
  // Made last: a 6.5.0 release also contains "5.".
  if (strstr(release, "6.") != nullptr) *esxi5 = 4;
}

}  // namespace

void init_osType() {
  // Cleared first, so a failed uname leaves all three at 0.
  isVMwareHypervisor = 0;
  isVMwareClassic = 0;
  isVMwareESXi_5 = 0;
  struct utsname u;
  if (platform::host_uname(&u) != 0) return;
  os_class(u.sysname, u.release, &isVMwareHypervisor, &isVMwareClassic, &isVMwareESXi_5);
}
