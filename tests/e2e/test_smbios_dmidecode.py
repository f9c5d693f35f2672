"""The simulated SMBIOS image decoded twice: by Debian's dmidecode and by ours
(tools/qvs_smbios_dump). The BIOS, system, slot and onboard-device fields must agree."""
import os
import re
import shutil
import subprocess

import pytest

BUILD_DIR = os.environ.get("QVS_BUILD_DIR", "")
DUMP = os.path.join(BUILD_DIR, "qvs_smbios_dump")
DEVICE = "/vmfs/devices/char/mem/smbios"

pytestmark = pytest.mark.skipif(shutil.which("dmidecode") is None, reason="dmidecode is not installed")


def dmidecode(image):
    """{type: [ {field: value} ]} from dmidecode's text."""
    out = subprocess.run(["dmidecode", "--from-dump", image, "-t", "0,1,9,41"], capture_output=True, text=True,
                         check=True, timeout=30).stdout
    assert "SMBIOS 2.8 present." in out
    records = {}
    for block in out.split("\n\n"):
        m = re.search(r"^Handle 0x([0-9A-Fa-f]+), DMI type (\d+),", block, re.M)
        if not m:
            continue
        fields = {"handle": int(m.group(1), 16)}
        for line in block.splitlines():
            fm = re.match(r"^\t([^\t:][^:]*): (.*)$", line)
            if fm:
                fields[fm.group(1)] = fm.group(2)
        records.setdefault(int(m.group(2)), []).append(fields)
    return records


def ours(env):
    """{type: [ {field: value} ]} from our decoder's dump."""
    out = subprocess.run([DUMP, "0", "1", "9", "41"], capture_output=True, text=True, check=True, env=env,
                         timeout=30).stdout
    records = {}
    current = None
    for line in out.splitlines():
        m = re.match(r"^.* record #\d+  \(Type (\d+)\)$", line)
        if m:
            current = {}
            records.setdefault(int(m.group(1)), []).append(current)
            continue
        fm = re.match(r"^  (\w+): ?(.*)$", line)
        if fm and current is not None:
            current[fm.group(1)] = fm.group(2)
    for rec in records.get(9, []):
        devfn = int(rec["devFuncNum"], 16)
        rec["bus address"] = "%04x:%02x:%02x.%x" % (int(rec["segmentGroupNum"]), int(rec["busNum"], 16),
                                                   devfn >> 3, devfn & 7)
    for rec in records.get(41, []):
        rec["bus address"] = "%04x:%02x:%02x.%x" % (int(rec["wSegment"]), int(rec["byBusNumber"], 16),
                                                   int(rec["byDeviceNumber"], 16), int(rec["byFunctionNumber"], 16))
    return records


def pairs(theirs, mine, fields):
    assert len(theirs) == len(mine)
    for t, m in zip(theirs, mine):
        assert int(m["handle"], 16) == t["handle"]
        for their_name, our_name in fields:
            assert m[our_name] == t[their_name], (their_name, t, m)


@pytest.mark.parametrize("overrides", [
    None,
    {"smbios": {"system": {"manufacturer": "Vendel Systems", "product": "VX 9000", "serial": "S-0001",
                           "uuid": "00112233-4455-6677-8899-aabbccddeeff", "sku": "SKU 1", "family": "Vendel"},
                "bios": {"vendor": "Vendel", "version": "2.4.1", "release_date": "01/02/2021"},
                "slots": [{"handle": 2304, "designation": "Riser 1 Slot 4", "id": 4, "bus": "0x3b",
                           "device": 2, "function": 0}],
                "onboard": [{"handle": 10496, "reference": "NIC 1", "bus": "0xaf", "device": 3,
                             "function": 1, "segment": 1}]}},
], ids=["default", "other-server"])
def test_dmidecode_agrees_with_our_decoder(make_sim_host, overrides):
    host = make_sim_host(overrides)
    theirs = dmidecode(host.path(DEVICE))
    mine = ours(host.env)
    for t in (0, 1, 9, 41):
        assert theirs.get(t), f"dmidecode found no type {t}"

    pairs(theirs[0], mine[0], [("Vendor", "vendor"), ("Version", "version"), ("Release Date", "releaseDate")])
    for t, m in zip(theirs[1], mine[1]):
        m["systemUUID"] = m["systemUUID"].lower()
        t["UUID"] = t["UUID"].lower()
    pairs(theirs[1], mine[1], [("Manufacturer", "manufacturer"), ("Product Name", "productName"),
                               ("Serial Number", "serialNumber"), ("UUID", "systemUUID"),
                               ("SKU Number", "skuNumber"), ("Family", "family")])
    pairs(theirs[9], mine[9], [("Designation", "slotDesignation"), ("ID", "slotID"), ("Bus Address", "bus address")])
    pairs(theirs[41], mine[41], [("Reference Designation", "byReference"), ("Type Instance", "byDevTypeInstance"),
                                 ("Bus Address", "bus address")])
