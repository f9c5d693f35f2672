/*
 * Runs the jobs' commands and creates, tests and removes their files, with paths resolved here for
 * everything except the command lines.
 */
#include "common/collector_util.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/collector.h"
#include "common/qvs_utils.h"
#include "platform/host_root.h"

void collector_command(const char* fmt, const char* file) {
  // The formats hold at most two "%s", both for the same file.
  char cmd[1024];
  // With a single "%s" in the format the second argument is ignored.
  std::snprintf(cmd, sizeof cmd, fmt, file, file);
  qvs_systemCmd(cmd);
}

bool collector_make_marker(const char* host_path) {
  FILE* f = std::fopen(platform::host_path(host_path).c_str(), "a+");
  if (!f) return false;
  std::fclose(f);
  return true;
}

void collector_done(const char* marker, MarkerReport report) {
  // A failure leaves only a log line and is not returned to the job. With no marker present, a
  // timed job simply becomes eligible again after its normal period.
  if (collector_make_marker(marker)) return;
  if (report == MarkerReport::syslog)
    qvs_syslog("qvs: Failed to create donefile %s.\n", marker);
  else
    snmp_log(LOG_ERR, "Failed to create donefile %s.\n", marker);
}

bool collector_file_exists(const char* host_path) {
  struct stat st;
  return ::stat(platform::host_path(host_path).c_str(), &st) == 0;
}

void collector_remove(const char* host_path) { ::unlink(platform::host_path(host_path).c_str()); }
