// The entity-MIB extension file from the controller's addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ent_mib_xml.h"
#include "sim_fixture.h"

namespace {

// Builds the whole expected file, so each comparison is exact down to the line breaks. The
// arguments go in as given, with no escaping: a test with special characters passes the escaped
// form itself, such as "a&lt;b&amp;c" for the setting "a<b&c".
std::string expected_text(const std::string& address, const std::string& domain, const std::string& community) {
  return "<vmw_ent_mib version=\"1.0\">\n"
         "<logical>\n"
         "<Descr>BMC SNMP Management Agent</Descr>\n"
         "<Type>1.3.6.1.2.1</Type>\n"
         "<Community>" + community + "</Community>\n"
         "<TAddress>" + address + "</TAddress>\n"
         "<TDomain>" + domain + "</TDomain>\n"
         "<ContextEngineID>None</ContextEngineID>\n"
         "<ContextName>None</ContextName>\n"
         "</logical>\n"
         "</vmw_ent_mib>\n";
}

const char kIPv4Domain[] = "1.3.6.1.2.1.100.1.1";
const char kIPv6Domain[] = "1.3.6.1.2.1.100.1.2";

TEST(EntMibXml, TextForEachKindOfAddress) {
  EXPECT_EQ(ent_mib_xml_text("10.0.0.5", false, "tavern"), expected_text("10.0.0.5", kIPv4Domain, "tavern"));
  EXPECT_EQ(ent_mib_xml_text("fe80::0211:22ff:fe33:4455", true, "tavern"),
            expected_text("fe80::0211:22ff:fe33:4455", kIPv6Domain, "tavern"));
  // An empty address still gives a complete document. The domain follows the flag, not the address
  // text, so false selects the IPv4 one.
  EXPECT_EQ(ent_mib_xml_text("", false, "tavern"), expected_text("", kIPv4Domain, "tavern"));
  // The community is a setting and must not break the XML.
  EXPECT_EQ(ent_mib_xml_text("10.0.0.5", false, "a<b&c"), expected_text("10.0.0.5", kIPv4Domain, "a&lt;b&amp;c"));
}

TEST(EntMibXml, CommunityComesFromTheEnvironment) {
  ::unsetenv(ENT_MIB_COMMUNITY_ENV);
  EXPECT_EQ(ent_mib_community(), "tavern");
  ::setenv(ENT_MIB_COMMUNITY_ENV, "", 1);
  // A variable that is set but empty counts as not set, so the default is used again.
  EXPECT_EQ(ent_mib_community(), "tavern");
  ::setenv(ENT_MIB_COMMUNITY_ENV, "s3cret-ro", 1);
  EXPECT_EQ(ent_mib_community(), "s3cret-ro");
  ::unsetenv(ENT_MIB_COMMUNITY_ENV);
}

// Every test gets its own simulated host, no community in the environment, an existing target
// folder and an expired timer.
class EntMibSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok());
    ::unsetenv(ENT_MIB_COMMUNITY_ENV);
    // The update does not make this folder itself: without it the file creation fails and the call
    // returns 1.
    std::filesystem::create_directories(file().parent_path());
    // This is a global that outlives a test. A positive value left by an earlier test would make
    // the first update here return 0 without writing.
    timeToUpdateKVRIP = 0;
  }
  std::filesystem::path file() const { return sim.root() + ENT_MIB_FILE; }
  std::string text() const {
    std::ifstream in(file());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A failed ASSERT leaves only this helper, not the calling test, so the request is printed to
  // show which step went wrong.
  void ctl(const std::string& json) { ASSERT_NE(sim.ctl(json).find("\"ok\": true"), std::string::npos) << json; }
  // Starts a new period with the controller's settings changed.
  void next_period(const std::string& set_json) {
    // An empty string changes no setting and only lets the period expire.
    if (!set_json.empty()) ctl(set_json);
    timeToUpdateKVRIP = 0;
  }

  SimHost sim;
};

TEST_F(EntMibSim, ControllerAddressIsWrittenOwnerOnlyOncePerPeriod) {
  ASSERT_EQ(update_ent_mib_xml(), 0);
  EXPECT_EQ(text(), expected_text("192.168.1.10", kIPv4Domain, "tavern"));
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions, which must be read
  // and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Within the period the controller is not asked again.
  size_t packets = sim.packets().size();
  // The positive timer is what makes the next call return 0 early; the unchanged packet count
  // proves that nothing was sent.
  EXPECT_GT(timeToUpdateKVRIP, 0);
  EXPECT_EQ(update_ent_mib_xml(), 0);
  EXPECT_EQ(sim.packets().size(), packets);

  // An existing file readable by others is narrowed when rewritten.
  ::chmod(file().c_str(), 0644);
  next_period(R"({"cmd": "set", "path": "controller.ipv4.address", "value": "10.0.0.5"})");
  ::setenv(ENT_MIB_COMMUNITY_ENV, "ro-sim", 1);
  EXPECT_EQ(update_ent_mib_xml(), 0);
  ::unsetenv(ENT_MIB_COMMUNITY_ENV);
  EXPECT_EQ(text(), expected_text("10.0.0.5", kIPv4Domain, "ro-sim"));
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EntMibSim, WithoutIPv4TheIPv6AddressIsPublished) {
  next_period(R"({"cmd": "set", "path": "controller.ipv4.address", "value": "0.0.0.0"})");
  EXPECT_EQ(update_ent_mib_xml(), 0);
  EXPECT_EQ(text(), expected_text("fe80::0211:22ff:fe33:4455", kIPv6Domain, "tavern"));

  // IPv6 off: the file names no address.
  next_period(R"({"cmd": "set", "path": "controller.ipv6.enabled", "value": false})");
  EXPECT_EQ(update_ent_mib_xml(), 0);
  EXPECT_EQ(text(), expected_text("", kIPv4Domain, "tavern"));

  // A failed IPv6 query leaves the file alone.
  std::filesystem::remove(file());
  next_period(R"({"cmd": "no_answer", "match": {"cmdno": 288}})");
  // Unlike a failed IPv4 query, this one still returns 0. The file was removed first, so its
  // absence shows that nothing was written.
  EXPECT_EQ(update_ent_mib_xml(), 0);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(EntMibSim, FailuresReturnOneAndKeepTheOldFile) {
  ASSERT_EQ(update_ent_mib_xml(), 0);
  const std::string old = text();

  // No channel instance free: the IPv4 query fails.
  next_period(R"({"cmd": "hold"})");
  EXPECT_EQ(update_ent_mib_xml(), 1);
  EXPECT_EQ(text(), old);
  // The instances must be free again, or the next case would fail at opening the channel and never
  // reach the missing answer.
  ctl(R"({"cmd": "release"})");

  // The IPv4 answer never comes.
  next_period(R"({"cmd": "no_answer", "match": {"cmdno": 50}})");
  EXPECT_EQ(update_ent_mib_xml(), 1);
  EXPECT_EQ(text(), old);

  // A missing folder fails the creation and says so.
  std::filesystem::remove_all(file().parent_path());
  next_period("");
  EXPECT_EQ(update_ent_mib_xml(), 1);
  bool logged = false;
  // Calling rfind with position 0 tests for a prefix, so the log line may go on after the path.
  for (const std::string& line : sim.syslog())
    logged |= json_field(line, "text").rfind("Failed to create file /etc/config/ent_mib/qvs.xml", 0) == 0;
  EXPECT_TRUE(logged);
}

}  // namespace
