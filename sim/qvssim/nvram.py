"""The controller's NVRAM variables, reached by the OEM IPMI command NetFN 0x36, command 2."""
import struct

from .profile import value_bytes

NETFN = 0x36
COMMAND = 2
READ, WRITE = 4, 5
STATUS_OK, STATUS_NO_VARIABLE = 0x00, 0x88
CC_OK, CC_LENGTH, CC_FIELD = 0x00, 0xC7, 0xCC


class Nvram:
    """One store for every channel instance, kept for the whole run."""

    def __init__(self, initial):
        self.values = {name: value_bytes(source) for name, source in (initial or {}).items()}

    def handle(self, instance, data):
        """IPMI request data -> (completion code, response data)."""
        if len(data) < 4:
            return CC_LENGTH, b""
        subtype = data[0]
        (size,) = struct.unpack_from("<H", data, 1)
        end = data.find(b"\0", 3)
        if end < 0:
            return CC_LENGTH, b""
        name = data[3:end].decode("latin-1")
        if subtype == READ:
            value = self.values.get(name)
            if value is None:
                return CC_OK, struct.pack("<BBH", READ, STATUS_NO_VARIABLE, 0)
            # The whole value with its true length; the host decides whether it fits.
            return CC_OK, struct.pack("<BBH", READ, STATUS_OK, len(value)) + value
        if subtype == WRITE:
            value = data[end + 1: end + 1 + size]
            if len(value) < size:
                return CC_LENGTH, b""
            self.values[name] = bytes(value)
            return CC_OK, struct.pack("<BBH", WRITE, STATUS_OK, size)
        return CC_FIELD, b""

    def describe(self, name):
        value = self.values.get(name)
        if value is None:
            return {"name": name, "exists": False}
        out = {"name": name, "exists": True, "hex": value.hex()}
        if len(value) == 4:
            out["u32"] = int.from_bytes(value, "little")
        return out
