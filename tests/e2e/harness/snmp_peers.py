"""pytest fixtures for the agent daemon against real net-snmp peers.

    def test_x(agent_world):                 # simulator + snmpd + snmptrapd
        daemon = agent_world.start_daemon("-f")
        agent_world.wait_for_session()
        agent_world.snmp.wait_for_trap(COLD_START, after=baseline)

The simulated controller bridges the daemon's AgentX sessions to snmpd, the
AgentX master; snmpd sends its notifications to snmptrapd, which writes one
parseable line per notification. Everything lives under the simulated host's
root (".snmp/"), and every process a test starts is ended at teardown: the test
process is a child subreaper, so the daemon's children, which run in sessions of
their own, stay findable by parent pid.
"""
import ctypes
import os
import signal
import socket
import struct
import subprocess
import time

import pytest

from harness.simhost import SOURCE_DIR, wait_until

BUILD_DIR = os.environ.get("QVS_BUILD_DIR") or os.path.join(SOURCE_DIR, "build")
COMMUNITY = "public"
COLD_START = ".1.3.6.1.6.3.1.1.5.1"
SNMP_TRAP_OID = ".1.3.6.1.6.3.1.1.4.1.0"
SYS_DESCR = ".1.3.6.1.2.1.1.1.0"
TRAP_MARK = "QVSTRAP"
VARBIND_SEP = "~"
PR_SET_CHILD_SUBREAPER = 36
START_TIMEOUT = 20.0

CMD_HELLO, CMD_AGENTX, CMD_LOG, REPLY_BIT = 0x0093, 0x0094, 0x0095, 0x8000
AGENTX_OPEN, AGENTX_CLOSE, AGENTX_NOTIFY, AGENTX_RESPONSE = 1, 2, 12, 18


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def proc_stat(pid):
    """(comm, state, ppid) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    # The name field may hold spaces and parentheses: the fields go on after the last ')'.
    fields = stat[stat.rfind(")") + 2:].split()
    return stat[stat.find("(") + 1:stat.rfind(")")], fields[0], int(fields[1])


def comm(pid):
    """The process name, or None when the process is gone."""
    st = proc_stat(pid)
    return st[0] if st else None


def _children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        st = proc_stat(int(name))
        if st:
            kids.setdefault(st[2], []).append((int(name), st[1] == "Z"))
    return kids


def children_of(pid):
    """The live (not zombie) direct children of pid."""
    return [child for child, zombie in _children_map().get(pid, []) if not zombie]


def descendants(pid=None):
    """Live descendants of pid (default: this process), as {pid: zombie?}."""
    kids, found, todo = _children_map(), {}, [pid or os.getpid()]
    while todo:
        for child, zombie in kids.get(todo.pop(), []):
            if child not in found:
                found[child] = zombie
                todo.append(child)
    return found


def end_processes(pids, grace=5.0):
    """SIGTERM, then SIGKILL after grace seconds; reaps what this process may reap."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    alive = set(pids)
    while alive and time.monotonic() < deadline:
        for pid in list(alive):
            if not _alive(pid):
                alive.discard(pid)
        time.sleep(0.05)
    for pid in alive:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for pid in pids:
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass


def _alive(pid):
    st = proc_stat(pid)
    if st is None:
        return False
    if st[1] == "Z":
        try:
            os.waitpid(pid, os.WNOHANG)  # adopted by the subreaper: ours to reap
        except ChildProcessError:
            pass
        return False
    return True


def stop_started(procs, timeout=15):
    """SIGTERM to each started process (subprocess.Popen) still running; SIGKILL to
    one that has not exited within timeout."""
    for proc in procs:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
    for proc in procs:
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def track_processes():
    """Makes this process a child subreaper, so that the daemons' children, which run
    in sessions of their own, stay below it; returns the processes below it now."""
    become_subreaper()
    return set(descendants())


def end_left_behind(before, keep=()):
    """Ends every process below this one that was not in `before` and is not in `keep`."""
    end_processes([pid for pid in descendants() if pid not in before and pid not in keep])


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parse_trap_line(line):
    """One snmptrapd line "QVSTRAP<TAB>host<TAB>transport<TAB>vb~vb..." -> dict."""
    parts = line.rstrip("\n").split("\t", 3)
    if len(parts) < 4 or parts[0] != TRAP_MARK:
        return None
    varbinds = []
    for vb in parts[3].split(VARBIND_SEP):
        oid, _, value = vb.partition(" = ")
        varbinds.append((oid.strip(), value.strip()))
    trap_oid = next((v.split(": ", 1)[-1] for o, v in varbinds if o == SNMP_TRAP_OID), None)
    return {"host": parts[1], "transport": parts[2], "varbinds": varbinds, "trap_oid": trap_oid}


class SnmpPeers:
    """snmptrapd and snmpd (AgentX master) with their files in `folder`."""

    def __init__(self, folder, agentx_socket):
        self.folder = folder
        self.agentx_socket = agentx_socket
        os.makedirs(folder, exist_ok=True)
        self.env = dict(os.environ, SNMPCONFPATH=folder, SNMP_PERSISTENT_DIR=os.path.join(folder, "persist"),
                        MIBS="")
        self.procs = []
        self.trap_log = os.path.join(folder, "traps.log")
        for attempt in range(3):
            self.trap_port, self.port = free_udp_port(), free_udp_port()
            try:
                self._start_trapd()
                self._start_snmpd()
                return
            except AssertionError:
                self.stop()
                if attempt == 2:
                    raise

    def _spawn(self, argv, log_name):
        log = open(os.path.join(self.folder, log_name), "ab")
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=self.env)
        log.close()
        self.procs.append(proc)
        return proc

    def _start_trapd(self):
        conf = os.path.join(self.folder, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write(f"disableAuthorization yes\nsnmpTrapdAddr udp:127.0.0.1:{self.trap_port}\n")
        if os.path.exists(self.trap_log):
            os.unlink(self.trap_log)
        fmt = f"{TRAP_MARK}\\t%B\\t%b\\t%V{VARBIND_SEP}%v\\n"
        proc = self._spawn(["snmptrapd", "-f", "-C", "-c", conf, "-On", "-m", "", "-Lf", self.trap_log,
                            "-F", fmt, "-p", os.path.join(self.folder, "snmptrapd.pid")], "snmptrapd.out")
        wait_until(lambda: self._check(proc, "snmptrapd") and "NET-SNMP version" in self._read(self.trap_log),
                   START_TIMEOUT, what="snmptrapd to listen")

    def _start_snmpd(self):
        conf = os.path.join(self.folder, "snmpd.conf")
        with open(conf, "w") as f:
            f.write("master agentx\n"
                    f"agentXSocket {self.agentx_socket}\n"
                    "agentXPerms 0600 0700\n"
                    f"agentaddress udp:127.0.0.1:{self.port}\n"
                    f"rocommunity {COMMUNITY} 127.0.0.1\n"
                    f"trap2sink 127.0.0.1:{self.trap_port} {COMMUNITY}\n")
        self.snmpd_log = os.path.join(self.folder, "snmpd.log")
        proc = self._spawn(["snmpd", "-f", "-C", "-c", conf, "-m", "", "-Lf", self.snmpd_log,
                            "-p", os.path.join(self.folder, "snmpd.pid")], "snmpd.out")
        wait_until(lambda: self._check(proc, "snmpd") and os.path.exists(self.agentx_socket),
                   START_TIMEOUT, what="snmpd's AgentX socket")
        # snmpd announces itself with a coldStart of its own; later ones come from subagents.
        wait_until(lambda: self.cold_starts(), START_TIMEOUT, what="snmpd's own coldStart at snmptrapd")

    def _check(self, proc, name):
        if proc.poll() is not None:
            raise AssertionError(f"{name} exited with {proc.returncode}:\n{self.logs()}")
        return True

    @staticmethod
    def _read(path):
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def logs(self):
        return "".join(f"--- {name}\n{self._read(os.path.join(self.folder, name))[-3000:]}\n"
                       for name in ("snmpd.log", "snmpd.out", "snmptrapd.out", "traps.log"))

    def traps(self):
        # Only whole lines: snmptrapd may be writing the last one.
        return [t for t in map(parse_trap_line, self._read(self.trap_log).split("\n")[:-1]) if t]

    def cold_starts(self):
        return [t for t in self.traps() if t["trap_oid"] == COLD_START]

    def get(self, oid, timeout=5):
        """snmpget through the master: the printed value line."""
        out = subprocess.run(["snmpget", "-v2c", "-c", COMMUNITY, "-On", "-m", "", "-t", "2", "-r", "1",
                              f"127.0.0.1:{self.port}", oid], capture_output=True, text=True, timeout=timeout,
                             env=self.env)
        return out.stdout.strip()

    def stop(self):
        stop_started(self.procs, timeout=10)
        self.procs = []


class Daemon:
    """One run of qvshelper under the simulated host."""

    def __init__(self, world, args, env=None):
        self.world = world
        self.args = list(args)
        n = len(world.daemons)
        self.out_path = os.path.join(world.workdir, f"qvshelper{n}.out")
        self.err_path = os.path.join(world.workdir, f"qvshelper{n}.err")
        full_env = dict(world.daemon_env, **(env or {}))
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([world.program, *self.args], stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, env=full_env)
        self.pid = self.proc.pid

    def stdout(self):
        return SnmpPeers._read(self.out_path)

    def stderr(self):
        return SnmpPeers._read(self.err_path)

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"qvshelper {self.args} still running after {timeout}s:\n"
                                 f"{self.stderr()[-3000:]}") from None

    def signal(self, sig):
        self.proc.send_signal(sig)

    def comm(self):
        return comm(self.pid)


def decode_packet(record):
    """A packets.jsonl record with its channel header (and AgentX type) decoded."""
    raw = bytes.fromhex(record["hex"])
    out = dict(record, raw=raw, cmdno=None, seqno=None, agentx=None)
    if len(raw) >= 8:
        out["pktsize"], out["seqno"], out["cmdno"], out["svc"] = struct.unpack_from("<HHHH", raw)
        if out["cmdno"] & ~REPLY_BIT == CMD_AGENTX and len(raw) >= 18:
            out["agentx"] = raw[17]
    return out


class AgentWorld:
    """The simulated host, snmpd, snmptrapd and the daemons started against them."""

    def __init__(self, sim, workdir, build_dir=None):
        self.sim = sim
        self.workdir = workdir
        self.program = os.path.join(build_dir or BUILD_DIR, "qvshelper")
        if not os.path.exists(self.program):
            raise AssertionError(f"{self.program} is not built")
        base = os.path.join(sim.root, ".snmp")
        self.snmp = SnmpPeers(os.path.join(base, "peers"), os.path.join(base, "agentx.sock"))
        conf = os.path.join(base, "qvshelper")
        os.makedirs(conf, exist_ok=True)
        self.daemon_env = dict(sim.env, SNMPCONFPATH=conf, SNMP_PERSISTENT_DIR=os.path.join(conf, "persist"),
                               MIBS="")
        self.daemons = []

    def start_daemon(self, *args, env=None):
        daemon = Daemon(self, args, env)
        self.daemons.append(daemon)
        return daemon

    def packets(self):
        return [decode_packet(r) for r in self.sim.packets()]

    def channel(self, cmdno=None, direction=None, since=0):
        """Decoded packets from index `since`, filtered by command (bit 15 ignored) and direction."""
        out = []
        for p in self.packets()[since:]:
            if direction and p["dir"] != direction:
                continue
            if cmdno is not None and (p["cmdno"] is None or p["cmdno"] & ~REPLY_BIT != cmdno):
                continue
            out.append(p)
        return out

    def hellos(self, op, since=0):
        return [p for p in self.channel(CMD_HELLO, "h2c", since)
                if p["cmdno"] == CMD_HELLO and len(p["raw"]) >= 10 and p["raw"][8] == op]

    def wait_for_session(self, since=0, timeout=20):
        """Waits until an AgentX Open from the host has its Response from the master;
        returns (instance, index of the Open in the packet log)."""
        def opened():
            packets = self.packets()
            for i, p in enumerate(packets[since:], since):
                if p["dir"] == "h2c" and p["agentx"] == AGENTX_OPEN:
                    if any(q["dir"] == "c2h" and q["inst"] == p["inst"] and q["agentx"] == AGENTX_RESPONSE
                           for q in packets[i + 1:]):
                        return p["inst"], i
            return None
        return wait_until(opened, timeout, what=f"an AgentX session to open\n{self._daemon_logs()}")

    def _daemon_logs(self):
        return "".join(f"--- qvshelper {d.args} stderr\n{d.stderr()[-2000:]}\n" for d in self.daemons)

    def stop(self):
        stop_started([daemon.proc for daemon in self.daemons])
        self.snmp.stop()


@pytest.fixture
def make_agent_world(make_sim_host, tmp_path):
    """Factory: make_agent_world(overrides=None, time_scale=60) -> AgentWorld."""
    before = track_processes()
    worlds = []

    def make(overrides=None, time_scale=60):
        overrides = dict(overrides or {})
        overrides.setdefault("agentx", {"master_socket": ".snmp/agentx.sock"})
        sim = make_sim_host(overrides, time_scale=time_scale)
        workdir = tmp_path / f"world{len(worlds)}"
        workdir.mkdir()
        world = AgentWorld(sim, str(workdir))
        worlds.append(world)
        return world

    yield make
    for world in worlds:
        world.stop()
    # Whatever the daemons left behind (children in sessions of their own, host
    # commands): everything below this process that was not there before, except
    # the simulators, which their own fixture stops.
    end_left_behind(before, keep={w.sim.proc.pid for w in worlds})


@pytest.fixture
def agent_world(make_agent_world):
    return make_agent_world()
