// Start-up and shutdown clean-up of the collector's files, and the detection of
// release 6.0 without updates, whose device and path lists are kept instead.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/collector.h"
#include "common/collector_util.h"
#include "common/qvs_utils.h"
#include "platform/host_root.h"

int ESXi60U0WA = 0;

namespace {

const char kReleaseFile[] = QVS_OPT_DIR "/esxi60U0.txt";
const char kUpdateFile[] = QVS_OPT_DIR "/esxi60U02.txt";

// The files that the work-around keeps across runs.
const char* const kKeptFiles[] = {"qvs-sas.txt", "qvs-usb1.txt", "qvs-sata-dev.txt"};

// First line of a host file; false when the file cannot be opened.
bool first_line(const char* host_path, std::string* line) {
  FILE* f = std::fopen(platform::host_path(host_path).c_str(), "r");
  if (!f) {
    qvs_syslog("qvs: Failed to open file %s.\n", host_path);
    return false;
  }
  char buf[512];
  line->assign(std::fgets(buf, sizeof buf, f) ? buf : "");
  std::fclose(f);
  return true;
}

bool kept_file(const char* name) {
  for (const char* kept : kKeptFiles)
    if (std::strcmp(name, kept) == 0) return true;
  return false;
}

bool is_data_file(const char* name) {
  size_t n = std::strlen(name);
  return n >= 7 && std::strncmp(name, "qvs", 3) == 0 && std::strcmp(name + n - 4, ".txt") == 0;
}

}  // namespace

void get_esxi60_update_version() {
  ESXi60U0WA = 0;
  std::string line;
  collector_command("localcli system version get | grep Version: > %s 2>/dev/null", kReleaseFile);
  if (!first_line(kReleaseFile, &line) || line.find("6.0") == std::string::npos) return;
  collector_command("localcli system version get | grep Update > %s 2>/dev/null", kUpdateFile);
  if (!first_line(kUpdateFile, &line) || line.empty()) return;
  int update = 0;
  if (std::sscanf(line.c_str(), "   Update: %d", &update) != 1 || update == 0) ESXi60U0WA = 1;
}

void qvs_clear_data(const char* what) {
  if (!what) return;
  if (!std::strstr(what, "all")) {
    char path[128];
    std::snprintf(path, sizeof path, "/tmp/%s", what);
    collector_remove(path);
    return;
  }
  collector_remove(kReleaseFile);
  collector_remove(kUpdateFile);
  get_esxi60_update_version();
  if (!ESXi60U0WA) qvs_systemCmd("rm -f /tmp/qvs*.txt");
  qvs_systemCmd("rm -f /tmp/qvs*.done");
  qvs_systemCmd("rm -f /tmp/jw*");
  // A memory lock left by an agent that died while reading would hold back
  // every later usage job.
  collector_remove(QVS_MEM_LOCK);
}

void qvs_remove_collector_files() {
  if (!ESXi60U0WA) {
    qvs_systemCmd("rm -f /tmp/qvs*.txt");
    return;
  }
  DIR* dir = ::opendir(platform::host_path("/tmp").c_str());
  if (!dir) return;
  while (struct dirent* e = ::readdir(dir)) {
    if (!is_data_file(e->d_name) || kept_file(e->d_name)) continue;
    collector_remove(("/tmp/" + std::string(e->d_name)).c_str());
  }
  ::closedir(dir);
}
