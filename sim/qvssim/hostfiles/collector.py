"""Host commands that the collector's jobs run, other than `localcli`.

Each becomes a fixture command in .sim/bin that logs its arguments and prints
what the profile says, read at run time from .sim/profile.json (so a live
profile change shows at the next call). A profile that defines
"fixtures.<name>" itself replaces that command.

  "collector": {
    "esxtop": {                                 one batch-mode sample (-b -n 1)
      "host": "esx-sim01", "time": "12/21/2024 16:00:00",
      "load": ["0.52", "0.48", "0.41"],         1, 5 and 15 minute averages
      "cpus": [{"processor": "10.25", "util": "12.00", "core": "11.10"}, ...],
      "total": {"processor": ..., "util": ..., "core": ...},
      "memory": [["Machine MBytes", "65442"], ...]   in this order, under "Memory"
      "exit": 0
    },
    "processes": [{"wid": 1, "cid": 1, "name": "init", "command": "/bin/init"}, ...],
    "esxcfg-route": {"text": "..."},            also "df": {"text": ...}
    "python": {"<script base name>": {"text": "...", "exit": 0}}
  }

`ps` prints the processes: "-C" one line per cartel, "-cu" the worlds with
their command lines, no option (or "-A") the worlds; each list with a heading
line. `uname` prints host.uname (like the host's: "-a" all fields).
"""
import json
import os
import sys

COMMANDS = ["esxtop", "esxcfg-route", "ps", "df", "python", "uname"]


def write(root, profile):
    from ..layout import write_python_fixture

    own = profile.get("fixtures") or {}
    for name in COMMANDS:
        if name not in own:
            write_python_fixture(root, name, __file__, name)


def esxtop_text(sample):
    """A batch-mode sample: a heading line and a data line, every field quoted, each line ending in a comma."""
    host = sample.get("host", "esx-sim01")
    cpus = sample.get("cpus") or []
    total = sample.get("total") or {}
    names, values = ["(PDH-CSV 4.0) (UTC)(0)"], [sample.get("time", "12/21/2024 16:00:00")]
    for minutes, load in zip((1, 5, 15), sample.get("load") or []):
        names.append(f"\\\\{host}\\Cpu Load\\Cpu Load ({minutes} Minute Avg)")
        values.append(str(load))
    for key, label in (("processor", "% Processor Time"), ("util", "% Util Time"), ("core", "% Core Util Time")):
        if cpus and all(key in cpu for cpu in cpus):
            for i, cpu in enumerate(cpus):
                names.append(f"\\\\{host}\\Physical Cpu({i})\\{label}")
                values.append(str(cpu[key]))
            names.append(f"\\\\{host}\\Physical Cpu(_Total)\\{label}")
            values.append(str(total.get(key, "0")))
    for label, value in sample.get("memory") or []:
        names.append(f"\\\\{host}\\Memory\\{label}")
        values.append(str(value))
    return "".join(f'"{n}",' for n in names) + "\n" + "".join(f'"{v}",' for v in values) + "\n"


def ps_text(processes, args):
    if "-C" in args:
        seen, lines = set(), ["CID      Cartel Name\n"]
        for p in processes:
            if p["cid"] not in seen:
                seen.add(p["cid"])
                lines.append(f"{p['cid']:<8} {p['name']}\n")
        return "".join(lines)
    if "-cu" in args:
        lines = [f"{'WID':<8} {'CID':<8} {'World Name':<32} Command\n"]
        lines += [f"{p['wid']:<8} {p['cid']:<8} {p['name']:<32} {p.get('command', '')}\n" for p in processes]
        return "".join(lines)
    lines = [f"{'WID':<8} {'CID':<8} World Name\n"]
    lines += [f"{p['wid']:<8} {p['cid']:<8} {p['name']}\n" for p in processes]
    return "".join(lines)


def uname_text(uname, args):
    keys = {"-s": "sysname", "-n": "nodename", "-r": "release", "-v": "version", "-m": "machine"}
    if "-a" in args:
        machine = uname.get("machine", "")
        fields = [uname.get(k, "") for k in ("sysname", "nodename", "release", "version")]
        return " ".join(fields + [machine, machine, machine, "ESXi"]) + "\n"
    wanted = [keys[a] for a in args if a in keys] or ["sysname"]
    return " ".join(uname.get(k, "") for k in wanted) + "\n"


def run(root, name, args):
    """Prints one command's output; returns its exit status."""
    with open(os.path.join(root, ".sim", "profile.json"), encoding="utf-8") as f:
        profile = json.load(f)
    conf = profile.get("collector") or {}
    if name == "esxtop":
        sample = conf.get("esxtop") or {}
        sys.stdout.write(esxtop_text(sample))
        return int(sample.get("exit", 0))
    if name == "ps":
        sys.stdout.write(ps_text(conf.get("processes") or [], args))
        return 0
    if name == "uname":
        sys.stdout.write(uname_text((profile.get("host") or {}).get("uname") or {}, args))
        return 0
    if name == "python":
        script = os.path.basename(args[0]) if args else ""
        entry = (conf.get("python") or {}).get(script)
        if entry is None:
            sys.stderr.write(f"python: can't open file '{script}'\n")
            return 2
        sys.stdout.write(entry.get("text", ""))
        return int(entry.get("exit", 0))
    entry = conf.get(name) or {}
    sys.stdout.write(entry.get("text", ""))
    return int(entry.get("exit", 0))


if __name__ == "__main__":
    sys.exit(run(os.environ["SIM_ROOT"], sys.argv[1], sys.argv[2:]))
