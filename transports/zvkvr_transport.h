// The agent's SNMP transport "zvkvr:": AgentX PDUs to and from the management
// controller's master agent, each carried in one controller-channel packet.
#pragma once
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>

#include "common/kvr_channel.h"

#define ZVKVR_DOMAIN_OID_LEN 9
extern const oid netsnmp_snmpZVKVRDomain[ZVKVR_DOMAIN_OID_LEN];

// Library integer slot that carries the hello flags to the transport. Slot 16
// is the library's own global maximum message size in this net-snmp, so the
// flags live in the last slot, which the library leaves unused.
#define ZVKVR_DS_LIB_HELLO_FLAGS (NETSNMP_DS_LIB_MAX_INT_ID - 1)
#define ZVKVR_HELLO_FLAGS 4

#define ZVKVR_CMD_HELLO 0x0093
#define ZVKVR_CMD_AGENTX 0x0094
#define ZVKVR_CMD_LOG 0x0095
#define ZVKVR_ANSWER 0x8000
#define ZVKVR_OP_HELLO 1
#define ZVKVR_OP_BYE 2
#define ZVKVR_AGENTX_MAX 1472
#define ZVKVR_AGENTX_OFFSET 16
#define ZVKVR_PKT_MAX (ZVKVR_AGENTX_OFFSET + ZVKVR_AGENTX_MAX)
#define AGENTX_RESPONSE_PDU_TYPE 18

#pragma pack(push, 1)
struct pkt_0093 {  // hello and goodbye
  pkt_hdr hdr;
  uint16_t op;
  uint16_t flags;
};

struct pkt_8093 {
  pkt_hdr hdr;
  uint32_t errcode;
};

struct pkt_0094 {  // one AgentX PDU; a 0x8094 has errcode in place of rsvd
  pkt_hdr hdr;
  uint32_t pkt_0094_rsvd;
  uint32_t agentx_req_len;
  uint8_t agentx_req[ZVKVR_AGENTX_MAX];
};

struct pkt_0095 {  // the controller asks for a host log line
  pkt_hdr hdr;
  uint16_t size;
  uint16_t code;
  uint32_t flags;
};

struct pkt_8095 {
  pkt_hdr hdr;
  uint32_t errcode;
  uint32_t eventno;
};
#pragma pack(pop)

static_assert(sizeof(pkt_0093) == 12);
static_assert(sizeof(pkt_8093) == 12);
static_assert(sizeof(pkt_0094) == ZVKVR_PKT_MAX);
static_assert(sizeof(pkt_0095) == 16);
static_assert(sizeof(pkt_8095) == 16);

struct netsnmp_kvr_data {
  uint16_t from_kvr_seq;  // last sequence number the host sent
  uint16_t to_kvr_seq;    // sequence number of the last AgentX packet received
  int idx;                // channel instance held
};
static_assert(sizeof(netsnmp_kvr_data) == 8);

// Registers the domain; must run before init_snmp opens the AgentX session.
int netsnmp_zvkvr_ctor();

netsnmp_transport* netsnmp_kvr_create_tstring(const char* str, int local, const char* default_target);
netsnmp_transport* netsnmp_kvr_create_ostring(const void* o, size_t o_len, int local);
netsnmp_transport* netsnmp_kvr_transport();
int netsnmp_kvr_send(netsnmp_transport* t, const void* buf, int size, void** opaque, int* olength);
int netsnmp_kvr_recv(netsnmp_transport* t, void* buf, int size, void** opaque, int* olength);
int netsnmp_kvr_close(netsnmp_transport* t);
int netsnmp_kvr_accept(netsnmp_transport* t);
char* netsnmp_kvr_fmtaddr(netsnmp_transport* t, const void* data, int len);
void check_KVR_reset(int errcode);
