"""The host side of the simulated device protocol, for tests that talk to a device directly."""
import errno
import os
import select
import socket
import struct

CHANNEL_PREFIX = "/vmfs/devices/char/vmkdriver/zvkvr-d0ccb"


class Device:
    """One open device node. Raises OSError(EBUSY) when the node is held."""

    def __init__(self, root, host_path):
        self.conn = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.conn.settimeout(10)
        self.conn.connect(os.path.join(root, host_path.lstrip("/")))
        msg, fds, _, _ = socket.recv_fds(self.conn, 16, 1)
        if msg != b"OK" or not fds:
            for fd in fds:
                os.close(fd)
            self.conn.close()
            raise OSError(errno.EBUSY, f"{host_path} is busy ({msg!r})")
        self.data = socket.socket(fileno=fds[0])

    @classmethod
    def channel(cls, root, instance):
        return cls(root, f"{CHANNEL_PREFIX}{instance}")

    def _exchange(self, message):
        self.conn.send(message)
        reply = self.conn.recv(1 << 18)
        return struct.unpack_from("<I", reply)[0], reply[4:]

    def write(self, packet):
        """Returns the errno of the write (0 = written)."""
        return self._exchange(b"W" + bytes(packet))[0]

    def ioctl(self, code, data=b""):
        return self._exchange(b"I" + struct.pack("<I", code) + bytes(data))

    def fetch(self, timeout=0.0):
        """The next queued message: ("P", packet), ("R", b"") or None when none came in time."""
        ready, _, _ = select.select([self.data], [], [], timeout)
        if not ready:
            return None
        msg = self.data.recv(1 << 18)
        return (chr(msg[0]), msg[1:]) if msg else ("R", b"")

    def close(self):
        self.data.close()
        self.conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
