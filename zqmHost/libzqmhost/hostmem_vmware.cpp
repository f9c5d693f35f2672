/*
 * Refreshes the global memory figures from a file the collector leaves behind. The lock file is
 * created before the data file is looked at and removed last, and a data file that was opened is
 * deleted after reading. Without a usable file the old figures stand.
 */
#include "zqmHost/libzqmhost/hostmem_vmware.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/collector.h"
#include "common/qvs_utils.h"
#include "platform/host_root.h"

const char* zqmhomemstr = QVS_MEM_LOCK;
const char* hostMemFile = QVS_MEM_FILE;

int TotalPhysMemSz = 0;
int FreePhysMemSz = 0;
int TotalPagingMemSz = 0;
int FreePagingMemSz = 0;

namespace {

void read_mem_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    snmp_log(LOG_ERR, "zqmHostMem: Unable to open file %s\n", hostMemFile);
    return;
  }
  char line[1024];
  if (std::fgets(line, sizeof line, f)) {
    int v[4];
    int n = std::sscanf(line, "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]);
    int* dest[4] = {&TotalPhysMemSz, &FreePhysMemSz, &TotalPagingMemSz, &FreePagingMemSz};
    // n counts the leading numbers converted: "100 50 x" updates just the first two figures, and
    // an empty line changes none.
    for (int i = 0; i < n && i < 4; ++i) *dest[i] = v[i];
  }
  std::fclose(f);
  ::unlink(path.c_str());
}

}  // namespace

void update_mem_info() {
  std::string lock = platform::host_path(zqmhomemstr);
  // Append mode creates the lock file or opens an existing one unchanged; its presence is what
  // counts, so it is closed at once.
  FILE* l = std::fopen(lock.c_str(), "a");
  if (!l) {
    snmp_log(LOG_ERR, "%s: Failed to create runfile %s.\n", _getTime(), zqmhomemstr);
    return;
  }
  std::fclose(l);

  std::string mem = platform::host_path(hostMemFile);
  struct stat st;
  if (::stat(mem.c_str(), &st) == 0 && st.st_uid == 0) read_mem_file(mem);

  ::unlink(lock.c_str());
}
