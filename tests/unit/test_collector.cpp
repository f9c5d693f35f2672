// The collector: its scheduler and marker handshake, the usage parser, the
// event-log copy, the release 6.0 work-around and the start-up clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/collector.h"
#include "common/collector_usage.h"
#include "common/qvs_globals.h"
#include "sim_fixture.h"

namespace {

// A bare host folder (no simulator) for the parts that only touch files.
class TempRoot {
 public:
  // QVS_ROOT belongs to the whole process, so two of these, or one beside a SimHost, must not be
  // alive at the same time.
  TempRoot() : root_(make_temp_dir("collector")) {
    std::filesystem::create_directories(root_ + "/tmp");
    std::filesystem::create_directories(root_ + "/opt/qvs");
    ::setenv("QVS_ROOT", root_.c_str(), 1);
  }
  ~TempRoot() {
    ::unsetenv("QVS_ROOT");
    remove_tree(root_);
  }
  std::string path(const std::string& host_path) const { return root_ + host_path; }
  void write(const std::string& host_path, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(host_path)).parent_path());
    std::ofstream(path(host_path), std::ios::binary) << text;
  }
  bool exists(const std::string& host_path) const { return std::filesystem::exists(path(host_path)); }
  std::string read(const std::string& host_path) const { return slurp(path(host_path)); }

  // A missing file reads as an empty string, so a test that must tell missing from empty also
  // needs exists().
  static std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string root_;
};

// Job numbers in the order their recorders ran. It is global because a timer's run is a plain
// function pointer, which can carry no state.
std::vector<int> g_ran;
// The job number is a template argument, so each job gets its own function with the signature that
// run expects.
template <int I>
void record_run() {
  g_ran.push_back(I);
}

// The real schedule with every job replaced by a recorder, except where a test
// puts a real one back.
CollectorSchedule recording_schedule(time_t start) {
  // Only the run pointers are replaced below; names, first due times and periods stay those of the
  // real schedule, so the tests check the real timing.
  CollectorSchedule s = collector_schedule(start);
  void (*const recorders[])() = {record_run<0>, record_run<1>, record_run<2>, record_run<3>,
                                 record_run<4>, record_run<5>, record_run<6>, record_run<7>,
                                 record_run<8>, record_run<9>, record_run<10>};
  // Recorder i must stand at index i, since the tests compare g_ran with the kJob numbers. A
  // further job needs a further recorder in the array above.
  for (int i = 0; i < kCollectorJobCount; ++i) s.timers[i].run = recorders[i];
  g_ran.clear();
  return s;
}

// For tests that need files but no simulator. The work-around flag is reset on both sides of a
// test, because it is a global that a test may leave at 1.
class CollectorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ESXi60U0WA = 0;
    qvs_running = 1;
  }
  void TearDown() override { ESXi60U0WA = 0; }
  TempRoot root;
};

// ---- Scheduler ----

TEST_F(CollectorFiles, FirstSecondsServeOneJobPerTickInPriorityOrder) {
  const time_t t0 = 1000;
  CollectorSchedule s = recording_schedule(t0);
  std::vector<int> served;
  // Twelve ticks, 1001 to 1012, one second apart: ten serve a job each and the last two find
  // nothing due.
  for (time_t t = t0 + 1; t <= t0 + 12; ++t) served.push_back(collector_tick(s, t));

  // Every timed job but the USB log is due at once; then nothing until its period.
  const std::vector<int> order = {kJobUsage,      kJobNetwork,         kJobFibreChannel,      kJobSas,
                                  kJobIde,        kJobEntity,          kJobFileSystems,       kJobRunningSoftware,
                                  kJobHrRunningSoftware, kJobStaticData, -1, -1};
  EXPECT_EQ(served, order);
  // The static-data check ran nothing: no request was made.
  std::vector<int> ran(order.begin(), order.begin() + 9);
  // collector_tick() returns the job it looked at even when it did not run it, so served holds ten
  // jobs here and g_ran only the first nine.
  EXPECT_EQ(g_ran, ran);

  // The USB log comes due 120 s after the start, ahead of the others due then.
  g_ran.clear();
  // Plays the seconds up to t0 + 119, so the jobs with shorter periods take their turns and the
  // schedule reaches the tick below in its normal state.
  for (time_t t = t0 + 13; t < t0 + 120; ++t) collector_tick(s, t);
  EXPECT_EQ(collector_tick(s, t0 + 120), kJobUsbLog);
  EXPECT_EQ(g_ran.back(), kJobUsbLog);
}

// Makes one job due at a time by parking the others at 5000. The next time counts from the tick
// and not from the old due time: the USB log, due at 0 and served at 100, is next due at 160.
TEST_F(CollectorFiles, PeriodsAfterARun) {
  CollectorSchedule s = recording_schedule(0);
  struct Case {
    int job;
    int period;
  } cases[] = {{kJobUsbLog, 60}, {kJobUsage, 60},   {kJobNetwork, 60},  {kJobFibreChannel, 120},
               {kJobSas, 120},   {kJobIde, 60},     {kJobEntity, 120},  {kJobFileSystems, 120},
               {kJobRunningSoftware, 120}, {kJobHrRunningSoftware, 120}, {kJobStaticData, 60}};
  for (const Case& c : cases) {
    for (auto& t : s.timers) t.next = 5000;
    s.timers[c.job].next = 0;
    ASSERT_EQ(collector_tick(s, 100), c.job);
    EXPECT_EQ(s.timers[c.job].next, 100 + c.period) << s.timers[c.job].name;
  }
}

// A marker that still exists means the readers have not finished with the last output, so the job
// must not write again. For the usage job: served at 100 and put off to 110, nothing at 109,
// served and put off again at 110, and run at 120 once the marker is gone.
TEST_F(CollectorFiles, KeptMarkerHoldsItsJobUntilDeleted) {
  struct Case {
    int job;
    const char* marker;
    int retry;
  } cases[] = {{kJobUsbLog, QVS_USB_LOG_DONE, 10}, {kJobUsage, QVS_USAGE_DONE, 10},
               {kJobNetwork, QVS_NIC_DONE, 5},     {kJobFibreChannel, QVS_FC_DONE, 5},
               {kJobSas, QVS_SAS_DONE, 5},         {kJobIde, QVS_IDE_DONE, 10},
               {kJobEntity, QVS_ENT_DONE, 10},     {kJobFileSystems, QVS_FSYS_DONE, 10},
               {kJobRunningSoftware, QVS_SWRUN_DONE, 10}, {kJobHrRunningSoftware, QVS_HRSWRUN_DONE, 10},
               {kJobStaticData, QVS_STATIC_DONE, 10}};
  // Without a request the static-data job would have nothing to do, and its case could not show
  // that the marker alone holds it back.
  root.write(QVS_STATIC_REQUEST, "");
  for (const Case& c : cases) {
    CollectorSchedule s = recording_schedule(0);
    // Far beyond the times used here, so the job under test is the only one that can come due.
    for (auto& t : s.timers) t.next = 1000000;
    s.timers[c.job].next = 100;
    root.write(c.marker, "");
    // Served, but only moved to its retry, as long as the readers keep the marker.
    EXPECT_EQ(collector_tick(s, 100), c.job);
    EXPECT_EQ(s.timers[c.job].next, 100 + c.retry) << s.timers[c.job].name;
    EXPECT_EQ(collector_tick(s, 100 + c.retry - 1), -1);
    EXPECT_EQ(collector_tick(s, 100 + c.retry), c.job);
    EXPECT_TRUE(g_ran.empty()) << s.timers[c.job].name;
    // Once deleted, the job runs at its next look.
    std::filesystem::remove(root.path(c.marker));
    // Two retries after the first look, because the look at 100 + retry found the marker and moved
    // the job on once more.
    EXPECT_EQ(collector_tick(s, 100 + 2 * c.retry), c.job);
    EXPECT_EQ(g_ran, std::vector<int>{c.job}) << s.timers[c.job].name;
  }
}

TEST_F(CollectorFiles, StaticDataRequestIsAnsweredWithItsMarker) {
  CollectorSchedule s = recording_schedule(0);
  // Puts the real job back in place of its recorder, since this test is about the files the job
  // itself removes and creates.
  s.timers[kJobStaticData].run = jw_get_static_data;
  for (auto& t : s.timers) t.next = 1000000;
  s.timers[kJobStaticData].next = 10;

  // No request: the check keeps its full period and answers nothing.
  EXPECT_EQ(collector_tick(s, 10), kJobStaticData);
  // The check at 10 moves on by the full 60 seconds, not by the 10-second retry that a kept marker
  // brings.
  EXPECT_EQ(s.timers[kJobStaticData].next, 70);
  EXPECT_FALSE(root.exists(QVS_STATIC_DONE));

  root.write(QVS_STATIC_REQUEST, "");
  EXPECT_EQ(collector_tick(s, 70), kJobStaticData);
  EXPECT_FALSE(root.exists(QVS_STATIC_REQUEST));
  EXPECT_TRUE(root.exists(QVS_STATIC_DONE));
}

// With the flag off the job runs at once, though its list is missing. With the flag on it is
// served but put off, the SAS job from 10 to 15 and the IDE job from 10 to 20, and runs when the
// list is there.
TEST_F(CollectorFiles, WorkAroundHoldsSasAndIdeUntilTheirKeptListsExist) {
  struct Case {
    int job;
    const char* list;
    int retry;
  } cases[] = {{kJobSas, QVS_SAS_FILE, 5}, {kJobIde, QVS_SATA_DEV_FILE, 10}};
  for (const Case& c : cases) {
    for (int wa = 0; wa <= 1; ++wa) {
      ESXi60U0WA = wa;
      CollectorSchedule s = recording_schedule(0);
      for (auto& t : s.timers) t.next = 1000000;
      s.timers[c.job].next = 10;
      EXPECT_EQ(collector_tick(s, 10), c.job);
      if (!wa) {
        EXPECT_EQ(g_ran, std::vector<int>{c.job});
        continue;
      }
      EXPECT_TRUE(g_ran.empty());
      EXPECT_EQ(s.timers[c.job].next, 10 + c.retry);
      root.write(c.list, "kept\n");
      EXPECT_EQ(collector_tick(s, 10 + c.retry), c.job);
      EXPECT_EQ(g_ran, std::vector<int>{c.job});
      std::filesystem::remove(root.path(c.list));
    }
  }
}

// ---- Usage parser ----

// Two CPUs, with the columns in the order the host's batch mode writes them;
// each line ends in a comma.
const char kEsxtopSample[] =
    "\"(PDH-CSV 4.0) (UTC)(0)\",\"\\\\esx01\\Cpu Load\\Cpu Load (1 Minute Avg)\","
    "\"\\\\esx01\\Cpu Load\\Cpu Load (5 Minute Avg)\",\"\\\\esx01\\Cpu Load\\Cpu Load (15 Minute Avg)\","
    "\"\\\\esx01\\Physical Cpu(0)\\% Processor Time\",\"\\\\esx01\\Physical Cpu(1)\\% Processor Time\","
    "\"\\\\esx01\\Physical Cpu(_Total)\\% Processor Time\",\"\\\\esx01\\Physical Cpu(0)\\% Util Time\","
    "\"\\\\esx01\\Physical Cpu(1)\\% Util Time\",\"\\\\esx01\\Physical Cpu(_Total)\\% Util Time\","
    "\"\\\\esx01\\Physical Cpu(0)\\% Core Util Time\",\"\\\\esx01\\Physical Cpu(1)\\% Core Util Time\","
    "\"\\\\esx01\\Physical Cpu(_Total)\\% Core Util Time\",\"\\\\esx01\\Memory\\Machine MBytes\","
    "\"\\\\esx01\\Memory\\Kernel MBytes\",\"\\\\esx01\\Memory\\NonKernel MBytes\","
    "\"\\\\esx01\\Memory\\Free MBytes\",\"\\\\esx01\\Memory\\Kernel Reserved MBytes\","
    "\"\\\\esx01\\Memory\\Kernel Unreserved MBytes\",\n"
    "\"12/21/2024 16:00:00\",\"0.52\",\"0.48\",\"12.5\",\"10.25\",\"3.5\",\"6.87\",\"12.00\",\"4\",\"8\","
    "\"11.1\",\"3.03\",\"7.06\",\"65442\",\"1234\",\"60000\",\"4208\",\"900\",\"334\",\n";

// What the sample above must turn into. Loads and percentages are in hundredths, so 0.52 becomes
// 52 and 10.25 becomes 1025, while memory figures stay whole. The _Total columns are left out, and
// cosMBytes is 0 because the sample has no such column.
const char kEsxtopUsage[] =
    "cartels 41\r\nworlds 388\r\nloadavg1 52\r\nloadavg5 48\r\nloadavg15 1250\r\n"
    "totalMBytes 65442\r\nfreeMBytes 4208\r\nkernelMBytes 1234\r\nnonKernelMBytes 60000\r\n"
    "cosMBytes 0\r\nkrsvdMBytes 900\r\nkursvdMBytes 334\r\n"
    "cpus 2\r\ncpuUsed0 1025\r\ncpuUsed1 350\r\n"
    "cpus 2\r\ncpuUtil0 1200\r\ncpuUtil1 400\r\n"
    "cores 2\r\ncoreUtil0 1110\r\ncoreUtil1 303\r\n";

TEST(CollectorUsage, SampleGivesTheUsageLinesAndMemoryLine) {
  UsageSample s = usage_parse(kEsxtopSample);
  // The two counts are passed in by the caller; they do not come from the sample.
  EXPECT_EQ(usage_lines(s, 41, 388), kEsxtopUsage);
  // The order is total, free, kernel reserved, kernel unreserved.
  EXPECT_EQ(usage_memory_line(s), "65442 4208 900 334\r\n");
}

TEST(CollectorUsage, SampleWithoutCpuColumnsOrData) {
  // No per-CPU columns: both cpus lines with 0 follow each other.
  UsageSample s = usage_parse("\"t\",\"\\\\h\\Memory\\Machine MBytes\",\n\"x\",\"2048\",\n");
  EXPECT_EQ(usage_lines(s, 0, 0),
            "cartels 0\r\nworlds 0\r\nloadavg1 0\r\nloadavg5 0\r\nloadavg15 0\r\ntotalMBytes 2048\r\n"
            "freeMBytes 0\r\nkernelMBytes 0\r\nnonKernelMBytes 0\r\ncosMBytes 0\r\nkrsvdMBytes 0\r\n"
            "kursvdMBytes 0\r\ncpus 0\r\ncpus 0\r\ncores 0\r\n");
  // An empty or header-only sample reads as all zero.
  EXPECT_EQ(usage_memory_line(usage_parse("")), "0 0 0 0\r\n");
  EXPECT_EQ(usage_memory_line(usage_parse("\"\\\\h\\Memory\\Machine MBytes\",")), "0 0 0 0\r\n");
}

// The last heading ends at the line break here and not at a comma, and must still be matched with
// its value.
TEST(CollectorUsage, HeaderEndingWithoutTrailingComma) {
  UsageSample s = usage_parse("\"t\",\"\\\\h\\Memory\\Machine MBytes\"\n\"x\",\"2048\"\n");
  EXPECT_EQ(s.totalMBytes, 2048);
}

// Digits after the point count by their place: 12.5 is 1250 and 12.05 is 1205. Digits past the
// second are dropped, text without a number gives 0, too large a value stops at the int maximum,
// and -0.25 keeps its sign although its whole part is 0.
TEST(CollectorUsage, DecimalsByTheirValue) {
  struct Case {
    const char* text;
    int hundredths;
  } cases[] = {{"12.5", 1250}, {"12.05", 1205}, {"12.50", 1250}, {"3.14159", 314}, {"7", 700},
               {"0.00", 0},    {"", 0},         {"abc", 0},      {"-1.5", -150},   {"99999999999", 2147483647},
               {" 2.5", 250},  {"+4", 400},     {"-0.25", -25}};
  for (const Case& c : cases) EXPECT_EQ(usage_hundredths(c.text), c.hundredths) << c.text;
}

TEST(CollectorUsage, MoreCpusThanTheFileCarriesAreCut) {
  // 1030 CPUs of each kind: the file carries the first 1024 and says so.
  const int n = 1030;
  std::string head = "\"t\",", data = "\"x\",";
  for (const char* kind : {"% Processor Time", "% Util Time", "% Core Util Time"}) {
    for (int i = 0; i <= n; ++i) {  // the last is the total column
      // The total is recognised by its place as the last column of its kind, since all columns
      // here have plain numbers as names. Each kind therefore gets 1031 columns for 1030 CPUs.
      head += "\"\\\\h\\Physical Cpu(" + std::to_string(i) + ")\\" + kind + "\",";
      // The value follows from the index, so a shifted column shows: CPU 1023 has 23.5, which
      // becomes 2350.
      data += "\"" + std::to_string(i % 100) + ".5\",";
    }
  }
  // The memory column comes after all the CPU columns, so 777 is found only if the columns beyond
  // the limit are still counted while they are skipped.
  UsageSample s = usage_parse(head + "\"\\\\h\\Memory\\Machine MBytes\",\n" + data + "\"777\",\n");
  EXPECT_EQ(s.cpus, 1024);
  EXPECT_EQ(s.cores, 1024);
  EXPECT_EQ(s.totalMBytes, 777);
  std::string lines = usage_lines(s, 0, 0);
  for (const char* label : {"cpuUsed", "cpuUtil", "coreUtil"}) {
    EXPECT_NE(lines.find(std::string(label) + "1023 2350\r\n"), std::string::npos) << label;
    EXPECT_EQ(lines.find(std::string(label) + "1024 "), std::string::npos) << label;
  }
  // The three groups must follow each other directly, each with its own count line, and the first
  // value of each is 0.5, written as 50.
  EXPECT_NE(lines.find("kursvdMBytes 0\r\ncpus 1024\r\ncpuUsed0 50\r\n"), std::string::npos);
  EXPECT_NE(lines.find("cpuUsed1023 2350\r\ncpus 1024\r\ncpuUtil0 50\r\n"), std::string::npos);
  EXPECT_NE(lines.find("cpuUtil1023 2350\r\ncores 1024\r\ncoreUtil0 50\r\n"), std::string::npos);
}

// ---- Event-log copy ----

TEST(CollectorUsbLog, DevicePathMustLieInTheDeviceFolder) {
  // The path is judged after its ".." parts are resolved: disks/../cdrom/x stays within the folder
  // and is accepted, /vmfs/devices/../../etc/shadow leaves it and is refused. The devicesX case
  // shows that a shared beginning is not enough, and the folder itself is not a device.
  struct Case {
    const char* word;
    bool accepted;
  } cases[] = {
      {"/vmfs/devices/disks/mpx.vmhba32:C0:T0:L0:8", true},
      {"/vmfs/devices/disks/../cdrom/x", true},
      {"/etc/shadow", false},
      {"/vmfs/devices/../../etc/shadow", false},
      {"/vmfs/devicesX/disk", false},
      {"/vmfs/devices/", false},
      {"vmfs/devices/disks/a", false},
      {"/tmp/qvs-usb1.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(collector_usb_device(c.word, nullptr), c.accepted) << c.word;
}

TEST_F(CollectorFiles, EventLogCopyTakesTheFirst64KiBOfTheDevice) {
  std::string image(70000, '\0');
  // A repeating alphabet makes a lost or repeated block visible, because 26 does not divide the
  // usual power-of-two block sizes.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>('a' + i % 26);
  root.write("/vmfs/devices/disks/usbsim0:8", image);
  // The blank and the line break after the name must not become part of the path.
  root.write(QVS_USB_DEVNAME_FILE, "/vmfs/devices/disks/usbsim0:8 \n");
  read_usb_log();
  // 65536 of the 70000 bytes are copied; the rest of the device is left out.
  EXPECT_EQ(root.read(QVS_USB_LOG_FILE), image.substr(0, 65536));
  EXPECT_TRUE(root.exists(QVS_USB_LOG_DONE));
}

// An empty name, a path outside the device folder and one that climbs out of it must all give no
// copy. The marker is still written, so whoever waits for the job is not kept waiting.
TEST_F(CollectorFiles, EventLogWithoutAUsableDeviceOnlyMarks) {
  root.write("/tmp/secret", "private");
  const char* lines[] = {"\n", "/tmp/secret\n", "/vmfs/devices/../tmp/secret\n"};
  for (const char* line : lines) {
    root.write(QVS_USB_DEVNAME_FILE, line);
    read_usb_log();
    EXPECT_FALSE(root.exists(QVS_USB_LOG_FILE)) << line;
    EXPECT_TRUE(root.exists(QVS_USB_LOG_DONE)) << line;
    // Removed so that the next line has to produce a marker of its own.
    std::filesystem::remove(root.path(QVS_USB_LOG_DONE));
  }
  // Without the name file the job ends without a marker.
  std::filesystem::remove(root.path(QVS_USB_DEVNAME_FILE));
  read_usb_log();
  EXPECT_FALSE(root.exists(QVS_USB_LOG_DONE));
}

// ---- Jobs on the simulated host ----

class CollectorSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok());
    ESXi60U0WA = 0;
    qvs_running = 1;
    // Both host switches are set here before each test because some tests change them and
    // TearDown() does not put them back.
    isVMwareESXi_5 = 4;
    isVMwareClassic = 0;
  }
  void TearDown() override {
    ESXi60U0WA = 0;
    qvs_running = 1;
  }
  std::string path(const std::string& host_path) const { return sim.root() + host_path; }
  bool exists(const std::string& host_path) const { return std::filesystem::exists(path(host_path)); }
  std::string read(const std::string& host_path) const { return TempRoot::slurp(path(host_path)); }
  // Does not create folders, unlike TempRoot::write(), so a test that needs a new one makes it
  // first.
  void write(const std::string& host_path, const std::string& text) const {
    std::ofstream(path(host_path), std::ios::binary) << text;
  }
  // The fixture commands that ran, as "name arg arg" in order.
  std::vector<std::string> commands() const {
    // Rebuilds each command from a JSON log line. With cmd "ps" and argv ["-c", "-u"], the text
    // between the brackets loses its quotes and commas, and the blanks that remain part the words:
    // ps -c -u.
    std::vector<std::string> out;
    for (const std::string& line : read_lines(sim.root() + "/.sim/commands.jsonl")) {
      std::string cmd = json_field(line, "cmd");
      size_t a = line.find("\"argv\": [");
      // The offset 9 is the length of the search text, so the cut begins just after the opening
      // bracket.
      std::string args = a == std::string::npos ? "" : line.substr(a + 9, line.find(']', a) - a - 9);
      std::string words;
      for (char c : args)
        if (c != '"' && c != ',') words += c;
      out.push_back(words.empty() ? cmd : cmd + " " + words);
    }
    return out;
  }
  void clear_commands() const { std::filesystem::remove(sim.root() + "/.sim/commands.jsonl"); }
  void set(const std::string& dotted, const std::string& json_value) {
    // json_value goes into the command as it stands, so a string must bring its own quotes. The
    // simulator's answer must contain "true", or the test stops trusting the setting and fails
    // here.
    ASSERT_NE(sim.ctl("{\"cmd\": \"set\", \"path\": \"" + dotted + "\", \"value\": " + json_value + "}").find("true"),
              std::string::npos);
  }

  SimHost sim;
};

// The expected usage text with other counts: everything from the first load line on is kept and
// the two count lines are written anew.
std::string usage_for(int cartels, int worlds) {
  std::string rest = kEsxtopUsage;
  rest = rest.substr(rest.find("loadavg1"));
  return "cartels " + std::to_string(cartels) + "\r\nworlds " + std::to_string(worlds) + "\r\n" + rest;
}

TEST_F(CollectorSim, UsageJobAppendsTheSampleAndWritesTheMemoryFile) {
  get_usage();
  // The default host: six worlds in four cartels, each list with a heading line.
  EXPECT_EQ(read(QVS_USAGE_FILE), usage_for(5, 7));
  EXPECT_EQ(read(QVS_MEM_FILE), "65442 4208 900 334\r\n");
  EXPECT_TRUE(exists(QVS_USAGE_DONE));
  EXPECT_FALSE(exists("/tmp/jwFile1.txt"));
  EXPECT_FALSE(exists("/tmp/jwFile2.txt"));
  EXPECT_EQ(commands(), (std::vector<std::string>{"esxtop -c " + path("/opt/qvs/esxtoprc") + " -b -n 1", "ps -C", "ps"}));

  // The usage file grows until the health-log child takes it.
  get_usage();
  // The marker from the first run still exists, but it holds back only the scheduler; a direct
  // call runs again and appends a second sample.
  EXPECT_EQ(read(QVS_USAGE_FILE), usage_for(5, 7) + usage_for(5, 7));
}

TEST_F(CollectorSim, UsageCommandsFollowTheHost) {
  struct Case {
    const char* name;
    int esxi5, classic;
    std::vector<std::string> commands;
    int cartels, worlds;
  } cases[] = {
      // The classic hypervisor counts its worlds with "ps -A" and has no world line of its own
      // (its esxtop configuration is not on the simulated host, so the path stays as written).
      {"classic", 0, 1, {"esxtop -c /usr/lib/ext/zv/zv-qvs/esxtoprc -b -n 1", "ps -A"}, 7, 0},
      {"release 5.0", 1, 0, {"esxtop -c " + path("/opt/qvs/esxtoprc") + " -b -n 1", "ps -C", "ps"}, 5, 7},
  };
  for (const Case& c : cases) {
    isVMwareESXi_5 = c.esxi5;
    isVMwareClassic = c.classic;
    // The job appends to this file, so the last case's sample has to go before the contents are
    // compared.
    std::filesystem::remove(path(QVS_USAGE_FILE));
    clear_commands();
    get_usage();
    EXPECT_EQ(commands(), c.commands) << c.name;
    EXPECT_EQ(read(QVS_USAGE_FILE), usage_for(c.cartels, c.worlds)) << c.name;
  }
}

// The memory file must not be replaced while a reader holds the lock. Either of two events ends
// the wait, the lock's removal or a stop request, and in both cases the file is still written.
TEST_F(CollectorSim, MemoryFileWaitsForTheReadersLock) {
  struct Case {
    const char* name;
    void (*release)(const std::string& lock);
  } cases[] = {
      {"lock removed", [](const std::string& lock) { std::filesystem::remove(lock); }},
      {"stop requested", [](const std::string&) { qvs_running = 0; }},
  };
  for (const Case& c : cases) {
    qvs_running = 1;
    std::filesystem::remove(path(QVS_MEM_FILE));
    std::filesystem::remove(path(QVS_USAGE_DONE));
    write(QVS_MEM_LOCK, "");
    // The job blocks while the lock exists, so it runs in its own thread and leaves this one free
    // to look at the files and release it.
    std::thread job(get_usage);
    bool marked = false;
    // The marker shows that the job has got past the usage file; the wait for it is limited to
    // about 20 seconds.
    for (int i = 0; i < 2000 && !(marked = exists(QVS_USAGE_DONE)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(marked) << c.name;
    // The usage file and its marker come first; the memory file waits.
    EXPECT_FALSE(exists(QVS_MEM_FILE)) << c.name;
    c.release(path(QVS_MEM_LOCK));
    job.join();
    EXPECT_EQ(read(QVS_MEM_FILE), "65442 4208 900 334\r\n") << c.name;
    std::filesystem::remove(path(QVS_MEM_LOCK));
  }

  // A lock left behind by a reader that died holds the file back only so long
  // (half a minute of the daemon clock, run fast here).
  qvs_running = 1;
  std::filesystem::remove(path(QVS_MEM_FILE));
  write(QVS_MEM_LOCK, "");
  ::setenv("QVS_TIME_SCALE", "100", 1);
  // With the clock 100 times as fast, the half minute passes in about 0.3 seconds.
  get_usage();
  ::unsetenv("QVS_TIME_SCALE");
  EXPECT_EQ(read(QVS_MEM_FILE), "65442 4208 900 334\r\n");
  // The job goes on without the lock but does not delete it; that is left to its owner or to the
  // next start.
  EXPECT_TRUE(exists(QVS_MEM_LOCK));
}

// The flag needs both version 6.0.0 and an Update line that does not give a number above 0. "none"
// therefore counts as no update, while a missing line leaves the flag at 0.
TEST_F(CollectorSim, ReleaseSixZeroWithoutUpdatesIsDetected) {
  struct Case {
    const char* text;
    int wa;
  } cases[] = {
      {"   Product: VMware ESXi\\n   Version: 6.0.0\\n   Build: Releasebuild-2494585\\n   Update: 0\\n", 1},
      {"   Product: VMware ESXi\\n   Version: 6.0.0\\n   Build: Releasebuild-3620759\\n   Update: 2\\n", 0},
      {"   Version: 6.0.0\\n   Update: none\\n", 1},
      {"   Version: 6.0.0\\n", 0},
      {"   Version: 6.7.0\\n   Update: 0\\n", 0},
      {"   Version: 5.5.0\\n   Update: 0\\n", 0},
  };
  for (const Case& c : cases) {
    set("localcli.system version get.text", std::string("\"") + c.text + "\"");
    // A value that is neither result, so the check fails if the function leaves the flag
    // untouched.
    ESXi60U0WA = 7;
    get_esxi60_update_version();
    EXPECT_EQ(ESXi60U0WA, c.wa) << c.text;
  }
}

TEST_F(CollectorSim, StartCleanUpRemovesTheLastRunsFiles) {
  const char* removed[] = {QVS_NIC_IP_FILE, QVS_SAS_FILE, QVS_NIC_DONE, QVS_STATIC_DONE,
                           QVS_STATIC_REQUEST, "/tmp/jwFile1.txt", QVS_MEM_LOCK};
  for (const char* f : removed) write(f, "old");
  write("/tmp/other.txt", "not ours");
  // "all" also looks up the host's version and sets the work-around flag, which is why the flag is
  // checked below.
  qvs_clear_data("all");
  for (const char* f : removed) EXPECT_FALSE(exists(f)) << f;
  EXPECT_TRUE(exists("/tmp/other.txt"));
  EXPECT_EQ(ESXi60U0WA, 0);

  // Any other name removes that one file.
  write(QVS_FC_FILE, "old");
  // The name is given without its folder.
  qvs_clear_data("qvs-fc.txt");
  EXPECT_FALSE(exists(QVS_FC_FILE));
  EXPECT_TRUE(exists("/tmp/other.txt"));
}

// On such a host the start-up clean-up spares the SAS and USB lists but still removes markers. The
// two jobs must then leave the lists alone and yet write their markers, so their readers can go
// on.
TEST_F(CollectorSim, WorkAroundKeepsTheListsAndNeverRunsTheirCommands) {
  set("localcli.system version get.text", "\"   Version: 6.0.0\\n   Update: 0\\n\"");
  write(QVS_SAS_FILE, "kept paths\n");
  write(QVS_USB_DEV_FILE, "kept devices\n");
  write(QVS_NIC_DONE, "");
  qvs_clear_data("all");
  EXPECT_EQ(ESXi60U0WA, 1);
  EXPECT_EQ(read(QVS_SAS_FILE), "kept paths\n");
  EXPECT_FALSE(exists(QVS_NIC_DONE));

  clear_commands();
  get_usb_dev();
  get_sas_data();
  EXPECT_EQ(read(QVS_SAS_FILE), "kept paths\n");
  EXPECT_EQ(read(QVS_USB_DEV_FILE), "kept devices\n");
  EXPECT_TRUE(exists(QVS_USB_DEV_DONE));
  EXPECT_TRUE(exists(QVS_SAS_DONE));
  // Only the adapter list is read. The device list and path list commands, which the same two jobs
  // run on other hosts, must not appear.
  EXPECT_EQ(commands(), std::vector<std::string>{"localcli storage core adapter list"});
}

// Runs each job directly, without the scheduler, and compares the exact commands in their order, a
// telling piece of the output, and the marker.
TEST_F(CollectorSim, JobsWriteTheirFilesThenTheirMarkers) {
  struct Case {
    const char* name;
    void (*job)();
    std::vector<std::string> commands;
    const char* file;
    const char* contains;
    const char* marker;
  } cases[] = {
      {"host identity", get_hdist_data, {"localcli system version get", "uname -a"}, QVS_DISTRO_FILE,
       "   Patch: 73\nVMkernel esx-sim01 6.7.0", QVS_DISTRO_DONE},
      {"usb devices", get_usb_dev, {"localcli storage core device list"}, QVS_USB_DEV_FILE, "Is USB: true",
       QVS_USB_DEV_DONE},
      {"network", get_nic_info,
       {"localcli network vswitch standard list", "localcli network ip interface list",
        "localcli network ip interface ipv4 get", "localcli network ip interface ipv6 address list",
        "localcli network ip route ipv4 list", "localcli network nic list"},
       QVS_NIC_ROUTE_FILE, "default      0.0.0.0        192.168.1.1  vmk0       MANUAL", QVS_NIC_DONE},
      {"fibre channel", get_fc_data, {"localcli storage core adapter list"}, QVS_FC_FILE, "vmhba3    simfc",
       QVS_FC_DONE},
      {"sas", get_sas_data, {"localcli storage core path list", "localcli storage core adapter list"},
       QVS_SAS2_FILE, "vmhba2    mpt3sas", QVS_SAS_DONE},
      {"entity", get_ent_data,
       {"localcli --formatter=xml system snmp get", "python " + std::string() + "/opt/qvs/intf-mgmt.py",
        "localcli system version get"},
       QVS_ENT_FILE, "</output>\nvmk0 192.168.1.20 255.255.255.0 00:50:56:aa:bb:01\n", QVS_ENT_DONE},
      {"file systems", get_hfsys_data, {"df"}, QVS_FSYS_FILE, "/vmfs/volumes/datastore1", QVS_FSYS_DONE},
      {"running software", get_hcswrun_data, {"ps -cu"}, QVS_SWRUN_FILE, "sfcb-simprov", QVS_SWRUN_DONE},
      {"hr running software", get_hhswrun_data, {"ps -cu"}, QVS_HRSWRUN_FILE, "hostd-poll", QVS_HRSWRUN_DONE},
  };
  // Taken by reference and not const, because the script's path depends on the simulator's folder
  // and is filled in here at run time.
  for (Case& c : cases) {
    for (std::string& cmd : c.commands)
      if (cmd.rfind("python ", 0) == 0) cmd = "python " + path("/opt/qvs/intf-mgmt.py");
    clear_commands();
    c.job();
    EXPECT_EQ(commands(), c.commands) << c.name;
    EXPECT_NE(read(c.file).find(c.contains), std::string::npos) << c.name << ": " << read(c.file);
    EXPECT_TRUE(exists(c.marker)) << c.name;
  }
  // Only the adapter lines of their kind.
  EXPECT_EQ(read(QVS_FC_FILE).find("mpt3sas"), std::string::npos);
  // Both jobs read the same adapter list, so each file must hold only its own driver's lines.
  EXPECT_EQ(read(QVS_SAS2_FILE).find("simfc"), std::string::npos);
}

TEST_F(CollectorSim, RouteAndEntityCommandsFollowTheHost) {
  isVMwareESXi_5 = 1;
  get_nic_info();
  // rfind() with position 0 can match only at the start, so the file must begin with this heading.
  EXPECT_EQ(read(QVS_NIC_ROUTE_FILE).rfind("VMkernel Routes:", 0), 0u);

  // With the test switch and file present the entity job takes the test file.
  std::filesystem::create_directories(path("/store"));
  write("/store/ipv6test.txt", "vmk0 2001:db8::20 64 00:50:56:aa:bb:01\n");
  write("/tmp/entity.text", "");
  clear_commands();
  get_ent_data();
  EXPECT_NE(read(QVS_ENT_FILE).find("</output>\nvmk0 2001:db8::20 64"), std::string::npos);
  // The test file takes the place of the script's output, so the script must not run at all.
  for (const std::string& cmd : commands()) EXPECT_EQ(cmd.find("python"), std::string::npos) << cmd;
}

// ---- Shutdown clean-up ----

TEST_F(CollectorFiles, ShutdownKeepsTheWorkAroundListsOnly) {
  const char* data[] = {QVS_SAS_FILE, QVS_USB_DEV_FILE, QVS_SATA_DEV_FILE, QVS_NIC_IP_FILE, QVS_FC_FILE};
  for (int wa = 0; wa <= 1; ++wa) {
    // Written anew in each round, since the round before has removed some or all of them.
    for (const char* f : data) root.write(f, "x");
    root.write(QVS_NIC_DONE, "");
    ESXi60U0WA = wa;
    qvs_remove_collector_files();
    for (const char* f : data) {
      // One side is made a std::string so that the names are compared by their text and not by
      // their addresses.
      bool kept = wa && (f == std::string(QVS_SAS_FILE) || f == std::string(QVS_USB_DEV_FILE) ||
                         f == std::string(QVS_SATA_DEV_FILE));
      EXPECT_EQ(root.exists(f), kept) << f << " wa=" << wa;
    }
    // Markers are the next start's business.
    EXPECT_TRUE(root.exists(QVS_NIC_DONE));
  }
}

}  // namespace
