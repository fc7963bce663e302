#pragma once
// A count of dropped input, logged with its total at the first drop and
// then at most once a second: a flood costs one line a second.
#include <atomic>
#include <cstdint>

namespace zelo {

inline constexpr uint64_t kDropRelogNs = 1'000'000'000;

class DropCounter {
 public:
  // Counts one drop at nowNs (HostTimeNs); the new total when it is time
  // to log it, else 0.
  uint64_t count(uint64_t nowNs, uint64_t relogNs = kDropRelogNs) { return countMany(1, nowNs, relogNs); }
  // The same for several drops at once (n > 0).
  uint64_t countMany(uint64_t drops, uint64_t nowNs, uint64_t relogNs = kDropRelogNs) {
    const uint64_t n = total_.fetch_add(drops, std::memory_order_relaxed) + drops;
    const uint64_t last = lastLogNs_.load(std::memory_order_relaxed);
    if (n != drops && nowNs - last < relogNs) return 0;
    lastLogNs_.store(nowNs, std::memory_order_relaxed);
    return n;
  }
  uint64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> lastLogNs_{0};
};

}  // namespace zelo
