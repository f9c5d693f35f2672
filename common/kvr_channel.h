// The controller channel: device naming, the packet header, the send and fetch
// primitives, and the small request-and-answer services of the agent core
// (controller addresses, IPMI over the channel, NVRAM variables, the test-trap
// interval).
#pragma once
#include <cstdint>

// Instance N of the channel is this path followed by N ("%s%d").
#define KVR_DEVICE_PREFIX "/vmfs/devices/char/vmkdriver/zvkvr-d0ccb"
#define KVR_INSTANCES 16
// Fetch one queued packet: its length, or -1 (EAGAIN none queued, ENODEV reset).
#define KVR_IOCTL_FETCH 0x100
#define KVR_FETCH_BUFSIZE 4096

#pragma pack(push, 1)
struct pkt_hdr {
  uint16_t pktsize;
  uint16_t seqno;
  uint16_t cmdno;
  uint16_t svc;
};

struct v6addr {
  uint8_t addr[16];
  uint8_t prefix;
  uint8_t source;
  uint8_t state;
  uint8_t reserved;
};

struct pkt_8032 {
  pkt_hdr hdr;
  uint32_t errcode;
  uint32_t rsvd;
  uint32_t option_bits;
  uint8_t resv[3];
  uint8_t nic_condition;
  uint16_t mtu;
  uint8_t mac_addr[6];
  uint8_t ip_addr[4];
  uint8_t subnet_mask[4];
  uint8_t gateway_ip[4];
  uint8_t dns_ip[4];
  char host_name_velk[50];
  char prod_name_nic[50];
  char domain_name_velk[128];
};

struct pkt_8120 {
  pkt_hdr hdr;
  uint32_t errcode;
  uint32_t ipv6_options;
  uint32_t dhcp_options;
  v6addr address[12];
  uint32_t reserved1[5];
  v6addr dns[3];
  v6addr gateway;
  v6addr route1_dest, route1_gate, route2_dest, route2_gate, route3_dest, route3_gate;
  uint32_t reserved2[8];
};

struct KWELHDR {
  uint16_t PktLen;
  uint16_t PktSeq;
  uint16_t PktCmd;
  uint16_t PktSrvID;
};

struct IPMIHDR {
  uint8_t NetFN_LUN;
  uint8_t Command;
};
#pragma pack(pop)

static_assert(sizeof(pkt_hdr) == 8);
static_assert(sizeof(v6addr) == 20);
static_assert(sizeof(pkt_8032) == 276);
static_assert(sizeof(pkt_8120) == 512);

struct KCS_REQPKT {
  uint8_t ucNetFN;
  uint8_t ucCommand;
  const uint8_t* pucReqData;
  uint16_t usReqDataLen;
  uint8_t* pucRespData;
  uint16_t usRespDataLen;
  uint16_t* pusReplyLen;
  uint8_t* pucCCode;
};

// The device path of instance idx ("%s%d"); buf holds 256 bytes.
void kvr_instance_path(int idx, char* buf, unsigned bufsz);
// Opens instance idx read-write and exclusive; -1 when it is held or missing.
int kvr_open_instance(int idx);

int openMP();
void closeMP(int fd);
int zvkvr_read(int fd, void* buf, int len);
int getResponse(int fd, unsigned cmd, void* inBuf, unsigned inSz, void* outBuf, unsigned outSz, int* resp_len);
int get_KVR_IPv4(char* pIPv4Addr);
int get_KVR_IPv6(char* pIPv6Addr, int* pipv6Enabled, int* pipv4Enabled);
int OsKcsExecCmd_KWEL(int fd, KCS_REQPKT* req);
int OsExecuteOEMNVRAMAccessCommand(int fd, const uint8_t* request, unsigned requestLen, uint8_t* response,
                                   unsigned responseLen);
int OsSetEV(int fd, const char* name, const void* data, unsigned len, uint8_t* status);
int OsGetEV(int fd, const char* name, void* data, unsigned maxLen, uint8_t* status, int* len);
int setPeriodicTrapInterval(unsigned seconds);
unsigned getPeriodicTrapInterval();

// Text form of a 16-byte IPv6 address as the controller's settings are shown
// (groups "%02x%02x", the first run of zero groups as "::"); buf holds >= 40.
void kvr_format_ipv6(const uint8_t addr[16], char* buf, unsigned bufsz);
// The IPMI sequence number of this process (last one used).
unsigned kvr_ipmi_seqno();
