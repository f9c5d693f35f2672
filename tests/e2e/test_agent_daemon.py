"""qvshelper end to end: start-up, the AgentX session through the simulated
controller to a real snmpd, the coldStart at snmptrapd, options and shutdown."""
import os
import signal

import pytest

from harness.snmp_peers import (AGENTX_NOTIFY, AGENTX_OPEN, CMD_AGENTX, COLD_START, SYS_DESCR, children_of, comm,
                                descendants, proc_stat)

VERSION = "650.11.3.0-10"
HELLO = "0c000000930000000100" "0400"
GOODBYE = "0c000000930000000200" "0400"
UNSUPPORTED = {"smbios": {"system": {"family": "Orbis"}}}


def syslog_texts(sim, ident="qvshelper"):
    return [r["text"] for r in sim.syslog() if r["ident"] == ident]


def qvs_names(pids):
    """The names of the daemon's processes among pids (host-command shells are not)."""
    return sorted(n for n in map(comm, pids) if n and n.startswith("qvs"))


def live_family(pid):
    return [pid] + [p for p, zombie in descendants(pid).items() if not zombie]


def gone_or_zombie(pid):
    return (proc_stat(pid) or ("", "Z"))[1] == "Z"


def test_joins_master_sends_cold_start_and_shuts_down(agent_world):
    snmp, sim = agent_world.snmp, agent_world.sim
    cold_before = len(snmp.cold_starts())
    daemon = agent_world.start_daemon("-f")

    inst, open_at = agent_world.wait_for_session()
    assert inst == 15, "the transport takes the highest free instance"
    hello = agent_world.hellos(1)[0]
    assert hello["hex"] == HELLO
    open_pkt = agent_world.packets()[open_at]
    assert (open_pkt["cmdno"], open_pkt["seqno"], open_pkt["agentx"]) == (CMD_AGENTX, 1, AGENTX_OPEN)

    # The coldStart travels as an AgentX Notify and snmpd turns it into a trap.
    sim.wait_until(lambda: any(p["agentx"] == AGENTX_NOTIFY for p in agent_world.channel(CMD_AGENTX, "h2c")),
                   10, what="the Notify on the channel")
    sim.wait_until(lambda: len(snmp.cold_starts()) > cold_before, 10, what="the coldStart at snmptrapd")
    # The master keeps serving its own objects while the subagent is attached.
    assert "STRING" in snmp.get(SYS_DESCR)

    err = daemon.stderr()
    assert f"qvs ver {VERSION} is running..." in err
    assert "---- qvs done with initialize..." in err
    assert f"qvs ver {VERSION}: Supported server detected." in syslog_texts(sim)
    # In the foreground the library logs to standard error only.
    assert f"qvs ver {VERSION}: Configuring qvshelper to log to VMware syslog...." not in syslog_texts(sim)
    assert not any(r["facility"] == 3 for r in sim.syslog() if r["ident"] == "qvshelper")
    # The agent, named after the health-log fork, and the collector child.
    sim.wait_until(lambda: qvs_names(live_family(daemon.pid)) == ["qvs-dc", "qvs-main"], 10,
                   what=f"the processes qvs-main and qvs-dc: {qvs_names(live_family(daemon.pid))}")
    assert daemon.comm() == "qvs-main"
    collector = next(p for p in children_of(daemon.pid) if comm(p) == "qvs-dc")

    daemon.signal(signal.SIGTERM)
    assert daemon.wait_exit(30) == 0
    assert [p["hex"] for p in agent_world.hellos(2)][-1:] == [GOODBYE]
    assert f"qvs ver {VERSION}: qvshelper has shutdown." in syslog_texts(sim)
    # The collector runs in a session of its own: only its own signal ends it.
    assert not gone_or_zombie(collector) and comm(collector) == "qvs-dc"
    os.kill(collector, signal.SIGTERM)
    sim.wait_until(lambda: gone_or_zombie(collector), 30, what="the collector's end on its own signal")


def test_sigint_also_stops(agent_world):
    daemon = agent_world.start_daemon("-f")
    agent_world.wait_for_session()
    daemon.signal(signal.SIGINT)
    assert daemon.wait_exit(30) == 0
    assert f"qvs ver {VERSION}: qvshelper has shutdown." in syslog_texts(agent_world.sim)


@pytest.mark.parametrize("args, unknown", [
    (["-O"], "unknown option O"),
    (["-A"], "unknown option A"),
    (["-x"], "unknown option ?"),
    (["-D"], "unknown option ?"),
    (["-I"], "unknown option ?"),
    (["-I", "7"], None),
    (["-I", "-1"], None),
    (["-f", "-I", "4"], None),
])
def test_option_errors_print_usage_and_exit_0(agent_world, args, unknown):
    daemon = agent_world.start_daemon(*args)
    assert daemon.wait_exit(20) == 0
    assert daemon.stdout().startswith("usage: qvshelper [-D<tokens>] [-f] [-L]")
    if unknown:
        assert unknown + "\n" in daemon.stderr()
    else:
        assert "unknown option" not in daemon.stderr()
    assert agent_world.hellos(1) == [], "nothing starts after a usage exit"


@pytest.mark.parametrize("args", [["-f", "-I", "2"], ["-f", "-L", "-I", "0"], ["-f", "-Dqvs"], ["-f", "-I", "03"]])
def test_accepted_options_start_normally(agent_world, args):
    daemon = agent_world.start_daemon(*args)
    agent_world.wait_for_session()
    if "-Dqvs" in args:
        agent_world.sim.wait_until(lambda: "Top of while-loop.  Calling agent_check_process..." in daemon.stderr(),
                                   10, what="the qvs debug line")
    daemon.signal(signal.SIGTERM)
    assert daemon.wait_exit(30) == 0


@pytest.mark.parametrize("overrides, args, status", [
    (None, ["-S"], 0),
    (None, ["-f", "-S"], 0),
    (None, ["-S", "-O"], 0),  # options after -S are not read
    (UNSUPPORTED, ["-S"], 1),
    (UNSUPPORTED, ["-f", "-S"], 1),
])
def test_supported_server_check_only(make_agent_world, overrides, args, status):
    world = make_agent_world(overrides)
    before = set(descendants())
    daemon = world.start_daemon(*args)
    assert daemon.wait_exit(20) == status
    # A forked child would be left below this (subreaper) process, alive or as a zombie.
    assert set(descendants()) - before == set(), "the check forks nothing"
    assert f"qvs ver {VERSION}: Running check for supported server..." in syslog_texts(world.sim)
    assert "unknown option" not in daemon.stderr()
    assert world.packets() == [], "the check opens no channel"


def test_unsupported_server_exits_1(make_agent_world):
    world = make_agent_world(UNSUPPORTED)
    daemon = world.start_daemon("-f")
    assert daemon.wait_exit(20) == 1
    assert f"qvs ver {VERSION}: Server not supported." in syslog_texts(world.sim)
    assert world.packets() == []


def test_detached_daemon_logs_library_lines_to_the_host_log(agent_world):
    daemon = agent_world.start_daemon()
    assert daemon.wait_exit(20) == 0, "the calling process exits at once"
    agent_world.wait_for_session()
    sim = agent_world.sim
    assert f"qvs ver {VERSION}: Configuring qvshelper to log to VMware syslog...." in syslog_texts(sim)
    # The library's own lines: identity qvshelper, facility daemon (3).
    sim.wait_until(lambda: any(r["text"] == f"qvs ver {VERSION} is running..." and r["facility"] == 3
                               for r in sim.syslog() if r["ident"] == "qvshelper"),
                   10, what=f"the library's start line in the host log: {sim.syslog()[:6]}")
    # Both left the calling process: the agent (named before detaching) and the collector.
    def live():
        return [pid for pid, zombie in descendants().items() if not zombie]
    sim.wait_until(lambda: qvs_names(live()) == ["qvs-dc", "qvs-main"], 10,
                   what=f"the detached processes qvs-main and qvs-dc: {qvs_names(live())}")
    agents = [pid for pid in live() if comm(pid) == "qvs-main"]
    os.kill(agents[0], signal.SIGTERM)
    sim.wait_until(lambda: f"qvs ver {VERSION}: qvshelper has shutdown." in syslog_texts(sim), 30,
                   what="the detached agent's shutdown line")


@pytest.mark.parametrize("release, entity", [("5.1.0", True), ("5.0.0", False)])
def test_entity_tables_and_turn_six_follow_the_release(make_agent_world, release, entity):
    world = make_agent_world({"host": {"uname": {"release": release}}})
    daemon = world.start_daemon("-f", "-Dqvs")
    world.wait_for_session()
    # Seven returns of the event processing make one round of the checks.
    world.sim.wait_until(lambda: daemon.stderr().count("Top of while-loop.") >= 8, 20, what="a full round of checks")
    xml = world.sim.path("/etc/config/ent_mib/qvs.xml")
    if entity:
        world.sim.wait_until(lambda: os.path.exists(xml), 10, what="the extension file")
    err = daemon.stderr()
    assert ("Detected ESXi 5.1 or later.  INITIALIZING ENTITY MIB..." in err) == entity
    assert ("Updating entity MIB XML..." in err) == entity
    assert os.path.exists(xml) == entity
