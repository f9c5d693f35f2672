// The server's SMBIOS data: the image is read once per process from the host's
// SMBIOS device, structures of one type are decoded on request into arrays of
// fixed-size records, and the firmware table (adapter firmware versions by PCI
// location) is built once from the maker's firmware-inventory and
// device-correlation records.
#pragma once
#include <cstdint>

#define SMBIOS_DEVICE_PATH "/vmfs/devices/char/mem/smbios"
#define SMBIOS_IMAGE_MAX 65536

// Structure types this reader decodes.
#define SMBIOS_TYPE_BIOS 0
#define SMBIOS_TYPE_SYSTEM 1
#define SMBIOS_TYPE_SYSTEM_SLOT 9
#define SMBIOS_TYPE_ONBOARD_DEVICES_EX 41
#define SMBIOS_TYPE_SERVER_SYSTEM_ID 195
#define SMBIOS_TYPE_DEVICE_CORRELATION 203
#define SMBIOS_TYPE_RACK_LOCATION 204
#define SMBIOS_TYPE_PORT_MAP 222
#define SMBIOS_TYPE_FW_INVENTORY 240

#pragma pack(push, 1)
// The SMBIOS 2.x entry point as it lies in the image.
struct _SMBIOSEntryPoint {
  char achAnchor[4];  // "_SM_"
  uint8_t byChecksum;
  uint8_t byEPSLength;
  uint8_t byMajor;
  uint8_t byMinor;
  uint16_t wMaxStructSize;
  uint8_t byRevision;
  uint8_t abyFormatted[5];
  char achDmiAnchor[5];  // "_DMI_"
  uint8_t byDmiChecksum;
  uint16_t wSTLength;
  uint32_t dwSTAddress;
  uint16_t wNumStructs;
  uint8_t byBcdRevision;
};

struct SMBIOS_HEADER {
  uint8_t byType;
  uint8_t byLength;  // formatted area, header included
  uint16_t wHandle;
};
#pragma pack(pop)

// Decoded records. Each starts with a copy of its structure's header; texts
// are NUL-terminated and cut to their field.

struct _SMBIOS_BIOS_INFORMATION {  // type 0
  SMBIOS_HEADER header;
  char vendor[128];
  char version[64];
  char releaseDate[64];
  uint32_t address;  // the starting segment as stored
  uint16_t romSize;  // KiB
  uint8_t characteristics[8];
  uint8_t extCharacteristics1;
  uint8_t extCharacteristics2;
};

struct _SMBIOS_SYSTEM_INFORMATION {  // type 1
  SMBIOS_HEADER header;
  unsigned char manufacturer[64];
  unsigned char productName[128];
  unsigned char version[128];
  unsigned char serialNumber[128];
  unsigned char systemUUID[255];
  uint8_t wakeupType;
  unsigned char skuNumber[128];
  unsigned char family[64];
};

struct SMBIOS_SYSTEMSLOT {  // type 9
  SMBIOS_HEADER header;
  char slotDesignation[128];
  uint8_t slotType;
  uint8_t dataBusWidth;
  uint8_t currentUsage;
  uint8_t slotLength;
  uint16_t slotID;
  uint8_t characteristics1;
  uint8_t characteristics2;
  uint16_t segmentGroupNum;
  uint8_t busNum;
  uint8_t devFuncNum;  // device in bits 7-3, function in bits 2-0
};

struct SMBIOS_ONBOARD_DEVICES_EX_INFORMATION {  // type 41
  SMBIOS_HEADER header;
  char byReference[128];
  uint8_t byDeviceType : 7;
  uint8_t byDevEnabled : 1;
  uint8_t byDevTypeInstance;
  uint16_t wSegment;
  uint8_t byBusNumber;
  uint8_t byFunctionNumber : 3;
  uint8_t byDeviceNumber : 5;
};

struct _WXSMBIOS_SERV_SYS_ID {  // type 195
  SMBIOS_HEADER header;
  unsigned char serverSystemIdStr[32];
};

struct WXSMBIOS_DEVICE_COR {  // type 203
  SMBIOS_HEADER header;
  uint16_t devHandle;  // the device's type-9 or type-41 structure
  uint16_t smbusHandle;
  uint16_t pciVendor;
  uint16_t pciDevice;
  uint16_t pciSubVen;
  uint16_t pciSubDev;
  uint8_t pciClass;
  uint8_t pciSubClass;
  uint16_t parentHandle;
  uint16_t flags;
  uint8_t devType;
  uint8_t devLoc;
  uint8_t devInst;
  uint8_t devSubInst;
  uint8_t bay;
  uint8_t enc;
  char uefiPath[128];
  char uefiName[128];
  char Name[128];
  char uefiLoc[128];
  uint16_t map2dev;
};

struct _WXSMBIOS_ZQM_RACK_INFO {  // type 204
  SMBIOS_HEADER header;
  unsigned char rackName[256];
  unsigned char enclosureName[128];
  unsigned char enclosureModel[128];
  uint8_t enclosureBayNumber;
  uint8_t totalEnclosureBays;
  uint8_t usedEnclosureBays;
  unsigned char enclosureSerialNumber[128];
};

#define SMBIOS_PORT_MAP_ENTRIES 4
struct GBX_CONNECTOR_ENTRY {
  uint16_t portMap[8];
};

struct SMBIOS_NIC_PORT_MAP_INFO {  // type 222
  SMBIOS_HEADER header;
  uint8_t byGbxTableVersion;
  uint8_t byIOBays;  // entries filled below, at most SMBIOS_PORT_MAP_ENTRIES
  GBX_CONNECTOR_ENTRY GbxConnectorEntry[SMBIOS_PORT_MAP_ENTRIES];
};

struct WXSMBIOS_FW_INV {  // type 240
  SMBIOS_HEADER header;
  uint16_t devHandle;  // a type-203 structure
  uint32_t fwPackageVer;
  char fwPackageVerStr[128];
};

// One firmware-inventory record placed at its device's PCI location.
struct QVS_FW_TBL {
  uint8_t busNumber;
  uint8_t deviceNumber;
  uint8_t functionNumber;
  char fwPackageVerStr[128];
  char Name[128];
  char uefiLoc[128];
};

// Reads the image once per process (and, unless smbiosOnly, builds the
// firmware table). 0 on success or when already done; -1 on failure.
int SmBiosInit(int smbiosOnly);
void SmBiosDeinit();

// A newly allocated, zeroed array of the decoded records of one type, in table
// order; the caller frees it with free(). 0 when at least one exists, else -1
// with *records NULL and *count 0.
int getSmbiosRecordsByType(int recType, unsigned char** records, int* count);

// Copies the firmware version of the first table row at this bus and device
// (function not compared) into pFwVersion (128 bytes); untouched when none.
void getFwVersionfromBios(unsigned bus, unsigned device, char* pFwVersion);
// The firmware table itself (no copy) and its row count.
void getQvsFwTable(QVS_FW_TBL** table, int* count);

// Building blocks, exposed for the decoders and their tests.
// String n of a structure's string set ("Undefined" when absent or empty),
// cleaned in place to printable ASCII. end bounds the scan (the table's end).
const char* _toString(unsigned char* structure, unsigned formattedLength, unsigned stringNumber,
                      const unsigned char* end);
int allocMemForRecords(int recType, unsigned char** records, int count);

// Each fills record index of the array from one structure; end is the table's
// end, which bounds every read of the structure and its strings.
void DmiBios_Decode(unsigned char* records, unsigned char* structure, int index, const unsigned char* end);
void DmiSystemInfo_decode(unsigned char* records, unsigned char* structure, int index, const unsigned char* end);
void DmiSystemSlot_Decode(unsigned char* records, unsigned char* structure, int index, const unsigned char* end);
void DmiOnboardDevicesEx_decode(unsigned char* records, unsigned char* structure, int index,
                                const unsigned char* end);
void DmiXKTServerSystemId_decode(unsigned char* records, unsigned char* structure, int index,
                                 const unsigned char* end);
void DmiDeviceCorrelation_decode(unsigned char* records, unsigned char* structure, int index,
                                 const unsigned char* end);
void DmiXKTRackLocation_decode(unsigned char* records, unsigned char* structure, int index,
                               const unsigned char* end);
void DmiXKTBladePortMap_decode(unsigned char* records, unsigned char* structure, int index,
                               const unsigned char* end);
void DmiFWInventory_decode(unsigned char* records, unsigned char* structure, int index, const unsigned char* end);

// Diagnostics: every field of count records to standard output, "name: value" per line.
void DmiBios_Print(const _SMBIOS_BIOS_INFORMATION* r, int count);
void DmiSystemInfo_print(const _SMBIOS_SYSTEM_INFORMATION* r, int count);
void DmiSystemSlot_Print(const SMBIOS_SYSTEMSLOT* r, int count);
void DmiOnboardDevicesEx_Print(const SMBIOS_ONBOARD_DEVICES_EX_INFORMATION* r, int count);
void DmiXKTServerSystemId_Print(const _WXSMBIOS_SERV_SYS_ID* r, int count);
void DmiDeviceCorrelation_Print(const WXSMBIOS_DEVICE_COR* r, int count);
void DmiXKTRackLocation_Print(const _WXSMBIOS_ZQM_RACK_INFO* r, int count);
void DmiXKTBladePortMap_Print(const SMBIOS_NIC_PORT_MAP_INFO* r, int count);
void DmiFWInventory_Print(const WXSMBIOS_FW_INV* r, int count);
void QvsFwTable_Print(const QVS_FW_TBL* r, int count);
