/*
 * Carries AgentX PDUs over the controller channel as a net-snmp transport. Once netsnmp_zvkvr_ctor
 * has registered the domain, the library calls a create function, which opens a channel instance,
 * exchanges a hello and fills in the handler table. Sending wraps a PDU in a numbered packet, and
 * receiving unwraps one or answers a log request on the spot. Closing says goodbye while the
 * descriptor is still open. The instance index and sequence numbers live in the netsnmp_kvr_data
 * block hung on the transport.
 */
#include "transports/zvkvr_transport.h"

#include <poll.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/qvs_utils.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/host_syslog.h"

const oid netsnmp_snmpZVKVRDomain[ZVKVR_DOMAIN_OID_LEN] = {1, 3, 6, 1, 2, 1, 100, 1, 232};

namespace {

netsnmp_tdomain kvrDomain;

// Three rounds of 10000 ms give a silent controller a nominal 30 seconds before an exchange fails.
constexpr int kAnswerRounds = 3;
constexpr int kAnswerPollMs = 10000;
constexpr long kHelloPauseMicros = 1000;
constexpr long kBusyPauseMicros = 100;
constexpr double kResetPauseSeconds = 90;

// The log texts of one hello or goodbye exchange.
struct ExchangeTexts {
  // These are formats with fixed arguments: the hello's write_failed takes one int, the goodbye's
  // takes two, and timed_out takes none. A changed text must keep the conversions its caller
  // supplies.
  const char* write_failed;
  const char* read_error;
  const char* short_read;
  const char* answer_error;
  const char* timed_out;
};

const ExchangeTexts kHelloTexts = {
    "Failed: Writing KVR SNMP_HELLO_HELLO errno =%d\n", "Failed: do_hello() read() error=%d\n",
    "Failed: do_hello() read() < len %d\n", "Failed: do_hello() read()<errcode error=%d\n",
    "Failed: Timed outwaiting for SNMP_HELLO_HELLO response\n"};

const ExchangeTexts kByeTexts = {
    "Failed: Writing SNMP_HELLO_BYE send=%d errno =%d\n", "Failed: go_bye() read() error=%d\n",
    "Failed: go_bye() read() < len %d\n", "Failed: go_bye() read() returned err=%d\n",
    "Failed: Timed outwaiting for SNMP_HELLO_BYE response\n"};

// One packet out; EBUSY is waited out, as the driver asks.
ssize_t write_packet(int fd, const void* pkt, size_t len) {
  // There is no retry limit. A short count is returned as it is, so callers compare the result
  // with the packet size.
  for (;;) {
    ssize_t n = platform::dev_write(fd, pkt, len);
    if (n >= 0 || errno != EBUSY) return n;
    platform::sleep_micros(kBusyPauseMicros);
  }
}

// Waits for the answer to a hello or goodbye: true when an answer for this
// request came, or when the rounds ended without a time-out (old answers,
// interrupted polls); false on a failure or three time-outs.
bool await_answer(int fd, const ExchangeTexts& texts) {
  for (int round = 1; round <= kAnswerRounds; ++round) {
    struct pollfd p = {fd, POLLIN, 0};
    int rc = platform::poll_scaled(&p, 1, kAnswerPollMs);
    if (rc == 0) {
      // Just the last round's time-out is fatal, whatever the earlier rounds brought: two old
      // answers followed by silence also end here.
      if (round == kAnswerRounds) {
        snmp_log(LOG_ERR, "%s", texts.timed_out);
        return false;
      }
      continue;
    }
    if (rc < 0) {
      // An interrupted poll uses up its round, so signals shorten the total wait.
      if (errno == EINTR) continue;
      snmp_log(LOG_ERR, "Failed: poll() error=%d\n", errno);
      return false;
    }
    if (!(p.revents & POLLIN)) continue;
    pkt_8093 answer{};
    int n = zvkvr_read(fd, &answer, sizeof answer);
    if (n < 0) {
      // Saved at once, because logging may change errno and check_KVR_reset needs the code of the
      // read.
      int err = errno;
      snmp_log(LOG_ERR, texts.read_error, err);
      check_KVR_reset(err);
      return false;
    }
    if (n < static_cast<int>(sizeof answer)) {
      snmp_log(LOG_ERR, texts.short_read, n);
      return false;
    }
    if (answer.errcode != 0) {
      snmp_log(LOG_ERR, texts.answer_error, static_cast<int>(answer.errcode));
      return false;
    }
    // send_hello leaves seqno at 0 in its zeroed packet, while AgentX packets start counting at 1,
    // so 0 marks the answer to this exchange.
    if (answer.hdr.seqno == 0) return true;
    // An answer to an earlier request: dropped, the round is used up.
  }
  return true;
}

ssize_t send_hello(int fd, uint16_t op, uint16_t flags) {
  pkt_0093 pkt{};
  pkt.hdr.pktsize = sizeof pkt;
  pkt.hdr.cmdno = ZVKVR_CMD_HELLO;
  pkt.op = op;
  pkt.flags = flags;
  // Written directly, not through write_packet, so EBUSY comes back to the caller as a failed
  // write.
  ssize_t n = platform::dev_write(fd, &pkt, sizeof pkt);
  // Callers read errno after this returns, and the pause could overwrite it.
  int err = errno;
  platform::sleep_micros(kHelloPauseMicros);
  errno = err;
  return n;
}

bool do_hello(int fd) {
  // The flags are read from the library slot at the time of the hello, so they must be stored
  // there before the session is opened.
  auto flags = static_cast<uint16_t>(netsnmp_ds_get_int(NETSNMP_DS_LIBRARY_ID, ZVKVR_DS_LIB_HELLO_FLAGS));
  if (send_hello(fd, ZVKVR_OP_HELLO, flags) < static_cast<ssize_t>(sizeof(pkt_0093))) {
    int err = errno;
    snmp_log(LOG_ERR, kHelloTexts.write_failed, err);
    check_KVR_reset(err);
  }
  return await_answer(fd, kHelloTexts);
}

void go_bye(int fd) {
  ssize_t n = send_hello(fd, ZVKVR_OP_BYE, ZVKVR_HELLO_FLAGS);
  if (n < static_cast<ssize_t>(sizeof(pkt_0093))) {
    int err = errno;
    snmp_log(LOG_ERR, kByeTexts.write_failed, static_cast<int>(n), err);
    check_KVR_reset(err);
    return;
  }
  // The outcome is ignored: the device is closed next whether or not the controller answered.
  await_answer(fd, kByeTexts);
}

// The controller's text goes to the host log as it is, never as a format.
void answer_log_request(netsnmp_transport* t, const pkt_0094& pkt, int received) {
  // The log request shares the receive buffer with AgentX packets. Its 16 header bytes are copied
  // out into their own struct, and the text starts right behind them.
  pkt_0095 req;
  std::memcpy(&req, &pkt, sizeof req);
  // The text length is the smaller of what arrived and what the header claims: 40 bytes received
  // leave 24, and a size of 10 cuts that to 10. At most 1488 - 16 = 1472 bytes remain, so the
  // terminator fits in text.
  int len = received - static_cast<int>(sizeof req);
  if (len < 0) len = 0;
  if (len > req.size) len = req.size;
  char text[ZVKVR_PKT_MAX + 1];
  std::memcpy(text, reinterpret_cast<const char*>(&pkt) + sizeof req, static_cast<size_t>(len));
  text[len] = '\0';
  platform::log_open(qvs_syslog_ident, LOG_PID, LOG_USER);
  platform::log_text(LOG_USER | LOG_ALERT, text);

  auto* d = static_cast<netsnmp_kvr_data*>(t->data);
  pkt_8095 answer{};
  answer.hdr.pktsize = sizeof answer;
  // Log answers draw on the same counter as netsnmp_kvr_send, so everything the host sends after
  // the hello is numbered in one sequence. The 16-bit counter wraps from 65535 to 0.
  answer.hdr.seqno = ++d->from_kvr_seq;
  answer.hdr.cmdno = ZVKVR_ANSWER | ZVKVR_CMD_LOG;
  write_packet(t->sock, &answer, sizeof answer);  // a lost answer is not worth the session
}

}  // namespace

// Other codes return at once, but ENODEV holds the calling thread for the 90-second pause, so
// callers must be able to bear that delay.
void check_KVR_reset(int errcode) {
  if (errcode != ENODEV) return;
  snmp_log(LOG_INFO, "qvs-snmp detected KVR reset.\n");
  platform::sleep_seconds(kResetPauseSeconds);
}

int netsnmp_zvkvr_ctor() {
  // The library keeps the record; it frees the prefix array (not its texts) at shutdown.
  std::memset(&kvrDomain, 0, sizeof kvrDomain);
  kvrDomain.name = netsnmp_snmpZVKVRDomain;
  kvrDomain.name_length = ZVKVR_DOMAIN_OID_LEN;
  // Two zeroed slots: the second stays null and ends the prefix list.
  kvrDomain.prefix = static_cast<const char**>(calloc(2, sizeof(char*)));
  if (kvrDomain.prefix == nullptr) return -1;
  kvrDomain.prefix[0] = "zvkvr";
  kvrDomain.f_create_from_tstring_new = netsnmp_kvr_create_tstring;
  kvrDomain.f_create_from_ostring = netsnmp_kvr_create_ostring;
  return netsnmp_tdomain_register(&kvrDomain);
}

// The address text and the other arguments are ignored; the instance is chosen by what is free.
netsnmp_transport* netsnmp_kvr_create_tstring(const char*, int, const char*) { return netsnmp_kvr_transport(); }

netsnmp_transport* netsnmp_kvr_create_ostring(const void*, size_t, int) { return netsnmp_kvr_transport(); }

// Returns a transport the caller owns, or null. Each failure path after the allocation frees the
// struct, and those after the open also close the channel.
netsnmp_transport* netsnmp_kvr_transport() {
  auto* t = static_cast<netsnmp_transport*>(calloc(1, sizeof(netsnmp_transport)));
  if (t == nullptr) {
    snmp_log(LOG_ERR, "snmpKVRDomain: malloc netsnmp_transport failed");
    return nullptr;
  }
  // calloc left 0 here, which is a valid descriptor; -1 is what the close and the handlers take as
  // not open.
  t->sock = -1;
  t->domain = netsnmp_snmpZVKVRDomain;
  t->domain_length = ZVKVR_DOMAIN_OID_LEN;

  // Highest free instance first: the helpers take theirs from the bottom.
  char path[256];
  // Declared outside the loop because the index that opened is needed afterwards for the path and
  // the state block.
  int idx = KVR_INSTANCES - 1;
  for (; idx >= 0; --idx) {
    t->sock = kvr_open_instance(idx);
    if (t->sock >= 0) break;
  }
  if (t->sock < 0) {
    snmp_log(LOG_ERR, "Failed: no available KVR devicess\n");
    free(t);
    return nullptr;
  }
  kvr_instance_path(idx, path, sizeof path);
  snmp_log(LOG_INFO, "qvs-snmp: Opened KVR %s, fd = [%d].\n", path, t->sock);
  t->flags = NETSNMP_TRANSPORT_FLAG_STREAM;

  if (!do_hello(t->sock)) {
    // Works although data is still null, since the close handler uses nothing but the socket.
    netsnmp_kvr_close(t);
    free(t);
    return nullptr;
  }
  // The library frees the state block with the transport.
  auto* d = static_cast<netsnmp_kvr_data*>(calloc(1, sizeof(netsnmp_kvr_data)));
  if (d == nullptr) {
    snmp_log(LOG_ERR, "snmpKVRDomain: malloc netsnmp_kvr_data failed");
    netsnmp_kvr_close(t);  // the instance must not stay held
    free(t);
    return nullptr;
  }
  d->idx = idx;
  t->data = d;
  t->data_length = sizeof *d;
  t->msgMaxSize = ZVKVR_AGENTX_MAX;
  t->f_recv = netsnmp_kvr_recv;
  t->f_send = netsnmp_kvr_send;
  t->f_close = netsnmp_kvr_close;
  t->f_accept = netsnmp_kvr_accept;
  t->f_fmtaddr = netsnmp_kvr_fmtaddr;
  return t;
}

int netsnmp_kvr_send(netsnmp_transport* t, const void* buf, int size, void**, int*) {
  if (size < 0 || size > ZVKVR_AGENTX_MAX) {
    errno = EMSGSIZE;
    return -1;
  }
  if (buf == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (t == nullptr || t->sock < 0 || t->data == nullptr) {
    errno = EBADF;
    return -1;
  }
  auto* d = static_cast<netsnmp_kvr_data*>(t->data);
  const auto* pdu = static_cast<const uint8_t*>(buf);
  pkt_0094 pkt{};
  std::memcpy(pkt.agentx_req, pdu, static_cast<size_t>(size));
  pkt.agentx_req_len = static_cast<uint32_t>(size);
  // The size covers the 16 bytes ahead of the PDU: a 100-byte PDU goes out as 116, and the largest
  // as 1488, which fits 16 bits.
  pkt.hdr.pktsize = static_cast<uint16_t>(size + ZVKVR_AGENTX_OFFSET);
  pkt.hdr.seqno = ++d->from_kvr_seq;
  d->to_kvr_seq = 0;
  // The second byte of an AgentX header is the PDU type. A response goes out as 0x8094, anything
  // else as 0x0094; the size test keeps a shorter buffer from being classified by a byte it does
  // not have.
  bool response = size >= 2 && pdu[1] == AGENTX_RESPONSE_PDU_TYPE;
  pkt.hdr.cmdno = response ? (ZVKVR_ANSWER | ZVKVR_CMD_AGENTX) : ZVKVR_CMD_AGENTX;

  ssize_t n = write_packet(t->sock, &pkt, pkt.hdr.pktsize);
  if (n < 0) return -1;
  if (n < pkt.hdr.pktsize) {
    errno = ECOMM;
    return -1;
  }
  // The count includes the 16 header bytes, so on success it is larger than size.
  return static_cast<int>(n);
}

int netsnmp_kvr_recv(netsnmp_transport* t, void* buf, int size, void**, int*) {
  // The AgentX cases below use errno as their success flag, so a value left from an earlier call
  // would turn a good packet into a failure.
  errno = 0;
  if (t == nullptr || t->sock < 0 || t->data == nullptr) return -1;
  auto* d = static_cast<netsnmp_kvr_data*>(t->data);
  pkt_0094 pkt{};
  int n = zvkvr_read(t->sock, &pkt, sizeof pkt);
  if (n < 0) {
    if (errno != EAGAIN) return -1;
    // For a stream transport, 0 normally means the peer has closed. The empty flag tells the
    // library that there was just nothing to deliver.
    t->flags |= NETSNMP_TRANSPORT_FLAG_EMPTY_PKT;
    return 0;
  }
  int received = n < static_cast<int>(sizeof pkt) ? n : static_cast<int>(sizeof pkt);

  switch (pkt.hdr.cmdno) {
    case ZVKVR_CMD_LOG:
      // The library does not see log requests; it gets an empty packet instead. errno is cleared
      // because logging or writing the answer may have set it.
      answer_log_request(t, pkt, received);
      errno = 0;
      t->flags |= NETSNMP_TRANSPORT_FLAG_EMPTY_PKT;
      return 0;
    case ZVKVR_ANSWER | ZVKVR_CMD_HELLO: {
      // The controller ended the session: 0 without the empty flag drops it.
      pkt_8093 answer;
      std::memcpy(&answer, &pkt, sizeof answer);
      errno = static_cast<int>(answer.errcode);
      return answer.errcode == 0 ? 0 : -1;
    }
    case ZVKVR_ANSWER | ZVKVR_CMD_AGENTX:
      errno = static_cast<int>(pkt.pkt_0094_rsvd);
      [[fallthrough]];
    case ZVKVR_CMD_AGENTX: {
      // A packet that announces more bytes than were read is refused whole, not passed on cut.
      if (n < pkt.hdr.pktsize) {
        snmp_log(LOG_ERR, "snmpKVRDomain: Unexpected rcv pktsz [%d] greater than bytes read [%d]...\n",
                 pkt.hdr.pktsize, n);
        errno = EAGAIN;
        return -1;
      }
      // The length is cut to the PDU maximum, the bytes received and the caller's buffer in turn:
      // a claim of 2000 in a 116-byte read becomes 1472, then 100. The first comparison is
      // unsigned and comes before the cast, so a huge claim cannot turn negative; a read shorter
      // than the header can, and is raised to 0.
      int len = static_cast<int>(pkt.agentx_req_len > ZVKVR_AGENTX_MAX ? ZVKVR_AGENTX_MAX : pkt.agentx_req_len);
      int body = received - ZVKVR_AGENTX_OFFSET;
      if (len > body) len = body;
      if (len > size) len = size;
      if (len < 0) len = 0;
      if (buf != nullptr) std::memcpy(buf, pkt.agentx_req, static_cast<size_t>(len));
      d->to_kvr_seq = pkt.hdr.seqno;
      // An answer with an error code has had its bytes copied and its number stored by now, but is
      // still reported as -1 with that code in errno.
      return errno == 0 ? len : -1;
    }
    default:
      snmp_log(LOG_ERR, "snmpKVRDomain: Unexpected pkt recvd (cmd = 0x%04x)\n", pkt.hdr.cmdno);
      errno = EAGAIN;
      return -1;
  }
}

int netsnmp_kvr_close(netsnmp_transport* t) {
  // The library calls this again when it frees a session already lost.
  if (t == nullptr || t->sock < 0) return -1;
  // The goodbye needs the open descriptor, so it precedes the close and can delay it by the full
  // answer wait. Setting sock to -1 afterwards turns a repeated call into a plain -1.
  go_bye(t->sock);
  int rc = platform::dev_close(t->sock);
  t->sock = -1;
  return rc;
}

int netsnmp_kvr_accept(netsnmp_transport*) { return 0; }

// The text comes from strdup and is the caller's to free. Without a state block there is no index
// to build a path from, so the bare name is returned.
char* netsnmp_kvr_fmtaddr(netsnmp_transport* t, const void*, int) {
  const auto* d = t != nullptr ? static_cast<const netsnmp_kvr_data*>(t->data) : nullptr;
  if (d == nullptr) return strdup("ZVKVR");
  char path[256];
  kvr_instance_path(d->idx, path, sizeof path);
  char text[300];
  snprintf(text, sizeof text, "ZVKVR:%s", path);
  return strdup(text);
}
