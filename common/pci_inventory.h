// The host's PCI functions, read once at start from the shared PCI list file
// (QVS_OPT_DIR "/" PCI_LIST_FILE, made from "localcli hardware pci list" when
// missing), named from the PCI name databases and the maker's model tables,
// and placed in physical slots from the SMBIOS slot records. Bridges are not kept.
#pragma once
#include <cstdint>
#include <cstdio>

#include "common/pci_models.h"
#include "common/pci_names.h"
#include "common/qvs_globals.h"

#define PCI_LIST_FILE "pcilist.txt"
#define PCI_LIST_COMMAND "/sbin/localcli hardware pci list"

struct PCIDevice {
  int segmentNum;
  int busNum;
  int deviceNum;
  int functionNum;
  int classCode;
  int subClassCode;
  int progIF;
  int deviceID;
  int vendorID;
  int revisionID;
  int cacheLineSize;
  int subsystemID;
  int subsystemVendorID;
  char vendorName[128];
  char productName[128];
  char revisionStr[32];
  int slot;      // physical slot, 0 when unknown
  int slotType;  // SMBIOS slot type; 1 without a slot, 0 when the slot is not in SMBIOS
  int IRQ;
  int status;
  uint32_t BaseAddressReg[6];
  uint32_t BARtype[6];
  uint32_t BARsize[6];
  char devName[128];  // VMkernel name
  char busdevfuncStr[16];
  char driverName[128];
  char slotDescr[128];
};

// Parse buffer of one listed function, laid out like a type-0 configuration header.
struct PCIDEV_CONFIG_HEADER {
  uint16_t VendorID;
  uint16_t DeviceID;
  uint16_t Command;
  uint16_t Status;
  uint8_t RevisionID;
  uint8_t ProgIf;
  uint8_t SubClass;
  uint8_t BaseClass;
  uint8_t CacheLineSize;
  uint8_t LatencyTimer;
  uint8_t HeaderType;
  uint8_t BIST;
  uint32_t BaseAddressReg[6];
  uint32_t CardBusCISPointer;
  uint16_t SubVendorID;
  uint16_t SubSystemID;
  uint32_t ExpansionROMBaseAddress;
  uint32_t Reserved[2];
  uint8_t InterruptLine;
  uint8_t InterruptPin;
  uint8_t MinGnt;
  uint8_t MaxLat;
  char deviceName[128];
};

// One usable SMBIOS slot record: the PCI location its slot holds.
typedef struct _DEVFNTOSLOTMAP {
  int bus;
  int devfn;  // device << 3 | function
  int slot;
} PCI_SLOT_MAP;

// Builds the inventory once: -1 when it has already run; otherwise 0 or -1
// from the slot map, or, when the list had to be made, 0 for a list made and
// -1 when the command failed or printed nothing.
int PCIinit();
int PCI_deInit();

// A newly allocated copy (free() it) of every row (classCode 0) or of the rows
// of one class, in list order, and their number. 0, or -1 before PCIinit or
// without memory.
int getPciDeviceInfo(PCIDevice** pTbl, unsigned* devCount, int classCode);
int getPCIDevice(int bus, int dev, int fn, PCIDevice* out);
int getPCIDeviceSlotNum(int bus, int dev, int fn, unsigned* slot);
// Slot of a location from the SMBIOS slot map (the function is not compared); 0 when none.
int getPCISlotNum(int bus, int dev, int fn, int* slot);
int getDeviceCount(int classCode);

// Runs the list command into a temporary file beside `path` and moves it into
// place only when the command succeeded and printed something, so a failed
// run never leaves an empty list for later starts. `path` is a host path.
// 0 when the list was made, else -1.
int makePciListFile(const char* path);
// The same only when the file is missing: 1 when it was there already.
int ensurePciListFile(const char* path);

// Diagnostics to standard output.
void printPCIDeviceData(const PCIDevice* d);
void printAllPCIDevices();
void printPCIDevices(int classCode);
void printSlotTable();
