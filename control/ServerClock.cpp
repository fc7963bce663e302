/*
 * Gives the wall-clock time in seconds, or the replacement function's value while one is set.
 */
#include "control/ServerClock.h"

#include <time.h>

#include <mutex>

namespace zelo {

namespace {
std::mutex gLock;
std::function<double()> gClock;
}  // namespace

double ServerNow() {
  {
    std::lock_guard lock(gLock);
    // Runs with gLock held, so the replacement must not call either function here.
    if (gClock) return gClock();
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SetServerClockForTesting(std::function<double()> clock) {
  std::lock_guard lock(gLock);
  gClock = std::move(clock);
}

}  // namespace zelo
