"""Numbers in a profile: JSON numbers or texts such as "0x5c" (any base prefix int() takes).

Stand-alone (standard library only, no package imports), because fixture
commands run the host-file modules as plain scripts.
"""


def profile_number(value, default=0):
    """The number a profile value stands for; default when the value is missing (None)."""
    if value is None:
        return default
    if isinstance(value, str):
        return int(value, 0)
    return int(value)
