// The collector child: it runs the slow host commands on timers and leaves their
// output in files under "/tmp", so that MIB modules never run a command while
// answering a request. Each job writes its data files and then an empty marker
// ("done file"); a reader uses the data only while the marker exists and deletes
// it, and the collector makes new data only once the marker is gone.
//
// All names below are literal host paths; they are resolved through
// platform::host_path wherever a file is opened.
#pragma once
#include <ctime>
#include <string>

#include "common/qvs_globals.h"

// Data and marker files of the collector's jobs.
#define QVS_DISTRO_FILE "/tmp/qvs-distro.txt"
#define QVS_DISTRO_DONE "/tmp/qvsdist.done"
#define QVS_USB_DEV_FILE "/tmp/qvs-usb1.txt"
#define QVS_USB_DEV_DONE "/tmp/qvsusbd.done"
#define QVS_USB_DEVNAME_FILE "/tmp/qvs-usbdevname.txt"
#define QVS_USB_LOG_FILE "/tmp/qvs-usb3.txt"
#define QVS_USB_LOG_DONE "/tmp/qvsusb.done"
#define QVS_USAGE_FILE "/tmp/qvs-jwUsg.txt"
#define QVS_USAGE_DONE "/tmp/qvsjw.done"
#define QVS_MEM_FILE "/tmp/qvs-mem.txt"
#define QVS_MEM_LOCK "/tmp/zqmhomem"
#define QVS_NIC_VSW_FILE "/tmp/qvs-vsw.txt"
#define QVS_NIC_IP_FILE "/tmp/qvs-ip.txt"
#define QVS_NIC_IPV4_FILE "/tmp/qvs-ipv4.txt"
#define QVS_NIC_IPV6_FILE "/tmp/qvs-ipv6.txt"
#define QVS_NIC_ROUTE_FILE "/tmp/qvs-route.txt"
#define QVS_NIC_LIST_FILE "/tmp/qvs-nic-list.txt"
#define QVS_NIC_DONE "/tmp/qvsnic.done"
#define QVS_FC_FILE "/tmp/qvs-fc.txt"
#define QVS_FC_DONE "/tmp/qvsfc.done"
#define QVS_SAS_FILE "/tmp/qvs-sas.txt"
#define QVS_SAS2_FILE "/tmp/qvs-sas2.txt"
#define QVS_SAS_DONE "/tmp/qvssas.done"
#define QVS_IDE_DONE "/tmp/qvside.done"
#define QVS_SATA_DEV_FILE "/tmp/qvs-sata-dev.txt"
#define QVS_ENT_FILE "/tmp/qvs-ent.txt"
#define QVS_ENT_DONE "/tmp/qvsent.done"
#define QVS_FSYS_FILE "/tmp/qvs-fsys.txt"
#define QVS_FSYS_DONE "/tmp/qvsfsys.done"
#define QVS_SWRUN_FILE "/tmp/qvs-swrun.txt"
#define QVS_SWRUN_DONE "/tmp/qvszqmsw.done"
#define QVS_HRSWRUN_FILE "/tmp/qvs-hrswrun.txt"
#define QVS_HRSWRUN_DONE "/tmp/qvshrsw.done"
#define QVS_STATIC_REQUEST "/tmp/jwstatic"
#define QVS_STATIC_DONE "/tmp/qvs.done"

// 1 when the host runs release 6.0 without updates: the device and path list
// commands are never run and their files of earlier runs are kept.
extern int ESXi60U0WA;

// Start-up clean-up: "all" removes the files of a previous run (and detects the
// release 6.0 work-around); any other text removes that one file in "/tmp".
void qvs_clear_data(const char* what);
// The agent's shutdown clean-up of the collector's data files; under the release
// 6.0 work-around the files kept on purpose stay.
void qvs_remove_collector_files();
void get_esxi60_update_version();

// One-shot jobs run by the agent at start (read_usb_log also runs on a timer).
void get_hdist_data();
void get_usb_dev();
void read_usb_log();

// Timed jobs.
void get_usage();
void get_nic_info();
void get_fc_data();
void get_sas_data();
void get_ent_data();
void get_hfsys_data();
void get_hcswrun_data();
void get_hhswrun_data();
void jw_get_static_data();

// Forks the collector child when the running flag is set; the parent returns at once.
void qvs_collector_daemon();
// The collector's whole life; returns when the running flag clears.
void qvs_get_data();

// ---- Pieces exposed for tests ----

// Creates an empty marker (fopen "a+"); false when it cannot be created.
bool collector_make_marker(const char* host_path);
bool collector_file_exists(const char* host_path);

// True when the first word of the USB device-name file's first line names a
// device under "/vmfs/devices/"; *device is then the resolved path to copy.
bool collector_usb_device(const std::string& word, std::string* device);

// The timed jobs, in priority order.
enum CollectorJob {
  kJobUsbLog,
  kJobUsage,
  kJobNetwork,
  kJobFibreChannel,
  kJobSas,
  kJobIde,
  kJobEntity,
  kJobFileSystems,
  kJobRunningSoftware,
  kJobHrRunningSoftware,
  kJobStaticData,
  kCollectorJobCount
};

struct CollectorTimer {
  const char* name;
  int period;          // seconds to the next run after the timer was served
  int retry;           // seconds to the next look when the marker is still there
  const char* marker;  // the job's marker; nullptr when the job has none of its own
  // Extra condition; nullptr for none. When it fails, a gate that retries moves
  // the timer to the retry time; otherwise the timer keeps its period.
  bool (*gate)();
  bool gate_retries;
  void (*run)();
  time_t next;
};

struct CollectorSchedule {
  CollectorTimer timers[kCollectorJobCount];
};

// The collector's table of timers, all due at once except the USB log's,
// which comes due 120 s after now.
CollectorSchedule collector_schedule(time_t now);
// One second of the collector: serves the first due timer in priority order and
// returns its job, or -1 when none is due.
int collector_tick(CollectorSchedule& schedule, time_t now);
