/*
 * Builds an in-memory table of the host's PCI functions and hands out copies of its rows. PCIinit
 * first reads the slot map from SMBIOS, then makes sure that the saved output of the list command
 * exists, and last parses that file, because filling a row looks up its slot in the map. Names
 * come from the PCI databases and model tables, with the host's own device name as the fallback.
 * Lookups that return rows take pciLibMutex and fail until PCIinit has run; PCI_deInit frees the
 * tables and allows another PCIinit.
 */
#include "common/pci_inventory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/pci_models.h"
#include "common/pci_names.h"
#include "common/qvs_utils.h"
#include "common/smbios.h"
#include "platform/host_root.h"

namespace {

PCIDevice* pciDevices = nullptr;
int pciDeviceCount = 0;
SMBIOS_SYSTEMSLOT* systemSlots = nullptr;
int smbSlotCount = 0;
PCI_SLOT_MAP* pciSlotTable = nullptr;
int pciSlotCount = 0;
int pciLibInitialized = 0;
std::mutex pciLibMutex;
char pciListPath[256];

const int kLineLen = 1024;
const int kEntryLines = 33;  // lines of one function after its "Address" line
const int kBaseClassBridge = 6;
const int kClassNetwork = 2;
const int kClassMassStorage = 1;

bool maker_vendor(int id) { return id == 0x103c || id == 0x1590; }

// What the list says of a function beside its configuration header.
struct ListedFunction {
  int segment = 0, bus = 0, device = 0, function = 0;
  bool bridge = false;
  int physicalSlot = 0;  // 0 when none
  char devName[128] = {};
  char driverName[128] = {};
  char slotDescr[128] = {};
};

// The value of a "Label: value" line: the text after the first ':' and the blank after it.
const char* line_value(const char* line) {
  const char* p = std::strchr(line, ':');
  if (!p) return "";
  ++p;
  // A line that ends at its colon gives an empty string, not a pointer past the terminator.
  return *p ? p + 1 : p;
}

// "Slot 6" (or, failing that, "slot 6") anywhere in a slot description.
int slot_from_description(const char* descr) {
  // The whole text is searched for the capitalised word before the other one. An occurrence
  // without a positive number is skipped, so "Slot A, Slot 3" gives 3. The blank in the format
  // also matches no blank at all, so "Slot6" gives 6.
  for (const char* fmt : {"Slot %d", "slot %d"}) {
    const char* word = fmt[0] == 'S' ? "Slot" : "slot";
    for (const char* p = std::strstr(descr, word); p; p = std::strstr(p + 1, word)) {
      int n = 0;
      if (std::sscanf(p, fmt, &n) == 1 && n > 0) return n;
    }
  }
  return 0;
}

// The label is matched along with the number, so a line with another label gives 0 and not a value
// from the wrong field.
unsigned scan_hex(const char* line, const char* fmt) {
  unsigned v = 0;
  std::sscanf(line, fmt, &v);
  return v;
}

// Reads the function's lines that follow its "Address" line, by position. A
// line missing at the end of the file leaves its field 0 or empty; a bridge's
// remaining lines are read past unparsed.
void getPCIDeviceEntry(FILE* f, PCIDEV_CONFIG_HEADER* hdr, ListedFunction* fn) {
  char line[kLineLen];
  // All 33 lines are consumed even for a bridge, which leaves the file near the next "Address"
  // line. The case numbers and kEntryLines follow the layout of the list and must change together
  // with it.
  for (int i = 1; i <= kEntryLines && pci_read_line(f, line, sizeof line); ++i) {
    if (fn->bridge) continue;
    switch (i) {
      case 1: fn->segment = scan_hex(line, "   Segment: 0x%x"); break;
      case 2: fn->bus = scan_hex(line, "   Bus: 0x%x"); break;
      case 3: fn->device = scan_hex(line, "   Slot: 0x%x"); break;
      case 4: fn->function = scan_hex(line, "   Function: 0x%x") & 7; break;
      // The scan stops at the first blank, and the width of 127 leaves room for the terminator.
      case 5: std::sscanf(line, "   VMkernel Name: %127s", fn->devName); break;
      case 7: {
        const char* name = line_value(line);
        // A leading part in angle brackets is dropped with the blank after it: "<abc> Adapter"
        // becomes "Adapter". If nothing follows the bracket, the name is empty.
        if (name[0] == '<') {
          const char* close = std::strchr(name, '>');
          if (close) name = close[1] ? close + 2 : close + 1;
        }
        pci_copy_text(hdr->deviceName, sizeof hdr->deviceName, name);
        break;
      }
      case 10: hdr->VendorID = scan_hex(line, "   Vendor ID: 0x%x"); break;
      case 11: hdr->DeviceID = scan_hex(line, "   Device ID: 0x%x"); break;
      case 12: hdr->SubVendorID = scan_hex(line, "   SubVendor ID: 0x%x"); break;
      case 13: hdr->SubSystemID = scan_hex(line, "   SubDevice ID: 0x%x"); break;
      case 14: {
        // The list prints both class bytes as one number: 0x0200 gives base class 2 and subclass
        // 0.
        unsigned cls = scan_hex(line, "   Device Class: 0x%x");
        hdr->BaseClass = (cls >> 8) & 0xff;
        hdr->SubClass = cls & 0xff;
        fn->bridge = hdr->BaseClass == kBaseClassBridge;
        break;
      }
      case 16: hdr->ProgIf = scan_hex(line, "   Programming Interface: 0x%x"); break;
      case 17: hdr->RevisionID = scan_hex(line, "   Revision ID: 0x%x"); break;
      case 19: {
        int irq = 0;
        std::sscanf(line, "   IRQ: %d", &irq);
        hdr->InterruptLine = irq & 0xff;
        break;
      }
      case 25: std::sscanf(line, "   Module Name: %127s", fn->driverName); break;
      case 27: {
        // The host prints 4294967295 for "no slot"; only the low byte is meaningful.
        long long slot = 0;
        // 4294967295 does not fit an int, hence the wider type.
        std::sscanf(line, "   Physical Slot: %lld", &slot);
        fn->physicalSlot = (slot & 0xff) == 0xff ? 0 : static_cast<int>(slot & 0xff);
        break;
      }
      case 28: pci_copy_text(fn->slotDescr, sizeof fn->slotDescr, line_value(line)); break;
      default: break;
    }
  }
}

// The names of a row from the databases and the maker's model tables.
void getVendorAndProductName(PCIDevice* d) {
  int subVen = d->subsystemVendorID;
  int subDev = d->subsystemID;
  // The real subsystem IDs go to the lookup for the maker's own devices, for subsystem 0x3381, for
  // network devices and for mass storage other than subclasses 1 and 6. The remaining devices are
  // looked up with -1 for both.
  if (!maker_vendor(d->vendorID) && d->subsystemID != 0x3381) {
    bool keep = d->classCode == kClassNetwork ||
                (d->classCode == kClassMassStorage && d->subClassCode != 1 && d->subClassCode != 6);
    if (!keep) subVen = subDev = -1;
  }
  char vendor[PCI_NAME_LEN] = {};
  char product[PCI_NAME_LEN] = {};
  int rc = pci_get_device_name(d->vendorID, d->deviceID, subVen, subDev, vendor, product);
  std::snprintf(d->vendorName, sizeof d->vendorName, "%s", vendor);
  // Without a match the product name stays empty, which lets addPciDevice fall back on the host's
  // name.
  if (rc == 0) std::snprintf(d->productName, sizeof d->productName, "%s", product);

  // The model tables below cover boards with the maker's subsystem vendor ID, and a name found
  // there replaces the one from the database.
  if (!maker_vendor(d->subsystemVendorID)) return;
  if (d->classCode == kClassNetwork) {
    const nic_hw_db* hw = get_nic_hw_info(d->vendorID, d->deviceID, d->subsystemVendorID, d->subsystemID);
    if (hw && hw->pname) std::snprintf(d->productName, sizeof d->productName, "%s", hw->pname);
  }
  if (d->subClassCode == 4) {
    // The key has the subsystem vendor in the low half and the subsystem ID in the high half:
    // 0x1590 and 0x0201 give 0x02011590.
    uint32_t board = static_cast<uint32_t>(d->subsystemVendorID) | static_cast<uint32_t>(d->subsystemID) << 16;
    if (const FCA_HBA_LIST* hba = find_fca_hba(board))
      std::snprintf(d->productName, sizeof d->productName, "%s", hba->szHbaZVModel);
  }
}

// Expects a zeroed row, as calloc gives it: the check for an empty product name further down
// relies on that.
void addPciDevice(PCIDevice* d, const PCIDEV_CONFIG_HEADER* hdr, const ListedFunction* fn) {
  d->segmentNum = fn->segment;
  d->busNum = fn->bus;
  d->deviceNum = fn->device;
  d->functionNum = fn->function;
  d->classCode = hdr->BaseClass;
  d->subClassCode = hdr->SubClass;
  d->progIF = hdr->ProgIf;
  d->vendorID = hdr->VendorID;
  d->deviceID = hdr->DeviceID;
  d->revisionID = hdr->RevisionID;
  d->subsystemVendorID = hdr->SubVendorID;
  d->subsystemID = hdr->SubSystemID;
  d->IRQ = hdr->InterruptLine;
  d->status = 0x10;

  // This controller's database entry is less precise than the host's own name.
  if (d->vendorID == 0x103c && d->deviceID == 0x193f)
    std::snprintf(d->productName, sizeof d->productName, "%s", hdr->deviceName);
  else
    getVendorAndProductName(d);
  if (!d->productName[0]) std::snprintf(d->productName, sizeof d->productName, "%s", hdr->deviceName);

  // A slot of 0 here means that SMBIOS lists none for this device.
  getPCISlotNum(d->busNum, d->deviceNum, d->functionNum, &d->slot);
  if (d->slot != 0) {
    // The type stays 0 if no SMBIOS record has this slot ID.
    d->slotType = 0;
    for (int i = 0; i < smbSlotCount; ++i)
      if (systemSlots[i].slotID == d->slot) {
        d->slotType = systemSlots[i].slotType;
        break;
      }
  } else {
    // The type is settled before the caller tries the list's own slot number, so a row of type 1
    // can still end up with a nonzero slot.
    d->slotType = 1;
  }
  std::snprintf(d->revisionStr, sizeof d->revisionStr, "%02x", d->revisionID);
}

// Bridges and functions without a class are not kept.
bool kept_base_class(unsigned base) { return base != kBaseClassBridge && base != 0; }

// Two passes: count the functions to keep, then fill that many rows.
int getPCIDevicesFrom_HDWARE_PCI_LIST(const char* path) {
  const std::string file = platform::host_path(path);
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return -1;
  char line[kLineLen];
  int count = 0;
  while (pci_read_line(f, line, sizeof line)) {
    if (!std::strstr(line, "Device Class:")) continue;
    // The count sizes the array, so this pass must apply the same kept_base_class test as the
    // filling pass.
    if (kept_base_class((scan_hex(line, "   Device Class: 0x%x") >> 8) & 0xff)) ++count;
  }
  std::fclose(f);
  if (count == 0) return -1;

  pciDevices = static_cast<PCIDevice*>(std::calloc(count, sizeof(PCIDevice)));
  if (!pciDevices) return -1;
  f = std::fopen(file.c_str(), "r");
  if (!f) {
    std::free(pciDevices);
    pciDevices = nullptr;
    return -1;
  }
  int filled = 0;
  // The bound on filled protects the array if the file has gained entries since it was counted.
  while (filled < count && pci_read_line(f, line, sizeof line)) {
    if (!std::strstr(line, "Address")) continue;
    char address[16] = {};
    std::sscanf(line, "   Address: %15s", address);
    PCIDEV_CONFIG_HEADER hdr = {};
    ListedFunction fn;
    getPCIDeviceEntry(f, &hdr, &fn);
    // An entry cut off before its class line still has base class 0 and is dropped here.
    if (!kept_base_class(hdr.BaseClass)) continue;
    PCIDevice* d = &pciDevices[filled++];
    addPciDevice(d, &hdr, &fn);
    std::snprintf(d->slotDescr, sizeof d->slotDescr, "%s", fn.slotDescr);
    // The SMBIOS slot comes first, then the list's physical slot, and last a number found in the
    // slot description.
    if (d->slot == 0) d->slot = fn.physicalSlot >= 1 ? fn.physicalSlot : slot_from_description(fn.slotDescr);
    // A zero is put in front of the address: "000:03:00.0" becomes "0000:03:00.0". With 14
    // characters taken from the address, the text and its terminator need at most 16 bytes.
    std::snprintf(d->busdevfuncStr, sizeof d->busdevfuncStr, "0%.14s", address);
    std::snprintf(d->devName, sizeof d->devName, "%s", fn.devName);
    std::snprintf(d->driverName, sizeof d->driverName, "%s", fn.driverName);
  }
  std::fclose(f);
  pciDeviceCount = filled;
  return 0;
}

// The slot map: every SMBIOS slot record that names a PCI location.
int getPCISlotTableFromSmBios() {
  unsigned char* recs = nullptr;
  int n = 0;
  if (getSmbiosRecordsByType(SMBIOS_TYPE_SYSTEM_SLOT, &recs, &n) != 0) return -1;
  // The record array now belongs to this module and stays allocated until PCI_deInit, because
  // addPciDevice reads the slot types from it.
  systemSlots = reinterpret_cast<SMBIOS_SYSTEMSLOT*>(recs);
  smbSlotCount = n;
  pciSlotTable = static_cast<PCI_SLOT_MAP*>(std::calloc(n, sizeof(PCI_SLOT_MAP)));
  if (!pciSlotTable) return -1;
  for (int i = 0; i < n; ++i) {
    // A bus or device number of 0xff marks a slot without a PCI location. Such records stay in
    // systemSlots but get no map entry, so pciSlotCount can be smaller than smbSlotCount.
    if (systemSlots[i].busNum == 0xff || systemSlots[i].devFuncNum == 0xff) continue;
    pciSlotTable[pciSlotCount++] = {systemSlots[i].busNum, systemSlots[i].devFuncNum, systemSlots[i].slotID};
  }
  return pciSlotCount > 0 ? 0 : -1;
}

// Class 0 stands for every row; a negative class matches none.
bool in_class(const PCIDevice& d, int classCode) {
  return classCode == 0 || (classCode > 0 && d.classCode == classCode);
}

// The caller holds pciLibMutex.
int count_in_class(int classCode) {
  int n = 0;
  for (int i = 0; i < pciDeviceCount; ++i) n += in_class(pciDevices[i], classCode);
  return n;
}

// The result points into pciDevices and is valid only while the caller holds pciLibMutex.
const PCIDevice* find_device(int bus, int dev, int fn) {
  for (int i = 0; i < pciDeviceCount; ++i)
    if (pciDevices[i].busNum == bus && pciDevices[i].deviceNum == dev && pciDevices[i].functionNum == fn)
      return &pciDevices[i];
  return nullptr;
}

}  // namespace

// The output goes to a temporary name beside the target and is renamed only when complete, so a
// reader does not meet a half-written list. The process ID in the name keeps two processes from
// writing to the same temporary file.
int makePciListFile(const char* path) {
  const std::string tmp = std::string(path) + ".tmp" + std::to_string(::getpid());
  const std::string cmd = std::string(PCI_LIST_COMMAND " > ") + tmp + " 2>/dev/null";
  int status = qvs_systemCmd(cmd.c_str());
  const std::string tmpFile = platform::host_path(tmp);
  struct stat st;
  // Empty output counts as a failure even if the command reports success, because an existing list
  // file is later used without a look at its content.
  if (status == 0 && ::stat(tmpFile.c_str(), &st) == 0 && st.st_size > 0 &&
      std::rename(tmpFile.c_str(), platform::host_path(path).c_str()) == 0)
    return 0;
  ::unlink(tmpFile.c_str());
  return -1;
}

// Returns 1 when the file was already there, 0 when it was made now and -1 when that failed. An
// existing file is kept as it is, so a hardware change shows only after the file is removed.
int ensurePciListFile(const char* path) {
  struct stat st;
  if (::stat(platform::host_path(path).c_str(), &st) == 0) return 1;
  return makePciListFile(path);
}

// Returns -1 if already initialised. Otherwise the result is that of the slot map when the list
// file existed, or that of making the list.
int PCIinit() {
  if (pciLibInitialized) return -1;
  std::snprintf(pciListPath, sizeof pciListPath, "%s/%s", QVS_OPT_DIR, PCI_LIST_FILE);
  int rc = getPCISlotTableFromSmBios();
  int made = ensurePciListFile(pciListPath);
  if (made != 1) rc = made;
  // The outcome is not part of the result: without a readable list the library still counts as
  // initialised, with no devices.
  getPCIDevicesFrom_HDWARE_PCI_LIST(pciListPath);
  pciLibInitialized = 1;
  return rc;
}

// Copies handed out earlier stay valid, since they share no memory with these tables. Calling it
// twice is harmless because the pointers are null after the first call.
int PCI_deInit() {
  std::lock_guard<std::mutex> lock(pciLibMutex);
  std::free(systemSlots);
  std::free(pciSlotTable);
  std::free(pciDevices);
  systemSlots = nullptr;
  pciSlotTable = nullptr;
  pciDevices = nullptr;
  smbSlotCount = pciSlotCount = pciDeviceCount = 0;
  pciLibInitialized = 0;
  return 0;
}

// On success the caller frees the array with free(), even when the count is 0. Failures after the
// argument check leave a null pointer and a count of 0.
int getPciDeviceInfo(PCIDevice** pTbl, unsigned* devCount, int classCode) {
  if (!pTbl || !devCount) return -1;
  *pTbl = nullptr;
  *devCount = 0;
  std::lock_guard<std::mutex> lock(pciLibMutex);
  if (!pciLibInitialized) return -1;
  // Counting and copying happen under one lock, so the number of matches cannot change between
  // them.
  const int n = count_in_class(classCode);
  // At least one element, so the caller always has something to free.
  PCIDevice* copy = static_cast<PCIDevice*>(std::calloc(n > 0 ? n : 1, sizeof(PCIDevice)));
  if (!copy) return -1;
  int k = 0;
  for (int i = 0; i < pciDeviceCount; ++i)
    if (in_class(pciDevices[i], classCode)) copy[k++] = pciDevices[i];
  *pTbl = copy;
  *devCount = static_cast<unsigned>(k);
  return 0;
}

// Fills a copy made under the lock, so the caller can keep it after PCI_deInit. When no device
// matches, out is left unchanged.
int getPCIDevice(int bus, int dev, int fn, PCIDevice* out) {
  std::lock_guard<std::mutex> lock(pciLibMutex);
  if (!pciLibInitialized || !out) return -1;
  const PCIDevice* d = find_device(bus, dev, fn);
  if (!d) return -1;
  *out = *d;
  return 0;
}

// The lock is taken inside getPCIDevice, so this must not be called with pciLibMutex held: the
// mutex is not recursive.
int getPCIDeviceSlotNum(int bus, int dev, int fn, unsigned* slot) {
  PCIDevice d;
  if (!slot || getPCIDevice(bus, dev, fn, &d) != 0) return -1;
  *slot = static_cast<unsigned>(d.slot);
  return 0;
}

int getPCISlotNum(int bus, int dev, int /*fn*/, int* slot) {
  *slot = 0;
  // The function number is ignored, since all functions of a device share its slot. The upper five
  // bits of devfn are the device, so 0x18 matches device 3. The first match wins, and without one
  // the slot stays 0.
  for (int i = 0; i < pciSlotCount; ++i)
    if (pciSlotTable[i].bus == bus && (pciSlotTable[i].devfn >> 3) == dev) {
      *slot = pciSlotTable[i].slot;
      break;
    }
  return 0;
}

// Takes the lock around count_in_class, which getPciDeviceInfo calls directly because it already
// holds it. Before PCIinit the result is 0.
int getDeviceCount(int classCode) {
  std::lock_guard<std::mutex> lock(pciLibMutex);
  return count_in_class(classCode);
}

void printPCIDeviceData(const PCIDevice* d) {
  std::printf("%s %04x:%04x sub %04x:%04x class %02x/%02x/%02x rev %s irq %d slot %d type %d\n"
              "  vendor \"%s\" product \"%s\" vmk \"%s\" driver \"%s\" slot \"%s\"\n",
              d->busdevfuncStr, d->vendorID, d->deviceID, d->subsystemVendorID, d->subsystemID,
              d->classCode, d->subClassCode, d->progIF, d->revisionStr, d->IRQ, d->slot, d->slotType,
              d->vendorName, d->productName, d->devName, d->driverName, d->slotDescr);
}

void printPCIDevices(int classCode) {
  PCIDevice* rows = nullptr;
  unsigned n = 0;
  // Printing works on a copy, so the lock is not held during the output.
  if (getPciDeviceInfo(&rows, &n, classCode) != 0) return;
  for (unsigned i = 0; i < n; ++i) printPCIDeviceData(&rows[i]);
  std::free(rows);
}

void printAllPCIDevices() { printPCIDevices(0); }

void printSlotTable() {
  // The devfn is printed undivided: 0x1a stands for device 3, function 2.
  for (int i = 0; i < pciSlotCount; ++i)
    std::printf("bus 0x%02x devfn 0x%02x slot %d\n", pciSlotTable[i].bus, pciSlotTable[i].devfn,
                pciSlotTable[i].slot);
}
