"""The controller's AgentX master, as the host's channel transport sees it.

The host greets the controller with a hello (0x0093 op 1), sends its AgentX PDUs
in 0x0094 packets (0x8094 for a Response) and says goodbye (op 2). Each greeted
instance is bridged to a real AgentX master (net-snmp snmpd) on the Unix socket
named by the profile key `agentx.master_socket` (relative paths are under the
root): host PDUs go to the master, and the master's byte stream is cut into
whole AgentX PDUs that go to the host. Without a reachable master the hello is
refused (errcode 1), so the host retries later instead of waiting on a session
that goes nowhere.

Control commands (besides the controller's generic knobs and `reset`):
  agentx_hello_old  old (list of seqnos, default [5]), real (default true), count
                    -> the next hello(s) first get answers with those seqnos;
                       without `real` the answer for the request never comes
  agentx_kick       [instance] [errcode]  -> a 0x8093 to an open session
  agentx_log        text [instance] [code] [size] -> a 0x0095 log request
  agentx_short      [instance] [extra]    -> a 0x0094 whose pktsize exceeds its length
  agentx_sessions   -> {"sessions": {instance: {"hellos", "to_master", "to_host"}}}
`instance` defaults to the one open session (an error when there is none or several).
"""
import os
import socket
import struct

from ..profile import get_path
from ..wire import REPLY_BIT, packet

CMD_HELLO = 0x0093
CMD_AGENTX = 0x0094
CMD_LOG = 0x0095
OP_HELLO, OP_BYE = 1, 2
AGENTX_OFFSET = 16
AGENTX_MAX = 1472
AGENTX_HEADER = 20
AGENTX_RESPONSE = 18
AGENTX_NETWORK_BYTE_ORDER = 0x10
HELLO_REFUSED = 1


def agentx_pdus(buf):
    """Cuts whole AgentX PDUs off the front of buf: (list of PDUs, rest)."""
    pdus = []
    while len(buf) >= AGENTX_HEADER:
        order = ">" if buf[2] & AGENTX_NETWORK_BYTE_ORDER else "<"
        (payload,) = struct.unpack_from(order + "I", buf, 16)
        total = AGENTX_HEADER + payload
        if len(buf) < total:
            break
        pdus.append(bytes(buf[:total]))
        buf = buf[total:]
    return pdus, buf


def hello_answer(seqno, errcode=0):
    return packet(seqno, REPLY_BIT | CMD_HELLO, 0, struct.pack("<I", errcode & 0xFFFFFFFF))


class Session:
    """One greeted instance and its connection to the master."""

    def __init__(self, service, instance, sock):
        self.service, self.instance, self.sock = service, instance, sock
        self.buf = b""
        self.seqno = 0
        self.to_master = self.to_host = 0

    def send_to_master(self, pdu):
        try:
            self.sock.sendall(pdu)
        except OSError as e:
            self.service.server.note("agentx master write failed", inst=self.instance, error=str(e))
            self.service.end(self.instance, tell_host=True)
            return
        self.to_master += 1

    def readable(self):
        try:
            chunk = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            chunk = b""
        if not chunk:
            self.service.server.note("agentx master closed the session", inst=self.instance)
            self.service.end(self.instance, tell_host=True)
            return
        pdus, self.buf = agentx_pdus(self.buf + chunk)
        for pdu in pdus:
            self.to_host_pdu(pdu)

    def to_host_pdu(self, pdu):
        if len(pdu) > AGENTX_MAX:
            self.service.server.note("agentx PDU too long for the channel", inst=self.instance, length=len(pdu))
            return
        self.seqno = (self.seqno + 1) & 0xFFFF or 1
        cmd = REPLY_BIT | CMD_AGENTX if pdu[1] == AGENTX_RESPONSE else CMD_AGENTX
        body = struct.pack("<II", 0, len(pdu)) + pdu
        self.service.server.queue_to_host(self.instance, packet(self.seqno, cmd, 0, body))
        self.to_host += 1

    def close(self):
        self.service.server.remove_reader(self.sock)
        self.sock.close()


class AgentxService:
    def __init__(self, controller, server):
        self.controller, self.server = controller, server
        self.sessions = {}
        self.hellos = {}  # instance -> hellos seen while open
        self.old_answers = []  # pending knobs: [{"old": [...], "real": bool, "count": n}]
        controller.register(CMD_HELLO, self.hello, svc=0)
        controller.register(CMD_AGENTX, self.agentx, svc=0)
        controller.register(REPLY_BIT | CMD_AGENTX, self.agentx, svc=0)
        controller.register(REPLY_BIT | CMD_LOG, self.log_answer, svc=0)
        controller.on_close(lambda inst: self.end(inst, tell_host=False))
        server.on_stop(self.shutdown)
        server.register_ctl("agentx_hello_old", self.ctl_hello_old)
        server.register_ctl("agentx_kick", self.ctl_kick)
        server.register_ctl("agentx_log", self.ctl_log)
        server.register_ctl("agentx_short", self.ctl_short)
        server.register_ctl("agentx_sessions", self.ctl_sessions)

    # --- host packets ------------------------------------------------------

    def hello(self, instance, pkt):
        if len(pkt) < 12:
            self.server.note("short hello", inst=instance, hex=pkt.hex())
            return []
        (op,) = struct.unpack_from("<H", pkt, 8)
        if op == OP_BYE:
            self.end(instance, tell_host=False)
            return [hello_answer(0)]
        if op != OP_HELLO:
            self.server.note("unknown hello op", inst=instance, op=op)
            return [hello_answer(0, HELLO_REFUSED)]
        answers = [hello_answer(seq) for seq in self._old_answers()]
        real = self._real_answer_follows()
        self.end(instance, tell_host=False)
        sock = self._connect()
        self.hellos[instance] = self.hellos.get(instance, 0) + 1
        if sock is None:
            return answers + ([hello_answer(0, HELLO_REFUSED)] if real else [])
        self.sessions[instance] = session = Session(self, instance, sock)
        self.server.add_reader(sock, session.readable)
        return answers + ([hello_answer(0)] if real else [])

    def agentx(self, instance, pkt):
        session = self.sessions.get(instance)
        if session is None:
            self.server.note("agentx PDU without a session", inst=instance, hex=pkt[:32].hex())
            return []
        if len(pkt) < AGENTX_OFFSET:
            self.server.note("short agentx packet", inst=instance, hex=pkt.hex())
            return []
        (length,) = struct.unpack_from("<I", pkt, 12)
        pdu = pkt[AGENTX_OFFSET:AGENTX_OFFSET + length]
        if len(pdu) != length:
            self.server.note("agentx packet shorter than its PDU", inst=instance, length=length)
            return []
        session.send_to_master(pdu)
        return []

    def log_answer(self, instance, pkt):
        return []  # the host's acknowledgement of a log request; nothing to answer

    # --- sessions ----------------------------------------------------------

    def _connect(self):
        path = get_path(self.server.profile, "agentx.master_socket", None)
        if not path:
            self.server.note("no agentx master configured; hello refused")
            return None
        if not os.path.isabs(path):
            path = os.path.join(self.server.root, path)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.settimeout(5.0)
            sock.connect(path)
        except OSError as e:
            sock.close()
            self.server.note("agentx master unreachable; hello refused", path=path, error=str(e))
            return None
        return sock

    def end(self, instance, tell_host):
        session = self.sessions.pop(instance, None)
        if session is None:
            return
        session.close()
        if tell_host:
            self.server.queue_to_host(instance, hello_answer(0))

    def shutdown(self):
        for instance in list(self.sessions):
            self.end(instance, tell_host=False)

    # --- knobs -------------------------------------------------------------

    def _old_answers(self):
        if not self.old_answers:
            return []
        knob = self.old_answers[0]
        return knob["old"]

    def _real_answer_follows(self):
        if not self.old_answers:
            return True
        knob = self.old_answers[0]
        knob["count"] -= 1
        if knob["count"] <= 0:
            self.old_answers.pop(0)
        return knob["real"]

    def _instance(self, req):
        if req.get("instance") is not None:
            instance = int(req["instance"])
            if not self.controller.is_open(instance):
                raise ValueError(f"instance {instance} is not open")
            return instance
        if len(self.sessions) != 1:
            raise ValueError(f"{len(self.sessions)} agentx sessions open; name the instance")
        return next(iter(self.sessions))

    def ctl_hello_old(self, req):
        old = [int(s) & 0xFFFF for s in req.get("old", [5])]
        if any(s == 0 for s in old):
            raise ValueError("an old answer has a seqno other than 0")
        knob = {"old": old, "real": bool(req.get("real", True)), "count": int(req.get("count", 1))}
        self.old_answers.append(knob)
        return {"knob": knob}

    def ctl_kick(self, req):
        instance = self._instance(req)
        self.server.queue_to_host(instance, hello_answer(0, int(req.get("errcode", 0))))
        return {"instance": instance}

    def ctl_log(self, req):
        instance = self._instance(req)
        text = str(req["text"]).encode()
        size = int(req.get("size", len(text)))
        body = struct.pack("<HHI", size & 0xFFFF, int(req.get("code", 0)) & 0xFFFF, 0) + text
        self.server.queue_to_host(instance, packet(0, CMD_LOG, 0, body))
        return {"instance": instance}

    def ctl_short(self, req):
        instance = self._instance(req)
        session = self.sessions.get(instance)
        seqno = session.seqno + 1 if session else 1
        pdu = bytes(AGENTX_HEADER)
        pkt = bytearray(packet(seqno, CMD_AGENTX, 0, struct.pack("<II", 0, len(pdu)) + pdu))
        struct.pack_into("<H", pkt, 0, len(pkt) + int(req.get("extra", 8)))
        self.server.queue_to_host(instance, bytes(pkt))
        return {"instance": instance, "hex": pkt.hex()}

    def ctl_sessions(self, req):
        return {"sessions": {str(i): {"hellos": self.hellos.get(i, 0), "to_master": s.to_master,
                                      "to_host": s.to_host} for i, s in self.sessions.items()}}


def register(controller, server):
    AgentxService(controller, server)
