"""The host's PCI functions and PCI name databases, and the `localcli` fixture.

`localcli` is one dispatcher shared by every sub-command the programs run
("localcli hardware pci list", and whatever collector jobs add). Its output
comes from the profile, read at run time from .sim/profile.json, so a live
profile change shows at the next call:

  "localcli": {
    "<sub-command words>": {"text": "...", "exit": 0}     printed as it stands
    "<sub-command words>": {"file": "/host/path"}        a file of the simulated host
  }

The words are the arguments joined by single blanks ("hardware pci list").
"exit" (default 0) is the command's status; "stderr" is printed to standard
error. Without an entry, "hardware pci list" prints the list generated from
"pci.functions"; any other sub-command fails with status 1. Other writers add
sub-commands by adding entries, never by changing this file. A profile that
defines "fixtures.localcli" itself replaces the dispatcher.

  "pci": {
    "functions": [{
      "address": "0000:5c:00.0",              segment:bus:device.function, hex
      "vendor_id", "device_id", "subvendor_id", "subdevice_id", "class",
      "prog_if", "revision", "irq",            numbers or "0x.." texts
      "vendor_name", "device_name", "class_name",
      "vmkernel_name", "module_name",
      "physical_slot" (default 4294967295: none), "slot_description"
    }, ...],
    "names": {                                  pci.ids-format files by host path
      "/usr/share/hwdata/default.pciids.d/10-base.ids": {
        "1e21": {"name": "Vendor", "devices": {"4d25": {"name": "Device",
                 "subsystems": {"103c 7a02": "Subsystem"}}}}
      },
      "/etc/vmware/pci.ids": "raw text, written as it stands"
    }
  }

The list is the host's positional block format: a heading line with the
address, the "Address" line and 34 more "   Label: value" lines in fixed
order, then a blank line.
"""
import json
import os
import sys

try:
    from ..profile_number import profile_number as _num
except ImportError:  # run as the localcli fixture script, outside the package
    sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from profile_number import profile_number as _num

LIST_COMMAND = "hardware pci list"
NO_SLOT = 4294967295

CLASS_NAMES = {
    0x01: "Mass storage controller", 0x02: "Network controller", 0x03: "Display controller",
    0x06: "Bridge", 0x08: "System peripheral", 0x0C: "Serial bus controller",
}


def _location(address):
    seg, bus, rest = address.split(":")
    dev, fn = rest.split(".")
    return int(seg, 16), int(bus, 16), int(dev, 16), int(fn, 16)


def function_block(fn):
    seg, bus, dev, func = _location(fn["address"])
    addr = f"{seg:03x}:{bus:03x}:{dev:02x}.{func:x}"
    cls = _num(fn.get("class"))
    vmk = fn.get("vmkernel_name", "")
    module = fn.get("module_name", "None")
    lines = [
        addr,
        f"   Address: {addr}",
        f"   Segment: 0x{seg:04x}",
        f"   Bus: 0x{bus:02x}",
        f"   Slot: 0x{dev:02x}",
        f"   Function: 0x{func:x}",
        f"   VMkernel Name: {vmk}",
        f"   Vendor Name: {fn.get('vendor_name', '')}",
        f"   Device Name: {fn.get('device_name', '')}",
        "   Configured Owner: VMkernel",
        "   Current Owner: VMkernel",
        f"   Vendor ID: 0x{_num(fn.get('vendor_id')):04x}",
        f"   Device ID: 0x{_num(fn.get('device_id')):04x}",
        f"   SubVendor ID: 0x{_num(fn.get('subvendor_id')):04x}",
        f"   SubDevice ID: 0x{_num(fn.get('subdevice_id')):04x}",
        f"   Device Class: 0x{cls:04x}",
        f"   Device Class Name: {fn.get('class_name', CLASS_NAMES.get(cls >> 8, 'Other'))}",
        f"   Programming Interface: 0x{_num(fn.get('prog_if')):02x}",
        f"   Revision ID: 0x{_num(fn.get('revision')):02x}",
        f"   Interrupt Line: 0x{_num(fn.get('irq'), 255) & 0xff:02x}",
        f"   IRQ: {_num(fn.get('irq'), 255)}",
        "   Interrupt Vector: 0x00",
        "   PCI Pin: 0x00",
        "   Spawned Bus: 0x00",
        "   Flags: 0x3201",
        f"   Module ID: {fn.get('module_id', -1 if module == 'None' else 20)}",
        f"   Module Name: {module}",
        "   Chassis: 0",
        f"   Physical Slot: {_num(fn.get('physical_slot'), NO_SLOT)}",
        f"   Slot Description: {fn.get('slot_description', '')}",
        f"   Device Layer Bus Address: s{seg:08x}.{bus:02x}",
        f"   Passthru Capable: {'true' if vmk else 'false'}",
        "   Parent Device: PCI 0:0:0:0",
        "   Dependent Device: PCI 0:0:0:0",
        "   Reset Method: Function reset",
        "   FPT Sharable: true",
    ]
    return "\n".join(lines) + "\n\n"


def list_text(profile):
    functions = ((profile.get("pci") or {}).get("functions")) or []
    return "".join(function_block(fn) for fn in functions)


def names_text(entry):
    """A pci.ids-format file: vendor lines, one-tab device lines, two-tab subsystem lines."""
    if isinstance(entry, str):
        return entry
    out = ["# Simulated host PCI names\n"]
    for vendor, v in entry.items():
        out.append(f"{vendor.lower()}  {v.get('name', '')}\n")
        for device, d in (v.get("devices") or {}).items():
            out.append(f"\t{device.lower()}  {d.get('name', '')}\n")
            for sub, name in (d.get("subsystems") or {}).items():
                out.append(f"\t\t{sub.lower()}  {name}\n")
    return "".join(out)


def write(root, profile):
    from ..layout import host_file, link_fixture, write_file, write_python_fixture

    for host_path, entry in (((profile.get("pci") or {}).get("names")) or {}).items():
        write_file(host_file(root, host_path), names_text(entry).encode())
    if "localcli" in (profile.get("fixtures") or {}):
        return
    write_python_fixture(root, "localcli", __file__)
    if "/sbin/localcli" not in (profile.get("links") or {}):
        link_fixture(root, "/sbin/localcli", "localcli")


def localcli(root, args):
    """Runs one localcli call of the simulated host; returns its exit status."""
    with open(os.path.join(root, ".sim", "profile.json"), encoding="utf-8") as f:
        profile = json.load(f)
    words = " ".join(args)
    entry = (profile.get("localcli") or {}).get(words)
    if entry is None and words == LIST_COMMAND:
        entry = {"text": list_text(profile)}
    if entry is None:
        sys.stderr.write(f"Error: Unknown command or namespace {words}\n")
        return 1
    if "file" in entry:
        path = os.path.normpath(os.path.join(root, entry["file"].lstrip("/")))
        if path.startswith(root.rstrip("/") + "/") and os.path.isfile(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                sys.stdout.write(f.read())
    else:
        sys.stdout.write(entry.get("text", ""))
    sys.stderr.write(entry.get("stderr", ""))
    return int(entry.get("exit", 0))


if __name__ == "__main__":
    sys.exit(localcli(os.environ["SIM_ROOT"], sys.argv[1:]))
