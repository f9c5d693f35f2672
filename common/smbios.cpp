/*
 * Reads the host's SMBIOS image into one buffer, finds the entry point in it and decodes the
 * structures behind it into fixed-size records by type. SmBiosInit must succeed before any records
 * can be fetched. getSmbiosRecordsByType then walks the raw table under a mutex, and a table of
 * record kinds picks the record size and decoder. Unless told otherwise, SmBiosInit also joins
 * four record types into a firmware table that links version strings to PCI locations.
 * SmBiosDeinit releases the image and that table together.
 */
#include "common/smbios.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/host_root.h"

namespace {

int smbiosInitialized = 0;
// Owns the allocated image; psmbiosTable only points into it and must not be freed on its own.
unsigned char* psmbiosTableEP = nullptr;
unsigned char* psmbiosTable = nullptr;
unsigned smbiosTableLength = 0;
// Exists only between a successful SmBiosInit and SmBiosDeinit. The walks it guards can write to
// the image, because _toString replaces unprintable characters in place.
pthread_mutex_t smbiosMutex;
QVS_FW_TBL* pQvsFwTable = nullptr;
int qvsFwCount = 0;

const unsigned kEntryPointFields = 24;  // through wSTLength, the last field read

// Little-endian fields of a structure; a field past its formatted length reads 0.
unsigned byte_at(const unsigned char* s, unsigned off) { return off < s[1] ? s[off] : 0; }
// A field cut by the end of the formatted area reads 0 as a whole, not half: with length 16, a
// word at offset 15 gives 0.
unsigned word_at(const unsigned char* s, unsigned off) {
  return off + 1 < s[1] ? s[off] | (s[off + 1] << 8) : 0;
}
// The top byte is widened to unsigned before its shift, since a value of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t dword_at(const unsigned char* s, unsigned off) {
  return off + 3 < s[1] ? s[off] | (s[off + 1] << 8) | (s[off + 2] << 16) | (uint32_t(s[off + 3]) << 24) : 0;
}

void copy_text(void* dst, size_t size, const char* src) {
  std::strncpy(static_cast<char*>(dst), src, size - 1);
  static_cast<char*>(dst)[size - 1] = '\0';
}

// Copies the structure's string referenced at byte off; the field stays empty
// when the reference itself lies past the formatted area.
void copy_string(void* dst, size_t size, unsigned char* s, unsigned off, const unsigned char* end) {
  if (off >= s[1]) return;
  // The byte at off is a string number, not an offset; number 0 yields the text "Undefined" rather
  // than an empty field.
  copy_text(dst, size, _toString(s, s[1], s[off], end));
}

// The structure after s, or nullptr when s does not lie whole inside the table
// (its formatted area and the double NUL that ends its string set).
unsigned char* next_structure(unsigned char* s, const unsigned char* end) {
  if (end - s < static_cast<long>(sizeof(SMBIOS_HEADER))) return nullptr;
  unsigned len = s[1];
  // A length below the header size cannot be a real structure, and one reaching past the table
  // would let the decoders read outside it.
  if (len < sizeof(SMBIOS_HEADER) || end - s < static_cast<long>(len)) return nullptr;
  // The search starts behind the formatted area, where zero bytes are ordinary data. With length 8
  // and no strings, the two NULs lie at offsets 8 and 9 and the next structure starts at 10.
  for (unsigned char* p = s + len; p + 1 < end; ++p)
    if (p[0] == 0 && p[1] == 0) return p + 2;
  return nullptr;
}

template <typename Fn>
void for_each_structure(Fn fn) {
  const unsigned char* end = psmbiosTable + smbiosTableLength;
  unsigned char* s = psmbiosTable;
  while (s && s < end) {
    // Found before fn runs, which also proves that s lies whole inside the table; the walk ends at
    // the first structure that does not.
    unsigned char* next = next_structure(s, end);
    if (!next) break;
    fn(s, end);
    s = next;
  }
}

using Decoder = void (*)(unsigned char*, unsigned char*, int, const unsigned char*);

// The types decoded, with the size of their record and their decoder.
struct RecordKind {
  int type;
  size_t size;
  Decoder decode;
};

// Each size must be that of the record type its decoder writes, because start_record steps through
// the array by that type. A type without a row here cannot be fetched.
const RecordKind kRecordKinds[] = {
    {SMBIOS_TYPE_BIOS, sizeof(_SMBIOS_BIOS_INFORMATION), DmiBios_Decode},
    {SMBIOS_TYPE_SYSTEM, sizeof(_SMBIOS_SYSTEM_INFORMATION), DmiSystemInfo_decode},
    {SMBIOS_TYPE_SYSTEM_SLOT, sizeof(SMBIOS_SYSTEMSLOT), DmiSystemSlot_Decode},
    {SMBIOS_TYPE_ONBOARD_DEVICES_EX, sizeof(SMBIOS_ONBOARD_DEVICES_EX_INFORMATION), DmiOnboardDevicesEx_decode},
    {SMBIOS_TYPE_SERVER_SYSTEM_ID, sizeof(_WXSMBIOS_SERV_SYS_ID), DmiXKTServerSystemId_decode},
    {SMBIOS_TYPE_DEVICE_CORRELATION, sizeof(WXSMBIOS_DEVICE_COR), DmiDeviceCorrelation_decode},
    {SMBIOS_TYPE_RACK_LOCATION, sizeof(_WXSMBIOS_ZQM_RACK_INFO), DmiXKTRackLocation_decode},
    {SMBIOS_TYPE_PORT_MAP, sizeof(SMBIOS_NIC_PORT_MAP_INFO), DmiXKTBladePortMap_decode},
    {SMBIOS_TYPE_FW_INVENTORY, sizeof(WXSMBIOS_FW_INV), DmiFWInventory_decode},
};

const RecordKind* record_kind(int type) {
  for (const RecordKind& k : kRecordKinds)
    if (k.type == type) return &k;
  return nullptr;
}

template <typename Rec>
Rec* start_record(unsigned char* records, unsigned char* s, int index) {
  // The array comes zeroed from allocMemForRecords, so fields that a decoder skips stay 0 or
  // empty. The copied header keeps the handle by which records refer to each other.
  Rec* r = reinterpret_cast<Rec*>(records) + index;
  std::memcpy(&r->header, s, sizeof(SMBIOS_HEADER));
  return r;
}

// Decoded records of one type, or nullptr with count 0.
template <typename Rec>
Rec* records_of(int type, int* count) {
  unsigned char* recs = nullptr;
  // The count is 0 on failure, so loops over the missing records do not run. On success the caller
  // frees the array.
  if (getSmbiosRecordsByType(type, &recs, count) != 0) return nullptr;
  return reinterpret_cast<Rec*>(recs);
}

template <typename Rec>
bool locate(const Rec* recs, int n, uint16_t handle, QVS_FW_TBL* row) {
  bool found = false;
  for (int i = 0; i < n; ++i) {
    if (recs[i].header.wHandle != handle) continue;
    if constexpr (std::is_same_v<Rec, SMBIOS_SYSTEMSLOT>) {
      row->busNumber = recs[i].busNum;
      // Device and function share one byte: 0x1a gives device 3 (0x1a >> 3) and function 2 (0x1a &
      // 7). Onboard records were already split by their decoder.
      row->deviceNumber = recs[i].devFuncNum >> 3;
      row->functionNumber = recs[i].devFuncNum & 7;
    } else {
      row->busNumber = recs[i].byBusNumber;
      row->deviceNumber = recs[i].byDeviceNumber;
      row->functionNumber = recs[i].byFunctionNumber;
    }
    // The loop does not stop at a match, so the last record with this handle decides the location.
    found = true;
  }
  return found;
}

// Builds one row per firmware inventory record by following handles: the inventory record names a
// correlation record, which in turn names the slot or onboard device holding the PCI location.
void getFwTable() {
  int invCount = 0, corCount = 0, slotCount = 0, onbCount = 0;
  WXSMBIOS_FW_INV* inv = records_of<WXSMBIOS_FW_INV>(SMBIOS_TYPE_FW_INVENTORY, &invCount);
  WXSMBIOS_DEVICE_COR* cor = records_of<WXSMBIOS_DEVICE_COR>(SMBIOS_TYPE_DEVICE_CORRELATION, &corCount);
  SMBIOS_SYSTEMSLOT* slots = records_of<SMBIOS_SYSTEMSLOT>(SMBIOS_TYPE_SYSTEM_SLOT, &slotCount);
  auto* onb = records_of<SMBIOS_ONBOARD_DEVICES_EX_INFORMATION>(SMBIOS_TYPE_ONBOARD_DEVICES_EX, &onbCount);
  // Slots and onboard devices can stand in for each other, but without inventory or correlation
  // records there is nothing to join and no table is made.
  if (inv && cor && (slots || onb)) {
    pQvsFwTable = static_cast<QVS_FW_TBL*>(std::calloc(invCount, sizeof(QVS_FW_TBL)));
    if (pQvsFwTable) {
      qvsFwCount = invCount;
      for (int i = 0; i < invCount; ++i) {
        QVS_FW_TBL* row = &pQvsFwTable[i];
        copy_text(row->fwPackageVerStr, sizeof row->fwPackageVerStr, inv[i].fwPackageVerStr);
        for (int c = 0; c < corCount; ++c) {
          if (cor[c].header.wHandle != inv[i].devHandle) continue;
          copy_text(row->Name, sizeof row->Name, cor[c].Name);
          copy_text(row->uefiLoc, sizeof row->uefiLoc, cor[c].uefiLoc);
          // Onboard devices are searched only when no slot has the handle.
          if (!locate(slots, slotCount, cor[c].devHandle, row)) locate(onb, onbCount, cor[c].devHandle, row);
        }
      }
    }
  }
  // The rows hold copies of the texts, so the decoded records can go; free accepts the null
  // pointers of missing types.
  std::free(inv);
  std::free(cor);
  std::free(slots);
  std::free(onb);
}

}  // namespace

// Strings follow the formatted area and are numbered from 1. With "ABC", "DE" and the closing NUL,
// number 2 skips past "ABC" and returns "DE", while number 3 meets the closing NUL and returns
// "Undefined". Other results point into the image and last only until SmBiosDeinit.
const char* _toString(unsigned char* structure, unsigned formattedLength, unsigned stringNumber,
                      const unsigned char* end) {
  static const char kUndefined[] = "Undefined";
  if (!structure || stringNumber == 0) return kUndefined;
  unsigned char* p = structure + formattedLength;
  for (unsigned n = 1;; ++n) {
    if (p >= end || *p == 0) return kUndefined;
    unsigned char* q = p;
    while (q < end && *q) ++q;
    if (q >= end) return kUndefined;  // unterminated: the table is cut short
    if (n == stringNumber) {
      // Changed in the image itself, so later reads of this string see the dots too; its length
      // and its NUL stay as they are.
      for (unsigned char* c = p; c < q; ++c)
        if (*c < 32 || *c > 126) *c = '.';
      return reinterpret_cast<const char*>(p);
    }
    p = q + 1;
  }
}

int allocMemForRecords(int recType, unsigned char** records, int count) {
  const RecordKind* kind = record_kind(recType);
  // A count of 0 is a failure, which is why fetching a type that the table does not contain
  // returns -1.
  if (!records || count <= 0 || !kind) return -1;
  *records = static_cast<unsigned char*>(std::calloc(count, kind->size));
  return *records ? 0 : -1;
}

void DmiBios_Decode(unsigned char* records, unsigned char* s, int index, const unsigned char* end) {
  if (!records || !s) return;
  auto* r = start_record<_SMBIOS_BIOS_INFORMATION>(records, s, index);
  copy_string(r->vendor, sizeof r->vendor, s, 4, end);
  copy_string(r->version, sizeof r->version, s, 5, end);
  copy_string(r->releaseDate, sizeof r->releaseDate, s, 8, end);
  if (unsigned seg = word_at(s, 6)) r->address = seg;
  // The stored byte counts 64 KB blocks minus one: 127 gives (127 + 1) * 64 = 8192. The length
  // test keeps an absent field at 0 instead of turning it into 64.
  if (9 < s[1]) r->romSize = (byte_at(s, 9) + 1) * 64;
  for (unsigned i = 0; i < 8; ++i) r->characteristics[i] = byte_at(s, 10 + i);
  if (s[1] > 20) {
    r->extCharacteristics1 = byte_at(s, 18);
    r->extCharacteristics2 = byte_at(s, 19);
  }
}

void DmiSystemInfo_decode(unsigned char* records, unsigned char* s, int index, const unsigned char* end) {
  if (!records || !s) return;
  auto* r = start_record<_SMBIOS_SYSTEM_INFORMATION>(records, s, index);
  unsigned len = s[1];
  if (len > 7) {
    copy_string(r->manufacturer, sizeof r->manufacturer, s, 4, end);
    copy_string(r->productName, sizeof r->productName, s, 5, end);
    copy_string(r->version, sizeof r->version, s, 6, end);
    copy_string(r->serialNumber, sizeof r->serialNumber, s, 7, end);
  }
  // The UUID fills bytes 8 to 23 and the wake-up type is byte 24, so all of them are present from
  // length 25 on.
  if (len > 24) {
    uint32_t a = dword_at(s, 8);
    unsigned b = word_at(s, 12), c = word_at(s, 14);
    // Some firmware stores the first three fields big-endian; its version
    // field then shows the version bits byte-swapped.
    if (c != 0 && (c & 0x11d0) != 0x11d0 && (c & 0xd011) == 0xd011) {
      // A version field of 0xd011 passes the tests and is swapped to 0x11d0; one that already has
      // all the 0x11d0 bits set is left alone. The remaining eight bytes are printed in table
      // order and need no swap.
      a = __builtin_bswap32(a);
      b = __builtin_bswap16(static_cast<uint16_t>(b));
      c = __builtin_bswap16(static_cast<uint16_t>(c));
    }
    std::snprintf(reinterpret_cast<char*>(r->systemUUID), sizeof r->systemUUID,
                  "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", a, b, c, s[16], s[17], s[18], s[19], s[20],
                  s[21], s[22], s[23]);
    r->wakeupType = s[24];
    // The SKU and family references are bytes 25 and 26, so both need length 27; a shorter
    // structure gets "." as its SKU and an empty family.
    if (len >= 27) {
      copy_string(r->skuNumber, sizeof r->skuNumber, s, 25, end);
      copy_string(r->family, sizeof r->family, s, 26, end);
    } else {
      copy_text(r->skuNumber, sizeof r->skuNumber, ".");
    }
  }
}

void DmiSystemSlot_Decode(unsigned char* records, unsigned char* s, int index, const unsigned char* end) {
  if (!records || !s) return;
  auto* r = start_record<SMBIOS_SYSTEMSLOT>(records, s, index);
  copy_string(r->slotDesignation, sizeof r->slotDesignation, s, 4, end);
  r->slotType = byte_at(s, 5);
  r->dataBusWidth = byte_at(s, 6);
  r->currentUsage = byte_at(s, 7);
  r->slotLength = byte_at(s, 8);
  r->slotID = word_at(s, 9);
  r->characteristics1 = byte_at(s, 11);
  r->characteristics2 = byte_at(s, 12);
  // Without these bytes the slot has no PCI location, and segment, bus and devFuncNum stay 0.
  if (s[1] > 13) {
    r->segmentGroupNum = word_at(s, 13);
    r->busNum = byte_at(s, 15);
    r->devFuncNum = byte_at(s, 16);
  }
}

void DmiOnboardDevicesEx_decode(unsigned char* records, unsigned char* s, int index, const unsigned char* end) {
  if (!records || !s) return;
  auto* r = start_record<SMBIOS_ONBOARD_DEVICES_EX_INFORMATION>(records, s, index);
  copy_string(r->byReference, sizeof r->byReference, s, 4, end);
  // Bit 7 is the enabled flag in SMBIOS, not part of the type: 0x85 gives type 5.
  r->byDeviceType = byte_at(s, 5) & 0x7f;
  r->byDevTypeInstance = byte_at(s, 6);
  r->wSegment = word_at(s, 7);
  r->byBusNumber = byte_at(s, 9);
  // Split here, unlike the slot decoder, which keeps the combined byte: 0xe2 becomes device 28,
  // function 2.
  unsigned devfn = byte_at(s, 10);
  r->byDeviceNumber = devfn >> 3;
  r->byFunctionNumber = devfn & 7;
}

void DmiXKTServerSystemId_decode(unsigned char* records, unsigned char* s, int index, const unsigned char* end) {
  if (!records || !s) return;
  auto* r = start_record<_WXSMBIOS_SERV_SYS_ID>(records, s, index);
  // Only a structure of exactly 5 bytes is read; at other lengths the string stays empty.
  if (s[1] == 5) copy_string(r->serverSystemIdStr, sizeof r->serverSystemIdStr, s, 4, end);
}

void DmiDeviceCorrelation_decode(unsigned char* records, unsigned char* s, int index, const unsigned char* end) {
  if (!records || !s) return;
  auto* r = start_record<WXSMBIOS_DEVICE_COR>(records, s, index);
  // Handle of the slot or onboard record for this device, which getFwTable follows. The record's
  // own handle, in its header, is what the firmware inventory refers to.
  r->devHandle = word_at(s, 4);
  r->smbusHandle = word_at(s, 6);
  r->pciVendor = word_at(s, 8);
  r->pciDevice = word_at(s, 10);
  r->pciSubVen = word_at(s, 12);
  r->pciSubDev = word_at(s, 14);
  r->pciClass = byte_at(s, 16);
  r->pciSubClass = byte_at(s, 17);
  r->parentHandle = word_at(s, 18);
  r->flags = word_at(s, 20);
  r->devType = byte_at(s, 22);
  r->devLoc = byte_at(s, 23);
  r->devInst = byte_at(s, 24);
  r->devSubInst = byte_at(s, 25);
  r->bay = byte_at(s, 26);
  r->enc = byte_at(s, 27);
  copy_string(r->uefiPath, sizeof r->uefiPath, s, 28, end);
  copy_string(r->uefiName, sizeof r->uefiName, s, 29, end);
  copy_string(r->Name, sizeof r->Name, s, 30, end);
  copy_string(r->uefiLoc, sizeof r->uefiLoc, s, 31, end);
  r->map2dev = word_at(s, 32);
}

void DmiXKTRackLocation_decode(unsigned char* records, unsigned char* s, int index, const unsigned char* end) {
  if (!records || !s) return;
  auto* r = start_record<_WXSMBIOS_ZQM_RACK_INFO>(records, s, index);
  // Byte 10 is the last one used, so a shorter structure keeps just its header and the direct
  // reads of bytes 7 to 9 below stay inside it.
  if (s[1] <= 10) return;
  copy_string(r->rackName, sizeof r->rackName, s, 4, end);
  copy_string(r->enclosureName, sizeof r->enclosureName, s, 5, end);
  copy_string(r->enclosureModel, sizeof r->enclosureModel, s, 6, end);
  // The bay number is stored as text: "12" becomes 12, and "Undefined" has no leading digits and
  // becomes 0.
  r->enclosureBayNumber = static_cast<uint8_t>(std::strtoul(_toString(s, s[1], s[7], end), nullptr, 10));
  r->totalEnclosureBays = s[8];
  r->usedEnclosureBays = s[9];
  copy_string(r->enclosureSerialNumber, sizeof r->enclosureSerialNumber, s, 10, end);
}

void DmiXKTBladePortMap_decode(unsigned char* records, unsigned char* s, int index, const unsigned char* end) {
  (void)end;
  if (!records || !s) return;
  auto* r = start_record<SMBIOS_NIC_PORT_MAP_INFO>(records, s, index);
  unsigned len = s[1];
  if (len <= 5) return;
  r->byGbxTableVersion = s[4];
  // Each bay takes 16 bytes, eight port words, after the first 6: length 38 gives (38 - 6) / 16 =
  // 2 bays, the second starting at byte 22. The length test above keeps the subtraction from
  // wrapping.
  unsigned bays = (len - 6) / 16;
  // A count beyond the entries kept would lead readers past the array.
  if (bays > SMBIOS_PORT_MAP_ENTRIES) bays = SMBIOS_PORT_MAP_ENTRIES;
  r->byIOBays = bays;
  for (unsigned e = 0; e < bays; ++e)
    for (unsigned p = 0; p < 8; ++p) r->GbxConnectorEntry[e].portMap[p] = word_at(s, 6 + e * 16 + p * 2);
}

void DmiFWInventory_decode(unsigned char* records, unsigned char* s, int index, const unsigned char* end) {
  if (!records || !s) return;
  auto* r = start_record<WXSMBIOS_FW_INV>(records, s, index);
  // Refers to a device correlation record, not directly to a slot or onboard device.
  r->devHandle = word_at(s, 4);
  r->fwPackageVer = dword_at(s, 6);
  copy_string(r->fwPackageVerStr, sizeof r->fwPackageVerStr, s, 10, end);
}

// Counts the structures of the type, allocates that many records and decodes them in table order.
// The caller frees *records; on failure both outputs are cleared, and having no structure of the
// type counts as failure.
int getSmbiosRecordsByType(int recType, unsigned char** records, int* count) {
  if (records) *records = nullptr;
  if (count) *count = 0;
  const RecordKind* kind = record_kind(recType);
  if (!smbiosInitialized || !records || !kind) return -1;
  // Held over both walks, so they are not interleaved with those of another thread.
  pthread_mutex_lock(&smbiosMutex);
  int n = 0;
  for_each_structure([&](unsigned char* s, const unsigned char*) { n += s[0] == recType; });
  if (allocMemForRecords(recType, records, n) != 0) {
    pthread_mutex_unlock(&smbiosMutex);
    *records = nullptr;
    return -1;
  }
  int index = 0;
  for_each_structure([&](unsigned char* s, const unsigned char* end) {
    if (s[0] == recType && index < n) kind->decode(*records, s, index++, end);
  });
  pthread_mutex_unlock(&smbiosMutex);
  if (count) *count = n;
  return 0;
}

int SmBiosInit(int smbiosOnly) {
  // A repeated call succeeds without looking at smbiosOnly, so the firmware table depends on the
  // first successful call alone.
  if (smbiosInitialized) return 0;
  int fd = ::open(platform::host_path(SMBIOS_DEVICE_PATH).c_str(), O_RDONLY | O_SYNC | O_CLOEXEC);
  if (fd < 0) return -1;
  psmbiosTableEP = static_cast<unsigned char*>(std::malloc(SMBIOS_IMAGE_MAX));
  if (!psmbiosTableEP) {
    ::close(fd);
    return -1;
  }
  ssize_t got = ::read(fd, psmbiosTableEP, SMBIOS_IMAGE_MAX);
  ::close(fd);
  // A failed read counts as 0 bytes, so the search below finds nothing and the cleanup path runs.
  size_t nread = got > 0 ? static_cast<size_t>(got) : 0;
  for (size_t k = 0; k + 4 <= nread; k += 4) {
    if (std::memcmp(psmbiosTableEP + k, "_SM_", 4) != 0) continue;
    // The table position and length come from the image: keep both inside
    // the bytes actually read.
    unsigned epsLength = psmbiosTableEP[k + 5];
    if (k + kEntryPointFields > nread || k + epsLength > nread) break;
    // The table is taken to follow the entry point directly: an entry point at 0 with length 31
    // puts it at 31. Its length is the little-endian word at 22, so bytes 0x34 0x12 mean 0x1234.
    size_t start = k + epsLength;
    size_t length = psmbiosTableEP[k + 22] | (psmbiosTableEP[k + 23] << 8);
    // A length beyond the bytes read is cut down; a structure split by that cut is then dropped by
    // next_structure.
    if (length > nread - start) length = nread - start;
    psmbiosTable = psmbiosTableEP + start;
    smbiosTableLength = static_cast<unsigned>(length);
    pthread_mutex_init(&smbiosMutex, nullptr);
    smbiosInitialized = 1;
    break;
  }
  if (!smbiosInitialized) {
    std::free(psmbiosTableEP);
    psmbiosTableEP = nullptr;
    psmbiosTable = nullptr;
    return -1;
  }
  // Must come after the initialized flag is set, since getFwTable fetches its records through
  // getSmbiosRecordsByType. A table that could not be built does not make the start fail.
  if (!smbiosOnly) getFwTable();
  return 0;
}

// No other thread may still be fetching records here, and pointers handed out by getQvsFwTable are
// invalid afterwards. A later SmBiosInit reads the image afresh.
void SmBiosDeinit() {
  if (!smbiosInitialized) return;
  std::free(psmbiosTableEP);
  std::free(pQvsFwTable);
  psmbiosTableEP = nullptr;
  psmbiosTable = nullptr;
  pQvsFwTable = nullptr;
  qvsFwCount = 0;
  smbiosTableLength = 0;
  smbiosInitialized = 0;
  pthread_mutex_destroy(&smbiosMutex);
}

// Copies the version of the first row with this bus and device, compared on their low 8 bits and
// without the function. The buffer must have room for a whole fwPackageVerStr and is left
// untouched when no row matches.
void getFwVersionfromBios(unsigned bus, unsigned device, char* pFwVersion) {
  if (!pFwVersion) return;
  for (int i = 0; i < qvsFwCount; ++i) {
    if (pQvsFwTable[i].busNumber == (bus & 0xff) && pQvsFwTable[i].deviceNumber == (device & 0xff)) {
      std::memcpy(pFwVersion, pQvsFwTable[i].fwPackageVerStr, std::strlen(pQvsFwTable[i].fwPackageVerStr) + 1);
      return;
    }
  }
}

// Hands out the table itself, not a copy, so the caller must not free it. Before it is built the
// result is a null table with count 0.
void getQvsFwTable(QVS_FW_TBL** table, int* count) {
  if (!table || !count) return;
  *table = pQvsFwTable;
  *count = qvsFwCount;
}
