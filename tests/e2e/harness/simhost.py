"""pytest fixtures that run the simulated server (sim/simhost serve) for a test.

    def test_x(sim_host): ...                     # default profile
    def test_y(make_sim_host):
        host = make_sim_host({"controller": {"ipv4": {"address": "10.0.0.9"}}})
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from qvssim.client import SimClient
from qvssim.jsonl import read_jsonl

SOURCE_DIR = os.environ.get("QVS_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SIMHOST = os.path.join(SOURCE_DIR, "sim", "simhost")
START_TIMEOUT = 30.0
# Device nodes are Unix sockets: their full path must fit in 108 bytes.
MAX_ROOT_LEN = 50


def wait_until(predicate, timeout=10.0, interval=0.02, what="condition"):
    """Polls predicate() until it returns a true value (returned), or fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class SimHost:
    def __init__(self, workdir, overrides=None, profile=None, time_scale=60):
        self.workdir = str(workdir)
        root = os.path.join(self.workdir, "host")
        self._own_root = len(root) > MAX_ROOT_LEN
        if self._own_root:
            root = tempfile.mkdtemp(prefix="qvs-", dir="/tmp")
        os.makedirs(root, exist_ok=True)
        self.root = root
        self.sim_dir = os.path.join(root, ".sim")
        self.env = dict(os.environ, QVS_ROOT=root, QVS_TIME_SCALE=str(time_scale))
        self.client = SimClient(root)
        self.log_path = os.path.join(self.workdir, "simhost.log")
        argv = [sys.executable, SIMHOST, "serve", "--root", root]
        if profile:
            argv += ["--profile", str(profile)]
        if overrides:
            override_path = os.path.join(self.workdir, "override.json")
            with open(override_path, "w") as f:
                json.dump(overrides, f)
            argv += ["--override", override_path]
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            wait_until(self._ready, START_TIMEOUT, what="the simulator to be ready")
        except AssertionError:
            self.stop()
            raise AssertionError(f"simhost serve did not start:\n{self._log_text()}") from None

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"simhost serve exited with {self.proc.returncode}:\n{self._log_text()}")
        return os.path.exists(os.path.join(self.sim_dir, "ready"))

    def _log_text(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def path(self, host_path):
        """The file under the root for a literal host path."""
        return os.path.join(self.root, host_path.lstrip("/"))

    def ctl(self, cmd, **kw):
        """One control command; returns the reply object ({"ok": ...})."""
        return self.client.call(cmd, **kw)

    def packets(self):
        return read_jsonl(os.path.join(self.sim_dir, "packets.jsonl"))

    def syslog(self):
        return read_jsonl(os.path.join(self.sim_dir, "syslog.jsonl"))

    def commands(self):
        return read_jsonl(os.path.join(self.sim_dir, "commands.jsonl"))

    def notes(self):
        """The simulator's own diagnostics (unknown commands, failed callbacks)."""
        return read_jsonl(os.path.join(self.sim_dir, "sim.jsonl"))

    wait_until = staticmethod(wait_until)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def cleanup(self):
        self.stop()
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture
def make_sim_host(tmp_path):
    """Factory: make_sim_host(overrides=None, profile=None, time_scale=60) -> a started SimHost."""
    hosts = []

    def make(overrides=None, profile=None, time_scale=60):
        workdir = tmp_path / f"sim{len(hosts)}"
        workdir.mkdir()
        host = SimHost(workdir, overrides, profile, time_scale)
        hosts.append(host)
        return host

    yield make
    for host in hosts:
        host.cleanup()


@pytest.fixture
def sim_host(make_sim_host):
    return make_sim_host()
