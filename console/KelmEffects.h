#pragma once
// Effects of the parameter engine: periodic waves (sine, triangle, sawtooth,
// square) and a random walk that move a parameter's output around its
// level. Phases count 1/64 degree (23040 a turn); a wave value w runs from
// -32767 to 32767 and the offset is w x size / 65536 (half the size either
// side of the level, the whole size for one-sided waves).
// Integer arithmetic, no allocation; play-tick thread only.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <bit>
#include <cstddef>

#include "console/TickInterval.h"

namespace kelm {

enum : uint8_t {
  kEffectNone = 0,
  kEffectLevel = 1,  // stored only: its period follows the rate
  kEffectWave = 2,
  kEffectRandom = 3,
  kEffectFocus = 4,   // the 3D focus draws it
  kEffectStored = 5,  // stored only
  kEffectKeep = 6,    // keep the running effect unchanged
};

// Effect flags.
enum : uint16_t {
  kEffectShapeMask = 0x7000,  // bits 12 to 14
  kEffectBackwards = 0x8000,
  kEffectEasedSpeed = 0x0800,
  kEffectOneSidedUp = 0x0400,
  kEffectOneSidedDown = 0x0200,
};
constexpr int kEffectShapeShift = 12;

enum : uint8_t {
  kShapeSine = 0,
  kShapeFallingSaw = 2,
  kShapeSquare = 4,
  kShapeRisingSaw = 5,
  kShapeSteppedSine = 6,  // advances only when stepped explicitly
};

// Effect scale bits.
enum : uint8_t {
  kScaleWide = 0x1,        // 16-bit parameter: offsets at 64 times the size
  kScaleWalkRising = 0x2,  // random walk: direction of the next leg
};

constexpr int32_t kPhaseTurn = 23040;  // 360 degrees in 1/64 degree
constexpr int32_t kPhaseDegree = 64;
constexpr int kEffectModeRamp = 1;        // any mode other than these two ramps the size
constexpr int kEffectModeAtOnce = 0;      // currentSize = size
constexpr int kEffectModeNoRamp = -8450;  // currentSize as it is

struct ParamEffectState {
  // What a running wave reads every tick comes first.
  uint8_t kind = kEffectNone;
  uint8_t scale = 0;
  uint16_t flags = 0;
  uint16_t phase = 0;       // 1/64 degree; the random walk's step counter
  int16_t size = 0;         // after the submaster fader, 0 to 1024
  int32_t currentSize = 0;  // x 1024, ramping toward size
  int32_t sizeStep = 0;     // x 1024 per call
  int32_t ratedPeriod = 0;  // after the submaster rate
  int32_t offset = 0;       // added to the level
  // Phase advance below one sixty-fourth of a degree carried to the next
  // tick, in units of 1/ratedPeriod (so slow waves still move).
  int32_t phaseCarry = 0;

  int32_t basePeriod = 0;  // ms per cycle as recorded
  int32_t period = 0;      // after the submaster fader
  int16_t baseSize = 0;
  uint16_t startPhase = 0;  // whole degrees
  uint8_t owner = 0;        // submaster that owns the effect
  int16_t goal = 0;         // random walk: goal of the leg
  int32_t legTicks = 0;     // random walk: rated period at the start
  int16_t span = 0;         // random walk: distance of the leg
  uint16_t swingLevel = 0;

  uint8_t Shape() const { return static_cast<uint8_t>((flags & kEffectShapeMask) >> kEffectShapeShift); }
};

constexpr int32_t kWaveLimit = 32767;

// Nearest integer to 32767 x sin(degree), degree 0 to 360.
extern const std::array<int16_t, 361> gSineDegrees;

// The sine from one whole degree d to the next, for the wave's 1/64-degree
// interpolation a + (b - a) x f / 64 (a, b the table at d and d + 1, f the
// sixty-fourths): base64 is 64 a, plus 63 where the sine falls so that the
// shift rounds toward zero as that division does, and step is b - a; the
// value is (base64 + step x f) >> 6.
struct SinePiece {
  int32_t base64;
  int32_t step;
};
extern const std::array<SinePiece, 360> gSinePieces;

// The same interpolated sine at every sixty-fourth of a degree of one turn
// ((base64 + step x f) >> 6 of the phase's piece): the plain wave's value in
// one read.
extern const std::array<int16_t, kPhaseTurn> gSineSixtyFourths;

// The wave functions below are in line: the play tick runs them for every
// parameter with a running wave.

inline int16_t SineTable(int degree) {
  return gSineDegrees[static_cast<size_t>(std::clamp(degree, 0, 360))];
}

// The sine raised by 32767 (0 to 65534) from one whole degree d to the
// next, for the 16.16 interpolation of the eased fade: raised is a + 32767
// (a, b the table at d and d + 1) and step is b - a.
struct RaisedSinePiece {
  int32_t raised;
  int32_t step;
};
extern const std::array<RaisedSinePiece, 360> gRaisedSinePieces;

// 32767 plus the sine at a 16.16 fixed-point angle in degrees (any value,
// wrapped), interpolated between whole degrees: the eased fade's curve.
[[gnu::always_inline]] inline int32_t RaisedSineAt16(int64_t degrees16) {
  constexpr int64_t kTurn16 = int64_t{360} << 16;
  int64_t d = degrees16;
  if (d < 0 || d >= kTurn16) [[unlikely]] {
    d %= kTurn16;
    if (d < 0) d += kTurn16;
  }
  const int32_t frac = static_cast<int32_t>(d & 0xFFFF);
  const RaisedSinePiece& piece = gRaisedSinePieces[static_cast<size_t>(d >> 16)];
  // |step| is below 600 and frac below 65536: the product fits 32 bits.
  return piece.raised + ((piece.step * frac) >> 16);
}

// The sine at a 16.16 fixed-point angle in degrees (any value, wrapped),
// interpolated between whole degrees.
inline int32_t SineAt16(int64_t degrees16) {
  return RaisedSineAt16(degrees16) - kWaveLimit;
}

// A phase wrapped into one turn.
inline int32_t WrapPhase(int64_t p) {
  if (p >= 0 && p < kPhaseTurn) return static_cast<int32_t>(p);
  if (p >= kPhaseTurn && p < 2 * kPhaseTurn) return static_cast<int32_t>(p - kPhaseTurn);
  int64_t r = p % kPhaseTurn;
  if (r < 0) r += kPhaseTurn;
  return static_cast<int32_t>(r);
}

// The flags of a plain sine: none of these set. kPlainSine in the functions
// below says the caller found them clear, the scale's wide bit clear too
// (IsPlainNarrowSine) and the phase within one turn.
constexpr uint16_t kEffectNotPlainSine =
    kEffectShapeMask | kEffectEasedSpeed | kEffectBackwards | kEffectOneSidedUp | kEffectOneSidedDown;

// Whether an effect is a plain sine on a narrow (8-bit) parameter: its
// kind, scale and flags, the effect's first four bytes, tested in one word.
static_assert(offsetof(ParamEffectState, scale) == 1 && offsetof(ParamEffectState, flags) == 2 &&
              std::endian::native == std::endian::little);
[[gnu::always_inline]] inline bool IsPlainNarrowSine(const ParamEffectState& e) {
  constexpr uint32_t kNotPlainNarrow = uint32_t{kEffectNotPlainSine} << 16 | uint32_t{kScaleWide} << 8;
  uint32_t head;
  std::memcpy(&head, &e, sizeof head);
  return (head & kNotPlainNarrow) == 0;
}

// The wave value of the effect's shape at its phase, -32767 to 32767.
template <bool kPlainSine = false>
[[gnu::always_inline]] inline int32_t WaveValue(const ParamEffectState& e) {
  constexpr int32_t kQuarter64 = 90 * kPhaseDegree;         // 5760
  constexpr int32_t kThreeQuarters64 = 270 * kPhaseDegree;  // 17280
  // The three straight pieces of the triangle, from which the saws are made.
  const auto rising = [](int32_t p64) { return p64 * 256 / 45; };
  const auto falling = [](int32_t p64) { return kWaveLimit - (p64 - kQuarter64) * 256 / 45; };
  const auto risingTail = [](int32_t p64) { return (p64 - kThreeQuarters64) * 256 / 45 - kWaveLimit; };
  const int32_t p64 = kPlainSine || e.phase < kPhaseTurn ? e.phase : WrapPhase(e.phase);
  const uint8_t shape = e.Shape();
  // The sine first: the usual wave, tested before the table of the others.
  if constexpr (kPlainSine) return gSineSixtyFourths[static_cast<uint32_t>(p64)];
  if (shape == kShapeSine || shape == kShapeSteppedSine) [[likely]] {
    const SinePiece& piece = gSinePieces[static_cast<uint32_t>(p64) >> 6];
    return (piece.base64 + piece.step * (p64 & 63)) >> 6;
  }
  const bool first = p64 < kQuarter64, middle = !first && p64 < kThreeQuarters64;
  switch (shape) {
    case kShapeFallingSaw:
      return first ? -rising(p64) : middle ? falling(p64) : -risingTail(p64);
    case kShapeSquare:
      return middle ? kWaveLimit : -kWaveLimit;
    case kShapeRisingSaw:
      return first ? rising(p64) : middle ? -falling(p64) : risingTail(p64);
    default:  // 1, 3, 7: triangle
      return first ? rising(p64) : middle ? falling(p64) : risingTail(p64);
  }
}

// Computes and stores the effect's offset (mode: kEffectModeAtOnce sets
// currentSize to size, kEffectModeNoRamp keeps it, anything else ramps).
template <bool kPlainSine = false>
[[gnu::always_inline]] inline int32_t EffectValue(ParamEffectState& e, int mode) {
  int32_t w = WaveValue<kPlainSine>(e);
  if constexpr (!kPlainSine) {
    if (e.flags & kEffectOneSidedUp)
      w += kWaveLimit;
    else if (e.flags & kEffectOneSidedDown)
      w -= kWaveLimit;
  }
  const int32_t full = int32_t{e.size} * 1024;
  if (mode == kEffectModeAtOnce) {
    e.currentSize = full;
  } else if (mode != kEffectModeNoRamp && e.currentSize != full) {
    const int64_t step = std::abs(int64_t{e.sizeStep});
    if (e.currentSize < full)
      e.currentSize = static_cast<int32_t>(std::min<int64_t>(full, e.currentSize + step));
    else if (e.currentSize > full)
      e.currentSize = static_cast<int32_t>(std::max<int64_t>(full, e.currentSize - step));
  }
  const int32_t c = e.currentSize >> 10;
  const int32_t product = w * c + kWaveLimit;
  e.offset = !kPlainSine && (e.scale & kScaleWide) ? product >> 10 : product >> 16;
  return e.offset;
}

// Advances the phase by one tick interval (the countdown value of the tick),
// then EffectValue. advance is kPhaseTurn x that interval (the play tick's
// ticks of a list work it out once).
template <bool kPlainSine = false>
[[gnu::always_inline]] inline int32_t EffectStep(ParamEffectState& e, int mode, int64_t advance) {
  if (e.ratedPeriod <= 0) return e.offset;
  if (mode == kEffectModeAtOnce && e.Shape() == kShapeSteppedSine) return e.offset;
  // 23040 x tick / period, with the remainder carried so that slow waves
  // still move and no period runs slow.
  const int64_t numerator = advance + e.phaseCarry;
  int64_t d;
  if (kPlainSine) {  // the tick's plain wave: one division, no test of its width
    d = numerator / e.ratedPeriod;
    e.phaseCarry = static_cast<int32_t>(numerator % e.ratedPeriod);
  } else if (numerator >= 0 && numerator <= INT32_MAX) [[likely]] {  // the usual tick: 32-bit division
    const uint32_t n = static_cast<uint32_t>(numerator), period = static_cast<uint32_t>(e.ratedPeriod);
    d = n / period;
    e.phaseCarry = static_cast<int32_t>(n % period);
  } else {
    d = numerator / e.ratedPeriod;
    e.phaseCarry = static_cast<int32_t>(numerator % e.ratedPeriod);
  }
  if (!kPlainSine && (e.flags & kEffectEasedSpeed)) {
    const int32_t s = SineTable(e.phase / kPhaseDegree);
    d = d * (65536 - s) / 65536;
  }
  if (!kPlainSine && (e.flags & kEffectBackwards)) d = -d;
  int64_t p = e.phase + d;
  if (static_cast<uint64_t>(p) >= uint64_t{kPhaseTurn}) p = WrapPhase(p);
  e.phase = static_cast<uint16_t>(p);
  return EffectValue<kPlainSine>(e, mode);
}
template <bool kPlainSine = false>
[[gnu::always_inline]] inline int32_t EffectStep(ParamEffectState& e, int mode) {
  return EffectStep<kPlainSine>(e, mode, int64_t{kPhaseTurn} * gTickInterval.countdownMs);
}
// Lets an incoming wave take over the running one without a jump.
void MergeEffect(ParamEffectState& running, ParamEffectState& incoming);
void ScaleSizeBySubmaster(ParamEffectState& effect, int submaster);
void RateEffect(ParamEffectState& effect, int submaster);
// A one-sided swing from one level to another.
void SetupSwing(ParamEffectState& effect, uint16_t from, uint16_t to, uint16_t resolution);
// Draws the random walk's next leg goal: between a third of the size and the
// size, sign from the draw.
int16_t RandomLegGoal(const ParamEffectState& effect, uint32_t r);
// The random walk's rated period with up to an eighth of jitter.
int32_t RandomLegTicks(int32_t ratedPeriod, uint32_t r2);
// One tick of a running random walk: the offset of this tick.
int32_t RandomWalkStep(ParamEffectState& effect, bool wide);

// The process-wide uniform 31-bit generator (0 to 2^31 - 1).
uint32_t EngineRandom();
void SeedEngineRandom(uint32_t seed);

}  // namespace kelm
