/*
 * Registers SNMP tables described by a MibTable and manages their rows. mib_table_register builds
 * a handler chain around one container: the cache hooks fill and empty it through table->load and
 * mib_table_clear, the library finds the requested row, and mib_table_handler gets the value from
 * table->column_value. The MibTable is the context handed to these callbacks, so it must outlive
 * the registration. Loaders use mib_table_row_find and mib_table_row_new to update the rows.
 */
#include "common/mib_table.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int table_cache_load(netsnmp_cache* cache, void* magic) {
  auto* table = static_cast<MibTable*>(magic);
  if (!cache || !table || !table->container) {
    snmp_log(LOG_ERR, "invalid cache for %s_cache_load\n", table ? table->name : "");
    return -1;
  }
  table->load(table->container);
  return 0;
}

void table_cache_free(netsnmp_cache*, void* magic) {
  auto* table = static_cast<MibTable*>(magic);
  if (table) mib_table_clear(table);
}

void free_one_row(void* row, void* context) {
  auto* table = static_cast<MibTable*>(context);
  if (table && table->free_row)
    table->free_row(row);
  else
    std::free(row);
}

// What a registration has made so far, undone in reverse on a failed step.
struct Parts {
  netsnmp_handler_registration* reg = nullptr;
  netsnmp_container* container = nullptr;
  netsnmp_table_registration_info* tinfo = nullptr;
  netsnmp_mib_handler* loose_handler = nullptr;  // made but not yet injected
  netsnmp_cache* cache = nullptr;
};

// Releases what Parts still holds, so a registration step must store its result there at once and
// clear the field when ownership passes on. Afterwards the table's pointers are null and
// mib_table_clear does nothing.
int fail(MibTable* table, Parts& p, const char* step) {
  snmp_log(LOG_ERR, "error %s for %s\n", step, table->name);
  if (p.loose_handler) netsnmp_handler_free(p.loose_handler);
  if (p.reg) netsnmp_handler_registration_free(p.reg);
  if (p.cache) {
    // Freeing a loaded cache empties the container through table->container,
    // so the preloaded rows go before the container does.
    netsnmp_cache_remove(p.cache);
    netsnmp_cache_free(p.cache);
  }
  if (p.tinfo) netsnmp_table_registration_info_free(p.tinfo);
  if (p.container) CONTAINER_FREE(p.container);
  table->container = nullptr;
  table->cache = nullptr;
  return -1;
}

// GET only; the registration's my_reg_void is the table.
int mib_table_handler(netsnmp_mib_handler*, netsnmp_handler_registration* reginfo,
                      netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  auto* table = static_cast<MibTable*>(reginfo->my_reg_void);
  // The container helper passes a GETNEXT on as a GET for the row it found, so table walks are
  // answered here too.
  if (reqinfo->mode != MODE_GET) return SNMP_ERR_NOERROR;
  for (netsnmp_request_info* r = requests; r; r = r->next) {
    // A helper has already answered such a request, and its result must not be overwritten.
    if (r->processed) continue;
    void* row = netsnmp_container_table_extract_context(r);
    netsnmp_table_request_info* info = netsnmp_extract_table_info(r);
    if (!row || !info || !table) {
      snmp_log(LOG_ERR, "could not extract table entry or info for %s\n", table ? table->name : "");
      // A request without a row gets a null value, and the remaining requests are still served.
      snmp_set_var_typed_value(r->requestvb, ASN_NULL, nullptr, 0);
      continue;
    }
    if (table->column_value(r->requestvb, row, info->colnum) != 0)
      netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHOBJECT);
  }
  return SNMP_ERR_NOERROR;
}

}  // namespace

int mib_table_register(MibTable* table) {
  Parts p;
  table->container = nullptr;
  table->cache = nullptr;

  p.reg = netsnmp_create_handler_registration(table->name, mib_table_handler, table->table_oid,
                                              table->table_oid_len, HANDLER_CAN_RONLY);
  if (!p.reg) return fail(table, p, "creating handler registration");
  p.reg->my_reg_void = table;

  // The library tries the names between the colons in turn, so a container type set up for this
  // table is preferred to the general table_container.
  std::string kind = std::string(table->name) + ":table_container";
  p.container = netsnmp_container_find(kind.c_str());
  if (!p.container) return fail(table, p, "creating container");
  std::string cname = std::string(table->name) + " container";
  p.container->container_name = strdup(cname.c_str());

  // An index count outside 1 to 3 leaves tinfo null and fails just as a lack of memory does;
  // MibTableRow has room for three.
  if (table->index_count >= 1 && table->index_count <= 3)
    p.tinfo = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
  if (!p.tinfo) return fail(table, p, "allocating table registration");
  for (int i = 0; i < table->index_count; ++i) netsnmp_table_helper_add_index(p.tinfo, ASN_INTEGER);
  p.tinfo->min_column = table->min_column;
  p.tinfo->max_column = table->max_column;

  p.loose_handler = netsnmp_container_table_handler_get(p.tinfo, p.container, TABLE_CONTAINER_KEY_NETSNMP_INDEX);
  if (!p.loose_handler || netsnmp_inject_handler(p.reg, p.loose_handler) != SNMPERR_SUCCESS)
    return fail(table, p, "injecting container_table handler");
  p.loose_handler = nullptr;

  // The loader sees the container from here on (the preload flag loads during
  // the cache handler's creation).
  table->container = p.container;
  p.cache = netsnmp_cache_create(table->cache_timeout, table_cache_load, table_cache_free, table->table_oid,
                                 static_cast<int>(table->table_oid_len));
  if (!p.cache) return fail(table, p, "creating cache");
  p.cache->flags = table->cache_flags;
  // This must be set before the cache handler is made, because a preload calls table_cache_load at
  // once and that refuses a null table.
  p.cache->magic = table;

  p.loose_handler = netsnmp_cache_handler_get(p.cache);
  if (!p.loose_handler) return fail(table, p, "creating cache handler");
  // Injected handlers go to the front of the chain. The cache is added after the container helper
  // and so runs before it, which refreshes the rows before one is looked up.
  if (netsnmp_inject_handler(p.reg, p.loose_handler) != SNMPERR_SUCCESS)
    return fail(table, p, "injecting cache handler");
  p.loose_handler = nullptr;

  // The library frees the registration itself when this fails.
  netsnmp_handler_registration* reg = p.reg;
  p.reg = nullptr;
  if (netsnmp_register_table(reg, p.tinfo) != SNMPERR_SUCCESS) return fail(table, p, "registering table handler");

  table->cache = p.cache;
  // This load bypasses the cache, which does not record it, so the next request may load again.
  // The loader must cope with rows that are already there.
  if (table->load_at_register) table->load(table->container);
  return 0;
}

void mib_table_clear(MibTable* table) {
  if (!table || !table->container) return;
  CONTAINER_CLEAR(table->container, free_one_row, table);
}

// The key points into the row itself, so a row must not be copied or moved once made. Index {2, 5}
// gives oids 2 and 5 with len 2. The caller owns the row until it is inserted.
void* mib_table_row_new(size_t row_size, const oid* index, int count) {
  if (count < 1 || count > 3 || row_size < sizeof(MibTableRow)) return nullptr;
  auto* row = static_cast<MibTableRow*>(std::calloc(1, row_size));
  if (!row) return nullptr;
  for (int i = 0; i < count; ++i) row->index[i] = index[i];
  row->oid_index.oids = row->index;
  row->oid_index.len = static_cast<size_t>(count);
  return row;
}

void* mib_table_row_find(netsnmp_container* container, const oid* index, int count) {
  if (!container || count < 1 || count > 3) return nullptr;
  oid key_oids[3];
  for (int i = 0; i < count; ++i) key_oids[i] = index[i];
  // The key borrows the local array, which is enough because it is needed only during the search.
  netsnmp_index key;
  key.oids = key_oids;
  key.len = static_cast<size_t>(count);
  return CONTAINER_FIND(container, &key);
}
