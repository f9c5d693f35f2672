/*
 * Builds SMBIOS tables byte by byte and places them where the simulated host keeps its device
 * file. A test joins structures with smbios_concat(), puts an entry point before them with
 * smbios_image(), and hands the result to SmbiosHost::write(). The image functions hold no state,
 * while SmbiosHost owns a folder and the process-wide QVS_ROOT.
 */
#include "smbios_image.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim_fixture.h"

Bytes smbios_structure(uint8_t type, uint16_t handle, const Bytes& formatted, const std::vector<std::string>& strings) {
  // The length byte covers the 4-byte header and the formatted part, not the strings. The handle
  // is stored low byte first: 0x0100 becomes 00 01.
  Bytes out = {type, static_cast<uint8_t>(4 + formatted.size()), static_cast<uint8_t>(handle & 0xff),
               static_cast<uint8_t>(handle >> 8)};
  out.insert(out.end(), formatted.begin(), formatted.end());
  for (const std::string& s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  // A string set ends with an extra zero, and an empty set is two zeros.
  if (strings.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes smbios_concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes smbios_system(uint8_t length, const std::string& manufacturer, const std::string& family, const Bytes& uuid) {
  Bytes f = {1, 2, 3, 4};
  f.insert(f.end(), uuid.begin(), uuid.end());
  f.push_back(6);  // wake-up type
  f.push_back(5);
  f.push_back(6);
  // Cuts the record to the wanted length: 27 keeps all 23 bytes after the header, 8 keeps only the
  // four string numbers.
  f.resize(length - 4);
  return smbios_structure(1, 0x0100, f, {manufacturer, "Tessaro QX360", "v1", "SER123", "SKU-9", family});
}

Bytes smbios_image(const Bytes& table, size_t offset, uint8_t eps, long table_length) {
  Bytes out(offset, 0xAA);
  // Never smaller than 0x1f, so the fixed offsets written below fit even when eps is shorter; only
  // eps bytes are copied out.
  Bytes ep(eps < 0x1f ? 0x1f : eps, 0);
  std::memcpy(ep.data(), "_SM_", 4);
  ep[5] = eps;
  ep[6] = 2;
  ep[7] = 8;
  std::memcpy(ep.data() + 16, "_DMI_", 5);
  uint16_t len = static_cast<uint16_t>(table_length < 0 ? table.size() : table_length);
  ep[22] = len & 0xff;
  ep[23] = len >> 8;
  out.insert(out.end(), ep.begin(), ep.begin() + eps);
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

SmbiosHost::SmbiosHost() : root_(make_temp_dir("smbios")) {
  std::filesystem::create_directories(root_ + "/vmfs/devices/char/mem");
  std::filesystem::create_directories(root_ + "/opt/qvs");
  std::filesystem::create_directories(root_ + "/tmp");
  std::filesystem::create_directories(root_ + "/.sim");
  ::setenv("QVS_ROOT", root_.c_str(), 1);
}

SmbiosHost::~SmbiosHost() {
  ::unsetenv("QVS_ROOT");
  remove_tree(root_);
}

void SmbiosHost::write(const Bytes& image) const {
  std::ofstream(root_ + "/vmfs/devices/char/mem/smbios", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

void SmbiosHost::write_file(const std::string& host_path, const std::string& text) const {
  std::string path = root_ + host_path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
