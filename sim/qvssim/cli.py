"""simhost: lay out, serve or steer a simulated host."""
import argparse
import json
import sys

from .app import serve
from .client import SimClient
from .layout import layout
from .profile import DEFAULT_PROFILE, load_profile


def main(argv=None):
    parser = argparse.ArgumentParser(prog="simhost")
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("layout", "serve"):
        p = sub.add_parser(name)
        p.add_argument("--root", required=True)
        p.add_argument("--profile", default=DEFAULT_PROFILE)
        p.add_argument("--override", help="JSON file merged over the profile")
    p = sub.add_parser("ctl")
    p.add_argument("--root", required=True)
    p.add_argument("request", help='one JSON command, e.g. \'{"cmd": "ping"}\'')
    args = parser.parse_args(argv)

    if args.command == "ctl":
        request = json.loads(args.request)
        cmd = request.pop("cmd")
        reply = SimClient(args.root).call(cmd, **request)
        print(json.dumps(reply))
        return 0 if reply.get("ok") else 1
    profile = load_profile(args.profile, args.override)
    if args.command == "layout":
        layout(args.root, profile)
    else:
        serve(args.root, profile)
    return 0


if __name__ == "__main__":
    sys.exit(main())
