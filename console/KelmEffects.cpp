/*
 * Builds the sine tables at start-up, scales effects by submaster fader and rate, runs the random
 * walk and starts a parameter's effect. StartEffect first brings the record's period and size into
 * range, then either merges the record into the running effect or sets up a fresh walk or wave.
 * Period flows from basePeriod through the fader to period, and through the rate to ratedPeriod,
 * which sets the speed of each step. Sync data on the fixture keeps waves started by one message
 * in step, and all random draws share one generator state.
 */
#include "console/KelmEffects.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "console/ConsoleMessage.h"
#include "console/KelmParam.h"
#include "console/PlaybackContext.h"
#include "console/SubmasterTable.h"
#include "console/TickInterval.h"

namespace kelm {

namespace {

constexpr int16_t kDefaultEffectSize = 200;
constexpr uint32_t kRandomMax = 0x7FFFFFFF;  // 2^31 - 1
// Centre of the 31-bit draw range; subtracting it from a draw gives jitter on both sides of zero.
constexpr int64_t kJitterHalf = (int64_t{1} << 30) - 1;
constexpr int32_t kMinPeriodIntensityMs = 10;
constexpr int32_t kMinPeriodMs = 20;
constexpr int32_t kDefaultPeriodMs = 500;
constexpr uint8_t kManualSubcodeMergeA = 12;
constexpr uint8_t kManualSubcodeMergeB = 13;

std::array<int16_t, 361> makeSine() {
  std::array<int16_t, 361> t{};
  for (int d = 0; d <= 360; ++d)
    t[static_cast<size_t>(d)] = static_cast<int16_t>(std::lround(32767.0 * std::sin(d * M_PI / 180.0)));
  return t;
}

uint64_t gRandomState = 0x853C49E6748FEA9BULL;

// Relies on wave, random and focus having consecutive enum values.
bool isComputedKind(uint8_t kind) {
  return kind >= kEffectWave && kind <= kEffectFocus;
}

}  // namespace

// Filled during static initialisation in order of definition, so the derived tables must stay
// below it. A static initialiser in another file may still read zeros here.
const std::array<int16_t, 361> gSineDegrees = makeSine();

namespace {
std::array<SinePiece, 360> makeSinePieces(const std::array<int16_t, 361>& sine) {
  std::array<SinePiece, 360> t{};
  for (size_t d = 0; d < t.size(); ++d) {
    const int32_t a = sine[d], b = sine[d + 1];
    // From 180 to 181 degrees a = 0 and b = -572: at one sixty-fourth (63 - 572) >> 6 is -8, where
    // a plain shift would give -9.
    t[d] = {a * 64 + (b < a ? 63 : 0), b - a};
  }
  return t;
}
}  // namespace

// After gSineDegrees in this file, so it is built from the finished table.
const std::array<SinePiece, 360> gSinePieces = makeSinePieces(gSineDegrees);

namespace {
std::array<RaisedSinePiece, 360> makeRaisedSinePieces(const std::array<int16_t, 361>& sine) {
  std::array<RaisedSinePiece, 360> t{};
  for (size_t d = 0; d < t.size(); ++d) t[d] = {sine[d] + kWaveLimit, sine[d + 1] - sine[d]};
  return t;
}
}  // namespace

const std::array<RaisedSinePiece, 360> gRaisedSinePieces = makeRaisedSinePieces(gSineDegrees);

namespace {
std::array<int16_t, kPhaseTurn> makeSineSixtyFourths(const std::array<SinePiece, 360>& pieces) {
  std::array<int16_t, kPhaseTurn> t{};
  for (size_t p = 0; p < t.size(); ++p) {
    const SinePiece& piece = pieces[p >> 6];
    t[p] = static_cast<int16_t>((piece.base64 + piece.step * static_cast<int32_t>(p & 63)) >> 6);
  }
  return t;
}
}  // namespace

// After gSinePieces, from which it is built.
const std::array<int16_t, kPhaseTurn> gSineSixtyFourths = makeSineSixtyFourths(gSinePieces);

// Shifts the running phase by the difference in start phase only, so the wave carries on from
// where it is. With starts 0 and 90, a phase of 1000 becomes 1000 + 90 x 64 = 6760. The running
// period stays; size, flags and owner come from the incoming effect.
void MergeEffect(ParamEffectState& running, ParamEffectState& incoming) {
  int32_t start = static_cast<int16_t>(incoming.startPhase);
  start %= 360;
  if (start < 0) start += 360;
  incoming.startPhase = static_cast<uint16_t>(start);
  int32_t delta = (start - static_cast<int32_t>(running.startPhase)) % 360;
  if (delta != 0)
    running.phase = static_cast<uint16_t>(WrapPhase(int64_t{running.phase} + delta * kPhaseDegree));
  running.baseSize = incoming.size;
  running.size = incoming.size;
  running.startPhase = incoming.startPhase;
  running.flags = incoming.flags;
  running.owner = incoming.owner;
  incoming.phase = running.phase;
}

// Works from baseSize each time, so repeated fader moves don't add up rounding: 200 at fader 128
// gives 100.
void ScaleSizeBySubmaster(ParamEffectState& e, int s) {
  if (!SubmasterMixes(s)) return;
  e.size = static_cast<int16_t>(int32_t{e.baseSize} * SubmasterFader(s) / 255);
}

// A mixing fader stretches the period from basePeriod at 255 to twice that at 0: 1000 ms at fader
// 51 gives 2000 - 200 = 1800. The owner's rate then divides it, so 200 percent halves the period;
// a rate of 0 counts as 100. Submaster 0 applies no rate, and an effect without an owner is taken
// over by s.
void RateEffect(ParamEffectState& e, int s) {
  if (SubmasterMixes(s)) {
    const int64_t base = e.basePeriod;
    e.period = static_cast<int32_t>(
        std::clamp<int64_t>(2 * base - base * SubmasterFader(s) / 255, INT32_MIN, INT32_MAX));
  }
  if (s == 0) {
    e.ratedPeriod = e.period;
    return;
  }
  if (e.owner == 0) e.owner = static_cast<uint8_t>(s);
  const uint16_t percent = IsSubmasterNumber(e.owner) ? gSubmasterTable[e.owner].ratePercent : 0;
  if (percent == 0 || percent == 100)
    e.ratedPeriod = e.period;
  else
    e.ratedPeriod =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{e.period} * 100 / percent, INT32_MIN, INT32_MAX));
}

// The start phase is where the one-sided wave is zero: the sine peak at 90 less 32767, or its
// trough at 270 plus 32767. The offset therefore begins at 0 and swings by the full size, 150
// downward for 200 to 50.
void SetupSwing(ParamEffectState& e, uint16_t from, uint16_t to, uint16_t resolution) {
  e.swingLevel = to;
  e.flags &= static_cast<uint16_t>(~(kEffectOneSidedUp | kEffectOneSidedDown));
  if (to < from) {
    e.flags |= kEffectOneSidedDown;
    e.size = static_cast<int16_t>(from - to);
    e.startPhase = 90;
  } else {
    e.flags |= kEffectOneSidedUp;
    e.size = static_cast<int16_t>(to - from);
    e.startPhase = 270;
  }
  e.baseSize = e.size;
  // Brings fine-resolution levels down to effect size units: at 4096 the divisor is 4, so 400
  // becomes 100.
  if (resolution > 1024) {
    const int16_t divisor = static_cast<int16_t>(resolution >> 10);
    e.size = static_cast<int16_t>(e.size / divisor);
    e.baseSize = static_cast<int16_t>(e.baseSize / divisor);
  }
}

// Returns a magnitude; callers apply the sign. Size 200 gives 66 to 198, as the third is rounded
// down first.
int16_t RandomLegGoal(const ParamEffectState& e, uint32_t r) {
  const int64_t third = e.size / 3;
  return static_cast<int16_t>(third + (int64_t{r} * 2 * third) / kRandomMax);
}

int32_t RandomLegTicks(int32_t ratedPeriod, uint32_t r2) {
  const int64_t jitter = (int64_t{r2} - kJitterHalf) * (ratedPeriod >> 3) / kJitterHalf;
  return static_cast<int32_t>(std::clamp<int64_t>(ratedPeriod + jitter, INT32_MIN, INT32_MAX));
}

// A leg lasts legTicks / 5 calls, at least one, and d is the distance still to go. With goal 100,
// span -100 and n = 100, call 25 has d = -75 and offset 25. When d reaches zero the next goal is
// drawn on the other side of the level, with span measured from the old goal. An offset of 0 is
// stored as 1.
int32_t RandomWalkStep(ParamEffectState& e, bool wide) {
  e.phase = static_cast<uint16_t>(e.phase + 1);
  const int32_t n = (e.legTicks > 4 || e.legTicks < -4) ? e.legTicks / 5 : 1;
  const int32_t d = static_cast<int32_t>(int64_t{e.span} * (n - e.phase) / n);
  int32_t offset = static_cast<int16_t>((e.goal + d) * (wide ? 64 : 1));
  if (offset == 0) offset = 1;
  e.offset = offset;
  const bool rising = e.scale & kScaleWalkRising;
  if ((!rising && d <= 0) || (rising && d >= 0)) {
    const int16_t g = RandomLegGoal(e, EngineRandom());
    if (!rising) {
      e.span = static_cast<int16_t>(e.goal - g);
      e.goal = g;
      e.scale |= kScaleWalkRising;
    } else {
      e.span = static_cast<int16_t>(e.goal + g);
      e.goal = static_cast<int16_t>(-g);
      e.scale &= static_cast<uint8_t>(~kScaleWalkRising);
    }
    e.phase = 0;
  }
  return e.offset;
}

uint32_t EngineRandom() {
  // A 64-bit linear congruential generator; its top 31 bits are uniform.
  gRandomState = gRandomState * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(gRandomState >> 33);
}

// Seed 0 restores the start-up state; equal seeds repeat a sequence only if the draws come in the
// same order.
void SeedEngineRandom(uint32_t seed) {
  gRandomState = 0x853C49E6748FEA9BULL ^ seed;
}

// ---- Effects at the parameter level ----

void LParam::RescaleEffect(int s) {
  ParamEffectState& e = activeRecord->effect;
  // With a mixing submaster, RateEffect derives the period from basePeriod again, and neither the
  // default nor the minimum below applies.
  if (SubmasterMixes(activeRecord->mixSub & 0xFF)) {
    RateEffect(e, s);
  } else {
    const int32_t m = IsIntensity() ? kMinPeriodIntensityMs : kMinPeriodMs;
    if (e.period == 0) {
      e.basePeriod = e.period = kDefaultPeriodMs;
    } else if (e.period < m) {
      e.period = m;
    }
    RateEffect(e, s);
    // The rate can push a valid period under the minimum again: 15 ms at 200 percent gives 7,
    // raised to 10 for intensity.
    if (e.ratedPeriod < m) e.ratedPeriod = m;
  }
  runningEffect.ratedPeriod = e.ratedPeriod;
}

// Does its work only when the fader value has changed. Period and size are copied into the running
// effect as well as the record, so both stay alike.
void LParam::UpdateMixFader(int s) {
  ParamEffectState& e = activeRecord->effect;
  if (e.kind == kEffectNone || !SubmasterMixes(s)) {
    mixLevel = -1;
    return;
  }
  const uint8_t fader = SubmasterFader(s);
  if (fader == mixLevel) return;
  mixActive = 1;
  mixLevel = fader;
  RescaleEffect(s);
  ScaleSizeBySubmaster(e, s);
  runningEffect.size = e.size;
  resyncEffect = 1;
}

void LParam::StartEffect() {
  ParamValueRecord& rec = *activeRecord;
  ParamEffectState& e = rec.effect;
  const PlaybackContext& ctx = gPlaybackContext;
  switch (e.kind) {
    case kEffectNone:
      StopEffect(!effectsPaused);
      return;
    case kEffectWave:
    case kEffectRandom: {
      // Both copies need the wide bit before EffectValue runs, since it selects the 64-times
      // offset.
      if (IsWide()) {
        e.scale |= kScaleWide;
        runningEffect.scale |= kScaleWide;
      } else {
        e.scale &= static_cast<uint8_t>(~kScaleWide);
        runningEffect.scale &= static_cast<uint8_t>(~kScaleWide);
      }
      // Must come before the merge test, which compares the period set here.
      RescaleEffect(ctx.submaster);
      if (IsPanOrTilt() && fixture) fixture->PairFocusEffects(paramIndex);
      if (e.size == 0) e.baseSize = e.size = kDefaultEffectSize;
      if (static_cast<int16_t>(e.startPhase) < 0)
        e.startPhase = 0;
      else if (e.startPhase > 359)
        e.startPhase %= 360;

      const bool mergeMessage =
          ctx.messageId == kCmdManualCommand &&
          (ctx.messageSubcode == kManualSubcodeMergeA || ctx.messageSubcode == kManualSubcodeMergeB);
      if (runningEffect.kind == e.kind && (runningEffect.period == e.period || mergeMessage)) {
        MergeEffect(runningEffect, e);
        EffectValue(runningEffect, kEffectModeAtOnce);
        if (e.kind == kEffectRandom)
          runningEffect.legTicks = RandomLegTicks(runningEffect.ratedPeriod, EngineRandom());
        // The record takes over the merged state, including the running phase and period.
        e = runningEffect;
        if (fixture) {
          fixture->effectSync.phase = static_cast<int16_t>(e.phase - e.startPhase * kPhaseDegree);
          fixture->effectSync.serial = ctx.messageSerial;
          fixture->effectSync.period = static_cast<uint16_t>(e.period);
        }
      } else if (e.kind == kEffectRandom) {
        const uint32_t r = EngineRandom();
        if (r & 1)
          e.scale |= kScaleWalkRising;
        else
          e.scale &= static_cast<uint8_t>(~kScaleWalkRising);
        const int16_t g = RandomLegGoal(e, r);
        // The lowest bit of the draw picks the direction; span is the negated goal, so the first
        // leg starts from offset 0.
        e.goal = (r & 1) ? g : static_cast<int16_t>(-g);
        e.legTicks = RandomLegTicks(e.ratedPeriod, EngineRandom());
        e.offset = 0;
        e.span = static_cast<int16_t>(-e.goal);
        e.phase = 0;
      } else {
        e.phaseCarry = 0;
        const int32_t start64 = e.startPhase * kPhaseDegree;
        // The first wave of a message steps one tick and stores its advance; later ones with the
        // same period add that advance to their own start phase. If the first moved 576, a start
        // of 90 degrees gives 5760 + 576 = 6336. Wrapping covers a negative stored difference.
        if (fixture && fixture->effectSync.serial == ctx.messageSerial &&
            fixture->effectSync.period == static_cast<uint16_t>(e.period)) {
          e.phase = static_cast<uint16_t>(WrapPhase(int64_t{start64} + fixture->effectSync.phase));
          EffectValue(e, kEffectModeAtOnce);
        } else {
          e.phase = static_cast<uint16_t>(start64);
          EffectStep(e, kEffectModeAtOnce);
          if (fixture) {
            fixture->effectSync.phase = static_cast<int16_t>(e.phase - start64);
            fixture->effectSync.serial = ctx.messageSerial;
            fixture->effectSync.period = static_cast<uint16_t>(e.period);
          }
        }
      }
      if (e.ratedPeriod != 0) {
        int64_t m = e.size;
        // Random, sine and triangle shape 1 get 16 x size / period, at least 1: size 200 at 1000
        // ms gives 3. Other shapes get the whole size, as saws and squares jump.
        if (e.kind == kEffectRandom || e.Shape() == 0 || e.Shape() == 1)
          m = int64_t{e.size} * 16 < e.ratedPeriod ? 1 : int64_t{e.size} * 16 / e.ratedPeriod;
        if (IsWide()) m *= 64;
        maxStep = static_cast<uint32_t>(std::max<int64_t>(m, 0));
      }
      return;
    }
    case kEffectFocus:
      if (paramIndex == kIndexPan && fixture) fixture->StartFocusEffect(paramIndex);
      return;
    case kEffectLevel:
    case kEffectStored:
      // Tested before RescaleEffect, which can replace a zero period with the default.
      if (paramIndex == kIndexTilt && e.period == 0) {
        StopEffect(true);
        return;
      }
      RescaleEffect(ctx.submaster);
      return;
    default:
      StopEffect(false);
      return;
  }
}

// Kinds that aren't computed differ by kind and period alone. Phase and offset are left out
// because they change as the effect runs.
bool LParam::EffectsDiffer(const ParamEffectState& a, const ParamEffectState& b) const {
  if (a.kind != b.kind || a.period != b.period) return true;
  if (!isComputedKind(a.kind)) return false;
  return a.size != b.size || a.startPhase != b.startPhase || a.flags != b.flags ||
         a.ratedPeriod != b.ratedPeriod;
}

}  // namespace kelm
