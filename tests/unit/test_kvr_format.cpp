// Text forms of the controller's addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "common/kvr_channel.h"

namespace {

// The address bytes are in network order: 0xfe, 0x80 form the first group, "fe80".
struct V6Case {
  const char* name;
  uint8_t addr[16];
  const char* text;
};

// Only the first run of zero groups becomes "::", even if a later one is longer, and written
// groups keep four digits. Groups 2001,0,0,5,0,0,0,9 give "2001::0005:0000:0000:0000:0009".
const V6Case kV6Cases[] = {
    {"link local", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55},
     "fe80::0211:22ff:fe33:4455"},
    {"trailing zero groups", {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0}, "2001:0db8:0001:0002:0003:0004::"},
    {"only last group", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::0001"},
    {"all zero", {0}, "::"},
    {"later zero run written out", {0x20, 0x01, 0, 0, 0, 0, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x09},
     "2001::0005:0000:0000:0000:0009"},
    {"no zero group", {0x20, 0x01, 0x0d, 0xb8, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66},
     "2001:0db8:1111:2222:3333:4444:5555:6666"},
};

TEST(KvrFormat, Ipv6TextTable) {
  for (const V6Case& c : kV6Cases) {
    char buf[128];
    kvr_format_ipv6(c.addr, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.name;
    // Eight groups of four digits and seven colons make 39 characters, the longest form.
    EXPECT_LE(std::strlen(buf), 39u) << c.name;
  }
}

}  // namespace
