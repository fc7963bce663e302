/*
 * Computes, tick by tick, the control records of a preview layer (0) and of two program layers (1
 * and 2) that take turns on air. runController measures the time, decodes the active layer's
 * status, moves the program state in handleState, carries out a take in processTake, has
 * PlaythreadTick write the deck channels and lets buildRecords turn them into records. Requests
 * such as manualTake and requestKill set flags under the playthread lock, and a later tick acts on
 * them. Layer status arrives through updateLayerStatus, and safeReadLayerStats copies it for the
 * window, guarded by a write counter instead of the lock.
 */
#include "app/ZeloPlayerController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/StatusLine.h"
#include "core/Clocks.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "show/FadeCode.h"
#include "show/FixtureCell.h"
#include "show/PlayFixture.h"
#include "show/ScenesPlaythread.h"

namespace zelo {

namespace {

std::atomic<ZeloPlayerController*> gController{nullptr};
LayerStatusServices gServices;

namespace lf = layer_field;

constexpr int kPreviewRecord = 0;
// The first tick has no earlier one to measure from and counts as a thirtieth of a second.
constexpr uint64_t kFirstTickUs = 33333;
// The same limit as kMaxStepUs in another unit; the two must change together.
constexpr double kMaxStepSeconds = 0.2;
constexpr int64_t kMaxStepUs = 200000;
constexpr int64_t kUsPerMs = 1000;
// Both this and 0 mean "no clip" to mediaValid, and the code below writes either one into records.
constexpr uint16_t kNoMedia = 0xFFFF;
constexpr uint8_t kTransitionTypeDefault = 255;
// Transition types of the texture transition table (0 is none, 250-255 the
// layer's built-in curves).
constexpr uint8_t kFirstTextureTransition = 1, kLastTextureTransition = 249;
constexpr uint8_t kCutCode = 255;
constexpr float kCutSeconds = 0.01f;
constexpr float kXfadeTail = 0.066f;
constexpr double kTakeAbortSeconds = 0.05;
constexpr double kTakeWarnSeconds = 0.25;
constexpr int32_t kCommandCountdownTicks = 5;
constexpr int32_t kLoadWarnTicks = 14;
constexpr int32_t kLoadTimeoutTicks = 150;
constexpr int32_t kCutWaitTicks = 8;
constexpr int32_t kGotoGiveUpTicks = 10;
constexpr int32_t kDelayedTakeTicks = 2;
constexpr int32_t kPauseCountdownTicks = 6;
constexpr int32_t kSyncedStartTicks = 10;
constexpr float kGotoReachedLow = -0.05f, kGotoReachedHigh = 0.2f;
constexpr float kLinkCountdownPad = 0.03f, kLinkCountdownShort = 0.1f, kLinkCountdownLong = 0.5f;
constexpr uint8_t kMixPreview = 30, kMixProgram = 31, kMixPreload = 33;
constexpr uint8_t kMaskPreview = 10, kMaskPreload = 2;
constexpr uint8_t kPlayModeLoop = 0, kPlayModeHoldEnd = 20, kPlayModeHoldIn = 80, kPlayModeHoldOut = 90,
                  kPlayModeXfadeLoop = 100, kPlayModeCut = 250;
constexpr const char* kTakeTraceKey = "take_trace_time";

uint16_t be16(const uint8_t* p) {
  return ReadControlU16(p);
}
// The most significant byte comes first. The clip times read with it count 1/256 s: the bytes 00
// 00 01 80 give 384, which the trace prints as 1.50.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void setClip(uint8_t* record, uint16_t media) {
  WriteControlU16(record + lf::kLibrary, media);
}
bool mediaValid(int64_t media) {
  return media != 0 && media != kNoMedia;
}

}  // namespace

// ---- Layer status services ----

void SetLayerStatusServices(const LayerStatusServices& services) {
  gServices = services;
}

const LayerStatusServices& GetLayerStatusServices() {
  return gServices;
}

// Without a decoder or detail bytes the result is reset, so progress from an earlier decode does
// not linger.
void DecodePlayerLayerStatus(LayerProgressInfo* out, const uint8_t* detail) {
  if (!out) return;
  if (gServices.decodeLayerStatus && detail) {
    gServices.decodeLayerStatus(out, nullptr, detail, true);
    return;
  }
  *out = LayerProgressInfo{};
}

int32_t PlayerFramesFromStatusTime(int64_t time256, float fps) {
  // Without the service the answer is 0 frames, which frameFactor in turn takes as "no usable
  // length".
  return gServices.framesFromStatusTime ? gServices.framesFromStatusTime(time256, fps) : 0;
}

uint16_t PlayerPlayheadToDmx16(int64_t frame, const LayerProgressInfo& progress) {
  return gServices.playheadToDmx16 ? gServices.playheadToDmx16(frame, progress) : 0;
}

// ---- Records ----

void MapPlayerChannelBlock(const uint8_t* block, uint8_t* record) {
  record[lf::kLevel] = block[0];
  // Five 8-bit channels become 16-bit values with a full low byte.
  for (int i = 0; i < 5; ++i) {
    // Channel i fills the 16-bit value at record byte 1 + 2i. For i = 2, block byte 3 goes to
    // record byte 5 with 0xFF in byte 6, so 0x80 becomes 0x80FF.
    record[1 + 2 * i] = block[1 + i];
    record[2 + 2 * i] = 0xFF;
  }
  // Block bytes 6-21 land on record bytes 11-26, an offset of 5. After the two skipped bytes the
  // offset is 3: block byte 24 goes to record byte 27. The block must therefore hold at least
  // kLayerRecordSize - 3 bytes.
  std::memcpy(record + 11, block + 6, 16);  // library ... object file
  // Block bytes 22-23 carry nothing for the layer.
  std::memcpy(record + 27, block + 24, kLayerRecordSize - 27);
}

// Clears each record first, which leaves its level at 0, then sets the fields whose resting value
// is not zero: the centred 16-bit values, the neutral speeds and the largest out frame. Layer 0
// gets the preview mix and the other layers the program mix.
void ZeloPlayerController::fillBlockDefaults(LayerControlBlock& block) {
  for (size_t n = 0; n < kLayerBlockLayers; ++n) {
    uint8_t* r = block.layers[n].bytes;
    std::memset(r, 0, kLayerRecordSize);
    for (size_t at = 1; at <= 9; at += 2) WriteControlU16(r + at, kControlCentre);
    r[lf::kPlaySpeed] = kControlNeutral8;
    WriteControlU16(r + lf::kOutFrame, 0xFFFF);
    r[lf::kMediaOption1 + 3] = 0xFF;
    for (size_t at = lf::kXPosition; at <= lf::kRotation3; at += 2) WriteControlU16(r + at, kControlCentre);
    r[lf::kSpin3] = r[lf::kSpin1] = r[lf::kSpin2] = kControlNeutral8;
    r[lf::kMixSelect] = n == 0 ? kMixPreview : kMixProgram;
    r[lf::kMaskingMode] = kMaskPreview;
    r[lf::kEffect1] = 0xDD;
  }
}

// ---- Controller ----

ZeloPlayerController::ZeloPlayerController() : playthreadLock_(&PlaythreadLock()) {
  clocks_.wallMicroseconds = [] { return GetWallClockMicroseconds(); };
  clocks_.hostNanoseconds = [] { return HostTimeNs(); };
  statusText_ = [](const std::string& text) { ShowStatusText(text); };
  // The control block is shared with the play tick, so even the defaults are written under the
  // lock.
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  fillBlockDefaults(PlayerLayerControlBlock());
  savedProgramRecord_ = PlayerLayerControlBlock().layers[1];
  takeTraceTime_ = UserDefaults::standard().doubleValue(kTakeTraceKey, 0);
}

ZeloPlayerController::~ZeloPlayerController() {
  ZeloPlayerController* self = this;
  // Clears the global pointer only if it still names this controller; one installed since then
  // stays in place.
  gController.compare_exchange_strong(self, nullptr);
}

ZeloPlayerController* ZeloPlayerController::instance() {
  return gController.load();
}

void ZeloPlayerController::setInstance(ZeloPlayerController* controller) {
  gController.store(controller);
}

void ZeloPlayerController::setWindowHooks(PlayerWindowHooks hooks) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  window_ = std::move(hooks);
}

void ZeloPlayerController::setClocks(PlayerClocks clocks) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // An empty function leaves the present clock, so the tick can call both clocks without testing
  // them.
  if (clocks.wallMicroseconds) clocks_.wallMicroseconds = std::move(clocks.wallMicroseconds);
  if (clocks.hostNanoseconds) clocks_.hostNanoseconds = std::move(clocks.hostNanoseconds);
}

void ZeloPlayerController::setStatusTextSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  if (sink) statusText_ = std::move(sink);
}

void ZeloPlayerController::finishLoadingShowData(std::recursive_mutex* lock) {
  // The lock is switched before the first guard below is taken. A null argument selects the common
  // playthread lock.
  playthreadLock_.store(lock ? lock : &PlaythreadLock());
  {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    takeTraceTime_ = UserDefaults::standard().doubleValue(kTakeTraceKey, 0);
  }
  // The preview and program decks' control panels, embedded (not floating):
  // built from the show's cells at their first show, later only shown. The
  // play tick never reads the panels, so they are built outside its lock.
  // Without the player window's holders they live in the value editors'.
  if (PlaySide* side = PlaySide::instance()) {
    for (bool isPreview : {true, false}) {
      const std::shared_ptr<PlayFixture> deck = isPreview ? side->previewFixture() : side->programFixture();
      void* holder = window_.deckFixtureSuperview ? window_.deckFixtureSuperview(isPreview) : nullptr;
      if (auto* cell = dynamic_cast<FixtureCell*>(deck.get())) cell->showFixtureController(false, holder);
    }
  }
  if (window_.finishLoadingShowData) window_.finishLoadingShowData();
}

std::shared_ptr<PlayFixture> ZeloPlayerController::programFixture() const {
  PlaySide* side = PlaySide::instance();
  return side ? side->programFixture() : nullptr;
}

void ZeloPlayerController::programFadeOut(double seconds) {
  if (const auto f = programFixture()) f->fadeOut(seconds);
}

void ZeloPlayerController::setProgramState(int32_t state) {
  // Setting a state restarts its tick count, even when the state is the same one, so code that
  // waits in a state must not set it again on each tick. runController raises the count before
  // handleState, so a new state is first handled with the count at 1.
  programState_ = state;
  programStateTicks_ = 0;
}

void ZeloPlayerController::decodeSlot(int layer) {
  PlayerLayerStatus& s = slots_[layer];
  DecodePlayerLayerStatus(&s.progress, s.detail);
  // The flags come from the media info and must be set after the decode, which writes the whole
  // progress.
  s.progress.flags = s.mediaInfo[kMediaInfoFlagsByte];
}

// A layer is ready when it shows its record's clip with a known file rate.
bool ZeloPlayerController::layerReady(int layer) {
  const LayerProgressInfo& p = slots_[layer].progress;
  // Looks at the last decoded progress, so decodeSlot has to run for this layer before the answer
  // means anything.
  return p.media == be16(record(layer) + lf::kLibrary) && p.fileFPS != 0;
}

float ZeloPlayerController::frameFactor(const LayerProgressInfo& p) {
  // Returns how many steps of the 16-bit clip position pass in one second, or 0 if the clip's
  // times can't be used. At 30 fps and 300 frames that is 30 * 65536 / 300 = 6553.6. Writing the
  // test as !(fps >= 1) also turns away NaN.
  if (!p.validProgTimes || !(p.fileFPS_float >= 1)) return 0;
  const int32_t frames = PlayerFramesFromStatusTime(p.length, p.fileFPS_float);
  return frames > 1 ? p.fileFPS_float * 65536.0f / static_cast<float>(frames) : 0;
}

void ZeloPlayerController::timestamp(ClipHistory& h) {
  h.timestamp = static_cast<double>(clocks_.hostNanoseconds()) * 1e-9;
  // A clip named for the take goes before the scene on preview.
  h.uniqueID = takeActionSpecificClip_ ? takeActionSpecificClip_
                                       : DScenesPlaythread::instance().previewSceneUniqueID();
}

void ZeloPlayerController::previewMouseClickSelect(uint64_t clip) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  timestamp(lastUserClick_);
  // Replaces the clip that timestamp() chose and keeps its time.
  lastUserClick_.uniqueID = clip;
}

void ZeloPlayerController::setTakeActionSpecificClip(uint64_t clip) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // Counts changes only, so setting the same clip twice is one step, and clearing a clip that was
  // set is another.
  if (clip != takeActionSpecificClip_) ++takeManualIncrement_;
  takeActionSpecificClip_ = clip;
}

void ZeloPlayerController::takePreviewOrKill() {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // With neither a preview scene nor a named clip there is nothing to go to, and the program fades
  // out instead.
  if (engine.previewSceneUniqueID() == 0 && takeActionSpecificClip_ == 0) {
    programFadeOut(killFadeOutTime_);
    setProgramState(kProgramKilling);
    return;
  }
  // takeAction_ decides which history gets the entry, so this must come before it is reset below.
  timestamp(takeAction_ == kTakeAfterBlackout ? lastUserSelectTaken_ : lastAutoLinkSelectTaken_);
  takePreview_ = 1;
  takeAction_ = kTakeNormal;
}

void ZeloPlayerController::finishKillProgram() {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  engine.killProgram();
  setProgramState(kProgramIdle);
  // In the same tick buildRecords sees the program inactive and writes level 0 and clip 0 to its
  // layer.
  isProgramActive_ = 0;
  programTimeRemainingInClip_ = 0;
  engine.resetProgramSceneKey();
  ++programIncrement_;
}

void ZeloPlayerController::transitionToBlackout() {
  // processTake calls this on each tick while a take waits for its blackout. Setting the state
  // again would restart its tick count and the blackout would not end.
  if (programState_ == kProgramKilling || programState_ == kProgramBlackout) return;
  const LayerProgressInfo& p = slots_[activeProgramLayer_].progress;
  const int32_t frames = PlayerFramesFromStatusTime(p.playHead, p.fileFPS_float);
  const int32_t dmx = PlayerPlayheadToDmx16(frames, p);
  const uint8_t* r = record(activeProgramLayer_);
  // Remembers the frame on show, if it lies inside the clip, so that buildRecords can hold the
  // picture there during the blackout. With in 1000 and out 50000, a playhead at 30000 is kept; at
  // 50000 the clip is at its out frame and the ordinary hold does.
  if (dmx >= be16(r + lf::kInFrame) && dmx < be16(r + lf::kOutFrame)) {
    blackoutOutFrame_ = dmx;
    useBlackoutOutFrame_ = 1;
  } else {
    useBlackoutOutFrame_ = 0;
  }
  setProgramState(kProgramBlackout);
}

void ZeloPlayerController::fadeInProgramWithoutBurpingLastFrame(PlayerRec& rec) {
  // The clip is taken off the layer for this tick if a fade-out is still under way, because
  // raising the level at once would flash the frame it ended on.
  if (const auto f = programFixture(); f && f->isFadingOutAndNotAtFull()) rec.clearProgramClip = 1;
  DScenesPlaythread::instance().fadeInProgram();
}

// ---- The tick ----

void ZeloPlayerController::frameTime() {
  const uint64_t now = clocks_.wallMicroseconds();
  const int64_t elapsed =
      lastWallUs_ == 0 ? static_cast<int64_t>(kFirstTickUs) : static_cast<int64_t>(now - lastWallUs_);
  lastWallUs_ = now;
  // A step of zero, a clock that ran backwards and a gap over 0.2 s all count as 0.2 s in dt_.
  // tickMs_ differs: it is 0 for the first two and keeps the full length of a long gap, so 250000
  // us gives 250 ms.
  dt_ = elapsed > 0 && elapsed <= kMaxStepUs ? static_cast<double>(elapsed) * 1e-6 : kMaxStepSeconds;
  if (elapsed <= 0) {
    tickMs_ = 0;
    return;
  }
  tickMs_ = static_cast<uint64_t>(elapsed / kUsPerMs);
  // Carries the part below a millisecond to later ticks, so that whole milliseconds do not drift
  // from the clock. Steps of 33333 us leave 333, 666 and 999; the fourth reaches 1332, makes that
  // tick 34 ms and leaves 332.
  subMsCarryUs_ += elapsed % kUsPerMs;
  if (subMsCarryUs_ > kUsPerMs) {
    ++tickMs_;
    subMsCarryUs_ -= kUsPerMs;
  }
}

void ZeloPlayerController::takeTrace() {
  if (takeTraceTime_ == 0 || lastTakeNs_ == 0) return;
  const double since = static_cast<double>(clocks_.hostNanoseconds() - lastTakeNs_) * 1e-9;
  const bool inWindow = since < takeTraceTime_;
  if (inWindow) {
    LogPrintf("stats after %0.3f\n", since);
    for (int i = 0; i < kPlayerLayers; ++i) {
      const uint8_t* d = slots_[i].detail;
      LogPrintf("  layer[%d%s]:%03d:%03d '%.4s' %0.2f fps, %0.2fs playhead %0.2f (%0.2f, %0.2f) \n", i + 1,
                i == activeProgramLayer_ ? "*" : "", d[layer_detail::kLibrary], d[layer_detail::kFile],
                reinterpret_cast<const char*>(d + layer_detail::kCodec),
                be16(d + layer_detail::kFileFps) / 256.0, be32(d + layer_detail::kClipLength) / 256.0,
                be32(d + layer_detail::kPlayhead) / 256.0, be32(d + layer_detail::kInPoint) / 256.0,
                be32(d + layer_detail::kOutPoint) / 256.0);
    }
  }
  const uint8_t* d = slots_[activeProgramLayer_].detail;
  // The time since the take less the time the clip has played from its in point. With 2.0 s gone,
  // the playhead at 3.5 s and the in point at 1.75 s, the error is 0.25 s. Outside the trace
  // window it is logged only when it exceeds 0.1 s either way.
  const double err =
      since -
      (static_cast<double>(be32(d + layer_detail::kPlayhead)) - be32(d + layer_detail::kInPoint)) / 256.0;
  if (inWindow || err < -0.1 || err > 0.1)
    LogPrintf(" active layer (%d) err: %0.3f\n", activeProgramLayer_, err);
}

void ZeloPlayerController::runController(uint64_t) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  frameTime();
  takeTrace();

  PlayerRec rec;
  rec.programState = programState_;
  // The state can change several times before buildRecords runs, which has to know the state the
  // tick began in.
  const int32_t stateAtStart = programState_;
  decodeSlot(activeProgramLayer_);
  PlayerLayerStatus& active = slots_[activeProgramLayer_];
  const LayerProgressInfo& p = active.progress;
  rec.programSceneMedia = engine.programSceneMedia();
  rec.mediaValid = mediaValid(p.media);
  rec.mediaIsProgramScene = p.media == rec.programSceneMedia;

  if (isProgramActive_) {
    // expectedMedia holds the clip the layer was showing when the take was made, not the one it
    // waits for. The new clip has landed once the layer reports something else; -1 means that
    // nothing is awaited.
    rec.clipLanded = active.expectedMedia == -1 || active.expectedMedia != p.media;
    rec.killFadeOutTime = killFadeOutTime_;
    // Both points are widened to signed 64 bits, so a playhead past the out point gives a negative
    // distance instead of wrapping round.
    const int32_t frames = PlayerFramesFromStatusTime(
        static_cast<int64_t>(p.outPoint) - static_cast<int64_t>(p.playHead), p.fileFPS_float);
    if (p.fileFPS_float > 0 && rec.mediaIsProgramScene) {
      // One frame is taken off while any are left: 61 frames at 30 fps give 60 / 30 = 2.0 s.
      rec.timeRemaining = static_cast<float>(frames > 0 ? frames - 1 : frames) / p.fileFPS_float;
      programTimeRemainingInClip_ = rec.timeRemaining;
      rec.fps = p.fileFPS_float;
      if (programPlaySpeed_ > 0) rec.playSpeed = programPlaySpeed_;
    } else {
      rec.clipNotRunning = 1;
      programTimeRemainingInClip_ = 0;
    }
    switch (overrideMode_) {
      case kEndModeLoop:
        rec.overrideLoop() = 1;
        rec.overrideLoopDmx = overrideLoopDmxVal_;
        break;
      case kEndModeFreeze:
        rec.overrideFreeze() = 1;
        break;
      case kEndModeLink:
        rec.overrideLink() = 1;
        rec.overrideLinkDmx = overrideLinkDmxVal_;
        break;
      default:
        break;
    }
    engine.driveStateMachine(rec);
  }

  // While a take's countdown runs, the crossfade code stored by that take stands; afterwards the
  // code in this tick's rec replaces it.
  if (prevProgramLinkCountdown_ <= 0) newCommand_.programXfadeTimeDmx = rec.xfadeCode;
  ++programStateTicks_;
  handleState(rec);

  bool took = false;
  // During a preview rescan the take is put off, not lost: takePreview_ stays set and the take
  // runs once the flag is cleared.
  if (takePreview_ && !tempResetPreviewLibFile_) processTake(rec, took);

  if (capturedCommand_.takeXfadeCountdown > 0)
    --capturedCommand_.takeXfadeCountdown;
  else
    assertProgramXfadeTypeAlso_ = 0;

  // Comes after the take so that a kill in the same tick wins over it. The request is dropped if
  // the program is already idle or being killed.
  if (killProgram_) {
    if (programState_ != kProgramIdle && programState_ != kProgramKilling) {
      programFadeOut(killFadeOutTime_);
      setProgramState(kProgramKilling);
    }
    killProgram_ = 0;
  }

  // A program parked outside these fading states is kept at full opacity and volume.
  if (isProgramActive_ && programState_ != kProgramKilling && programState_ != kProgramBlackout &&
      programState_ != kProgramManualFadeOut && !programDeck_.playing)
    engine.fullOpacityAndVolumeIfNeeded();

  // Must follow the state handling and the take, so that the channels which buildRecords reads
  // were written after this tick's scene change and fades were set up.
  PlaythreadTick(tickMs_, dmxBlock_, sizeof dmxBlock_);
  buildRecords(rec, took, stateAtStart);
  lastRec_ = rec;
}

void ZeloPlayerController::handleState(PlayerRec& rec) {
  const int32_t state = rec.programState;
  // A goto comes before the ordinary work of the state. Idle has no clip to move, loading keeps
  // the request until the clip is there, and cutting deals with it in its own case below.
  if (pendingGotoTime_ != 0 && state != kProgramIdle && state != kProgramLoading &&
      state != kProgramCutting) {
    programGotoTime(pendingGotoTime_, rec);
    return;
  }
  PlayerLayerStatus& active = slots_[activeProgramLayer_];
  const LayerProgressInfo& p = active.progress;
  const auto f = programFixture();
  switch (state) {
    case kProgramLoading: {
      // The layer must report the program scene's clip, and that clip must differ from the one
      // shown at the take. The scene's fade-in starts at this point, so loading time does not eat
      // into it.
      auto landed = [&] {
        return rec.mediaValid && rec.mediaIsProgramScene && p.media != active.expectedMedia;
      };
      if (landed()) {
        if (rec.hasFadeIn && f) f->fadeIn(rec.fadeInTime);
        active.expectedMedia = -1;
        setProgramState(kProgramPlaying);
        return;
      }
      if (prevProgramLinkCountdown_ > 0) {
        prevProgramLinkCountdown_ -= static_cast<float>(dt_);
        return;
      }
      prevProgramLinkCountdown_ = 0;
      // Retaking the clip that is already up gives no change of clip to detect, so that case
      // leaves the loading state through this wait. Past 14 ticks, a layer that is not flagged as
      // loading is taken to be playing.
      if (programStateTicks_ <= kLoadWarnTicks) return;
      const bool loading = (p.flags & kPlaybackFlagLoading) != 0;
      if (loading && programStateTicks_ < kLoadTimeoutTicks) {
        char text[96];
        std::snprintf(text, sizeof text, "Warning: long file load time (%0.2f seconds)\n",
                      programStateTicks_ * dt_);
        statusText_(std::string(text));
        return;
      }
      // Ticks 15 to 149 of a slow load show a running warning, tick 150 reports the timeout, and
      // from tick 151 neither branch applies and the program counts as playing.
      if (loading && programStateTicks_ == kLoadTimeoutTicks) {
        char text[96];
        std::snprintf(text, sizeof text, "Warning: timed out waiting for file to load (%0.2f seconds)\n",
                      kLoadTimeoutTicks * dt_);
        statusText_(std::string(text));
        LogAtLevel(kLogWarning, "%@", std::string(text));
        return;
      }
      active.expectedMedia = -1;
      setProgramState(kProgramPlaying);
      return;
    }
    case kProgramPlaying: {
      if (rec.blackoutTime > 0 && ((rec.linkDue && rec.clipLanded) || rec.cutDue)) {
        // Clearing the cut keeps buildRecords from restarting the clip in the tick that begins the
        // blackout.
        rec.cutDue = 0;
        programFadeOut(0);
        if (programDeck_.playing) transitionToBlackout();
        return;
      }
      // The countdown of the last take holds back links and fade-outs until its crossfade has
      // passed.
      if (prevProgramLinkCountdown_ > 0) {
        prevProgramLinkCountdown_ -= static_cast<float>(dt_);
      } else {
        prevProgramLinkCountdown_ = 0;
        if (programDeck_.playing && rec.linkDue && rec.clipLanded) takePreviewOrKill();
        // takePreviewOrKill may just have asked for a take or begun a kill; a fade started here
        // would get in the way of either.
        if (rec.clipLanded && !takePreview_ && programState_ != kProgramKilling) {
          if (rec.fadeOutDue && programDeck_.playing) {
            // If the kill fade needs all the time that is left, it starts now in place of the
            // scene's own fade: with a 2 s kill fade, 1.8 s remaining is enough to trigger it.
            if (killFadeOutTime_ >= rec.timeRemaining && rec.killDue) {
              programFadeOut(killFadeOutTime_);
              setProgramState(kProgramKilling);
            } else {
              programFadeOut(rec.fadeOutTime);
            }
          } else if (!rec.fadeOutDue && rec.endMode == kEndModeLoop && f && f->isFadingOut() &&
                     programDeck_.playing) {
            fadeInProgramWithoutBurpingLastFrame(rec);
          }
        }
      }
      if (programState_ != kProgramKilling && rec.cutDue) {
        fadeInProgramWithoutBurpingLastFrame(rec);
        setProgramState(kProgramCutting);
      }
      return;
    }
    case kProgramKilling:
      prevProgramLinkCountdown_ = 0;
      programFadeOut(killFadeOutTime_);
      // The level is that of the last tick's record. A level of 1 already counts as dark, because
      // buildRecords raises an active program from 0 to 1 and the fade would not be seen to end at
      // 0.
      if (record(activeProgramLayer_)[lf::kLevel] < 2) finishKillProgram();
      return;
    case kProgramBlackout: {
      prevProgramLinkCountdown_ = 0;
      float blackout;
      // The length comes from the take slider for a take through black, otherwise from the scene.
      // If the program has been paused in the meantime, the blackout is abandoned.
      if (takePreview_ && takeAction_ == kTakeAfterBlackout) {
        blackout = takeXfadeOrDelayDmxVal_ > 0
                       ? FadeCodeToSeconds(static_cast<FadeCode>(takeXfadeOrDelayDmxVal_ & 0xFF))
                       : 0;
        rec.blackoutTime = blackout;
      } else if (!programDeck_.playing) {
        setProgramState(kProgramPlaying);
        return;
      } else {
        blackout = rec.blackoutTime;
      }
      // The elapsed time is the tick count times the present step. At steps of 0.04 s, a 0.5 s
      // blackout ends on tick 13, as 12 * 0.04 = 0.48 is too short.
      if (programStateTicks_ * dt_ >= blackout) {
        if (takePreview_ || rec.endMode != kEndModeLoop) {
          takePreviewOrKill();
          // takePreviewOrKill resets the action to a normal take, so the cut must be set after it.
          // Out of black there is no picture to crossfade from.
          if (programState_ != kProgramKilling) takeAction_ = kTakeCut;
        } else {
          rec.cutDue = 1;  // a loop restart
          fadeInProgramWithoutBurpingLastFrame(rec);
          setProgramState(kProgramCutting);
        }
      } else {
        rec.cutDue = 0;
      }
      return;
    }
    case kProgramCutting: {
      // The flag belongs to one tick's rec and has to be raised again on each tick for
      // buildRecords to keep writing the cut.
      rec.cutDue = 1;
      if (pendingGotoTime_ != 0) {
        programGotoTime(pendingGotoTime_, rec);
        bool reached = false;
        if (p.fileFPS_float > 0 && !rec.clipNotRunning) {
          // The clip's span in seconds (the points count 1/256 s).
          const float span =
              static_cast<float>(static_cast<int64_t>(p.outPoint) - static_cast<int64_t>(p.inPoint)) / 256.0f;
          // A goto counts seconds before the end, so the target is compared with the time
          // remaining, limited to the clip's length. In a 60 s clip, a goto of 20 with 19.9 s
          // remaining gives 0.1, inside the window. In an 8 s clip, a goto of 10 is measured
          // against 8 and recorded as 8.
          const float d = std::min(span, static_cast<float>(pendingGotoTime_)) - rec.timeRemaining;
          if (d > kGotoReachedLow && d < kGotoReachedHigh) {
            reached = true;
            programGotoSucceeded_ = pendingGotoTime_ > span ? static_cast<int32_t>(span) : pendingGotoTime_;
          }
        }
        // After 10 ticks without arriving the goto ends in the same way, but programGotoSucceeded_
        // keeps its earlier value.
        if (reached || programStateTicks_ >= kGotoGiveUpTicks) {
          pendingGotoPlaymode_ = 0;
          pendingGotoTime_ = 0;
          rec.cutDue = 0;
          setProgramState(kProgramLoading);
        }
        return;
      }
      // The cut is done when the playhead has left the out point. If it stays there, the wait ends
      // on tick 10, when the count less one first exceeds 8.
      if (programStateTicks_ - 1 > kCutWaitTicks || p.playHead != p.outPoint)
        setProgramState(kProgramLoading);
      return;
    }
    case kProgramManualFadeOut:
      programFadeOut(takeFadeOutTime_);
      // Either sign will do: a level that is as good as dark, or the fade's time gone by. The
      // second keeps the take from waiting on a level that does not fall.
      if (record(activeProgramLayer_)[lf::kLevel] < 2 || programStateTicks_ * dt_ > takeFadeOutTime_) {
        if (takeXfadeOrDelayDmxVal_ >= 0) {
          takeAction_ = kTakeAfterBlackout;
          transitionToBlackout();
        } else {
          takeAction_ = kTakeNormal;
          rec.xfadeCode = 0;
          rec.xfadeTime = 0;
        }
      }
      return;
    case kProgramDelayedTake:
      // Runs on the third tick, as 3 - 1 reaches the limit of 2.
      if (programStateTicks_ - 1 >= kDelayedTakeTicks) {
        takePreview_ = 1;
        takeAction_ = kTakeNormal;
      }
      return;
    default:
      return;
  }
}

void ZeloPlayerController::processTake(PlayerRec& rec, bool& took) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  switch (takeAction_) {
    case kTakeCut:
      rec.xfadeCode = kCutCode;
      rec.xfadeTime = kCutSeconds;
      break;
    case kTakeManualFadeOut:
      // The action and takePreview_ stay set, so the take comes back here on each tick until
      // handleState ends the fade and picks the next action. The conditions are tested again each
      // time, because the program may stop or a slider may move in between.
      if (takeFadeOutTime_ != 0 && isProgramActive_ && takeXfadeOrDelayDmxVal_ >= 0) {
        if (programState_ != kProgramManualFadeOut) setProgramState(kProgramManualFadeOut);
        return;
      }
      LogPrintf("something changed during kTakeManualFadeOut... don't get stuck here\n");
      if (takeXfadeOrDelayDmxVal_ >= 0) {
        takeAction_ = kTakeAfterBlackout;
        programFadeOut(0);
        transitionToBlackout();
        return;
      }
      takeAction_ = kTakeNormal;
      break;
    case kTakeAfterBlackout:
      programFadeOut(0);
      transitionToBlackout();
      return;
    case kTakeCrossfade:
      // A negative slider value is a crossfade code with its sign turned: -30 gives code 30. The
      // take goes on below and replaces the delayed state with loading. If the debounce drops it,
      // the delayed state remains and handleState asks for the take again.
      if (takeXfadeOrDelayDmxVal_ < 0 && programState_ != kProgramDelayedTake) {
        setProgramState(kProgramDelayedTake);
        rec.xfadeCode = static_cast<uint8_t>((-takeXfadeOrDelayDmxVal_) & 0xFF);
        rec.xfadeTime = FadeCodeToSeconds(rec.xfadeCode);
      }
      break;
    default:
      break;
  }

  // Debounce: one press can arrive by two roads.
  const uint64_t now = clocks_.hostNanoseconds();
  // For the first take the interval comes out as 0, which the tests below let through. A second
  // take 30 ms after an accepted one is dropped; one 100 ms after it goes through and is only
  // remarked on in the trace. A dropped take does not move lastTakeNs_.
  const uint64_t last = lastTakeNs_ == 0 ? now : lastTakeNs_;
  const double since = static_cast<double>(now - last) * 1e-9;
  if (takeTraceTime_ != 0) {
    LogPrintf("### take at %0.3f (%0.3f)\n", static_cast<double>(last) * 1e-9, since);
    if (since != 0 && since < kTakeWarnSeconds) LogPrintf("####### possible take error!\n");
  }
  if (since != 0 && since < kTakeAbortSeconds) {
    LogPrintf(" aborting take\n");
    takePreview_ = 0;
    return;
  }
  lastTakeNs_ = now;
  newCommand_ = {rec.xfadeCode, kCommandCountdownTicks};
  // A copy that outlives this tick's command: the crossfade may start several ticks later, when
  // the clip has loaded, and takes its length from here.
  capturedCommand_ = newCommand_;

  const uint64_t specific = takeActionSpecificClip_;
  const uint64_t previewID = engine.previewSceneUniqueID();
  const uint64_t programID = engine.programSceneUniqueID();
  // The clip named for the take comes first, then the scene on preview, then the running program,
  // which restarts it. The named clip is read before it is cleared below, so it serves one take.
  const uint64_t target = specific ? specific : previewID ? previewID : programID;
  setTakeActionSpecificClip(0);
  const int32_t counter = window_.clipChangeCounter ? window_.clipChangeCounter() : 0;
  // The same scene counts as a retake only if no clip has changed since the last take; otherwise
  // it is loaded like a new one.
  const bool retake = target == programID && takeFileIncrement_ == counter;
  takeFileIncrement_ = counter;
  if (target == 0) {
    takePreview_ = 0;
    return;
  }

  programDeck_.playing = 1;
  programDeck_.parkCountdown = 0;
  isProgramActive_ = 1;
  ++programIncrement_;
  // A retake restarts the clip where it is. took stays false, so buildRecords does not swap the
  // program layers.
  if (retake) {
    rec.cutDue = 1;
    setProgramState(kProgramCutting);
  } else {
    programPlaySpeedTemp_ = -1;
    setProgramState(kProgramLoading);
    // At this point the control block still holds the outgoing picture as last sent. buildRecords
    // overwrites it with the new scene and needs this copy to keep the old layer going during the
    // crossfade.
    savedProgramRecord_ = PlayerLayerControlBlock().layers[activeProgramLayer_];
    took = true;
  }
  PlayerLayerStatus& active = slots_[activeProgramLayer_];
  // Notes the clip on show now, so that its replacement can be recognised when it lands.
  active.expectedMedia = active.progress.media;
  // A 1 s crossfade blocks links for 1.03 s. A cut of 0.01 s would give 0.04 s; being under 0.1 s,
  // that is raised to 0.5 s if a crossfade is due in the clip.
  prevProgramLinkCountdown_ = rec.xfadeTime + kLinkCountdownPad;
  if (prevProgramLinkCountdown_ < kLinkCountdownShort && rec.xfadeDue)
    prevProgramLinkCountdown_ = kLinkCountdownLong;
  const bool adjust = specific == 0 || previewID == 0 || specific == previewID;
  engine.takePreviewToProgram(target, adjust);
  engine.calculateClipTimes(rec, nullptr);
  takePreview_ = 0;
}

// A take runs the incoming scene's texture transition on the program layer
// when that layer is up with a clip and the scene brings a different one. A
// take out of a blackout, a kill or a manual fade-out has no outgoing
// picture to run it from and keeps the A/B crossfade.
bool ZeloPlayerController::takesTextureTransition(const uint8_t* incoming, int32_t stateAtStart) {
  const uint8_t type = incoming[lf::kTransitionType];
  if (type < kFirstTextureTransition || type > kLastTextureTransition || incoming[lf::kTransitionTime] == 0)
    return false;
  // The state from the start of the tick is tested, since processTake has already set the present
  // one to loading.
  if (stateAtStart == kProgramBlackout || stateAtStart == kProgramKilling ||
      stateAtStart == kProgramManualFadeOut)
    return false;
  const uint8_t* outgoing = savedProgramRecord_.bytes;
  const uint16_t was = be16(outgoing + lf::kLibrary), now = be16(incoming + lf::kLibrary);
  const LayerProgressInfo& shown = slots_[activeProgramLayer_].progress;
  // The outgoing layer must be visibly up, where level 1 counts as dark, and must really show the
  // clip its record names, with a known file rate.
  return outgoing[lf::kLevel] > 1 && mediaValid(was) && mediaValid(now) && now != was && shown.media == was &&
         shown.fileFPS != 0;
}

void ZeloPlayerController::buildRecords(PlayerRec& rec, bool took, int32_t stateAtStart) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  const int oldActive = activeProgramLayer_;
  // The program layers are numbered 1 and 2, so 3 minus one of them is the other.
  const int idleBefore = 3 - oldActive;
  uint8_t* r0 = record(kPreviewRecord);
  uint8_t* rp = record(oldActive);

  // 1-2. The two decks' channels, and their in and out frames for the window.
  MapPlayerChannelBlock(dmxBlock_, r0);
  // On the tick of a take this writes the incoming scene to the outgoing layer's record; step 9
  // moves it to the other layer and restores the old one.
  MapPlayerChannelBlock(dmxBlock_ + kPlayerDeckBytes, rp);
  previewDeck_.inFrameDmx = be16(r0 + lf::kInFrame);
  previewDeck_.outFrameDmx = be16(r0 + lf::kOutFrame);
  programDeck_.inFrameDmx = be16(rp + lf::kInFrame);
  programDeck_.outFrameDmx = be16(rp + lf::kOutFrame);

  // 3. A media rescan wants the decks to let go of their files.
  const bool previewResetPending = tempResetPreviewLibFile_ || tempResetPreviewLibFilePending_;
  // This has to follow the channel mapping, which would put the clips back. The pending flags make
  // a reset that was switched on and off between two ticks still take effect for one tick.
  if (previewResetPending) {
    tempResetPreviewLibFilePending_ = 0;
    setClip(r0, 0);
    setClip(record(idleBefore), 0);
  }
  if (tempResetProgramLibFile_ || tempResetProgramLibFilePending_) {
    tempResetProgramLibFilePending_ = 0;
    setClip(rp, 0);
    setClip(record(idleBefore), 0);
  }
  if (rec.clearProgramClip) setClip(rp, 0);

  // 4. Preview record.
  const uint16_t previewMedia = be16(r0 + lf::kLibrary);
  r0[lf::kLevel] = isPreviewActive_ && mediaValid(previewMedia) ? 255 : 0;
  r0[lf::kMixSelect] = kMixPreview;
  r0[lf::kMaskingMode] = kMaskPreview;
  r0[lf::kTransitionType] = kTransitionTypeDefault;
  r0[lf::kTransitionTime] = 0;
  r0[lf::kVolume] = 0;
  // A new speed from the scene cancels the temporary one set by hand. The comparison uses the
  // mapped value and so must come before the temporary speed is written over it.
  if (previewPrevCuePlaySpeed_ != r0[lf::kPlaySpeed]) {
    previewPrevCuePlaySpeed_ = r0[lf::kPlaySpeed];
    previewPlaySpeedTemp_ = -1;
    previewPlayspeedChanged_ = 1;
  }
  if (previewPlaySpeedTemp_ >= 0) r0[lf::kPlaySpeed] = static_cast<uint8_t>(previewPlaySpeedTemp_);

  // 5. Program record.
  rp[lf::kMixSelect] = kMixProgram;
  rp[lf::kMaskingMode] = kMaskPreview;
  if (programMute_) rp[lf::kVolume] = 0;
  if (programPrevCuePlaySpeed_ != rp[lf::kPlaySpeed]) {
    programPrevCuePlaySpeed_ = rp[lf::kPlaySpeed];
    programPlaySpeedTemp_ = -1;
    programPlayspeedChanged_ = 1;
  }
  if (programPlaySpeedTemp_ >= 0) rp[lf::kPlaySpeed] = static_cast<uint8_t>(programPlaySpeedTemp_);

  // 6. Program play mode.
  if (!isProgramActive_) {
    rp[lf::kLevel] = 0;
    setClip(rp, 0);
  } else {
    // Kept before the out frame is changed below for parking, a loop crossfade or a blackout.
    programActualOutFrame_ = be16(rp + lf::kOutFrame);
    const int32_t in = be16(rp + lf::kInFrame);
    uint8_t mode;
    if (!programDeck_.playing) {
      // A parked deck is held by moving one end of the clip to the park position and choosing the
      // mode that holds there: the out frame for park mode 2, the in frame otherwise.
      if (programDeck_.parkMode == 2) {
        WriteControlU16(rp + lf::kOutFrame, static_cast<uint16_t>(ParkDmxOf(programDeck_)));
        mode = kPlayModeHoldOut;
      } else {
        WriteControlU16(rp + lf::kInFrame, static_cast<uint16_t>(ParkDmxOf(programDeck_)));
        mode = kPlayModeHoldIn;
      }
    } else if (rec.cutDue) {
      // The order of these branches is the order of precedence: a cut beats an ending without a
      // loop, which beats a crossfaded loop, which beats a plain loop. A goto supplies its own
      // play mode for the cut.
      mode = static_cast<uint8_t>(pendingGotoPlaymode_ ? pendingGotoPlaymode_ : kPlayModeCut);
    } else if (rec.endMode != kEndModeLoop && !rec.xfadeDue) {
      mode = kPlayModeHoldEnd;
    } else if (rec.xfadeTime > 0) {
      if (newCommand_.programXfadeTimeDmx != 0 && capturedCommand_.takeXfadeCountdown == 0)
        assertProgramXfadeTypeAlso_ = 1;
      mode = kPlayModeXfadeLoop;
      const LayerProgressInfo& p = slots_[oldActive].progress;
      const float factor = frameFactor(p);
      if (factor > 0 && p.fileFPS_float >= 1) {
        // Pulls the out frame forward by the crossfade, so the loop's fade ends within the clip.
        // At 30 fps and 300 frames, an out frame of 65535 lies at 65535 / 6553.6 = 9.99985 s; less
        // a 2 s fade this is frame 239.995, cut to 239. The result is not allowed before the in
        // frame.
        const double frames = std::trunc(p.fileFPS_float * (programActualOutFrame_ / factor - rec.xfadeTime));
        int32_t out = PlayerPlayheadToDmx16(static_cast<int64_t>(frames), p);
        out = std::max(out, in);
        programXfadeLoopAdjustedOutFrame_ = out;
        WriteControlU16(rp + lf::kOutFrame, static_cast<uint16_t>(out));
      }
    } else {
      mode = rec.blackoutTime == 0 ? kPlayModeLoop : kPlayModeHoldEnd;
    }
    // Holds the frame noted when the blackout began, provided it still lies between the scene's in
    // and out frames.
    if (mode == kPlayModeHoldEnd && stateAtStart == kProgramBlackout && useBlackoutOutFrame_ &&
        blackoutOutFrame_ > in && blackoutOutFrame_ < programActualOutFrame_)
      WriteControlU16(rp + lf::kOutFrame, static_cast<uint16_t>(blackoutOutFrame_));
    rp[lf::kPlayMode] = mode;
  }

  // 7. The program transition.
  const bool textureTake = took && takesTextureTransition(rp, stateAtStart);
  // Decided here while the record still has the scene's own transition, which the next steps
  // overwrite. A take without a texture transition also clears what an earlier take left.
  if (took)
    textureTake_ = textureTake ? TextureTake{oldActive, rp[lf::kTransitionType], rp[lf::kTransitionTime]}
                               : TextureTake{};
  if (textureTake)
    LogPrintf("take with texture transition %d (%0.2f s) on program layer %d\n", int(textureTake_.type),
              double(FadeCodeToSeconds(static_cast<FadeCode>(textureTake_.time))), int(oldActive));
  rp[lf::kTransitionType] = kTransitionTypeDefault;
  // A crossfade code sets the time and leaves the layer's built-in type; type 0 is written only
  // while assertProgramXfadeTypeAlso_ is set, which does not happen during the first ticks after a
  // take.
  if (newCommand_.programXfadeTimeDmx != 0) {
    rp[lf::kTransitionTime] = static_cast<uint8_t>(newCommand_.programXfadeTimeDmx);
    if (assertProgramXfadeTypeAlso_) rp[lf::kTransitionType] = 0;
  } else {
    assertProgramXfadeTypeAlso_ = 0;
  }
  if (textureTake_.layer == oldActive) {
    // Once the layer shows the new clip its deck switch has picked the effect.
    if (!took && (!isProgramActive_ || layerReady(oldActive))) {
      textureTake_ = {};
    } else {
      // Written again on each tick while the clip loads, since the lines above have just replaced
      // the type with the default.
      rp[lf::kTransitionType] = textureTake_.type;
      rp[lf::kTransitionTime] = textureTake_.time;
    }
  }

  // 8. The preview record must show the scene list's preview.
  decodeSlot(kPreviewRecord);
  const uint16_t expectedPreview = engine.previewSceneMedia();
  if (previewMedia != expectedPreview && !previewResetPending) {
    if (expectedPreview == 0)
      setClip(r0, kNoMedia);
    else
      LogAtLevel(kLogError, "ERROR: mismatch previewMedia %d expectedPreviewMedia %d", int(previewMedia),
                 int(expectedPreview));
  }

  // 9. A/B program layers.
  int tested;
  // tested names the layer whose loading matters now: the program's own for a texture transition,
  // the newly active one for a crossfade, and without a take the idle one, where the next clip is
  // being preloaded.
  if (took && textureTake) {
    tested = activeProgramLayer_;  // the program stays on its layer
  } else if (took) {
    activeProgramLayer_ = idleBefore;
    uint8_t* fresh = record(activeProgramLayer_);
    // The order matters. With layer 1 on air, its record, holding the new scene, is first copied
    // to layer 2; then layer 1 gets its saved record back and goes on showing the old clip while
    // the two change places.
    std::memcpy(fresh, rp, kLayerRecordSize);
    std::memcpy(rp, savedProgramRecord_.bytes, kLayerRecordSize);
    rp[lf::kTransitionTime] = fresh[lf::kTransitionTime];
    rp[lf::kTransitionType] = kTransitionTypeDefault;
    tested = activeProgramLayer_;
  } else {
    tested = 3 - activeProgramLayer_;
    // While this runs, the idle layer is still fading out and is not free for a preload. When it
    // ends, the phase returns to idle and preloading can begin in the same tick.
    if (otherLayerXfadeCountdown_ > 0) {
      otherLayerXfadeCountdown_ -= static_cast<float>(dt_);
      if (otherLayerXfadeCountdown_ <= 0 && toggleProgramLayerPhase_ == kLayerPhaseCrossfading)
        toggleProgramLayerPhase_ = kLayerPhaseIdle;
    }
  }
  decodeSlot(tested);
  bool ready = layerReady(tested);
  // Taken after the swap, so that program means the incoming layer and idle the outgoing one.
  uint8_t* program = record(activeProgramLayer_);
  uint8_t* idle = record(3 - activeProgramLayer_);
  // The longer of the scene's fade-in and the crossfade stored at the take decides.
  const float xfadeSeconds = std::max(
      rec.fadeInTime, FadeCodeToSeconds(static_cast<FadeCode>(capturedCommand_.programXfadeTimeDmx & 0xFF)));
  bool xfadeStarted = false;
  auto startXfade = [&] {
    // With a fade, the program starts at level 1 and the engine brings it up; without one, the old
    // layer goes dark at once. Either way the old layer's clip number is removed and both layers
    // get the same transition time.
    toggleProgramLayerPhase_ = kLayerPhaseCrossfading;
    if (xfadeSeconds > 0) {
      engine.snapToZeroThenFadeIn(xfadeSeconds);
      program[lf::kLevel] = 1;
    } else {
      idle[lf::kLevel] = 0;
    }
    // Adds a short tail, so a 1 s crossfade keeps the old layer reserved for 1.066 s.
    otherLayerXfadeCountdown_ = xfadeSeconds + kXfadeTail;
    setClip(idle, kNoMedia);
    program[lf::kTransitionType] = idle[lf::kTransitionType] = kTransitionTypeDefault;
    program[lf::kTransitionTime] = idle[lf::kTransitionTime] =
        static_cast<uint8_t>(capturedCommand_.programXfadeTimeDmx);
    xfadeStarted = true;
  };
  bool preloadCheck = false;
  if (textureTake) {
    // A clip preloaded on the idle layer goes (the next preview is preloaded
    // again); one still fading out there fades on.
    if (toggleProgramLayerPhase_ != kLayerPhaseCrossfading) {
      toggleProgramLayerPhase_ = kLayerPhaseIdle;
      setClip(idle, kNoMedia);
      idle[lf::kLevel] = 0;
      idle[lf::kTransitionType] = kTransitionTypeDefault;
      idle[lf::kTransitionTime] = 0;
    }
  } else {
    switch (toggleProgramLayerPhase_) {
      case kLayerPhaseIdle:
        // A take straight after the last crossfade may find nothing preloaded; it starts the
        // crossfade without waiting for the clip.
        if (took) {
          LogPrintf("IMMEDIATE take program without preload\n");
          startXfade();
        } else {
          preloadCheck = true;
        }
        break;
      case kLayerPhasePreloading:
      case kLayerPhasePreloaded:
        if (!took) {
          // Readiness is judged afresh on each tick, so a preloaded layer falls back to preloading
          // when it no longer shows its record's clip.
          toggleProgramLayerPhase_ = ready ? kLayerPhasePreloaded : kLayerPhasePreloading;
          preloadCheck = true;
        } else if (ready) {
          startXfade();
        } else {
          // The clip is not loaded yet. The incoming layer stays at level 1 until the waiting
          // phase finds that the program has left the loading state.
          toggleProgramLayerPhase_ = kLayerPhaseWaiting;
          program[lf::kLevel] = 1;
        }
        break;
      case kLayerPhaseWaiting:
        program[lf::kLevel] = 1;
        // handleState leaves the loading state when the clip lands or the wait runs out, and the
        // crossfade starts on the tick after that. A new take with its clip ready need not wait.
        if (stateAtStart != kProgramLoading || (took && ready)) startXfade();
        break;
      case kLayerPhaseCrossfading:
        if (took) {
          // The incoming layer is the one still fading out from the take before. That fade is
          // broken off: the level drops to 1, the transition is cleared and the clip is taken away
          // for this tick, so its old picture does not show up in the new crossfade.
          toggleProgramLayerPhase_ = kLayerPhaseWaiting;
          otherLayerXfadeCountdown_ = 0;
          program[lf::kLevel] = 1;
          program[lf::kTransitionType] = 0;
          program[lf::kTransitionTime] = 0;
          setClip(program, 0);
          if (ready) startXfade();
        }
        break;
      default:
        toggleProgramLayerPhase_ = kLayerPhaseIdle;
        break;
    }
  }
  const uint16_t preview = be16(r0 + lf::kLibrary);
  if (preloadCheck && !xfadeStarted) {
    if (mediaValid(preview) && preview == engine.previewSceneMedia()) {
      // Cues the next clip invisibly on the idle program layer: level 0, held at its in frame. The
      // copy is made before step 11 writes the preview's park position, so scrubbing the preview
      // does not shift where the program will start.
      std::memcpy(idle, r0, kLayerRecordSize);
      idle[lf::kPlayMode] = kPlayModeHoldIn;
      idle[lf::kLevel] = 0;
      idle[lf::kTransitionTime] = 0;
      idle[lf::kMixSelect] = kMixPreload;
      idle[lf::kMaskingMode] = kMaskPreload;
      if (toggleProgramLayerPhase_ == kLayerPhaseIdle) toggleProgramLayerPhase_ = kLayerPhasePreloading;
      // ready was worked out against the idle record as it stood before this copy. If the preview
      // has just changed, that answer is about the old clip.
      if (slots_[tested].progress.media != preview) ready = false;
    } else if (toggleProgramLayerPhase_ == kLayerPhasePreloading ||
               toggleProgramLayerPhase_ == kLayerPhasePreloaded) {
      toggleProgramLayerPhase_ = kLayerPhaseIdle;
    }
  }

  // 10. The preview layer holds back until the idle program layer has the
  // clip too, so the take can cut across without a reload.
  const LayerProgressInfo& pv = slots_[kPreviewRecord].progress;
  const bool previewShows = pv.media == preview && pv.validProgTimes && ready;
  if (!previewShows && r0[lf::kLevel] > 1) r0[lf::kLevel] = 1;
  const bool loadingNotPreloaded =
      stateAtStart == kProgramLoading && toggleProgramLayerPhase_ != kLayerPhasePreloaded;
  // Takes the clip off the preview layer, which must follow the preload copy, as that needs the
  // clip number. ready refers to the idle layer here, so the preview returns once the preload is
  // complete.
  if (!ready || xfadeStarted || took || loadingNotPreloaded) {
    setClip(r0, kNoMedia);
    if (loadingNotPreloaded && previewShows && r0[lf::kLevel] > 1) r0[lf::kLevel] = 1;
  }

  // 11. Preview transport.
  if (!previewDeck_.playing) {
    // Uses the same park rule as the program deck. A playing preview keeps the scene's play mode
    // unless its transport has set one of its own.
    if (previewDeck_.parkMode == 2) {
      WriteControlU16(r0 + lf::kOutFrame, static_cast<uint16_t>(ParkDmxOf(previewDeck_)));
      r0[lf::kPlayMode] = kPlayModeHoldOut;
    } else {
      WriteControlU16(r0 + lf::kInFrame, static_cast<uint16_t>(ParkDmxOf(previewDeck_)));
      r0[lf::kPlayMode] = kPlayModeHoldIn;
    }
  } else if (previewDeck_.playMode != 0) {
    r0[lf::kPlayMode] = static_cast<uint8_t>(previewDeck_.playMode);
  }

  // 12. An active program never goes fully out: level 1 keeps the layer.
  if (isProgramActive_ && program[lf::kLevel] == 0) {
    // Levels below 2 are what handleState treats as faded out, so this does not hold up a kill.
    // The three 16-bit values after the level are cleared as well.
    program[lf::kLevel] = 1;
    std::memset(program + 1, 0, 6);
  }

  // 13. The synchronized start time lives for a few ticks.
  if (syncedClipStartTime_.load() != 0) {
    // A count of 10 reaches 0 after ten ticks, and the eleventh clears the start time.
    if (syncedClipStartTicks_ <= 0)
      syncedClipStartTime_ = 0;
    else
      --syncedClipStartTicks_;
  }
}

// ---- Requests ----

void ZeloPlayerController::manualTake(uint64_t clip) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  if (takeTraceTime_ != 0)
    LogPrintf("### manualTake keypress/click/synchronizedCmd at %0.3f\n",
              static_cast<double>(clocks_.hostNanoseconds()) * 1e-9);
  // A typed clip number is recalled before the take.
  if (clip != 0 && window_.resetNumericHotkeys) window_.resetNumericHotkeys();
  // Must come before the preview is read below, since the recall may change it. When a clip was
  // passed in, the typed digits have just been discarded and do not compete with it.
  if (window_.recallNumericHotkeys) window_.recallNumericHotkeys(true);
  const uint64_t target = clip ? clip : DScenesPlaythread::instance().previewSceneUniqueID();
  if (target == 0) return;
  takePreview_ = 1;
  setTakeActionSpecificClip(clip);
  // The sliders choose the kind of take. A delay value of -30 crossfades, whatever the fade-out
  // slider says; 0 cuts and +30 goes through black, each preceded by a fade-out if that slider is
  // above 0. Without an active program there is nothing to leave, and the take is a normal one.
  if (!isProgramActive_)
    takeAction_ = kTakeNormal;
  else if (takeXfadeOrDelayDmxVal_ < 0)
    takeAction_ = kTakeCrossfade;
  else if (takeFadeOutTime_ > 0)
    takeAction_ = kTakeManualFadeOut;
  else if (takeXfadeOrDelayDmxVal_ == 0)
    takeAction_ = kTakeCut;
  else
    takeAction_ = kTakeAfterBlackout;
  // A faded or delayed take stays bound to the scene on preview now.
  if (takeAction_ == kTakeManualFadeOut || takeAction_ == kTakeAfterBlackout)
    setTakeActionSpecificClip(target);
}

void ZeloPlayerController::resetPendingCommands() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  takePreview_ = 0;
  killProgram_ = 0;
  // Layers 1 and 2 are the program's; -1 says that no clip is awaited on them.
  slots_[1].expectedMedia = slots_[2].expectedMedia = -1;
  prevProgramLinkCountdown_ = 0;
  pendingGotoPlaymode_ = 0;
  pendingGotoTime_ = 0;
  newCommand_.takeXfadeCountdown = capturedCommand_.takeXfadeCountdown = 0;
  takeAction_ = kTakeNormal;
  setTakeActionSpecificClip(0);
  blackoutOutFrame_ = 0;
  useBlackoutOutFrame_ = 0;
  if (window_.resetNumericHotkeys) window_.resetNumericHotkeys();
}

void ZeloPlayerController::requestKill() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // The reset also clears killProgram_, so the request has to be set after it. The lock is
  // recursive, which lets these methods call one another while holding it.
  resetPendingCommands();
  killProgram_ = 1;
}

void ZeloPlayerController::requestGoto(int32_t seconds) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // A value of 0 means no goto, so passing it withdraws one that is pending.
  pendingGotoTime_ = seconds;
}

void ZeloPlayerController::setTakeSliders(int32_t xfadeOrDelayDmx, float fadeOutSeconds,
                                          float killFadeOutSeconds) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // The sign tells the two uses apart: below zero the size is a crossfade code, above zero it is
  // the code for the time in black.
  takeXfadeOrDelayDmxVal_ = std::clamp(xfadeOrDelayDmx, -255, 255);
  takeFadeOutTime_ = std::max(0.0f, fadeOutSeconds);
  killFadeOutTime_ = std::max(0.0f, killFadeOutSeconds);
}

void ZeloPlayerController::setOverride(int32_t mode, int32_t loopDmx, int32_t linkDmx) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  overrideMode_ = mode;
  overrideLoopDmxVal_ = loopDmx;
  overrideLinkDmxVal_ = linkDmx;
}

void ZeloPlayerController::setPreviewActive(bool on) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  isPreviewActive_ = on;
}

void ZeloPlayerController::setProgramMute(bool on) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  programMute_ = on;
}

void ZeloPlayerController::setProgramPlaySpeed(float speed) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  programPlaySpeed_ = speed;
}

void ZeloPlayerController::setTempResetPreviewLibFile(bool on) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  tempResetPreviewLibFile_ = on;
  // Switching the reset off leaves the pending mark in place, so the tick still sees a reset that
  // began and ended between two ticks.
  if (on) tempResetPreviewLibFilePending_ = 1;
}

void ZeloPlayerController::setTempResetProgramLibFile(bool on) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  tempResetProgramLibFile_ = on;
  if (on) tempResetProgramLibFilePending_ = 1;
}

void ZeloPlayerController::setPlaySpeedTemp(bool isPreview, int32_t value) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  (isPreview ? previewPlaySpeedTemp_ : programPlaySpeedTemp_) = value < 0 ? -1 : std::min(value, 255);
}

bool ZeloPlayerController::takePlayspeedChanged(bool isPreview) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  uint8_t& changed = isPreview ? previewPlayspeedChanged_ : programPlayspeedChanged_;
  // Reading the mark also clears it, so one change of speed is reported once.
  const bool was = changed != 0;
  changed = 0;
  return was;
}

void ZeloPlayerController::advanceParkCountdowns() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  for (DeckTransport* d : {&previewDeck_, &programDeck_}) {
    if (d->parkCountdown <= 0) continue;
    // Only the step from 1 to 0 goes on to the lines below. The requested park mode is then
    // adopted, unless the deck has started playing meanwhile, and the request is cleared in either
    // case.
    if (--d->parkCountdown != 0) continue;
    if (!d->playing && (d->requestedParkMode == 1 || d->requestedParkMode == 2)) d->parkMode = d->requestedParkMode;
    d->requestedParkMode = 0;
  }
}

void ZeloPlayerController::play(bool isPreview) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  DeckTransport& d = deck(isPreview);
  d.playing = 1;
  d.parkCountdown = 0;
  // The preview resumes under a play mode of its own, while the program is started again through
  // the scene engine.
  if (isPreview)
    d.playMode = kPlayModeHoldEnd;
  else
    DScenesPlaythread::instance().retakeProgram(1);
}

void ZeloPlayerController::pause(bool isPreview) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  DeckTransport& d = deck(isPreview);
  const LayerProgressInfo& p = slots_[isPreview ? kPreviewRecord : activeProgramLayer_].progress;
  auto parkAtInFrame = [&d] {
    d.parkMode = 1;
    d.parkDmx = kParkAtInFrame;
    d.requestedParkMode = 1;
    d.parkCountdown = kPauseCountdownTicks;
  };
  bool parked = false;
  if (p.validProgTimes && d.playing) {
    // The playhead at or past the out point means the preview has finished.
    if (isPreview && p.outPoint <= p.playHead) {
      // An ended preview goes back to its in frame.
      if (d.parkMode != 1) parkAtInFrame();
      parked = true;
    } else if (p.fileFPS_float >= 1) {
      const int32_t f = PlayerFramesFromStatusTime(p.playHead, p.fileFPS_float);
      // Takes the larger of the positions of this frame and the next, so the park position does
      // not fall behind the frame on show if the next frame converts to a smaller number.
      d.parkDmx = std::max<int32_t>(PlayerPlayheadToDmx16(f, p), PlayerPlayheadToDmx16(int64_t{f} + 1, p));
      d.requestedParkMode = d.parkMode = 1;
      d.parkCountdown = kPauseCountdownTicks;
      parked = true;
    }
  }
  // A deck already parked stays where it is.
  if (!parked && d.parkMode != 1) parkAtInFrame();
  if (!isPreview) DScenesPlaythread::instance().fullOpacityAndVolumeIfNeeded();
  // Cleared last, because the choice of park position above depends on whether the deck was
  // playing.
  d.playing = 0;
}

void ZeloPlayerController::scrub(bool isPreview, int32_t dmx) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  DeckTransport& d = deck(isPreview);
  // Pausing sets a park position of its own, so it has to come before the one asked for here.
  if (d.playing) pause(isPreview);
  d.parkDmx = std::clamp(dmx, 0, 0xFFFF);
  d.requestedParkMode = d.parkMode = d.scrubTarget == 2 ? 2 : 1;
  d.parkCountdown = kPauseCountdownTicks;
}

void ZeloPlayerController::parkAtDeckFrame(bool isPreview, bool outFrame) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // The scrub pauses the deck and sets its park mode; its position 0 is then replaced by a marker
  // for the deck's in or out frame, which ParkDmxOf is left to turn into a position.
  scrub(isPreview, 0);
  deck(isPreview).parkDmx = outFrame ? kParkAtOutFrame : kParkAtInFrame;
}

void ZeloPlayerController::setScrubTarget(bool isPreview, int32_t target) {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  deck(isPreview).scrubTarget = std::clamp(target, 0, 2);
}

void ZeloPlayerController::endScrubbing() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  previewDeck_.scrubTarget = programDeck_.scrubTarget = 0;
}

void ZeloPlayerController::linkTakePreview() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  // Stamped before the named clip is cleared below, so the history shows that clip if there was
  // one.
  timestamp(lastAutoLinkSelectTaken_);
  takePreview_ = 1;
  takeAction_ = kTakeNormal;
  setTakeActionSpecificClip(0);
}

void ZeloPlayerController::clearProgramForRescan() {
  std::lock_guard<std::recursive_mutex> guard(playthreadLock());
  isProgramActive_ = 0;
  setProgramState(kProgramIdle);
  programTimeRemainingInClip_ = 0;
  ++programIncrement_;
}

void ZeloPlayerController::programGotoTime(int32_t gotoTime, PlayerRec& rec) {
  DScenesPlaythread::instance().fullOpacityAndVolumeIfNeeded();
  // This runs on each tick while a goto is pending. The state is set only on entry, so that the
  // tick count which ends a failed goto keeps running.
  if (programState_ != kProgramCutting) setProgramState(kProgramCutting);
  rec.cutDue = 1;
  // Five times have a play mode of their own. For other values pendingGotoPlaymode_ stays as it
  // is, and at 0 buildRecords falls back to the plain cut.
  switch (gotoTime) {
    case 5:
      pendingGotoPlaymode_ = 240;
      break;
    case 10:
      pendingGotoPlaymode_ = 241;
      break;
    case 15:
      pendingGotoPlaymode_ = 242;
      break;
    case 20:
      pendingGotoPlaymode_ = 243;
      break;
    case 30:
      pendingGotoPlaymode_ = 244;
      break;
    case kGotoInFrame:
      pendingGotoPlaymode_ = 250;
      break;
    default:
      break;
  }
  const LayerProgressInfo& p = slots_[activeProgramLayer_].progress;
  if (!window_.programScrubSliderExists || !window_.programScrubSliderExists() || !p.validProgTimes ||
      !(p.fileFPS_float >= 1))
    return;
  const int32_t out = programDeck_.outFrameDmx, in = programDeck_.inFrameDmx;
  const int32_t d = gotoTime == kGotoInFrame
                        ? 0
                        : PlayerPlayheadToDmx16(static_cast<int64_t>(p.fileFPS_float * gotoTime), p);
  // Places the scrub position d before the out frame, but not before the in frame. With in 10000
  // and out 50000, d = 20000 gives 30000, while d = 45000 would give 5000 and is raised to 10000.
  // An answer of 0 also goes to the in frame.
  programDeck_.parkDmx = d == 0 || out - d < in ? in : out - d;
  programDeck_.parkMode = programDeck_.requestedParkMode = 1;
  programDeck_.parkCountdown = kPauseCountdownTicks;
  if (window_.updateScrubSlider) window_.updateScrubSlider(false);
}

// ---- Layer status ----

void ZeloPlayerController::updateLayerStatus(const uint8_t* const details[kPlayerLayers],
                                             const uint8_t* const mediaInfos[kPlayerLayers]) {
  // The count is odd while the slots are being written and even again afterwards, which is how
  // safeReadLayerStats spots a torn copy. This works for one writer at a time: a second would make
  // the count even halfway through. A null entry leaves that layer's bytes as they were.
  layerStatusWriteCount_.fetch_add(1, std::memory_order_acq_rel);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (int i = 0; i < kPlayerLayers; ++i) {
    if (details && details[i]) std::memcpy(slots_[i].detail, details[i], kLayerDetailBytes);
    if (mediaInfos && mediaInfos[i]) std::memcpy(slots_[i].mediaInfo, mediaInfos[i], kLayerMediaInfoBytes);
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  layerStatusWriteCount_.fetch_add(1, std::memory_order_acq_rel);
}

void ZeloPlayerController::incrementPreviewStatus() {
  // Putting statusCount ahead of statusSeen makes the next safeReadLayerStats show this deck
  // again, even if its status bytes have not changed.
  ++previewDeck_.statusCount;
  previewInOutFrameIncrement_.fetch_add(1);
}

void ZeloPlayerController::incrementProgramStatus() {
  ++programDeck_.statusCount;
  programInOutFrameIncrement_.fetch_add(1);
}

void ZeloPlayerController::safeReadLayerStats() {
  constexpr int kAttempts = 3;
  uint8_t copies[kPlayerLayers][kLayerDetailBytes];
  bool accepted = false;
  // Copies without taking the lock and checks the count on both sides. If it reads 6 before and 8
  // after, a write came in between and the copy is repeated. After three failures the window keeps
  // what it shows until the next call.
  for (int attempt = 0; attempt < kAttempts && !accepted; ++attempt) {
    const uint32_t before = layerStatusWriteCount_.load(std::memory_order_acquire);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (int i = 0; i < kPlayerLayers; ++i) std::memcpy(copies[i], slots_[i].detail, kLayerDetailBytes);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // An odd count is a refresh in progress: the copy may be torn.
    accepted = (before & 1) == 0 && layerStatusWriteCount_.load(std::memory_order_acquire) == before;
  }
  if (!accepted) return;
  for (int i = 0; i < kPlayerLayers; ++i) {
    PlayerLayerStatus& s = slots_[i];
    if (std::memcmp(copies[i], s.shownDetail, kLayerDetailBytes) == 0) continue;
    std::memcpy(s.shownDetail, copies[i], kLayerDetailBytes);
    // Changes on either program layer count for the one program deck.
    ++deck(i == kPreviewRecord).statusCount;
  }
  auto show = [&](bool isPreview, PlayerLayerStatus& s, std::atomic<int32_t>& inOutIncrement) {
    DeckTransport& d = deck(isPreview);
    if (d.statusCount == d.statusSeen) return;
    d.statusSeen = d.statusCount;
    // The window has its own decoded progress, so this does not disturb the one the tick works
    // with.
    DecodePlayerLayerStatus(&s.windowProgress, s.shownDetail);
    s.windowProgress.flags = s.mediaInfo[kMediaInfoFlagsByte];
    if (window_.setInFrameDMX && window_.setInFrameDMX(isPreview, d.inFrameDmx)) inOutIncrement.fetch_add(1);
    if (window_.setOutFrameDMX && window_.setOutFrameDMX(isPreview, d.outFrameDmx))
      inOutIncrement.fetch_add(1);
    if (window_.updateProgressTimes) {
      std::lock_guard<std::recursive_mutex> guard(playthreadLock());
      window_.updateProgressTimes(isPreview, s.windowProgress, d);
    }
    if (window_.updateLayerProgress) window_.updateLayerProgress(isPreview, s.windowProgress);
    if (s.windowProgress.fileFPS_float > 0 && window_.updateSceneStats)
      window_.updateSceneStats(s.windowProgress, isPreview);
  };
  show(true, slots_[kPreviewRecord], previewInOutFrameIncrement_);
  // While a clip is loading, the program display is left alone. Its count stays ahead, so the
  // change is shown on the first call after loading ends.
  if (programState_ != kProgramLoading) show(false, slots_[activeProgramLayer_], programInOutFrameIncrement_);
}

// ---- Synchronized commands ----

namespace {

// The scene number of a command entry as text.
std::string sceneNumberText(const Value& v) {
  // Text is passed on as it is; the integer 12 becomes "12", and 12.5 becomes "12.50".
  if (v.isString()) return v.stringValue();
  char buffer[32];
  if (v.isInteger())
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v.intValue()));
  else
    std::snprintf(buffer, sizeof buffer, "%0.2f", v.doubleValue());
  return buffer;
}

int64_t entryNumber(const Value& v, int64_t fallback) {
  // Rounds down, so 3.7 gives 3. Text is read as far as it makes a number: "12b" gives 12, and
  // text without a leading number gives the fallback.
  if (v.isNumber()) return static_cast<int64_t>(std::floor(v.doubleValue()));
  if (v.isString()) {
    const std::string text = v.stringValue();
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && std::isfinite(d)) return static_cast<int64_t>(std::floor(d));
  }
  return fallback;
}

}  // namespace

void ZeloPlayerController::synchronizedCmd(const Value& command) {
  if (!command.isDictionary() || !command["cmd"].isString()) {
    LogPrintf("ERROR: player command without a \"cmd\" text, dropped\n");
    return;
  }
  const std::string cmd = command["cmd"].stringValue();
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  auto stampStart = [&] {
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    // Without a numeric "machtime" the start time is 0, which stands for no synchronized start.
    syncedClipStartTime_ = command["machtime"].isNumber() ? command["machtime"].uintValue(0) : 0;
    syncedClipStartTicks_ = kSyncedStartTicks;
  };
  auto recallIntoPreview = [&](const Value& entry) {
    if (std::optional<std::string> answer = engine.recallSceneByNumber(sceneNumberText(entry), 2))
      statusText_(*answer);
  };
  if (cmd == "take") {
    stampStart();
    // Without a number the take is of the preview as it stands.
    const int64_t v = entryNumber(command["take"], -1);
    // The value -2 sets the start time and takes nothing.
    if (v == -2) return;
    if (v >= 0)
      recallIntoPreview(command["take"]);
    else if (window_.recallNumericHotkeys)
      window_.recallNumericHotkeys(true);
    std::lock_guard<std::recursive_mutex> guard(playthreadLock());
    // The reset comes after the recall because it discards typed digits, and before the take
    // because it would cancel it. Holding the lock across both keeps a tick from running between
    // them.
    resetPendingCommands();
    manualTake(0);
  } else if (cmd == "load") {
    stampStart();
    if (entryNumber(command["load"], -1) < 0) return;
    recallIntoPreview(command["load"]);
  } else if (cmd == "kill") {
    requestKill();
  } else if (cmd == "GoIn" || cmd == "gotoin") {
    requestGoto(kGotoInFrame);
  } else if (cmd == "Go10" || cmd == "goto10") {
    requestGoto(10);
  } else if (cmd == "Go20" || cmd == "goto20") {
    requestGoto(20);
  } else if (cmd == "Go30" || cmd == "goto30") {
    requestGoto(30);
  } else if (cmd == "next") {
    if (window_.nextScene) window_.nextScene();
  } else if (cmd == "prev") {
    if (window_.previousScene) window_.previousScene();
  } else {
    LogPrintf("OSC OR synchronizedCmd: '%s' ???\n", cmd.c_str());
  }
}

// ---- Entries ----

void RunPlayerControllerTick(uint64_t arg, int* size, uint8_t* destination) {
  ZeloPlayerController* c = ZeloPlayerController::instance();
  if (!c) return;
  // The lock covers the tick and the copy, so the caller gets the records of one complete tick.
  // destination must have room for a whole LayerControlBlock; size is only written to, not read as
  // a limit.
  std::lock_guard<std::recursive_mutex> guard(c->playthreadLock());
  c->runController(arg);
  if (size) *size = static_cast<int>(sizeof(LayerControlBlock));
  if (destination) std::memcpy(destination, &PlayerLayerControlBlock(), sizeof(LayerControlBlock));
}

void ZeloSynchronizedCmd(const Value& command) {
  if (ZeloPlayerController* c = ZeloPlayerController::instance()) c->synchronizedCmd(command);
}

void InstallPlayerTakeHooks(PlaySide& side, ZeloPlayerController& controller) {
  // The hooks keep references to side and controller, so both must live as long as the hooks are
  // installed.
  DScenesPlaythread::instance().editHooks([&side, &controller](ScenesPlaythreadHooks& h) {
    h.recallSceneFaded = [&side](const std::string& key, uint32_t pbmode, int32_t option, float seconds) {
      side.recallScene(std::optional<std::string>(key), pbmode, option, seconds);
    };
    h.snapToZeroThenFadeIn = [&side](float seconds) { side.snapToZeroThenFadeIn(seconds); };
    h.fullOpacityAndVolumeIfNeeded = [&side] { side.fullOpacityAndVolumeIfNeeded(); };
    h.showStatusText = [](const std::string& text) { ShowStatusText(text); };
    h.incrementProgramStatus = [&controller] { controller.incrementProgramStatus(); };
    h.incrementPreviewStatus = [&controller] { controller.incrementPreviewStatus(); };
  });
}

void ZeloSynchronizedCmdText(const std::string& command) {
  Value dict = Value::dictionary();
  // A command given as text has no other entries, so "take" takes the current preview without a
  // synchronized start, and "load", having no number, loads nothing.
  dict.set("cmd", Value(command));
  ZeloSynchronizedCmd(dict);
}

}  // namespace zelo
