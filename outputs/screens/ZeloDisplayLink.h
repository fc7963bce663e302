#pragma once
// The display link of one display: a ticker thread at the display's refresh
// rate that calls its output callback once per refresh with a time stamp,
// plus the timing statistics the callback writes and the output screens read.
//
// Ticks fall on absolute CLOCK_MONOTONIC deadlines one period apart; a tick
// missed in a stall is skipped, not delivered late in a burst, as a display
// would. The time stamp carries host time = the deadline in ns, time scale
// 1e9, refresh period = the period in ns, no field flags.
//
// Statistics: the callback (the link's thread) writes the live record
// through a sequence counter; screenStats() copies it until it reads a copy
// no write overlapped, so a reader never sees a mix of two ticks and the
// writer never waits. One reader per link at a time (the returned record is
// the link's own).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace zelo {

class ZeloScreen;

inline constexpr double kDisplayLinkTimeScale = 1e9;
inline constexpr double kNoRefreshRateHz = 42.0;  // what a period of 0 reports
inline constexpr uint64_t kHeadlessRefreshPeriodNs = 16'666'667;

// The display-refresh statistics, in the layout the screens copy and show.
struct ScreenStatus {
  int64_t max_margin = 0;
  int64_t min_margin = 0;
  uint64_t hw_period = 0;
  uint64_t next_frame_time = 0;
  uint32_t framecount = 0;
  double refresh_freq = 0;
  uint64_t hw_time = 0;
  uint64_t last_hw_time = 0;
  uint32_t hw_framecount = 0;
  bool interlaced = false;
};
static_assert(offsetof(ScreenStatus, framecount) == 32);
static_assert(offsetof(ScreenStatus, refresh_freq) == 40);
static_assert(offsetof(ScreenStatus, hw_framecount) == 64);
static_assert(sizeof(ScreenStatus) == 72);

// What the link's thread hands its callback for each refresh.
struct DisplayTimeStamp {
  uint64_t hostTime = 0;           // the deadline, ns
  uint32_t videoTimeScale = 0;     // units a second
  int64_t videoRefreshPeriod = 0;  // in time-scale units
  uint32_t flags = 0;              // field flags (top 1, bottom 2)
};
inline constexpr uint32_t kTimeStampTopField = 1;
inline constexpr uint32_t kTimeStampBottomField = 2;

class ZeloDisplayLink;

// The record handed to the callback as its context.
struct DisplayLinkContext {
  std::atomic<uint64_t> frame_time{0};    // host time of the tick, ns
  std::atomic<uint64_t> frame_period{0};  // since the previous tick; 0 until two were seen
  int64_t sync_delay = 0;
  ZeloDisplayLink* stats = nullptr;  // whose live statistics the callback writes
  uint32_t hw_timescale = 0;
  int64_t hw_nominal_period = 0;
  std::thread::id pthread;
  int32_t mix_index = 0;
  uint32_t display_id = 0;
  void* refcon = nullptr;
  ZeloScreen* toScreen = nullptr;
  bool render_dlink = false;
  bool isDeckLink = false;
};

// The output callback: the link, the time stamp, the context; true on success.
using DisplayLinkCallback = bool (*)(ZeloDisplayLink& link, const DisplayTimeStamp& stamp,
                                     DisplayLinkContext& context);

class ZeloDisplayLink {
 public:
  // Logs "ZeloDisplayLink init %p".
  ZeloDisplayLink();
  // Logs "ZeloDisplayLink dealloc %p"; stops the thread.
  ~ZeloDisplayLink();
  ZeloDisplayLink(const ZeloDisplayLink&) = delete;
  ZeloDisplayLink& operator=(const ZeloDisplayLink&) = delete;

  DisplayLinkContext* contextData() { return &context_; }
  // The statistics since the previous read, freshly copied.
  const ScreenStatus* screenStats() {
    const uint32_t previous = returned_.hw_framecount;
    // Word by word straight into the returned record: a copy through a
    // temporary would stall on store forwarding.
    auto* out = reinterpret_cast<unsigned char*>(&returned_);
    for (;;) {
      const uint64_t before = sequence_.load(std::memory_order_acquire);
      for (size_t i = 0; i < kStatWords; ++i) {
        const uint64_t w = words_[i].load(std::memory_order_relaxed);
        std::memcpy(out + i * sizeof w, &w, sizeof w);
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      // Even and unchanged: no write overlapped the copy.
      if (!(before & 1) && sequence_.load(std::memory_order_relaxed) == before) break;
    }
    returned_.framecount = returned_.hw_framecount - previous;
    return &returned_;
  }

  uint32_t display_id() const { return displayId_; }
  void setDisplay_id(uint32_t id) { displayId_ = id; }

  // The ticker: period in ns (0 takes the headless 60 Hz), callback, thread
  // name. start() on a running link only replaces the callback.
  void setOutputCallback(DisplayLinkCallback callback) { callback_.store(callback); }
  void start(uint64_t periodNs, const std::string& threadName);
  // Returns after the last tick has finished.
  void stop();
  bool running() const { return thread_.joinable(); }
  uint64_t periodNs() const { return periodNs_.load(); }
  // Ticks delivered since start (callback calls).
  uint64_t ticks() const { return ticks_.load(); }

  // The callback's write of the live statistics (link thread only): change
  // the record, then publish it for the readers.
  ScreenStatus& liveStats() { return live_; }
  void publishStats();

 private:
  void run(std::string threadName);

  // The live record as atomic words, so a racing copy is defined behaviour;
  // the sequence counter is odd while a write is under way.
  static constexpr size_t kStatWords = sizeof(ScreenStatus) / sizeof(uint64_t);
  static_assert(sizeof(ScreenStatus) % sizeof(uint64_t) == 0);

  DisplayLinkContext context_;
  ScreenStatus live_;  // written by the link thread only
  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> words_[kStatWords] = {};
  ScreenStatus returned_;
  uint32_t displayId_ = 0;

  std::atomic<DisplayLinkCallback> callback_{nullptr};
  std::atomic<uint64_t> periodNs_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> ticks_{0};
  std::thread thread_;
};

}  // namespace zelo
