// The host OS module: host identity, OS scalars, memory scalars and the module
// status arrays, plus the host tables registered from its init.
#pragma once
#include <pthread.h>

#include "zqmHost/libzqmhost/distro_vmware.h"

// The module's copy of the host identity, filled once by init_distro.
extern distro_id_t myDistro;
extern pthread_mutex_t zqmhostMutex;

// Fills myDistro; the agent calls it once, right after the identity job.
void init_distro();

void init_zqmHost();
int deinit_zqmHost();
