// Whether this server may run the programs: the management controller's PCI
// function of the given generation (4 or 5) and a supported server family.
#pragma once

// 1 when supported, else 0. Needs SmBiosInit to have run.
int system_is_supported(int KVRGen);
