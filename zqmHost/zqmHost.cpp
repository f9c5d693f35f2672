/*
 * Brings the host OS module up and down: it creates the mutex, fills entry 11 of the status array
 * and registers the memory and scalar tables. The identity copy is filled separately by
 * init_distro.
 */
#include "zqmHost/zqmHost.h"

#include "common/qvs_globals.h"
#include "zqmHost/zqmHostOs.h"
#include "zqmHost/zqmHostOsMem.h"

distro_id_t myDistro;
pthread_mutex_t zqmhostMutex;

namespace {

const int kHostMibIndex = 11;

}  // namespace

void init_distro() { getDistro(&myDistro); }

void init_zqmHost() {
  pthread_mutex_init(&zqmhostMutex, nullptr);
  zqmHostMibStatusArray[kHostMibIndex].major = 1;
  zqmHostMibStatusArray[kHostMibIndex].minor = 35;
  // The file-system and software tables register here, before the scalars.
  init_zqmHostOsMem();
  init_zqmHostOs();
  // Set last, after both registrations have run.
  zqmHostMibStatusArray[kHostMibIndex].stat = 1;
  zqmHostMibStatusArray[kHostMibIndex].cond = 2;
}

int deinit_zqmHost() {
  pthread_mutex_destroy(&zqmhostMutex);
  return 0;
}
