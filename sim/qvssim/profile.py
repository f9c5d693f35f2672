"""Profiles: the description of one simulated host.

A profile is one JSON file or a folder of *.json files, deep-merged in name
order; overrides (a dict or a JSON file) are merged last. In a merge, a dict
merges into a dict key by key, any other value replaces, and null removes the key.
"""
import copy
import json
import os

DEFAULT_PROFILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "profiles", "default")


def deep_merge(base, extra):
    """Merges extra into base (in place) and returns base."""
    for key, value in extra.items():
        if value is None:
            base.pop(key, None)
        elif isinstance(value, dict) and isinstance(base.get(key), dict):
            deep_merge(base[key], value)
        else:
            base[key] = copy.deepcopy(value)
    return base


def _read_json(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise ValueError(f"{path}: a profile file holds one JSON object")
    return data


def load_profile(path=None, overrides=None):
    path = path or DEFAULT_PROFILE
    merged = {}
    if os.path.isdir(path):
        for name in sorted(os.listdir(path)):
            if name.endswith(".json"):
                deep_merge(merged, _read_json(os.path.join(path, name)))
    else:
        deep_merge(merged, _read_json(path))
    if overrides is not None:
        if not isinstance(overrides, dict):
            overrides = _read_json(overrides)
        deep_merge(merged, overrides)
    return merged


def get_path(profile, dotted, default=None):
    """The value at "a.b.c", or default when any step is missing."""
    node = profile
    for part in dotted.split("."):
        if not isinstance(node, dict) or part not in node:
            return default
        node = node[part]
    return node


def set_path(profile, dotted, value):
    parts = dotted.split(".")
    node = profile
    for part in parts[:-1]:
        if not isinstance(node.get(part), dict):
            node[part] = {}
        node = node[part]
    node[parts[-1]] = value


def value_bytes(source):
    """Bytes of a value given as {"u32": n}, {"u16": n}, {"u8": n}, {"hex": "..."} or {"text": "..."}."""
    if isinstance(source, (bytes, bytearray)):
        return bytes(source)
    if not isinstance(source, dict):
        raise ValueError(f"value must be an object, got {source!r}")
    for key, size in (("u32", 4), ("u16", 2), ("u8", 1)):
        if key in source:
            return int(source[key]).to_bytes(size, "little")
    if "hex" in source:
        return bytes.fromhex(source["hex"])
    if "text" in source:
        return source["text"].encode()
    raise ValueError(f"value needs u32, u16, u8, hex or text: {source!r}")
