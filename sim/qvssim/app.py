"""Assembles the simulated server: layout, devices, controller, services, control socket."""
import importlib
import os

from . import services
from .ctl import ControlSocket
from .devices import Devices
from .controller import Controller
from .layout import layout
from .server import Server


def load_services(controller, server):
    """Every services/<name>.py, in name order: register(controller, server)."""
    folder = os.path.dirname(services.__file__)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py") and not name.startswith("_"):
            importlib.import_module(f"{services.__name__}.{name[:-3]}").register(controller, server)


def build(root, profile):
    root = layout(root, profile)
    server = Server(root, profile)
    server.devices = Devices(server)
    controller = Controller(server, server.devices)
    load_services(controller, server)
    ControlSocket(server)
    return server


def serve(root, profile):
    server = build(root, profile)
    ready = os.path.join(server.sim_dir, "ready")
    server.on_stop(lambda: os.path.exists(ready) and os.unlink(ready))
    tmp = ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"{os.getpid()}\n")
    os.replace(tmp, ready)
    server.run()
