/*
 * Talks to the management controller through exclusive channel devices: getResponse writes one
 * packet, waits briefly and fetches one reply. Services open the first free instance with openMP,
 * run their request and release it with closeMP. OsKcsExecCmd_KWEL wraps IPMI requests, numbers
 * them from the process-wide msg_seqno and matches the reply against that number. The NVRAM
 * variable calls build on it, and the trap interval is one such variable.
 */
#include "common/kvr_channel.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/device.h"

namespace {

// One counter per process: 1, 2, ..., 64, 1, ...
unsigned msg_seqno = 0;

constexpr unsigned kIpmiBufSize = 512;
constexpr unsigned kIpmiHeaderLen = 10;  // KWELHDR + IPMIHDR
// 512 - 10 leaves 502 bytes for request data.
constexpr unsigned kIpmiMaxReqData = kIpmiBufSize - kIpmiHeaderLen;
// A reply repeats the 10 header bytes and puts the completion code at offset 10, so its data
// starts at 11.
constexpr unsigned kIpmiRespDataOfs = 11;

constexpr uint8_t kNvramNetFn = 0x36;
constexpr uint8_t kNvramCommand = 2;
constexpr uint8_t kNvramRead = 4;
constexpr uint8_t kNvramWrite = 5;
constexpr uint8_t kNvramNoSuchVariable = 0x88;
const char kTrapIntervalVar[] = "WXHVM8";

void put_le16(uint8_t* p, unsigned v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
}
unsigned get_le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

}  // namespace

void kvr_instance_path(int idx, char* buf, unsigned bufsz) { std::snprintf(buf, bufsz, "%s%d", KVR_DEVICE_PREFIX, idx); }

int kvr_open_instance(int idx) {
  char path[256];
  kvr_instance_path(idx, path, sizeof path);
  return platform::dev_open(path, O_RDWR | O_EXCL);
}

// Tries instances 0 to 15 in order. The open is exclusive, so an instance held elsewhere is passed
// over, and -1 means none could be opened. The caller owns the descriptor and must hand it to
// closeMP.
int openMP() {
  for (int i = 0; i < KVR_INSTANCES; ++i) {
    int fd = kvr_open_instance(i);
    if (fd >= 0) return fd;
  }
  return -1;
}

void closeMP(int fd) {
  if (fd != -1) platform::dev_close(fd);
}

// Fetches into a zeroed 4096-byte buffer and then copies len bytes, so what lies beyond a short
// packet reads as zero. The result is the length the driver reports, which can exceed len: bound
// it before using it to index buf.
int zvkvr_read(int fd, void* buf, int len) {
  unsigned char rx[KVR_FETCH_BUFSIZE];
  std::memset(rx, 0, sizeof rx);
  int rc = platform::dev_fetch(fd, KVR_IOCTL_FETCH, rx, sizeof rx);
  if (len > KVR_FETCH_BUFSIZE) len = KVR_FETCH_BUFSIZE;
  if (len > 0 && buf) std::memcpy(buf, rx, static_cast<size_t>(len));
  return rc;
}

int getResponse(int fd, unsigned cmd, void* inBuf, unsigned inSz, void* outBuf, unsigned outSz, int* resp_len) {
  // Packets with command 0x00ff come with a header already built by OsKcsExecCmd_KWEL, and
  // rewriting it would lose the sequence number. For other commands the header is written into the
  // caller's own buffer.
  if ((cmd & 0xffff) != 0x00ff && inSz >= sizeof(pkt_hdr)) {
    auto* h = static_cast<uint8_t*>(inBuf);
    put_le16(h + 0, inSz);
    put_le16(h + 2, 0xDEAD);
    put_le16(h + 4, cmd & 0xffff);
    put_le16(h + 6, 0);
  }
  ssize_t w = platform::dev_write(fd, inBuf, inSz);
  if (w < 0) return -1;
  // One fetch follows this pause, without polling: if no reply is queued by then, the call fails
  // with -1.
  platform::sleep_micros(100);
  int n = zvkvr_read(fd, outBuf, static_cast<int>(outSz));
  if (n < 0) return -1;
  if (resp_len) *resp_len = n;
  return 0;
}

// Leaves pIPv4Addr untouched when it returns nonzero. The buffer needs 16 bytes for the longest
// text and its terminator.
int get_KVR_IPv4(char* pIPv4Addr) {
  int fd = openMP();
  if (fd < 0) return 1;
  uint8_t req[sizeof(pkt_hdr)] = {};
  uint8_t ans[sizeof(pkt_8032)] = {};
  int rc = getResponse(fd, 0x0032, req, sizeof req, ans, sizeof ans, nullptr);
  closeMP(fd);
  if (rc != 0) return rc;
  // The address travels last octet first.
  char text[64] = {};
  // Offset 32 is ip_addr in pkt_8032: bytes 10, 1, 168, 192 print as 192.168.1.10.
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", ans[35], ans[34], ans[33], ans[32]);
  if (pIPv4Addr) std::strcpy(pIPv4Addr, text);
  return 0;
}

// Groups keep their leading zeros: fe80, three zero groups, 0211, 22ff, fe33, 4455 gives
// fe80::0211:22ff:fe33:4455.
void kvr_format_ipv6(const uint8_t addr[16], char* buf, unsigned bufsz) {
  char text[128] = {};
  size_t pos = 0;
  bool compressed = false;
  bool prev_sep = true;  // at the start or just after "::"
  for (int g = 0; g < 8;) {
    bool zero = addr[2 * g] == 0 && addr[2 * g + 1] == 0;
    if (zero && !compressed) {
      while (g < 8 && addr[2 * g] == 0 && addr[2 * g + 1] == 0) ++g;
      pos += std::snprintf(text + pos, sizeof text - pos, "::");
      compressed = true;
      prev_sep = true;
      continue;
    }
    // A zero group met after the first run was shortened is printed as 0000, since a second "::"
    // would make the address ambiguous.
    pos += std::snprintf(text + pos, sizeof text - pos, "%s%02x%02x", prev_sep ? "" : ":", addr[2 * g], addr[2 * g + 1]);
    prev_sep = false;
    ++g;
  }
  std::snprintf(buf, bufsz, "%s", text);
}

int get_KVR_IPv6(char* pIPv6Addr, int* pipv6Enabled, int* pipv4Enabled) {
  int fd = openMP();
  if (fd < 0) return 1;
  uint8_t req[sizeof(pkt_hdr)] = {};
  pkt_8120 ans;
  std::memset(&ans, 0, sizeof ans);
  int rc = getResponse(fd, 0x0120, req, sizeof req, &ans, sizeof ans, nullptr);
  closeMP(fd);
  if (rc != 0) return rc;
  // A controller error still returns 0: the address becomes empty and both flags keep the values
  // the caller gave them.
  if (ans.errcode != 0) {
    if (pIPv6Addr) pIPv6Addr[0] = '\0';
    return 0;
  }
  // Bit 0 stands for IPv6 and bit 1 for IPv4, so 3 means both and 2 means IPv4 alone.
  int v6 = ans.ipv6_options & 1;
  if (pipv6Enabled) *pipv6Enabled = v6;
  if (pipv4Enabled) *pipv4Enabled = (ans.ipv6_options >> 1) & 1;
  if (pIPv6Addr) {
    pIPv6Addr[0] = '\0';
    if (v6) {
      for (const v6addr& a : ans.address) {
        // The first entry with state 0 is used; without one the text stays empty. The 40 bytes
        // hold 32 digits, seven colons and the terminator.
        if (a.state == 0) {
          kvr_format_ipv6(a.addr, pIPv6Addr, 40);
          break;
        }
      }
    }
  }
  return 0;
}

// Returns -1 when the request is too long or both tries fail, 1 when the reply does not match the
// request, and 0 otherwise. The completion code is passed on, not judged.
int OsKcsExecCmd_KWEL(int fd, KCS_REQPKT* req) {
  // A request that does not fit the 512-byte packet is refused before it uses
  // a sequence number.
  if (req->usReqDataLen > kIpmiMaxReqData) return -1;
  if (++msg_seqno > 64) msg_seqno = 1;

  uint8_t out[kIpmiBufSize] = {};
  unsigned pktlen = req->usReqDataLen + kIpmiHeaderLen;
  put_le16(out + 0, pktlen);
  put_le16(out + 2, msg_seqno);
  put_le16(out + 4, 0);
  put_le16(out + 6, 1);
  // The network function takes the upper six bits: 0x36 is sent as 0xd8. The reply must carry the
  // function plus one, so 0x37 arrives as 0xdc.
  out[8] = static_cast<uint8_t>(req->ucNetFN << 2);
  out[9] = req->ucCommand;
  if (req->usReqDataLen && req->pucReqData) std::memcpy(out + kIpmiHeaderLen, req->pucReqData, req->usReqDataLen);

  uint8_t in[kIpmiBufSize] = {};
  int got = 0;
  if (getResponse(fd, 0x00ff, out, pktlen, in, sizeof in, &got) != 0) {
    std::memset(in, 0, sizeof in);
    // The second try repeats the packet with the same sequence number, so a reply to either try
    // passes the check below.
    if (getResponse(fd, 0x00ff, out, pktlen, in, sizeof in, &got) != 0) return -1;
  }
  // The reported length may exceed the 512 bytes that were copied into this buffer.
  if (got > static_cast<int>(sizeof in)) got = sizeof in;

  if (got < static_cast<int>(kIpmiRespDataOfs) || get_le16(in + 2) != msg_seqno ||
      (in[8] >> 2) != ((req->ucNetFN + 1) & 0x3f) || in[9] != req->ucCommand)
    return 1;
  if (req->pucCCode) *req->pucCCode = in[10];
  unsigned datalen = static_cast<unsigned>(got) - kIpmiRespDataOfs;
  // This is the length the controller sent, even when the caller's buffer takes only part of it.
  if (req->pusReplyLen) *req->pusReplyLen = static_cast<uint16_t>(datalen);
  if (datalen != 0 && req->pucRespData) {
    // Only the bytes the controller actually sent are copied.
    unsigned n = req->usRespDataLen < datalen ? req->usRespDataLen : datalen;
    std::memcpy(req->pucRespData, in + kIpmiRespDataOfs, n);
  }
  return 0;
}

int OsExecuteOEMNVRAMAccessCommand(int fd, const uint8_t* request, unsigned requestLen, uint8_t* response,
                                   unsigned responseLen) {
  uint16_t replyLen = 0;
  uint8_t ccode = 0xff;
  KCS_REQPKT req{};
  req.ucNetFN = kNvramNetFn;
  req.ucCommand = kNvramCommand;
  req.pucReqData = request;
  req.usReqDataLen = static_cast<uint16_t>(requestLen > 0xffff ? 0xffff : requestLen);
  req.pucRespData = response;
  req.usRespDataLen = static_cast<uint16_t>(responseLen > 0xffff ? 0xffff : responseLen);
  req.pusReplyLen = &replyLen;
  req.pucCCode = &ccode;
  if (requestLen > 0xffff) return 1;
  if (OsKcsExecCmd_KWEL(fd, &req) != 0) return 1;
  return ccode == 0 ? 0 : 1;
}

// With a 6-character name and 4 data bytes, the length is at 1 and 2, the name and its terminator
// at 3 to 9 and the data at 10 to 13. A return of 0 says only that the exchange worked; the
// controller's verdict is in status.
int OsSetEV(int fd, const char* name, const void* data, unsigned len, uint8_t* status) {
  size_t n = std::strlen(name);
  uint8_t* request = static_cast<uint8_t*>(std::calloc(len + n + 4, 1));
  uint8_t* response = static_cast<uint8_t*>(std::calloc(len + 5, 1));
  if (!request || !response) {
    std::free(request);
    std::free(response);
    return 1;
  }
  request[0] = kNvramWrite;
  put_le16(request + 1, len);
  std::memcpy(request + 3, name, n + 1);
  if (len) std::memcpy(request + n + 4, data, len);
  int rc = 1;
  if (OsExecuteOEMNVRAMAccessCommand(fd, request, static_cast<unsigned>(len + n + 4), response, len + 5) == 0) {
    if (status) *status = response[1];
    rc = 0;
  }
  std::free(request);
  std::free(response);
  return rc;
}

int OsGetEV(int fd, const char* name, void* data, unsigned maxLen, uint8_t* status, int* len) {
  if (len) *len = 0;
  size_t n = std::strlen(name);
  uint8_t* request = static_cast<uint8_t*>(std::calloc(n + 4, 1));
  uint8_t* response = static_cast<uint8_t*>(std::calloc(maxLen + 5, 1));
  if (!request || !response) {
    std::free(request);
    std::free(response);
    return 1;
  }
  request[0] = kNvramRead;
  put_le16(request + 1, maxLen);
  std::memcpy(request + 3, name, n + 1);
  int rc = 1;
  if (OsExecuteOEMNVRAMAccessCommand(fd, request, static_cast<unsigned>(n + 4), response, maxLen + 5) == 0) {
    if (status) *status = response[1];
    unsigned size = get_le16(response + 2);
    // The reply has its status at 1, the size at 2 and 3 and the value from 4. A value longer than
    // maxLen is not copied and leaves *len at 0, although the call returns 0.
    if (response[1] == 0 && size <= maxLen) {
      if (size) std::memcpy(data, response + 4, size);
      if (len) *len = static_cast<int>(size);
    }
    rc = 0;
  }
  std::free(request);
  std::free(response);
  return rc;
}

int setPeriodicTrapInterval(unsigned seconds) {
  int fd = openMP();
  if (fd < 0) return 1;
  uint8_t value[4];
  // The lowest byte goes first whatever the host's byte order: 300 (0x12c) becomes 2c 01 00 00.
  for (int i = 0; i < 4; ++i) value[i] = (seconds >> (8 * i)) & 0xff;
  uint8_t status = 0;
  int rc = 0;
  if (OsSetEV(fd, kTrapIntervalVar, value, 4, &status) != 0) {
    rc = 1;
  } else if (status != 0) {
    std::printf("Set Periodic Trap Interval Failed with error [0x%x]!\n", status);
    rc = 1;
  }
  closeMP(fd);
  return rc;
}

// A return of 0 stands for a stored interval of 0 and for a failure alike.
unsigned getPeriodicTrapInterval() {
  int fd = openMP();
  if (fd < 0) return 0;
  unsigned result = 0;
  // Only a failed exchange is tried again, up to three tries a second apart; a reply ends the loop
  // whatever its status.
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint8_t value[4] = {};
    uint8_t status = 0;
    int len = 0;
    if (OsGetEV(fd, kTrapIntervalVar, value, 4, &status, &len) != 0) {
      if (attempt < 2) platform::sleep_seconds(1);
      continue;
    }
    // setPeriodicTrapInterval opens a channel of its own while fd is still held, so this step
    // needs a second free instance.
    if (status == kNvramNoSuchVariable) {
      // A controller that never had the variable gets it, as off.
      setPeriodicTrapInterval(0);
    } else if (status != 0) {
      std::printf(" Get Periodic Trap Interval Failed! return status [0x%x]\n", status);
    } else {
      result = value[0] | (value[1] << 8) | (value[2] << 16) | (static_cast<unsigned>(value[3]) << 24);
    }
    break;
  }
  closeMP(fd);
  return result;
}

unsigned kvr_ipmi_seqno() { return msg_seqno; }
