"""The management controller on the 16 channel instances.

Each packet the host writes is dispatched by its header to the handler
registered for its command (and service); the handler returns the answers,
which pass the fault knobs and are queued to the same instance. Services in
services/ add their own commands, IPMI commands and open/close hooks.
"""
import errno
import struct

from . import netinfo
from .devices import DeviceHandler
from .faults import KNOBS, Faults
from .nvram import Nvram
from .nvram import COMMAND as NVRAM_COMMAND
from .nvram import NETFN as NVRAM_NETFN
from .profile import get_path, value_bytes
from .wire import REPLY_BIT, HEADER, parse_header

CHANNEL_PREFIX = "/vmfs/devices/char/vmkdriver/zvkvr-d0ccb"
INSTANCES = 16
IPMI_SVC = 1
CC_INVALID_COMMAND = 0xC1


def _is_ipmi(packet, minimum):
    hdr = parse_header(packet)
    return hdr is not None and hdr["svc"] == IPMI_SVC and hdr["cmdno"] == 0 and len(packet) >= minimum


def _set_u16(packet, offset, fn):
    (value,) = struct.unpack_from("<H", packet, offset)
    struct.pack_into("<H", packet, offset, fn(value) & 0xFFFF)


# Answer knobs in the order they act; each: (applies to this answer?, change it).
ANSWER_FAULTS = [
    ("stale_seq", lambda p: len(p) >= 4, lambda p, v: _set_u16(p, 2, lambda s: s + 1)),
    ("wrong_netfn", lambda p: _is_ipmi(p, 9), lambda p, v: p.__setitem__(8, (p[8] - 4) & 0xFF)),
    ("wrong_cmd", lambda p: len(p) >= 6,
     lambda p, v: p.__setitem__(9, (p[9] + 1) & 0xFF) if _is_ipmi(p, 10) else _set_u16(p, 4, lambda c: c + 1)),
    ("ccode", lambda p: _is_ipmi(p, 11), lambda p, v: p.__setitem__(10, v & 0xFF)),
    ("errcode", lambda p: len(p) >= 12 and parse_header(p)["cmdno"] & REPLY_BIT,
     lambda p, v: struct.pack_into("<I", p, 8, v & 0xFFFFFFFF)),
    ("truncate", lambda p: True, lambda p, v: p.__delitem__(slice(max(v, 0), None))),
]


class ChannelHandler(DeviceHandler):
    def __init__(self, controller, instance):
        self.controller, self.instance = controller, instance

    def opened(self, node):
        for hook in self.controller.open_hooks:
            hook(self.instance)

    def write(self, node, data):
        return self.controller.write(self.instance, bytes(data))

    def closed(self, node):
        for hook in self.controller.close_hooks:
            hook(self.instance)


class Controller:
    def __init__(self, server, devices):
        self.server = server
        server.controller = self
        self.faults = Faults()
        self.nvram = Nvram(get_path(server.profile, "controller.nvram", {}))
        self.handlers = {}
        self.ipmi_handlers = {}
        self.open_hooks, self.close_hooks = [], []
        self.nodes = [devices.add(f"{CHANNEL_PREFIX}{i}", ChannelHandler(self, i), key=i)
                      for i in range(INSTANCES)]
        profile = lambda: server.profile  # noqa: E731 - read live, "set" may change it
        self.register(0x0032, lambda inst, pkt: [netinfo.ipv4_answer(profile(), parse_header(pkt))])
        self.register(0x0120, lambda inst, pkt: [netinfo.ipv6_answer(profile(), parse_header(pkt))])
        self.register(0, self._ipmi, svc=IPMI_SVC)
        self.register_ipmi(NVRAM_NETFN, NVRAM_COMMAND, self.nvram.handle)
        self._register_ctl()

    # --- extension points --------------------------------------------------

    def register(self, cmdno, handler, svc=None):
        """handler(instance, packet) -> list of answer packets, for requests of cmdno
        (and of that svc only, when given)."""
        self.handlers[(cmdno, svc)] = handler

    def register_ipmi(self, netfn, command, handler):
        """handler(instance, request data) -> (completion code, response data)."""
        self.ipmi_handlers[(netfn, command)] = handler

    def on_open(self, hook):
        self.open_hooks.append(hook)

    def on_close(self, hook):
        self.close_hooks.append(hook)

    def queue(self, instance, packet):
        """Queues one packet as it stands; False when the host does not hold the instance."""
        return self.nodes[instance].queue(packet)

    def answer(self, instance, request_header, packets):
        """Queues answers to a request, after the answer knobs that match it."""
        packets = [bytearray(p) for p in packets]
        for name, applies, change in ANSWER_FAULTS:
            fault = self.faults.take(name, instance, request_header,
                                     lambda f: any(applies(p) for p in packets))
            if fault:
                for p in packets:
                    if applies(p):
                        change(p, fault.value)
        for p in packets:
            self.queue(instance, p)

    def is_open(self, instance):
        return self.nodes[instance].is_open

    # --- one write from the host -------------------------------------------

    def write(self, instance, data):
        hdr = parse_header(data)
        if hdr is None:
            self.server.note("short packet", inst=instance, hex=data.hex())
            return 0, "short packet"
        if self.faults.take("ebusy", instance, hdr):
            return errno.EBUSY, "ebusy"
        if self.faults.take("no_answer", instance, hdr):
            return 0, "no_answer"
        handler = self.handlers.get((hdr["cmdno"], hdr["svc"])) or self.handlers.get((hdr["cmdno"], None))
        if handler is None:
            self.server.note("unknown command", inst=instance, cmdno=hdr["cmdno"], svc=hdr["svc"])
            return 0, "unknown command"
        self.answer(instance, hdr, handler(instance, data) or [])
        return 0

    def _ipmi(self, instance, pkt):
        hdr = parse_header(pkt)
        if len(pkt) < 10:
            self.server.note("short IPMI request", inst=instance, hex=pkt.hex())
            return []
        netfn, lun, command = pkt[8] >> 2, pkt[8] & 3, pkt[9]
        data = pkt[10:max(hdr["pktsize"], 10)]
        handler = self.ipmi_handlers.get((netfn, command))
        if handler is None:
            ccode, reply = CC_INVALID_COMMAND, b""
        else:
            ccode, reply = handler(instance, data)
        body = bytes([((netfn + 1) << 2 | lun) & 0xFF, command, ccode]) + bytes(reply)
        return [HEADER.pack(8 + len(body), hdr["seqno"], 0, IPMI_SVC) + body]

    # --- control commands --------------------------------------------------

    def _register_ctl(self):
        reg = self.server.register_ctl
        for name in KNOBS:
            reg(name, lambda req, name=name: self._ctl_fault(name, req))
        reg("faults", lambda req: {"faults": self.faults.describe()})
        reg("clear_faults", lambda req: self.faults.clear(req.get("name")) or {})
        reg("reset", self._ctl_reset)
        reg("hold", lambda req: self._ctl_hold(req, True))
        reg("release", lambda req: self._ctl_hold(req, False))
        reg("inject", self._ctl_inject)
        reg("open_instances", lambda req: {
            "instances": [i for i, n in enumerate(self.nodes) if n.is_open],
            "held": [i for i, n in enumerate(self.nodes) if n.held]})
        reg("nvram_get", self._ctl_nvram_get)
        reg("nvram_set", self._ctl_nvram_set)
        reg("nvram_delete", lambda req: {"existed": self.nvram.values.pop(req["name"], None) is not None})

    def _ctl_fault(self, name, req):
        fault = self.faults.set(name, req.get("count", 1), req.get("match"), req.get("value"))
        return {"fault": fault.describe()}

    def _ctl_reset(self, req):
        return {"instances": [i for i, n in enumerate(self.nodes) if n.reset()]}

    def _instances(self, req):
        wanted = req.get("instances")
        if wanted is None:
            return list(range(INSTANCES))
        for i in wanted:
            if not 0 <= int(i) < INSTANCES:
                raise ValueError(f"no instance {i}")
        return [int(i) for i in wanted]

    def _ctl_hold(self, req, held):
        instances = self._instances(req)
        for i in instances:
            self.nodes[i].held = held
        return {"instances": instances}

    def _ctl_inject(self, req):
        instance = int(req["instance"])
        if not 0 <= instance < INSTANCES:
            raise ValueError(f"no instance {instance}")
        if not self.queue(instance, bytes.fromhex(req["hex"])):
            raise ValueError(f"instance {instance} is not open")
        return {}

    def _ctl_nvram_get(self, req):
        if "name" in req:
            return self.nvram.describe(req["name"])
        return {"values": {name: value.hex() for name, value in self.nvram.values.items()}}

    def _ctl_nvram_set(self, req):
        source = req.get("value", {k: v for k, v in req.items() if k in ("u32", "u16", "u8", "hex", "text")})
        self.nvram.values[req["name"]] = value_bytes(source)
        return self.nvram.describe(req["name"])
