/*
 * Builds the variable list of an enterprise trap and hands it to the SNMP agent library. A caller
 * starts a list with trap_vars_begin, appends further columns with trap_var_add and passes the
 * result to trap_vars_send, which frees it. A list that is not sent remains the caller's to free.
 */
#include "common/trap_sender.h"

#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <sys/utsname.h>

#include <cstring>

#include "platform/host_uname.h"

namespace {

const oid kEnterprise[] = {1, 3, 6, 1, 4, 1, 232};
const oid kSysName[] = {1, 3, 6, 1, 2, 1, 1, 5};
const oid kTrapFlags[] = {1, 3, 6, 1, 4, 1, 232, 11, 2, 11, 1};
const oid kInstance0[] = {0};

}  // namespace

long zqmHoTrapFlags_value(int condition) {
  // Only byte 0 carries bits; agent_type, client_ipaddr_type and the reserved
  // bits and bytes stay 0.
  return static_cast<long>((condition & 7) << 2);
}

netsnmp_variable_list* trap_vars_begin(int condition) {
  struct utsname u;
  // A failed lookup leaves the node name empty, so the list is still built, with a zero-length
  // sysName.0.
  if (platform::host_uname(&u) != 0) std::memset(&u, 0, sizeof u);
  netsnmp_variable_list* vars = nullptr;
  long flags = zqmHoTrapFlags_value(condition);
  if (trap_var_add(&vars, kSysName, OID_LENGTH(kSysName), kInstance0, 1, ASN_OCTET_STR, u.nodename,
                   std::strlen(u.nodename)) != 0 ||
      trap_var_add(&vars, kTrapFlags, OID_LENGTH(kTrapFlags), kInstance0, 1, ASN_INTEGER, &flags, sizeof flags) != 0) {
    // sysName.0 may already be linked when the flags fail, so the partial list is released here.
    snmp_free_varbind(vars);
    return nullptr;
  }
  return vars;
}

int trap_var_add(netsnmp_variable_list** vars, const oid* column, size_t column_len, const oid* index,
                 size_t index_len, u_char type, const void* value, size_t value_len) {
  oid name[MAX_OID_LEN];
  // Must come before the copies, because name is a fixed array on the stack.
  if (column_len + index_len > MAX_OID_LEN) return -1;
  std::memcpy(name, column, column_len * sizeof(oid));
  if (index_len) std::memcpy(name + column_len, index, index_len * sizeof(oid));
  // The library keeps an empty string as a zero-length value.
  static const u_char empty = 0;
  const u_char* bytes = value ? static_cast<const u_char*>(value) : &empty;
  if (!snmp_varlist_add_variable(vars, name, column_len + index_len, type, bytes, value_len)) return -1;
  return 0;
}

int trap_vars_send(int specific, netsnmp_variable_list* vars) {
  if (!vars) return -1;
  send_enterprise_trap_vars(SNMP_TRAP_ENTERPRISESPECIFIC, specific, kEnterprise, OID_LENGTH(kEnterprise), vars);
  snmp_free_varbind(vars);
  return 0;
}
