// Host OS module: identity file, memory lock protocol, OS scalars and status
// arrays, plus the shared table pattern and trap sender that every module uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/mib_table.h"
#include "common/qvs_globals.h"
#include "common/trap_sender.h"
#include "inproc_agent.h"
#include "sim_fixture.h"
#include "zqmHost/libzqmhost/distro_vmware.h"
#include "zqmHost/libzqmhost/hostmem_vmware.h"
#include "zqmHost/zqmHost.h"
#include "zqmHost/zqmHostOsMem.h"

namespace {

// A simulated host folder with /tmp and the uname profile, as QVS_ROOT.
class HostRoot {
 public:
  // The folders are made before the first write because opening an output stream does not create
  // them. QVS_ROOT belongs to the whole process, so the host built last is the one in force.
  HostRoot() : root_(make_temp_dir("zqmhost")) {
    ::mkdir((root_ + "/tmp").c_str(), 0755);
    ::mkdir((root_ + "/.sim").c_str(), 0755);
    // The release here differs from the one in kUnameLine, so a test can tell which of the two
    // sources a text came from.
    write(".sim/uname", "sysname=VMkernel\nnodename=esx-unit01\nrelease=6.7.0\nversion=#1\nmachine=x86_64\n");
    ::setenv("QVS_ROOT", root_.c_str(), 1);
  }
  // The variable is removed even if another HostRoot is still alive, so a longer-lived host has to
  // set it again before use.
  ~HostRoot() {
    ::unsetenv("QVS_ROOT");
    remove_tree(root_);
  }
  // The relative path carries no leading slash. An empty one gives the root with a trailing slash.
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // An existing file is truncated and keeps its owner, which matters to the tests that change
  // ownership and then write again.
  void write(const std::string& rel, const std::string& text) const {
    std::ofstream(path(rel), std::ios::binary) << text;
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    return ::stat(path(rel).c_str(), &st) == 0;
  }

 private:
  std::string root_;
};

std::vector<oid> host_oid(const char* tail) {
  std::vector<oid> o = parse_oid("1.3.6.1.4.1.232.11");
  std::vector<oid> t = parse_oid(tail);
  o.insert(o.end(), t.begin(), t.end());
  return o;
}

// ---------------------------------------------------------------- identity

const char kUnameLine[] = "VMkernel esx-unit01 6.0.0 #1 SMP Release build-42 Jan 1 2020 x86_64 x86_64 x86_64 ESXi\n";

// Each argument is a complete line with its own line feed, or an empty string to leave that line
// out. The uname line always comes last.
std::string identity(const char* product, const char* version, const char* build, const char* update,
                     const char* patch) {
  std::string s = "VersionGet:\n";
  s += product;
  s += version;
  s += build;
  s += update;
  s += patch;
  return s + kUnameLine;
}

// One identity file and the record expected from it. The filled member is the expected distro_init
// value, and description is checked against two fields of the record.
struct DistroCase {
  const char* name;
  std::string file;
  int filled;
  const char* description;
  const char* version_string;
  const char* vendor;
  int version, subversion, build;
  const char* sysdescr;
};

TEST(ZqmHostDistro, IdentityFileCases) {
  const std::string product = "   Product: VMware ESXi\n";
  // The array size also counts the terminating null, so subtracting 2 drops that and the line
  // feed.
  const std::string sys(kUnameLine, sizeof kUnameLine - 2);  // without its line feed
  // The build number is what follows the dash, so "8169922" alone gives 0, and an update or patch
  // of 0 is left out of the text. Missing parts leave their separators behind. For an empty file
  // the vendor is two empty words joined by a blank, and the description is that blank, another
  // blank and " Build-0", which makes three blanks in front.
  const DistroCase cases[] = {
      {"full file, update only",
       identity(product.c_str(), "   Version: 6.0.0\n", "   Build: Releasebuild-42\n", "   Update: 2\n",
                "   Patch: 0\n"),
       1, "VMware ESXi 6.0.0 Build-42 Update 2", "6.0.0 Build-42 Update 2", "VMware ESXi", 6, 0, 42, sys.c_str()},
      {"update and patch",
       identity(product.c_str(), "   Version: 6.7.0\n", "   Build: Releasebuild-8169922\n", "   Update: 3\n",
                "   Patch: 1\n"),
       1, "VMware ESXi 6.7.0 Build-8169922 Update 3 Patch 1", "6.7.0 Build-8169922 Update 3 Patch 1", "VMware ESXi",
       6, 7, 8169922, sys.c_str()},
      {"update 0 and patch",
       identity(product.c_str(), "   Version: 6.5.0\n", "   Build: Releasebuild-7\n", "   Update: 0\n",
                "   Patch: 5\n"),
       1, "VMware ESXi 6.5.0 Build-7 Patch 5", "6.5.0 Build-7 Patch 5", "VMware ESXi", 6, 5, 7, sys.c_str()},
      {"build without dash",
       identity(product.c_str(), "   Version: 6.7.0\n", "   Build: 8169922\n", "   Update: 0\n", "   Patch: 0\n"), 1,
       "VMware ESXi 6.7.0 Build-0", "6.7.0 Build-0", "VMware ESXi", 6, 7, 0, sys.c_str()},
      {"label missing on a line, the lines after still read",
       identity(product.c_str(), "   6.7.0\n", "   Build: Releasebuild-9\n", "   Update: 1\n", "   Patch: 0\n"), 1,
       "VMware ESXi  Build-9 Update 1", " Build-9 Update 1", "VMware ESXi", 0, 0, 9, sys.c_str()},
      {"only the first line", "VersionGet:\n", 1, "   Build-0", " Build-0", " ", 0, 0, 0, ""},
      {"empty file", "", 1, "   Build-0", " Build-0", " ", 0, 0, 0, ""},
      {"wrong first line", "Error: unknown command\n   Product: VMware ESXi\n", 0, "", "", "", 0, 0, 0, ""},
  };
  for (const DistroCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostRoot host;
    host.write("tmp/qvs-distro.txt", c.file);
    // A value of 1 makes getDistro copy the remembered record, so without this reset each case
    // would see the result of the one before.
    distro_init = 0;
    distro_id_t d;
    getDistro(&d);
    EXPECT_EQ(distro_init, c.filled);
    EXPECT_STREQ(d.Description, c.description);
    EXPECT_STREQ(d.LongDistro, c.description);
    EXPECT_STREQ(d.VersionString, c.version_string);
    EXPECT_STREQ(d.Vendor, c.vendor);
    EXPECT_EQ(d.Version, c.version);
    EXPECT_EQ(d.SubVersion, c.subversion);
    EXPECT_EQ(d.BuildNumber, c.build);
    EXPECT_EQ(d.ServicePack, 0);
    EXPECT_STREQ(d.SysDescr, c.sysdescr);
    // Code is set even when the first line is wrong, unlike Role. It stays empty only when the
    // file could not be used at all, as the next test shows.
    EXPECT_STREQ(d.Code, "Server_3");
    EXPECT_STREQ(d.Role, c.filled ? "Server" : "");
  }
}

TEST(ZqmHostDistro, UnreadableFileIsRetriedAndAGoodReadIsKept) {
  HostRoot host;
  distro_init = 0;
  // Left uninitialised on purpose: the empty strings checked below must have been written by
  // getDistro although it found no file.
  distro_id_t d;
  getDistro(&d);  // no file yet
  EXPECT_EQ(distro_init, 0);
  EXPECT_STREQ(d.Code, "");
  EXPECT_STREQ(d.Description, "");

  const std::string file = identity("   Product: VMware ESXi\n", "   Version: 6.7.0\n", "   Build: Releasebuild-1\n",
                                    "   Update: 0\n", "   Patch: 0\n");
  host.write("tmp/qvs-distro.txt", file);
  // Giving the file to another user needs super-user rights, so this test stops here when run
  // without them.
  ASSERT_EQ(::chown(host.path("tmp/qvs-distro.txt").c_str(), 1000, 1000), 0);
  getDistro(&d);  // not the super-user's
  EXPECT_EQ(distro_init, 0);
  EXPECT_STREQ(d.Description, "");

  ASSERT_EQ(::chown(host.path("tmp/qvs-distro.txt").c_str(), 0, 0), 0);
  // The two refusals left distro_init at 0, so this call tries the file again instead of returning
  // an empty record.
  getDistro(&d);
  EXPECT_EQ(distro_init, 1);
  EXPECT_STREQ(d.Description, "VMware ESXi 6.7.0 Build-1");

  host.write("tmp/qvs-distro.txt", "");  // read once: later calls copy the record
  // A second record is used so that text left in the first one cannot satisfy the check.
  distro_id_t again;
  getDistro(&again);
  EXPECT_STREQ(again.Description, "VMware ESXi 6.7.0 Build-1");
  getDistro(nullptr);  // a null record is ignored
}

TEST(ZqmHostDistro, OverlongWordsAreCut) {
  HostRoot host;
  // The update and patch lines are absent here, and the file is still accepted with neither part
  // in the version text.
  host.write("tmp/qvs-distro.txt",
             identity("   Product: VMwareVMwareVMwareVMware ESXiESXiESXiESXiESXi\n", "   Version: 6.7.0.1234567\n",
                      "   Build: Releasebuild-5\n", "", ""));
  distro_init = 0;
  distro_id_t d;
  getDistro(&d);
  EXPECT_EQ(distro_init, 1);
  EXPECT_STREQ(d.Vendor, "VMwareVMwareVMwareV ESXiESXiE");  // 19 + 1 + 19 cut to 29
  // The version word is cut to nine characters, and the cut form is what goes into the version
  // string below.
  EXPECT_STREQ(VMware_version, "6.7.0.123");
  EXPECT_STREQ(d.VersionString, "6.7.0.123 Build-5");
}

// ---------------------------------------------------------------- memory

void reset_memory(int v) { TotalPhysMemSz = FreePhysMemSz = TotalPagingMemSz = FreePagingMemSz = v; }

TEST(ZqmHostMemory, LockProtocol) {
  // The expect array lists total and free physical memory, then total and free paging memory, in
  // the order of the numbers in the file.
  struct Case {
    const char* name;
    const char* line;
    bool foreign_owner;
    bool lock_before;  // left by an earlier reader; taken and removed all the same
    int expect[4];
    bool file_left;
  };
  // Parsing stops at the first word that is not a number. In "10 20 x 40" the first two values are
  // stored, and the 40 is never reached, so the last one keeps its -1 as well.
  const Case cases[] = {
      {"root-owned file read and removed", "900 512 128 772\r\n", false, false, {900, 512, 128, 772}, false},
      {"stale lock file", "900 512 128 772\r\n", false, true, {900, 512, 128, 772}, false},
      {"numbers that do not parse keep their values", "10 20 x 40\r\n", false, false, {10, 20, -1, -1}, false},
      {"foreign owner's file ignored and left", "900 512 128 772\r\n", true, false, {-1, -1, -1, -1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRoot host;
    // No input line contains -1, so finding it afterwards means that the value was not touched.
    reset_memory(-1);
    host.write("tmp/qvs-mem.txt", c.line);
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(host.path("tmp/qvs-mem.txt").c_str(), 1000, 1000), 0);
    }
    if (c.lock_before) host.write("tmp/zqmhomem", "");
    update_mem_info();
    EXPECT_EQ(TotalPhysMemSz, c.expect[0]);
    EXPECT_EQ(FreePhysMemSz, c.expect[1]);
    EXPECT_EQ(TotalPagingMemSz, c.expect[2]);
    EXPECT_EQ(FreePagingMemSz, c.expect[3]);
    // A file that was read is removed, so its numbers are taken once. A file with another owner is
    // left where it is.
    EXPECT_EQ(host.exists("tmp/qvs-mem.txt"), c.file_left);
    // The lock must be gone in all cases, also when the data file was refused.
    EXPECT_FALSE(host.exists("tmp/zqmhomem"));
  }
}

TEST(ZqmHostMemory, NoNewFileKeepsValuesAndLockFailureIsLogged) {
  inproc_agent::start();
  HostRoot host;
  reset_memory(0);
  host.write("tmp/qvs-mem.txt", "900 512 128 772\r\n");
  // The first call reads and removes the file, so the second one finds none and has to keep the
  // values.
  update_mem_info();
  update_mem_info();  // nothing new: same values
  EXPECT_EQ(TotalPhysMemSz, 900);
  EXPECT_EQ(FreePagingMemSz, 772);

  // Without a /tmp the lock cannot be made: nothing is read.
  host.write("tmp/qvs-mem.txt", "1 2 3 4\r\n");
  ASSERT_EQ(::rename(host.path("tmp").c_str(), host.path("tmp-away").c_str()), 0);
  // Empties the captured log, so the search below sees just the messages of the next call.
  inproc_agent::take_log();
  update_mem_info();
  // The file moved away held 1 as its first number, so 900 shows that nothing was read without the
  // lock.
  EXPECT_EQ(TotalPhysMemSz, 900);
  bool logged = false;
  for (const auto& [pri, text] : inproc_agent::take_log()) {
    // The text in front of the colon is not checked, so the message is searched for instead of
    // compared whole.
    if (pri == LOG_ERR && text.find(": Failed to create runfile /tmp/zqmhomem.\n") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
}

// ---------------------------------------------------------------- scalars through the agent

// The module registered once in this process, with the identity of a full file.
HostRoot* registered_host() {
  // The initialiser runs on the first call only, because the module is registered once per
  // process, and its host folder stays in place for all later tests. QVS_ROOT is set again on
  // every call, since the destructor of a HostRoot in another test may have unset it.
  static HostRoot* host = [] {
    inproc_agent::start();
    auto* h = new HostRoot();
    h->write("tmp/qvs-distro.txt",
             identity("   Product: VMware ESXi\n", "   Version: 6.0.0\n", "   Build: Releasebuild-42\n",
                      "   Update: 2\n", "   Patch: 0\n"));
    // An earlier test may have left a different identity in memory; the reset makes init_distro
    // read the file just written.
    distro_init = 0;
    init_distro();
    // The arrays are cleared before init_zqmHost, not after it, because entry 11 is expected to be
    // filled once the module is registered.
    std::memset(zqmHostMibStatusArray, 0, sizeof zqmHostMibStatusArray);
    std::memset(zqmHostMibHealthStatusArray, 0, sizeof zqmHostMibHealthStatusArray);
    isVMwareClassic = 0;
    init_zqmHost();
    return h;
  }();
  ::setenv("QVS_ROOT", host->path("").c_str(), 1);
  return host;
}

TEST(ZqmHostOs, ScalarValues) {
  registered_host();
  struct IntCase {
    const char* oid;
    long value;
  };
  // The first two values, 1 and 35, are the same pair as the revision bytes 0x01 and 0x23 in the
  // status array test.
  for (const IntCase& c : {IntCase{"1.1.0", 1}, {"1.2.0", 35}, {"1.3.0", 2}, {"2.2.4.0", 25}, {"2.2.5.0", 3},
                           {"2.4.2.0", 2}}) {
    SCOPED_TRACE(c.oid);
    AgentAnswer a = inproc_agent::get(host_oid(c.oid));
    EXPECT_EQ(a.type, ASN_INTEGER);
    EXPECT_EQ(a.integer, c.value);
  }
  struct TextCase {
    const char* oid;
    std::string value;
  };
  const std::string sys(kUnameLine, sizeof kUnameLine - 2);
  // The trap text is 17 characters long and is answered with its terminating null, so the expected
  // string is built with an explicit length of 18.
  for (const TextCase& c : {TextCase{"2.2.1.0", "VMware ESXi 6.0.0 Build-42 Update 2"},
                            {"2.2.2.0", "6.0.0 Build-42 Update 2"},
                            {"2.2.3.0", "VMware ESXi 6.0.0 Build-42 Update 2"},
                            {"2.2.6.0", "Server"},
                            {"2.2.7.0", "Server"},
                            {"2.2.12.0", "esx-unit01"},
                            {"2.2.13.0", sys},
                            {"2.7.3.0", "650.11.3.0"},
                            {"2.8.1.0", std::string("Generic Trap Data\0", 18)}}) {
    SCOPED_TRACE(c.oid);
    AgentAnswer a = inproc_agent::get(host_oid(c.oid));
    EXPECT_EQ(a.type, ASN_OCTET_STR);
    EXPECT_EQ(a.bytes, c.value);
  }
  for (const char* none : {"2.11.1.0", "2.6.2.0", "2.7.1.0", "2.2.4.1", "2.9.1.0"}) {
    SCOPED_TRACE(none);
    AgentAnswer a = inproc_agent::get(host_oid(none));
    EXPECT_TRUE(a.type == SNMP_NOSUCHOBJECT || a.type == SNMP_NOSUCHINSTANCE) << int(a.type);
  }
  EXPECT_NE(inproc_agent::set_string(host_oid("2.8.1.0"), "x"), SNMP_ERR_NOERROR);
  // The refused SET must leave the value at its full 18 bytes.
  EXPECT_EQ(inproc_agent::get(host_oid("2.8.1.0")).bytes.size(), 18u);
}

TEST(ZqmHostOs, StatusArraysAsTheyStand) {
  registered_host();
  AgentAnswer status = inproc_agent::get(host_oid("2.10.1.0"));
  // The answer is 20 entries of four bytes each. Entry 11 occupies bytes 44 to 47, and the other
  // entries are still zero.
  ASSERT_EQ(status.bytes.size(), 80u);
  for (size_t i = 0; i < 80; ++i) {
    unsigned char want = 0;
    if (i / 4 == 11) want = "\x01\x02\x01\x23"[i % 4];  // stat 1, cond 2, revision 1.35
    EXPECT_EQ(static_cast<unsigned char>(status.bytes[i]), want) << "byte " << i;
  }
  // The arrays are changed directly, without telling the agent, to show that a GET returns their
  // present content. Entry 18 starts at byte 18 * 4 = 72, and 45 appears there as 0x2d.
  zqmHostMibStatusArray[18] = {1, 3, 1, 45};
  zqmHostMibHealthStatusArray[14] = 3;
  status = inproc_agent::get(host_oid("2.10.1.0"));
  AgentAnswer health = inproc_agent::get(host_oid("2.10.7.0"));
  ASSERT_EQ(status.bytes.size(), 80u);
  ASSERT_EQ(health.bytes.size(), 64u);
  EXPECT_EQ(status.bytes.substr(72, 4), std::string("\x01\x03\x01\x2d", 4));
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(health.bytes[i], i == 14 ? 3 : 0) << "byte " << i;
  // The arrays are shared by the whole process, so they are set back for the tests that follow.
  zqmHostMibStatusArray[18] = {0, 0, 0, 0};
  zqmHostMibHealthStatusArray[14] = 0;
}

TEST(ZqmHostOs, MemoryScalarsThroughTheAgent) {
  HostRoot* host = registered_host();
  reset_memory(0);
  host->write("tmp/qvs-mem.txt", "900 512 128 772\r\n");
  std::vector<std::vector<oid>> names;
  for (const char* o : {"2.13.1.0", "2.13.2.0", "2.13.3.0", "2.13.4.0"}) names.push_back(host_oid(o));
  // All four values are asked for together. The data file disappears after one read, so that read
  // has to supply the whole set.
  std::vector<AgentAnswer> got = inproc_agent::get_many(names);
  ASSERT_EQ(got.size(), 4u);
  const long want[] = {900, 512, 128, 772};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].type, ASN_INTEGER);
    EXPECT_EQ(got[i].integer, want[i]);
  }
  EXPECT_FALSE(host->exists("tmp/qvs-mem.txt"));
  EXPECT_FALSE(host->exists("tmp/zqmhomem"));
  EXPECT_EQ(inproc_agent::get(host_oid("2.13.2.0")).integer, 512);  // no new file: same value
  AgentAnswer none = inproc_agent::get(host_oid("2.13.5.0"));
  EXPECT_TRUE(none.type == SNMP_NOSUCHOBJECT || none.type == SNMP_NOSUCHINSTANCE);
  EXPECT_NE(inproc_agent::set_string(host_oid("2.13.1.0"), "x"), SNMP_ERR_NOERROR);  // read-only
}

TEST(ZqmHostOs, WalkOfTheHostSubtreeIsOrdered) {
  HostRoot* host = registered_host();
  host->write("tmp/qvs-mem.txt", "900 512 128 772\r\n");
  std::vector<AgentAnswer> all = inproc_agent::walk(host_oid(""));
  std::vector<std::string> names;
  for (const AgentAnswer& a : all) {
    std::string s;
    // The first eight numbers are the module's base and are dropped, which leaves names in the
    // short form used below.
    for (size_t i = 8; i < a.name.size(); ++i) s += (i > 8 ? "." : "") + std::to_string(a.name[i]);
    names.push_back(s);
  }
  const std::vector<std::string> want = {
      "1.1.0",    "1.2.0",    "1.3.0",    "2.2.1.0",  "2.2.2.0",  "2.2.3.0",  "2.2.4.0",  "2.2.5.0",
      "2.2.6.0",  "2.2.7.0",  "2.2.12.0", "2.2.13.0", "2.4.2.0",  "2.7.3.0",  "2.8.1.0",  "2.10.1.0",
      "2.10.7.0", "2.13.1.0", "2.13.2.0", "2.13.3.0", "2.13.4.0"};
  EXPECT_EQ(names, want);
}

// ---------------------------------------------------------------- trap flags and sender

TEST(TrapSender, FlagsValueIsConditionTimesFour) {
  struct Case {
    int condition;
    long value;
  };
  // The result stays within three bits of condition: 7 gives 28, but 9, binary 1001, counts as 1
  // and gives 4.
  for (const Case& c : {Case{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 16}, {7, 28}, {9, 4}}) {
    EXPECT_EQ(zqmHoTrapFlags_value(c.condition), c.value) << "condition " << c.condition;
  }
}

TEST(TrapSender, EnterpriseTrapVariables) {
  // The registered host supplies the node name that the sender puts into the trap.
  registered_host();
  // Discards notifications from earlier activity, so exactly one is expected after the send.
  inproc_agent::take_notifications();
  const oid column[] = {1, 3, 6, 1, 4, 1, 232, 5, 5, 2, 1, 1, 5};
  const oid index[] = {2, 7};
  const oid ipcolumn[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1};
  const oid ipindex[] = {10, 0, 0, 9};
  const u_char ip[] = {10, 0, 0, 9};
  long status = 4;
  // The condition passed here is 4, which comes out as the flags value 4 * 4 = 16 in the sent
  // trap.
  netsnmp_variable_list* vars = trap_vars_begin(4);
  ASSERT_NE(vars, nullptr);
  ASSERT_EQ(trap_var_add(&vars, column, OID_LENGTH(column), index, 2, ASN_INTEGER, &status, sizeof status), 0);
  // A zero-length string is a valid value and must arrive as an empty string, not be dropped.
  ASSERT_EQ(trap_var_add(&vars, column, OID_LENGTH(column), index, 2, ASN_OCTET_STR, "", 0), 0);
  ASSERT_EQ(trap_var_add(&vars, ipcolumn, OID_LENGTH(ipcolumn), ipindex, 4, ASN_IPADDRESS, ip, 4), 0);
  ASSERT_EQ(trap_vars_send(5022, vars), 0);

  auto sent = inproc_agent::take_notifications();
  ASSERT_EQ(sent.size(), 1u);
  const auto& v = sent[0];
  // The caller's three variables follow four leading ones. Position 1 holds the trap OID, 2 the
  // system name and 3 the flags, so the added variables start at 4.
  ASSERT_GE(v.size(), 7u);
  EXPECT_EQ(v[1].bytes, "1.3.6.1.4.1.232.0.5022");  // snmpTrapOID of enterprise-specific trap 5022
  EXPECT_EQ(v[2].name, parse_oid("1.3.6.1.2.1.1.5.0"));
  EXPECT_EQ(v[2].bytes, "esx-unit01");
  EXPECT_EQ(v[3].name, parse_oid("1.3.6.1.4.1.232.11.2.11.1.0"));
  EXPECT_EQ(v[3].type, ASN_INTEGER);
  EXPECT_EQ(v[3].integer, 16);
  // The variable's name is the column followed by the index: the 13 numbers of the column, then 2
  // and 7.
  EXPECT_EQ(v[4].name, parse_oid("1.3.6.1.4.1.232.5.5.2.1.1.5.2.7"));
  EXPECT_EQ(v[4].integer, 4);
  EXPECT_EQ(v[5].type, ASN_OCTET_STR);
  EXPECT_EQ(v[5].bytes, "");
  EXPECT_EQ(v[6].name, parse_oid("1.3.6.1.2.1.4.20.1.1.10.0.0.9"));
  EXPECT_EQ(v[6].type, ASN_IPADDRESS);
  // The address contains zero bytes, so the length has to be given for the comparison to cover all
  // four.
  EXPECT_EQ(v[6].bytes, std::string("\x0a\x00\x00\x09", 4));

  EXPECT_EQ(trap_vars_send(5022, nullptr), -1);
  // The column already has the greatest length allowed, so adding two index numbers must be
  // refused. The list remains valid after that, and since it is never sent it is freed here.
  oid too_long[MAX_OID_LEN] = {1};
  netsnmp_variable_list* more = trap_vars_begin(2);
  EXPECT_EQ(trap_var_add(&more, too_long, MAX_OID_LEN, index, 2, ASN_INTEGER, &status, sizeof status), -1);
  snmp_free_varbind(more);
}

// ---------------------------------------------------------------- table pattern

struct TestRow {
  // The header has to stay the first member, because rows are allocated and found through the
  // generic helpers and then cast to TestRow.
  MibTableRow hdr;
  long number;
  char text[16];
};

// These three steer and count test_load for all the table tests. They have to be set before a
// table is registered, because registration already runs a load.
int g_loads = 0;
int g_load_result = 0;
int g_rows = 2;

// Looks for each row before making it, so a reload updates rows in place and adds no duplicates.
// It never removes a row: when g_rows shrinks, the surplus goes away only if the container was
// emptied first.
int test_load(netsnmp_container* c) {
  ++g_loads;
  for (int i = 1; i <= g_rows; ++i) {
    const oid idx[2] = {static_cast<oid>(i), static_cast<oid>(10 + i)};
    auto* row = static_cast<TestRow*>(mib_table_row_find(c, idx, 2));
    if (!row) {
      row = static_cast<TestRow*>(mib_table_row_new(sizeof(TestRow), idx, 2));
      if (!row) return -1;
      CONTAINER_INSERT(c, row);
    }
    // The number encodes the row and the load that wrote it: row 2 holds 201 after the first load
    // and 202 after the second.
    row->number = i * 100 + g_loads;
    std::snprintf(row->text, sizeof row->text, "row%d", i);
  }
  // The result is returned after the rows are stored, so a load reported as failed still leaves
  // usable rows.
  return g_load_result;
}

// A return of -1 means that the cell has no value, which a GET reports as no such object and a
// walk passes over.
int test_column(netsnmp_variable_list* var, void* r, unsigned int column) {
  auto* row = static_cast<TestRow*>(r);
  switch (column) {
    case 1: snmp_set_var_typed_integer(var, ASN_INTEGER, row->number); return 0;
    case 2: snmp_set_var_typed_value(var, ASN_OCTET_STR, row->text, std::strlen(row->text)); return 0;
    default: return -1;  // column 3 is in range but has no value
  }
}

// Each test has a table OID of its own, because registrations are not undone and a second one at
// the same OID fails.
const oid kTestTableOid[] = {1, 3, 6, 1, 4, 1, 232, 99, 1};
const oid kTestTable2Oid[] = {1, 3, 6, 1, 4, 1, 232, 99, 2};

// The tail is the column followed by the row index. "1.2.12" is column 1 of the row with index 2,
// 12.
std::vector<oid> cell(const oid* table, size_t len, const char* tail) {
  std::vector<oid> o(table, table + len);
  o.push_back(1);  // entry
  for (oid x : parse_oid(tail)) o.push_back(x);
  return o;
}

TEST(MibTablePattern, RowsColumnsAndErrors) {
  inproc_agent::start();
  // Static because the agent goes on using the table after the test returns. The rows have two
  // index numbers and the columns run from 1 to 3.
  static MibTable table = {"qvsTestTable", kTestTableOid, OID_LENGTH(kTestTableOid), 2, 1, 3, 60,
                           NETSNMP_CACHE_DONT_INVALIDATE_ON_SET | NETSNMP_CACHE_DONT_FREE_BEFORE_LOAD |
                               NETSNMP_CACHE_DONT_FREE_EXPIRED | NETSNMP_CACHE_DONT_AUTO_RELEASE | NETSNMP_CACHE_PRELOAD,
                           test_load, nullptr, test_column, false, nullptr, nullptr};
  g_loads = 0;
  g_load_result = -1;  // a failed read is still a loaded cache: no reload per request
  g_rows = 2;
  ASSERT_EQ(mib_table_register(&table), 0);
  EXPECT_EQ(g_loads, 1);  // the preload flag loads during registration
  ASSERT_NE(table.container, nullptr);
  EXPECT_STREQ(table.container->container_name, "qvsTestTable container");

  const size_t n = OID_LENGTH(kTestTableOid);
  AgentAnswer a = inproc_agent::get(cell(kTestTableOid, n, "1.2.12"));
  EXPECT_EQ(a.type, ASN_INTEGER);
  // Row 2 written by load 1 gives 2 * 100 + 1.
  EXPECT_EQ(a.integer, 201);
  EXPECT_EQ(inproc_agent::get(cell(kTestTableOid, n, "2.1.11")).bytes, "row1");
  EXPECT_EQ(inproc_agent::get(cell(kTestTableOid, n, "3.1.11")).type, SNMP_NOSUCHOBJECT);
  AgentAnswer missing = inproc_agent::get(cell(kTestTableOid, n, "1.3.13"));
  EXPECT_TRUE(missing.type == SNMP_NOSUCHINSTANCE || missing.type == SNMP_NOSUCHOBJECT);
  // Column 4 is outside the range, and it is answered just like column 3, which is inside but has
  // no value.
  EXPECT_EQ(inproc_agent::get(cell(kTestTableOid, n, "4.1.11")).type, SNMP_NOSUCHOBJECT);
  EXPECT_EQ(g_loads, 1);

  std::vector<std::string> walked;
  for (const AgentAnswer& w : inproc_agent::walk(std::vector<oid>(kTestTableOid, kTestTableOid + n))) {
    std::string s;
    // Skips the table OID and the entry number. What remains is ordered by column first and then
    // by row, with nothing for column 3.
    for (size_t i = n + 1; i < w.name.size(); ++i) s += (i > n + 1 ? "." : "") + std::to_string(w.name[i]);
    walked.push_back(s);
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"1.1.11", "1.2.12", "2.1.11", "2.2.12"}));

  // Reloading in place keeps the rows; SETs are refused.
  ASSERT_EQ(table.load(table.container), -1);
  // Still two rows, not four, because the load found both by index. Row 1 then reads 102, the
  // second load's value.
  EXPECT_EQ(CONTAINER_SIZE(table.container), 2u);
  EXPECT_EQ(inproc_agent::get(cell(kTestTableOid, n, "1.1.11")).integer, 102);
  EXPECT_NE(inproc_agent::set_string(cell(kTestTableOid, n, "2.1.11"), "x"), SNMP_ERR_NOERROR);

  // A second registration of the same table fails at the last step and leaves nothing behind.
  static MibTable twin = table;
  inproc_agent::take_log();
  EXPECT_EQ(mib_table_register(&twin), -1);
  // The twin started as a copy holding the first table's container pointer, so null here means
  // that the failed registration cleared it.
  EXPECT_EQ(twin.container, nullptr);
  EXPECT_EQ(twin.cache, nullptr);
  bool logged = false;
  for (const auto& [pri, text] : inproc_agent::take_log())
    if (pri == LOG_ERR && text == "error registering table handler for qvsTestTable\n") logged = true;
  EXPECT_TRUE(logged);
  // The first registration must still answer after the second one was refused.
  EXPECT_EQ(inproc_agent::get(cell(kTestTableOid, n, "2.2.12")).bytes, "row2");
}

TEST(MibTablePattern, EmptiedBeforeEachLoadAfterTimeOut) {
  inproc_agent::start();
  // The time-out is one second and the preload flag is not set, so the first request brings a
  // second load on top of the one made at registration.
  static MibTable table = {"qvsTestTable2", kTestTable2Oid, OID_LENGTH(kTestTable2Oid), 2, 1, 2, 1,
                           NETSNMP_CACHE_DONT_INVALIDATE_ON_SET, test_load, nullptr, test_column, true,
                           nullptr, nullptr};
  g_loads = 0;
  g_load_result = 0;
  g_rows = 2;
  ASSERT_EQ(mib_table_register(&table), 0);
  EXPECT_EQ(g_loads, 1);  // loaded once directly after registration
  const size_t n = OID_LENGTH(kTestTable2Oid);
  EXPECT_EQ(inproc_agent::get(cell(kTestTable2Oid, n, "1.2.12")).integer, 202);  // first request loads the cache

  // After the 1-s time-out the next request empties the table and loads anew.
  g_rows = 1;
  AgentAnswer gone;
  // Polls every 10 ms for up to about four seconds instead of sleeping for a fixed time. Until the
  // time-out passes, row 2 is still answered from the cache.
  for (int i = 0; i < 400; ++i) {
    gone = inproc_agent::get(cell(kTestTable2Oid, n, "1.2.12"));
    if (gone.type != ASN_INTEGER) break;
    ::usleep(10000);
  }
  EXPECT_TRUE(gone.type == SNMP_NOSUCHINSTANCE || gone.type == SNMP_NOSUCHOBJECT) << int(gone.type);
  // One row is left because the container was emptied before the load; test_load alone would have
  // kept row 2.
  EXPECT_EQ(CONTAINER_SIZE(table.container), 1u);
}

int g_rows_freed = 0;

// Counts the rows released through the table's own callback. Rows from mib_table_row_new are plain
// heap memory, so std::free matches.
void counted_free_row(void* row) {
  ++g_rows_freed;
  std::free(row);
}

const oid kTestTable3Oid[] = {1, 3, 6, 1, 4, 1, 232, 99, 3};

TEST(MibTablePattern, FailedRegistrationFreesPreloadedRows) {
  inproc_agent::start();
  // The container and cache pointers are left out of the initialiser and so start as null.
  static MibTable first = {"qvsTestTable3", kTestTable3Oid, OID_LENGTH(kTestTable3Oid), 2, 1, 2, 60, 0x1f,
                           test_load, counted_free_row, test_column, false};
  g_rows = 2;
  g_load_result = 0;
  ASSERT_EQ(mib_table_register(&first), 0);
  // The same OID again: the preload fills the new container, then the last step fails.
  static MibTable twin = first;
  // Reset after the first registration, so both counters describe the twin alone.
  g_rows_freed = 0;
  g_loads = 0;
  EXPECT_EQ(mib_table_register(&twin), -1);
  EXPECT_EQ(g_loads, 1);
  // Both preloaded rows must go through the callback when the registration is abandoned, while the
  // first table keeps its own two.
  EXPECT_EQ(g_rows_freed, 2);
  EXPECT_EQ(CONTAINER_SIZE(first.container), 2u);
}

TEST(MibTablePattern, RowHelpers) {
  const oid idx[3] = {4, 5, 6};
  // An index needs one to three numbers, so 0 and 4 are refused, and so is a row size too small to
  // hold the header.
  EXPECT_EQ(mib_table_row_new(sizeof(TestRow), idx, 0), nullptr);
  EXPECT_EQ(mib_table_row_new(sizeof(TestRow), idx, 4), nullptr);
  EXPECT_EQ(mib_table_row_new(sizeof(MibTableRow) - 1, idx, 1), nullptr);
  auto* row = static_cast<TestRow*>(mib_table_row_new(sizeof(TestRow), idx, 3));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->hdr.oid_index.len, 3u);
  EXPECT_EQ(row->hdr.oid_index.oids[2], 6u);
  // A new row starts zeroed, so fields that a loader does not set read as 0.
  EXPECT_EQ(row->number, 0);
  std::free(row);

  // Four index numbers are more than a row can hold. The message differs from the one for a
  // duplicate table because the failure comes at an earlier step, before the OID already in use
  // could matter.
  static MibTable bad = {"qvsBadTable", kTestTableOid, OID_LENGTH(kTestTableOid), 4, 1, 2, 60, 0, test_load,
                         nullptr, test_column, false, nullptr, nullptr};
  inproc_agent::start();
  inproc_agent::take_log();
  EXPECT_EQ(mib_table_register(&bad), -1);
  bool logged = false;
  for (const auto& [pri, text] : inproc_agent::take_log())
    if (pri == LOG_ERR && text == "error allocating table registration for qvsBadTable\n") logged = true;
  EXPECT_TRUE(logged);
}

}  // namespace
