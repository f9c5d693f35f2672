/*
 * Exercises the SMBIOS reader against table images built in memory, from raw records up to the
 * firmware version lookup. Small builders produce single records, which are concatenated, wrapped
 * in an entry point by smbios_image and handed to the reader through the fixture's host. A test
 * writes the image first, then calls SmBiosInit, then queries by record type or through the
 * firmware table. The reader keeps its state between calls, so SmBiosDeinit has to run before
 * another image can be loaded. Rows returned by a query belong to the caller, and Records frees
 * them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/smbios.h"
#include "smbios_image.h"

namespace {

// The bytes start after the four-byte record header, so f[0] sits at record offset 4. Small
// numbers such as f[0] = 1 and f[4] = 3 are 1-based indexes into the string list, so the order of
// the strings matters.
Bytes bios(const std::string& vendor = "ZV") {
  Bytes f = {1, 2, 0x00, 0xf0, 3, 0x7f, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x0f, 2, 22, 1, 46};
  return smbios_structure(0, 0x0000, f, {vendor, "U30", "11/13/2019"});
}

// The id is stored low byte first and also goes into the designation text, so a test can check the
// number and the string against each other. devfn packs the device in the upper five bits and the
// function in the lower three.
Bytes slot(uint16_t handle, uint8_t bus, uint8_t devfn, uint16_t id = 1) {
  Bytes f = {1, 0xb6, 0x0d, 0x04, 0x04, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x04, 0x01, 0, 0,
             bus, devfn};
  return smbios_structure(9, handle, f, {"PCI-E Slot " + std::to_string(id)});
}

Bytes onboard(uint16_t handle, uint8_t bus, uint8_t devfn) {
  return smbios_structure(41, handle, {1, 0x85, 1, 0, 0, bus, devfn}, {"Embedded LOM 1"});
}

// Links a firmware record to a device: firmware records name this record's handle, and this record
// names the handle of a slot or onboard device. Both references are stored low byte first.
Bytes correlation(uint16_t handle, uint16_t device_handle, const std::string& name) {
  Bytes f(30, 0);
  f[0] = device_handle & 0xff;
  f[1] = device_handle >> 8;
  f[24] = 1;  // uefiPath
  f[25] = 0;  // uefiName: none
  f[26] = 2;  // Name
  f[27] = 3;  // uefiLoc
  return smbios_structure(203, handle, f, {"PciRoot(0x0)", name, "Slot loc"});
}

Bytes firmware(uint16_t handle, uint16_t correlation_handle, const std::string& version) {
  return smbios_structure(240, handle,
                          {static_cast<uint8_t>(correlation_handle & 0xff), static_cast<uint8_t>(correlation_handle >> 8),
                           1, 0, 0, 0, 1},
                          {version});
}

const Bytes kEnd = smbios_structure(127, 0xfeff, {});

// Runs one query and owns its result. The constructor asserts nothing, so callers check rc and
// count themselves. When the query fails rows stays null, which free accepts.
template <typename Rec>
struct Records {
  Rec* rows = nullptr;
  int count = 0;
  int rc = -1;
  explicit Records(int type) { rc = getSmbiosRecordsByType(type, reinterpret_cast<unsigned char**>(&rows), &count); }
  ~Records() { std::free(rows); }
};

class SmbiosTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so no reader state leaks into the next test. It
  // also follows tests that have already deinitialised or whose init failed.
  void TearDown() override { SmBiosDeinit(); }
  SmbiosHost host;
};

struct ImageCase {
  const char* name;
  Bytes image;
  int init_rc;
  int bios, system, slots;  // records expected per type
};

TEST_F(SmbiosTest, ImagesGiveOnlyTheRecordsThatLieWholeInsideWhatWasRead) {
  const Bytes table = smbios_concat({bios(), smbios_system(27, "ZV", "Tessaro"), slot(0x900, 0x5c, 0), kEnd});
  Bytes truncated = smbios_image(table);
  // Drops the end record and six more bytes, leaving "PCI-E Sl" with no terminator. The slot must
  // then vanish while the two records before it still count.
  truncated.resize(truncated.size() - kEnd.size() - 6);  // cuts into the slot's strings
  Bytes cut_entry_point = smbios_image(table, 0);
  cut_entry_point.resize(20);
  // A type 9 record with nothing after its header. It still counts as a slot, which is why that
  // case expects two.
  Bytes short_record = smbios_concat({bios(), smbios_structure(9, 0x901, {}), slot(0x900, 0x5c, 0), kEnd});
  // A length below the header's own four bytes cannot place the string set.
  Bytes below_header = smbios_concat({bios(), Bytes{9, 2, 0x01, 0x09, 0, 0}, slot(0x900, 0x5c, 0), kEnd});
  // The system record is whole except for its last NUL, so its string set never closes and the
  // record is not counted.
  Bytes endless_strings = smbios_concat({bios(), smbios_structure(1, 0x100, {1, 2, 3, 4})});
  endless_strings.resize(endless_strings.size() - 1);  // no double NUL before the end
  // The claimed table length and the bytes really read both limit the walk. A claim of 0xffff
  // still finds every record, while a claim ending 10 bytes into the system record leaves only the
  // BIOS one. Zero padding would read as type 0, the BIOS type, so a count of 1 there shows that
  // it is not taken for records.
  const ImageCase cases[] = {
      {"normal", smbios_image(table), 0, 1, 1, 1},
      {"anchor at 16", smbios_image(table, 16), 0, 1, 1, 1},
      {"anchor off the 4-byte grid", smbios_image(table, 2), -1, 0, 0, 0},
      {"bad anchor", [&] { Bytes b = smbios_image(table); b[3] = 'X'; return b; }(), -1, 0, 0, 0},
      {"empty", {}, -1, 0, 0, 0},
      {"entry point cut", cut_entry_point, -1, 0, 0, 0},
      {"truncated table", truncated, 0, 1, 1, 0},
      {"table length past the end", smbios_image(table, 0, 0x1f, 0xffff), 0, 1, 1, 1},
      {"table length shorter than the table", smbios_image(table, 0, 0x1f, static_cast<long>(bios().size()) + 10), 0,
       1, 0, 0},
      {"header-only slot record", smbios_image(short_record), 0, 1, 0, 2},
      {"string set without end", smbios_image(endless_strings), 0, 1, 0, 0},
      {"length below the header", smbios_image(below_header), 0, 1, 0, 0},
      {"zero padding after the end record", smbios_image(smbios_concat({table, Bytes(64, 0)})), 0, 1, 1, 1},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.write(c.image);
    ASSERT_EQ(SmBiosInit(0), c.init_rc);
    // The temporary lives until the end of the statement, so count is read before the rows are
    // freed.
    EXPECT_EQ(Records<_SMBIOS_BIOS_INFORMATION>(0).count, c.bios);
    EXPECT_EQ(Records<_SMBIOS_SYSTEM_INFORMATION>(1).count, c.system);
    Records<SMBIOS_SYSTEMSLOT> slots(9);
    EXPECT_EQ(slots.count, c.slots);
    // Finding no record of a type is reported like a failure: -1 and null rows, not 0 with an
    // empty array.
    EXPECT_EQ(slots.rc, c.slots ? 0 : -1);
    if (c.slots == 0) {
      EXPECT_EQ(slots.rows, nullptr);
    }
    SmBiosDeinit();
  }
}

TEST_F(SmbiosTest, MissingDeviceLeavesTheReaderUninitialised) {
  // No image has been written, so there is nothing for init to open.
  ASSERT_EQ(SmBiosInit(0), -1);
  Records<_SMBIOS_SYSTEM_INFORMATION> sys(1);
  EXPECT_EQ(sys.rc, -1);
  EXPECT_EQ(sys.rows, nullptr);
  char buf[16] = "keep";
  // The lookup returns no status here; an unchanged buffer is the only sign that nothing was
  // found.
  getFwVersionfromBios(0, 0, buf);
  EXPECT_STREQ(buf, "keep");
}

TEST_F(SmbiosTest, DecodesBiosAndSlotFields) {
  host.write(smbios_image(smbios_concat({bios(), slot(0x900, 0x3b, 0x11, 7), kEnd})));
  ASSERT_EQ(SmBiosInit(1), 0);
  Records<_SMBIOS_BIOS_INFORMATION> b(0);
  ASSERT_EQ(b.count, 1);
  EXPECT_STREQ(b.rows[0].vendor, "ZV");
  EXPECT_STREQ(b.rows[0].version, "U30");
  EXPECT_STREQ(b.rows[0].releaseDate, "11/13/2019");
  EXPECT_EQ(b.rows[0].address, 0xf000u);
  // The stored size byte is 0x7f, and sizes count from one block: (127 + 1) * 64 = 8192.
  EXPECT_EQ(b.rows[0].romSize, 128 * 64);
  EXPECT_EQ(b.rows[0].characteristics[0], 0x80);
  EXPECT_EQ(b.rows[0].extCharacteristics1, 0x03);
  EXPECT_EQ(b.rows[0].extCharacteristics2, 0x0f);
  EXPECT_EQ(b.rows[0].header.wHandle, 0);

  Records<SMBIOS_SYSTEMSLOT> s(9);
  ASSERT_EQ(s.count, 1);
  EXPECT_STREQ(s.rows[0].slotDesignation, "PCI-E Slot 7");
  EXPECT_EQ(s.rows[0].slotType, 0xb6);
  EXPECT_EQ(s.rows[0].slotID, 7);
  EXPECT_EQ(s.rows[0].busNum, 0x3b);
  // Slot rows keep the packed byte as stored; only the firmware table splits it into device and
  // function.
  EXPECT_EQ(s.rows[0].devFuncNum, 0x11);
  EXPECT_EQ(s.rows[0].header.wHandle, 0x900);

  Records<_SMBIOS_BIOS_INFORMATION> unsupported(4);
  EXPECT_EQ(unsupported.rc, -1);
  EXPECT_EQ(unsupported.rows, nullptr);
}

// Each length ends the record at a different field: 8 bytes stop after the serial number, 25 add
// the UUID and wake-up type, and 27 add SKU and family. Rows come back in image order, so the
// index matches the order written.
TEST_F(SmbiosTest, SystemRecordFieldsFollowItsLength) {
  host.write(smbios_image(smbios_concat(
      {smbios_system(8, "ZV", "F"), smbios_system(25, "ZV", "F"), smbios_system(27, "ZV", "Tessaro"), kEnd})));
  ASSERT_EQ(SmBiosInit(1), 0);
  Records<_SMBIOS_SYSTEM_INFORMATION> r(1);
  ASSERT_EQ(r.count, 3);
  auto text = [](const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s)); };
  EXPECT_EQ(text(r.rows[0].manufacturer), "ZV");
  EXPECT_EQ(text(r.rows[0].serialNumber), "SER123");
  EXPECT_EQ(text(r.rows[0].systemUUID), "");
  EXPECT_EQ(text(r.rows[0].skuNumber), "");
  EXPECT_EQ(text(r.rows[1].systemUUID), "11111111-1111-1111-1111-111111111111");
  EXPECT_EQ(r.rows[1].wakeupType, 6);
  // The two short forms differ: SKU reads "." at 25 bytes but is empty at 8.
  EXPECT_EQ(text(r.rows[1].skuNumber), ".");
  EXPECT_EQ(text(r.rows[1].family), "");
  EXPECT_EQ(text(r.rows[2].skuNumber), "SKU-9");
  EXPECT_EQ(text(r.rows[2].family), "Tessaro");
}

// Only the first three UUID fields depend on byte order; the last eight bytes print as stored. For
// example 33 22 11 00 prints as 00112233. The third field decides whether the first three are
// swapped, so the cases vary it. The builder's default UUID is all 0x11 and could not show a wrong
// order.
TEST_F(SmbiosTest, UuidByteOrder) {
  const struct {
    Bytes stored;
    const char* text;
  } cases[] = {
      // Little-endian fields, as SMBIOS 2.6 and later store them.
      {{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 1, 2, 3, 4, 5, 6, 7, 8},
       "00112233-4455-6677-0102-030405060708"},
      // Third field reads 0xd011: stored big-endian, swapped back.
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x11, 0xd0, 1, 2, 3, 4, 5, 6, 7, 8},
       "00112233-4455-11d0-0102-030405060708"},
      // 0x11d0 read as is: already in order.
      {{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0xd0, 0x11, 1, 2, 3, 4, 5, 6, 7, 8},
       "00112233-4455-11d0-0102-030405060708"},
      // Holds the bits of both patterns: no swap.
      {{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0xd1, 0xd1, 1, 2, 3, 4, 5, 6, 7, 8},
       "00112233-4455-d1d1-0102-030405060708"},
      // Zero third field: no swap.
      {{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
       "00112233-4455-0000-0102-030405060708"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    host.write(smbios_image(smbios_concat({smbios_system(27, "ZV", "Tessaro", c.stored), kEnd})));
    ASSERT_EQ(SmBiosInit(1), 0);
    Records<_SMBIOS_SYSTEM_INFORMATION> r(1);
    ASSERT_EQ(r.count, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.rows[0].systemUUID), c.text);
    SmBiosDeinit();
  }
}

TEST_F(SmbiosTest, StringsAreCleanedInTheImageAndMissingOnesReadUndefined) {
  // The tab and the byte 0xe9 are not printable ASCII, and each must come back as a dot.
  Bytes odd_slot = smbios_structure(9, 0x900, {1, 0xb6, 0x0d, 0x04, 0x04, 1, 0, 0, 0, 0, 0, 0x10, 0},
                                    {std::string("Slot\t1 caf\xe9")});
  // Asks for string 3 where only one exists.
  Bytes dangling = smbios_structure(41, 0x2900, {3, 0x85, 1, 0, 0, 2, 0}, {"only one"});
  // Index 0 means no string, so the text that is present must not be picked up.
  Bytes none = smbios_structure(41, 0x2901, {0, 0x85, 1, 0, 0, 2, 0}, {"unused"});
  std::string long_text(300, 'x');
  Bytes long_name = smbios_structure(41, 0x2902, {1, 0x85, 1, 0, 0, 2, 0}, {long_text});
  host.write(smbios_image(smbios_concat({odd_slot, dangling, none, long_name, kEnd})));
  ASSERT_EQ(SmBiosInit(1), 0);
  // Reading the same record twice must give the same text, so the cleaning has to hold up when
  // repeated on one loaded image.
  for (int pass = 0; pass < 2; ++pass) {
    Records<SMBIOS_SYSTEMSLOT> s(9);
    ASSERT_EQ(s.count, 1);
    EXPECT_STREQ(s.rows[0].slotDesignation, "Slot.1 caf.");
  }
  Records<SMBIOS_ONBOARD_DEVICES_EX_INFORMATION> o(41);
  ASSERT_EQ(o.count, 3);
  EXPECT_STREQ(o.rows[0].byReference, "Undefined");
  EXPECT_STREQ(o.rows[1].byReference, "Undefined");
  // Long text is cut to its first 127 characters rather than rejected.
  EXPECT_EQ(std::string(o.rows[2].byReference), long_text.substr(0, 127));
  EXPECT_EQ(o.rows[0].byDeviceType, 5);
  EXPECT_EQ(o.rows[0].byDevEnabled, 0);
  EXPECT_EQ(o.rows[0].byBusNumber, 2);
}

TEST_F(SmbiosTest, VendorRecords) {
  Bytes sysid = smbios_structure(195, 0xc300, {1}, {"0x00"});
  // One formatted byte more than the record above. It is still counted, but its text stays empty
  // even though string 1 exists.
  Bytes sysid_long = smbios_structure(195, 0xc301, {1, 0}, {"ignored"});
  // Bytes 1 to 4 and the final 5 are string indexes, while 16 and 9 are plain numbers. The bay
  // number is the string "7" and comes back as the integer 7.
  Bytes rack = smbios_structure(204, 0xcc00, {1, 2, 3, 4, 16, 9, 5}, {"Rack-A", "enc-1", "Enc 12", "7", "SER9"});
  // Two leading bytes, then six entries of 16 bytes. The first byte of each entry holds its
  // position plus one, so entry 3 starts at byte 50 with the value 4.
  Bytes ports(6 * 16 + 2, 0);
  ports[0] = 1;
  for (int e = 0; e < 6; ++e) ports[2 + e * 16] = static_cast<uint8_t>(e + 1);
  Bytes port_map = smbios_structure(222, 0xde00, ports);
  host.write(smbios_image(smbios_concat({sysid, sysid_long, rack, port_map, kEnd})));
  ASSERT_EQ(SmBiosInit(1), 0);

  Records<_WXSMBIOS_SERV_SYS_ID> id(195);
  ASSERT_EQ(id.count, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(id.rows[0].serverSystemIdStr), "0x00");
  EXPECT_STREQ(reinterpret_cast<char*>(id.rows[1].serverSystemIdStr), "");

  Records<_WXSMBIOS_ZQM_RACK_INFO> r(204);
  ASSERT_EQ(r.count, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(r.rows[0].rackName), "Rack-A");
  EXPECT_STREQ(reinterpret_cast<char*>(r.rows[0].enclosureModel), "Enc 12");
  EXPECT_EQ(r.rows[0].enclosureBayNumber, 7);
  EXPECT_EQ(r.rows[0].totalEnclosureBays, 16);
  EXPECT_EQ(r.rows[0].usedEnclosureBays, 9);
  EXPECT_STREQ(reinterpret_cast<char*>(r.rows[0].enclosureSerialNumber), "SER9");

  // Six connector entries: four kept, and the count says so.
  Records<SMBIOS_NIC_PORT_MAP_INFO> p(222);
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.rows[0].byGbxTableVersion, 1);
  EXPECT_EQ(p.rows[0].byIOBays, 4);
  EXPECT_EQ(p.rows[0].GbxConnectorEntry[3].portMap[0], 4);
}

// Follows the chain from firmware record to correlation record to device by handle. Every firmware
// record gets a row, in image order, even when the chain breaks: with no matching device the
// location stays zero but the names are kept, and with no correlation record only the version
// remains.
TEST_F(SmbiosTest, FirmwareTableCorrelatesInventoryWithSlotsAndOnboardDevices) {
  host.write(smbios_image(smbios_concat({
      slot(0x900, 0x3b, 0x10), onboard(0x2900, 0x02, 0x0a), onboard(0x900, 0x77, 0x08),
      correlation(0xcb00, 0x900, "Slot NIC"), correlation(0xcb01, 0x2900, "LOM"),
      correlation(0xcb02, 0x1234, "Nowhere"),
      firmware(0xf000, 0xcb00, "14.26.1040"), firmware(0xf001, 0xcb01, "20.8.41"),
      firmware(0xf002, 0xcb02, "1.0"), firmware(0xf003, 0xdead, "2.0"), kEnd})));
  ASSERT_EQ(SmBiosInit(0), 0);
  // Unlike the rows in Records, this table is not freed here.
  QVS_FW_TBL* t = nullptr;
  int n = 0;
  getQvsFwTable(&t, &n);
  ASSERT_EQ(n, 4);
  // The slot's handle also names an onboard device: the slot wins.
  EXPECT_EQ(t[0].busNumber, 0x3b);
  // devfn 0x10 splits into device 0x10 >> 3 = 2 and function 0x10 & 7 = 0; the onboard 0x0a gives
  // device 1, function 2.
  EXPECT_EQ(t[0].deviceNumber, 2);
  EXPECT_EQ(t[0].functionNumber, 0);
  EXPECT_STREQ(t[0].Name, "Slot NIC");
  EXPECT_STREQ(t[0].uefiLoc, "Slot loc");
  EXPECT_EQ(t[1].busNumber, 0x02);
  EXPECT_EQ(t[1].deviceNumber, 1);
  EXPECT_EQ(t[1].functionNumber, 2);
  for (int i : {2, 3}) {
    EXPECT_EQ(t[i].busNumber, 0);
    EXPECT_EQ(t[i].deviceNumber, 0);
  }
  EXPECT_STREQ(t[2].Name, "Nowhere");
  EXPECT_STREQ(t[3].Name, "");
  EXPECT_STREQ(t[3].fwPackageVerStr, "2.0");

  char buf[128] = "untouched";
  // The bus matches but device 3 does not, so the buffer must stay as it was.
  getFwVersionfromBios(0x3b, 3, buf);
  EXPECT_STREQ(buf, "untouched");
  getFwVersionfromBios(0x13b, 2, buf);  // only the low byte of the bus counts
  EXPECT_STREQ(buf, "14.26.1040");
  getFwVersionfromBios(0x02, 1, buf);
  EXPECT_STREQ(buf, "20.8.41");
}

TEST_F(SmbiosTest, FirmwareTableNeedsBothVendorRecordsAndIsBuiltOnlyByTheFirstInit) {
  Bytes image = smbios_image(smbios_concat({slot(0x900, 0x3b, 0x10), correlation(0xcb00, 0x900, "NIC"),
                                            firmware(0xf000, 0xcb00, "1.2"), kEnd}));
  host.write(image);
  // An init with 1 builds no firmware table, and the second init with 0 does not add one, although
  // both return 0.
  ASSERT_EQ(SmBiosInit(1), 0);
  ASSERT_EQ(SmBiosInit(0), 0);
  QVS_FW_TBL* t = nullptr;
  // Starts at -1 so that the 0 checked below must have been written by the call.
  int n = -1;
  getQvsFwTable(&t, &n);
  EXPECT_EQ(n, 0);
  SmBiosDeinit();

  // The firmware record is present but the image holds no correlation record at all, so the table
  // stays empty instead of getting an unmatched row.
  host.write(smbios_image(smbios_concat({slot(0x900, 0x3b, 0x10), firmware(0xf000, 0xcb00, "1.2"), kEnd})));
  ASSERT_EQ(SmBiosInit(0), 0);
  getQvsFwTable(&t, &n);
  EXPECT_EQ(n, 0);
  SmBiosDeinit();

  // The same image as in the first step now yields a row, which shows that the earlier 0 came from
  // the order of the init calls and that SmBiosDeinit clears that state.
  host.write(image);
  ASSERT_EQ(SmBiosInit(0), 0);
  getQvsFwTable(&t, &n);
  EXPECT_EQ(n, 1);
}

}  // namespace
