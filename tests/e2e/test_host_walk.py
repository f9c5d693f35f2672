"""The host OS module as a manager sees it: qvshelper on the simulated host,
through the simulated controller and a real snmpd master, answers snmpget and
snmpwalk for the OS scalars, the memory scalars from the collector's memory
file and the module status arrays."""
import os
import subprocess

from harness.snmp_peers import COMMUNITY

HOST = ".1.3.6.1.4.1.232.11"
DESCRIPTION = "VMware ESXi 6.7.0 Build-14320388 Update 3 Patch 73"
VERSION = "6.7.0 Build-14320388 Update 3 Patch 73"
# The default profile's esxtop sample: machine, free, kernel-reserved and kernel-unreserved megabytes.
MEMORY = [65442, 4208, 900, 334]


def snmp(world, tool, *oids, options=()):
    out = subprocess.run([tool, "-v2c", "-c", COMMUNITY, "-On", *options, "-m", "", "-t", "2", "-r", "1",
                          f"127.0.0.1:{world.snmp.port}", *oids], capture_output=True, text=True, timeout=60,
                         env=world.snmp.env)
    return out.stdout


def values(text):
    """{oid: (type, value)} of snmpget/snmpwalk -On output; long hex strings
    continue on the lines that follow, and an exception has an empty type."""
    out, last = {}, None
    for line in text.splitlines():
        oid, sep, rest = line.partition(" = ")
        if not sep or not oid.startswith("."):
            if last:
                out[last] = (out[last][0], (out[last][1] + " " + line.strip()).strip())
            continue
        last = oid.strip()
        kind, colon, value = rest.partition(": ")
        out[last] = (kind, value.strip().strip('"')) if colon else ("", kind)
    return out


def hex_bytes(value):
    return bytes(int(b, 16) for b in value.split())


def started(make_agent_world):
    world = make_agent_world()  # the default profile's host identity
    world.start_daemon("-f")
    world.wait_for_session()
    # Each row is its own registration at the master: the last one registered
    # (a row without a value) answers noSuchInstance once it is there.
    world.sim.wait_until(lambda: "INTEGER: 1" in snmp(world, "snmpget", HOST + ".1.1.0"), 20,
                         what="the host module's objects at the master")
    world.sim.wait_until(lambda: "No Such Instance" in snmp(world, "snmpget", HOST + ".2.11.1.0"), 20,
                         what="the host module's last row at the master")
    return world


def test_host_scalars_and_walk(make_agent_world):
    world = started(make_agent_world)
    walk = values(snmp(world, "snmpwalk", HOST))
    assert walk[HOST + ".1.1.0"] == ("INTEGER", "1")
    assert walk[HOST + ".1.2.0"] == ("INTEGER", "35")
    assert walk[HOST + ".1.3.0"] == ("INTEGER", "2")
    assert walk[HOST + ".2.2.1.0"] == ("STRING", DESCRIPTION)
    assert walk[HOST + ".2.2.2.0"] == ("STRING", VERSION)
    assert walk[HOST + ".2.2.3.0"] == ("STRING", DESCRIPTION)
    assert walk[HOST + ".2.2.4.0"] == ("INTEGER", "25")
    assert walk[HOST + ".2.2.5.0"] == ("INTEGER", "3")
    assert walk[HOST + ".2.2.6.0"] == ("STRING", "Server")
    assert walk[HOST + ".2.2.7.0"] == ("STRING", "Server")
    assert walk[HOST + ".2.2.12.0"] == ("STRING", "esx-sim01")
    kind, kernel = walk[HOST + ".2.2.13.0"]
    assert kind == "STRING" and kernel.startswith("VMkernel esx-sim01 6.7.0") and not kernel.endswith("\n")
    assert walk[HOST + ".2.4.2.0"] == ("INTEGER", "2")
    assert walk[HOST + ".2.7.3.0"] == ("STRING", "650.11.3.0")
    for none in (".2.6.2.0", ".2.7.1.0", ".2.11.1.0"):
        assert HOST + none not in walk, "objects without a value are skipped by a walk"
    # The walk is ordered and ends with the memory scalars.
    oids = [o for o in walk if o.startswith(HOST + ".2.13.")]
    assert oids == [f"{HOST}.2.13.{n}.0" for n in (1, 2, 3, 4)]

    generic = values(snmp(world, "snmpget", HOST + ".2.8.1.0", options=["-Ox"]))[HOST + ".2.8.1.0"]
    assert generic[0] == "Hex-STRING" and hex_bytes(generic[1]) == b"Generic Trap Data\0"
    for none in (".2.11.1.0", ".2.6.2.0", ".2.7.1.0"):
        answer = snmp(world, "snmpget", HOST + none)
        assert "No Such" in answer, answer


def test_memory_scalars_from_the_collectors_file(make_agent_world):
    world = started(make_agent_world)
    names = [f"{HOST}.2.13.{n}.0" for n in (1, 2, 3, 4)]

    def memory():
        got = values(snmp(world, "snmpget", *names))
        return [int(got[n][1]) if n in got and got[n][0] == "INTEGER" else None for n in names]

    world.sim.wait_until(lambda: memory() == MEMORY, 20, what="the memory scalars from /tmp/qvs-mem.txt")
    # Read under the lock, which the reader removes again.
    assert memory() == MEMORY
    assert not os.path.exists(world.sim.path("/tmp/zqmhomem"))


def test_status_arrays(make_agent_world):
    world = started(make_agent_world)

    def arrays():
        got = values(snmp(world, "snmpget", HOST + ".2.10.1.0", HOST + ".2.10.7.0", options=["-Ox"]))
        return hex_bytes(got[HOST + ".2.10.1.0"][1]), hex_bytes(got[HOST + ".2.10.7.0"][1])

    # The module marks itself running only after its objects are registered, and
    # the master may already ask in between.
    status, health = world.sim.wait_until(lambda: (lambda a: a if a[0][11 * 4] == 1 else None)(arrays()), 20,
                                          what="the host module's status entry")
    assert len(status) == 80
    assert len(health) == 64
    assert status[11 * 4:11 * 4 + 4] == bytes([1, 2, 1, 35]), "the host module's own entry"
