// Enterprise traps of this agent: enterprise 1.3.6.1.4.1.232, generic trap 6,
// the trap number as specific trap. Every trap starts with sysName.0 and
// zqmHoTrapFlags.0, then the columns that the trap lists, each named by the
// column's OID followed by the row's index sub-identifiers.
#pragma once
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>

// The value of zqmHoTrapFlags.0: the four bytes of zqmHoTrapFlags_st, zeroed
// but for trap_condition (bits 2 to 4 of byte 0, condition & 7), read as a
// little-endian 32-bit number; so condition x 4 (8 ok, 16 failed).
long zqmHoTrapFlags_value(int condition);

// A new variable list holding sysName.0 (the host's node name) and
// zqmHoTrapFlags.0 for this condition; null when out of memory.
netsnmp_variable_list* trap_vars_begin(int condition);

// Appends column.index (value of the given ASN type; an INTEGER value is a
// long). Returns 0, or -1 when the name is too long or memory runs out.
int trap_var_add(netsnmp_variable_list** vars, const oid* column, size_t column_len, const oid* index,
                 size_t index_len, u_char type, const void* value, size_t value_len);

// Sends the list as enterprise trap `specific` and frees it; 0 when it was handed
// to the library, -1 without a list.
int trap_vars_send(int specific, netsnmp_variable_list* vars);
