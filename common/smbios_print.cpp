// Diagnostic dumps of decoded SMBIOS records: one "name: value" line per field.
#include <cstdio>

#include "common/smbios.h"

namespace {

// The handle is padded to four digits, so 0x1a prints as 0x001a.
void heading(const char* what, int index, const SMBIOS_HEADER& h) {
  std::printf("%s record #%d  (Type %d)\n", what, index, h.byType);
  std::printf("  length: %u\n  handle: 0x%04x\n", h.byLength, h.wHandle);
}

// Taking a void pointer lets both the char and the unsigned char arrays of the records be passed
// without a cast at each call. The value must be NUL-terminated, since %s reads until it meets the
// NUL.
void text(const char* name, const void* value) { std::printf("  %s: %s\n", name, static_cast<const char*>(value)); }
// The value is widened to unsigned first, so a one-byte field holding 65 prints as 65 and not as
// the letter A.
void num(const char* name, unsigned value) { std::printf("  %s: %u\n", name, value); }
// Nothing is padded here: 0x0a prints as 0xa, unlike the four-digit handle in the heading.
void hex(const char* name, unsigned value) { std::printf("  %s: 0x%x\n", name, value); }

}  // namespace

void DmiBios_Print(const _SMBIOS_BIOS_INFORMATION* r, int count) {
  // The pointer is tested before each pass, so a null array prints nothing whatever the count, and
  // a zero or negative count ends the loop at once. The other printers here use the same guard.
  for (int i = 0; r && i < count; ++i) {
    heading("BIOS", i, r[i].header);
    text("vendor", r[i].vendor);
    text("version", r[i].version);
    text("releaseDate", r[i].releaseDate);
    // The value is a segment, so the physical address is sixteen times what is shown: 0xf000
    // stands for 0xf0000.
    hex("address", r[i].address);
    num("romSize", r[i].romSize);
    std::printf("  characteristics:");
    // The loop variable is unsigned so that a byte of 0x80 prints as 80; a sign-extended char
    // would print ffffff80.
    for (unsigned char c : r[i].characteristics) std::printf(" %02x", c);
    std::printf("\n");
    hex("extCharacteristics1", r[i].extCharacteristics1);
    hex("extCharacteristics2", r[i].extCharacteristics2);
  }
}

void DmiSystemInfo_print(const _SMBIOS_SYSTEM_INFORMATION* r, int count) {
  for (int i = 0; r && i < count; ++i) {
    heading("System Information", i, r[i].header);
    text("manufacturer", r[i].manufacturer);
    text("productName", r[i].productName);
    text("version", r[i].version);
    text("serialNumber", r[i].serialNumber);
    text("systemUUID", r[i].systemUUID);
    num("wakeupType", r[i].wakeupType);
    text("skuNumber", r[i].skuNumber);
    text("family", r[i].family);
  }
}

void DmiSystemSlot_Print(const SMBIOS_SYSTEMSLOT* r, int count) {
  for (int i = 0; r && i < count; ++i) {
    heading("System Slot", i, r[i].header);
    text("slotDesignation", r[i].slotDesignation);
    hex("slotType", r[i].slotType);
    hex("dataBusWidth", r[i].dataBusWidth);
    hex("currentUsage", r[i].currentUsage);
    hex("slotLength", r[i].slotLength);
    num("slotID", r[i].slotID);
    hex("characteristics1", r[i].characteristics1);
    hex("characteristics2", r[i].characteristics2);
    num("segmentGroupNum", r[i].segmentGroupNum);
    hex("busNum", r[i].busNum);
    // Device and function stay packed in this line: 0x1a is device 3 (0x1a >> 3) and function 2
    // (0x1a & 7).
    hex("devFuncNum", r[i].devFuncNum);
  }
}

void DmiOnboardDevicesEx_Print(const SMBIOS_ONBOARD_DEVICES_EX_INFORMATION* r, int count) {
  for (int i = 0; r && i < count; ++i) {
    heading("Onboard Device", i, r[i].header);
    text("byReference", r[i].byReference);
    num("byDeviceType", r[i].byDeviceType);
    num("byDevEnabled", r[i].byDevEnabled);
    num("byDevTypeInstance", r[i].byDevTypeInstance);
    num("wSegment", r[i].wSegment);
    hex("byBusNumber", r[i].byBusNumber);
    // The bit-fields have already split device from function, so these two can be read directly,
    // unlike devFuncNum of a slot.
    hex("byDeviceNumber", r[i].byDeviceNumber);
    hex("byFunctionNumber", r[i].byFunctionNumber);
  }
}

void DmiXKTServerSystemId_Print(const _WXSMBIOS_SERV_SYS_ID* r, int count) {
  for (int i = 0; r && i < count; ++i) {
    heading("Server System Id", i, r[i].header);
    text("serverSystemIdStr", r[i].serverSystemIdStr);
  }
}

void DmiDeviceCorrelation_Print(const WXSMBIOS_DEVICE_COR* r, int count) {
  for (int i = 0; r && i < count; ++i) {
    heading("Device Correlation", i, r[i].header);
    // This refers to the handle in the heading of a slot or onboard-device record. The padding
    // differs, so a text search must allow for it: 0x001a there is 0x1a here.
    hex("devHandle", r[i].devHandle);
    hex("smbusHandle", r[i].smbusHandle);
    hex("pciVendor", r[i].pciVendor);
    hex("pciDevice", r[i].pciDevice);
    hex("pciSubVen", r[i].pciSubVen);
    hex("pciSubDev", r[i].pciSubDev);
    hex("pciClass", r[i].pciClass);
    hex("pciSubClass", r[i].pciSubClass);
    hex("parentHandle", r[i].parentHandle);
    hex("flags", r[i].flags);
    num("devType", r[i].devType);
    num("devLoc", r[i].devLoc);
    num("devInst", r[i].devInst);
    num("devSubInst", r[i].devSubInst);
    num("bay", r[i].bay);
    num("enc", r[i].enc);
    text("uefiPath", r[i].uefiPath);
    text("uefiName", r[i].uefiName);
    text("Name", r[i].Name);
    text("uefiLoc", r[i].uefiLoc);
    hex("map2dev", r[i].map2dev);
  }
}

void DmiXKTRackLocation_Print(const _WXSMBIOS_ZQM_RACK_INFO* r, int count) {
  for (int i = 0; r && i < count; ++i) {
    heading("Rack Location", i, r[i].header);
    text("rackName", r[i].rackName);
    text("enclosureName", r[i].enclosureName);
    text("enclosureModel", r[i].enclosureModel);
    num("enclosureBayNumber", r[i].enclosureBayNumber);
    num("totalEnclosureBays", r[i].totalEnclosureBays);
    num("usedEnclosureBays", r[i].usedEnclosureBays);
    text("enclosureSerialNumber", r[i].enclosureSerialNumber);
  }
}

void DmiXKTBladePortMap_Print(const SMBIOS_NIC_PORT_MAP_INFO* r, int count) {
  for (int i = 0; r && i < count; ++i) {
    heading("Port Map", i, r[i].header);
    num("byGbxTableVersion", r[i].byGbxTableVersion);
    num("byIOBays", r[i].byIOBays);
    // The stored byIOBays is printed as it is, but the loop also stops at the array's size. A
    // count of 6 would print as 6 and be followed by entries 0 to 3 only, without reading past the
    // array.
    for (unsigned e = 0; e < r[i].byIOBays && e < SMBIOS_PORT_MAP_ENTRIES; ++e) {
      std::printf("  GbxConnectorEntry[%u]:", e);
      for (uint16_t p : r[i].GbxConnectorEntry[e].portMap) std::printf(" %04x", p);
      std::printf("\n");
    }
  }
}

void DmiFWInventory_Print(const WXSMBIOS_FW_INV* r, int count) {
  for (int i = 0; r && i < count; ++i) {
    heading("Firmware Inventory", i, r[i].header);
    // To find the PCI location by hand, match this to the handle of a device-correlation record,
    // then follow that record's own devHandle.
    hex("devHandle", r[i].devHandle);
    hex("fwPackageVer", r[i].fwPackageVer);
    text("fwPackageVerStr", r[i].fwPackageVerStr);
  }
}

void QvsFwTable_Print(const QVS_FW_TBL* r, int count) {
  for (int i = 0; r && i < count; ++i) {
    // These rows carry no SMBIOS header, so heading() cannot be used and only the index identifies
    // a row.
    std::printf("Firmware table row #%d\n", i);
    hex("busNumber", r[i].busNumber);
    hex("deviceNumber", r[i].deviceNumber);
    hex("functionNumber", r[i].functionNumber);
    text("fwPackageVerStr", r[i].fwPackageVerStr);
    text("Name", r[i].Name);
    text("uefiLoc", r[i].uefiLoc);
  }
}
