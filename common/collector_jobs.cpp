// The collector's command jobs: each runs its host commands into its data
// files and then creates its marker, whether the commands worked or not, so
// that the readers see what there is.
#include "common/collector.h"
#include "common/collector_util.h"
#include "common/qvs_globals.h"

void get_hdist_data() {
  collector_command("localcli system version get > %s 2>/dev/null", QVS_DISTRO_FILE);
  collector_command("uname -a >> %s 2>/dev/null", QVS_DISTRO_FILE);
  collector_done(QVS_DISTRO_DONE);
}

void get_usb_dev() {
  // Under the work-around the list of an earlier run is used instead.
  if (!ESXi60U0WA) collector_command("localcli storage core device list > %s 2>/dev/null", QVS_USB_DEV_FILE);
  collector_done(QVS_USB_DEV_DONE);
}

void get_nic_info() {
  collector_command("localcli network vswitch standard list > %s 2>/dev/null", QVS_NIC_VSW_FILE);
  collector_command("localcli network ip interface list > %s 2>/dev/null", QVS_NIC_IP_FILE);
  collector_command("localcli network ip interface ipv4 get > %s 2>/dev/null", QVS_NIC_IPV4_FILE);
  collector_command("localcli network ip interface ipv6 address list > %s 2>/dev/null", QVS_NIC_IPV6_FILE);
  if (isVMwareESXi_5 == 1)
    collector_command("esxcfg-route -l > %s 2>/dev/null", QVS_NIC_ROUTE_FILE);
  else
    collector_command("localcli network ip route ipv4 list > %s 2>/dev/null", QVS_NIC_ROUTE_FILE);
  collector_command("localcli network nic list > %s 2>/dev/null", QVS_NIC_LIST_FILE);
  collector_done(QVS_NIC_DONE);
}

void get_fc_data() {
  collector_command("localcli storage core adapter list | grep fc > %s 2>/dev/null", QVS_FC_FILE);
  collector_done(QVS_FC_DONE, MarkerReport::syslog);
}

void get_sas_data() {
  if (!ESXi60U0WA) collector_command("localcli storage core path list > %s 2>/dev/null", QVS_SAS_FILE);
  collector_command("localcli storage core adapter list | grep mpt > %s 2>/dev/null", QVS_SAS2_FILE);
  collector_done(QVS_SAS_DONE);
}

void get_ent_data() {
  collector_command("localcli --formatter=xml system snmp get > %s 2>/dev/null", QVS_ENT_FILE);
  if (collector_file_exists("/tmp/entity.text") && collector_file_exists("/store/ipv6test.txt"))
    collector_command("cat /store/ipv6test.txt >> %s 2>/dev/null", QVS_ENT_FILE);
  else
    collector_command("python " QVS_OPT_DIR "/intf-mgmt.py >> %s 2>/dev/null", QVS_ENT_FILE);
  collector_command("localcli system version get >> %s 2>/dev/null", QVS_ENT_FILE);
  collector_done(QVS_ENT_DONE);
}

void get_hfsys_data() {
  collector_command("df > %s 2>/dev/null", QVS_FSYS_FILE);
  collector_done(QVS_FSYS_DONE);
}

void get_hcswrun_data() {
  collector_command("ps -cu > %s 2>/dev/null", QVS_SWRUN_FILE);
  collector_done(QVS_SWRUN_DONE);
}

void get_hhswrun_data() {
  collector_command("ps -cu > %s 2>/dev/null", QVS_HRSWRUN_FILE);
  collector_done(QVS_HRSWRUN_DONE);
}

void jw_get_static_data() {
  // The health-log child's driver and service gatherers run here once they
  // exist; the request is answered either way so the child does not wait.
  collector_remove(QVS_STATIC_REQUEST);
  collector_done(QVS_STATIC_DONE, MarkerReport::syslog);
}
