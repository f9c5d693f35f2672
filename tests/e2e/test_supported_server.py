"""qvshelper's supported-server check (-S) and its start-up refusal, on simulated servers."""
import os
import subprocess

import pytest

BUILD_DIR = os.environ.get("QVS_BUILD_DIR", "")
QVSHELPER = os.path.join(BUILD_DIR, "qvshelper")
VERSION = "650.11.3.0-10"


def gen5_pci_list():
    lines = ["0000:01:00.2", "   Address: 0000:01:00.2", "   Segment: 0x0000", "   Bus: 0x01", "   Slot: 0x00",
             "   Function: 0x2", "   VMkernel Name: ", "   Vendor Name: ZV", "   Device Name: Controller Channel",
             "   Configured Owner: VMkernel", "   Current Owner: VMkernel", "   Vendor ID: 0x103c",
             "   Device ID: 0x3307", "   SubVendor ID: 0x1590", "   SubDevice ID: 0x00e4",
             "   Device Class: 0x0880", ""]
    return "\n".join(lines) + "\n"


CASES = {
    "default": (None, 0),
    "other maker, any family": ({"smbios": {"system": {"manufacturer": "Vendel", "family": "Other"}}}, 0),
    "maker, unsupported family": ({"smbios": {"system": {"family": "Synergy"}}}, 1),
    "generation-5 controller": ({"localcli": {"hardware pci list": {"text": gen5_pci_list()}}}, 1),
    "no SMBIOS device": ({"smbios": None}, 1),
}


def texts(host):
    return [r["text"] for r in host.syslog() if r.get("ident") == "qvshelper"]


@pytest.mark.parametrize("name", list(CASES))
def test_check_only(make_sim_host, name):
    overrides, status = CASES[name]
    host = make_sim_host(overrides)
    # Options after -S are not read.
    run = subprocess.run([QVSHELPER, "-f", "-S", "-Q"], env=host.env, capture_output=True, text=True, timeout=60)
    assert run.returncode == status, run.stderr
    assert texts(host) == [f"qvs ver {VERSION}: Running check for supported server..."]
    # Nothing of the start-up ran: no collector, no folders made.
    assert not os.path.exists(host.path("/etc/config/ent_mib"))


def test_start_refused_on_unsupported_server(make_sim_host):
    host = make_sim_host(CASES["maker, unsupported family"][0])
    run = subprocess.run([QVSHELPER, "-f"], env=host.env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 1, run.stderr
    assert texts(host) == [f"qvs ver {VERSION}: Server not supported."]
    assert not os.path.exists(host.path("/etc/config/ent_mib"))
