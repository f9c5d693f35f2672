"""The controller's network settings answers (0x0032 -> 0x8032, 0x0120 -> 0x8120)."""
import socket
import struct

from .profile import get_path
from .wire import fixed_text, packet

V6_ENTRIES = 12
UNUSED_STATE = 0xFF  # an empty address slot; state 0 would mark it as the one in use


def _ipv4_reversed(text):
    # The controller sends the address last octet first.
    return bytes(reversed(socket.inet_aton(text or "0.0.0.0")))


def _mac(text):
    raw = bytes.fromhex((text or "").replace(":", "").replace("-", ""))
    return (raw + bytes(6))[:6]


def ipv4_answer(profile, header):
    v4 = get_path(profile, "controller.ipv4", {}) or {}
    body = bytearray(276 - 8)

    def put(offset, data):
        body[offset - 8: offset - 8 + len(data)] = data

    put(8, struct.pack("<I", int(v4.get("errcode", 0))))
    put(26, _mac(v4.get("mac")))
    put(32, _ipv4_reversed(v4.get("address")))
    put(36, _ipv4_reversed(v4.get("mask")))
    put(40, _ipv4_reversed(v4.get("gateway")))
    put(48, fixed_text(v4.get("host_name", ""), 50))
    return packet(header["seqno"], 0x8032, header["svc"], body)


def _v6addr(entry):
    addr = socket.inet_pton(socket.AF_INET6, entry.get("addr", "::"))
    return addr + bytes([int(entry.get("prefix", 64)) & 0xFF, int(entry.get("source", 0)) & 0xFF,
                         int(entry.get("state", 0)) & 0xFF, 0])


def ipv6_answer(profile, header):
    v6 = get_path(profile, "controller.ipv6", {}) or {}
    options = (1 if v6.get("enabled") else 0) | (2 if v6.get("ipv4_enabled") else 0)
    body = bytearray(struct.pack("<III", int(v6.get("errcode", 0)), options, 0))
    entries = list(v6.get("addresses") or [])[:V6_ENTRIES]
    for entry in entries:
        body += _v6addr(entry)
    for _ in range(V6_ENTRIES - len(entries)):
        body += bytes(18) + bytes([UNUSED_STATE, 0])
    body += bytes(512 - 8 - len(body))
    return packet(header["seqno"], 0x8120, header["svc"], body)
