#pragma once
// Bad datagrams on the pixel mapper's receive paths: any sender can repeat
// one without end, so its line comes at most once a second (the rhythm of
// every receiver's DropCounter) and tells how many it stands for.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "control/DropCounter.h"

namespace zelo {

class PixelMapDrops {
 public:
  // Counts one drop at nowNs; 0 when no line is due, else the drops since
  // the last line, this one included.
  uint64_t count(uint64_t nowNs) {
    const uint64_t total = counter_.count(nowNs);
    if (total == 0) return 0;
    uint64_t before = logged_.load(std::memory_order_relaxed);
    while (before < total && !logged_.compare_exchange_weak(before, total, std::memory_order_relaxed)) {
    }
    return before < total ? total - before : 1;
  }

 private:
  DropCounter counter_;
  std::atomic<uint64_t> logged_{0};
};

// What a line adds to its text: ", N since the last line" when it stands for
// more than one drop, else nothing.
inline std::string DropsSinceText(uint64_t drops) {
  if (drops <= 1) return {};
  char text[48];
  std::snprintf(text, sizeof text, ", %llu since the last line", static_cast<unsigned long long>(drops));
  return text;
}

}  // namespace zelo
