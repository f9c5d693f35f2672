// The host OS scalars under 1.3.6.1.4.1.232.11, served through the agent
// library's variable-table interface.
#pragma once
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

// Registers the 20 rows under the name "zqmHostOs".
void init_zqmHostOs();

u_char* var_zqmHostOs(struct variable* vp, oid* name, size_t* length, int exact, size_t* var_len,
                      WriteMethod** write_method);
