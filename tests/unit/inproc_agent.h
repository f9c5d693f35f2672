// An SNMP agent inside the test process: the library's agent with no network
// ports, queried through its internal callback session, so a test can GET and
// GETNEXT the objects a module registers and catch the notifications it sends.
#pragma once
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <string>
#include <utility>
#include <vector>

struct AgentAnswer {
  std::vector<oid> name;
  u_char type = 0;           // ASN_* type, or SNMP_NOSUCHOBJECT / NOSUCHINSTANCE / ENDOFMIBVIEW
  long integer = 0;          // ASN_INTEGER and the unsigned types
  std::string bytes;         // OCTET STRING and IpAddress contents
  bool ok = false;           // the request itself was answered
};

namespace inproc_agent {

// Starts the agent once per process (later calls do nothing).
void start();

AgentAnswer get(const std::vector<oid>& name);
AgentAnswer getnext(const std::vector<oid>& name);
// GETNEXT from prefix while the answers stay under it.
std::vector<AgentAnswer> walk(const std::vector<oid>& prefix);
// One GET of several objects in a single request.
std::vector<AgentAnswer> get_many(const std::vector<std::vector<oid>>& names);

// SETs one OCTET STRING; returns the response's error status (-1 when none came).
long set_string(const std::vector<oid>& name, const std::string& value);

// The variables of each notification sent since the last call (SNMPv2 form:
// sysUpTime.0, snmpTrapOID.0, then the trap's own variables).
std::vector<std::vector<AgentAnswer>> take_notifications();

// The SNMP library's log lines (priority, text) since the last call.
std::vector<std::pair<int, std::string>> take_log();

}  // namespace inproc_agent

std::vector<oid> parse_oid(const char* dotted);
