/*
 * Runs the ticker thread behind a display link and publishes the statistics its callback writes.
 * start() stores the period and launches run(), which sleeps until an absolute deadline, calls the
 * callback with a stamp for that deadline and then moves on by one period. stop() raises a flag
 * and joins, and the destructor goes through it, so the thread can't outlive the object it uses.
 */
#include "outputs/screens/ZeloDisplayLink.h"

#include <time.h>
#include <cstring>

#include "core/LogPrintf.h"
#include "core/ThreadNames.h"

namespace zelo {
namespace {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepUntilMonotonicNs(uint64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000ull);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000ull);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

ZeloDisplayLink::ZeloDisplayLink() {
  LogPrintf("ZeloDisplayLink init %p\n", static_cast<void*>(this));
  context_.stats = this;
}

ZeloDisplayLink::~ZeloDisplayLink() {
  LogPrintf("ZeloDisplayLink dealloc %p\n", static_cast<void*>(this));
  stop();
}

void ZeloDisplayLink::publishStats() {
  uint64_t words[kStatWords];
  std::memcpy(words, &live_, sizeof words);
  const uint64_t s = sequence_.load(std::memory_order_relaxed);
  // The odd count must become visible before the new words, which the release fence ensures, and
  // the even count after them. A reader that catches a new word then also sees a changed count and
  // copies again.
  sequence_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (size_t i = 0; i < kStatWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
  sequence_.store(s + 2, std::memory_order_release);
}

void ZeloDisplayLink::start(uint64_t periodNs, const std::string& threadName) {
  periodNs_.store(periodNs ? periodNs : kHeadlessRefreshPeriodNs);
  if (thread_.joinable()) return;
  stopping_.store(false);
  thread_ = std::thread([this, threadName] { run(threadName); });
}

void ZeloDisplayLink::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  thread_.join();
}

void ZeloDisplayLink::run(std::string threadName) {
  SetCurrentThreadName(threadName);
  context_.pthread = std::this_thread::get_id();
  uint64_t period = periodNs_.load();
  uint64_t deadline = MonotonicNs() + period;
  while (!stopping_.load()) {
    SleepUntilMonotonicNs(deadline);
    if (stopping_.load()) break;
    DisplayTimeStamp stamp;
    stamp.hostTime = deadline;
    stamp.videoTimeScale = static_cast<uint32_t>(kDisplayLinkTimeScale);
    stamp.videoRefreshPeriod = static_cast<int64_t>(period);
    if (DisplayLinkCallback cb = callback_.load()) {
      cb(*this, stamp, context_);
      ticks_.fetch_add(1);
    }
    period = periodNs_.load();
    deadline += period;
    // Deadlines a stall let pass are skipped: the next tick is the first
    // deadline still ahead.
    const uint64_t now = MonotonicNs();
    // With a period of 16, a deadline of 100 and a time of 150, this adds (50 / 16 + 1) * 16 = 64,
    // so the next tick falls at 164, still on the old grid.
    if (deadline <= now) deadline += ((now - deadline) / period + 1) * period;
  }
}

}  // namespace zelo
