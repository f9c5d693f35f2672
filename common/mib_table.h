// The one way this agent serves a MIB table: the SNMP library's container table
// behind a cache whose load fills the container from the host data. A module
// describes each table once (MibTable) and registers it with mib_table_register;
// the shared handler answers GET through the table's column callback.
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
  // Runs the loader once right after registration, so rows exist from the start.
  bool load_at_register;

  // Filled by mib_table_register; null while the table is not registered.
  netsnmp_container* container;
  netsnmp_cache* cache;
};

// Registers the table; on a failed step logs "error <step> for <name>\n" at
// LOG_ERR, frees what was made and returns -1 (the table stays unregistered).
int mib_table_register(MibTable* table);

// GET handler shared by every table (the registration's my_reg_void is the table).
int mib_table_handler(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
                      netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests);

// Removes and frees every row (the cache's free function).
void mib_table_clear(MibTable* table);

// A zeroed row of row_size bytes (at least sizeof(MibTableRow)) with its index
// set; not inserted. Null when out of memory or count is not 1 to 3.
void* mib_table_row_new(size_t row_size, const oid* index, int count);

// The row with this index, or null.
void* mib_table_row_find(netsnmp_container* container, const oid* index, int count);
