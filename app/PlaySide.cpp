/*
 * Runs the per-frame play tick and holds what it shares with the main thread: fixtures, hooks,
 * play head and open edit transactions. A tick drains the message queue, publishes the play head,
 * executes the cues for that time, runs the fixtures and copies the two decks' channels out. setUp
 * comes first, and runPlayThread then opens the gate without which a tick only consumes messages.
 * PlaythreadLock keeps edits and ticks apart; the play head has a sequence counter instead, so it
 * can be read while an edit holds the lock.
 */
#include "app/PlaySide.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "app/Alerts.h"
#include "app/PlaythreadLock.h"
#include "console/TickInterval.h"
#include "console/VLog.h"
#include "core/Clocks.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "show/CueValueController.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"

namespace zelo {

namespace {

std::atomic<PlaySide*> gPlaySide{nullptr};
// Shared by the whole process. applyEdits sets it even when called off the main thread, and it
// stays set until takeEditsAppliedFlag clears it.
std::atomic<bool> gEditsAppliedFlag{false};

constexpr double kFramePeriodUs = 16666.666666666668;  // 1/60 s
constexpr double kHalfFramePeriodUs = 8333.333333333334;
// One less than the minimum stop below. A stop at 10000 ms is marked 9751, so a start from 10001
// ms on already reaches the required 250.
constexpr uint64_t kRestartMarkBackMs = 249;
constexpr uint64_t kRestartMinStoppedMs = 250;
constexpr double kRestartWindowSeconds = 2.0;
constexpr int kPlayHeadReadAttempts = 3;
constexpr int kVLogErrorKind = 0x80;
constexpr const char* kSupportAddress = "support@zeloplayer.example";

// Both halves of the time are checked, as either can be out of range without the other.
bool durationIsValid(const TCVal& t) {
  return t.packed <= kTCValLastOfDayPacked && t.seconds >= 0 && t.seconds < kSecondsPerDay;
}

// Parsing stops at the first character that is no digit: "12b" gives 12, while "b12" gives
// nothing, which recallOnPreviewOrProgram turns into 0.
std::optional<uint64_t> keyValue(const std::string& key) {
  if (key.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(key.c_str(), &end, 10);
  if (end == key.c_str()) return std::nullopt;
  return static_cast<uint64_t>(v);
}

}  // namespace

// The tick's own record, made by the first tick.
struct PlaySide::TickState {
  uint64_t createdNs = 0;
  // Set by time, start, drag and jump messages and cleared when timecode is lost. While false, the
  // play head is not published and keeps its last value.
  bool timeValid = false;
  double latestSeconds = 0;
  double dragSeconds = 0;
  uint64_t startMs = 0;
  // -1 means that no start is recorded.
  double startSeconds = -1;
  // When the transport last stopped, for recognising a restart; 0 means there is no stop to check.
  uint64_t restartMarkMs = 0;
  bool lastIsPlaying = false;
};

PlaySide::PlaySide() : queue_(std::make_unique<PlaythreadQueue>()) {}

// tearDown takes the queue away from the timecode input and the registration before the leftover
// messages are drained.
PlaySide::~PlaySide() {
  tearDown();
  // Payloads of messages nobody took.
  PlaythreadMessage m;
  while (queue_->tryTake(m))
    if (m.kind == kPlayThreadOsc) releaseOscPayload(m.data2, m.data3);
}

PlaySide* PlaySide::instance() {
  return gPlaySide.load();
}

void PlaySide::setInstance(PlaySide* side) {
  gPlaySide.store(side);
}

// The gate is shut first and stays shut until runPlayThread(true). A null input is allowed;
// without a play flag the tick treats the transport as stopped.
void PlaySide::setUp(ZeloTimeCodeInput* tcInput) {
  canRun_ = false;
  queue_ = std::make_unique<PlaythreadQueue>();
  RegisterPlaythreadQueue(locations_, queue_.get());
  locations_.clear();
  tcInput_ = tcInput;
  if (tcInput_) {
    tcInput_->setPlaythreadQueue(queue_.get());
    isPlaying_ = tcInput_->getPlayPtr();
  }
  PlaythreadLock();  // made before main; named here for the reader
}

void PlaySide::tearDown() {
  if (tcInput_) tcInput_->setPlaythreadQueue(nullptr);
  // Withdrawn only if the registered queue is still this object's, so a newer object's
  // registration survives. The exchange below protects the instance pointer in the same way.
  if (RegisteredPlaythreadQueue() == queue_.get()) RegisterPlaythreadQueue(locations_, nullptr);
  PlaySide* self = this;
  gPlaySide.compare_exchange_strong(self, nullptr);
}

// The tick calls the hooks under this lock, so they are not replaced in the middle of a call.
void PlaySide::setHooks(PlayHooks hooks) {
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  hooks_ = std::move(hooks);
}

void PlaySide::editHooks(const std::function<void(PlayHooks&)>& edit) {
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  edit(hooks_);
}

void PlaySide::setFixtures(std::vector<std::shared_ptr<PlayFixture>> roots,
                           std::vector<std::shared_ptr<PlayFixture>> all) {
  // Both lists change under one lock, so a tick sees either the old pair or the new one.
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  rootFixtures_ = std::move(roots);
  fixtures_ = std::move(all);
}

// ---- Gate ----

bool PlaySide::runPlayThread(bool run) {
  // The earlier state is returned so that a caller can close the gate and later put it back as it
  // was.
  const bool old = canRun_.load();
  if (run) {
    if (old) return old;
    std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
    // The DMX locations are created before the gate opens, so the first tick already finds them.
    // An entry without a location dictionary is skipped.
    if (fixtureTable_) {
      if (const Value* table = fixtureTable_()) {
        if (const Dictionary* entries = table->asDictionary()) {
          for (const auto& [name, entry] : *entries) {
            const Value& location = entry["Location"];
            if (!location.isDictionary()) continue;
            if (!FindOrCreateDmxLocation(locations_, location))
              LogPrintf("## play gate: no DMX location for \"%s\"\n", name.c_str());
          }
        }
      }
    }
    canRun_ = true;
    return old;
  }
  canRun_ = false;
  // A tick that read the gate open may still be at work: wait until it has
  // left. One that starts later reads the closed gate. Counting ticks rather
  // than waiting for a tick to report keeps this from hanging when frames
  // stop (render pause, a frame skipped while this thread holds RenderLock).
  // Closing from inside the tick (its own thread) has nothing to wait for.
  const uint64_t phase = tickPhase_.load();
  // An odd phase means that a tick is inside. Any change of the number ends the wait, even if
  // another tick has begun by then, because that one reads the closed gate.
  if ((phase & 1) && tickThread_.load() != std::this_thread::get_id())
    while (tickPhase_.load() == phase) std::this_thread::yield();
  running_ = false;
  return old;
}

// On true the caller holds the lock and has to release it. It polls instead of blocking because
// the main thread may hold the lock for an edit while runPlayThread(false) waits for this tick to
// leave: a blocked tick would then never finish, whereas this one sees the closed gate within
// about 100 microseconds and gives up.
bool PlaySide::lockWhileGateOpen() {
  std::recursive_mutex& lock = PlaythreadLock();
  while (!lock.try_lock()) {
    if (!canRun_) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// ---- Edit transactions ----

void PlaySide::prepareForApplyEdits() {
  // A mutex must be unlocked by the thread that locked it, so transactions are bound to the main
  // thread.
  if (!IsMainThread()) return;
  // The lock is still held on return, which keeps the tick out until the edits are applied. The
  // counter records how many unlocks are owed.
  PlaythreadLock().lock();
  ++applyEditsLocked_;
  if (isInSceneMode_) {
    std::shared_ptr<DScene> scene =
        hooks_.firstAndOnlySelectedSceneInTable ? hooks_.firstAndOnlySelectedSceneInTable() : nullptr;
    const bool autoApply = hooks_.isAutoApplyingEdits ? hooks_.isAutoApplyingEdits() : true;
    // A nested call keeps its lock and count, but the fixtures were already prepared by the outer
    // call.
    if (autoApply && scene && applyEditsLocked_ > 1) return;
    prepareForApplyEdits(autoApply, scene);
  } else {
    prepareForApplyEdits(true, nullptr);
    editTime_ = safeReadPlayHeadTime();
  }
}

void PlaySide::prepareForApplyEdits(bool autoApply, const std::shared_ptr<DScene>& scene) {
  for (const auto& f : fixtures_) f->prepareForApplyEdits(autoApply, scene, isInSceneMode_);
}

// Another thread waits here until an open transaction has ended; on the thread that holds the lock
// the call passes straight through.
int32_t PlaySide::isPreparedForApplyEdits() {
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  return applyEditsLocked_;
}

// Ends what prepareForApplyEdits began. In scene mode with the scene list hook set, the work is
// handed to the hook and this function does not unlock; otherwise the locks are released here.
void PlaySide::applyEdits(const std::optional<std::string>& actionName) {
  gEditsAppliedFlag = true;
  if (!IsMainThread()) return;
  if (isInSceneMode_ && hooks_.sceneListApplyEdits) {
    hooks_.sceneListApplyEdits(actionName);
    return;
  }
  if (!isInSceneMode_) {
    for (const auto& f : fixtures_) f->keyframeApplyEditsDataChanged();
    editTime_ = kTCValInvalid;
  }
  unlockPlaythreadApplyEdits();
}

// The mutex is recursive, so three nested prepares need three unlocks before the tick can enter.
// With a count of 0 nothing happens.
void PlaySide::unlockPlaythreadApplyEdits() {
  for (int32_t n = 0; n < applyEditsLocked_; ++n) PlaythreadLock().unlock();
  applyEditsLocked_ = 0;
}

// Clears up a transaction that was left open. The lock is released before the alert, so playback
// goes on while it is shown, and it is released even when the run loop's mode suppresses the
// alert.
void PlaySide::sanityCheckPlaythreadLock() {
  if (applyEditsLocked_ == 0) return;
  unlockPlaythreadApplyEdits();
  const bool defaultMode = hooks_.runLoopInDefaultMode ? hooks_.runLoopInDefaultMode() : true;
  if (!defaultMode) return;
  AlertRequest request;
  request.message = "Error";
  request.informative = std::string(
                            "Zelo Player failed to complete editing of scene data.\nPlease report this "
                            "problem to ") +
                        kSupportAddress + ".\nPlease Quit and Restart at your earliest convenience.";
  request.buttons = {"OK"};
  request.style = AlertStyle::Critical;
  CurrentAlertPresenter().runAlert(request);
}

// The thread id alone is not enough, since it keeps its value after the tick has left.
bool PlaySide::isPlayThread() const {
  return (tickPhase_.load() & 1) && tickThread_.load() == std::this_thread::get_id();
}

bool PlaySide::editsAppliedFlag() {
  return gEditsAppliedFlag.load();
}

bool PlaySide::takeEditsAppliedFlag() {
  return gEditsAppliedFlag.exchange(false);
}

// ---- Play head ----

void PlaySide::publishPlayHead(const TCVal& t) {
  // Seconds and packed time are two separate atomics. The counter is odd while they are being
  // written and even again afterwards, so a reader can tell when it might have mixed old and new
  // halves.
  playHeadSequence_.fetch_add(1, std::memory_order_acq_rel);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  playHeadSeconds_.store(t.seconds, std::memory_order_relaxed);
  playHeadPacked_.store(t.packed, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  playHeadSequence_.fetch_add(1, std::memory_order_acq_rel);
}

// Makes no check of its own. It suits the tick, which does the writing, and the reader below,
// which compares the counter around it.
TCVal PlaySide::safeCopy() const {
  return TCVal{playHeadSeconds_.load(std::memory_order_relaxed),
               playHeadPacked_.load(std::memory_order_relaxed)};
}

// Never waits for the tick. A copy counts only if the counter was even and unchanged: 6 and 6 is
// accepted, 7 and 7 or 6 and 8 is not. After three failed tries the last good copy is returned.
TCVal PlaySide::safeReadPlayHeadTime() {
  std::lock_guard<std::mutex> guard(lastGoodLock_);
  if (!lastGood_) lastGood_ = safeCopy();
  for (int attempt = 0; attempt < kPlayHeadReadAttempts; ++attempt) {
    const uint32_t before = playHeadSequence_.load(std::memory_order_acquire);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const TCVal copy = safeCopy();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint32_t after = playHeadSequence_.load(std::memory_order_acquire);
    if (before == after && (before & 1) == 0) {
      lastGood_ = copy;
      return copy;
    }
  }
  return *lastGood_;
}

// Refuses only while playback is running in scene mode with auto-apply on. The running state is
// reported through the pointer, which may be null.
bool PlaySide::allowTriggerOnPlayThread(bool* running) {
  const bool r = canRun_ && running_;
  if (running) *running = r;
  const bool autoApply = hooks_.isAutoApplyingEdits ? hooks_.isAutoApplyingEdits() : true;
  return !(r && isInSceneMode_ && autoApply);
}

double PlaySide::calculateMicroSleep(uint64_t startNs, bool ranFixtures, bool recalculating) {
  const uint64_t now = HostTimeNs();
  // Microseconds left of a 1/60 s frame: 4000 used leave about 12667. The result is negative once
  // the frame has overrun.
  double result = kFramePeriodUs - (now > startNs ? static_cast<double>(now - startNs) / 1000.0 : 0.0);
  if (!running_ || !canRun_) {
    lastRunNs_ = 0;
    return result;
  }
  const uint64_t last = lastRunNs_.load();
  if (ranFixtures && last != 0) {
    const double gap = static_cast<double>(now - last) / 1000.0;
    const double excess = gap - kFramePeriodUs;
    if (excess > 0 && excess < kHalfFramePeriodUs) result = std::min(result, kFramePeriodUs - excess);
    if (!recalculating) lastRunNs_ = now;
  }
  return result;
}

// ---- The tick ----

void PlaySide::releaseOscPayload(uintptr_t data2, uintptr_t data3) {
  delete reinterpret_cast<Value*>(data2);
  delete reinterpret_cast<std::vector<uint8_t>*>(data3);
}

// Runs before the tick takes the lock, and also with the gate closed, so the queue is emptied
// either way. Time messages only update the tick's record; the play head moves later.
void PlaySide::handleMessage(const PlaythreadMessage& m, TickState& s, bool& timeArrived, bool& dragOrJump) {
  const uint64_t now = GetUptimeMilliseconds();
  switch (m.kind) {
    case kPlayThreadTime:
      s.latestSeconds = PlaythreadQueue::joinSeconds(m.data2, m.data3);
      s.timeValid = true;
      timeArrived = true;
      break;
    case kPlayThreadTimeBack:
      // A sync point: any open transaction finishes first.
      if (canRun_ && lockWhileGateOpen()) PlaythreadLock().unlock();
      break;
    case kPlayThreadTimeCodeStarted: {
      const double t = PlaythreadQueue::joinSeconds(m.data2, m.data3);
      LogPrintf("kPlayThreadTimeCodeStarted\n");
      s.timeValid = true;
      // A start up to one second after the recorded one belongs to the same start: after 10.0, a
      // report of 10.6 changes nothing, while 11.5 or 9.9 begins a new one.
      if (!(s.startSeconds >= 0 && t >= s.startSeconds && t <= s.startSeconds + 1.0)) {
        s.startMs = now;
        s.startSeconds = t;
      }
      break;
    }
    case kPlayThreadTimeCodeLost:
      s.startSeconds = -1;
      s.startMs = 0;
      // A stop that is still waiting to be checked keeps its earlier mark.
      if (s.restartMarkMs == 0) s.restartMarkMs = now;
      LogPrintf("kPlayThreadTimeCodeLost\n");
      s.timeValid = false;
      break;
    case kPlayThreadDragTime:
    case kPlayThreadJumpTime: {
      const double t = PlaythreadQueue::joinSeconds(m.data2, m.data3);
      // A drag holds the timecode input, while a jump releases it again.
      if (tcInput_) tcInput_->setPausedWhileMouseDragging(m.kind == kPlayThreadDragTime);
      s.dragSeconds = t;
      dragOrJump = true;
      s.latestSeconds = t;
      s.timeValid = true;
      timeArrived = true;
      break;
    }
    case kPlayThreadScrubEnded:
      if (tcInput_) tcInput_->setPausedWhileMouseDragging(false);
      break;
    case kPlayThreadSync:
      if (canRun_ && lockWhileGateOpen()) PlaythreadLock().unlock();
      break;
    case kPlayThreadOsc: {
      auto* settings = reinterpret_cast<Value*>(m.data2);
      auto* packet = reinterpret_cast<std::vector<uint8_t>*>(m.data3);
      // The hook receives the payload and is then responsible for it. On every other path it is
      // freed here.
      if (canRun_ && hooks_.oscHandleMsg && lockWhileGateOpen()) {
        hooks_.oscHandleMsg(m.kind, settings, packet);
        PlaythreadLock().unlock();
      } else {
        releaseOscPayload(m.data2, m.data3);
      }
      break;
    }
    default:
      break;  // kind 3 and unknown kinds: consumed
  }
}

void PlaySide::copyPlayerBlock(uint8_t* dmxBuffer, size_t size) const {
  // The two decks: the preview layer's channels then the program layer's,
  // each read from its own place in its own frame.
  const std::shared_ptr<PlayFixture> decks[2] = {previewFixture(), programFixture()};
  // The second deck starts at kPlayerDeckBytes. A missing deck leaves its part of the buffer as it
  // was, and a short buffer or short channel block limits the copy.
  for (size_t d = 0; d < 2; ++d) {
    const size_t offset = d * kPlayerDeckBytes;
    if (!decks[d] || offset >= size) continue;
    const std::span<const uint8_t> channels = decks[d]->dmxBuffer();
    const size_t n = std::min({kPlayerDeckBytes, size - offset, channels.size()});
    if (n) std::memcpy(dmxBuffer + offset, channels.data(), n);
  }
}

void PlaySide::playthreadTick(uint64_t tickMs, uint8_t* dmxBuffer, size_t dmxBufferSize) {
  // Stored before the phase turns odd, so whoever sees a tick inside also sees the right thread.
  tickThread_ = std::this_thread::get_id();
  tickPhase_.fetch_add(1);
  struct PhaseExit {
    std::atomic<uint64_t>& phase;
    // A destructor makes the phase even again on every way out, exceptions included; otherwise
    // closing the gate would wait forever.
    ~PhaseExit() { phase.fetch_add(1); }
  } exitPhase{tickPhase_};

  if (!tick_) {
    tick_ = std::make_unique<TickState>();
    tick_->createdNs = HostTimeNs();
    // A start within 250 ms of the first tick is therefore not taken for a restart.
    tick_->restartMarkMs = GetUptimeMilliseconds();
  }
  TickState& s = *tick_;
  const uint64_t now = GetUptimeMilliseconds();
  const bool open = canRun_.load();
  running_ = open;

  bool timeArrived = false, dragOrJump = false;
  PlaythreadMessage m;
  while (queue_->tryTake(m)) handleMessage(m, s, timeArrived, dragOrJump);

  if (open && lockWhileGateOpen()) {
    std::lock_guard<std::recursive_mutex> guard(PlaythreadLock(), std::adopt_lock);
    const bool playing = isPlaying_ && isPlaying_->load();
    const bool paused = playing && tcInput_ && tcInput_->pausedWhileMouseDragging();
    // Timecode that still arrives during a drag is overridden by the drag position.
    if (paused) s.latestSeconds = s.dragSeconds;
    bool jumped = false;
    const TCVal head = safeCopy();
    if (paused || timeArrived) {
      jumped = dragOrJump ||
               std::fabs(head.seconds - s.latestSeconds) > static_cast<float>(tickMs) / 1000.0f - 0.001;
      // Changed only by a new time or a drag; otherwise the previous time is published again.
      actualTime_ = TCValFromSeconds(s.latestSeconds);
    }
    if (s.timeValid) publishPlayHead(actualTime_);
    // Read back after publishing, so without valid time the cues run at the last published play
    // head.
    const TCVal playHead = safeCopy();
    SetCueValueTickTime(isInSceneMode_, playHead.seconds);
    // Published before the cue step as well: the scene list's countdowns
    // read it.
    SetPlayTickMilliseconds(static_cast<uint32_t>(tickMs));
    const bool runningTransport = playing && !paused;

    uint32_t base;
    if (isInSceneMode_) {
      base = runningTransport ? kPbPlaying : kPbStopped;
      if (hooks_.executeCueForTime) {
        if (dragOrJump) {
          // A time that came after the drag in the same drain has already moved on. The drag
          // position then gets its own jump before the play head gets one.
          if (s.dragSeconds != s.latestSeconds)
            hooks_.executeCueForTime(TCValFromSeconds(s.dragSeconds), base | kPbJumped, playing);
          hooks_.executeCueForTime(playHead, base | kPbJumped, playing);
        } else if (paused) {
          hooks_.executeCueForTime(playHead, kPbStopped, playing);
        } else {
          if (playing != s.lastIsPlaying) {
            if (!playing) {
              // Falls back to 1 and not 0, since 0 would mean that there is no stop to check.
              s.restartMarkMs = now > kRestartMarkBackMs ? now - kRestartMarkBackMs : 1;
            } else {
              s.startMs = now;
              s.startSeconds = s.latestSeconds;
            }
            s.lastIsPlaying = playing;
          }
          if (s.restartMarkMs != 0 && playing && s.timeValid && timeArrived) {
            const double since = s.latestSeconds - s.startSeconds;
            // A restart counts only if the stop lasted long enough and the time is less than two
            // seconds past the start: started at 10.0, 11.9 still counts and 12.0 does not.
            if (s.startSeconds >= 0 && s.startMs >= s.restartMarkMs + kRestartMinStoppedMs && since >= 0 &&
                since < kRestartWindowSeconds && hooks_.timecodeRestarting)
              hooks_.timecodeRestarting(s.startSeconds);
            // Cleared whether or not the hook was called, so each stop is checked once.
            s.restartMarkMs = 0;
          }
          hooks_.executeCueForTime(playHead, base, playing);
        }
      }
    } else {
      base = kPbCueList | (runningTransport ? 0u : kPbStopped);
      // As in scene mode, a drag position that later time has overtaken is executed first, as a
      // jump of its own.
      if (dragOrJump && s.dragSeconds != s.latestSeconds) {
        const TCVal drag = TCValFromSeconds(s.dragSeconds);
        for (const auto& f : fixtures_) f->executeCueAtPlayhead(drag, base | kPbJumped);
      }
      const uint32_t flags = dragOrJump ? base | kPbJumped : base;
      for (const auto& f : fixtures_) f->executeCueAtPlayhead(playHead, flags);
    }

    SetPlayTickMilliseconds(static_cast<uint32_t>(tickMs));
    // Runs after the cues, so the fixtures work with what this tick's cues set. They get the base
    // flags without the jump flag.
    for (const auto& f : fixtures_) f->runFixture(playHead, base);
    // Backups copy from their primary after it has run, so they carry the same frame.
    for (const auto& root : rootFixtures_)
      for (const auto& backup : root->backupServerCells())
        if (backup) backup->copyArtnetFromPrimary(*root);
    // A changed generation forces output once from each fixture; remembering the number keeps the
    // next tick from repeating it.
    if (locations_.generation != forceDmxOutputIncrement_) {
      forceDmxOutputIncrement_ = locations_.generation;
      for (const auto& f : fixtures_) f->forceDmxOutput();
    }
    if (dmxBuffer) copyPlayerBlock(dmxBuffer, dmxBufferSize);
    if (hooks_.oscPeriodicUpdate) hooks_.oscPeriodicUpdate();
    if (dragOrJump && jumped && tcInput_) tcInput_->incrementScrubbed();
  }

  // The lock has been released by now and the gate may have closed in the meantime, so it is read
  // again. Exceptions are logged here so that a failing device does not end the tick.
  if (canRun_ && hooks_.oscIsEnabled && hooks_.oscIsEnabled()) {
    try {
      if (hooks_.runLoopPump) hooks_.runLoopPump();
    } catch (const std::exception& e) {
      VLogFormat(kVLogErrorKind, "ERROR: serial device %@", std::string(e.what()));
    } catch (...) {
      VLogFormat(kVLogErrorKind, "ERROR: serial device %@", std::string("unknown exception"));
    }
  }
}

// ---- Timecode services ----

bool PlaySide::goToTime(const TCVal& time, int32_t kind) {
  // The entry is remembered only if the timecode input accepted the jump.
  if (!tcInput_ || !tcInput_->goToTime(time, false, kind)) return false;
  currTCEntry_ = time;
  return true;
}

void PlaySide::playPause() {
  if (tcInput_) tcInput_->playPause();
}

Value PlaySide::getTimeCodePrefForKey(const std::string& key) const {
  return defaults_ ? defaults_->value(key) : Value();
}

void PlaySide::setTimeCodePref(const Value& value, const std::string& key) {
  if (!defaults_) return;
  defaults_->set(key, value);
  // Written through at once, so the change does not depend on a later save.
  defaults_->synchronize();
}

void PlaySide::removeTimeCodePref(const std::string& key) {
  if (!defaults_) return;
  defaults_->remove(key);
  defaults_->synchronize();
}

// ---- Scene recall ----

std::shared_ptr<PlayFixture> PlaySide::programFixture() const {
  // Layer 2 of the first root fixture is the program and layer 1 the preview. Both lookups give
  // null when there is no root.
  return rootFixtures_.empty() || !rootFixtures_.front() ? nullptr : rootFixtures_.front()->layerForNum(2);
}

std::shared_ptr<PlayFixture> PlaySide::previewFixture() const {
  return rootFixtures_.empty() || !rootFixtures_.front() ? nullptr : rootFixtures_.front()->layerForNum(1);
}

void PlaySide::recallOnPreviewOrProgram(
    const std::string& key, uint32_t pbmode,
    const std::function<void(PlayFixture& program, const std::shared_ptr<ZvCueData>& cue)>& take) {
  const uint64_t value = keyValue(key).value_or(0);
  // Submaster recalls, takes and manual changes do not alter the last recalled scene.
  if (!(pbmode & (kRecallSubmaster | kRecallTakeToProgram)) && value != kManualChangeSceneID &&
      hooks_.setLastRecalledSceneKey)
    hooks_.setLastRecalledSceneKey(value);
  // Selected only for the length of this call. Both ways out set it back to 0, and a new return
  // has to do the same.
  if ((pbmode & kRecallTakeToProgram) || pbmode == kRecallFromSceneList)
    SelectPlaybackForRecall(1, static_cast<uint32_t>(value));
  if (pbmode & kRecallTakeToProgram) {
    const std::shared_ptr<PlayFixture> preview = previewFixture(), program = programFixture();
    if (preview && program) {
      // The scene comes from the preview's store but is played on the program. Its bytes are
      // copied, so the program does not work on the stored data; with nothing stored, take
      // receives a null cue.
      const std::shared_ptr<const CueBytes> stored = preview->sceneDataForKey(key);
      std::shared_ptr<ZvCueData> cue =
          stored ? ZvCueData::cueWithCueData(std::make_shared<CueBytes>(*stored)) : nullptr;
      take(*program, cue);
    }
    SelectPlaybackForRecall(0, 0);
    return;
  }
  if (const std::shared_ptr<PlayFixture> preview = previewFixture()) preview->recallScene(key, pbmode);
  if (pbmode == kRecallFromSceneList) SelectPlaybackForRecall(0, 0);
}

void PlaySide::recallScene(const std::optional<std::string>& key, uint32_t pbmode, int32_t fadeInOption,
                           float fadeInSeconds) {
  if (!key) return;
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  recallOnPreviewOrProgram(*key, pbmode, [&](PlayFixture& program, const std::shared_ptr<ZvCueData>& cue) {
    program.executeProgramScene(fadeInOption, cue, pbmode, fadeInSeconds);
  });
}

void PlaySide::recallScene(const std::optional<std::string>& key, const std::shared_ptr<PlayFixture>& fixture,
                           uint32_t pbmode) {
  if (!key) return;
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  // A given fixture is recalled directly, without the playback selection or the last-recalled key.
  if (fixture) {
    fixture->recallScene(*key, pbmode);
    return;
  }
  recallOnPreviewOrProgram(*key, pbmode, [&](PlayFixture& program, const std::shared_ptr<ZvCueData>& cue) {
    program.executeData(cue, false, pbmode);
  });
}

void PlaySide::recallScene(const DScene& scene, const std::shared_ptr<PlayFixture>& fixture,
                           uint32_t pbmode) {
  recallScene(std::optional<std::string>(scene.key()), fixture, pbmode);
}

// The returned text is the longest duration over all fixtures after the update, not just the
// preview's.
std::string PlaySide::updateScene(const DScene& scene, int32_t dragType, const Value& dict, bool createNew) {
  if (const auto preview = previewFixture()) preview->updateScene(scene, dragType, dict, createNew);
  return sceneDurationText(getSceneDuration(scene.key()));
}

// Whole seconds get one decimal and others two: 5 gives "5.0" and 5.25 gives "5.25". An invalid
// duration gives "0.00".
std::string PlaySide::sceneDurationText(const TCVal& duration) {
  if (!durationIsValid(duration)) return "0.00";
  char buffer[32];
  const double s = duration.seconds;
  std::snprintf(buffer, sizeof buffer, s == std::floor(s) ? "%0.1f" : "%0.2f", s);
  return buffer;
}

void PlaySide::fullOpacityAndVolumeIfNeeded() {
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  if (const auto program = programFixture()) program->fullOpacityAndVolumeIfNeeded();
}

void PlaySide::snapToZeroThenFadeIn(float seconds) {
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  if (const auto program = programFixture()) program->snapToZeroThenFadeIn(seconds);
}

// Returns false when the deselection is put off because a fixture still has to fade. A call with
// finishedSmartFadeOut set skips the fade and carries it out.
bool PlaySide::stackSubmDeselect(int sub, bool finishedSmartFadeOut) {
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  SelectPlaybackForRecall(static_cast<uint32_t>(sub), 0);
  DSubmaster* s = DScenesPlaythread::sub(sub);
  if (!finishedSmartFadeOut && s && s->smartFadeOut() && !fixtures_.empty()) {
    float longest = 0;
    // Every fixture is asked, even after one has reported a fade, because the countdown needs the
    // longest: 0.5 and 2 give 2.001.
    for (const auto& f : fixtures_) longest = std::max(longest, f->smartFadeOutIfNeeded(sub));
    if (longest > 0) {
      s->setSmartFadeOutCountdown(longest + 0.001f);
      SelectPlaybackForRecall(0, 0);
      return false;
    }
  }
  for (const auto& f : fixtures_) f->stackSubmDeselect(sub, finishedSmartFadeOut);
  SelectPlaybackForRecall(0, 0);
  return true;
}

// Invalid durations are passed over, so one bad fixture does not hide the others. Without a valid
// one the result is 0.
TCVal PlaySide::getSceneDuration(const std::string& key) const {
  TCVal longest = TCValFromSeconds(0);
  for (const auto& f : fixtures_) {
    const TCVal d = f->getSceneDuration(key);
    if (durationIsValid(d) && d.seconds > longest.seconds) longest = d;
  }
  return longest;
}

Value PlaySide::autoreleasedCopyScene(const std::optional<std::string>& key) const {
  Value out = Value::dictionary();
  for (const auto& f : fixtures_) {
    const std::shared_ptr<ZvCueData> copy = f->autoreleasedCopyScene(key.value_or(std::string()));
    if (copy) out.set(f->fixtureName(), Value(Data(copy->span().begin(), copy->span().end())));
  }
  return out;
}

bool PlaySide::hasManualUndo() const {
  return std::any_of(fixtures_.begin(), fixtures_.end(), [](const auto& f) { return f->hasManualUndo(); });
}

void PlaySide::discardManualEdits() {
  for (const auto& f : fixtures_) f->discardManualEdits();
}

// Submaster 1 stands for the scene selected in the table, the others for the scene they hold. If
// there is none, the fixtures are asked with id 0.
std::optional<Value> PlaySide::preCheckUpdateSubmaster(uint32_t sub) const {
  uint64_t id = 0;
  if (sub == 1) {
    const std::shared_ptr<DScene> scene =
        hooks_.firstAndOnlySelectedSceneInTable ? hooks_.firstAndOnlySelectedSceneInTable() : nullptr;
    if (scene) id = scene->uniqueID();
  } else if (const DSubmaster* s = DScenesPlaythread::sub(static_cast<int>(sub))) {
    id = s->sceneUniqueID();
  }
  std::optional<Value> out;
  for (const auto& f : fixtures_) {
    const ParamIdentSet set = f->preCheckUpdateSubmaster(id);
    // A set without a nonzero byte is left out, so an empty result means that no fixture reported
    // anything.
    if (std::none_of(set.begin(), set.end(), [](uint8_t b) { return b != 0; })) continue;
    if (!out) out = Value::dictionary();
    out->set(f->fixtureName(), Value(Data(set.begin(), set.end())));
  }
  return out;
}

// The lock keeps a tick from walking the lists while they are emptied. The fixtures are cleaned up
// before the references are dropped; the result tells whether there were any.
bool PlaySide::cleanupFixtures() {
  std::lock_guard<std::recursive_mutex> guard(PlaythreadLock());
  const bool any = !fixtures_.empty() || !rootFixtures_.empty();
  for (const auto& f : fixtures_) f->cleanupForRemoval();
  rootFixtures_.clear();
  fixtures_.clear();
  return any;
}

// ---- Entry points ----

void PlaythreadTick(uint64_t tickMs, uint8_t* dmxBuffer, size_t dmxBufferSize) {
  // Without a registered instance the call does nothing and the buffer stays untouched.
  if (PlaySide* side = PlaySide::instance()) side->playthreadTick(tickMs, dmxBuffer, dmxBufferSize);
}

TCVal SafeReadPlayHeadTime() {
  PlaySide* side = PlaySide::instance();
  return side ? side->safeReadPlayHeadTime() : TCValFromSeconds(0);
}

float GetMasteredParamScale() { return 1.0f; }

}  // namespace zelo
