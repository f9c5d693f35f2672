"""Client of the simulator's control socket."""
import json
import os
import socket


class SimError(RuntimeError):
    pass


class SimClient:
    def __init__(self, root, timeout=10.0):
        self.path = os.path.join(os.path.abspath(root), ".sim", "ctl.sock")
        self.timeout = timeout

    def call(self, cmd, **kw):
        """Sends one command; returns the reply object ({"ok": ...})."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(self.timeout)
            s.connect(self.path)
            s.sendall((json.dumps({"cmd": cmd, **kw}) + "\n").encode())
            buf = b""
            while not buf.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    raise SimError(f"simulator closed the control socket during {cmd!r}")
                buf += chunk
        return json.loads(buf)

    def check(self, cmd, **kw):
        """As call(), but raises SimError when the reply is not ok."""
        reply = self.call(cmd, **kw)
        if not reply.get("ok"):
            raise SimError(f"{cmd}: {reply.get('error')}")
        return reply
