"""The simulated controller channel, checked from the wire formats with a host-side client."""
import errno
import json
import os
import socket
import stat
import struct
import subprocess

import pytest

from harness.devclient import Device

EBUSY, ENODEV = errno.EBUSY, errno.ENODEV


def hdr(size, seq, cmd, svc):
    return struct.pack("<HHHH", size, seq, cmd, svc)


def query(cmd, seq=0xDEAD):
    return hdr(8, seq, cmd, 0)


def ipmi(netfn, command, data, seq=1):
    return hdr(10 + len(data), seq, 0, 1) + bytes([netfn << 2, command]) + data


def nvram_read(name, size=4, seq=1):
    return ipmi(0x36, 2, bytes([4]) + struct.pack("<H", size) + name.encode() + b"\0", seq)


def nvram_write(name, value, seq=1):
    return ipmi(0x36, 2, bytes([5]) + struct.pack("<H", len(value)) + name.encode() + b"\0" + value, seq)


def ipmi_answer(seq, netfn, command, ccode, data):
    return hdr(11 + len(data), seq, 0, 1) + bytes([(netfn + 1) << 2, command, ccode]) + data


def expected_8032():
    p = bytearray(276)
    p[0:8] = hdr(276, 0xDEAD, 0x8032, 0)
    p[26:32] = bytes.fromhex("001122334455")
    p[32:36] = bytes([10, 1, 168, 192])
    p[36:40] = bytes([0, 255, 255, 255])
    p[40:44] = bytes([1, 1, 168, 192])
    p[48:57] = b"kvr-sim01"
    return bytes(p)


def expected_8120():
    p = bytearray(512)
    p[0:8] = hdr(512, 0xDEAD, 0x8120, 0)
    p[12:16] = struct.pack("<I", 3)
    p[20:36] = bytes.fromhex("fe800000000000000211 22fffe334455".replace(" ", ""))
    p[36:40] = bytes([64, 0, 0, 0])
    for i in range(1, 12):
        p[20 + 20 * i + 18] = 0xFF  # empty slots never look like the address in use
    return bytes(p)


def exchange(dev, packet):
    """Writes one packet; returns (errno, the answer packet or None)."""
    err = dev.write(packet)
    got = dev.fetch()
    assert got is None or got[0] == "P", got
    return err, (got[1] if got else None)


def test_exclusive_open_hold_and_inject(sim_host):
    root = sim_host.root
    first = Device.channel(root, 0)
    with pytest.raises(OSError) as busy:
        Device.channel(root, 0)
    assert busy.value.errno == EBUSY

    assert sim_host.ctl("hold", instances=[1, 2])["ok"]
    for i in (1, 2):
        with pytest.raises(OSError):
            Device.channel(root, i)
    assert sim_host.ctl("open_instances") == {"ok": True, "instances": [0], "held": [1, 2]}
    assert sim_host.ctl("release", instances=[1])["ok"]
    Device.channel(root, 1).close()

    assert sim_host.ctl("inject", instance=0, hex="0c009300000000000200")["ok"]
    assert first.fetch() == ("P", bytes.fromhex("0c009300000000000200"))
    assert not sim_host.ctl("inject", instance=5, hex="00")["ok"]

    first.close()
    sim_host.wait_until(lambda: sim_host.ctl("open_instances")["instances"] == [], what="the close")
    Device.channel(root, 0).close()


def test_builtin_answers(sim_host):
    with Device.channel(sim_host.root, 0) as dev:
        cases = [
            ("ipv4 settings", query(0x0032), expected_8032()),
            ("ipv6 settings", query(0x0120), expected_8120()),
            ("WXHVM8 read", nvram_read("WXHVM8", seq=7),
             bytes.fromhex("1300" "0700" "0000" "0100" "dc" "02" "00" "04" "00" "0400" "00000000")),
            ("unknown variable", nvram_read("NOSUCH", seq=8), ipmi_answer(8, 0x36, 2, 0, bytes([4, 0x88, 0, 0]))),
            ("name without NUL", ipmi(0x36, 2, b"\x04\x04\x00AB", seq=9), ipmi_answer(9, 0x36, 2, 0xC7, b"")),
            ("unknown NetFN", ipmi(0x06, 1, b"", seq=10), ipmi_answer(10, 0x06, 1, 0xC1, b"")),
            ("unknown command", query(0x0777), None),
        ]
        for name, request, want in cases:
            assert exchange(dev, request) == (0, want), name
        # The example read as it goes over the channel: 20 bytes.
        assert nvram_read("WXHVM8", seq=7).hex() == "1400" "0700" "0000" "0100" "d8" "02" "04" "0400" + b"WXHVM8\0".hex()
    assert any(n["text"] == "unknown command" and n["cmdno"] == 0x777 for n in sim_host.notes())

    assert sim_host.ctl("set", path="controller.ipv4.address", value="10.20.30.40")["ok"]
    with Device.channel(sim_host.root, 4) as dev:
        assert exchange(dev, query(0x0032))[1][32:36] == bytes([40, 30, 20, 10])
    with open(os.path.join(sim_host.sim_dir, "profile.json")) as f:
        assert json.load(f)["controller"]["ipv4"]["address"] == "10.20.30.40"


def test_nvram_shared_by_instances_and_control(sim_host):
    value = struct.pack("<I", 300)
    with Device.channel(sim_host.root, 1) as a, Device.channel(sim_host.root, 2) as b:
        write = nvram_write("WXHVM8", value, seq=3)
        assert len(write) == 24
        assert exchange(a, write) == (0, ipmi_answer(3, 0x36, 2, 0, bytes([5, 0, 4, 0])))
        assert exchange(b, nvram_read("WXHVM8", seq=4)) == (0, ipmi_answer(4, 0x36, 2, 0, bytes([4, 0, 4, 0]) + value))
        assert sim_host.ctl("nvram_get", name="WXHVM8")["u32"] == 300

        assert sim_host.ctl("nvram_set", name="WXHVM6", value={"hex": "0102"})["ok"]
        # A value longer than the host accepts comes with its true length.
        assert exchange(a, nvram_read("WXHVM6", size=1, seq=5))[1][11:] == bytes([4, 0, 2, 0, 1, 2])
        assert sim_host.ctl("nvram_delete", name="WXHVM6")["existed"]
        assert exchange(b, nvram_read("WXHVM6", seq=6))[1][11:] == bytes([4, 0x88, 0, 0])


def _baseline(dev, request):
    err, answer = exchange(dev, request)
    assert err == 0 and answer
    return answer


def _set16(packet, offset, value):
    out = bytearray(packet)
    out[offset:offset + 2] = struct.pack("<H", value)
    return bytes(out)


def _set8(packet, offset, value):
    out = bytearray(packet)
    out[offset] = value
    return bytes(out)


SAME = "same"
NVREAD = nvram_read("WXHVM8", seq=5)
V4 = query(0x0032)
V6 = query(0x0120)

# (knob, its settings, steps of (request, expected errno, expected answer: None,
# SAME or a change of the normal answer)).
FAULT_CASES = [
    ("no_answer", {}, [(NVREAD, 0, None), (NVREAD, 0, SAME)]),
    ("no_answer", {"count": -1}, [(V4, 0, None), (V4, 0, None), (V6, 0, None)]),
    ("stale_seq", {}, [(NVREAD, 0, lambda a: _set16(a, 2, 6)), (NVREAD, 0, SAME)]),
    ("stale_seq", {"match": {"cmdno": 0x120}}, [(V4, 0, SAME), (V6, 0, lambda a: _set16(a, 2, 0xDEAE))]),
    ("wrong_netfn", {}, [(V4, 0, SAME), (NVREAD, 0, lambda a: _set8(a, 8, 0xD8)), (NVREAD, 0, SAME)]),
    ("wrong_cmd", {}, [(NVREAD, 0, lambda a: _set8(a, 9, 3))]),
    ("wrong_cmd", {}, [(V4, 0, lambda a: _set16(a, 4, 0x8033))]),
    ("ccode", {"value": 0xC0}, [(V6, 0, SAME), (NVREAD, 0, lambda a: _set8(a, 10, 0xC0))]),
    ("errcode", {"value": 7}, [(NVREAD, 0, SAME), (V6, 0, lambda a: a[:8] + struct.pack("<I", 7) + a[12:])]),
    ("truncate", {"value": 10, "count": 2}, [(V6, 0, lambda a: a[:10]), (NVREAD, 0, lambda a: a[:10]), (V6, 0, SAME)]),
    ("ebusy", {"count": 2}, [(V4, EBUSY, None), (NVREAD, EBUSY, None), (V4, 0, SAME)]),
    ("ebusy", {"match": {"instance": 9}}, [(V4, 0, SAME)]),
]


@pytest.mark.parametrize("knob,settings,steps", FAULT_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(FAULT_CASES)])
def test_fault_knobs(sim_host, knob, settings, steps):
    with Device.channel(sim_host.root, 0) as dev:
        normal = {req: _baseline(dev, req) for req, _, _ in steps}
        assert sim_host.ctl(knob, **settings)["ok"]
        for request, want_err, want in steps:
            if callable(want):
                want = want(normal[request])
            elif want == SAME:
                want = normal[request]
            assert exchange(dev, request) == (want_err, want)
        assert sim_host.ctl("clear_faults")["ok"]
        assert sim_host.ctl("faults")["faults"] == []
        assert exchange(dev, steps[0][0]) == (0, normal[steps[0][0]])
    assert not sim_host.ctl("truncate")["ok"]  # a value knob without its value
    assert not sim_host.ctl("stale_seq", match={"netfn": 1})["ok"]


def test_reset_and_packet_log(sim_host):
    root = sim_host.root
    a, b = Device.channel(root, 3), Device.channel(root, 5)
    answer = exchange(a, V4)[1]
    sim_host.ctl("ebusy")
    assert a.write(V6) == EBUSY

    assert sim_host.ctl("reset") == {"ok": True, "instances": [3, 5]}
    for dev in (a, b):
        assert dev.fetch() == ("R", b"")
        assert dev.write(V4) == ENODEV
        assert dev.ioctl(0x100)[0] == ENODEV
    with Device.channel(root, 0) as fresh:
        assert exchange(fresh, V4) == (0, answer)
    a.close()
    sim_host.wait_until(lambda: 3 not in sim_host.ctl("open_instances")["instances"], what="the close")
    with Device.channel(root, 3) as again:
        assert exchange(again, V4) == (0, answer)
    b.close()

    log = [(p["inst"], p["dir"], p["hex"], p.get("note")) for p in sim_host.packets()]
    assert log[:6] == [
        (3, "h2c", V4.hex(), None),
        (3, "c2h", answer.hex(), None),
        (3, "h2c", V6.hex(), "ebusy"),
        (3, "c2h", "", "reset"),
        (5, "c2h", "", "reset"),
        (3, "h2c", V4.hex(), "ENODEV"),
    ]
    assert log[-2:] == [(3, "h2c", V4.hex(), None), (3, "c2h", answer.hex(), None)]
    assert all(isinstance(p["t"], float) for p in sim_host.packets())


def test_layout_fixtures_and_clean_stop(make_sim_host):
    host = make_sim_host({
        "fixtures": {"localcli": {"script": 'echo "answer $1"'}},
        "links": {"/sbin/localcli": "localcli"},
        "files": {"/etc/vmware/sim.conf": {"text": "a=1\n", "mode": "0600"},
                  "/opt/qvs/blob.bin": {"hex": "00ff10"}},
        "host": {"uname": {"nodename": "esx-other"}},
        "controller": {"nvram": {"WXHVM8": None}},
    })
    with open(host.path("/.sim/uname")) as f:
        uname = dict(line.rstrip("\n").split("=", 1) for line in f)
    assert uname == {"sysname": "VMkernel", "nodename": "esx-other", "release": "6.7.0",
                     "version": "#1 SMP Release build-14320388", "machine": "x86_64"}
    conf = host.path("/etc/vmware/sim.conf")
    assert open(conf).read() == "a=1\n" and stat.S_IMODE(os.stat(conf).st_mode) == 0o600
    assert open(host.path("/opt/qvs/blob.bin"), "rb").read() == b"\x00\xff\x10"

    out = subprocess.run([host.path("/sbin/localcli"), "network", "ip list"], env=host.env,
                         capture_output=True, text=True, check=True).stdout
    assert out == "answer network\n"
    for name in ("reboot", "poweroff", "halt", "shutdown"):
        subprocess.run([host.path(f"/.sim/bin/{name}"), "-f"], env=host.env, check=True)
    subprocess.run([host.path("/sbin/reboot")], env=host.env, check=True)
    assert [(c["cmd"], c["argv"]) for c in host.commands()] == [
        ("localcli", ["network", "ip list"]), ("reboot", ["-f"]), ("poweroff", ["-f"]),
        ("halt", ["-f"]), ("shutdown", ["-f"]), ("reboot", [])]

    with Device.channel(host.root, 0) as dev:
        assert exchange(dev, nvram_read("WXHVM8"))[1][11:] == bytes([4, 0x88, 0, 0])

    assert host.stop() == 0
    node = host.path("/vmfs/devices/char/vmkdriver/zvkvr-d0ccb0")
    for path in (node, host.path("/.sim/ctl.sock"), host.path("/.sim/ready")):
        assert not os.path.exists(path), path
    with pytest.raises(OSError):
        socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET).connect(node)
