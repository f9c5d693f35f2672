// PCI vendor and product names from the host's name databases (pci.ids text
// format): the controller name file in /opt/qvs, the hwdata folders of name
// files, and the hypervisor's own pci.ids.
#pragma once
#include <cstddef>
#include <cstdio>

// Every name buffer handed to these functions holds at least this many bytes.
#define PCI_NAME_LEN 128

// The controller name file lives beside the shared PCI list, in QVS_OPT_DIR.
#define PCI_IDS_CONTROLLER_FILE "pci.ids"
#define PCI_IDS_OEM_DIR "/usr/share/hwdata/oem.pciids.d"
#define PCI_IDS_DEFAULT_DIR "/usr/share/hwdata/default.pciids.d"
#define PCI_IDS_DRIVER_DIR "/usr/share/hwdata/driver.pciids.d"
#define PCI_IDS_HOST_FILE "/etc/vmware/pci.ids"

// Copies src up to its line end into dst (size bytes), cut to fit.
void pci_copy_text(char* dst, size_t size, const char* src);

// Reads one line of at most size - 1 characters into buf, dropping the rest of
// a longer line so that it never passes for the next one. false at end of file.
bool pci_read_line(FILE* f, char* buf, int size);

// Reads from the current position to the vendor's line ("vvvv  Name") and
// copies its name; the file position stays after that line. 0 found, -1 not.
int pci_get_vendor_name(FILE* f, int vendor, char* vendorName);

// Continues after a vendor line inside that vendor's block: finds the device
// line and, when both subsystem ids are 0 or more, the subsystem line of that
// device. The product name is the subsystem name when one was found, else the
// device name. 0 when the device was found, -1 otherwise.
int pci_get_product_name(FILE* f, int device, int subvendor, int subdevice, char* productName);

// One folder of name files, tried from the alphabetically last file to the
// first; the first file that names the product ends the search. The maker's
// vendors get their model prefix ("ZV", "QOR") when the name lacks it.
int pci_get_product_name_from_driver(const char* folder, int vendor, int device, int subvendor,
                                     int subdevice, char* vendorName, char* productName);

// The whole lookup. vendorName is the vendor's name, empty when none was
// found; productName is set only on success. 0 when a product name was found.
int pci_get_device_name(int vendor, int device, int subvendor, int subdevice, char* vendorName,
                        char* productName);
