"""The "zvkvr:" AgentX transport against the simulated controller's fault knobs:
instance choice, hello answers, PDU framing and sequence numbers, log requests,
lost sessions and a controller reset."""
import struct

import pytest

from harness.snmp_peers import (AGENTX_RESPONSE, CMD_AGENTX, CMD_HELLO, CMD_LOG, REPLY_BIT)

PREFIX = "/vmfs/devices/char/vmkdriver/zvkvr-d0ccb"
AGENTX_GET = 5
LOG_ALERT, LOG_USER = 1, 1


def ok(reply):
    assert reply.get("ok"), reply
    return reply


def agentx_get(session_id, packet_id):
    """An AgentX Get of sysDescr.0 (prefix-compressed 1.3.6.1.2.1.1.1.0), little-endian."""
    start = struct.pack("<BBBB4I", 4, 2, 0, 0, 1, 1, 1, 0)
    end = struct.pack("<BBBB", 0, 0, 0, 0)
    payload = start + end
    return struct.pack("<BBBBIIII", 1, AGENTX_GET, 0, 0, session_id, packet_id, packet_id, len(payload)) + payload


def channel_packet(seqno, cmdno, pdu):
    return struct.pack("<HHHHII", 16 + len(pdu), seqno, cmdno, 0, 0, len(pdu)) + pdu


def session_id(world, inst, open_at):
    """The session id the master gave the Open at `open_at`."""
    for p in world.packets()[open_at + 1:]:
        if p["dir"] == "c2h" and p["inst"] == inst and p["agentx"] == AGENTX_RESPONSE:
            return struct.unpack_from("<I", p["raw"], 16 + 4)[0]
    raise AssertionError("no Response to the Open")


def host_sequence(world, inst, since):
    """The host's AgentX and log-answer packets on inst from `since`: [(seqno, cmdno, agentx type)]."""
    return [(p["seqno"], p["cmdno"], p["agentx"]) for p in world.packets()[since:]
            if p["dir"] == "h2c" and p["inst"] == inst and p["cmdno"] is not None
            and p["cmdno"] & ~REPLY_BIT in (CMD_AGENTX, CMD_LOG)]


def start_session(world, *args):
    daemon = world.start_daemon("-f", *args)
    inst, open_at = world.wait_for_session()
    return daemon, inst, open_at


def test_opens_the_highest_free_instance_and_names_it(agent_world):
    ok(agent_world.sim.ctl("hold", instances=[15, 14]))
    daemon, inst, _ = start_session(agent_world, "-Dtransport:recv")
    assert inst == 13
    assert f"qvs-snmp: Opened KVR {PREFIX}13, fd = [" in daemon.stderr()
    # The library names the peer of each received packet through the transport.
    agent_world.sim.wait_until(lambda: f"ZVKVR:{PREFIX}13" in daemon.stderr(), 10, what="the transport's address text")


def test_no_free_instance_fails_and_retries(agent_world):
    sim = agent_world.sim
    ok(sim.ctl("hold"))
    daemon = agent_world.start_daemon("-f")
    sim.wait_until(lambda: daemon.stderr().count("Failed: no available KVR devicess") >= 2, 20,
                   what="two failed openings (start-up and a reconnection)")
    assert agent_world.packets() == []
    ok(sim.ctl("release", instances=[3]))
    inst, _ = agent_world.wait_for_session()
    assert inst == 3


@pytest.mark.parametrize("knob, hellos_before_open, log_line", [
    # An old answer, then the answer to this hello.
    ({"cmd": "agentx_hello_old", "old": [5]}, 1, None),
    # Three old answers use up the three rounds: the opening goes on.
    ({"cmd": "agentx_hello_old", "old": [5, 6, 7], "real": False}, 1, None),
    # No answer: three time-outs fail the opening; the library retries later.
    ({"cmd": "no_answer", "match": {"cmdno": CMD_HELLO}}, 2,
     "Failed: Timed outwaiting for SNMP_HELLO_HELLO response"),
    ({"cmd": "errcode", "value": 1, "match": {"cmdno": CMD_HELLO}}, 2, "Failed: do_hello() read()<errcode error=1"),
])
def test_hello_answers(agent_world, knob, hellos_before_open, log_line):
    knob = dict(knob)
    ok(agent_world.sim.ctl(knob.pop("cmd"), **knob))
    daemon, inst, open_at = start_session(agent_world)
    before_open = agent_world.packets()[:open_at]
    hellos = [p for p in before_open if p["dir"] == "h2c" and p["cmdno"] == CMD_HELLO and p["raw"][8] == 1]
    byes = [p for p in before_open if p["dir"] == "h2c" and p["cmdno"] == CMD_HELLO and p["raw"][8] == 2]
    assert len(hellos) == hellos_before_open
    assert len(byes) == hellos_before_open - 1, "a failed opening says goodbye"
    if log_line:
        assert log_line in daemon.stderr()
    else:
        assert "Failed:" not in daemon.stderr()


def test_pdu_framing_sequence_numbers_and_log_requests(agent_world):
    sim = agent_world.sim
    daemon, inst, open_at = start_session(agent_world)
    sid = session_id(agent_world, inst, open_at)

    # The master asks the subagent something: the answer goes out as 0x8094.
    ok(sim.ctl("inject", instance=inst, hex=channel_packet(1, CMD_AGENTX, agentx_get(sid, 4711)).hex()))
    sim.wait_until(lambda: any(c == REPLY_BIT | CMD_AGENTX for _, c, _ in host_sequence(agent_world, inst, open_at)),
                   10, what="the subagent's Response")

    texts = [("hello", None, "hello"), ("%s%n%x%%", None, "%s%n%x%%"), ("hello", 3, "hel")]
    for text, size, logged in texts:
        req = {"text": text} if size is None else {"text": text, "size": size}
        ok(sim.ctl("agentx_log", **req))
        sim.wait_until(lambda: any(r["text"] == logged and r["priority"] == LOG_ALERT for r in sim.syslog()), 10,
                       what=f"the log request text {logged!r}")
        record = [r for r in sim.syslog() if r["text"] == logged][-1]
        assert (record["ident"], record["facility"]) == ("qvshelper", LOG_USER)

    # Each request is answered right after its text is logged.
    answers = sim.wait_until(lambda: (lambda a: a if len(a) == len(texts) else None)(
        agent_world.channel(CMD_LOG, "h2c", open_at)), 10, what="the three log answers")
    assert [len(p["raw"]) for p in answers] == [16, 16, 16]
    assert all(p["cmdno"] == REPLY_BIT | CMD_LOG and p["raw"][8:] == bytes(8) for p in answers)

    # One more AgentX packet after the log answers (the next ping).
    count = len(host_sequence(agent_world, inst, open_at))
    sim.wait_until(lambda: len(host_sequence(agent_world, inst, open_at)) > count, 10, what="a later AgentX packet")

    sequence = host_sequence(agent_world, inst, open_at)
    assert [s for s, _, _ in sequence] == list(range(1, len(sequence) + 1)), "one counter for PDUs and log answers"
    for seqno, cmdno, kind in sequence:
        if cmdno & ~REPLY_BIT == CMD_AGENTX:
            assert (cmdno == REPLY_BIT | CMD_AGENTX) == (kind == AGENTX_RESPONSE), (seqno, hex(cmdno), kind)
    assert agent_world.hellos(2) == [], "the session stayed open"


@pytest.mark.parametrize("fault, log_line", [
    # 16 + a 20-byte PDU arrive; the header claims 8 bytes more.
    ({"cmd": "agentx_short"}, "snmpKVRDomain: Unexpected rcv pktsz [44] greater than bytes read [36]..."),
    ({"cmd": "agentx_kick"}, None),
    ({"cmd": "agentx_kick", "errcode": 3}, None),
    # A command the transport does not know.
    ({"cmd": "inject", "hex": channel_packet(1, 0x0099, bytes(20)).hex()},
     "snmpKVRDomain: Unexpected pkt recvd (cmd = 0x0099)"),
])
def test_lost_session_says_goodbye_and_reconnects(agent_world, fault, log_line):
    sim = agent_world.sim
    daemon, inst, open_at = start_session(agent_world)
    fault = dict(fault)
    if fault["cmd"] == "inject":
        fault["instance"] = inst
    mark = len(agent_world.packets())
    ok(sim.ctl(fault.pop("cmd"), **fault))
    sim.wait_until(lambda: agent_world.hellos(2, mark), 20, what="the goodbye of the lost session")
    again, _ = agent_world.wait_for_session(since=mark)
    assert again == inst, "the instance was given back and is taken again"
    if log_line:
        assert log_line in daemon.stderr()


def test_controller_reset_pauses_then_opens_another_instance(agent_world):
    sim = agent_world.sim
    daemon, inst, _ = start_session(agent_world)
    assert inst == 15
    ok(sim.ctl("hold", instances=[15]))  # new opens of 15 are refused from now on
    mark = len(agent_world.packets())
    assert ok(sim.ctl("reset"))["instances"] == [15]
    again, _ = agent_world.wait_for_session(since=mark, timeout=30)
    assert again == 14

    err = daemon.stderr()
    assert "Failed: Writing SNMP_HELLO_BYE send=-1 errno =19" in err
    assert "qvs-snmp detected KVR reset." in err
    packets = agent_world.packets()
    reset_at = next(p["t"] for p in packets[mark:] if p.get("note") == "reset")
    next_hello = next(p["t"] for p in agent_world.hellos(1, mark))
    # 90 s on the daemon's clock, which runs 60 times faster here.
    assert next_hello - reset_at >= 90 / 60 - 0.1
