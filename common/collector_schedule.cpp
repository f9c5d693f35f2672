// The collector child and its scheduler: eleven timers looked at once a second
// in a fixed priority order, at most one served per second.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

#include "common/collector.h"
#include "common/qvs_globals.h"
#include "platform/clock.h"

namespace {

// Under the release 6.0 work-around these jobs work from the lists of earlier
// runs and wait until such a list exists.
bool sas_list_ready() { return !ESXi60U0WA || collector_file_exists(QVS_SAS_FILE); }
bool sata_list_ready() { return !ESXi60U0WA || collector_file_exists(QVS_SATA_DEV_FILE); }
bool static_data_requested() { return collector_file_exists(QVS_STATIC_REQUEST); }

}  // namespace

CollectorSchedule collector_schedule(time_t now) {
  return CollectorSchedule{{
      {"usb log", 60, 10, QVS_USB_LOG_DONE, nullptr, false, read_usb_log, now + 120},
      {"usage", 60, 10, QVS_USAGE_DONE, nullptr, false, get_usage, 0},
      {"network", 60, 5, QVS_NIC_DONE, nullptr, false, get_nic_info, 0},
      {"fibre channel", 120, 5, QVS_FC_DONE, nullptr, false, get_fc_data, 0},
      {"sas", 120, 5, QVS_SAS_DONE, sas_list_ready, true, get_sas_data, 0},
      // The SATA inventory belongs to the IDE module and is added with it.
      {"ide", 60, 10, QVS_IDE_DONE, sata_list_ready, true, nullptr, 0},
      {"entity", 120, 10, QVS_ENT_DONE, nullptr, false, get_ent_data, 0},
      {"file systems", 120, 10, QVS_FSYS_DONE, nullptr, false, get_hfsys_data, 0},
      {"running software", 120, 10, QVS_SWRUN_DONE, nullptr, false, get_hcswrun_data, 0},
      {"hr running software", 120, 10, QVS_HRSWRUN_DONE, nullptr, false, get_hhswrun_data, 0},
      {"static data", 60, 10, QVS_STATIC_DONE, static_data_requested, false, jw_get_static_data, 0},
  }};
}

int collector_tick(CollectorSchedule& schedule, time_t now) {
  for (int i = 0; i < kCollectorJobCount; ++i) {
    CollectorTimer& t = schedule.timers[i];
    if (now < t.next) continue;
    t.next = now + t.period;
    if (t.marker && collector_file_exists(t.marker)) {
      // The readers have not taken the last data yet.
      t.next = now + t.retry;
    } else if (t.gate && !t.gate()) {
      if (t.gate_retries) t.next = now + t.retry;
    } else if (t.run) {
      t.run();
    }
    return i;
  }
  return -1;
}

void qvs_get_data() {
  get_esxi60_update_version();
  CollectorSchedule schedule = collector_schedule(platform::now());
  get_usage();
  jw_get_static_data();
  while (qvs_running == 1) {
    platform::sleep_seconds(1);
    if (!qvs_running) return;
    collector_tick(schedule, platform::now());
  }
}

void qvs_collector_daemon() {
  if (!qvs_running) return;
  // Nothing buffered in the agent may be written a second time by the child.
  std::fflush(nullptr);
  if (::fork() != 0) return;
  ::setsid();
  ::prctl(PR_SET_NAME, collector_process_name, 0, 0, 0);
  qvs_get_data();
  ::_exit(0);
}
