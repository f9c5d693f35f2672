/*
 * Answers the support question from two sources: a text listing of PCI functions, searched for
 * four consecutive id lines, and the first SMBIOS system record, searched for maker and family
 * names. The listing is checked first, and SMBIOS is consulted only if the controller was found
 * there. No result is kept, so each call reads both again.
 */
#include "common/supported_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/pci_inventory.h"
#include "common/qvs_utils.h"
#include "common/smbios.h"
#include "platform/host_root.h"

namespace {

// The controller's PCI function: vendor, device, then subsystem ids by generation.
const unsigned kCtlVendor = 0x103c;
const unsigned kCtlDevice = 0x3307;

// For an unknown generation the outputs are left unwritten, so the caller must set them
// beforehand.
bool subsystem_ids(int gen, unsigned* subVendor, unsigned* subDevice) {
  switch (gen) {
    case 4: *subVendor = 0x103c; *subDevice = 0x3381; return true;
    case 5: *subVendor = 0x1590; *subDevice = 0x00e4; return true;
    default: return false;
  }
}

// The next line must hold `key` with the value `want`, read with `format`.
bool next_line_is(FILE* f, const char* key, const char* format, unsigned want) {
  char line[1024];
  if (!std::fgets(line, sizeof line, f)) return false;
  unsigned v;
  // The value is compared only after sscanf reports one conversion, because v is otherwise unset.
  return std::strstr(line, key) && std::sscanf(line, format, &v) == 1 && v == want;
}

bool controller_listed(FILE* f, int gen) {
  unsigned subVendor = 0, subDevice = 0;
  bool known = subsystem_ids(gen, &subVendor, &subDevice);
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    unsigned v;
    // A "SubVendor ID:" line also contains "Vendor ID:", but the sscanf format rejects it since
    // "Sub" comes where "Vendor" must start.
    if (!std::strstr(line, "Vendor ID:") || std::sscanf(line, "   Vendor ID: 0x%x", &v) != 1 || v != kCtlVendor)
      continue;
    // Each of these calls consumes a line whether it matches or not, and the outer search resumes
    // after it.
    if (!next_line_is(f, "Device ID:", "   Device ID: 0x%x", kCtlDevice)) continue;
    if (!next_line_is(f, "SubVendor ID:", "   SubVendor ID: 0x%x", subVendor)) continue;
    if (!next_line_is(f, "SubDevice ID:", "   SubDevice ID: 0x%x", subDevice)) continue;
    // With an unknown generation the wanted subsystem ids are both 0, which a listed function
    // could match; this test keeps that from counting.
    if (known) return true;
  }
  return false;
}

bool family_supported() {
  unsigned char* recs = nullptr;
  int n = 0;
  if (getSmbiosRecordsByType(SMBIOS_TYPE_SYSTEM, &recs, &n) != 0) return false;
  // Success means at least one record exists, so the first can be read without testing n.
  const auto* sys = reinterpret_cast<const _SMBIOS_SYSTEM_INFORMATION*>(recs);
  const char* maker = reinterpret_cast<const char*>(sys->manufacturer);
  const char* family = reinterpret_cast<const char*>(sys->family);
  // A maker without "ZV" passes whatever its family; one with it needs either family name. The
  // result is computed before the free because both strings lie inside recs.
  bool ok = !std::strstr(maker, "ZV") || std::strstr(family, "Tessaro") || std::strstr(family, "Kestrune");
  std::free(recs);
  return ok;
}

}  // namespace

int system_is_supported(int KVRGen) {
  char path[256];
  std::snprintf(path, sizeof path, "%s/%s", QVS_OPT_DIR, PCI_LIST_FILE);
  // Made as the PCI inventory makes it: a failed listing leaves no empty file
  // behind for every later start to trust.
  ensurePciListFile(path);
  FILE* f = std::fopen(platform::host_path(path).c_str(), "r");
  if (!f) {
    qvs_syslog("system_is_supported(): Error opening file [%s]\n", path);
    return 0;
  }
  bool listed = controller_listed(f, KVRGen);
  std::fclose(f);
  return listed && family_supported() ? 1 : 0;
}
