// The one way this agent serves a MIB table: the SNMP library's container table
// behind a cache whose load fills the container from the host data. A module
// describes each table once and registers it; a shared read-only handler
// answers GET through the table's column callback.
//
//   struct FooRow { MibTableRow hdr; long speed; };  // hdr first
//   const oid foo_oid[] = {1, 3, 6, 1, 4, 1, 232, 99, 1};
//   // Finds rows with mib_table_row_find, adds new ones from mib_table_row_new.
//   int foo_load(netsnmp_container* c);
//   int foo_column(netsnmp_variable_list* v, void* row, unsigned int col);
//   // one INTEGER index, columns 1 to 9, 60-s cache, flags 0x1f
//   MibTable fooTable = {"fooTable", foo_oid, OID_LENGTH(foo_oid), 1, 1, 9,
//                        60, 0x1f, foo_load, nullptr, foo_column, true};
//   mib_table_register(&fooTable);  // fooTable.cache is then the table's cache
//
// Cache flags are the library's NETSNMP_CACHE_* bits: without
// NETSNMP_CACHE_DONT_FREE_BEFORE_LOAD (as in 1 and 0x1d) the rows are freed
// before every load; with it (0x1f) they stay and the loader updates them in
// place. NETSNMP_CACHE_PRELOAD runs the loader once while registering.
#pragma once
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstddef>

// First member of every row: the container's key and room for up to three
// INTEGER index sub-identifiers.
struct MibTableRow {
  netsnmp_index oid_index;
  oid index[3];
};

struct MibTable {
  const char* name;          // "zqmNicIfPhysAdapterTable"
  const oid* table_oid;
  size_t table_oid_len;
  int index_count;           // INTEGER indexes, 1 to 3
  unsigned int min_column;
  unsigned int max_column;
  int cache_timeout;         // seconds
  unsigned int cache_flags;  // NETSNMP_CACHE_* bits (0x1f keeps rows across loads)
  // Fills the container; 0 after data was read, -1 otherwise. The cache
  // reports success to the library either way, so a failed read is retried at
  // the next time-out and not on every request.
  int (*load)(netsnmp_container* container);
  // Frees one row; null for rows that are a single malloc block.
  void (*free_row)(void* row);
  // Sets var's value from one column of row; returns 0, or -1 when the column
  // is not one of the table's (answered noSuchObject).
  int (*column_value)(netsnmp_variable_list* var, void* row, unsigned int column);
  // Calls the loader once more right after a successful registration (besides
  // any preload), so that rows exist from the start.
  bool load_at_register;

  // Filled by mib_table_register; null while the table is not registered.
  netsnmp_container* container = nullptr;
  netsnmp_cache* cache = nullptr;
};

// Registers the table; on a failed step logs "error <step> for <name>\n" at
// LOG_ERR, frees what was made and returns -1 (the table stays unregistered).
int mib_table_register(MibTable* table);

// Removes and frees every row through free_row (what the cache's free does).
void mib_table_clear(MibTable* table);

// A zeroed row of row_size bytes (at least sizeof(MibTableRow)) with its index
// set; not inserted. Null when out of memory or count is not 1 to 3.
void* mib_table_row_new(size_t row_size, const oid* index, int count);

// The row with this index, or null.
void* mib_table_row_find(netsnmp_container* container, const oid* index, int count);
