// Prints the decoded SMBIOS records of the host (QVS_ROOT selects a simulated
// one) and the firmware table, one "name: value" line per field.
// Usage: qvs_smbios_dump [type ...]   (no type: every decoded type)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/smbios.h"

namespace {

// Fetches the whole array of one type and gives it, with the record count, to that type's printer.
// The array belongs to this function once the lookup succeeds, so it is freed after the switch. A
// failed lookup returns before that and prints nothing.
void print_type(int type) {
  unsigned char* recs = nullptr;
  int n = 0;
  if (getSmbiosRecordsByType(type, &recs, &n) != 0) return;
  // There is no default case: a type the lookup accepts but no printer handles gives no output,
  // and its array is still freed below.
  switch (type) {
    case SMBIOS_TYPE_BIOS: DmiBios_Print(reinterpret_cast<_SMBIOS_BIOS_INFORMATION*>(recs), n); break;
    case SMBIOS_TYPE_SYSTEM: DmiSystemInfo_print(reinterpret_cast<_SMBIOS_SYSTEM_INFORMATION*>(recs), n); break;
    case SMBIOS_TYPE_SYSTEM_SLOT: DmiSystemSlot_Print(reinterpret_cast<SMBIOS_SYSTEMSLOT*>(recs), n); break;
    case SMBIOS_TYPE_ONBOARD_DEVICES_EX:
      DmiOnboardDevicesEx_Print(reinterpret_cast<SMBIOS_ONBOARD_DEVICES_EX_INFORMATION*>(recs), n);
      break;
    case SMBIOS_TYPE_SERVER_SYSTEM_ID:
      DmiXKTServerSystemId_Print(reinterpret_cast<_WXSMBIOS_SERV_SYS_ID*>(recs), n);
      break;
    case SMBIOS_TYPE_DEVICE_CORRELATION:
      DmiDeviceCorrelation_Print(reinterpret_cast<WXSMBIOS_DEVICE_COR*>(recs), n);
      break;
    case SMBIOS_TYPE_RACK_LOCATION: DmiXKTRackLocation_Print(reinterpret_cast<_WXSMBIOS_ZQM_RACK_INFO*>(recs), n); break;
    case SMBIOS_TYPE_PORT_MAP: DmiXKTBladePortMap_Print(reinterpret_cast<SMBIOS_NIC_PORT_MAP_INFO*>(recs), n); break;
    case SMBIOS_TYPE_FW_INVENTORY: DmiFWInventory_Print(reinterpret_cast<WXSMBIOS_FW_INV*>(recs), n); break;
  }
  std::free(recs);
}

}  // namespace

int main(int argc, char** argv) {
  if (SmBiosInit(0) != 0) {
    std::fprintf(stderr, "no SMBIOS data\n");
    return 1;
  }
  std::vector<int> types;
  // atoi yields 0 for text that does not start with a number, so such an argument selects type 0.
  for (int i = 1; i < argc; ++i) types.push_back(std::atoi(argv[i]));
  if (types.empty()) types = {0, 1, 9, 41, 195, 203, 204, 222, 240};
  for (int t : types) print_type(t);
  // The firmware table is part of the full dump only; naming even one type leaves it out.
  if (argc == 1) {
    QVS_FW_TBL* table = nullptr;
    int count = 0;
    getQvsFwTable(&table, &count);
    QvsFwTable_Print(table, count);
  }
  SmBiosDeinit();
  return 0;
}
