/*
 * Runs host utility functions against a simulated host folder and checks their return values, the
 * files they leave and the log records they write. A test builds a SmbiosHost, places descriptor
 * files, a PCI listing or an SMBIOS image under its root, calls the function, and then reads the
 * results back from the same root. The installed-software table and the SMBIOS data outlive a
 * single call. The fixture therefore brackets its tests with init and deinit, and SmBiosInit has
 * to run after the image is written and before a server can be found supported.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "common/qvs_utils.h"
#include "common/smbios.h"
#include "common/supported_server.h"
#include "common/sw_installed.h"
#include "sim_fixture.h"
#include "smbios_image.h"

namespace {

// --- string cleaners -------------------------------------------------------

TEST(StringCleaners, CleanStrAndGetStr) {
  // Trailing blanks, CR, LF, tilde and byte 0xff are stripped, while a closing brace stays. The
  // first character survives even when it is a strippable one, which is why "~" and " " come back
  // unchanged but "a~~" becomes "a".
  const struct {
    const char* in;
    const char* out;
  } clean[] = {
      {"abc \r\n", "abc"}, {"~", "~"}, {"a~~", "a"}, {"a\xff", "a"}, {"x}", "x}"}, {"", ""}, {" ", " "},
  };
  for (const auto& c : clean) {
    // The cleaners edit the text in place, so they need a writable copy rather than the string
    // literal.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    cleanStr(buf);
    EXPECT_STREQ(buf, c.out) << "cleanStr of [" << c.in << "]";
  }
  // The text is cut at the first dash or blank found within the first len characters. With "ab-c"
  // and 4 the dash at index 2 is reached and "ab" remains; with 2 the scan ends before it and
  // nothing changes. A len beyond the end of the text, as with "a1 b" and 10, is allowed.
  const struct {
    const char* in;
    int len;
    const char* out;
  } get[] = {
      {"ab-c", 4, "ab"}, {"abcd", 4, "abcd"}, {"ab-c", 2, "ab-c"}, {"ab-c", 0, "ab-c"}, {"a1 b", 10, "a1"},
  };
  for (const auto& c : get) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    getStr(buf, c.len);
    EXPECT_STREQ(buf, c.out) << "getStr of [" << c.in << "], " << c.len;
  }
}

TEST(TimeHelpers, TimeTextAndUptime) {
  std::string t = _getTime();
  // The last group is a fraction of one to six digits, so a value without leading zeros also
  // matches.
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{1,6})"))) << t;
  EXPECT_GT(_get_kern_uptime(), 0);
}

// --- syslog helpers --------------------------------------------------------

TEST(Syslog, OneRecordPerMessageUnderTheProgramIdentity) {
  SmbiosHost host;
  qvs_syslog("qvs ver %s: Supported server detected.", "650.11.3.0-10");
  // Percent signs inside an argument must reach the log as they are, which shows that the finished
  // text is not formatted a second time.
  qvs_syslog("%s", "100% %s %n taken as data");
  qvs_syslog("%s", std::string(600, 'y').c_str());
  vtl_syslog("logger %d", 7);
  auto lines = read_lines(host.root() + "/.sim/syslog.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(json_field(lines[0], "ident"), "qvshelper");
  EXPECT_EQ(json_field(lines[0], "text"), "qvs ver 650.11.3.0-10: Supported server detected.");
  EXPECT_EQ(json_field(lines[0], "facility"), "1");  // user
  EXPECT_EQ(json_field(lines[0], "priority"), "6");  // info
  EXPECT_EQ(json_field(lines[0], "pid"), std::to_string(getpid()));
  EXPECT_EQ(json_field(lines[1], "text"), "100% %s %n taken as data");
  // The 600-character message is cut to 511 characters and still makes one record.
  EXPECT_EQ(json_field(lines[2], "text"), std::string(511, 'y'));
  EXPECT_EQ(json_field(lines[3], "ident"), "qvs-vtl");
  EXPECT_EQ(json_field(lines[3], "text"), "logger 7");
}

TEST(ShellCommand, StatusComesBackUnchanged) {
  SmbiosHost host;
  EXPECT_EQ(qvs_systemCmd("exit 0"), 0);
  // The result is a wait status, not an exit code, so 3 has to be unpacked with the W macros. Exit
  // code 0 can be compared directly because its wait status is also 0.
  int st = qvs_systemCmd("exit 3");
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
  // Host paths in the command line land inside the simulated host.
  qvs_systemCmd("echo hi > /tmp/qvs-shell-test.txt");
  EXPECT_EQ(read_lines(host.root() + "/tmp/qvs-shell-test.txt"), std::vector<std::string>{"hi"});
}

// --- installed-software table ----------------------------------------------

class SoftwareTable : public ::testing::Test {
 protected:
  // The host member is constructed before SetUp and destroyed after TearDown, so the table is
  // released while the simulated folder still exists.
  void SetUp() override { init_sw_installed_table(); }
  void TearDown() override { deinit_sw_installed_table(); }
  void vib(const std::string& name, const std::string& text) { host.write_file(SW_VIBS_DIR + name, text); }
  void locker(const std::string& name, const std::string& text) { host.write_file(SW_LOCKER_VIBS_DIR + name, text); }
  SmbiosHost host;
};

// Builds a descriptor whose version is derived from its name: "zeta-drv" gets version
// "1.zeta-drv". The extra text goes in just before the closing tag and has to bring its own line
// feeds.
std::string descriptor(const std::string& name, const std::string& extra = "") {
  return "<vib version=\"5.0\">\n  <name>" + name + "</name>\n  <version>1." + name + "</version>\n" + extra +
         "</vib>\n";
}

TEST_F(SoftwareTable, NoFoldersGiveNoTable) {
  // Starting at -1 shows that the count is written even when no table is returned.
  int n = -1;
  EXPECT_EQ(get_software_installed_table(&n), nullptr);
  EXPECT_EQ(n, 0);
  sw_table row;
  EXPECT_EQ(get_sw_entry("esx-base", &row), 0);
}

TEST_F(SoftwareTable, RowsInFolderAndNameOrderWithSkippedNames) {
  // Files are created out of order on purpose. Of the seven, alpha.sig, orig-beta and .hidden give
  // no row, leaving four. The locker row comes last although "aaa-tools" sorts first by name,
  // because the folders are read one after the other.
  vib("zeta", descriptor("zeta-drv"));
  vib("alpha", descriptor("alpha-base"));
  vib("alpha.sig", descriptor("signature"));
  vib("orig-beta", descriptor("original"));
  vib(".hidden", descriptor("hidden"));
  vib("empty", "no tags at all\n");
  locker("aaa-tools", descriptor("tools-light"));
  int n = 0;
  sw_table* t = get_software_installed_table(&n);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(t[0].name, "alpha-base");
  EXPECT_STREQ(t[0].version, "1.alpha-base");
  EXPECT_STREQ(t[1].name, "");  // "empty": read, counted, nothing found
  EXPECT_STREQ(t[2].name, "zeta-drv");
  EXPECT_STREQ(t[3].name, "tools-light");
}

TEST_F(SoftwareTable, TagValuesLaterLinesAndCutLengths) {
  std::string long_summary(400, 's');
  // A value counts when its opening and closing tags share a line, so the split description stays
  // empty and the unclosed name does not replace "esx-base". A repeated tag overwrites the earlier
  // value, as the two vendors show, and two tags on one line are both read.
  vib("esx-base",
      "<vib>\n<name>esx-base</name>\n<tags>\n<tag>driver</tag>\n</tags>\n<vendor>VMware</vendor>\n"
      "<vendor>ZV</vendor>\n<summary>" + long_summary + "</summary>\n"
      "<release-date>2019-08-20T12:00:00</release-date><installdate>2019-11-13T10:12:45</installdate>\n"
      "<acceptance-level>certified</acceptance-level>\n<description>two\nlines</description>\n"
      "<name>unclosed\n");
  int n = 0;
  sw_table* t = get_software_installed_table(&n);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(t[0].name, "esx-base");
  EXPECT_STREQ(t[0].swtag, "driver");
  EXPECT_STREQ(t[0].vendor, "ZV");
  EXPECT_EQ(std::string(t[0].summary), long_summary.substr(0, 255));
  EXPECT_STREQ(t[0].releasedate, "2019-08-20T12:00:00");
  EXPECT_STREQ(t[0].installdate, "2019-11-13T10:12:45");
  EXPECT_STREQ(t[0].acceptancelevel, "certified");
  EXPECT_STREQ(t[0].description, "");
}

TEST_F(SoftwareTable, EntryLookupAndTheErrorCheckingLock) {
  // One name is the beginning of the other, so the lookups below show that whole names are
  // compared.
  vib("a", descriptor("norv-eth", "  <vendor>VMW</vendor>\n"));
  vib("b", descriptor("norv-eth-extra"));
  lock_swtbl_mutex();
  get_software_installed_table(nullptr);
  // A second lock by the holder fails at once instead of hanging.
  EXPECT_EQ(lock_swtbl_mutex(), EDEADLK);
  sw_table row{};
  // The lookup needs the lock itself. With the lock already held by this thread it reports "not
  // found" although the row exists.
  EXPECT_EQ(get_sw_entry("norv-eth", &row), 0);
  EXPECT_EQ(unlock_swtbl_mutex(), 0);  // still held: the failed lookup did not release it

  EXPECT_EQ(get_sw_entry("norv-eth", &row), 1);
  EXPECT_STREQ(row.vendor, "VMW");
  EXPECT_EQ(get_sw_entry("norv", &row), 0);
  EXPECT_EQ(get_sw_entry(nullptr, &row), 0);
  EXPECT_EQ(get_sw_entry("norv-eth", nullptr), 0);
  // Taking the lock again proves that the lookups above released it, including those given a null
  // argument.
  EXPECT_EQ(lock_swtbl_mutex(), 0);
  EXPECT_EQ(unlock_swtbl_mutex(), 0);
}

// --- supported-server test ---------------------------------------------------

std::string pci_function(unsigned vendor, unsigned device, unsigned subvendor, unsigned subdevice,
                         const char* gap = "") {
  char buf[1024];
  // The gap text lands between the Device ID and SubVendor ID lines, so a line feed there breaks
  // up the run of IDs without changing a value.
  std::snprintf(buf, sizeof buf,
                "0000:01:00.2\n"
                "   Address: 0000:01:00.2\n"
                "   Segment: 0x0000\n"
                "   Bus: 0x01\n"
                "   Slot: 0x00\n"
                "   Function: 0x2\n"
                "   VMkernel Name: \n"
                "   Vendor Name: ZV\n"
                "   Device Name: Management Controller Channel\n"
                "   Configured Owner: VMkernel\n"
                "   Current Owner: VMkernel\n"
                "   Vendor ID: 0x%04x\n"
                "   Device ID: 0x%04x\n%s"
                "   SubVendor ID: 0x%04x\n"
                "   SubDevice ID: 0x%04x\n"
                "   Device Class: 0x0880\n"
                "   Device Class Name: System peripheral\n\n",
                vendor, device, gap, subvendor, subdevice);
  return buf;
}

const std::string kNic = pci_function(0x8086, 0x1572, 0x103c, 0x22fc);
// Both controllers share vendor and device ID, so the generation can be told from the sub IDs
// alone.
const std::string kGen4 = pci_function(0x103c, 0x3307, 0x103c, 0x3381);
const std::string kGen5 = pci_function(0x103c, 0x3307, 0x1590, 0x00e4);

TEST(SupportedServer, ControllerFunctionAndServerFamily) {
  // The family matters for maker "ZV" but not for "Vendel", which passes with any text here.
  // Longer strings such as "ZV Enterprise" and "Kestrune Gen10" match too, so the comparison is
  // not for equality.
  const struct {
    const char* what;
    int gen;
    std::string pcilist;
    const char* maker;
    const char* family;
    int supported;
  } cases[] = {
      {"gen 5, other maker", 5, kNic + kGen5, "Vendel", "Whatever", 1},
      {"gen 5, maker with family Tessaro", 5, kNic + kGen5, "ZV", "Tessaro", 1},
      {"gen 5, maker with family Kestrune", 5, kGen5, "ZV Enterprise", "Kestrune Gen10", 1},
      {"gen 5, maker with another family", 5, kGen5, "ZV", "Synergy", 0},
      {"gen 4 controller", 4, kGen4, "ZV", "Tessaro", 1},
      {"gen 4 list asked for gen 5", 5, kGen4, "ZV", "Tessaro", 0},
      {"gen 5 list asked for gen 4", 4, kGen5, "ZV", "Tessaro", 0},
      {"unknown generation", 3, kGen4 + kGen5, "ZV", "Tessaro", 0},
      {"blank line inside the sequence", 5, pci_function(0x103c, 0x3307, 0x1590, 0x00e4, "\n"), "ZV", "Tessaro", 0},
      {"other device id", 5, pci_function(0x103c, 0x3306, 0x1590, 0x00e4), "ZV", "Tessaro", 0},
      {"no controller", 5, kNic, "ZV", "Tessaro", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host in each pass keeps one case's listing and SMBIOS image away from the next.
    SmbiosHost host;
    host.write(smbios_image(smbios_concat({smbios_system(27, c.maker, c.family), smbios_structure(127, 1, {})})));
    host.write_file("/opt/qvs/pcilist.txt", c.pcilist);
    ASSERT_EQ(SmBiosInit(1), 0);
    EXPECT_EQ(system_is_supported(c.gen), c.supported);
    SmBiosDeinit();
  }
}

TEST(SupportedServer, NoSystemRecordIsUnsupported) {
  SmbiosHost host;
  // The list holds a matching controller, so a result of 0 can come only from the absent system
  // record.
  host.write_file("/opt/qvs/pcilist.txt", kGen5);
  EXPECT_EQ(system_is_supported(5), 0);  // SMBIOS never read
  host.write(smbios_image(smbios_concat({smbios_structure(127, 1, {})})));
  ASSERT_EQ(SmBiosInit(1), 0);
  EXPECT_EQ(system_is_supported(5), 0);
  SmBiosDeinit();
}

TEST(SupportedServer, MissingListIsMadeByTheHostCommand) {
  SmbiosHost host;
  host.write(smbios_image(smbios_concat({smbios_system(27, "ZV", "Tessaro"), smbios_structure(127, 1, {})})));
  host.write_file("/sbin/localcli", "#!/bin/sh\n[ \"$*\" = \"hardware pci list\" ] && cat <<'EOF'\n" + kGen4 + "EOF\n");
  ::chmod((host.root() + "/sbin/localcli").c_str(), 0755);
  ASSERT_EQ(SmBiosInit(1), 0);
  EXPECT_EQ(system_is_supported(4), 1);
  auto listed = read_lines(host.root() + "/opt/qvs/pcilist.txt");
  EXPECT_NE(std::find(listed.begin(), listed.end(), "   SubDevice ID: 0x3381"), listed.end());
  SmBiosDeinit();
}

TEST(SupportedServer, FailedListingLeavesNoCachedFile) {
  SmbiosHost host;
  host.write(smbios_image(smbios_concat({smbios_system(27, "ZV", "Tessaro"), smbios_structure(127, 1, {})})));
  host.write_file("/sbin/localcli", "#!/bin/sh\nexit 1\n");
  ::chmod((host.root() + "/sbin/localcli").c_str(), 0755);
  ASSERT_EQ(SmBiosInit(1), 0);
  EXPECT_EQ(system_is_supported(4), 0);
  struct stat st;
  // The command is run when the list is missing, so a file left by a failed run would block the
  // next attempt.
  EXPECT_NE(::stat((host.root() + "/opt/qvs/pcilist.txt").c_str(), &st), 0);
  // Once the listing works, the next start finds the server supported.
  host.write_file("/sbin/localcli", "#!/bin/sh\ncat <<'EOF'\n" + kGen4 + "EOF\n");
  EXPECT_EQ(system_is_supported(4), 1);
  SmBiosDeinit();
}

TEST(SupportedServer, UnreadableListIsLoggedAndUnsupported) {
  SmbiosHost host;
  remove_tree(host.root() + "/opt");  // neither the file nor its folder: the command cannot make it
  EXPECT_EQ(system_is_supported(4), 0);
  auto lines = read_lines(host.root() + "/.sim/syslog.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  // The raw record is searched, so the message's final line feed appears as its JSON escape.
  EXPECT_NE(lines[0].find("\"text\": \"system_is_supported(): Error opening file [/opt/qvs/pcilist.txt]\\u000a\""),
            std::string::npos)
      << lines[0];
}

}  // namespace
