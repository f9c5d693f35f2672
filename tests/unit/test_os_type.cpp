// The host release class that modules use to choose commands and tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/qvs_globals.h"
#include "sim_fixture.h"

namespace {

struct ReleaseCase {
  const char* sysname;
  const char* release;
  int hypervisor, classic, esxi5;
};

// Each test has a temporary root of its own. QVS_ROOT points there, and init_osType takes its
// uname data from the .sim/uname file below it.
class OsTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("ostype");
    std::string sim = root_ + "/.sim";
    ASSERT_EQ(std::system(("mkdir -p '" + sim + "'").c_str()), 0);
    setenv("QVS_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QVS_ROOT");
    remove_tree(root_);
  }
  // Opening with "w" replaces the previous content, so a test can change the host's identity
  // between two calls of init_osType.
  void write_uname(const char* sysname, const char* release) {
    FILE* f = std::fopen((root_ + "/.sim/uname").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "sysname=%s\nnodename=esx\nrelease=%s\nversion=#1\nmachine=x86_64\n", sysname, release);
    std::fclose(f);
  }
  std::string root_;
};

// The columns after the release are the expected hypervisor, classic and esxi5 values. "VMkernel"
// with "5.5.0" gives 1, 0, 3, while "Linux" with "5.1.0" gives three zeros.
const ReleaseCase kCases[] = {
    {"VMkernel", "5.0.0", 1, 0, 1},
    {"VMkernel", "5.1.0", 1, 0, 2},
    {"VMkernel", "5.5.0", 1, 0, 3},
    {"VMkernel", "6.0.0", 1, 0, 4},
    {"VMkernel", "6.5.0", 1, 0, 4},  // also holds "5.": the 6.x test is made last
    {"VMkernel", "6.7.0", 1, 0, 4},
    {"VMkernel", "7.0.3", 1, 0, 0},
    {"VMkernel", "4.1.0", 1, 0, 0},
    {"VMkernel", "4.1.0-ESX", 1, 1, 0},   // classic: the number is not examined
    {"VMkernel", "ESX 6.7.0", 1, 1, 0},
    {"Linux", "5.1.0", 0, 0, 0},          // not the hypervisor: no release class
    {"Linux", "2.6.18-ESX", 0, 1, 0},
    {"VMkern", "6.7.0", 1, 0, 4},          // the first six bytes decide
    {"VMker", "6.7.0", 0, 0, 0},
};

TEST_F(OsTypeTest, ReleaseClassTable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.sysname) + " / " + c.release);
    write_uname(c.sysname, c.release);
    // The value -1 is no valid result, so an expected 0 must have been written by init_osType and
    // cannot be left from the previous row.
    isVMwareHypervisor = isVMwareClassic = isVMwareESXi_5 = -1;
    init_osType();
    EXPECT_EQ(isVMwareHypervisor, c.hypervisor);
    EXPECT_EQ(isVMwareClassic, c.classic);
    EXPECT_EQ(isVMwareESXi_5, c.esxi5);
  }
}

TEST_F(OsTypeTest, FailedUnameLeavesEverythingZero) {
  write_uname("VMkernel", "6.7.0");
  init_osType();
  // The class has to be nonzero first; otherwise the zeros below would not show that the failing
  // call clears an earlier result.
  ASSERT_EQ(isVMwareESXi_5, 4);
  std::remove((root_ + "/.sim/uname").c_str());
  init_osType();
  EXPECT_EQ(isVMwareHypervisor, 0);
  EXPECT_EQ(isVMwareClassic, 0);
  EXPECT_EQ(isVMwareESXi_5, 0);
}

}  // namespace
