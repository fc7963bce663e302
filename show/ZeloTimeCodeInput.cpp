/*
 * Runs a timecode clock on its own thread and reports its time to the play thread through a queue.
 * Each generator pass advances the clock by the host time elapsed, fills the packet and calls
 * dispatchTime, which posts the time, backward steps and departures from the allowed window.
 * Jumps, drags and nudges move the same clock under timecodeSemaphore_, which is recursive because
 * these methods call each other while holding it. Controls reach it through actionProc, while
 * update() and allowEvent() drive the view, including the blink shown when an engaged show refuses
 * input.
 */
#include "show/ZeloTimeCodeInput.h"

#include <sys/time.h>
#include <time.h>

#include <cmath>
#include <cstring>

#include "core/Clocks.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/SunTimes.h"
#include "core/ThreadNames.h"
#include "core/VLogFrontEnds.h"
#include "platform/PlaythreadQueue.h"

namespace zelo {

namespace {

std::atomic<ZeloTimeCodeInput*> gInstance{nullptr};

constexpr uint32_t kPacketCheck = 0x54435244;  // "TCRD"
constexpr double kLastSecondOfDay = 86399;
constexpr uint32_t kDayWrapPacked = 0x175959F7;  // 23:59:59 and 247/256 s
constexpr int kBitsPerFrame = 80;
// 30 frames of kBitsPerFrame bits.
constexpr double kBitsPerSecond = 2400;
constexpr int kPassesAfterPause = 3;
constexpr int kOutOfWindowHoldOff = 10;  // dispatches before the next kind 3
constexpr double kTimeOfDayDrift = 0.5;  // seconds the clock may stray from the local clock
constexpr std::chrono::milliseconds kPollActive{10};
constexpr std::chrono::milliseconds kPollOff{100};
constexpr uintptr_t kKindTime = 2, kKindOutOfWindow = 3, kKindTimeBack = 4, kKindScrubEnded = 8,
                    kKindJump = 9, kKindDrag = 7;

// fmod keeps the sign of its argument, so a time just before midnight comes out negative and needs
// a day added.
double wrapDay(double t) {
  t = std::fmod(t, kSecondsPerDay);
  if (t < 0) t += kSecondsPerDay;
  return t;
}

}  // namespace

ZeloTimeCodeInput::ZeloTimeCodeInput() {
  packet_.pkt_chk = kPacketCheck;
  gInstance.store(this);
}

// The flag is set under the lock so the thread cannot miss the wake between testing it and going
// to sleep. The join comes before the members it uses are destroyed.
ZeloTimeCodeInput::~ZeloTimeCodeInput() {
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    stopThread_ = true;
  }
  threadWake_.notify_all();
  if (thread_.joinable()) thread_.join();
  ZeloTimeCodeInput* self = this;
  // Clears the pointer only if it still names this object; a later instance stays registered.
  gInstance.compare_exchange_strong(self, nullptr);
}

ZeloTimeCodeInput* ZeloTimeCodeInput::instance() {
  return gInstance.load();
}

// The thread starts here and not in the constructor. A second call finds it joinable and starts no
// other.
void ZeloTimeCodeInput::awake() {
  playChanged_ = true;
  if (view_) {
    view_->setRunStopButtonType(kButtonTypeNormal);
    view_->showDetailButton(source_ == kTimeCodeSourceTimeOfDay);
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { threadMain(); });
}

void ZeloTimeCodeInput::setHooks(TimeCodeHooks hooks) {
  std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
  hooks_ = std::move(hooks);
}

void ZeloTimeCodeInput::setView(TimeCodeView* view) {
  view_ = view;
  playChanged_ = true;
}

void ZeloTimeCodeInput::setPlaythreadQueue(PlaythreadQueue* queue) {
  queue_.store(queue);
}

void ZeloTimeCodeInput::threadMain() {
  SetCurrentThreadName("timecodeGenerator");
  std::unique_lock<std::mutex> lock(threadLock_);
  while (!stopThread_) {
    // Released during the pass so the destructor can set the flag without waiting for the pass to
    // end.
    lock.unlock();
    const std::chrono::milliseconds wait = generatorPass();
    lock.lock();
    threadWake_.wait_for(lock, wait, [this] { return stopThread_; });
  }
}

// Seconds since local midnight with the fraction kept: 13:05:10.25 gives 47110.25.
double ZeloTimeCodeInput::localTimeOfDay() const {
  if (hooks_.localTimeOfDay) return hooks_.localTimeOfDay();
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm local {};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + tv.tv_usec / 1e6;
}

std::chrono::milliseconds ZeloTimeCodeInput::generatorPass() {
  if (!useGenerator_) return kPollOff;
  // Nothing to do when paused, with no repeat passes left and no scrub since the last pass.
  if (!playing_ && userPauseRepeat_ == 0 && scrubbed_ == scrubbedIncrement_) return kPollActive;
  double t;
  {
    std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
    // Marks the scrubs seen so far as handled, so several increments between passes cost one pass.
    scrubbedIncrement_ = scrubbed_.load();
    const uint64_t now = HostTimeNs();
    t = actualTime_;
    if (pausedWhileMouseDragging_) {
      // Moving the reference along keeps the time spent dragging from being added on release.
      absTime_ = now;  // the clock is held
    } else if (playing_) {
      // Adds measured host time, not a nominal 10 ms, so uneven waits do not accumulate as drift.
      t = actualTime_ + static_cast<double>(now - absTime_) / 1e9;
      absTime_ = now;
      if (t > kLastSecondOfDay || t < 0) t = 0;
      actualTime_ = t;
      const int whole = static_cast<int>(t);
      const double fraction = t - whole;
      packet_.hours = static_cast<uint8_t>(whole / 3600);
      packet_.minutes = static_cast<uint8_t>(whole / 60 % 60);
      packet_.seconds = static_cast<uint8_t>(whole % 60);
      packet_.frames = static_cast<uint8_t>(fraction * kGeneratorFps);
      // The rest of the second after whole frames, in bits. At 30 frames a second, a fraction of
      // 0.51 is frame 15 and about 24 bits, and the next line turns that into 0.3 of a frame.
      tcBits_ = static_cast<int32_t>((fraction - packet_.frames / double(kGeneratorFps)) * kBitsPerSecond);
      tcBitsVal_ = tcBits_ * 0.0125f;
      packet_.fps = kGeneratorFps;
      generatorValid_ = true;
    } else if (userPauseRepeat_ > 0) {
      --userPauseRepeat_;
    }
    lastRxTime_ = static_cast<int32_t>(TCValFromSecondsUnchecked(t));
    dispatchTime(now);
  }
  if (source_ == kTimeCodeSourceTimeOfDay && !pausedWhileMouseDragging_) {
    const double local = localTimeOfDay();
    // Override is set because the clock must follow local time even while engaged. Smaller
    // differences are left alone, so the time does not jump on each pass.
    if (std::fabs(local - t) > kTimeOfDayDrift) goToTime(TCValFromSeconds(local), true, kKindJump);
    const double s = sunset();
    // The console is notified only when the computed sunset differs from the last one this thread
    // saw.
    if (s != threadSunset_) {
      threadSunset_ = s;
      {
        std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
        sunset_ = static_cast<float>(s);
      }
      if (hooks_.postConsoleNotification) hooks_.postConsoleNotification(kSunsetChangedNotification);
    }
  }
  return kPollActive;
}

// Without a queue the message is dropped.
void ZeloTimeCodeInput::post(uintptr_t kind, double seconds, bool withTime) {
  PlaythreadQueue* queue = queue_.load();
  if (!queue) return;
  if (withTime)
    queue->postTime(kind, seconds);
  else
    queue->post({kind, 0, 0});
}

// The caller holds timecodeSemaphore_. While paused this still refreshes the packet and the day
// wrap, but posts nothing.
void ZeloTimeCodeInput::dispatchTime(uint64_t nowNs) {
  packet_.bits = static_cast<uint8_t>(tcBits_);
  if (packet_.frames != lastFrame_) {
    lastFrame_ = packet_.frames;
    logBits_ += kBitsPerFrame;
  }
  // Bit 7 is set by either a pending error or the rate's own bit 7.
  packet_.flags1 = static_cast<uint8_t>((lastError_ ? 0x80 : 0) | (packet_.fps & 0x80));
  logLast_ = nowNs;
  // The unsigned compare also sends a negative packed time back to 0.
  if (static_cast<uint32_t>(lastRxTime_) > kDayWrapPacked) {
    absTime_ = logStart_ = logLast_ = nowNs;
    lastRxTime_ = 0;
    actualTime_ = 0;
    logBits_ = -kBitsPerFrame - tcBits_;
    logTimecodeStart_ = 0;
  }
  if (!playing_) return;
  // Posted ahead of the new time, so the queue receives the step back first.
  if (lastRxTime_ < currTime_) post(kKindTimeBack, 0, false);
  currTime_ = lastRxTime_;
  post(kKindTime, actualTime_, true);
  // After an out-of-window message the next ten dispatches only count down, so a clock that stays
  // outside repeats it on every eleventh.
  if (chTimer_ != 0) {
    --chTimer_;
  } else if (currTime_ < fromTcInt_ || currTime_ > toTcInt_) {
    post(kKindOutOfWindow, 0, false);
    chTimer_ = kOutOfWindowHoldOff;
  }
}

// Moves the clock and returns true, or returns false and leaves it alone. Only the generator can
// be moved, and while engaged only with override. A jump or drag refused because the generator is
// off during play also records the time of the refusal. Unlike dispatchTime, it posts the new time
// even when paused.
bool ZeloTimeCodeInput::goToTime(const TCVal& time, bool override, int kind) {
  const bool generatorOff = !useGenerator_;
  if ((kind == kKindJump || kind == kKindDrag) && (engaged_ || playing_) && generatorOff) {
    cannotJumpTimer_ = GetUptimeMilliseconds();
    return false;
  }
  if ((engaged_ && !override) || generatorOff) return false;
  std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
  const int32_t packed = static_cast<int32_t>(time.packed);
  if (packed < currTime_) post(kKindTimeBack, 0, false);
  currTime_ = packed;
  actualTime_ = time.seconds;
  // Restarts the elapsed-time reference so the next pass counts from the jump.
  absTime_ = HostTimeNs();
  post(static_cast<uintptr_t>(kind), actualTime_, true);
  return true;
}

// Turning the generator off makes generatorPass return early with the long wait. The clock's time
// is kept.
void ZeloTimeCodeInput::resetTC() {
  std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
  ltc_ = false;
  inited_ = false;
  useGenerator_ = false;
  userPauseRepeat_ = 0;
}

// Any source other than the time of day and the generator leaves useGenerator_ false, so no pass
// advances the clock.
void ZeloTimeCodeInput::start() {
  if (running_) return;
  resetTC();
  std::this_thread::sleep_for(std::chrono::microseconds(1));
  resetTC();
  const int source = source_;
  if (source == kTimeCodeSourceTimeOfDay) {
    scrubbedIncrement_ = scrubbed_.load();
    // Must precede goToTime, which refuses to move the clock while the generator is off.
    useGenerator_ = true;
    goToTime(TCValFromSeconds(localTimeOfDay()), true, kKindJump);
  } else if (source == kTimeCodeSourceGenerator) {
    useGenerator_ = true;
    scrubbedIncrement_ = scrubbed_.load();
  }
  running_ = true;
}

void ZeloTimeCodeInput::stop() {
  if (!running_) return;
  resetTC();
  std::this_thread::sleep_for(std::chrono::microseconds(1));
  resetTC();
  running_ = false;
}

// A call that changes nothing returns at once. Otherwise a drag in progress is ended first, since
// its hold would keep the clock still.
void ZeloTimeCodeInput::play(bool on) {
  if (on == playing_) return;
  if (pausedWhileMouseDragging_) {
    std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
    pausedWhileMouseDragging_ = false;
    VLogPrintf(0, "mouse scrub cancelled due to play/pause\n");
  }
  if (source_ == kTimeCodeSourceTimeOfDay) goToTime(TCValFromSeconds(localTimeOfDay()), true, kKindJump);
  if (hooks_.sceneListSetIsPlaying) hooks_.sceneListSetIsPlaying(on);
  {
    std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
    playing_ = on;
    // Without this the first pass after a pause would add the whole length of the pause.
    absTime_ = HostTimeNs();
    if (!on) userPauseRepeat_ = kPassesAfterPause;
  }
  playChanged_ = true;
}

// Engaging also plays and disengaging also stops. While engaged, playPause, rewind, forward and
// nudges have no effect.
void ZeloTimeCodeInput::engage(bool on) {
  if (on != engaged_) playChanged_ = true;
  engaged_ = on;
  play(on);
}

void ZeloTimeCodeInput::playPause() {
  if (!engaged_) play(!playing_);
}

// Goes to the start of the window set by allowChasing.
void ZeloTimeCodeInput::rewind() {
  goToTime(TCValFromPacked(static_cast<uint32_t>(fromTcInt_)), false, kKindJump);
}

void ZeloTimeCodeInput::forward() {
  goToTime(TCValFromPacked(static_cast<uint32_t>(toTcInt_)), false, kKindJump);
}

void ZeloTimeCodeInput::notifyPlayThreadScrubEnded() {
  post(kKindScrubEnded, 0, false);
}

// With the time lock allowed, the count makes the generator run a pass even when paused. The
// reference is restarted on both press and release.
void ZeloTimeCodeInput::setPausedWhileMouseDragging(bool paused) {
  std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
  if (paused == pausedWhileMouseDragging_) return;
  if (allowTimeLock_) ++scrubbed_;
  pausedWhileMouseDragging_ = paused;
  if (useGenerator_ && playing_) absTime_ = HostTimeNs();
}

void ZeloTimeCodeInput::incrementScrubbed() {
  if (allowTimeLock_) ++scrubbed_;
}

void ZeloTimeCodeInput::setGlobalTimeLock(bool on) {
  allowTimeLock_ = on;
  // Counts every call, even one that repeats the current setting.
  ++globalTimeLockIncrement_;
}

void ZeloTimeCodeInput::allowChasing(bool chase, bool freewheel, const TCVal& from, const TCVal& to) {
  std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
  canChase_ = chase;
  canFreewheel_ = freewheel;
  fromTcInt_ = static_cast<int32_t>(from.packed);
  toTcInt_ = static_cast<int32_t>(to.packed);
  // Ends any hold-off, so a clock outside the new window is reported at the next dispatch.
  chTimer_ = 0;
}

// Points at the live packet, which the next playing pass overwrites.
const TimecodePacket* ZeloTimeCodeInput::current() const {
  return timecodeValid() ? &packet_ : nullptr;
}

// The low seven bits are the nominal rate and bit 7 slows it by 1000/1001: 30 becomes about 29.97.
double ZeloTimeCodeInput::fps() const {
  const double rate = packet_.fps & 0x7F;
  return dropFrame() ? rate * 1000.0 / 1001.0 : rate;
}

bool ZeloTimeCodeInput::dropFrame() const {
  return (packet_.fps & 0x80) != 0;
}

double ZeloTimeCodeInput::currentSeconds() const {
  std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
  return actualTime_;
}

// A longitude of 0 is taken by sunset() as no place set.
void ZeloTimeCodeInput::loadLocation() {
  if (hooks_.getPref) {
    longitude_ = static_cast<float>(hooks_.getPref("longitude").doubleValue(0));
    latitude_ = static_cast<float>(hooks_.getPref("latitude").doubleValue(0));
  }
  // Set even without a getPref hook, which keeps sunset() and updateSunset() from calling each
  // other without end.
  locationLoaded_ = true;
  if (view_) view_->showLocation(longitude_, latitude_);
}

// While running, the source changes between stop() and start(), because start() decides from
// source_ whether the generator runs. When stopped, the choice is only stored.
void ZeloTimeCodeInput::setTimeCodeSource(int source, bool forceUpdate) {
  if (!locationLoaded_) {
    loadLocation();
    updateSunset();
  }
  if ((source != source_ || forceUpdate) && running_) {
    stop();
    source_ = source;
    if (view_) view_->showDetailButton(source == kTimeCodeSourceTimeOfDay);
    start();
  } else {
    source_ = source;
    if (view_) view_->showDetailButton(source == kTimeCodeSourceTimeOfDay);
  }
}

void ZeloTimeCodeInput::actionProc(int tag, double value) {
  switch (tag) {
    case kTagSourcePopUp:
      setTimeCodeSource(static_cast<int>(value), false);
      if (view_) {
        view_->showDetailButton(false);
        if (source_ == kTimeCodeSourceTimeOfDay) {
          view_->show24HourClockWindow();
          view_->showDetailButton(true);
        }
      }
      break;
    case kTagStartItem:
      // The start item engages, which locks the transport; the play/pause controls only play.
      engage(true);
      break;
    case kTagStopItem:
      engage(false);
      break;
    case kTagRewind:
      rewind();
      break;
    case kTagForward:
      forward();
      break;
    case kTagPlayPauseButton:
    case kTagPlayPauseItem:
      playPause();
      break;
    case kTagLongitude:
    case kTagLatitude: {
      const char* key = tag == kTagLongitude ? "longitude" : "latitude";
      (tag == kTagLongitude ? longitude_ : latitude_) = static_cast<float>(value);
      if (hooks_.setPref) hooks_.setPref(Value(value), key);
      updateSunset();
      if (hooks_.savePreferencesAndState) hooks_.savePreferencesAndState();
      break;
    }
    case kTagDetailButton:
      if (view_) view_->show24HourClockWindow();
      break;
    default:
      LogPrintf("unknown action %d\n", tag);
      break;
  }
}

void ZeloTimeCodeInput::mainMenuAction(int tag) {
  if (tag < kFirstNudgeTag || tag > kLastNudgeTag) return;
  const double frame = hooks_.framePeriod ? hooks_.framePeriod() : CurrentFpsSetting().framePeriod;
  // Indexed by the tag's distance from kFirstNudgeTag, so this order must match the order of the
  // tags.
  const double steps[] = {frame, -frame, 10 * frame, -10 * frame, 1.0, -1.0};
  // Held from the read to the jump so that a generator pass cannot move the clock in between.
  std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
  const double t = wrapDay(actualTime_ + steps[tag - kFirstNudgeTag]);
  goToTime(TCValFromSeconds(t), false, kKindJump);
}

void ZeloTimeCodeInput::update() {
  // The exchange comes first, so the flag is consumed even without a view; setView raises it again
  // for the next one.
  if (playChanged_.exchange(false) && view_) {
    view_->showTransport(playing_, engaged_);
    if (!engaged_) {
      runStopHighlightTimer_ = 0;
      view_->setRunStopButtonType(kButtonTypeNormal);
    }
  }
  if (runStopHighlightTimer_ != 0 && engaged_ && view_) {
    // After a refusal the button stays highlighted up to 500 ms, is normal to 1000, highlighted to
    // 1500, normal to 2000, highlighted to 2500, then normal for good.
    const uint64_t since = GetUptimeMilliseconds() - runStopHighlightTimer_;
    if (since > 2500) {
      runStopHighlightTimer_ = 0;
      view_->setRunStopButtonType(kButtonTypeNormal);
    } else if (since > 500) {
      // Blinks in half-second steps after the first half second.
      const bool highlighted = ((since - 1) / 500) % 2 == 0;
      view_->setRunStopButtonType(highlighted ? kButtonTypeHighlighted : kButtonTypeNormal);
    }
  }
}

// Returns true to let the event through. While engaged with no modal window open, only mouse
// events on the run/stop button and R with shift or command pass; anything else is refused and
// restarts the blink.
bool ZeloTimeCodeInput::allowEvent(const TimeCodeEvent& event) {
  if ((view_ && view_->modalWindowOpen()) || !engaged_) return true;
  switch (event.kind) {
    case TimeCodeEvent::kMouseDown:
    case TimeCodeEvent::kMouseUp:
    case TimeCodeEvent::kMouseDragged:
      if (event.hitsRunStopButton) return true;
      break;
    case TimeCodeEvent::kKeyDown:
      if ((event.characters == "R" || event.characters == "r") && (event.shift || event.command)) return true;
      break;
    case TimeCodeEvent::kOther:
      break;
  }
  runStopHighlightTimer_ = GetUptimeMilliseconds();
  if (view_) {
    view_->setRunStopButtonType(kButtonTypeHighlighted);
    view_->showLockPlayCursor();
  }
  return false;
}

// Answers in hours, as updateSunset's factor of 3600 shows. Without a longitude it tries the
// preferences once, then gives a fixed value and leaves sunrise_ unchanged.
double ZeloTimeCodeInput::sunset() {
  if (longitude_ == 0) {
    if (!locationLoaded_) {
      loadLocation();
      updateSunset();
      if (longitude_ != 0) return sunset_;
    }
    return kSunsetWithoutPlace;
  }
  double rise = 0;
  const double s = SunsetForLongitude(longitude_, latitude_, &rise);
  std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
  sunrise_ = rise;
  sunset_ = static_cast<float>(s);
  return s;
}

double ZeloTimeCodeInput::sunrise() {
  // Called for its side effect of refreshing sunrise_.
  sunset();
  std::lock_guard<std::recursive_mutex> guard(timecodeSemaphore_);
  return sunrise_;
}

void ZeloTimeCodeInput::updateSunset() {
  const double s = sunset();
  sunset_ = static_cast<float>(s);
  if (view_) {
    const double rise = longitude_ == 0 ? sunrise_ : sunrise();
    // The hours may fall outside one day, so they are wrapped before being formatted.
    view_->showSunTimes(TimecodeStringFromTCVal(TCValFromSeconds(wrapDay(s * 3600)).packed),
                        TimecodeStringFromTCVal(TCValFromSeconds(wrapDay(rise * 3600)).packed));
  }
  if (hooks_.postConsoleNotification) hooks_.postConsoleNotification(kSunsetChangedNotification);
}

}  // namespace zelo
