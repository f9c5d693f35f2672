"""The main job against the simulated server: lays out the default simulated host,
starts the simulated controller, and shows what our programs read from it.
Stays up until interrupted, then stops everything it started."""
import argparse
import os
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(SOURCE_DIR, "sim"), os.path.join(SOURCE_DIR, "tests", "e2e")]

from harness.simhost import SimHost  # noqa: E402
from harness.snmp_peers import COMMUNITY, SYS_DESCR, AgentWorld, become_subreaper, descendants, end_processes  # noqa: E402


HOST_SUBTREE = "1.3.6.1.4.1.232.11"


def show(title, argv, env):
    print(f"== {title}: {' '.join(os.path.basename(a) if i == 0 else a for i, a in enumerate(argv))}")
    out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
    sys.stdout.write(out.stdout)
    if out.returncode != 0:
        sys.stdout.write(out.stderr)
    return out.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--once", action="store_true", help="show the views and stop")
    args = parser.parse_args()

    become_subreaper()  # the daemon's children run in sessions of their own
    workdir = tempfile.mkdtemp(prefix="qvs-run-")
    host = SimHost(workdir)
    world = None
    try:
        print(f"simulated host at {host.root}")
        show("controller channel", [os.path.join(args.build, "qvs_channel_info")], host.env)
        world = start_agent(host, workdir, args.build)
        if args.once:
            return 0
        print("running; press Ctrl-C to stop")
        try:
            signal.pause()
        except KeyboardInterrupt:
            pass
        return 0
    finally:
        if world:
            world.stop()
        end_processes([pid for pid in descendants() if pid != host.proc.pid])
        host.stop()
        host.cleanup()


def start_agent(host, workdir, build):
    """snmpd (the controller's AgentX master) with snmptrapd, and qvshelper joining it
    through the simulated controller; prints a manager's view."""
    host.ctl("set", path="agentx.master_socket", value=".snmp/agentx.sock")
    world = AgentWorld(host, workdir, build)
    cold_before = len(world.snmp.cold_starts())
    daemon = world.start_daemon("-f")
    inst, _ = world.wait_for_session()
    print(f"== qvshelper (pid {daemon.pid}) joined the master over channel instance {inst}")
    print(f"== manager's view through the master (udp 127.0.0.1:{world.snmp.port}, community public):")
    print("   " + world.snmp.get(SYS_DESCR))
    host.wait_until(lambda: len(world.snmp.cold_starts()) > cold_before, 10, what="the agent's coldStart")
    print(f"== snmptrapd: the agent's coldStart arrived ({world.snmp.trap_log})")
    walk = ["snmpwalk", "-v2c", "-c", COMMUNITY, "-On", "-m", "", f"127.0.0.1:{world.snmp.port}", HOST_SUBTREE]
    # The memory scalars come from the collector's first usage sample.
    host.wait_until(lambda: os.path.exists(host.path("/tmp/qvs-mem.txt")) or "11.2.13.1.0 = INTEGER: 0" not in
                    subprocess.run(walk, env=world.snmp.env, capture_output=True, text=True).stdout, 30,
                    what="the collector's memory sample")
    show(f"manager's walk of {HOST_SUBTREE}", walk, world.snmp.env)
    return world


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *a: (_ for _ in ()).throw(KeyboardInterrupt()))
    # Also when started in the background, where SIGINT arrives ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    sys.exit(main())
