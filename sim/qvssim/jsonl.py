"""Append-only JSON-lines files: one write per line, and readers take only whole lines."""
import json
import os


class JsonlLog:
    def __init__(self, path):
        self.path = path

    def append(self, record):
        line = (json.dumps(record, sort_keys=False) + "\n").encode()
        fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, line)
        finally:
            os.close(fd)


def read_jsonl(path):
    """The whole lines of the file; a line still being written (no line end yet) is left for the next read."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    lines = text.split("\n")[:-1]
    return [json.loads(line) for line in lines if line.strip()]
