// The memory scalar group zqmHostOsMem (1.3.6.1.4.1.232.11.2.13.1-4.0, megabytes).
#pragma once
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

// Leaves the group unregistered if the handler registration can't be created.
void init_zqmHostOsMem();

// Modes other than MODE_GET fail with SNMP_ERR_GENERR before any request is touched.
int handle_zqmHostOsMem(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
                        netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests);
