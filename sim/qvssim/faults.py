"""Fault knobs: misbehaviours of the controller that the control socket switches on.

A knob has a count (default 1; -1 = until cleared) and an optional match on the
host's request ({"cmdno": n, "svc": n, "instance": n}). A knob is used up only
on a request it matches and can act on.
"""

KNOBS = ("no_answer", "stale_seq", "wrong_netfn", "wrong_cmd", "ccode", "errcode", "truncate", "ebusy")
VALUE_KNOBS = ("ccode", "errcode", "truncate")
MATCH_KEYS = ("cmdno", "svc", "instance")


class Fault:
    def __init__(self, name, count=1, match=None, value=None):
        if name not in KNOBS:
            raise ValueError(f"unknown fault {name!r}")
        if name in VALUE_KNOBS and value is None:
            raise ValueError(f"fault {name} needs a value")
        match = dict(match or {})
        for key in match:
            if key not in MATCH_KEYS:
                raise ValueError(f"unknown match key {key!r}")
        self.name, self.count, self.match = name, int(count), match
        self.value = None if value is None else int(value)

    def matches(self, instance, header):
        request = {"instance": instance, **header}
        return all(request.get(key) == int(want) for key, want in self.match.items())

    def describe(self):
        return {"name": self.name, "count": self.count, "match": self.match, "value": self.value}


class Faults:
    def __init__(self):
        self._faults = []

    def set(self, name, count=1, match=None, value=None):
        fault = Fault(name, count, match, value)
        # A knob set again for the same match replaces the earlier one.
        self._faults = [f for f in self._faults if not (f.name == name and f.match == fault.match)]
        if fault.count != 0:
            self._faults.append(fault)
        return fault

    def take(self, name, instance, header, applies=None):
        """The first armed knob of that name for this request, used up by one; or None."""
        for fault in self._faults:
            if fault.name != name or not fault.matches(instance, header):
                continue
            if applies is not None and not applies(fault):
                continue
            if fault.count > 0:
                fault.count -= 1
                if fault.count == 0:
                    self._faults.remove(fault)
            return fault
        return None

    def clear(self, name=None):
        self._faults = [f for f in self._faults if name is not None and f.name != name]

    def describe(self):
        return [f.describe() for f in self._faults]
