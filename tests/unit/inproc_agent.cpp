/*
 * Runs a Net-SNMP agent and its client in one process and turns what comes back into AgentAnswer
 * values. The query functions start the agent on first use, send a PDU through the one shared
 * g_session, wait for the reply and copy its variables out. Log lines and notifications take
 * another path: callbacks registered by start() append them to g_log and g_notifications, where
 * they pile up until the matching take function empties them.
 */
#include "inproc_agent.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <net-snmp/agent/agent_callbacks.h>

#include "sim_fixture.h"

extern "C" int callback_master_num;  // the agent's internal callback session

namespace {

netsnmp_session* g_session = nullptr;
std::vector<std::vector<AgentAnswer>> g_notifications;
std::vector<std::pair<int, std::string>> g_log;

int on_log(int, int, void* serverarg, void*) {
  auto* m = static_cast<struct snmp_log_message*>(serverarg);
  if (m && m->msg) g_log.emplace_back(m->priority, m->msg);
  return 0;
}

// Copies one variable out of a PDU, so the answer outlives it. The value is a union and the type
// picks the member to read; a type without a case here, such as noSuchObject, leaves integer at 0
// and bytes empty, while ok is still true.
AgentAnswer answer_of(const netsnmp_variable_list* v) {
  AgentAnswer a;
  a.ok = true;
  a.name.assign(v->name, v->name + v->name_length);
  a.type = v->type;
  switch (v->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      a.integer = *v->val.integer;
      break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      a.bytes.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
      break;
    case ASN_OBJECT_ID:
      // val_len counts bytes, not sub-identifiers: with an 8-byte oid a length of 24 gives three,
      // joined as in 1.3.6.
      for (size_t i = 0; i < v->val_len / sizeof(oid); ++i) {
        if (i) a.bytes += '.';
        a.bytes += std::to_string(v->val.objid[i]);
      }
      break;
    default:
      break;
  }
  return a;
}

int on_notification(int, int, void* serverarg, void*) {
  auto* pdu = static_cast<netsnmp_pdu*>(serverarg);
  std::vector<AgentAnswer> vars;
  for (netsnmp_variable_list* v = pdu ? pdu->variables : nullptr; v; v = v->next_variable)
    vars.push_back(answer_of(v));
  // Even a null PDU is recorded, as an empty list, so each callback adds one entry.
  g_notifications.push_back(vars);
  return 0;
}

std::vector<AgentAnswer> request(int command, const std::vector<std::vector<oid>>& names) {
  inproc_agent::start();
  netsnmp_pdu* pdu = snmp_pdu_create(command);
  pdu->flags |= UCD_MSG_FLAG_ALWAYS_IN_VIEW;  // no access control in a test agent
  for (const auto& n : names) snmp_add_null_var(pdu, n.data(), n.size());
  netsnmp_pdu* response = nullptr;
  std::vector<AgentAnswer> out;
  // The library frees the PDU it is given to send; the response belongs to the caller and is freed
  // below.
  int st = snmp_synch_response(g_session, pdu, &response);
  if (st == STAT_SUCCESS && response &&
      response->errstat == SNMP_ERR_NOERROR) {
    for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) out.push_back(answer_of(v));
  } else {
    // A failed request still gives one default answer (ok false) per name, so get() and getnext()
    // can take element 0.
    out.resize(names.size());
  }
  if (response) snmp_free_pdu(response);
  return out;
}

}  // namespace

namespace inproc_agent {

void start() {
  if (g_session) return;
  static std::string dir = make_temp_dir("agent");
  // No MIB files: answers are checked by number.
  ::setenv("MIBS", "", 1);
  ::setenv("MIBDIRS", dir.c_str(), 1);
  // These options have to be set before init_snmp(), which would otherwise read the machine's own
  // configuration and persistent files.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, dir.c_str());
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);  // master, no ports opened
  snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, on_log, nullptr);
  netsnmp_log_handler* lh = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
  // Priorities run from LOG_EMERG (0) to LOG_DEBUG (7), so the two bounds let the whole range
  // through to on_log().
  if (lh) lh->pri_max = LOG_EMERG;
  // QVS_AGENT_DEBUG=token,... shows the library's debug output of a failing test.
  if (const char* t = std::getenv("QVS_AGENT_DEBUG")) {
    debug_register_tokens(t);
    snmp_set_do_debugging(1);
    snmp_enable_stderrlog();
  }
  init_agent("qvs-unit");
  init_snmp("qvs-unit");
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_SEND_TRAP2, on_notification, nullptr);

  netsnmp_session* s = netsnmp_callback_open(callback_master_num, nullptr, nullptr, nullptr);
  if (!s) std::abort();
  s->version = SNMP_VERSION_2c;
  s->securityModel = SNMP_SEC_MODEL_SNMPv2c;
  // The session's community is released with free(), so the new one has to come from strdup() and
  // not be a literal.
  SNMP_FREE(s->community);
  s->community = reinterpret_cast<u_char*>(strdup("public"));
  s->community_len = std::strlen("public");
  g_session = s;
  std::atexit([] {
    snmp_close(g_session);
    g_session = nullptr;
    snmp_shutdown("qvs-unit");  // closes the agent's own callback session
  });
}

AgentAnswer get(const std::vector<oid>& name) { return request(SNMP_MSG_GET, {name})[0]; }
AgentAnswer getnext(const std::vector<oid>& name) { return request(SNMP_MSG_GETNEXT, {name})[0]; }
std::vector<AgentAnswer> get_many(const std::vector<std::vector<oid>>& names) {
  return request(SNMP_MSG_GET, names);
}

long set_string(const std::vector<oid>& name, const std::string& value) {
  start();
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
  pdu->flags |= UCD_MSG_FLAG_ALWAYS_IN_VIEW;
  snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR, value.data(), value.size());
  netsnmp_pdu* response = nullptr;
  long status = -1;
  if (snmp_synch_response(g_session, pdu, &response) == STAT_SUCCESS && response) status = response->errstat;
  if (response) snmp_free_pdu(response);
  return status;
}

std::vector<AgentAnswer> walk(const std::vector<oid>& prefix) {
  std::vector<AgentAnswer> out;
  std::vector<oid> at = prefix;
  // Ends the walk after 10000 answers, so a GETNEXT that does not move forward cannot hang the
  // test.
  for (int guard = 0; guard < 10000; ++guard) {
    AgentAnswer a = getnext(at);
    if (!a.ok || a.type == SNMP_ENDOFMIBVIEW || a.name.size() < prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), a.name.begin()))
      break;
    out.push_back(a);
    at = a.name;
  }
  return out;
}

std::vector<std::vector<AgentAnswer>> take_notifications() {
  auto out = std::move(g_notifications);
  // A moved-from vector is only sure to be valid, not empty, hence the clear.
  g_notifications.clear();
  return out;
}

std::vector<std::pair<int, std::string>> take_log() {
  auto out = std::move(g_log);
  g_log.clear();
  return out;
}

}  // namespace inproc_agent

std::vector<oid> parse_oid(const char* dotted) {
  std::vector<oid> out;
  const char* p = dotted;
  if (*p == '.') ++p;
  while (*p) {
    char* end = nullptr;
    out.push_back(std::strtoul(p, &end, 10));
    // Steps over one dot, so ".1.3.6" gives {1, 3, 6} and a dot at the end adds nothing.
    p = (*end == '.') ? end + 1 : end;
  }
  return out;
}
