// Timed moves of a parameter: planning a move from a level and two tagged
// times, the rate scaling of the playback context, the per-tick advance
// (delay, straight or eased fade, effect step, brake) and what reaches the
// output manager.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <limits>

#include "console/KelmOutputManagers.h"
#include "console/KelmParam.h"
#include "console/PlaybackContext.h"
#include "console/SubmasterTable.h"
#include "console/TickInterval.h"

namespace kelm {

namespace {

constexpr uint16_t kLow13 = 0x1FFF;
constexpr uint16_t kLow14 = 0x3FFF;
constexpr int32_t kMsPerSecond = 1000;
constexpr int32_t kMsPerHundredth = 10;
constexpr int32_t kBrakeLimit = 30;
constexpr int32_t kBrakeLimitWide = 1920;
constexpr int32_t kBrakeDecrement = 4;
constexpr int32_t kBrakeDecrementWide = 256;
constexpr int kBrakeMaxTicks = 9;
constexpr int32_t kDeg90 = 90 << 16;
constexpr int32_t kDeg270 = 270 << 16;
constexpr int32_t kWaveExitMinMs = 100;
constexpr int kWaveExitCandidates = 5;

bool isComputedKind(uint8_t kind) {
  return kind >= kEffectWave && kind <= kEffectFocus;
}

// A code scaled by the context's rate (timing states 2 and 3).
TaggedTime scaledByContext(TaggedTime code) {
  const PlaybackContext& ctx = gPlaybackContext;
  if (ctx.timingMode == kTimingAtOnce) return kTaggedNoTime;
  if (code == kTaggedNoTime || ctx.rate == 0) return code;
  return ScaleTaggedTimeByRate(code, ctx.rate);
}

int32_t clampToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Lowest and highest output of a wave of the given size around a level.
void waveRange(const ParamEffectState& e, int32_t level, int32_t lowLimit, int32_t highLimit, int32_t& lo,
               int32_t& hi) {
  const int32_t size = (e.scale & kScaleWide) ? int32_t{e.size} * 64 : e.size;
  if (e.flags & kEffectOneSidedUp) {
    lo = level;
    hi = level + size;
  } else if (e.flags & kEffectOneSidedDown) {
    lo = level - size;
    hi = level;
  } else {
    lo = level - (size >> 1);
    hi = level + (size >> 1);
  }
  hi = std::min(hi, highLimit);
  lo = std::max(lo, lowLimit);
}

// Where a plain 8-bit writer that can write stores, kept in the parameter
// for the ticks that follow (nothing when it cannot write: the next tick
// looks again).
[[gnu::noinline]] void takePlainWrite(LParam& p, const DmxOutputMgr8bit& w) {
  if (w.CanWrite() && w.frame && w.address < kDmxSlots && w.frame->engineValues) {
    p.plainGeneration = gDmxWriteTargets.load(std::memory_order_relaxed);
    p.plainOutputOf = const_cast<DmxOutputMgr8bit*>(&w);
    p.plainSlot = w.frame->engineValues + w.address;
    // A frame without a changed flag gets the parameter's own sink byte, so
    // that the tick stores the flag without testing for one.
    p.plainChanged = w.frame->changedFlag ? w.frame->changedFlag : &p.plainChangedSink;
    p.plainWithEffect = (w.flags & kFlagWriteWithEffect) ? 1 : 0;
  } else {
    p.plainOutputOf = nullptr;
    p.plainGeneration = 0;  // the count starts at 1: kept nothing
  }
}

// Step 9 of the tick: the output manager's Output. The plain 8-bit writer of
// this parameter (no timing channel, no intensity following, no parking) is
// written in line with the values at hand, the current output and the
// active record's effect kind, through what the parameter kept of it
// (takePlainWrite), so that the tick reads no line of the manager.
// kComputedLikely: the record usually holds a computed effect (a wave's
// tick), tested first.
template <bool kComputedLikely = false>
[[gnu::always_inline]] inline void outputOf(LParam& p, uint16_t current, uint8_t recordKind,
                                             uint64_t writeTargets) {
  GenOutputMgr* const m = p.outputMgr;
  // A kept write has a manager (the generation of one that has none is 0).
  if (m == p.plainOutputOf && p.plainGeneration == writeTargets) [[likely]] {
    // DmxOutputMgr8bit::WritePlain once CanWrite and the frame held.
    // PlainWriteHeldBack, a test at a time: no effect or a computed one
    // (the usual records) writes.
    if (kComputedLikely) {
      if (__builtin_expect(static_cast<uint8_t>(recordKind - kEffectWave) > kEffectFocus - kEffectWave, 0) &&
          recordKind != kEffectNone && !p.plainWithEffect)
        return;
    } else if (__builtin_expect(recordKind != kEffectNone, 0)) {
      if (static_cast<uint8_t>(recordKind - kEffectWave) > kEffectFocus - kEffectWave && !p.plainWithEffect) return;
    }
    uint8_t* const changed = p.plainChanged;
    *p.plainSlot = static_cast<uint8_t>(current & 0xFF);
    *changed = 1;
    return;
  }
  if (!m) return;
  if (m->writer == kWriter8bit && m->param == &p) {
    auto* const w = static_cast<DmxOutputMgr8bit*>(m);
    if (w->Plain()) {
      takePlainWrite(p, *w);
      w->WritePlain(current, recordKind);
      return;
    }
  }
  m->Output();
}

}  // namespace

int32_t DelayCodeMs(TaggedTime code) {
  if (code >= 0x4000 && code < 0x8000) return (code & kLow14) * kMsPerHundredth;
  if (code >= 0x8000 && code < 0xC000) return (code & kLow13) * kMsPerSecond;
  return 0;
}

void LParam::SetGoal(uint16_t level, TaggedTime delay, TaggedTime fade, bool useScratch) {
  goalPending = 1;
  if (useScratch) {
    activeRecord = &scratch;
    scratch.inUse = 1;
    scratchActive = 1;
    goalPending = 0;
  }
  level = std::min(level, highLimit);
  level = std::max(level, lowLimit);
  PlanMove(level, delay, fade, gPlaybackContext.timingMode);
}

void LParam::PlanMove(uint16_t level, TaggedTime delay, TaggedTime fade, int state) {
  if (!IsTopLayerActive()) return;
  const PlaybackContext& ctx = gPlaybackContext;
  ParamValueRecord& rec = *activeRecord;
  moveFlags &= ~kMoveHolds;

  switch (state) {
    case kTimingAtOnce:
      JumpToLevel(level);
      return;
    case kTimingManual:
      moveFlags |= kMoveManualHold;
      [[fallthrough]];
    case kTimingScaled:
      delay = scaledByContext(delay);
      fade = scaledByContext(fade);
      break;
    case kTimingUnchanged:
      break;
    default:
      ReportMove("invalid timing state in move");
      state = kTimingUnchanged;
      break;
  }

  // Effect comparison.
  const ParamEffectState& e = rec.effect;
  const ParamEffectState& run = runningEffect;
  const bool ignoreRated = ctx.submaster != 0 && ctx.submaster != e.owner;
  bool sameEffect = e.kind == run.kind;
  if (sameEffect && e.kind != kEffectNone) {
    sameEffect = e.period == run.period;
    if (sameEffect && isComputedKind(e.kind)) {
      bool sameRated = ignoreRated;
      if (!sameRated) {
        const int64_t rated = state == kTimingScaled && ctx.rate != 0
                                  ? int64_t{e.period} * kNormalRate / ctx.rate
                                  : int64_t{e.ratedPeriod};
        sameRated = rated == run.ratedPeriod;
      }
      sameEffect = e.size == run.size && e.startPhase == run.startPhase && e.flags == run.flags && sameRated;
    }
  }

  const bool mixing = SubmasterMixes(rec.mixSub & 0xFF);
  if (mixing) {
    mixActive = 1;
    mixLevel = -1;
    UpdateMixFader(rec.mixSub & 0xFF);
  } else if (sameEffect && level == lastLevel && delay == lastDelay && fade == lastFade) {
    return;  // a repeated plan changes nothing
  }

  moveFlags &= ~(kMoveEffectRuns | kMoveBraking | kMoveBounded | kMoveEased);
  lastDelay = delay;
  lastFade = fade;
  lastLevel = level;
  rec.level = level;
  delayLeftMs = DelayCodeMs(delay);

  int32_t stop = 0;
  bool braked = false;
  const int32_t previousRated = runningEffect.ratedPeriod;
  if (!(sameEffect && !mixing)) {
    changeFlags |= kChangeEffect;
    if (rec.effect.kind == kEffectNone) {
      if (rec.refLive) {
        rec.refLive = 0;
        rec.presetRef = 0;
      }
      rec.paletteRef = 0;
      brakeStop = 0;
      if (IsPanOrTilt() && maxStep != 0 && maxStep < highLimit) {
        int32_t d = int32_t{level} - currentOutput;
        if (runningEffect.kind != kEffectLevel) d = int32_t{level} - PlanBrake(level, stop);
        if (runningEffect.kind == kEffectRandom) {
          stop += runningEffect.ratedPeriod / 4;
        } else if (runningEffect.kind == kEffectWave) {
          const int64_t p = runningEffect.ratedPeriod;
          const int64_t size = IsWide() ? int64_t{runningEffect.size} * 64 : runningEffect.size;
          int64_t raise = size > 0 ? p * std::abs(d) / (2 * size) : p;
          if (p > kWaveExitMinMs) raise = std::min(raise, p);
          stop = stop > raise / 2 ? clampToInt32(stop + raise) : clampToInt32(raise);
        }
        braked = stop != 0;
      }
      runningEffect.kind = kEffectNone;
      runningEffect.offset = 0;
      rec.effect.offset = 0;
    } else if (delayLeftMs == 0) {
      AdoptRecordEffect();
    }
  }

  ComputeOutput();

  // Fade time.
  if (fade == kTaggedNoTime) {
    fadeLeftMs = 0;
    moveFlags &= ~kMoveTimed;
  } else if (fade < 0x4000) {
    fadeLeftMs = 0;
  } else if (fade < 0x8000) {
    fadeLeftMs = (fade & kLow14) * kMsPerHundredth;
  } else if (fade < 0xA000) {
    fadeLeftMs = (fade & kLow13) * kMsPerSecond;
  } else if (fade < 0xC000) {
    fadeLeftMs = (fade & kLow13) * kMsPerHundredth;
    moveFlags |= kMoveEased;
  } else {
    const int64_t v = fade & kLow14;
    fadeLeftMs = v == 0 ? 0
                        : clampToInt32(std::abs(int64_t{targetOutput} - currentOutput) * kMsPerSecond /
                                       (v * std::max<uint16_t>(speedUnit, 1)));
  }

  if (fade != kTaggedNoTime) {
    const uint8_t shape = runningEffect.Shape();
    const bool sawOrSquare = runningEffect.kind == kEffectWave &&
                             (shape == kShapeFallingSaw || shape == kShapeSquare || shape == kShapeRisingSaw);
    if (!sawOrSquare) moveFlags |= kMoveTimed;
    if (IsPanOrTilt()) {
      const int64_t lowBound = int64_t{previousRated / 4} * kMsPerHundredth;
      const int64_t highBound = int64_t{previousRated} * kMsPerHundredth;
      if (braked) {
        if (fadeLeftMs >= lowBound && fadeLeftMs <= highBound) fadeLeftMs = clampToInt32(int64_t{stop} * 10);
      } else if (runningEffect.kind == kEffectWave) {
        PlanWaveExit();
      }
    }
  }

  if (isComputedKind(runningEffect.kind)) moveFlags |= kMoveEffectRuns;

  if (fadeLeftMs > 0) {
    if (delayLeftMs == 0 && !(moveFlags & kMoveManualHold))
      OutputTimed(static_cast<uint16_t>(targetOutput), fadeLeftMs / 10);
    position = uint32_t{currentOutput} << 16;
    StartFadeRamp();
  } else if (delayLeftMs > 0) {
    position = uint32_t{currentOutput} << 16;
    StartFadeRamp();
  } else {
    currentOutput = scratchActive ? scratch.level : static_cast<uint16_t>(targetOutput);
    if (currentOutput == targetOutput) position = static_cast<uint32_t>(targetOutput) << 16;
    OutputTimed(static_cast<uint16_t>(targetOutput), 0);
  }
}

void LParam::AdoptRecordEffect() {
  ParamEffectState& e = activeRecord->effect;
  if (e.kind == kEffectNone) {
    runningEffect.kind = kEffectNone;
    runningEffect.offset = 0;
    return;
  }
  if (e.kind <= kEffectStored)
    StartEffect();
  else
    e.ratedPeriod = e.period;
  runningEffect = activeRecord->effect;
}

void LParam::StartFadeRamp() {
  fadeTotalMs = static_cast<uint32_t>(std::max(fadeLeftMs, 0));
  direction = currentOutput < targetOutput ? 1 : 0;
  distance =
      static_cast<uint16_t>(std::min<int64_t>(std::abs(int64_t{targetOutput} - currentOutput), 0xFFFF));
  uint32_t step = uint32_t{distance} << 16;
  if (fadeLeftMs >= 2) step /= static_cast<uint32_t>(fadeLeftMs);
  stepPerMs = step;
  curvePhase = kDeg270;
  curveLast = 0;
  curveStepPerMs = fadeTotalMs ? static_cast<uint32_t>((int64_t{180} << 16) / fadeTotalMs) : 0;
}

void LParam::JumpToLevel(uint16_t level) {
  if (!IsTopLayerActive()) return;
  fadeLeftMs = delayLeftMs = 0;
  lastLevel = level;
  activeRecord->level = level;
  lastDelay = lastFade = kTaggedNoTime;
  maxStep = highLimit;
  moveFlags &= ~(kMoveTimed | kMoveEffectRuns | kMoveBraking | kMoveBounded | kMoveEased);
  moveFlags |= kMoveAtGoal;
  AdoptRecordEffect();
  ComputeOutput();
  currentOutput = scratchActive ? scratch.level : static_cast<uint16_t>(targetOutput);
  if (currentOutput == targetOutput) position = static_cast<uint32_t>(targetOutput) << 16;
  if (isComputedKind(runningEffect.kind)) moveFlags |= kMoveEffectRuns;
  OutputTimed(static_cast<uint16_t>(targetOutput), 0);
}

uint16_t LParam::StartMove(uint16_t level, TaggedTime delay, TaggedTime fade, int state, uint16_t startLevel,
                           uint32_t elapsedMs, bool hold) {
  JumpToLevel(startLevel);
  PlanMove(level, delay, fade, state);
  if (fadeTotalMs < elapsedMs) elapsedMs = static_cast<uint32_t>(std::max(fadeLeftMs, 0));
  const TickInterval saved = gTickInterval;
  gTickInterval = {elapsedMs, elapsedMs};
  Tick(true);
  gTickInterval = saved;
  if (hold) moveFlags |= kMoveStartHold;
  return currentOutput;
}

void LParam::TickForced() {
  Tick(true);
  if (!outputDirty) return;
  if (paramIndex > 3 && isComputedKind(runningEffect.kind)) {
    outputMode = 2;
    OutputTimed(currentOutput, 0);
  } else if ((moveFlags & kMoveEffectRuns) && runningEffect.kind == kEffectNone) {
    outputMode = 2;
  }
}

// Step 7 of the tick where the output still has a way to go: the straight
// or eased step plus the effect's extra, landing on the target.
[[gnu::always_inline]] inline uint16_t LParam::FadeStep(uint16_t current, int32_t target, int32_t delta,
                                                        uint32_t flags, uint32_t fadeStep) {
  uint64_t extra = 0;
  if (delta != 0 && ((delta > 0) == (direction == 1)))
    extra = uint64_t{std::min<uint32_t>(static_cast<uint32_t>(std::abs(delta)), maxStep)} << 16;
  uint64_t step;
  if (flags & kMoveEased) {
    curvePhase =
        static_cast<int32_t>(std::max<int64_t>(curvePhase - int64_t{curveStepPerMs} * fadeStep, kDeg90));
    // At most 65534 x 65535: the product fits 32 bits unsigned.
    const int64_t curve = uint32_t(RaisedSineAt16(curvePhase)) * uint32_t{distance};
    step = static_cast<uint64_t>(std::max<int64_t>(curve - curveLast, 0));
    curveLast = curve;
  } else {
    step = uint64_t{fadeStep} * stepPerMs;
  }
  // The total of a 32-bit step saturates at 2^32 - 1: both tests below
  // compare it with a gap below that, which the 64-bit sum (saturated only
  // where it would wrap) answers alike.
  uint64_t total;
  if (__builtin_add_overflow(step, extra, &total)) [[unlikely]]
    total = std::numeric_limits<uint64_t>::max();
  const uint64_t goal = uint64_t(target) << 16;
  uint32_t pos = position;
  if (direction == 1) {
    if (pos <= goal && total < goal - pos) {
      pos = static_cast<uint32_t>(pos + total);
      current = static_cast<uint16_t>(pos >> 16);
    } else {
      current = static_cast<uint16_t>(target);
    }
  } else {
    if (pos < goal) pos = static_cast<uint32_t>(goal);
    if (total < pos - goal) {
      pos = static_cast<uint32_t>(pos - total);
      current = static_cast<uint16_t>(pos >> 16);
    } else {
      current = static_cast<uint16_t>(target);
    }
  }
  if (scratchActive) current = scratch.level;
  if (current == target) pos = static_cast<uint32_t>(goal);
  position = pos;
  return current;
}

template <bool kOutput, bool kWave>
[[gnu::always_inline]] inline void LParam::EndTick(const TickRun& run, uint16_t before, uint16_t current,
                                                   int32_t target, int32_t oldOffset, uint32_t flags,
                                                   int32_t fadeLeft, uint8_t recordKind) {
  // 7. Fade step, with the wave's step of this tick (delta) where it runs.
  if (fadeLeft == 0) {
    current = scratchActive ? scratch.level : static_cast<uint16_t>(target);
    position = uint32_t{current} << 16;
  } else if (current != target) {
    const int32_t delta = kWave ? runningEffect.offset - oldOffset : 0;
    current = FadeStep(current, target, delta, flags, run.countdownMs);
  }
  currentOutput = current;
  const int32_t change = int32_t{current} - before;
  lastChange = change;

  // 8. What changed; 9. output.
  if (change != 0) changeFlags |= kChangeRunningTimes;
  if (kOutput) outputOf<kWave>(*this, current, recordKind, run.writeTargets);
}

// Whether the tick is one for TickGeneral: a hold, delay, brake or bounded
// move, or submaster mixing (the mixing switch is the caller's test, a
// random walk TickOne's). Each test its own branch: the usual tick passes
// them all.
[[gnu::always_inline]] inline bool LParam::HandsOn(uint32_t flags, const ParamValueRecord& rec) const {
  if (__builtin_expect((flags & (kMoveHolds | kMoveBraking | kMoveBounded)) != 0, 0)) return true;
  if (__builtin_expect(DelayOrMixing(), 0)) return true;
  // A record without a submaster (the usual) answers this test at once.
  const uint8_t submaster = static_cast<uint8_t>(rec.mixSub);
  if (__builtin_expect(submaster != 0, 0) && rec.effect.kind != kEffectNone && SubmasterMixes(submaster))
    return true;
  return false;
}

// Whether a delay runs or a mixing submaster governs: delayLeftMs and the
// mixActive byte after it, in one load (the word's last three bytes are
// shifted out).
static_assert(std::endian::native == std::endian::little);
[[gnu::always_inline]] inline bool LParam::DelayOrMixing() const {
  uint64_t word;
  std::memcpy(&word,
              reinterpret_cast<const unsigned char*>(static_cast<const LParamData*>(this)) +
                  offsetof(LParamData, delayLeftMs),
              sizeof word);
  return (word << 24) != 0;
}

// What every parameter's tick of one play tick reads of the process: read
// once for a fixture's whole tick list. Nothing a tick does changes them
// (the tick interval is set by the play tick, the mixing switch by the
// console, the write targets when the patch moves the DMX buffers).
[[gnu::always_inline]] inline LParam::TickRun LParam::CurrentTickRun() {
  const uint32_t countdown = gTickInterval.countdownMs;
  return {countdown, gDmxWriteTargets.load(std::memory_order_relaxed), int64_t{kPhaseTurn} * countdown};
}

// LevelWithOffset where the tick without a wave finds an offset (an effect
// that it does not step): apart, so that the usual tick does not load the
// limits for it.
[[gnu::noinline]] int32_t LParam::LevelWithOffsetApart() const {
  return LevelWithOffset();
}

template <bool kOutput>
[[gnu::always_inline]] inline void LParam::TickOne(const TickRun& run) {
  // The usual tick takes the lines below: no hold, delay, brake or bounded
  // move, no random walk, no submaster mixing. It does what TickGeneral
  // does for that case, in locals and without calls, so that the stores to
  // the frame do not make the compiler reload the parameter's fields.
  const uint32_t flags = moveFlags;
  const uint8_t kind = runningEffect.kind;
  const ParamValueRecord& rec = *activeRecord;
  if (HandsOn(flags, rec)) [[unlikely]] {
    TickGeneral(kOutput);
    return;
  }
  // No running effect (the usual parameter) in one test; a running wave
  // has its own step, a random walk is TickGeneral's.
  if (__builtin_expect(kind != kEffectNone, 0)) {
    if (kind == kEffectWave) {
      if (!effectsPaused) {
        TickWave<kOutput>(run, flags);
        return;
      }
    } else if (kind == kEffectRandom) [[unlikely]] {
      TickGeneral(kOutput);
      return;
    }
  }
  const uint8_t recordKind = rec.effect.kind;

  // 3. Remaining fade time; 4. no mixing fader.
  const int32_t fadeLeft = static_cast<int32_t>(std::max<int64_t>(int64_t{fadeLeftMs} - run.countdownMs, 0));
  fadeLeftMs = fadeLeft;
  mixLevel = -1;

  // 6. No effect step: the target is the level, or the level and offset
  // within the limits (0 to 0xFFFF either way).
  const uint16_t before = currentOutput;
  const bool settled = targetOutput == before || !(flags & kMoveTimed);
  const uint32_t newFlags = settled ? flags | kMoveAtGoal : flags & ~kMoveAtGoal;
  const int32_t target = targetOutput = runningEffect.offset == 0 ? rec.level : LevelWithOffsetApart();
  moveFlags = newFlags;
  EndTick<kOutput, false>(run, before, before, target, 0, newFlags, fadeLeft, recordKind);
}

template <bool kOutput>
[[gnu::always_inline]] inline void LParam::TickWave(const TickRun& run, uint32_t flags) {
  // 6. The wave's step first (it reads and writes the running effect
  // alone), so that little else is kept through it; the usual wave, a plain
  // sine, without the tests of the other shapes and flags.
  const int32_t old = runningEffect.offset;
  if (IsPlainNarrowSine(runningEffect))
    EffectStep<true>(runningEffect, kEffectModeRamp, run.phaseAdvance);
  else
    EffectStep(runningEffect, kEffectModeRamp, run.phaseAdvance);

  // 3. Remaining fade time; 4. no mixing fader.
  const int32_t fadeLeft = static_cast<int32_t>(std::max<int64_t>(int64_t{fadeLeftMs} - run.countdownMs, 0));
  fadeLeftMs = fadeLeft;
  mixLevel = -1;

  // The target is the level and offset within the limits.
  const uint16_t before = currentOutput;
  // Settled (at the old target or not timed) or past the new target, the
  // output lands on the target; else it fades on from where it is.
  const bool settled = targetOutput == before || !(flags & kMoveTimed);
  const int32_t target = targetOutput = LevelWithOffset();
  uint16_t current = static_cast<uint16_t>(target);
  uint32_t newFlags = flags | kMoveAtGoal;
  if (!settled && !((direction == 0 && before <= target) || (direction == 1 && before >= target))) {
    current = before;
    newFlags = flags & ~kMoveAtGoal;
  }
  moveFlags = newFlags;
  // The record's effect kind is read again here rather than kept through
  // the wave's step.
  EndTick<kOutput, true>(run, before, current, target, old, newFlags, fadeLeft, activeRecord->effect.kind);
}

void LParam::Tick(bool output) {
  // With the mixing switch on every tick is TickGeneral's; so is a tick
  // whose fade step is not its countdown (StartMove's).
  if (gMixingSwitch || gTickInterval.fadeStepMs != gTickInterval.countdownMs) {
    TickGeneral(output);
  } else if (output) {
    TickOne<true>(CurrentTickRun());
  } else {
    TickOne<false>(CurrentTickRun());
  }
}

void LParam::TickList(LParam* const* list, bool output) {
  if (gMixingSwitch || gTickInterval.fadeStepMs != gTickInterval.countdownMs) {
    for (; *list; ++list) (*list)->TickGeneral(output);
    return;
  }
  const TickRun run = CurrentTickRun();
  // Each loop with its own constant output, which the inlined ticks fold.
  if (output) {
    for (; *list; ++list) (*list)->TickOne<true>(run);
  } else {
    for (; *list; ++list) (*list)->TickOne<false>(run);
  }
}

void LParam::TickGeneral(bool output) {
  ParamValueRecord& rec = *activeRecord;
  const uint32_t countdown = gTickInterval.countdownMs;
  const uint32_t fadeStep = gTickInterval.fadeStepMs;

  // 1. Holds.
  if (moveFlags & kMoveHolds) {
    bool goOn = false;
    if ((moveFlags & kMoveManualHold) && (rec.ownerSub & 0xFF) == 0) {
      moveFlags &= ~kMoveManualHold;
      goOn = !(moveFlags & (kMoveSubmasterHold | kMoveStartHold));
    }
    if (!goOn) {
      if (output)
        outputOf(*this, currentOutput, activeRecord->effect.kind, gDmxWriteTargets.load(std::memory_order_relaxed));
      return;
    }
  }

  // 2. Delay.
  if (delayLeftMs != 0) {
    lastChange = 0;
    delayLeftMs = clampToInt32(int64_t{delayLeftMs} - countdown);
    changeFlags |= kChangeRunningTimes;
    if (delayLeftMs > 0) return;
    delayLeftMs = 0;
    if (EffectsDiffer(rec.effect, runningEffect)) AdoptRecordEffect();
    ComputeOutput();
    position = uint32_t{currentOutput} << 16;
    StartFadeRamp();
    changeFlags |= kChangeEffect;
    OutputTimed(static_cast<uint16_t>(targetOutput), fadeLeftMs / 10);
    return;
  }

  // 3. Remaining fade time.
  fadeLeftMs = static_cast<int32_t>(std::max<int64_t>(int64_t{fadeLeftMs} - countdown, 0));

  // 4. Mixing fader.
  if (rec.effect.kind != kEffectNone && SubmasterMixes(rec.mixSub & 0xFF))
    UpdateMixFader(rec.mixSub & 0xFF);
  else
    mixLevel = -1;

  const uint16_t before = currentOutput;
  if (moveFlags & kMoveBraking) {
    // 5. Braking.
    currentOutput =
        scratchActive ? scratch.level : static_cast<uint16_t>(std::clamp<int32_t>(brakeGoal, 0, 0xFFFF));
    if (currentOutput == targetOutput) position = uint32_t{currentOutput} << 16;
    if (brakeTicks > 0) --brakeTicks;
    if (brakeTicks == 0) {
      position = uint32_t{currentOutput} << 16;
      lastChange = 0;
      if (runningEffect.kind == kEffectNone) {
        moveFlags &= ~(kMoveEffectRuns | kMoveBraking);
        OutputTimed(static_cast<uint16_t>(targetOutput), fadeLeftMs / 10);
      } else {
        moveFlags &= ~kMoveBraking;
        if (runningEffect.kind == kEffectWave) PlanWaveExit();
      }
      StartFadeRamp();
    }
  } else {
    // 6. Effect step and target.
    const bool atGoal = targetOutput == currentOutput;
    const bool moving = moveFlags & kMoveTimed;
    if (atGoal || !moving)
      moveFlags |= kMoveAtGoal;
    else
      moveFlags &= ~kMoveAtGoal;
    int32_t delta = 0;
    const bool effectRuns =
        (runningEffect.kind == kEffectWave || runningEffect.kind == kEffectRandom) && !effectsPaused;
    if (effectRuns) {
      const int32_t old = runningEffect.offset;
      if (runningEffect.kind == kEffectWave)
        EffectStep(runningEffect, kEffectModeRamp);
      else
        RandomWalkStep(runningEffect, IsWide());
      delta = runningEffect.offset - old;
      if (!(moveFlags & kMoveBounded)) {
        ComputeOutput();
        const bool passed = (direction == 0 && currentOutput <= targetOutput) ||
                            (direction == 1 && currentOutput >= targetOutput);
        if (atGoal || !moving || passed) {
          currentOutput = static_cast<uint16_t>(std::clamp<int32_t>(targetOutput, 0, 0xFFFF));
          moveFlags |= kMoveAtGoal;
        }
      } else {
        int32_t lo, hi;
        waveRange(runningEffect, rec.level, lowLimit, highLimit, lo, hi);
        targetOutput = direction == 1 ? hi : lo;
        if (targetOutput == currentOutput || fadeLeftMs == 0) moveFlags &= ~kMoveBounded;
        delta = 0;
      }
    } else {
      ComputeOutput();
    }

    // 7. Fade step.
    const int32_t target = std::clamp<int32_t>(targetOutput, 0, 0xFFFF);
    if (fadeLeftMs == 0) {
      currentOutput = scratchActive ? scratch.level : static_cast<uint16_t>(target);
      position = uint32_t{currentOutput} << 16;
    } else if (currentOutput != target) {
      currentOutput = FadeStep(currentOutput, target, delta, moveFlags, fadeStep);
    }
    lastChange = int32_t{currentOutput} - before;
  }

  // 8. What changed.
  if (lastChange != 0) changeFlags |= kChangeRunningTimes;
  // 9. Output.
  if (output)
    outputOf(*this, currentOutput, activeRecord->effect.kind, gDmxWriteTargets.load(std::memory_order_relaxed));
}

int32_t LParam::PlanBrake(int32_t level, int32_t& stop) {
  int32_t v = lastChange;
  const int32_t limit = IsWide() ? kBrakeLimitWide : kBrakeLimit;
  const int32_t m = maxStep <= static_cast<uint32_t>(limit) ? static_cast<int32_t>(maxStep) : 0;
  const int32_t whole = static_cast<int32_t>(stepPerMs >> 16);
  const int32_t s = fadeLeftMs > 0 && whole <= limit ? whole : 0;
  const bool reverses = (v > 0 && level < currentOutput) || (v < 0 && level > currentOutput);
  if (!(moveFlags & kMoveTimed) || !reverses || std::abs(v) > m + s) return currentOutput;
  const int32_t dec = IsWide() ? kBrakeDecrementWide : kBrakeDecrement;
  int32_t goal = currentOutput;
  int ticks = 0;
  for (int i = 0; i < kBrakeMaxTicks; ++i) {
    const int32_t next = v > 0 ? v - dec : v + dec;
    if (next == 0 || (next > 0) != (v > 0)) break;
    v = next;
    goal += v;
    ++ticks;
    ++stop;
  }
  brakeGoal = static_cast<int16_t>(std::clamp<int32_t>(goal, lowLimit, std::max(lowLimit, highLimit)));
  brakeStop = stop;
  brakeTicks = static_cast<uint16_t>(ticks);
  if (ticks) {
    moveFlags |= kMoveBraking;
    if (!outputDirty) moveFlags |= kMoveEffectRuns;
  }
  return brakeGoal;
}

void LParam::PlanWaveExit() {
  if (!(moveFlags & kMoveTimed) || targetOutput == currentOutput) return;
  const ParamEffectState& e = runningEffect;
  int32_t lo, hi;
  waveRange(e, activeRecord->level, lowLimit, highLimit, lo, hi);

  const int32_t d = e.phase >> 6;
  int32_t toTop, toBottom;
  if (!(e.flags & kEffectBackwards)) {
    toTop = e.phase < 91 * kPhaseDegree ? 90 - d : 450 - d;
    toBottom = e.phase < 271 * kPhaseDegree ? 270 - d : 630 - d;
  } else {
    toTop = e.phase >= 90 * kPhaseDegree ? d - 90 : d + 270;
    toBottom = e.phase >= 270 * kPhaseDegree ? d - 270 : d + 90;
  }
  const int64_t period = std::max(e.ratedPeriod, 0);
  int64_t tTop = toTop * period / 360, tBottom = toBottom * period / 360;

  const int64_t limit =
      std::min<int64_t>(int64_t{maxStep} + (stepPerMs >> 16), IsWide() ? kBrakeLimitWide : kBrakeLimit);
  const int32_t cur = currentOutput;
  const bool outside = cur < lo || cur > hi;
  int64_t bestTravel = 0, bestTime = 0;
  bool bestUp = false;
  for (int i = 0; i < kWaveExitCandidates; ++i) {
    bool up;
    int64_t t;
    if (outside) {
      up = std::abs(cur - lo) <= std::abs(cur - hi);
      t = up ? tTop : tBottom;
      tTop += period;
      tBottom += period;
    } else {
      up = tTop < tBottom;
      if (up) {
        t = tTop;
        tTop += period;
      } else {
        t = tBottom;
        tBottom += period;
      }
    }
    if (t <= kWaveExitMinMs) continue;
    const int64_t travel = static_cast<int64_t>(static_cast<uint64_t>(std::abs((up ? hi : lo) - cur)) /
                                                static_cast<uint64_t>(t));
    if (travel <= limit && travel > bestTravel) {
      bestTravel = travel;
      bestTime = t;
      bestUp = up;
      if (travel > static_cast<int64_t>(maxStep >> 2)) break;
    }
  }

  int32_t stop = 0;
  if (bestTravel == 0) {
    PlanBrake(targetOutput, stop);
    fadeLeftMs = clampToInt32(int64_t{fadeLeftMs} + stop);
    return;
  }
  targetOutput = bestUp ? hi : lo;
  PlanBrake(targetOutput, stop);
  fadeLeftMs = clampToInt32(bestTime + stop);
  if (!(moveFlags & kMoveBraking)) {
    direction = bestUp ? 1 : 0;
    moveFlags |= kMoveBounded;
  }
}

void LParam::OnSubmasterHold(int s, bool hold) {
  if (SubmasterLayer(s) < topLayer || (activeRecord->ownerSub & 0xFF) != (s & 0xFF)) return;
  if (hold) {
    runningEffect.kind = kEffectNone;
    moveFlags |= kMoveSubmasterHold;
    OutputTimed(currentOutput, 0);
    return;
  }
  moveFlags &= ~kMoveSubmasterHold;
  if ((moveFlags & kMoveManualHold) || delayLeftMs != 0) return;
  runningEffect.kind = activeRecord->effect.kind;
  OutputTimed(activeRecord->level, fadeLeftMs / 10);
}

void LParam::SubmasterRateChanged(int s, uint16_t rate) {
  if (topLayer > SubmasterLayer(s)) return;
  ParamValueRecord& rec = *activeRecord;
  if (delayLeftMs > 0)
    targetOutput = rec.level;
  else
    ComputeOutput();
  const bool owned = (rec.ownerSub & 0xFF) == (s & 0xFF);
  const bool moving =
      targetOutput != currentOutput || (rec.effect.kind != kEffectNone && rec.effect.kind != kEffectKeep);
  if (!owned || !moving) return;
  if (rate == 0) {
    moveFlags |= kMoveManualHold;
    OutputTimed(currentOutput, 0);
    return;
  }
  moveFlags &= ~kMoveManualHold;
  if (delayLeftMs > 0) delayLeftMs = clampToInt32(int64_t{delayLeftMs} * kNormalRate / rate);
  fadeLeftMs = clampToInt32(int64_t{fadeLeftMs} * kNormalRate / rate);
  StartFadeRamp();
  if (runningEffect.owner == (s & 0xFF)) RescaleEffect(s);
  if (delayLeftMs == 0) OutputTimed(static_cast<uint16_t>(targetOutput), fadeLeftMs / 10);
  stepPerMs = std::max<uint32_t>(stepPerMs, 1);
}

void LParam::StopEffect(bool replan) {
  ParamValueRecord& rec = *activeRecord;
  if (rec.effect.kind != kEffectKeep &&
      (rec.effect.kind != kEffectNone || runningEffect.kind != kEffectNone)) {
    if (rec.refLive || rec.effect.kind == kEffectLevel || rec.effect.kind == kEffectStored) {
      rec.refLive = 0;
      rec.presetRef = 0;
    }
    rec.paletteRef = 0;
    rec.effect.kind = kEffectNone;
    if (replan && runningEffect.kind != kEffectNone) {
      PlanMove(rec.level, EncodeTaggedTime(delayLeftMs / 10, false), EncodeTaggedTime(fadeLeftMs / 10, false),
               gPlaybackContext.timingMode);
    } else if (IsTopLayerActive()) {
      // Nothing else stops a running effect that is not replanned.
      runningEffect.kind = kEffectNone;
      moveFlags &= ~kMoveEffectRuns;
    }
    changeFlags |= kChangeEffect;
  }
  rec.effect.offset = 0;
  if (IsTopLayerActive()) {
    runningEffect.offset = 0;
    Output();
  }
}

void LParam::StopWaveEffect(bool replan) {
  const auto wave = [](uint8_t k) { return k == kEffectWave || k == kEffectRandom; };
  if (wave(runningEffect.kind) || wave(activeRecord->effect.kind)) StopEffect(replan);
}

void LParam::ClearFade() {
  activeRecord->fade = kTaggedNoTime;
  changeFlags |= kChangeFade;
}

int LParam::UseLayerRecord() {
  if (!scratchActive) return 1;
  activeRecord = &layers[topLayer];
  return 0;
}

int LParam::UseScratchRecord() {
  if (!scratchActive) return 1;
  activeRecord = &scratch;
  return 0;
}

int LParam::SetNoFallback(uint8_t value) {
  if (noFallback == value) return 1;
  noFallback = value;
  return 0;
}

}  // namespace kelm
