#pragma once
// The display link of the sync screen when there is no display: one thread
// ticking at 60 Hz, so a headless server always has a frame source. Ticks
// start once a callback is installed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "app/RenderGate.h"

namespace zelo {

class StandInDisplayLink {
 public:
  static constexpr uint64_t kPeriodNs = 16'666'667;  // 60 Hz
  static constexpr const char* kThreadName = "ZeloDisplayLinkStandIn";
  using Callback = std::function<void(const DisplayLinkTiming&)>;

  StandInDisplayLink() = default;
  ~StandInDisplayLink() { stop(); }
  StandInDisplayLink(const StandInDisplayLink&) = delete;
  StandInDisplayLink& operator=(const StandInDisplayLink&) = delete;

  // Installs (or, with an empty callback, removes) the tick callback; logs
  // "ZeloScreen setCallback %p".
  void setCallback(Callback callback);
  void start();
  // Returns after the last tick has finished.
  void stop();
  uint64_t ticks() const { return ticks_.load(); }

 private:
  void run();

  std::mutex mutex_;
  Callback callback_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> ticks_{0};
};

}  // namespace zelo
