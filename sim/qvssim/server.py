"""The simulator's one event loop: every socket and timer is served from here, in one
thread, so an exchange always runs to its end before the next one starts."""
import heapq
import itertools
import os
import selectors
import signal
import socket
import time
import traceback

from .jsonl import JsonlLog
from .layout import sim_dir, write_state
from .profile import set_path


class Timer:
    def __init__(self, when, seq, fn):
        self.when, self.seq, self.fn = when, seq, fn

    def __lt__(self, other):
        return (self.when, self.seq) < (other.when, other.seq)

    def cancel(self):
        self.fn = None


class Server:
    def __init__(self, root, profile):
        self.root = os.path.abspath(root)
        self.profile = profile
        self.sim_dir = sim_dir(self.root)
        self.packet_log = JsonlLog(os.path.join(self.sim_dir, "packets.jsonl"))
        self._sim_log = JsonlLog(os.path.join(self.sim_dir, "sim.jsonl"))
        self._sel = selectors.DefaultSelector()
        self._timers = []
        self._seq = itertools.count()
        self._running = False
        self._cleanups = []
        self.ctl_commands = {}
        self.devices = None  # the Devices registry, set at assembly
        self.controller = None  # set by the controller when it starts
        self.register_ctl("ping", lambda req: {"pid": os.getpid()})
        self.register_ctl("set", self._ctl_set)

    # --- plumbing for devices and services ---------------------------------

    def add_reader(self, sock, callback):
        """callback() runs whenever sock is readable."""
        self._watch(sock, selectors.EVENT_READ, callback)

    def remove_reader(self, sock):
        self._unwatch(sock, selectors.EVENT_READ)

    def add_writer(self, sock, callback):
        """callback() runs whenever sock is writable (used to drain backlogs)."""
        self._watch(sock, selectors.EVENT_WRITE, callback)

    def remove_writer(self, sock):
        self._unwatch(sock, selectors.EVENT_WRITE)

    def _watch(self, sock, event, callback):
        try:
            key = self._sel.get_key(sock)
        except KeyError:
            self._sel.register(sock, event, {event: callback})
            return
        key.data[event] = callback
        self._sel.modify(sock, key.events | event, key.data)

    def _unwatch(self, sock, event):
        try:
            key = self._sel.get_key(sock)
        except (KeyError, ValueError):
            return
        key.data.pop(event, None)
        events = key.events & ~event
        if events:
            self._sel.modify(sock, events, key.data)
        else:
            self._sel.unregister(sock)

    def call_later(self, delay, fn):
        """Runs fn() after delay real seconds; returns a Timer with cancel()."""
        timer = Timer(time.monotonic() + delay, next(self._seq), fn)
        heapq.heappush(self._timers, timer)
        return timer

    def on_stop(self, fn):
        """fn() runs when the server stops (closing sockets, removing files)."""
        self._cleanups.append(fn)

    def add_device(self, host_path, handler, key=None):
        """A device node at host_path served by handler (a devices.DeviceHandler)."""
        return self.devices.add(host_path, handler, key)

    def queue_to_host(self, instance, packet):
        """Queues one packet to the host holding controller channel instance `instance`."""
        return self.controller.queue(instance, packet)

    def register_ctl(self, name, fn):
        """fn(request dict) -> dict of reply fields; raise to answer {"ok": false}."""
        self.ctl_commands[name] = fn

    def log_packet(self, inst, direction, data, note=None):
        record = {"t": time.time(), "inst": inst, "dir": direction, "hex": bytes(data).hex()}
        if note:
            record["note"] = note
        self.packet_log.append(record)

    def note(self, text, **fields):
        """The simulator's own diagnostics, in .sim/sim.jsonl."""
        self._sim_log.append({"t": time.time(), "text": text, **fields})

    def _ctl_set(self, req):
        path = req["path"]
        set_path(self.profile, path, req.get("value"))
        write_state(self.root, self.profile)
        return {"path": path}

    # --- the loop ----------------------------------------------------------

    def stop(self):
        self._running = False

    def run(self):
        wake_r, wake_w = socket.socketpair()
        wake_r.setblocking(False)
        wake_w.setblocking(False)
        old_fd = signal.set_wakeup_fd(wake_w.fileno())
        old = {s: signal.signal(s, lambda *_: self.stop()) for s in (signal.SIGTERM, signal.SIGINT)}
        self.add_reader(wake_r, lambda: self._drain(wake_r))
        self._running = True
        try:
            while self._running:
                self._run_timers()
                timeout = None
                if self._timers:
                    timeout = max(0.0, self._timers[0].when - time.monotonic())
                for key, events in self._sel.select(timeout):
                    for event in (selectors.EVENT_READ, selectors.EVENT_WRITE):
                        callback = key.data.get(event) if events & event else None
                        if callback and self._is_watched(key.fileobj, event, callback):
                            self._guard(callback)
        finally:
            signal.set_wakeup_fd(old_fd)
            for s, h in old.items():
                signal.signal(s, h)
            self.remove_reader(wake_r)
            wake_r.close()
            wake_w.close()
            for fn in reversed(self._cleanups):
                self._guard(fn)

    def _is_watched(self, sock, event, callback):
        # An earlier callback of this round may have closed or replaced it.
        try:
            return self._sel.get_key(sock).data.get(event) is callback
        except (KeyError, ValueError):
            return False

    def _run_timers(self):
        now = time.monotonic()
        while self._timers and self._timers[0].when <= now:
            timer = heapq.heappop(self._timers)
            if timer.fn:
                self._guard(timer.fn)

    def _guard(self, fn):
        # A fault in one service must not take the whole simulated server down.
        try:
            fn()
        except Exception:
            self.note("callback failed", trace=traceback.format_exc())

    @staticmethod
    def _drain(sock):
        try:
            while sock.recv(512):
                pass
        except BlockingIOError:
            pass
