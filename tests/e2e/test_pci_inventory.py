"""qvshelper's PCI inventory at start-up on simulated servers: the list file it
shares with the other programs, and the start-up message when the inventory fails."""
import os
import signal
import subprocess

from harness.simhost import wait_until

BUILD_DIR = os.environ.get("QVS_BUILD_DIR", "")
QVSHELPER = os.path.join(BUILD_DIR, "qvshelper")
FAILED = "qvs PCI initialization failed. Some functionality may not exist."


def start_until_past_pci(host):
    """Runs qvshelper in the foreground until start-up is past the PCI step, then stops it."""
    proc = subprocess.Popen([QVSHELPER, "-f"], env=host.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # The entity-MIB folder is made three steps after the PCI inventory.
        wait_until(lambda: os.path.isdir(host.path("/etc/config/ent_mib")) or proc.poll() is not None,
                   timeout=60, what="start-up past the PCI inventory")
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return [r["text"] for r in host.syslog() if r.get("ident") == "qvshelper"]


def test_default_server_builds_the_inventory(make_sim_host):
    host = make_sim_host()
    texts = start_until_past_pci(host)
    assert os.path.isdir(host.path("/etc/config/ent_mib"))
    assert FAILED not in texts
    with open(host.path("/opt/qvs/pcilist.txt")) as f:
        listed = f.read()
    assert "   Address: 000:001:00.2" in listed
    assert not [n for n in os.listdir(host.path("/opt/qvs")) if n.startswith("pcilist.txt.tmp")]


def test_no_slot_records_is_reported_and_start_up_goes_on(make_sim_host):
    host = make_sim_host({"smbios": {"slots": []}})
    texts = start_until_past_pci(host)
    assert FAILED in texts
    assert os.path.isdir(host.path("/etc/config/ent_mib"))
