/*
 * Keeps a table of installed software, built by reading the descriptor files of two folders line
 * by line and copying tagged values into fixed-size fields. The table, its count and the mutex are
 * shared state. Initialisation sets up the mutex and builds the first table, and lookups by name
 * take the lock. A rebuild frees the old rows without locking, so its caller must keep lookups out
 * meanwhile, and earlier table pointers become invalid.
 */
#include "common/sw_installed.h"

#include <dirent.h>
#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_root.h"

namespace {

sw_table* pSW_installed_table = nullptr;
int SW_installed_count = 0;
pthread_mutex_t swtblMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutexattr_t swtblMutexAttr;

struct TagField {
  const char* open;
  const char* close;
  size_t offset;
  size_t size;
};

// The field must be a char array, because its sizeof is used as the capacity, NUL included.
#define SW_FIELD(tag, field) {"<" tag ">", "</" tag ">", offsetof(sw_table, field), sizeof(sw_table::field)}
const TagField kTags[] = {
    SW_FIELD("name", name),
    SW_FIELD("version", version),
    SW_FIELD("installdate", installdate),
    SW_FIELD("release-date", releasedate),
    SW_FIELD("vendor", vendor),
    SW_FIELD("acceptance-level", acceptancelevel),
    SW_FIELD("summary", summary),
    SW_FIELD("description", description),
};
#undef SW_FIELD

// Both tags must be on the same line for a value to be taken. A later line with the same tag
// overwrites the earlier value, and fields never matched keep the zeros from calloc.
void parse_line(const char* line, sw_table* row) {
  for (const TagField& t : kTags) {
    const char* open = std::strstr(line, t.open);
    if (!open) continue;
    const char* value = open + std::strlen(t.open);
    const char* close = std::strstr(value, t.close);
    if (!close) continue;
    size_t n = static_cast<size_t>(close - value);
    // One byte is kept for the NUL: a 64-byte field would hold at most 63 characters.
    if (n > t.size - 1) n = t.size - 1;
    char* field = reinterpret_cast<char*>(row) + t.offset;
    std::memcpy(field, value, n);
    field[n] = '\0';
  }
  if (std::strstr(line, "<tag>driver")) std::snprintf(row->swtag, sizeof row->swtag, "%s", "driver");
}

// Adds one row per descriptor of the listing that opens; returns the rows used.
int get_vib_list(const char* folder, struct dirent** names, int n, sw_table* rows) {
  // Counted apart from i so that skipped entries leave no gaps in the rows.
  int used = 0;
  for (int i = 0; i < n; ++i) {
    const char* name = names[i]->d_name;
    if (name[0] == '.' || std::strstr(name, "orig") || std::strstr(name, ".sig")) continue;
    char path[256];
    // No separator is inserted, so folder must end with a slash. A result of 256 or more means the
    // path was cut, and the entry is skipped.
    if (std::snprintf(path, sizeof path, "%s%s", folder, name) >= static_cast<int>(sizeof path)) continue;
    FILE* f = std::fopen(platform::host_path(path).c_str(), "r");
    if (!f) continue;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) parse_line(line, &rows[used]);
    std::fclose(f);
    ++used;
  }
  return used;
}

int list_folder(const char* folder, struct dirent*** names) {
  *names = nullptr;
  int n = scandir(platform::host_path(folder).c_str(), names, nullptr, alphasort);
  if (n < 0) {
    *names = nullptr;
    // A folder that cannot be read counts as empty, which keeps the sum of both counts valid.
    return 0;
  }
  return n;
}

void free_listing(struct dirent** names, int n) {
  for (int i = 0; i < n; ++i) std::free(names[i]);
  std::free(names);
}

}  // namespace

sw_table* get_software_installed_table(int* count) {
  std::free(pSW_installed_table);
  pSW_installed_table = nullptr;
  SW_installed_count = 0;
  if (count) *count = 0;

  struct dirent** first;
  struct dirent** second;
  int n1 = list_folder(SW_VIBS_DIR, &first);
  int n2 = list_folder(SW_LOCKER_VIBS_DIR, &second);
  if (n1 + n2 > 0) {
    // Each entry yields at most one row, so the sum of both listings is enough room.
    auto* rows = static_cast<sw_table*>(std::calloc(n1 + n2, sizeof(sw_table)));
    if (rows) {
      int used = get_vib_list(SW_VIBS_DIR, first, n1, rows);
      used += get_vib_list(SW_LOCKER_VIBS_DIR, second, n2, rows + used);
      pSW_installed_table = rows;
      SW_installed_count = used;
    }
  }
  free_listing(first, n1);
  free_listing(second, n2);
  if (count) *count = SW_installed_count;
  // The table stays owned here. It can be non-null with a count of 0 when every entry was skipped.
  return pSW_installed_table;
}

sw_table* init_sw_installed_table() {
  pthread_mutexattr_init(&swtblMutexAttr);
  // With this type, a second lock by the same thread returns an error instead of hanging, which
  // get_sw_entry relies on.
  pthread_mutexattr_settype(&swtblMutexAttr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&swtblMutex, &swtblMutexAttr);
  return get_software_installed_table(nullptr);
}

void deinit_sw_installed_table() {
  std::free(pSW_installed_table);
  pSW_installed_table = nullptr;
  SW_installed_count = 0;
  pthread_mutex_destroy(&swtblMutex);
  pthread_mutexattr_destroy(&swtblMutexAttr);
}

int lock_swtbl_mutex() { return pthread_mutex_lock(&swtblMutex); }
int unlock_swtbl_mutex() { return pthread_mutex_unlock(&swtblMutex); }

// Returns 1 with a copy of the row, usable after the lock is released, or 0 with the output
// untouched. The first exact match wins, so SW_VIBS_DIR takes precedence over SW_LOCKER_VIBS_DIR.
int get_sw_entry(const char* pSwName, sw_table* pSwEntry) {
  if (!pSwName || !pSwEntry) return 0;
  // A failed lock (the caller already holds it) must not read or release it.
  if (lock_swtbl_mutex() != 0) return 0;
  int found = 0;
  for (int i = 0; pSW_installed_table && i < SW_installed_count; ++i) {
    if (std::strcmp(pSW_installed_table[i].name, pSwName) == 0) {
      *pSwEntry = pSW_installed_table[i];
      found = 1;
      break;
    }
  }
  unlock_swtbl_mutex();
  return found;
}
