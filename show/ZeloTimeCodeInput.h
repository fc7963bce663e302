#pragma once
// The show's own clock: a day clock (0 ... 86399 s) that a background thread
// advances at 30 frames a second while it plays, posting every generated time
// to the play-thread queue. Sources: 0 the internal generator, 4 the time of
// day (the clock follows the local clock); other sources leave it off.
//
// It also carries the transport (engage/run-stop, play/pause, rewind,
// forward, nudges), the go-to-time entry of show control and the scene list,
// scrub holding while a time slider is dragged, the chase window of the
// scene list's timing range, and the sunset and sunrise of the show's place.
//
// Threads: the generator thread, the main thread (window actions, refresh)
// and the play tick (scrub flags, jumps) share the clock under one recursive
// lock. Posting never blocks. The playing flag is read by the play tick
// through getPlayPtr() without the lock. The thread stops (flag, join) when
// the object is destroyed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/Value.h"
#include "inputs/timecode/TCVal.h"

namespace zelo {

class PlaythreadQueue;

// The timecode packet record the generator fills.
struct TimecodePacket {
  uint32_t pkt_chk;  // "TCRD"
  uint8_t pkt_type;
  uint8_t mode;
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint8_t frames;
  uint8_t fps;  // rate in bits 0-6, drop frame in bit 7
  uint8_t bits;
  uint8_t layer;
  uint8_t stream;
  int64_t vtime_deprecated;
  uint32_t frameNum;
  uint32_t rate;
  uint32_t milli_secs;
  uint8_t flags1, flags2, flags3, flags4;
};
static_assert(sizeof(TimecodePacket) == 40);

inline constexpr int kTimeCodeSourceGenerator = 0;
inline constexpr int kTimeCodeSourceTimeOfDay = 4;
inline constexpr int kGeneratorFps = 30;
inline constexpr int kButtonTypeNormal = 8;
inline constexpr int kButtonTypeHighlighted = 16;
inline constexpr double kSunsetWithoutPlace = 19.0;  // hours, while the longitude is 0
// The console notification type of a sun-time change.
inline constexpr int kSunsetChangedNotification = 18;

// Action tags of the timecode window.
enum TimeCodeActionTag : int {
  kTagSourcePopUp = 1,
  kTagStartItem = 3,
  kTagStopItem = 4,
  kTagRewind = 5,
  kTagForward = 6,
  kTagPlayPauseButton = 7,
  kTagPlayPauseItem = 8,
  kTagLongitude = 9,
  kTagLatitude = 10,
  kTagDetailButton = 11,
};
// Nudge menu tags: +1, -1, +10, -10 frames, +1 s, -1 s.
inline constexpr int kFirstNudgeTag = 320;
inline constexpr int kLastNudgeTag = 325;

// The timecode window's panel, as the generator drives it.
class TimeCodeView {
 public:
  virtual ~TimeCodeView() = default;
  // Play/pause titles and images, and which transport controls are enabled.
  virtual void showTransport(bool playing, bool engaged) = 0;
  virtual void setRunStopButtonType(int type) = 0;
  virtual void showSunTimes(const std::string& sunset, const std::string& sunrise) = 0;
  virtual void showLocation(float longitude, float latitude) = 0;
  virtual void showDetailButton(bool shown) = 0;
  virtual void show24HourClockWindow() = 0;
  virtual void showLockPlayCursor() = 0;
  virtual bool modalWindowOpen() const = 0;
};

// A user event as the event filter sees it.
struct TimeCodeEvent {
  enum Kind { kMouseDown, kMouseUp, kMouseDragged, kKeyDown, kOther };
  Kind kind = kOther;
  bool hitsRunStopButton = false;  // a mouse event on the run/stop button in its window
  std::string characters;          // key down, without modifiers
  bool shift = false;
  bool command = false;
};

struct TimeCodeHooks {
  // The delegate's settings ("longitude", "latitude").
  std::function<Value(const std::string& key)> getPref;
  std::function<void(const Value& value, const std::string& key)> setPref;
  std::function<void()> savePreferencesAndState;
  // The scene table learns whether timecode plays.
  std::function<void(bool playing)> sceneListSetIsPlaying;
  std::function<void(int type)> postConsoleNotification;
  // Seconds of the local day (unset: the local clock).
  std::function<double()> localTimeOfDay;
  // Seconds per frame of the timecode rate (unset: the current setting).
  std::function<double()> framePeriod;
};

class ZeloTimeCodeInput {
 public:
  ZeloTimeCodeInput();
  ~ZeloTimeCodeInput();
  ZeloTimeCodeInput(const ZeloTimeCodeInput&) = delete;
  ZeloTimeCodeInput& operator=(const ZeloTimeCodeInput&) = delete;

  // The last one made (nullptr once it is gone).
  static ZeloTimeCodeInput* instance();

  // Starts the generator thread and readies the window.
  void awake();
  void setHooks(TimeCodeHooks hooks);
  void setView(TimeCodeView* view);
  void setPlaythreadQueue(PlaythreadQueue* queue);
  void setTimeCodeDelegateLoaded(bool loaded) { locationLoaded_ = loaded; }

  void setTimeCodeSource(int source, bool forceUpdate);
  int timeCodeSource() const { return source_.load(); }

  // ---- Transport ----
  void start();
  void stop();
  void resetTC();
  void play(bool on);
  bool isPlaying() const { return playing_.load(); }
  void engage(bool on);
  bool engaged() const { return engaged_.load(); }
  bool running() const { return running_.load(); }
  void playPause();
  void rewind();
  void forward();
  // False when refused (engaged without override, generator off).
  bool goToTime(const TCVal& time, bool override, int kind);
  bool goToTime(const TCVal& time) { return goToTime(time, false, 2); }

  // ---- Scrub ----
  void notifyPlayThreadScrubEnded();
  void setPausedWhileMouseDragging(bool paused);
  bool pausedWhileMouseDragging() const { return pausedWhileMouseDragging_.load(); }
  void incrementScrubbed();
  int32_t scrubbed() const { return scrubbed_.load(); }
  void setGlobalTimeLock(bool on);
  bool globalTimeLock() const { return allowTimeLock_; }
  int32_t globalTimeLockIncrement() const { return globalTimeLockIncrement_; }

  void allowChasing(bool chase, bool freewheel, const TCVal& from, const TCVal& to);

  // ---- State ----
  // The packet while the time is valid, else nullptr.
  const TimecodePacket* current() const;
  bool timecodeValid() const { return useGenerator_ && generatorValid_; }
  double fps() const;
  bool dropFrame() const;
  int trueFPS() const { return timecodeValid() && playing_ ? kGeneratorFps : 0; }
  const std::atomic<bool>* getPlayPtr() const { return &playing_; }
  double currentSeconds() const;
  uint64_t externalTimecodeCannotJumpTimer() const { return cannotJumpTimer_; }

  // ---- Window ----
  void actionProc(int tag, double value);
  void mainMenuAction(int tag);
  void update();
  bool allowEvent(const TimeCodeEvent& event);

  // ---- Sun times ----
  double sunset();
  double sunrise();
  void updateSunset();

  // One pass of the generator thread; answers how long it waits before the
  // next one.
  std::chrono::milliseconds generatorPass();

 private:
  void dispatchTime(uint64_t nowNs);
  void post(uintptr_t kind, double seconds, bool withTime);
  double localTimeOfDay() const;
  void loadLocation();
  void threadMain();

  TimeCodeHooks hooks_;
  TimeCodeView* view_ = nullptr;
  std::atomic<PlaythreadQueue*> queue_{nullptr};

  mutable std::recursive_mutex timecodeSemaphore_;
  std::atomic<int> source_{kTimeCodeSourceGenerator};
  float longitude_ = 0, latitude_ = 0, sunset_ = 0;
  double sunrise_ = 0;
  bool locationLoaded_ = false;
  double threadSunset_ = -1000;
  bool generatorValid_ = false;
  uint64_t cannotJumpTimer_ = 0;
  uint64_t runStopHighlightTimer_ = 0;
  std::atomic<bool> playChanged_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> playing_{false};  // read by the play tick without the lock
  std::atomic<bool> engaged_{false};
  std::atomic<bool> useGenerator_{false};
  int32_t lastRxTime_ = 0;
  int32_t currTime_ = 0;
  bool canChase_ = false, canFreewheel_ = false;
  int32_t fromTcInt_ = 0, toTcInt_ = 0;
  int32_t chTimer_ = 0;
  uint64_t absTime_ = 0;
  double actualTime_ = 0;
  int32_t lastError_ = 0, lastFrame_ = -1, logBits_ = 0;
  uint64_t logStart_ = 0, logLast_ = 0;
  double logTimecodeStart_ = 0;
  bool ltc_ = false, inited_ = false;
  TimecodePacket packet_{};
  float tcBitsVal_ = 0;
  int32_t tcBits_ = 0;
  std::atomic<int32_t> userPauseRepeat_{0};
  bool allowTimeLock_ = false;
  std::atomic<int32_t> scrubbed_{0};
  std::atomic<int32_t> scrubbedIncrement_{0};
  int32_t globalTimeLockIncrement_ = 0;
  std::atomic<bool> pausedWhileMouseDragging_{false};

  std::mutex threadLock_;
  std::condition_variable threadWake_;
  bool stopThread_ = false;
  std::thread thread_;
};

}  // namespace zelo
