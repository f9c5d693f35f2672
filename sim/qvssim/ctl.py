"""The control socket .sim/ctl.sock: one JSON object per line in, one JSON line out."""
import json
import os
import socket


class ControlSocket:
    def __init__(self, server):
        self.server = server
        self.path = os.path.join(server.sim_dir, "ctl.sock")
        if os.path.lexists(self.path):
            os.unlink(self.path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(16)
        self.clients = {}
        server.add_reader(self.listener, self._accept)
        server.on_stop(self.shutdown)

    def _accept(self):
        conn, _ = self.listener.accept()
        self.clients[conn] = b""
        self.server.add_reader(conn, lambda: self._read(conn))

    def _read(self, conn):
        try:
            chunk = conn.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            self._drop(conn)
            return
        buf = self.clients[conn] + chunk
        *lines, self.clients[conn] = buf.split(b"\n")
        for line in lines:
            if line.strip():
                reply = json.dumps(self.dispatch(line)) + "\n"
                try:
                    conn.sendall(reply.encode())
                except OSError:
                    self._drop(conn)
                    return

    def dispatch(self, line):
        try:
            request = json.loads(line)
            if not isinstance(request, dict):
                raise ValueError("a command is a JSON object")
            name = request.get("cmd")
            fn = self.server.ctl_commands.get(name)
            if fn is None:
                raise ValueError(f"unknown command {name!r}")
            return {"ok": True, **(fn(request) or {})}
        except Exception as e:  # every failure is an answer, never the end of the server
            return {"ok": False, "error": f"{type(e).__name__}: {e}"}

    def _drop(self, conn):
        self.server.remove_reader(conn)
        self.clients.pop(conn, None)
        conn.close()

    def shutdown(self):
        for conn in list(self.clients):
            self._drop(conn)
        self.server.remove_reader(self.listener)
        self.listener.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
