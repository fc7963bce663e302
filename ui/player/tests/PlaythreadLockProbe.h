#pragma once
// Whether another thread (a play tick) could take the play-thread lock now:
// the lock is recursive, so the test's own thread always could.
#include <thread>

#include "app/PlaythreadLock.h"

namespace zelo::playertest {

inline bool PlaythreadLockFreeForAnotherThread() {
  bool locked = false;
  std::thread([&] {
    locked = PlaythreadLock().try_lock();
    if (locked) PlaythreadLock().unlock();
  }).join();
  return locked;
}

}  // namespace zelo::playertest
