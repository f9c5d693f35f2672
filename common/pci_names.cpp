/*
 * Looks up PCI vendor and product names in pci.ids-style text files, reading each opened file
 * forward without rewinding. The vendor line is found first and the block scan continues from that
 * position, so the two steps must run in this order on the same open file. pci_get_device_name
 * directs the search: one subsystem id of the maker goes to a dedicated file, while other
 * functions go through three folders and then the host's own file. Results land in caller buffers
 * of PCI_NAME_LEN bytes.
 */
#include "common/pci_names.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/qvs_globals.h"
#include "platform/host_root.h"

namespace {

// pci_get_vendor_name scans with %1023s into a buffer of this size, so the width there must stay
// one below it.
const int kLineLen = 1024;

bool indented(char c) { return c == ' ' || c == '\t'; }

void copy_name(char* dst, const char* src) { pci_copy_text(dst, PCI_NAME_LEN, src); }

void set_name(char* dst, const std::string& text) { copy_name(dst, text.c_str()); }

struct BlockScan {
  bool device = false;
  bool subsystem = false;
  char deviceName[PCI_NAME_LEN] = {};
  char subsysName[PCI_NAME_LEN] = {};
};

// Walks one vendor's block from the current position. Device lines carry one
// indent, their subsystem lines two; a subsystem line counts only under the
// wanted device, so another device's subsystem of the same ids is never taken.
// inDevice: the wanted device's line has already been read.
void scan_vendor_block(FILE* f, int device, int subvendor, int subdevice, bool inDevice,
                       BlockScan* out) {
  // A negative id, as controller_name passes, asks for the device name alone; the subsystem
  // pattern built below is then not compared.
  const bool wantSub = subvendor >= 0 && subdevice >= 0;
  char devPat[32];
  char subPat[32];
  std::snprintf(devPat, sizeof devPat, "%04x  ", static_cast<unsigned>(device));
  std::snprintf(subPat, sizeof subPat, "%04x %04x  ", static_cast<unsigned>(subvendor),
                static_cast<unsigned>(subdevice));
  const size_t devLen = std::strlen(devPat);
  const size_t subLen = std::strlen(subPat);

  char line[kLineLen];
  while (pci_read_line(f, line, sizeof line)) {
    if (line[0] == '#') continue;
    // A blank line ends the block too, because its newline is not an indent.
    if (!indented(line[0])) break;  // the next vendor (or class list) begins
    if (indented(line[1])) {
      if (inDevice && wantSub && std::strncmp(line + 2, subPat, subLen) == 0) {
        copy_name(out->subsysName, line + 2 + subLen);
        out->subsystem = true;
        break;
      }
      continue;
    }
    if (inDevice) break;  // the wanted device's block has ended
    if (std::strncmp(line + 1, devPat, devLen) == 0) {
      copy_name(out->deviceName, line + 1 + devLen);
      out->device = true;
      inDevice = true;
      // Stopping right behind the device line leaves its subsystem lines unread, so a second scan
      // with inDevice true can pick them up.
      if (!wantSub) break;
    }
  }
}

// The maker's vendors show their model prefix in front of every product name.
void apply_maker_prefix(int vendor, const char* found, char* productName) {
  const char* prefix = vendor == 0x103c ? "ZV" : vendor == 0x1590 ? "QOR" : nullptr;
  // The prefix is searched for anywhere in the name: for 0x103c, "Ethernet 1Gb" becomes "ZV
  // Ethernet 1Gb", while a name already containing "ZV" is kept.
  if (prefix && !std::strstr(found, prefix))
    set_name(productName, std::string(prefix) + " " + found);
  else
    set_name(productName, found);
}

// Vendor, then product, in one open name file. 0 when the product was named.
int lookup_in_file(FILE* f, int vendor, int device, int subvendor, int subdevice,
                   char* vendorName, char* found) {
  char vname[PCI_NAME_LEN];
  if (pci_get_vendor_name(f, vendor, vname) != 0) return -1;
  // Stored before the product is known, so the vendor name survives a failed product lookup until
  // a later file that knows the vendor replaces it.
  set_name(vendorName, vname);
  return pci_get_product_name(f, device, subvendor, subdevice, found);
}

}  // namespace

void pci_copy_text(char* dst, size_t size, const char* src) {
  size_t n = std::strcspn(src, "\r\n");
  // size must be at least 1, since size - 1 would wrap at 0; with 128, at most 127 characters are
  // kept.
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

bool pci_read_line(FILE* f, char* buf, int size) {
  if (!std::fgets(buf, size, f)) return false;
  size_t n = std::strlen(buf);
  // No newline means either an overlong line or a last line that lacks one; in the second case the
  // loop meets the end of file at once and the line still counts.
  if (n > 0 && buf[n - 1] != '\n') {
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}

int pci_get_vendor_name(FILE* f, int vendor, char* vendorName) {
  char line[kLineLen];
  while (pci_read_line(f, line, sizeof line)) {
    if (indented(line[0])) continue;
    unsigned id = 0;
    char word[kLineLen];
    // A vendor line needs a hex id and a word after it, so comment and blank lines drop out here.
    if (std::sscanf(line, "%4x  %1023s", &id, word) != 2) continue;
    if (static_cast<int>(id) != vendor) continue;
    // The name starts at offset 6, behind four hex digits and two spaces.
    copy_name(vendorName, std::strlen(line) > 6 ? line + 6 : "");
    return 0;
  }
  return -1;
}

int pci_get_product_name(FILE* f, int device, int subvendor, int subdevice, char* productName) {
  BlockScan scan;
  scan_vendor_block(f, device, subvendor, subdevice, false, &scan);
  if (!scan.device) return -1;
  set_name(productName, scan.subsystem ? scan.subsysName : scan.deviceName);
  return 0;
}

int pci_get_product_name_from_driver(const char* folder, int vendor, int device, int subvendor,
                                     int subdevice, char* vendorName, char* productName) {
  const std::string dir = platform::host_path(folder);
  struct dirent** list = nullptr;
  int n = scandir(dir.c_str(), &list, nullptr, alphasort);
  if (n < 0) return -1;
  int rc = -1;
  for (int i = n - 1; i >= 0 && rc != 0; --i) {
    const char* name = list[i]->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    char found[PCI_NAME_LEN];
    if (lookup_in_file(f, vendor, device, subvendor, subdevice, vendorName, found) == 0) {
      // productName is written only here, so a failed search leaves the caller's buffer as it was.
      apply_maker_prefix(vendor, found, productName);
      rc = 0;
    }
    std::fclose(f);
  }
  for (int i = 0; i < n; ++i) std::free(list[i]);
  std::free(list);
  return rc;
}

namespace {

// The generation-4 management controller is named from the maker's own file:
// "device (subsystem)".
int controller_name(int vendor, int device, int subvendor, int subdevice, char* vendorName,
                    char* productName) {
  const std::string path = platform::host_path(QVS_OPT_DIR "/" PCI_IDS_CONTROLLER_FILE);
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char vname[PCI_NAME_LEN];
  if (pci_get_vendor_name(f, vendor, vname) == 0) set_name(vendorName, vname);
  BlockScan dev;
  scan_vendor_block(f, device, -1, -1, false, &dev);
  BlockScan sub;
  if (dev.device) scan_vendor_block(f, device, subvendor, subdevice, true, &sub);
  std::fclose(f);
  // Without a subsystem name the lookup fails, and since pci_get_device_name returns this result
  // directly, the other databases are not tried.
  if (!sub.subsystem) return -1;
  set_name(productName, std::string(dev.deviceName) + " (" + sub.subsysName + ")");
  return 0;
}

}  // namespace

int pci_get_device_name(int vendor, int device, int subvendor, int subdevice, char* vendorName,
                        char* productName) {
  vendorName[0] = '\0';
  if ((subvendor == 0x1590 || subvendor == 0x103c) && subdevice == 0x3381)
    return controller_name(vendor, device, subvendor, subdevice, vendorName, productName);

  for (const char* folder : {PCI_IDS_OEM_DIR, PCI_IDS_DEFAULT_DIR, PCI_IDS_DRIVER_DIR})
    if (pci_get_product_name_from_driver(folder, vendor, device, subvendor, subdevice, vendorName,
                                         productName) == 0)
      return 0;

  const std::string path = platform::host_path(PCI_IDS_HOST_FILE);
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char found[PCI_NAME_LEN];
  int rc = lookup_in_file(f, vendor, device, subvendor, subdevice, vendorName, found);
  // Names from the host file are taken as they stand, with no maker prefix added.
  if (rc == 0) set_name(productName, found);
  std::fclose(f);
  return rc;
}
