"""The installed-bundle descriptor folders, from the profile's "software" key.

  "software": {
    "vibs":        [bundle, ...],    -> /var/db/esximg/vibs/
    "locker_vibs": [bundle, ...]     -> /locker/packages/var/db/locker/vibs/
  }

A bundle is {"file", "name", "version", "vendor", "summary", "description",
"release_date", "install_date", "acceptance_level", "tags": [...]}, written as a
descriptor document with one element per line, or {"file", "text"} for a file
written as it stands (signatures and the like).
"""
from xml.sax.saxutils import escape

from ..layout import host_file, write_file
from ..profile import get_path

FOLDERS = {
    "vibs": "/var/db/esximg/vibs/",
    "locker_vibs": "/locker/packages/var/db/locker/vibs/",
}
ELEMENTS = [
    ("name", "name"), ("version", "version"), ("vendor", "vendor"), ("summary", "summary"),
    ("description", "description"), ("release-date", "release_date"),
    ("acceptance-level", "acceptance_level"), ("installdate", "install_date"),
]


def descriptor(bundle):
    lines = ['<?xml version="1.0" encoding="utf-8"?>', '<vib version="5.0">', "  <type>bootbank</type>"]
    for element, key in ELEMENTS:
        if key in bundle:
            lines.append(f"  <{element}>{escape(str(bundle[key]))}</{element}>")
    tags = bundle.get("tags") or []
    if tags:
        lines.append("  <tags>")
        lines += [f"    <tag>{escape(t)}</tag>" for t in tags]
        lines.append("  </tags>")
    lines.append("</vib>")
    return ("\n".join(lines) + "\n").encode()


def write(root, profile):
    for key, folder in FOLDERS.items():
        for bundle in get_path(profile, f"software.{key}", []) or []:
            name = bundle["file"]
            if "/" in name or name in ("", ".", ".."):
                raise ValueError(f"bad bundle file name {name!r}")
            data = bundle["text"].encode() if "text" in bundle else descriptor(bundle)
            write_file(host_file(root, folder + name), data)
