// The usage job: one esxtop batch sample and the process counts, appended to
// the usage file for the health-log child, and the memory file for the host
// module's memory reader.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/collector.h"
#include "common/collector_usage.h"
#include "common/collector_util.h"
#include "common/qvs_globals.h"
#include "common/qvs_utils.h"
#include "platform/clock.h"
#include "platform/host_root.h"

namespace {

const char kSampleFile[] = "/tmp/jwFile1.txt";
const char kCountFile[] = "/tmp/jwFile2.txt";
const char kMemTemp[] = "/tmp/qvs-mem-new.txt";
// How long the memory file waits for a reader's lock before it is written
// anyway: a reader holds the lock for a moment, so a lock held this long was
// left behind by a reader that died. The rename keeps a reader safe either way.
const int kMemLockWaitSeconds = 30;

bool read_whole(const char* host_path, std::string* text) {
  std::ifstream in(platform::host_path(host_path), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

bool write_whole(const std::string& path, const char* mode, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), mode);
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

void wait_for_memory_lock() {
  for (int i = 0; i < kMemLockWaitSeconds && qvs_running && collector_file_exists(QVS_MEM_LOCK); ++i)
    platform::sleep_seconds(1);
}

}  // namespace

void get_usage() {
  char cmd[512];
  if (isVMwareESXi_5)
    std::snprintf(cmd, sizeof cmd, "esxtop -c %s/esxtoprc -b -n 1 > %s ", QVS_OPT_DIR, kSampleFile);
  else
    std::snprintf(cmd, sizeof cmd, "esxtop -c /usr/lib/ext/zv/zv-qvs/esxtoprc -b -n 1 > %s ", kSampleFile);
  qvs_systemCmd(cmd);
  std::string csv;
  if (!read_whole(kSampleFile, &csv)) return;
  UsageSample sample = usage_parse(csv);
  collector_remove(kSampleFile);

  if (isVMwareClassic) {
    collector_command("ps -A | wc -l > %s ", kCountFile);
  } else {
    collector_command("ps -C | wc -l > %s ", kCountFile);
    collector_command("ps | wc -l >> %s", kCountFile);
  }
  FILE* counts = std::fopen(platform::host_path(kCountFile).c_str(), "r");
  if (!counts) return;
  int cartels = 0, worlds = 0;
  if (std::fscanf(counts, "%d", &cartels) == 1 && !isVMwareClassic && std::fscanf(counts, "%d", &worlds) != 1)
    worlds = 0;
  std::fclose(counts);
  collector_remove(kCountFile);

  if (!write_whole(platform::host_path(QVS_USAGE_FILE), "a+", usage_lines(sample, cartels, worlds))) return;
  collector_done(QVS_USAGE_DONE);

  wait_for_memory_lock();
  // Renamed into place, so the reader never sees a partly written file.
  std::string temp = platform::host_path(kMemTemp);
  if (write_whole(temp, "w", usage_memory_line(sample)))
    std::rename(temp.c_str(), platform::host_path(QVS_MEM_FILE).c_str());
  else
    std::remove(temp.c_str());
}
