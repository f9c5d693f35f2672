"""Appends one line to the simulated host's command log; run by every fixture command.

Usage: cmdlog.py LOGFILE NAME [ARG...]
"""
import json
import os
import sys
import time


def main(argv):
    log, name, args = argv[1], argv[2], argv[3:]
    line = json.dumps({"t": time.time(), "cmd": name, "argv": args}) + "\n"
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)


if __name__ == "__main__":
    main(sys.argv)
