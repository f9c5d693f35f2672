// PCI inventory: the list parser, the name databases, the slot map, the model
// tables and the making of the shared list file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/pci_inventory.h"
#include "common/smbios.h"
#include "common/supported_server.h"
#include "sim_fixture.h"
#include "smbios_image.h"

namespace {

// A path as the host sees it; the helpers put the simulated root in front of it.
const char kList[] = "/opt/qvs/pcilist.txt";

// One function of the host's list, in its positional block format.
struct Fn {
  std::string address = "000:002:00.0";
  int bus = 2, dev = 0, fn = 0;
  unsigned vendor = 0x1e21, device = 0x4d25, subVendor = 0x1e21, subDevice = 0x0001;
  // The high byte is the class and the low byte the subclass: 0x0200 is class 2, subclass 0, and
  // 0x0106 is class 1, subclass 6.
  unsigned cls = 0x0200;
  std::string vmk = "vmnic0";
  std::string deviceName = "Listed Ethernet";
  int irq = 16;
  unsigned revision = 0x02;
  std::string module = "nmlx5_core";
  // This is 0xffffffff. Its low byte, 255, is what the parser takes as "no slot".
  std::string physicalSlot = "4294967295";
  std::string slotDescr;
};

// The width counts the digits without the "0x", so hex(5, 4) gives "0x0005".
std::string hex(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", width, v);
  return buf;
}

// lines: how many lines after the "Address" line are written (34 = whole block).
std::string block(const Fn& f, int lines = 34) {
  // The parser goes by position, so the order of these lines is part of the format. "Slot" near
  // the top is the PCI device number; the physical slot comes much later. Writing 14 lines ends
  // the block just after "Device Class".
  std::vector<std::string> l = {
      "   Segment: 0x0000", "   Bus: " + hex(f.bus, 2), "   Slot: " + hex(f.dev, 2), "   Function: " + hex(f.fn, 1),
      "   VMkernel Name: " + f.vmk, "   Vendor Name: Some Vendor", "   Device Name: " + f.deviceName,
      "   Configured Owner: VMkernel", "   Current Owner: VMkernel", "   Vendor ID: " + hex(f.vendor, 4),
      "   Device ID: " + hex(f.device, 4), "   SubVendor ID: " + hex(f.subVendor, 4),
      "   SubDevice ID: " + hex(f.subDevice, 4), "   Device Class: " + hex(f.cls, 4),
      "   Device Class Name: Something", "   Programming Interface: 0x01", "   Revision ID: " + hex(f.revision, 2),
      "   Interrupt Line: 0x0b", "   IRQ: " + std::to_string(f.irq), "   Interrupt Vector: 0x00", "   PCI Pin: 0x00",
      "   Spawned Bus: 0x00", "   Flags: 0x3201", "   Module ID: 20", "   Module Name: " + f.module,
      "   Chassis: 0", "   Physical Slot: " + f.physicalSlot, "   Slot Description: " + f.slotDescr,
      "   Device Layer Bus Address: s00000001.00", "   Passthru Capable: true", "   Parent Device: PCI 0:0:1:0",
      "   Dependent Device: PCI 0:2:0:0", "   Reset Method: Function reset", "   FPT Sharable: true"};
  // The address stands twice, once as the bare heading of the block and once on its "Address"
  // line, which is not counted in `lines`.
  std::string out = f.address + "\n   Address: " + f.address + "\n";
  for (int i = 0; i < lines && i < static_cast<int>(l.size()); ++i) out += l[i] + "\n";
  // Only a whole block gets the blank line that separates it from the next. A shortened one stops
  // at its last line, as a file cut off there would.
  return lines >= 34 ? out + "\n" : out;
}

// Keeps the numbers and the address text in step. The text is hexadecimal: at(0x1c, 0, 1) gives
// "000:01c:00.1".
Fn at(int bus, int dev, int fn) {
  Fn f;
  f.bus = bus;
  f.dev = dev;
  f.fn = fn;
  char buf[32];
  std::snprintf(buf, sizeof buf, "000:%03x:%02x.%x", bus, dev, fn);
  f.address = buf;
  return f;
}

// Type-9 slot record: designation, type, id, bus, devfn.
Bytes slot_record(uint16_t handle, uint8_t type, uint16_t id, uint8_t bus, uint8_t devfn) {
  // The leading 1 is the number of the designation string that follows the record. The id is
  // stored low byte first, and devfn packs the device above three function bits, so 0x10 means
  // device 2, function 0.
  Bytes f = {1, type, 0x0d, 0x04, 0x04, static_cast<uint8_t>(id & 0xff), static_cast<uint8_t>(id >> 8), 0, 0,
             0, 0, bus, devfn};
  return smbios_structure(9, handle, f, {"PCI-E Slot " + std::to_string(id)});
}

// A host with the given list file and SMBIOS table; PCIinit has not run yet.
class PciHost : public SmbiosHost {
 public:
  // The files must be in place before SmBiosInit runs. An empty list writes no list file at all,
  // which leaves PCIinit to make one with localcli; an empty table writes no SMBIOS image.
  explicit PciHost(const std::string& list, const Bytes& table = {}) {
    if (!list.empty()) write_file(kList, list);
    if (!table.empty()) write(smbios_image(table));
    SmBiosInit(1);
  }
  // The inventory is global state, and PCIinit refuses to build it twice. Releasing it here lets
  // tests that create one host for each case start with nothing built.
  ~PciHost() {
    PCI_deInit();
    SmBiosDeinit();
  }
  // A localcli that prints `out` and exits with `status`; it leaves a mark when run.
  void localcli(const std::string& out, int status) const {
    // The output is passed through printf '%s' in single quotes, so the shell changes nothing in
    // it. It must therefore hold no single quote itself.
    write_file("/sbin/localcli", "#!/bin/sh\ntouch " + root() + "/tmp/localcli.ran\nprintf '%s' '" + out +
                                     "'\nexit " + std::to_string(status) + "\n");
    ::chmod((root() + "/sbin/localcli").c_str(), 0755);
  }
  bool exists(const std::string& host_path) const { return std::filesystem::exists(root() + host_path); }
  // Lists every entry of the folder, so a temporary file left beside the list would be counted
  // too.
  std::vector<std::string> opt_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root() + "/opt/qvs")) names.push_back(e.path().filename());
    return names;
  }
};

// Copies the rows and frees the table, which belongs to the caller. A failed call and an inventory
// without matching rows both give an empty vector, so tests that must tell them apart call
// getPciDeviceInfo directly.
std::vector<PCIDevice> rows(int classCode = 0) {
  PCIDevice* tbl = nullptr;
  unsigned n = 0;
  std::vector<PCIDevice> out;
  if (getPciDeviceInfo(&tbl, &n, classCode) == 0) out.assign(tbl, tbl + n);
  std::free(tbl);
  return out;
}

// Chosen int fields of every row, one vector a row, to compare with a table.
using Fields = std::vector<std::vector<int>>;
// The members are chosen by pointer, so a test names just the columns it cares about and compares
// them all at once, as in {{2, 1, 2, 0}, {0, 0, 1, 6}}.
Fields fields(const std::vector<PCIDevice>& rows, std::initializer_list<int PCIDevice::*> members) {
  Fields out;
  for (const PCIDevice& d : rows) {
    std::vector<int> row;
    for (int PCIDevice::*m : members) row.push_back(d.*m);
    out.push_back(row);
  }
  return out;
}

// ---- the list parser -------------------------------------------------------

TEST(PciInventoryParse, FunctionsKeptAndSkipped) {
  // Classes 0x06 and 0x00 are dropped, and the rest keep the order of the list. Of the five blocks
  // only the network function at bus 2 and the SATA function remain.
  Fn bridge = at(0, 0x1c, 0);
  bridge.cls = 0x0604;
  Fn hostBridge = at(0, 0, 0);
  hostBridge.cls = 0x0600;
  Fn unclassified = at(0, 3, 0);
  unclassified.cls = 0x0000;
  Fn nic = at(2, 0, 1);
  Fn sata = at(0, 0x17, 0);
  sata.cls = 0x0106;
  PciHost host(block(bridge) + block(nic) + block(hostBridge) + block(unclassified) + block(sata));
  PCIinit();
  EXPECT_EQ(fields(rows(), {&PCIDevice::busNum, &PCIDevice::functionNum, &PCIDevice::classCode,
                            &PCIDevice::subClassCode}),
            (Fields{{2, 1, 2, 0}, {0, 0, 1, 6}}));
  // Class 0 is the wildcard and counts both rows; class 2 counts the network function alone.
  EXPECT_EQ(getDeviceCount(0), 2);
  EXPECT_EQ(getDeviceCount(2), 1);
}

TEST(PciInventoryParse, FieldsOfOneFunction) {
  struct Case {
    const char* what;
    Fn fn;
    int lines;  // lines written after "Address"
    int slot;
    const char* product;
    const char* devName;
    const char* driver;
    const char* busdevfunc;
  };
  Fn plain = at(5, 0, 0);
  Fn angle = plain;
  // The part in angle brackets and the blank after it are removed, which leaves "SATA controller".
  angle.deviceName = "<class> SATA controller";
  Fn noSlot = plain;  // 4294967295: no slot, nothing in the description
  Fn listedSlot = plain;
  listedSlot.physicalSlot = "7";
  Fn described = plain;
  // The number is taken from behind the word "Slot", not from the first digits in the text, so the
  // result is 6 and not 1.
  described.slotDescr = "Riser 1 Slot 6";
  Fn byteNone = plain;  // only the low byte counts: 255 is "none" as well
  byteNone.physicalSlot = "255";
  byteNone.slotDescr = "PCI-E Slot 6";
  Fn lower = plain;
  lower.slotDescr = "mezzanine slot 2";
  Fn noVmk = plain;
  noVmk.vmk = "";
  Fn longAddr = plain;
  longAddr.address = "0000:0005:00.0ff";  // 16 characters: the address is read as 15
  Fn cut = plain;                         // the file ends after the class line
  cut.physicalSlot = "3";
  const Case cases[] = {
      {"plain", plain, 34, 0, "Listed Ethernet", "vmnic0", "nmlx5_core", "0000:005:00.0"},
      {"name in angle brackets", angle, 34, 0, "SATA controller", "vmnic0", "nmlx5_core", "0000:005:00.0"},
      {"no slot", noSlot, 34, 0, "Listed Ethernet", "vmnic0", "nmlx5_core", "0000:005:00.0"},
      {"listed slot", listedSlot, 34, 7, "Listed Ethernet", "vmnic0", "nmlx5_core", "0000:005:00.0"},
      {"slot from description", described, 34, 6, "Listed Ethernet", "vmnic0", "nmlx5_core", "0000:005:00.0"},
      {"listed 255 is no slot", byteNone, 34, 6, "Listed Ethernet", "vmnic0", "nmlx5_core", "0000:005:00.0"},
      {"lower-case slot word", lower, 34, 2, "Listed Ethernet", "vmnic0", "nmlx5_core", "0000:005:00.0"},
      {"no VMkernel name", noVmk, 34, 0, "Listed Ethernet", "", "nmlx5_core", "0000:005:00.0"},
      {"long address cut", longAddr, 34, 0, "Listed Ethernet", "vmnic0", "nmlx5_core", "00000:0005:00.0"},
      {"truncated block", cut, 14, 0, "Listed Ethernet", "vmnic0", "", "0000:005:00.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case; the one before was destroyed at the end of its pass, and its
    // inventory with it.
    PciHost host(block(c.fn, c.lines));
    PCIinit();
    auto all = rows();
    // This must stop the test on a wrong count, since the next line reads the first row.
    ASSERT_EQ(all.size(), 1u);
    const PCIDevice& d = all[0];
    EXPECT_EQ(d.slot, c.slot);
    EXPECT_STREQ(d.productName, c.product);
    EXPECT_STREQ(d.devName, c.devName);
    EXPECT_STREQ(d.driverName, c.driver);
    // A "0" is put in front of the listed address and the result is held to 15 characters.
    // "000:005:00.0" becomes "0000:005:00.0"; the long one is read as "0000:0005:00.0f" and ends
    // as "00000:0005:00.0".
    EXPECT_STREQ(d.busdevfuncStr, c.busdevfunc);
    EXPECT_EQ(d.vendorID, 0x1e21);
    EXPECT_EQ(d.subsystemID, 1);
    EXPECT_EQ(d.status, 0x10);
    EXPECT_EQ(d.slotType, 1);  // no SMBIOS slot
    if (c.lines == 34) {
      EXPECT_STREQ(d.revisionStr, "02");
      EXPECT_EQ(d.IRQ, 16);
      EXPECT_EQ(d.progIF, 1);
      EXPECT_STREQ(d.slotDescr, c.fn.slotDescr.c_str());
    } else {
      // Fields whose lines were never reached keep their defaults, but the function itself is
      // still kept because its class line was read.
      EXPECT_STREQ(d.revisionStr, "00");
      EXPECT_EQ(d.IRQ, 0);
    }
  }
}

TEST(PciInventoryParse, IrqKeptInOneByteAndLongLinesStayWhole) {
  Fn f = at(3, 0, 0);
  f.irq = 300;
  f.deviceName = std::string(2000, 'N');  // longer than a line buffer: cut, and not taken as the next line
  PciHost host(block(f) + block(at(4, 0, 0)));
  PCIinit();
  auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  // 300 is 0x12c, so the low byte that remains is 0x2c, or 44.
  EXPECT_EQ(all[0].IRQ, 300 & 0xff);
  EXPECT_EQ(std::strlen(all[0].productName), 127u);
  // The rest of the long line has to be thrown away. If it were read as the next line, every later
  // field would shift and the second block would not be found at bus 4.
  EXPECT_EQ(all[1].busNum, 4);
}

TEST(PciInventoryParse, NeverFillsMoreRowsThanCounted) {
  // The counting pass looks for "Device Class:"; the positional pass's format
  // also accepts a tab between the words, so it sees one function more.
  std::string odd = block(at(3, 0, 0));
  // 13 is the length of "Device Class:". With the tab in place the counting pass finds one
  // function and makes room for one row, so the second block must not be stored.
  odd.replace(odd.find("Device Class:"), 13, "Device\tClass:");
  PciHost host(block(at(2, 0, 0)) + odd);
  PCIinit();
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].busNum, 2);
}

// ---- lookups ------------------------------------------------------------------

TEST(PciInventoryLookup, CopiesByClassAndLocation) {
  PCIDevice d{};
  unsigned slot = 99;
  PCIDevice* tbl = nullptr;
  unsigned n = 5;
  // Nothing has been built at this point, so both lookups have to fail. This depends on earlier
  // tests having released the global inventory.
  EXPECT_EQ(getPciDeviceInfo(&tbl, &n, 0), -1);  // not built yet
  EXPECT_EQ(getPCIDevice(2, 0, 0, &d), -1);

  std::string list;
  // Makes four pairs: network functions at buses 0x10 to 0x13 in slots 1 to 4, and class 1
  // functions at buses 0x20 to 0x23. That gives eight rows, four of each class.
  for (int i = 0; i < 4; ++i) {
    Fn nic = at(0x10 + i, 0, 0);
    nic.physicalSlot = std::to_string(i + 1);
    list += block(nic);
    Fn sas = at(0x20 + i, 0, 0);
    sas.cls = 0x0107;
    list += block(sas);
  }
  PciHost host(list);
  EXPECT_EQ(PCIinit(), -1);  // no SMBIOS slot records
  EXPECT_EQ(PCIinit(), -1);  // already built
  EXPECT_EQ(fields(rows(2), {&PCIDevice::busNum}), (Fields{{0x10}, {0x11}, {0x12}, {0x13}}));
  EXPECT_EQ(rows(0).size(), 8u);
  EXPECT_EQ(rows(1).size(), 4u);
  EXPECT_EQ(rows(3).size(), 0u);
  // A class that matches nothing is still a success with a count of 0, which rows() could not tell
  // from a failure.
  ASSERT_EQ(getPciDeviceInfo(&tbl, &n, -1), 0);
  EXPECT_EQ(n, 0u);
  std::free(tbl);

  ASSERT_EQ(getPCIDevice(0x12, 0, 0, &d), 0);
  EXPECT_EQ(d.busNum, 0x12);
  // All three parts of the location are compared here, unlike in getPCISlotNum, which ignores the
  // function.
  EXPECT_EQ(getPCIDevice(0x12, 0, 1, &d), -1);
  ASSERT_EQ(getPCIDeviceSlotNum(0x13, 0, 0, &slot), 0);
  // Bus 0x13 belongs to the fourth pair, whose listed slot is 4.
  EXPECT_EQ(slot, 4u);
  EXPECT_EQ(getPCIDeviceSlotNum(0x30, 0, 0, &slot), -1);

  // The host's destructor releases the inventory once more, so a second call with nothing built
  // has to be accepted.
  PCI_deInit();
  EXPECT_EQ(getPciDeviceInfo(&tbl, &n, 0), -1);
  EXPECT_EQ(getDeviceCount(0), 0);
}

// ---- slot map -------------------------------------------------------------------

TEST(PciInventorySlots, MapFromSmbiosSlotRecords) {
  // Only the records for slots 3 and 4 are usable: bus 5 device 0, and bus 8 device 2 from devfn
  // 0x10. Slot 1 has bus 0xff and slot 5 has devfn 0xff, and either value takes a record out of
  // the map.
  Bytes table = smbios_concat({slot_record(0x900, 0xb6, 1, 0xff, 0x00), slot_record(0x901, 0xa5, 3, 0x05, 0x00),
                               slot_record(0x902, 0xb8, 4, 0x08, 0x10), slot_record(0x903, 0xb6, 5, 0x09, 0xff)});
  Fn inSlot4 = at(8, 2, 1);
  inSlot4.physicalSlot = "9";  // SMBIOS wins over the listed slot
  Fn inSlot3 = at(5, 0, 0);
  Fn elsewhere = at(7, 0, 0);
  elsewhere.physicalSlot = "2";
  PciHost host(block(inSlot4) + block(inSlot3) + block(elsewhere), table);
  EXPECT_EQ(PCIinit(), 0);

  int slot = -1;
  EXPECT_EQ(getPCISlotNum(8, 2, 7, &slot), 0);  // the function is not compared
  EXPECT_EQ(slot, 4);
  getPCISlotNum(5, 0, 0, &slot);
  EXPECT_EQ(slot, 3);
  // Device 31 with function 7 packs to 31 * 8 + 7 = 255, the same as the record's devfn. The
  // answer is still 0, so such a record is left out and not merely unmatched.
  getPCISlotNum(9, 31, 7, &slot);  // its record has devfn 0xff
  EXPECT_EQ(slot, 0);
  // The same for the bus: the record for slot 1 has bus 0xff and devfn 0, yet this location gets
  // no slot.
  getPCISlotNum(0xff, 0, 0, &slot);
  EXPECT_EQ(slot, 0);

  // The last slot comes from the list, so its type is the one of "no SMBIOS slot".
  EXPECT_EQ(fields(rows(), {&PCIDevice::slot, &PCIDevice::slotType}), (Fields{{4, 0xb8}, {3, 0xa5}, {2, 1}}));
}

TEST(PciInventorySlots, NoUsableSlotRecordFailsButKeepsTheInventory) {
  // Bus and devfn are both 0xff, so the slot map stays empty. The return value reports that, while
  // the parsed functions remain available.
  PciHost host(block(at(2, 0, 0)), slot_record(0x900, 0xb6, 1, 0xff, 0xff));
  EXPECT_EQ(PCIinit(), -1);
  EXPECT_EQ(rows().size(), 1u);
}

// ---- the shared list file ---------------------------------------------------------

TEST(PciInventoryListFile, MadeOnlyFromASuccessfulCommandWithOutput) {
  struct Case {
    const char* what;
    std::string out;
    int status;
    int result;
    size_t rowCount;
  };
  const Case cases[] = {
      {"command fails", "", 1, -1, 0},
      {"command prints nothing", "", 0, -1, 0},
      {"partial output of a failing command", block(at(2, 0, 0), 10), 2, -1, 0},
      {"list made", block(at(2, 0, 0)), 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No list file exists, so PCIinit has to run the command. The mark checked below proves that
    // it did.
    PciHost host("");
    host.localcli(c.out, c.status);
    EXPECT_EQ(PCIinit(), c.result);
    EXPECT_TRUE(host.exists("/tmp/localcli.ran"));
    EXPECT_EQ(host.exists(kList), c.result == 0);
    // In the failing cases the folder must be empty: a partial list left there would be taken as
    // complete by the next run, because an existing list is not made again.
    EXPECT_EQ(host.opt_files().size(), c.result == 0 ? 1u : 0u);  // no temporary file left behind
    EXPECT_EQ(rows().size(), c.rowCount);                          // the inventory answers either way
  }
}

TEST(PciInventoryListFile, ExistingListIsKept) {
  PciHost host(block(at(2, 0, 0)));
  // The command would list two functions. One row and no mark together show that the existing file
  // was used and the command not started.
  host.localcli(block(at(3, 0, 0)) + block(at(4, 0, 0)), 0);
  PCIinit();
  EXPECT_FALSE(host.exists("/tmp/localcli.ran"));
  EXPECT_EQ(rows().size(), 1u);
}

// ---- name databases ---------------------------------------------------------------

struct Names {
  int rc;
  std::string vendor, product;
};

// Both buffers start as "unset", which shows whether the lookup wrote to them: an unknown vendor
// leaves "" as the vendor name, while the product stays "unset" when no name is found.
Names lookup(int ven, int dev, int sv, int sd) {
  char v[PCI_NAME_LEN] = "unset";
  char p[PCI_NAME_LEN] = "unset";
  int rc = pci_get_device_name(ven, dev, sv, sd, v, p);
  return {rc, v, p};
}

TEST(PciNames, DatabaseOrderAndPrefixRule) {
  SmbiosHost host;
  const std::string hw = "/usr/share/hwdata/";
  host.write_file(hw + "default.pciids.d/10-base.ids",
                  "# base\n1e21  Morrow Networks\n\t4d25  Old Name\n\t4d26  Base Only\n");
  // This file sorts after 10-base.ids and is searched first, so 4d25 gets "New Name". It lacks
  // 4d26, so the search goes on to the earlier file, and the vendor name then comes from there as
  // well.
  host.write_file(hw + "default.pciids.d/50-update.ids", "1e21  Morrow Networks Inc\n\t4d25  New Name\n");
  host.write_file(hw + "driver.pciids.d/drv.ids", "1e21  Morrow\n\t4d25  Driver Name\n\t4d27  Driver Only\n");
  // "Widget" stands here under two makers to show the prefix rule: it becomes "ZV Widget" or "QOR
  // Widget", while "ZV Gadget" already has its prefix and is not given a second one.
  host.write_file(hw + "oem.pciids.d/zv.ids",
                  "103c  ZV\n\t2001  Widget\n\t2002  ZV Gadget\n1590  QOR Inc\n\t3001  Widget\n");
  host.write_file("/etc/vmware/pci.ids", "103c  ZV\n\t2003  Plain Host Name\n1f00  Last\n\t0001  Host Only\n");

  struct Case {
    const char* what;
    int ven, dev;
    int rc;
    const char* vendor;
    const char* product;
  };
  const Case cases[] = {
      {"last file of a folder first", 0x1e21, 0x4d25, 0, "Morrow Networks Inc", "New Name"},
      {"earlier file when the last lacks it", 0x1e21, 0x4d26, 0, "Morrow Networks", "Base Only"},
      {"driver folder after default", 0x1e21, 0x4d27, 0, "Morrow", "Driver Only"},
      {"maker prefix added", 0x103c, 0x2001, 0, "ZV", "ZV Widget"},
      {"maker prefix present", 0x103c, 0x2002, 0, "ZV", "ZV Gadget"},
      {"second maker prefix", 0x1590, 0x3001, 0, "QOR Inc", "QOR Widget"},
      {"host file has no prefix rule", 0x103c, 0x2003, 0, "ZV", "Plain Host Name"},
      {"host file", 0x1f00, 0x0001, 0, "Last", "Host Only"},
      {"unknown device of a known vendor", 0x1f00, 0x0002, -1, "Last", "unset"},
      {"unknown vendor", 0x1aaa, 0x0001, -1, "", "unset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With -1 for both subsystem ids the lookup stops at the device name.
    Names n = lookup(c.ven, c.dev, -1, -1);
    EXPECT_EQ(n.rc, c.rc);
    EXPECT_EQ(n.vendor, c.vendor);
    EXPECT_EQ(n.product, c.product);
  }
}

TEST(PciNames, SubsystemLinesBelongToTheirDevice) {
  SmbiosHost host;
  // The file holds several traps. 5678 appears inside a subsystem line before its own device line,
  // a comment interrupts a device's block, and 7a02 stands under the next vendor without any
  // device.
  host.write_file("/etc/vmware/pci.ids",
                  "1e21  Morrow\n"
                  "\t1111  Dev One\n"
                  "\t\t103c 7a00  One For Maker\n"
                  "# a comment inside the block\n"
                  "\t\t1234 5678  One For Other\n"
                  "\t5678  Dev Five\n"
                  "\t2222  Dev Two\n"
                  "\t\t103c 7a01  Two For Maker\n"
                  "1e22  Next Vendor\n"
                  "\t\t103c 7a02  Orphan\n");
  struct Case {
    const char* what;
    int dev, sv, sd;
    int rc;
    const char* product;
  };
  const Case cases[] = {
      {"subsystem name", 0x1111, 0x103c, 0x7a00, 0, "One For Maker"},
      {"subsystem after a comment", 0x1111, 0x1234, 0x5678, 0, "One For Other"},
      {"device pattern inside a subsystem line", 0x5678, -1, -1, 0, "Dev Five"},
      {"another device's subsystem is not taken", 0x2222, 0x103c, 0x7a00, 0, "Dev Two"},
      {"unknown subsystem keeps the device name", 0x2222, 0x103c, 0x7aff, 0, "Dev Two"},
      {"subsystem of the next vendor", 0x2222, 0x103c, 0x7a02, 0, "Dev Two"},
      {"device-only lookup", 0x2222, -1, -1, 0, "Dev Two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lookup must stay within the block of the requested device. For 0x2222 the pair 103c 7a00
    // exists only under 0x1111, so the result is the plain device name and still a success.
    Names n = lookup(0x1e21, c.dev, c.sv, c.sd);
    EXPECT_EQ(n.rc, c.rc);
    EXPECT_EQ(n.product, c.product);
  }
}

TEST(PciNames, ControllerNamedFromItsOwnFile) {
  SmbiosHost host;
  // Device 3306 carries the wanted pair 103c 3381 ahead of 3307, so a search that ignored the
  // device line would return "Wrong Series".
  const std::string ids =
      "103c  ZV\n\t3306  Other Function\n\t\t103c 3381  Wrong Series\n\t3307  KVR Controller\n"
      "\t\t1590 00e4  KVR 5 Series\n\t\t103c 3381  KVR 4 Series\n";
  // The host file does know this controller, which makes the failure below meaningful: its name is
  // not used as a substitute.
  host.write_file("/etc/vmware/pci.ids", "103c  ZV\n\t3307  Host Name\n");
  EXPECT_EQ(lookup(0x103c, 0x3307, 0x103c, 0x3381).rc, -1);  // no controller file: no other database either
  host.write_file("/opt/qvs/pci.ids", ids);
  Names n = lookup(0x103c, 0x3307, 0x103c, 0x3381);
  EXPECT_EQ(n.rc, 0);
  EXPECT_EQ(n.vendor, "ZV");
  // The controller's name is put together from two lines, the device name followed by the
  // subsystem name in parentheses.
  EXPECT_EQ(n.product, "KVR Controller (KVR 4 Series)");
  // Both halves of the pair must match on one line. 1590 occurs with 00e4 and 3381 occurs with
  // 103c, but that does not make 1590 3381 a match, and without a subsystem name the whole lookup
  // fails.
  n = lookup(0x103c, 0x3307, 0x1590, 0x3381);  // the same rule for the second maker id
  EXPECT_EQ(n.rc, -1);
  EXPECT_EQ(n.product, "unset");
  // The text ends inside the block of 3307, so the added line belongs to that device.
  host.write_file("/opt/qvs/pci.ids", ids + "\t\t1590 3381  Second Maker\n");
  EXPECT_EQ(lookup(0x103c, 0x3307, 0x1590, 0x3381).product, "KVR Controller (Second Maker)");
}

// ---- names of inventory rows -----------------------------------------------------

TEST(PciInventoryNames, RowNamesFromDatabasesAndModelTables) {
  // Row 0 of each model table is read next, so an empty table has to end the test here.
  ASSERT_GT(nic_hw_count, 0);
  ASSERT_GT(gFcaHbaCount, 0);
  const nic_hw_db& hw = nic_hw[0];
  const FCA_HBA_LIST& hba = gFcaHbaList[0];
  // A board id holds the subsystem vendor in its low 16 bits and the subsystem device in the high
  // ones: 0x12345678 splits into 0x5678 and 0x1234.
  int hbaSubVen = hba.ulBoardId & 0xffff, hbaSubDev = hba.ulBoardId >> 16;

  Fn makerNic = at(1, 0, 0);  // subsystem vendor of the maker, no model row
  makerNic.vendor = 0x1e21, makerNic.device = 0x4d99, makerNic.subVendor = 0x103c, makerNic.subDevice = 0x7aff;
  Fn modelNic = at(2, 0, 0);
  modelNic.vendor = hw.pci_ven, modelNic.device = hw.pci_dev, modelNic.subVendor = hw.pci_sub_ven,
  modelNic.subDevice = hw.pci_sub_dev;
  // The database below also names this device, so the expected model name shows that the model
  // table comes before it.
  Fn fc = at(3, 0, 0);
  fc.vendor = 0x1077, fc.device = 0x2261, fc.subVendor = hbaSubVen, fc.subDevice = hbaSubDev, fc.cls = 0x0c04;
  Fn sata = at(4, 0, 0);  // looked up by device only
  sata.vendor = 0x1d83, sata.device = 0xa1d2, sata.subVendor = 0x103c, sata.subDevice = 0x7a10, sata.cls = 0x0106;
  Fn sas = at(5, 0, 0);  // keeps its subsystem ids
  sas.vendor = 0x1c2d, sas.device = 0x028f, sas.subVendor = 0x1c2d, sas.subDevice = 0x0001, sas.cls = 0x0107;
  Fn usb = at(6, 0, 0);  // other classes look up by device only
  usb.vendor = 0x1c2d, usb.device = 0x0300, usb.subVendor = 0x1c2d, usb.subDevice = 0x0002, usb.cls = 0x0c03;
  // The database has "Database Array" for these ids, but for this device the name from the list
  // has to stay.
  Fn keepListed = at(7, 0, 0);
  keepListed.vendor = 0x103c, keepListed.device = 0x193f, keepListed.subVendor = 0x103c,
  keepListed.subDevice = 0x0001, keepListed.cls = 0x0107, keepListed.deviceName = "Listed Array";
  Fn unknown = at(8, 0, 0);
  unknown.vendor = 0x1aaa, unknown.deviceName = "<class> Ethernet controller";

  PciHost host(block(makerNic) + block(modelNic) + block(fc) + block(sata) + block(sas) + block(usb) +
               block(keepListed) + block(unknown));
  // The databases may be written after the host was made, since names are looked up only when
  // PCIinit runs. The line for a1d2 with two tabs is not a device line and must not supply the
  // name "wrong".
  host.write_file("/usr/share/hwdata/default.pciids.d/base.ids",
                  "1e21  Morrow\n\t4d99  ZV Maker Ethernet\n\t\t103c 7aff  Maker Subsystem\n"
                  "1d83  Corvale\n\t\ta1d2  wrong\n\ta1d2  SATA By Device\n\t\t103c 7a10  SATA By Subsystem\n"
                  "1c2d  Tarrow\n\t028f  SAS Device\n\t\t1c2d 0001  SAS Subsystem\n"
                  "\t0300  USB Device\n\t\t1c2d 0002  USB Subsystem\n"
                  "1077  Brevik\n\t2261  FC Database Name\n");
  host.write_file("/usr/share/hwdata/oem.pciids.d/zv.ids", "103c  ZV\n\t193f  Database Array\n");
  PCIinit();
  auto all = rows();
  // Rows keep the order of the list, so index 0 is the function at bus 1 and index 7 the one at
  // bus 8.
  ASSERT_EQ(all.size(), 8u);
  EXPECT_STREQ(all[0].productName, "Maker Subsystem");
  EXPECT_STREQ(all[0].vendorName, "Morrow");
  EXPECT_STREQ(all[1].productName, hw.pname);
  EXPECT_STREQ(all[2].productName, hba.szHbaZVModel);
  EXPECT_STREQ(all[3].productName, "SATA By Device");
  EXPECT_STREQ(all[4].productName, "SAS Subsystem");
  EXPECT_STREQ(all[5].productName, "USB Device");
  EXPECT_STREQ(all[6].productName, "Listed Array");
  // No database knows this vendor, so the listed name is used without its bracketed part and the
  // vendor name stays empty.
  EXPECT_STREQ(all[7].productName, "Ethernet controller");
  EXPECT_STREQ(all[7].vendorName, "");
}

// ---- model tables --------------------------------------------------------------------

TEST(PciModels, NicTableLookup) {
  for (int i = 0; i < nic_hw_count; ++i) {
    const nic_hw_db& r = nic_hw[i];
    // The extra high bits must make no difference: only the low 16 bits of the vendor and device
    // ids are compared. Names are compared instead of pointers because a later row with the same
    // ids finds the first one.
    const nic_hw_db* found = get_nic_hw_info(r.pci_ven | 0x10000, r.pci_dev | 0x70000, r.pci_sub_ven, r.pci_sub_dev);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->pname, r.pname);  // the first row of these ids
  }
  EXPECT_EQ(get_nic_hw_info(0x1aaa, 0x0001, 0x103c, 0x0001), nullptr);
}

TEST(PciModels, FibreChannelTableLookupAndFallBack) {
  char name[128] = "";
  // 7 is neither of the two results the function writes, so it shows that an unknown board leaves
  // the flag alone.
  int fcoe = 7;
  EXPECT_EQ(getFcaHostCntlrModel(0x12345678, name, &fcoe), 18);
  EXPECT_STREQ(name, "Generic FCHBA Model");
  EXPECT_EQ(fcoe, 7);
  // Both outputs are optional, and the model number is returned without them.
  EXPECT_EQ(getFcaHostCntlrModel(0x12345678, nullptr, nullptr), 18);

  bool sawConverged = false, sawPlain = false;
  for (int i = 0; i < gFcaHbaCount; ++i) {
    const FCA_HBA_LIST& r = gFcaHbaList[i];
    if (find_fca_hba(r.ulBoardId) != &r) continue;  // a later row of the same board id is never used
    // Set again for each row, so that an expected 0 has to be written by the call and is not left
    // over.
    fcoe = 7;
    EXPECT_EQ(getFcaHostCntlrModel(static_cast<int>(r.ulBoardId), name, &fcoe), r.bRegModel);
    EXPECT_STREQ(name, r.szHbaZVModel);
    // The flag follows from the model name: a name with "Converged" or "Flex" in it gives 1, any
    // other gives 0.
    bool converged = std::strstr(r.szHbaZVModel, "Converged") || std::strstr(r.szHbaZVModel, "Flex");
    EXPECT_EQ(fcoe, converged ? 1 : 0);
    (converged ? sawConverged : sawPlain) = true;
  }
  // If the table held only one kind, the loop would pass without ever checking the other value of
  // the flag.
  EXPECT_TRUE(sawConverged && sawPlain) << "the table should hold both kinds of adapter";
}

// ---- the default simulated host -----------------------------------------------------

TEST(PciInventoryDefaultHost, InventoryOfTheDefaultProfile) {
  SimHost sim;
  ASSERT_TRUE(sim.ok());
  // The SMBIOS table has to be loaded first, because PCIinit takes the slot numbers and slot types
  // from its records.
  ASSERT_EQ(SmBiosInit(1), 0);
  EXPECT_EQ(PCIinit(), 0);
  auto all = rows();
  EXPECT_EQ(all.size(), 9u);  // the bridges are not kept
  PCIDevice d{};
  ASSERT_EQ(getPCIDevice(1, 0, 2, &d), 0);
  EXPECT_STREQ(d.productName, "KVR Management Controller (KVR 4 Standard Series)");
  ASSERT_EQ(getPCIDevice(0x5c, 0, 0, &d), 0);
  EXPECT_EQ(d.slot, 1);
  EXPECT_EQ(d.slotType, 0xb6);
  // The expected name is looked up with the row's own ids, so the check follows the model table if
  // a name there changes.
  EXPECT_STREQ(d.productName, get_nic_hw_info(d.vendorID, d.deviceID, d.subsystemVendorID, d.subsystemID)->pname);
  EXPECT_STREQ(d.devName, "vmnic2");
  ASSERT_EQ(getPCIDevice(0, 0x17, 0, &d), 0);
  EXPECT_STREQ(d.productName, "CV620 Series SATA AHCI Controller");
  // No slot record and no listed slot apply to this function, which is reported as slot 0.
  EXPECT_EQ(d.slot, 0);
  ASSERT_EQ(getPCIDevice(1, 0, 4, &d), 0);
  EXPECT_STREQ(d.productName, "ZV Virtual USB 1.1 Controller");
  EXPECT_EQ(rows(2).size(), 2u);
  // The list made here is the one the supported-server test reads.
  EXPECT_EQ(system_is_supported(4), 1);
  // This test uses SimHost directly, without the destructor of PciHost, so it must release the
  // global inventory and the SMBIOS data itself.
  PCI_deInit();
  SmBiosDeinit();
}

}  // namespace
