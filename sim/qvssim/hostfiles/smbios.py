"""The host's SMBIOS device: an SMBIOS 2.x image (entry point, then the
structure table) built from the profile's "smbios" key.

Profile shape (every key optional; handles are the profile's own, so that the
maker's correlation records can point at slots and onboard devices):

  "smbios": {
    "version": "2.8",
    "bios": {"vendor", "version", "release_date", "segment", "rom_size_kb",
             "characteristics" (hex, 8 bytes), "ext_characteristics" ([2 bytes]),
             "bios_release" ([major, minor]), "ec_release" ([major, minor])},
    "system": {"manufacturer", "product", "version", "serial", "uuid", "wakeup",
               "sku", "family"},
    "slots": [{"handle", "designation", "type", "width", "usage", "length", "id",
               "characteristics1", "characteristics2", "segment", "bus", "device", "function"}],
    "onboard": [{"handle", "reference", "type", "enabled", "instance", "segment",
                 "bus", "device", "function"}],
    "server_system_id": "text",                                          (type 195)
    "correlations": [{"handle", "device_handle", "smbus_handle", "vendor", "device",
                      "subvendor", "subdevice", "class", "subclass", "parent_handle",
                      "flags", "type", "location", "instance", "sub_instance", "bay",
                      "enclosure", "uefi_path", "uefi_name", "name", "uefi_location",
                      "map2dev"}],                                        (type 203)
    "rack": {"rack_name", "enclosure_name", "enclosure_model", "bay",
             "total_bays", "used_bays", "enclosure_serial"},               (type 204)
    "port_map": {"version", "entries": [[8 port values], ...]},          (type 222)
    "firmware": [{"handle", "correlation_handle", "version", "text"}]     (type 240)
  }

Numbers may be given as JSON numbers or as "0x.." texts. Without an "smbios"
key no device file is written.
"""
import struct
import uuid as uuidlib

from ..layout import host_file, write_file
from ..profile import get_path
from ..profile_number import profile_number as _num

DEVICE = "/vmfs/devices/char/mem/smbios"
ENTRY_POINT_LENGTH = 0x1F


class _Structure:
    """One structure: formatted area and string set."""

    def __init__(self, stype, handle):
        self.stype = stype
        self.handle = handle
        self.body = bytearray()
        self.strings = []

    def string(self, text):
        """Adds the string reference byte (0 for none)."""
        if text is None or text == "":
            self.body.append(0)
            return
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        self.strings.append(data)
        self.body.append(len(self.strings))

    def u8(self, value):
        self.body += struct.pack("<B", _num(value) & 0xFF)

    def u16(self, value):
        self.body += struct.pack("<H", _num(value) & 0xFFFF)

    def u32(self, value):
        self.body += struct.pack("<I", _num(value) & 0xFFFFFFFF)

    def raw(self, data):
        self.body += data

    def encode(self):
        header = struct.pack("<BBH", self.stype, 4 + len(self.body), self.handle)
        strings = b"".join(s + b"\0" for s in self.strings) + b"\0"
        if not self.strings:
            strings = b"\0\0"
        return header + bytes(self.body) + strings


def _bios(entry, handle):
    s = _Structure(0, handle)
    s.string(entry.get("vendor"))
    s.string(entry.get("version"))
    s.u16(entry.get("segment", 0xF000))
    s.string(entry.get("release_date"))
    rom_kb = _num(entry.get("rom_size_kb"), 8192)
    s.u8(max(1, rom_kb // 64) - 1)
    s.raw(bytes.fromhex(entry.get("characteristics", "80 98 8b 3f 01 00 00 00").replace(" ", ""))[:8].ljust(8, b"\0"))
    for b in (entry.get("ext_characteristics") or [0x03, 0x0f])[:2]:
        s.u8(b)
    for b in (entry.get("bios_release") or [2, 10])[:2]:
        s.u8(b)
    for b in (entry.get("ec_release") or [1, 46])[:2]:
        s.u8(b)
    return s


def _system(entry, handle):
    s = _Structure(1, handle)
    s.string(entry.get("manufacturer"))
    s.string(entry.get("product"))
    s.string(entry.get("version"))
    s.string(entry.get("serial"))
    # Stored as SMBIOS 2.6+ does: the first three fields little-endian.
    s.raw(uuidlib.UUID(entry.get("uuid", "00000000-0000-0000-0000-000000000000")).bytes_le)
    s.u8(entry.get("wakeup", 6))
    s.string(entry.get("sku"))
    s.string(entry.get("family"))
    return s


def _slot(entry):
    s = _Structure(9, _num(entry["handle"]))
    s.string(entry.get("designation"))
    s.u8(entry.get("type", 0xB6))
    s.u8(entry.get("width", 0x0D))
    s.u8(entry.get("usage", 0x04))
    s.u8(entry.get("length", 0x04))
    s.u16(entry.get("id", 0))
    s.u8(entry.get("characteristics1", 0x04))
    s.u8(entry.get("characteristics2", 0x01))
    s.u16(entry.get("segment", 0))
    s.u8(entry.get("bus", 0xFF))
    s.u8(((_num(entry.get("device"), 0x1F) & 0x1F) << 3) | (_num(entry.get("function"), 7) & 7))
    return s


def _onboard(entry):
    s = _Structure(41, _num(entry["handle"]))
    s.string(entry.get("reference"))
    s.u8((_num(entry.get("type"), 5) & 0x7F) | (0x80 if entry.get("enabled", True) else 0))
    s.u8(entry.get("instance", 1))
    s.u16(entry.get("segment", 0))
    s.u8(entry.get("bus", 0))
    s.u8(((_num(entry.get("device")) & 0x1F) << 3) | (_num(entry.get("function")) & 7))
    return s


def _server_system_id(text, handle):
    s = _Structure(195, handle)
    s.string(text)
    return s


def _correlation(entry):
    s = _Structure(203, _num(entry["handle"]))
    s.u16(entry.get("device_handle", 0xFFFE))
    s.u16(entry.get("smbus_handle", 0xFFFE))
    for key in ("vendor", "device", "subvendor", "subdevice"):
        s.u16(entry.get(key, 0xFFFF))
    s.u8(entry.get("class", 0xFF))
    s.u8(entry.get("subclass", 0xFF))
    s.u16(entry.get("parent_handle", 0xFFFE))
    s.u16(entry.get("flags", 0))
    for key in ("type", "location", "instance", "sub_instance", "bay", "enclosure"):
        s.u8(entry.get(key, 0))
    for key in ("uefi_path", "uefi_name", "name", "uefi_location"):
        s.string(entry.get(key))
    s.u16(entry.get("map2dev", 0xFFFE))
    return s


def _rack(entry, handle):
    s = _Structure(204, handle)
    s.string(entry.get("rack_name"))
    s.string(entry.get("enclosure_name"))
    s.string(entry.get("enclosure_model"))
    s.string(str(_num(entry.get("bay"), 0)))
    s.u8(entry.get("total_bays", 0))
    s.u8(entry.get("used_bays", 0))
    s.string(entry.get("enclosure_serial"))
    return s


def _port_map(entry, handle):
    s = _Structure(222, handle)
    entries = entry.get("entries") or []
    s.u8(entry.get("version", 1))
    s.u8(len(entries))
    for entry in entries:
        ports = [_num(p) for p in entry][:8]
        for p in ports + [0] * (8 - len(ports)):
            s.u16(p)
    return s


def _firmware(entry):
    s = _Structure(240, _num(entry["handle"]))
    s.u16(entry.get("correlation_handle", 0xFFFE))
    s.u32(entry.get("version", 0))
    s.string(entry.get("text"))
    return s


def structures(entry):
    """The structures of the table, in table order, ending with type 127."""
    out = []
    if "bios" in entry:
        out.append(_bios(entry["bios"], 0x0000))
    if "system" in entry:
        out.append(_system(entry["system"], 0x0100))
    out += [_slot(slot) for slot in entry.get("slots") or []]
    out += [_onboard(dev) for dev in entry.get("onboard") or []]
    if entry.get("server_system_id"):
        out.append(_server_system_id(entry["server_system_id"], 0xC300))
    out += [_correlation(c) for c in entry.get("correlations") or []]
    if "rack" in entry:
        out.append(_rack(entry["rack"], 0xCC00))
    if "port_map" in entry:
        out.append(_port_map(entry["port_map"], 0xDE00))
    out += [_firmware(f) for f in entry.get("firmware") or []]
    out.append(_Structure(127, 0xFEFF))
    return out


def _checksum_byte(data):
    return (-sum(data)) & 0xFF


def image(entry):
    """Entry point followed by the structure table (the table address is its file offset)."""
    encoded = [s.encode() for s in structures(entry)]
    table = b"".join(encoded)
    major, minor = (int(x) for x in str(entry.get("version", "2.8")).split(".")[:2])
    dmi = bytearray(b"_DMI_" + b"\0" + struct.pack("<HIHB", len(table), ENTRY_POINT_LENGTH, len(encoded),
                                                    ((major & 0xF) << 4) | (minor & 0xF)))
    dmi[5] = _checksum_byte(dmi)
    ep = bytearray(b"_SM_" + struct.pack("<BBBBHB", 0, ENTRY_POINT_LENGTH, major, minor,
                                          max(len(e) for e in encoded), 0) + b"\0" * 5) + dmi
    ep[4] = _checksum_byte(ep)
    assert len(ep) == ENTRY_POINT_LENGTH
    return bytes(ep) + table


def write(root, profile):
    entry = get_path(profile, "smbios")
    if not isinstance(entry, dict):
        return
    write_file(host_file(root, DEVICE), image(entry), 0o444)
