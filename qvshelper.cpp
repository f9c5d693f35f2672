// qvshelper: the agent daemon of generation-4 servers. It joins the management
// controller's SNMP master agent as an AgentX subagent over the controller
// channel ("zvkvr:" transport), serves the MIB modules and runs their periodic
// status checks between the library's events.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <sys/prctl.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/collector.h"
#include "common/collector_util.h"
#include "common/ent_mib_xml.h"
#include "common/pci_inventory.h"
#include "common/qvs_globals.h"
#include "common/qvs_utils.h"
#include "common/smbios.h"
#include "common/supported_server.h"
#include "common/sw_installed.h"
#include "platform/clock.h"
#include "platform/host_root.h"
#include "platform/host_syslog.h"
#include "transports/zvkvr_transport.h"
#include "zqmHost/zqmHost.h"

namespace {

const char kAppName[] = "qvshelper";
constexpr int kChecks = 7;

bool g_foreground = false;

void usage() {
  puts("usage: qvshelper [-D<tokens>] [-f] [-L]");
  puts("\t-f\tDo not fork() from the calling shell.");
  puts("\t-DTOKEN[,TOKEN,...]\tTurn on debugging output for the given TOKEN(s). Without any tokens "
       "specified, it defaults to printing all the tokens (which is equivalent to the keyword 'ALL'). "
       "You might want to try ALL for extremely verbose output. Note: You can not put a space between "
       "the -D and the TOKENs.");
  puts("\t-I<interval>\tHow often performance data is logged to the health log: 0 do not log any "
       "performance counters (default), 1 every minute, 2 every 10 minutes, 3 every hour.");
  puts("\t-L\tDo not open a log file; print all messages to stderr.");
}

void set_process_name(const char* name) { prctl(PR_SET_NAME, name, 0, 0, 0); }

// The library's syslog lines, in simulation, go to the simulated host's log.
int forward_library_log(int, int, void* serverarg, void*) {
  const auto* m = static_cast<const snmp_log_message*>(serverarg);
  if (m == nullptr || m->msg == nullptr) return 0;
  char text[1024];
  snprintf(text, sizeof text, "%s", m->msg);
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
  platform::log_open(kAppName, LOG_PID, LOG_DAEMON);
  platform::log_text(LOG_DAEMON | (m->priority & LOG_PRIMASK), text);
  return 1;
}

void enable_library_syslog() {
  if (platform::simulated()) {
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, forward_library_log, nullptr);
    snmp_enable_calllog();
  } else {
    snmp_enable_syslog_ident(kAppName, LOG_DAEMON);
  }
}

// A performance-logging interval: a number from 0 to 3.
bool valid_interval(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  return *end == '\0' && v >= 0 && v <= 3;
}

int supported_server_check() {
  qvs_syslog("qvs ver %s: Running check for supported server...", QVS_VERSION);
  SmBiosInit(1);
  int supported = system_is_supported(4);
  SmBiosDeinit();
  return supported ? 0 : 1;
}

// -1 to go on starting; otherwise the exit status.
int parse_options(int argc, char** argv) {
  int c;
  while ((c = getopt(argc, argv, "D:fLOI:AS")) != -1) {
    switch (c) {
      case 'D':
        debug_register_tokens(optarg);
        snmp_set_do_debugging(1);
        break;
      case 'f':
        g_foreground = true;
        snmp_enable_stderrlog();
        break;
      case 'L':
        break;
      case 'I':
        if (!valid_interval(optarg)) {
          usage();
          return 0;
        }
        break;
      case 'S':
        return supported_server_check();
      default:
        fprintf(stderr, "unknown option %c\n", c);
        usage();
        return 0;
    }
  }
  return -1;
}

void run_check(int turn) {
  switch (turn) {
    case 0:  // network link status, 30 s
      // DEBUGMSGTL(("qvs", "Calling check_nic_link_status...\n")); check_nic_link_status();
      break;
    case 1:  // SAS drive status, 120 s
      // DEBUGMSGTL(("qvs", "Calling check_sasdrv_status...\n")); check_sasdrv_status();
      break;
    case 2:  // IDE drive status, 60 s
      // DEBUGMSGTL(("qvs", "Calling check_ide_drv_status...\n")); check_ide_drv_status();
      break;
    case 3:  // Fibre Channel controller status, 120 s
      // DEBUGMSGTL(("qvs", "Calling check_FcaHostCntlr_status...\n")); check_FcaHostCntlr_status();
      break;
    case 4:  // NVMe status, 120 s
      // DEBUGMSGTL(("pcie", "Calling check_nvme_disk_events...\n")); check_nvme_status();
      break;
    case 5:  // USB boot-module events, 60 s
      // DEBUGMSGTL(("qvs", "Calling check_usb_device_events...\n")); check_usb_device_events();
      break;
    case 6:  // entity-MIB extension file, 1800 s, release 5.1 or later only
      if (QVS_ESXI_51_OR_LATER()) {
        DEBUGMSGTL(("qvs", "Updating entity MIB XML...\n"));
        update_ent_mib_xml();
      }
      break;
    default:
      break;
  }
}

}  // namespace

void stop_server(int) { qvs_running = 0; }

void run_qvs_loop() {
  int turn = 0;
  while (qvs_running) {
    DEBUGMSGTL(("qvs", "Top of while-loop.  Calling agent_check_process...\n"));
    if (agent_check_and_process(1) < 0) return;
    run_check(turn);
    turn = (turn + 1) % kChecks;
  }
}

void init_qvs_modules() {
  // Registry order; each module logs its own failures.
  // DEBUGMSGTL(("qvs", "****CALLING INIT_ZQMNIC()...****\n")); init_zqmNic();
  // DEBUGMSGTL(("qvs", "****CALLING INIT_ZQMSCSI()...****\n")); init_zqmScsi();
  // DEBUGMSGTL(("qvs", "****CALLING INIT_ZQMIDE()...****\n")); init_zqmIde();
  // DEBUGMSGTL(("qvs", "****CALLING INIT_ZQMFIBREARRAY()...****\n")); init_zqmFibreArray();
  // DEBUGMSGTL(("qvs", "****CALLING INIT_ZQMSTDPCITABLE()...****\n")); init_zqmStdPciTable();
  DEBUGMSGTL(("qvs", "****CALLING INIT_ZQMHOST()...****\n"));
  init_zqmHost();
  // DEBUGMSGTL(("qvs", "****CALLING INIT_ZQMSEUSBPORTTABLE()...****\n")); init_zqmSeUSBPortTable();
  if (QVS_ESXI_51_OR_LATER()) {
    DEBUGMSGTL(("qvs", "****Detected ESXi 5.1 or later.  INITIALIZING ENTITY MIB...*****\n"));
    // init_entityPhysical();
    // init_entityLogical();
  }
}

void deinit_qvs_modules() {
  // deinit_zqmScsi();
  // zqmIde_deinit();
  // deinit_zqmStdPciTable();
  // deinit_zqmNic();
  deinit_zqmHost();
  // zqmFca_deinit();
  deinit_sw_installed_table();
  PCI_deInit();
  SmBiosDeinit();
  platform::sleep_seconds(2);
}

// The boot module's data, once at start.
void usb_init() {
  get_usb_dev();
  // netsnmp_arch_usb_init();
  read_usb_log();
  collector_remove(QVS_USB_DEV_DONE);
}

int main(int argc, char** argv) {
  // 1. options
  snmp_disable_log();
  int status = parse_options(argc, argv);
  if (status >= 0) return status;

  // 2. SMBIOS and the supported-server test
  SmBiosInit(0);
  if (!system_is_supported(4)) {
    qvs_syslog("qvs ver %s: Server not supported.", QVS_VERSION);
    return 1;
  }
  qvs_syslog("qvs ver %s: Supported server detected.", QVS_VERSION);

  // 3. collector files of an earlier run
  qvs_clear_data("all");

  // 4. running flag and stop signals
  qvs_running = 1;
  signal(SIGTERM, stop_server);
  signal(SIGINT, stop_server);

  // 5. host release class
  init_osType();

  // 6. PCI inventory
  if (PCIinit() < 0) qvs_syslog("qvs PCI initialization failed. Some functionality may not exist.");

  // 7. USB boot module
  usb_init();

  // 8. host identity and installed software
  get_hdist_data();
  init_distro();
  init_sw_installed_table();

  // 9. entity-MIB extension folder
  qvs_systemCmd("mkdir -p /etc/config/ent_mib");

  // 10. collector child
  set_process_name(collector_process_name);
  qvs_collector_daemon();

  // 11. the library: AgentX subagent over the channel transport
  netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, "zvkvr:");
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_LOG_TIMESTAMP, 1);

  // 12. detach unless told to stay
  if (!g_foreground) {
    qvs_syslog("qvs ver %s: Configuring qvshelper to log to VMware syslog....", QVS_VERSION);
    enable_library_syslog();
    set_process_name(main_process_name);
    if (netsnmp_daemonize(1, 0) != 0) exit(-1);
  }

  // 13.
  snmp_log(LOG_INFO, "qvs ver %s is running...\n", QVS_VERSION);

  // 14. module status arrays
  memset(zqmHostMibStatusArray, 0, sizeof zqmHostMibStatusArray);
  memset(zqmHostMibHealthStatusArray, 0, sizeof zqmHostMibHealthStatusArray);

  // 15. health-log child
  set_process_name(jw_process_name);
  // jw_main_daemon();
  set_process_name(main_process_name);

  // 16.
  init_agent(kAppName);

  // 17. AgentX session settings; the ping interval also paces reconnection
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, ZVKVR_DS_LIB_HELLO_FLAGS, ZVKVR_HELLO_FLAGS);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT, 120000000);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                     platform::library_seconds(15));
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_TIMEOUT, 10);
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_RETRIES, 0);

  // 18. the session opens over the transport registered here
  netsnmp_zvkvr_ctor();
  init_snmp(kAppName);

  // 19.
  init_qvs_modules();

  // 20. coldStart
  send_easy_trap(0, 0);

  // 21.
  snmp_log(LOG_INFO, "---- qvs done with initialize...\n");
  run_qvs_loop();

  // 22. shutdown
  deinit_qvs_modules();
  snmp_shutdown(kAppName);
  qvs_remove_collector_files();
  qvs_syslog("qvs ver %s: qvshelper has shutdown.", QVS_VERSION);
  return 0;
}
