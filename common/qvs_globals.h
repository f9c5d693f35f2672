// Process-wide state of the agent daemon: the running flag, the module status
// arrays served by the host module, the host release class and the process
// names. Each process has its own copy after the forks.
#pragma once
#include <cstdint>

#define QVS_VERSION "650.11.3.0-10"

// The folder the programs share on the host (PCI list, name file, markers).
#define QVS_OPT_DIR "/opt/qvs"

// 1 from start-up until SIGTERM or SIGINT reaches this process.
extern volatile int qvs_running;

// One module's status, indexed by its enterprise MIB number.
struct MibStatusEntry {
  uint8_t stat;
  uint8_t cond;
  uint8_t major;
  uint8_t minor;
};
static_assert(sizeof(MibStatusEntry) == 4, "four bytes, as served");

#define ZQM_HOST_MIB_STATUS_ENTRIES 20
#define ZQM_HOST_MIB_HEALTH_STATUS_BYTES 64

// Indexes: 5 SCSI/SAS, 11 host, 14 IDE, 16 Fibre Channel, 18 network.
extern MibStatusEntry zqmHostMibStatusArray[ZQM_HOST_MIB_STATUS_ENTRIES];
// One condition byte per component: 10 SAS, 12 IDE, 13 Fibre Channel, 14 network.
extern unsigned char zqmHostMibHealthStatusArray[ZQM_HOST_MIB_HEALTH_STATUS_BYTES];

// Host release class, set once by init_osType().
extern int isVMwareHypervisor;  // 1 on the hypervisor kernel
extern int isVMwareClassic;     // 1 on the classic release with a service console
extern int isVMwareESXi_5;      // 0 none, 1 5.0.0, 2 5.1.0, 3 other 5.x, 4 6.x

// Release 5.1 or later.
#define QVS_ESXI_51_OR_LATER() (isVMwareESXi_5 >= 2)

extern const char* main_process_name;       // "qvs-main"
extern const char* collector_process_name;  // "qvs-dc"
extern const char* jw_process_name;         // "qvs-vtl"

// The build's version, inserted into the start and stop messages.
extern const char* qvs_version;

// Sets the release class from the host's uname.
void init_osType();
