// The controller channel helpers against the simulated controller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/kvr_channel.h"
#include "sim_fixture.h"

namespace {

class KvrChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QVS_TIME_SCALE", "1000", 1);
    ASSERT_TRUE(sim_.ok());
  }
  void TearDown() override { ::unsetenv("QVS_TIME_SCALE"); }

  bool ctl_ok(const std::string& json) {
    std::string r = sim_.ctl(json);
    EXPECT_NE(r.find("\"ok\": true"), std::string::npos) << json << " -> " << r;
    return r.find("\"ok\": true") != std::string::npos;
  }
  // Packets the host wrote since the log had `from` lines.
  int host_writes_since(size_t from) {
    auto lines = sim_.packets();
    int n = 0;
    for (size_t i = from; i < lines.size(); ++i)
      if (json_field(lines[i], "dir") == "h2c") ++n;
    return n;
  }
  uint8_t read_var(const char* name, uint8_t* value, unsigned room, int* len) {
    int fd = openMP();
    EXPECT_GE(fd, 0);
    uint8_t status = 0xee;
    EXPECT_EQ(OsGetEV(fd, name, value, room, &status, len), 0);
    closeMP(fd);
    return status;
  }

  SimHost sim_;
};

TEST_F(KvrChannel, OpenTakesFirstFreeInstanceExclusively) {
  ASSERT_TRUE(ctl_ok(R"({"cmd": "hold", "instances": [0, 1]})"));
  int fd = openMP();
  ASSERT_GE(fd, 0);
  EXPECT_NE(sim_.ctl(R"({"cmd": "open_instances"})").find("\"instances\": [2]"), std::string::npos);
  int fd2 = openMP();  // ours is held now: the next free one
  ASSERT_GE(fd2, 0);
  EXPECT_NE(sim_.ctl(R"({"cmd": "open_instances"})").find("\"instances\": [2, 3]"), std::string::npos);
  closeMP(fd2);
  closeMP(fd);

  ASSERT_TRUE(ctl_ok(R"({"cmd": "hold"})"));
  EXPECT_EQ(openMP(), -1);
  char v4[64] = "unchanged";
  EXPECT_EQ(get_KVR_IPv4(v4), 1);
  EXPECT_STREQ(v4, "unchanged");
  EXPECT_EQ(setPeriodicTrapInterval(5), 1);
  EXPECT_EQ(getPeriodicTrapInterval(), 0u);
  closeMP(-1);  // no-op
}

TEST_F(KvrChannel, Ipv4Address) {
  ASSERT_TRUE(ctl_ok(R"({"cmd": "set", "path": "controller.ipv4.address", "value": "192.168.1.10"})"));
  char v4[64] = {};
  EXPECT_EQ(get_KVR_IPv4(v4), 0);
  EXPECT_STREQ(v4, "192.168.1.10");

  // An answer that stops before the address reads as zeros, never past what arrived.
  ASSERT_TRUE(ctl_ok(R"({"cmd": "truncate", "value": 20})"));
  EXPECT_EQ(get_KVR_IPv4(v4), 0);
  EXPECT_STREQ(v4, "0.0.0.0");

  // No answer at all: the fetch finds nothing.
  ASSERT_TRUE(ctl_ok(R"({"cmd": "no_answer"})"));
  EXPECT_EQ(get_KVR_IPv4(v4), -1);
}

TEST_F(KvrChannel, Ipv6AddressAndFlags) {
  char v6[128] = {};
  int on6 = -1, on4 = -1;
  EXPECT_EQ(get_KVR_IPv6(v6, &on6, &on4), 0);
  EXPECT_STREQ(v6, "fe80::0211:22ff:fe33:4455");
  EXPECT_EQ(on6, 1);
  EXPECT_EQ(on4, 1);

  // The first entry with state 0 is the one shown.
  ASSERT_TRUE(ctl_ok(R"({"cmd": "set", "path": "controller.ipv6.addresses", "value": [)"
                     R"({"addr": "2001:db8::1", "prefix": 64, "state": 2}, )"
                     R"({"addr": "2001:db8:0:0:5::", "prefix": 64, "state": 0}, )"
                     R"({"addr": "::1", "prefix": 128, "state": 0}]})"));
  EXPECT_EQ(get_KVR_IPv6(v6, &on6, &on4), 0);
  EXPECT_STREQ(v6, "2001:0db8::0005:0000:0000:0000");

  ASSERT_TRUE(ctl_ok(R"({"cmd": "set", "path": "controller.ipv6.enabled", "value": false})"));
  std::strcpy(v6, "stale");
  EXPECT_EQ(get_KVR_IPv6(v6, &on6, &on4), 0);
  EXPECT_STREQ(v6, "");
  EXPECT_EQ(on6, 0);

  // A refused query leaves the flags alone.
  ASSERT_TRUE(ctl_ok(R"({"cmd": "errcode", "value": 3, "match": {"cmdno": 288}})"));
  on6 = on4 = 7;
  std::strcpy(v6, "stale");
  EXPECT_EQ(get_KVR_IPv6(v6, &on6, &on4), 0);
  EXPECT_STREQ(v6, "");
  EXPECT_EQ(on6, 7);
  EXPECT_EQ(on4, 7);
}

TEST_F(KvrChannel, TrapIntervalReadWriteAndMissingVariable) {
  EXPECT_EQ(setPeriodicTrapInterval(300), 0);
  EXPECT_EQ(getPeriodicTrapInterval(), 300u);
  EXPECT_NE(sim_.ctl(R"({"cmd": "nvram_get", "name": "WXHVM8"})").find("\"u32\": 300"), std::string::npos);

  // A controller without the variable gets it created as 0.
  ASSERT_TRUE(ctl_ok(R"({"cmd": "nvram_delete", "name": "WXHVM8"})"));
  EXPECT_EQ(getPeriodicTrapInterval(), 0u);
  EXPECT_NE(sim_.ctl(R"({"cmd": "nvram_get", "name": "WXHVM8"})").find("\"u32\": 0"), std::string::npos);
  uint8_t value[4] = {1, 1, 1, 1};
  int len = -1;
  EXPECT_EQ(read_var("WXHVM8", value, 4, &len), 0);
  EXPECT_EQ(len, 4);

  // Unknown names report 0x88; a value longer than the room is not copied.
  EXPECT_EQ(read_var("NOSUCH", value, 4, &len), 0x88);
  EXPECT_EQ(len, 0);
  ASSERT_TRUE(ctl_ok(R"({"cmd": "nvram_set", "name": "WXHVM8", "hex": "0102030405060708"})"));
  std::memset(value, 0, sizeof value);
  EXPECT_EQ(read_var("WXHVM8", value, 4, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(value[0], 0);
  EXPECT_EQ(getPeriodicTrapInterval(), 0u);
}

TEST_F(KvrChannel, IpmiExchangeFailures) {
  int fd = openMP();
  ASSERT_GE(fd, 0);
  uint8_t status = 0;
  uint8_t value[4] = {};
  int len = 0;
  struct Case {
    const char* knob;
    int get_result;   // OsGetEV
    int host_writes;  // packets the host wrote for it
  };
  const Case cases[] = {
      {R"({"cmd": "stale_seq"})", 1, 1},               // not ours: fails without a resend
      {R"({"cmd": "wrong_netfn"})", 1, 1},
      {R"({"cmd": "wrong_cmd"})", 1, 1},
      {R"({"cmd": "ccode", "value": 193})", 1, 1},     // completion code failure
      {R"({"cmd": "no_answer"})", 0, 2},               // resent once, second answered
      {R"({"cmd": "no_answer", "count": 2})", 1, 2},   // both lost
      {R"({"cmd": "ebusy"})", 0, 2},                   // refused write, resent
      {R"({"cmd": "truncate", "value": 9})", 1, 1},    // too short to be an answer
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ctl_ok(c.knob));
    size_t before = sim_.packets().size();
    EXPECT_EQ(OsGetEV(fd, "WXHVM8", value, sizeof value, &status, &len), c.get_result) << c.knob;
    EXPECT_EQ(host_writes_since(before), c.host_writes) << c.knob;
    ASSERT_TRUE(ctl_ok(R"({"cmd": "clear_faults"})"));
  }

  // A request that does not fit the packet is refused before anything is sent.
  uint8_t big[503] = {};
  KCS_REQPKT req{};
  req.ucNetFN = 0x36;
  req.ucCommand = 2;
  req.pucReqData = big;
  req.usReqDataLen = sizeof big;
  size_t before = sim_.packets().size();
  EXPECT_EQ(OsKcsExecCmd_KWEL(fd, &req), -1);
  EXPECT_EQ(host_writes_since(before), 0);
  closeMP(fd);
}

TEST_F(KvrChannel, IpmiSequenceWrapsAfter64) {
  int fd = openMP();
  ASSERT_GE(fd, 0);
  uint8_t status = 0;
  uint8_t value[4];
  int len;
  ASSERT_EQ(OsGetEV(fd, "WXHVM8", value, 4, &status, &len), 0);
  unsigned first = kvr_ipmi_seqno();
  for (int i = 0; i < 64; ++i) ASSERT_EQ(OsGetEV(fd, "WXHVM8", value, 4, &status, &len), 0);
  EXPECT_EQ(kvr_ipmi_seqno(), first);  // 64 exchanges later: the same number again
  for (int i = 0; i < 64 && kvr_ipmi_seqno() != 64; ++i) ASSERT_EQ(OsGetEV(fd, "WXHVM8", value, 4, &status, &len), 0);
  ASSERT_EQ(kvr_ipmi_seqno(), 64u);
  ASSERT_EQ(OsGetEV(fd, "WXHVM8", value, 4, &status, &len), 0);
  EXPECT_EQ(kvr_ipmi_seqno(), 1u);
  // And the packet really carried 1.
  auto lines = sim_.packets();
  std::string last_h2c;
  for (const auto& l : lines)
    if (json_field(l, "dir") == "h2c") last_h2c = json_field(l, "hex");
  EXPECT_EQ(last_h2c.substr(0, 12), "140001000000");  // PktLen 20, PktSeq 1, PktCmd 0
  closeMP(fd);
}

TEST_F(KvrChannel, WriteAfterResetFails) {
  int fd = openMP();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(ctl_ok(R"({"cmd": "reset"})"));
  uint8_t buf[16] = {};
  int got = 0;
  EXPECT_EQ(getResponse(fd, 0x0032, buf, 8, buf, sizeof buf, &got), -1);
  closeMP(fd);
  char v4[64] = {};
  EXPECT_EQ(get_KVR_IPv4(v4), 0);  // a new open works again
}

}  // namespace
