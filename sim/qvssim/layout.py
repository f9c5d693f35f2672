"""Lays out the simulated host's folder tree from a profile."""
import importlib
import json
import os
import shlex
import sys

from . import hostfiles
from .profile import get_path

FOLDERS = [
    "tmp", "opt/qvs", "etc", "var", "sbin",
    "vmfs/devices/char/vmkdriver", "vmfs/devices/char/mem",
    ".sim", ".sim/bin",
]
UNAME_KEYS = ["sysname", "nodename", "release", "version", "machine"]
# Commands that must never reach the real machine: they only leave their log line.
SAFE_COMMANDS = ["reboot", "poweroff", "halt", "shutdown"]
CMDLOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cmdlog.py")


def sim_dir(root):
    return os.path.join(root, ".sim")


def host_file(root, host_path):
    """The file under root for a literal host path; refuses paths that leave root."""
    if not host_path.startswith("/"):
        raise ValueError(f"host path must be absolute: {host_path!r}")
    full = os.path.normpath(os.path.join(root, host_path.lstrip("/")))
    if full != root and not full.startswith(root.rstrip("/") + "/"):
        raise ValueError(f"host path leaves the root: {host_path!r}")
    return full


def write_file(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp-sim"
    with open(tmp, "wb") as f:
        f.write(data)
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def _fixture_text(root, name, body):
    log = os.path.join(sim_dir(root), "commands.jsonl")
    return (
        "#!/bin/sh\n"
        f"SIM_ROOT={shlex.quote(root)}; export SIM_ROOT\n"
        f"{shlex.quote(sys.executable)} -S {shlex.quote(CMDLOG)} {shlex.quote(log)} {shlex.quote(name)} \"$@\"\n"
        f"{body}\n"
    )


def write_fixture(root, name, body):
    """One command in .sim/bin: logs its arguments, then runs the shell body."""
    write_file(os.path.join(sim_dir(root), "bin", name), _fixture_text(root, name, body).encode(), 0o755)


def write_python_fixture(root, name, script, *args):
    """A fixture command whose output comes from a simulator script (run as
    `script args... "$@"` by this interpreter, without site packages)."""
    words = " ".join(shlex.quote(a) for a in (sys.executable, "-S", os.path.abspath(script), *args))
    write_fixture(root, name, f'exec {words} "$@"')


def write_fixtures(root, profile):
    fixtures = {name: "" for name in SAFE_COMMANDS}
    for name, entry in (profile.get("fixtures") or {}).items():
        if "/" in name or name in ("", ".", ".."):
            raise ValueError(f"bad fixture name {name!r}")
        fixtures[name] = (entry or {}).get("script", "")
    for name, body in fixtures.items():
        write_fixture(root, name, body)
    return os.path.join(sim_dir(root), "bin")


def link_fixture(root, host_path, fixture):
    """Makes a host path (such as /sbin/localcli) run a fixture command."""
    link = host_file(root, host_path)
    target = os.path.join(sim_dir(root), "bin", fixture)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(target, link)


def write_files(root, profile):
    for host_path, entry in (profile.get("files") or {}).items():
        if "hex" in entry:
            data = bytes.fromhex(entry["hex"])
        else:
            data = entry.get("text", "").encode()
        write_file(host_file(root, host_path), data, int(str(entry.get("mode", "0644")), 8))
    links = {f"/sbin/{name}": name for name in SAFE_COMMANDS}
    links.update(profile.get("links") or {})
    for host_path, fixture in links.items():
        link_fixture(root, host_path, fixture)


def run_writers(root, profile):
    """Every hostfiles/<name>.py writer, in name order."""
    folder = os.path.dirname(hostfiles.__file__)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py") and not name.startswith("_"):
            module = importlib.import_module(f"{hostfiles.__name__}.{name[:-3]}")
            module.write(root, profile)


def write_state(root, profile):
    """The files of .sim that reflect the profile (rewritten after a live change)."""
    uname = get_path(profile, "host.uname", {})
    text = "".join(f"{key}={uname.get(key, '')}\n" for key in UNAME_KEYS)
    write_file(os.path.join(sim_dir(root), "uname"), text.encode())
    write_file(os.path.join(sim_dir(root), "profile.json"),
               (json.dumps(profile, indent=2, sort_keys=True) + "\n").encode())


def layout(root, profile):
    root = os.path.abspath(root)
    for folder in FOLDERS:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    write_state(root, profile)
    write_fixtures(root, profile)
    write_files(root, profile)
    run_writers(root, profile)
    return root
