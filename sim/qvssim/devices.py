"""Character devices of the simulated host, served as Unix sockets.

Each device node is a listening SOCK_SEQPACKET socket at the node's path under
the root. Opening it is a connect; the node answers "BUSY" when it is held (by
another connection or by the simulator itself), else "OK" with a descriptor
attached: the holder's data socket, on which the node queues "P"+packet and
"R" (controller reset) messages. On the connection the holder sends
  "W"+bytes                write; answer: 4-byte LE errno (answers queued first)
  "I"+u32 LE code+bytes    ioctl-style request; answer: 4-byte LE errno + reply bytes
and the connection's end frees the node.

A device kind is a DeviceHandler subclass; `Devices.add(path, handler, key)`
makes one node for it. The handler sees the node and uses node.queue() and
node.reset().
"""
import collections
import errno
import os
import socket
import traceback

from .layout import host_file

MAX_MESSAGE = 1 << 18


def le32(value):
    return (value & 0xFFFFFFFF).to_bytes(4, "little")


class DeviceHandler:
    """Behaviour of one kind of device; every method gets the DeviceNode."""

    def opened(self, node):
        pass

    def write(self, node, data):
        """Returns an errno (0 = written), or (errno, note for the packet log)."""
        return 0

    def ioctl(self, node, code, data):
        """Returns (errno, reply bytes)."""
        return errno.ENOTTY, b""

    def closed(self, node):
        pass


class DeviceNode:
    def __init__(self, server, host_path, handler, key):
        self.server = server
        self.host_path = host_path
        self.handler = handler
        self.key = key  # the name of the node in the packet log ("inst")
        self.fs_path = host_file(server.root, host_path)
        self.held = False  # held by the simulator: opens answer BUSY
        self.conn = None
        self.data = None
        self.dead = False  # reset: writes answer ENODEV until the holder closes
        self._backlog = collections.deque()
        self._write_log = None
        os.makedirs(os.path.dirname(self.fs_path), exist_ok=True)
        if os.path.lexists(self.fs_path):
            os.unlink(self.fs_path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind(self.fs_path)
        self.listener.listen(16)
        server.add_reader(self.listener, self._accept)

    @property
    def is_open(self):
        return self.conn is not None

    # --- what handlers and services call -----------------------------------

    def queue(self, packet):
        """Queues one packet for the holder; False when nobody holds the node."""
        if not self.is_open:
            return False
        packet = bytes(packet)
        self._log("c2h", packet)
        self._send(b"P" + packet)
        return True

    def reset(self):
        """Controller reset: the holder's next fetch and every later call fail with ENODEV."""
        if not self.is_open or self.dead:
            return False
        self.dead = True
        self._log("c2h", b"", "reset")
        self._send(b"R")
        return True

    # --- internals ---------------------------------------------------------

    def _log(self, direction, data, note=None):
        if self._write_log is not None:
            self._write_log.append((direction, data, note))
        else:
            self.server.log_packet(self.key, direction, data, note)

    def _send(self, message):
        if not self._backlog:
            try:
                self.data.send(message)
                return
            except BlockingIOError:
                self.server.add_writer(self.data, self._flush)
            except OSError:
                return  # the holder has gone; its close follows
        self._backlog.append(message)

    def _flush(self):
        while self._backlog:
            try:
                self.data.send(self._backlog[0])
            except BlockingIOError:
                return
            except OSError:
                self._backlog.clear()
                break
            self._backlog.popleft()
        self.server.remove_writer(self.data)

    def _accept(self):
        try:
            conn, _ = self.listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        if self.is_open or self.held:
            try:
                conn.send(b"BUSY")
            except OSError:
                pass
            conn.close()
            return
        mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            socket.send_fds(conn, [b"OK"], [theirs.fileno()])
        except OSError:
            mine.close()
            conn.close()
            return
        finally:
            theirs.close()
        mine.setblocking(False)
        self.conn, self.data, self.dead = conn, mine, False
        self.server.add_reader(conn, self._message)
        self.handler.opened(self)

    def _message(self):
        try:
            msg = self.conn.recv(MAX_MESSAGE)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            msg = b""
        if not msg:
            self._close()
            return
        kind, body = msg[:1], msg[1:]
        if kind == b"W":
            reply = le32(self._write(body))
        elif kind == b"I" and len(body) >= 4:
            if self.dead:
                reply = le32(errno.ENODEV)
            else:
                reply = self._ioctl(int.from_bytes(body[:4], "little"), body[4:])
        else:
            reply = le32(errno.EINVAL)
        try:
            self.conn.send(reply)
        except OSError:
            self._close()

    def _write(self, data):
        if self.dead:
            self.server.log_packet(self.key, "h2c", data, "ENODEV")
            return errno.ENODEV
        # Answers queued while the write is processed are logged after the write itself.
        self._write_log = []
        try:
            result = self.handler.write(self, data)
        except Exception:
            self.server.note("device write failed", node=self.host_path, trace=traceback.format_exc())
            result = (errno.EIO, "handler failed")
        err, note = result if isinstance(result, tuple) else (result, None)
        if err and not note:
            note = errno.errorcode.get(err, str(err))
        pending, self._write_log = self._write_log, None
        self.server.log_packet(self.key, "h2c", data, note)
        for record in pending:
            self.server.log_packet(self.key, *record)
        return err

    def _ioctl(self, code, data):
        try:
            err, reply = self.handler.ioctl(self, code, data)
        except Exception:
            self.server.note("device request failed", node=self.host_path, trace=traceback.format_exc())
            err, reply = errno.EIO, b""
        return le32(err) + bytes(reply)

    def _close(self):
        self.server.remove_reader(self.conn)
        self.server.remove_writer(self.data)
        self.conn.close()
        self.data.close()
        self.conn = self.data = None
        self.dead = False
        self._backlog.clear()
        self.handler.closed(self)

    def shutdown(self):
        if self.is_open:
            self._close()
        self.server.remove_reader(self.listener)
        self.listener.close()
        try:
            os.unlink(self.fs_path)
        except FileNotFoundError:
            pass


class Devices:
    def __init__(self, server):
        self.server = server
        self.nodes = {}
        server.on_stop(self.shutdown)

    def add(self, host_path, handler, key=None):
        node = DeviceNode(self.server, host_path, handler, host_path if key is None else key)
        self.nodes[host_path] = node
        return node

    def shutdown(self):
        for node in self.nodes.values():
            node.shutdown()
        self.nodes.clear()
