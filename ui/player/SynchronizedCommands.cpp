/*
 * Turns a command stamped with network time into a main-thread call at the matching moment of the
 * host clock. The scheduler adds the sync delay, converts the sum to local time and hands a
 * stamped copy to the worker pool, whose task waits out the last stretch and posts to the main
 * queue. The delay is atomic and the entry sits behind a mutex, since different threads reach
 * them.
 */
#include "ui/player/SynchronizedCommands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "control/NetworkTime.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "platform/WorkQueue.h"

namespace zelo {

namespace {

std::atomic<int64_t> gDelayMs{0};
std::mutex gEntryMutex;
SynchronizedCmdEntry gEntry;

void RunOnMain(const Value& command) {
  SynchronizedCmdEntry entry;
  {
    // Copied under the lock and called outside it, so an entry that replaces itself does not
    // deadlock.
    std::lock_guard lock(gEntryMutex);
    entry = gEntry;
  }
  if (entry) {
    entry(command);
  } else {
    LogPrintf("synchronizedCmd: no player for '%s'\n", command["cmd"].stringValue().c_str());
  }
}

}  // namespace

void SetSynchronizedCommandDelayMs(int64_t ms) {
  gDelayMs.store(std::clamp<int64_t>(ms, 0, kMaxSyncDelayMs));
}

int64_t SynchronizedCommandDelayMs() {
  return gDelayMs.load();
}

void SetSynchronizedCmdEntry(SynchronizedCmdEntry entry) {
  std::lock_guard lock(gEntryMutex);
  gEntry = std::move(entry);
}

void ScheduleSynchronizedPlayerCommand(const Value& command) {
  const double seconds = command["time"].doubleValue() + double(gDelayMs.load()) * 0.001;
  // Network time in ns must fit 64 bits; a command outside that is junk.
  constexpr double kLimitSeconds = 9.0e9;
  if (!std::isfinite(seconds) || std::fabs(seconds) > kLimitSeconds) {
    LogPrintf("synchronizedCmd: '%s' has no usable time, dropped\n", command["cmd"].stringValue().c_str());
    return;
  }
  const int64_t local = ZeloTimeToLocal(static_cast<int64_t>(seconds * 1e9));
  // Zero is never later than now, so such a command gets no delay.
  const uint64_t due = local > 0 ? static_cast<uint64_t>(local) : 0;
  Value scheduled = command;
  scheduled.set("machtime", Value(due));
  const uint64_t now = HostTimeNs();
  const auto delay = std::chrono::nanoseconds(due > now ? int64_t(due - now) : 0);
  WorkerPool::shared().after(delay, [due, scheduled = std::move(scheduled)] {
    // The pool's timer wakes close to the time; the last stretch on the
    // host clock itself.
    WaitUntilHostTimeNs(due);
    MainQueue::async([scheduled] { RunOnMain(scheduled); });
  });
}

}  // namespace zelo
