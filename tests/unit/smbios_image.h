// Builds SMBIOS images for tests and installs them as the simulated host's
// SMBIOS device.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// One structure: header, formatted bytes after the header, string set.
Bytes smbios_structure(uint8_t type, uint16_t handle, const Bytes& formatted,
                       const std::vector<std::string>& strings = {});
Bytes smbios_concat(std::initializer_list<Bytes> parts);

// A type-1 record of the given formatted length (8 to 27) with strings
// manufacturer, product, version, serial, sku, family and the 16 UUID bytes.
Bytes smbios_system(uint8_t length, const std::string& manufacturer, const std::string& family,
                    const Bytes& uuid = Bytes(16, 0x11));

// Entry point (anchor at `offset`, entry-point length `eps`, table length
// `table_length`, or the table's size when negative) followed by the table.
Bytes smbios_image(const Bytes& table, size_t offset = 0, uint8_t eps = 0x1f, long table_length = -1);

// A fresh simulated host folder holding the image as its SMBIOS device;
// QVS_ROOT points at it until the object is destroyed.
class SmbiosHost {
 public:
  SmbiosHost();
  ~SmbiosHost();
  void write(const Bytes& image) const;
  void write_file(const std::string& host_path, const std::string& text) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};
