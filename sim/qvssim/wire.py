"""Channel packet framing: the 8-byte little-endian header that starts every packet."""
import struct

HEADER = struct.Struct("<HHHH")  # pktsize, seqno, cmdno, svc
REPLY_BIT = 0x8000


def parse_header(packet):
    if len(packet) < HEADER.size:
        return None
    pktsize, seqno, cmdno, svc = HEADER.unpack_from(packet)
    return {"pktsize": pktsize, "seqno": seqno, "cmdno": cmdno, "svc": svc}


def packet(seqno, cmdno, svc, body=b""):
    """A whole packet: header (pktsize = total length) and body."""
    return HEADER.pack(HEADER.size + len(body), seqno & 0xFFFF, cmdno & 0xFFFF, svc & 0xFFFF) + bytes(body)


def fixed_text(text, size):
    """A NUL-padded text field of `size` bytes (always NUL-terminated)."""
    raw = str(text).encode()[: size - 1]
    return raw + bytes(size - len(raw))
