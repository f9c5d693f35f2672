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

    workdir = tempfile.mkdtemp(prefix="qvs-run-")
    host = SimHost(workdir)
    try:
        print(f"simulated host at {host.root}")
        show("controller channel", [os.path.join(args.build, "qvs_channel_info")], host.env)
        if args.once:
            return 0
        print("running; press Ctrl-C to stop")
        try:
            signal.pause()
        except KeyboardInterrupt:
            pass
        return 0
    finally:
        host.stop()
        host.cleanup()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *a: (_ for _ in ()).throw(KeyboardInterrupt()))
    sys.exit(main())
