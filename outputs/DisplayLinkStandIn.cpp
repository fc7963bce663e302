/*
 * Calls the installed callback at a fixed period from one thread. The mutex is held during the
 * call, so setCallback waits for a running tick, and a callback that calls setCallback would
 * deadlock.
 */
#include "outputs/DisplayLinkStandIn.h"

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/ThreadNames.h"

namespace zelo {

void StandInDisplayLink::setCallback(Callback callback) {
  std::lock_guard lock(mutex_);
  LogPrintf("ZeloScreen setCallback %p\n", callback ? static_cast<void*>(&callback_) : nullptr);
  callback_ = std::move(callback);
}

void StandInDisplayLink::start() {
  if (thread_.joinable()) return;
  stopping_.store(false);
  thread_ = std::thread([this] { run(); });
}

void StandInDisplayLink::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  thread_.join();
}

void StandInDisplayLink::run() {
  SetCurrentThreadName(kThreadName);
  uint64_t next = HostTimeNs() + kPeriodNs;
  while (!stopping_.load()) {
    WaitUntilHostTimeNs(next);
    const uint64_t now = HostTimeNs();
    {
      std::lock_guard lock(mutex_);
      // stopping_ is read again because stop() may have set it during the wait.
      if (callback_ && !stopping_.load()) {
        callback_({now, kPeriodNs});
        ticks_.fetch_add(1);
      }
    }
    // Stepping from the planned time, not from now, keeps small delays from adding up.
    next += kPeriodNs;
    // After a stall the link starts a fresh cadence rather than bursting the
    // missed ticks, as a display would.
    if (now > next + kPeriodNs) next = now + kPeriodNs;
  }
}

}  // namespace zelo
