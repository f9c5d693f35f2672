// The table of installed software bundles, read from the host's bundle
// descriptor folders. Readers hold lock_swtbl_mutex around a rebuild and their
// use of the rows; get_sw_entry takes the lock itself.
#pragma once

#define SW_VIBS_DIR "/var/db/esximg/vibs/"
#define SW_LOCKER_VIBS_DIR "/locker/packages/var/db/locker/vibs/"

struct sw_table {
  char name[128];
  char version[128];
  char installdate[128];
  char releasedate[128];
  char vendor[128];
  char acceptancelevel[128];
  char summary[256];
  char description[256];
  char swtag[64];  // "driver" for driver bundles
};

// Makes the table lock error-checking and loads the table.
sw_table* init_sw_installed_table();
void deinit_sw_installed_table();

// The thread library's result (0 = done; EDEADLK on a second lock by the holder).
int lock_swtbl_mutex();
int unlock_swtbl_mutex();

// Rebuilds the table (valid until the next call) and returns it with its row
// count; NULL and 0 when there is none. Takes no lock.
sw_table* get_software_installed_table(int* count);

// Under the lock, copies the first row named exactly pSwName; 1 found, else 0.
int get_sw_entry(const char* pSwName, sw_table* pSwEntry);
