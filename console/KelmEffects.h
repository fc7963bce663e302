#pragma once
// Effects of the parameter engine: periodic waves (sine, triangle, sawtooth,
// square) and a random walk that move a parameter's output around its
// level. Phases count 1/64 degree (23040 a turn); a wave value w runs from
// -32767 to 32767 and the offset is w x size / 65536 (half the size either
// side of the level, the whole size for one-sided waves).
// Integer arithmetic, no allocation; play-tick thread only.
#include <cstdint>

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

// Nearest integer to 32767 x sin(degree), degree 0 to 360.
int16_t SineTable(int degree);
// The sine at a 16.16 fixed-point angle in degrees (any value, wrapped),
// interpolated between whole degrees.
int32_t SineAt16(int64_t degrees16);

// The wave value of the effect's shape at its phase, -32767 to 32767.
int32_t WaveValue(const ParamEffectState& effect);
// Computes and stores the effect's offset (mode: kEffectModeAtOnce sets
// currentSize to size, kEffectModeNoRamp keeps it, anything else ramps).
int32_t EffectValue(ParamEffectState& effect, int mode);
// Advances the phase by one tick interval (the countdown value of the tick),
// then EffectValue.
int32_t EffectStep(ParamEffectState& effect, int mode);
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
