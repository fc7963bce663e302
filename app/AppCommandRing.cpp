/*
 * Passes command words from any thread to the main thread through a fixed circular buffer under
 * one mutex, in the order queued. Equal indexes mean empty, so one of the 256 slots stays unused
 * and at most 255 words wait.
 */
#include "app/AppCommandRing.h"

#include <atomic>

#include "core/LogPrintf.h"

namespace zelo {

bool AppCommandRing::push(int32_t word) {
  {
    std::lock_guard lock(mutex_);
    // Adding kSize keeps the difference positive after a wrap: write 3 and read 250 give (3 - 250
    // + 256) % 256 = 9 pending.
    if ((write_ - read_ + kSize) % kSize < kMaxPending) {
      entries_[write_] = word;
      write_ = (write_ + 1) % kSize;
      return true;
    }
  }
  // Lapping the consumer would silently lose every queued word.
  LogPrintf("### application command ring full, dropped command %d\n", word & 0xFF);
  return false;
}

std::optional<int32_t> AppCommandRing::pop() {
  std::lock_guard lock(mutex_);
  if (read_ == write_) return std::nullopt;
  const int32_t word = entries_[read_];
  read_ = (read_ + 1) % kSize;
  return word;
}

int AppCommandRing::pending() const {
  std::lock_guard lock(mutex_);
  return (write_ - read_ + kSize) % kSize;
}

void AppCommandRing::clear() {
  std::lock_guard lock(mutex_);
  read_ = write_ = 0;
}

AppCommandRing& GetAppCommandRing() {
  static AppCommandRing ring;
  return ring;
}

void QueueAppCommand(int32_t word) {
  GetAppCommandRing().push(word);
}

namespace {
std::atomic<int32_t> gRescanMediaIncrement{0};
}  // namespace

int32_t RescanMediaIncrement() {
  return gRescanMediaIncrement.load();
}

void RaiseRescanMediaIncrement() {
  gRescanMediaIncrement.fetch_add(1);
}

}  // namespace zelo
