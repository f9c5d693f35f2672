"""The collector child of qvshelper on the default simulated host: its process,
its files on schedule, the marker handshake, the static-data request, the
event-log copy and its own stop signal."""
import os
import signal
import subprocess

import pytest

from harness.snmp_peers import children_of, comm, end_left_behind, proc_stat, stop_started, track_processes

BUILD_DIR = os.environ.get("QVS_BUILD_DIR", "")
QVSHELPER = os.path.join(BUILD_DIR, "qvshelper")

# The files of the jobs that run in the collector's first seconds, with their markers.
FIRST_ROUND = [
    (["/tmp/qvs-jwUsg.txt", "/tmp/qvs-mem.txt"], "/tmp/qvsjw.done"),
    (["/tmp/qvs-vsw.txt", "/tmp/qvs-ip.txt", "/tmp/qvs-ipv4.txt", "/tmp/qvs-ipv6.txt", "/tmp/qvs-route.txt",
      "/tmp/qvs-nic-list.txt"], "/tmp/qvsnic.done"),
    (["/tmp/qvs-fc.txt"], "/tmp/qvsfc.done"),
    (["/tmp/qvs-sas.txt", "/tmp/qvs-sas2.txt"], "/tmp/qvssas.done"),
    (["/tmp/qvs-ent.txt"], "/tmp/qvsent.done"),
    (["/tmp/qvs-fsys.txt"], "/tmp/qvsfsys.done"),
    (["/tmp/qvs-swrun.txt"], "/tmp/qvszqmsw.done"),
    (["/tmp/qvs-hrswrun.txt"], "/tmp/qvshrsw.done"),
]


class Agent:
    def __init__(self, sim, *args):
        self.sim = sim
        self.out = open(os.path.join(sim.workdir, "qvshelper.err"), "wb")
        self.proc = subprocess.Popen([QVSHELPER, *args], env=sim.env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        self.collector = None

    def find_collector(self):
        kids = [pid for pid in children_of(self.proc.pid) if comm(pid) == "qvs-dc"]
        return kids[0] if kids else None


@pytest.fixture
def agent(sim_host):
    before = track_processes()
    started = []

    def start(*args):
        a = Agent(sim_host, *args)
        started.append(a)
        a.collector = sim_host.wait_until(a.find_collector, 20, what="the collector child")
        return a

    yield start
    stop_started([a.proc for a in started], timeout=30)
    for a in started:
        a.out.close()
    # The collector runs in a session of its own: it is ended here, with whatever it started.
    end_left_behind(before)


def exists(sim, host_path):
    return os.path.exists(sim.path(host_path))


def runs_of(sim, words):
    """How often a fixture command ran with these leading words."""
    name, *args = words.split()
    return sum(1 for c in sim.commands() if c["cmd"] == name and c["argv"][:len(args)] == args)


def test_collector_runs_beside_the_agent_and_writes_its_files(sim_host, agent):
    sim = sim_host
    # Files of a previous run go at the agent's start.
    with open(sim.path("/tmp/qvs-old.txt"), "w") as f:
        f.write("old")
    a = agent("-f")
    assert proc_stat(a.collector)[0] == "qvs-dc"
    sim.wait_until(lambda: proc_stat(a.proc.pid)[0] == "qvs-main", 20, what="the agent's own name")
    assert not exists(sim, "/tmp/qvs-old.txt")

    # Every job of the first round leaves its data and then its marker.
    for files, marker in FIRST_ROUND:
        sim.wait_until(lambda: exists(sim, marker), 30, what=marker)
        for f in files:
            assert exists(sim, f), f
    with open(sim.path("/tmp/qvs-mem.txt"), newline="") as f:
        assert f.read() == "65442 4208 900 334\r\n"
    with open(sim.path("/tmp/qvs-jwUsg.txt"), newline="") as f:
        assert f.read().startswith("cartels 5\r\nworlds 7\r\nloadavg1 52\r\n")
    # The agent's own one-shot jobs.
    assert exists(sim, "/tmp/qvs-distro.txt") and exists(sim, "/tmp/qvsdist.done")
    assert exists(sim, "/tmp/qvs-usb1.txt") and not exists(sim, "/tmp/qvsusbd.done")
    assert os.path.isdir(sim.path("/etc/config/ent_mib"))

    # A kept marker stops its job; once the reader deletes it the job runs again.
    nic_runs = runs_of(sim, "localcli network nic list")
    assert nic_runs == 1
    os.unlink(sim.path("/tmp/qvsnic.done"))
    sim.wait_until(lambda: exists(sim, "/tmp/qvsnic.done"), 30, what="the network job again")
    assert runs_of(sim, "localcli network nic list") == 2
    assert runs_of(sim, "df") == 1, "file systems waits for its reader"

    # SIGTERM to the collector ends it alone.
    os.kill(a.collector, signal.SIGTERM)
    sim.wait_until(lambda: (proc_stat(a.collector) or ("", "Z"))[1] == "Z", 30, what="the collector's end")
    assert a.proc.poll() is None, "the agent keeps running"

    a.proc.send_signal(signal.SIGTERM)
    assert a.proc.wait(timeout=30) == 0
    # The agent's shutdown removes the data files; the markers wait for the next start.
    assert not exists(sim, "/tmp/qvs-fsys.txt")
    assert exists(sim, "/tmp/qvsfsys.done")


def test_static_data_request_and_event_log_copy(sim_host, agent):
    sim = sim_host
    a = agent("-f")
    # The first snapshot is answered at the collector's start.
    sim.wait_until(lambda: exists(sim, "/tmp/qvs.done"), 30, what="the first static-data answer")

    # The health-log child takes it and asks again.
    os.unlink(sim.path("/tmp/qvs.done"))
    open(sim.path("/tmp/jwstatic"), "w").close()
    sim.wait_until(lambda: exists(sim, "/tmp/qvs.done"), 30, what="the static-data answer")
    assert not exists(sim, "/tmp/jwstatic")

    # The boot module's log unit, named after the start, is copied on the log timer.
    os.makedirs(sim.path("/vmfs/devices/disks"), exist_ok=True)
    image = bytes(range(256)) * 300
    with open(sim.path("/vmfs/devices/disks/mpx.vmhba32:C0:T0:L0:9"), "wb") as f:
        f.write(image)
    with open(sim.path("/tmp/qvs-usbdevname.txt"), "w") as f:
        f.write("/vmfs/devices/disks/mpx.vmhba32:C0:T0:L0:9\n")
    sim.wait_until(lambda: exists(sim, "/tmp/qvsusb.done"), 60, what="the event-log copy")
    with open(sim.path("/tmp/qvs-usb3.txt"), "rb") as f:
        assert f.read() == image[:65536]
    assert a.proc.poll() is None
