// The console's commands for one parameter (set or nudge a level, turn an
// encoder wheel, edit the effect, store dynamic limits) and the copy
// messages that carry a whole parameter state.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "console/KelmParam.h"
#include "console/PlaybackContext.h"
#include "core/ConsoleLogSink.h"

namespace kelm {

namespace {

enum : uint8_t {
  kOptionInvertWheel = 0x01,
  // A relative move past one limit continues at the opposite limit instead of stopping there.
  kOptionWrap = 0x02,
  // Wheel counts are divided by the wheel step, and small turns are collected until they make a
  // whole step. Without this bit the counts are multiplied by the step.
  kOptionWheelAccumulates = 0x10,
};
constexpr int32_t kMaxEffectSize = 1024;
// Phase and effect flags share one 16-bit message word: the low nine bits are the phase (0 to
// 511), the bits above them the flags.
constexpr uint16_t kPhaseMask = 0x1FF;
constexpr int kFineWheelDivisor = 16;
constexpr int32_t kMinIntensityPeriodMs = 10;
constexpr int32_t kMinPeriodMs = 20;
constexpr int kAutoFitLogKind = 132;
constexpr uint16_t kIndexFraming = 18;
constexpr TaggedTime kTimeCodeLimit = 0x3FFF;  // operands above it are codes

// A payload word in host order; 0 past the message's room.
uint16_t Word(const VMsg& m, int offset) {
  if (offset < 0 || offset + 2 > m.MaxPayload()) return 0;
  uint16_t v;
  // Copied rather than read through a cast pointer, because a payload offset need not be aligned
  // for a 16-bit load.
  std::memcpy(&v, m.Payload() + offset, 2);
  return v;
}
int16_t SignedWord(const VMsg& m, int offset) {
  return static_cast<int16_t>(Word(m, offset));
}
uint8_t Byte(const VMsg& m, int offset) {
  return offset >= 0 && offset < m.MaxPayload() ? m.Payload()[offset] : 0;
}

bool IsFramingIndex(uint16_t index) {
  return index == kIndexFraming || (index >= 39 && index <= 47);
}

bool KindIs023(uint8_t kind) {
  return kind == kEffectNone || kind == kEffectWave || kind == kEffectRandom;
}
bool KindIs23(uint8_t kind) {
  return kind == kEffectWave || kind == kEffectRandom;
}

// Whether the fixture's generic profile handles a reference kind itself.
bool ProfileHandlesKind(uint16_t profile, uint16_t kind, uint16_t paramIndex) {
  switch (profile) {
    case 10:
    case 11:
    case 15:
      // Leaves out kinds 10, 11 and 15: kind 12 gives true, kind 15 gives false.
      return kind < 10 || kind > 15 || (kind >= 12 && kind <= 14);
    case 14:
    case 17:
      // These three kinds count as handled for parameters 7 and 9 only; other kinds except 14 and
      // 17 count whatever the parameter.
      if (kind == 12 || kind == 16 || kind == 25) return paramIndex == 7 || paramIndex == 9;
      return kind != 14 && kind != 17;
    default:
      return false;
  }
}

uint16_t PercentToLevel(int32_t percent) {
  // Clamps first, then rounds to the nearest level: 50 percent gives (12750 + 50) / 100 = 128, and
  // 100 percent gives 255.
  return static_cast<uint16_t>((std::clamp(percent, 0, 100) * 255 + 50) / 100);
}

// A delay or fade nudged by hundredths, keeping the eased (flagged) form.
TaggedTime NudgeTime(TaggedTime code, int32_t hundredths) {
  bool eased = false;
  // Added in 64 bits so that a large nudge cannot overflow. A sum of zero or less, or beyond the
  // longest codable time, becomes kTaggedNoTime.
  const int64_t sum = int64_t{DecodeTaggedTime(code, &eased)} + hundredths;
  if (sum <= 0 || sum > kTaggedLongestHundredths) return kTaggedNoTime;
  return EncodeTaggedTime(static_cast<int32_t>(sum), eased);
}

// The level after a relative move, at a limit (or wrapped to the other one).
uint16_t MoveWithin(int32_t target, uint16_t low, uint16_t high, bool wrap, bool atLowIsLow) {
  // The overshoot is dropped, not carried over: with limits 0 to 255 a target of 260 gives 255, or
  // 0 when wrapping.
  if (target > high) return wrap ? low : high;
  if (target < low || (atLowIsLow && target == low)) return wrap && target < low ? high : low;
  return static_cast<uint16_t>(target);
}

}  // namespace

// Multiplies a wheel value by the fixture's factor and keeps the lost fraction in scaleCarry for
// the next call. With a factor of 0.5, the first count of 1 yields 0 and carries 0.5, the second
// yields 1. Truncation is toward zero, so turns in both directions behave alike. Level, time, size
// and phase wheels share the one carry.
int32_t LParam::ScaleByFixture(int32_t value) {
  const PlaybackContext& ctx = gPlaybackContext;
  if (!fixture || !fixture->WheelScaled(ctx.sourceConsole)) return value;
  const float scaled = static_cast<float>(value) * fixture->wheelFactor + scaleCarry;
  const float whole = std::trunc(scaled);
  scaleCarry = scaled - whole;
  return static_cast<int32_t>(whole);
}

// Runs one console command on the active record. The result tells FinishInstruction what was
// edited: 0 nothing to finish, 1 the level, 2 to 5 parts of the effect, 6 the delay or fade. A
// case that breaks out with 0 therefore leaves references and ownership as they were.
int LParam::ApplyParamInstruction(const VMsg& m) {
  PlaybackContext& ctx = gPlaybackContext;
  ParamValueRecord& r = *activeRecord;
  r.sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  const uint8_t code = m.Subcode();
  // Operands start at byte 4 when the first word is nonzero, else at byte 20; the offsets below
  // are relative to this base.
  const int base = Word(m, 0) != 0 ? 4 : 20;
  const int16_t value = SignedWord(m, base);
  ParamEffectState& e = r.effect;
  const uint8_t kind = e.kind;
  const bool wrap = (options & kOptionWrap) != 0;
  ParamDynamicState* ds = dynamicState;
  int result = 0;

  auto wheel = [&](bool fine) {
    // A wheel takes over at once, so the rest of a running delay or fade is dropped before the
    // jump.
    fadeLeftMs = delayLeftMs = 0;
    int32_t v = ScaleByFixture(value);
    if ((options & kOptionInvertWheel) && !IsIntensity()) v = -v;
    const int32_t unit = fine ? kFineWheelDivisor : std::max<int16_t>(wheelStep, 1);
    int32_t step;
    if (fine || (options & kOptionWheelAccumulates)) {
      step = v / unit;
      if (step == 0) {
        // Turns too small for a whole step add up here. With the fine divisor of 16, four turns of
        // 5 reach 20, which gives one step and leaves 4 for the next turn.
        int32_t acc = wheelAccumulator + v;
        if (acc >= unit) {
          step = 1;
          acc -= unit;
        } else if (acc <= -unit) {
          step = -1;
          acc += unit;
        }
        wheelAccumulator = static_cast<int8_t>(std::clamp<int32_t>(acc, -127, 127));
      }
    } else {
      step = unit * v;
    }
    // Counts from the level without the effect's offset; otherwise a turn during a running effect
    // would build the momentary swing into the new level.
    const int32_t target = int32_t{LevelWithoutOffset()} + step;
    outputMode = 2;
    JumpToLevel(MoveWithin(target, lowLimit, highLimit, wrap, true));
    return 1;
  };

  switch (code) {
    case 1:
      // A negative value is raised to 0 before the unsigned cast; -1 would otherwise turn into
      // 65535 and clamp to the high limit.
      SetGoal(std::clamp<uint16_t>(static_cast<uint16_t>(std::max<int16_t>(value, 0)), lowLimit, highLimit),
              r.delay, r.fade, false);
      result = 1;
      break;
    case 2:
      SetGoal(MoveWithin(int32_t{LevelWithoutOffset()} + value, lowLimit, highLimit, wrap, false), r.delay,
              r.fade, false);
      result = 1;
      break;
    case 3:
      result = wheel(false);
      break;
    case 34:
      result = wheel(true);
      break;
    case 4:
    case 5:
      if (ds) {
        SetGoal(code == 4 ? ds->lowLimit : ds->highLimit, r.delay, r.fade, false);
        result = 1;
      }
      break;
    case 6:
    case 7:
      // Stores the current level as a dynamic limit, which codes 4 and 5 later use as their goal.
      // The result stays 0 because the parameter's own state does not change.
      if (ds) (code == 6 ? ds->lowLimit : ds->highLimit) = r.level;
      break;
    case 8:
      // The message carries a whole state, so ApplyInstruction does its own bookkeeping and
      // FinishInstruction is bypassed.
      effectsPaused = 0;
      ApplyInstruction(m);
      return 0;
    case 9: {
      const TaggedTime delay = Word(m, base), fade = Word(m, base + 2);
      // An operand of 0x3FFF or less leaves its time alone, so one message can change only the
      // delay or only the fade.
      if (delay > kTimeCodeLimit) r.delay = delay;
      if (fade > kTimeCodeLimit) r.fade = fade;
      result = 6;
      break;
    }
    case 41:
      r.fade = NudgeTime(r.fade, ScaleByFixture(value));
      result = 6;
      break;
    case 42:
      r.delay = NudgeTime(r.delay, ScaleByFixture(value));
      result = 6;
      break;
    case 10: {
      const uint8_t k = value < 0 || value > kEffectKeep ? uint8_t{kEffectNone} : static_cast<uint8_t>(value);
      if (k == kind) break;
      // Switching to a kind from wave to focus keeps size, phase and flags. The kinds handled last
      // start from a blank effect that inherits just the periods.
      if (k >= kEffectWave && k <= kEffectFocus) {
        e.kind = k;
      } else if (k == kEffectNone) {
        e.kind = kEffectNone;
      } else {
        ParamEffectState fresh;
        fresh.kind = k;
        fresh.basePeriod = e.basePeriod;
        fresh.period = e.period;
        fresh.ratedPeriod = e.ratedPeriod;
        e = fresh;
      }
      result = 2;
      break;
    }
    case 11:
      e.basePeriod = e.period = value;
      result = 3;
      break;
    case 12:
    case 13:
    case 32:
    case 33: {
      if ((code == 12 || code == 13) && (kind == kEffectNone || kind == kEffectKeep)) break;
      int32_t v = value;
      if (code == 32 || code == 33) {
        const uint16_t p = fixture ? fixture->profileNumber : 0;
        // For fixtures outside these profiles a running wave or random effect is ended first, and
        // the pending fade is cancelled.
        if (!((p >= 10 && p <= 17) || p == 25)) {
          if (KindIs23(kind)) {
            StopEffect(false);
            e.kind = kEffectNone;
          }
          if (code == 33) {
            // Divides by 16 and keeps the remainder: a turn of 20 gives 1 and leaves 4, the next
            // 20 makes 24, giving 1 and leaving 8. The remainder stays within -15 to 15 and so
            // fits the signed byte.
            int32_t acc = wheelAccumulator + v;
            v = acc / kFineWheelDivisor;
            acc -= v * kFineWheelDivisor;
            wheelAccumulator = static_cast<int8_t>(acc);
          }
          fadeLeftMs = delayLeftMs = 0;
        }
      }
      // Tests the kind anew instead of the copy taken at the start, since the block above may just
      // have ended the effect.
      if (e.kind >= kEffectWave && e.kind <= kEffectFocus) {
        // Scales the turn to the size of the period. At 600 a turn of 3 adds 30, but a turn of 1
        // adds just 1 for fine setting. At 102 a turn of -4 would pass below 100, so it is
        // quartered and gives 101.
        if (code == 13) {
          if (e.period < 100 || e.period + v < 100)
            v /= 4;
          else if (e.period > 500 && (v < -1 || v > 1))
            v *= 10;
        }
        // The lower bound keeps these kinds from reaching a zero or negative period; the other
        // kinds, in the branch below, take the sum as it is.
        e.period = std::max(e.period + v, IsIntensity() ? kMinIntensityPeriodMs : kMinPeriodMs);
      } else {
        e.period += v;
      }
      e.basePeriod = e.period;
      result = 3;
      break;
    }
    case 14:
    case 15:
      if (KindIs23(kind)) {
        // Wave and random take fixed periods here; other running kinds take the periods that codes
        // 16 and 17 stored.
        e.basePeriod = e.period = code == 14 ? 500 : 100;
      } else if (kind == kEffectNone) {
        break;
      } else if (ds) {
        e.basePeriod = e.period = code == 14 ? ds->spare[0] : ds->spare[1];
      }
      result = 3;
      break;
    case 16:
    case 17:
      if (kind != kEffectNone && ds) ds->spare[code - 16] = static_cast<uint16_t>(e.period);
      break;
    case 18:
      if (kind == kEffectNone || kind == kEffectKeep) break;
      e.size = e.baseSize = static_cast<int16_t>(std::clamp<int32_t>(value, 0, kMaxEffectSize));
      result = 4;
      break;
    case 19:
    case 20:
      if (kind == kEffectNone || kind == kEffectKeep) break;
      e.size = e.baseSize =
          static_cast<int16_t>(std::clamp<int32_t>(e.size + ScaleByFixture(value), 0, kMaxEffectSize));
      result = 4;
      break;
    case 21:
      if (!KindIs023(kind)) break;
      e.size = e.baseSize = IsPanOrTilt() ? 50 : 200;
      result = 4;
      break;
    case 22: {
      if (!KindIs023(kind)) break;
      // Finds the largest swing that stays within the limits. With limits 0 to 255 and level 200
      // there is room for 55 above and 200 below: a two-sided effect gets 2 * 55 = 110, a
      // one-sided upward one 55.
      const int32_t up = int32_t{highLimit} - r.level, down = int32_t{r.level} - lowLimit;
      int32_t size;
      if (e.flags & kEffectOneSidedUp)
        size = up;
      else if (e.flags & kEffectOneSidedDown)
        size = down;
      else
        size = 2 * std::min(up, down);
      // Finer parameters use a coarser size unit: a resolution of 4096 divides the size by 4. The
      // test above 1024 also keeps the divisor at 1 or more.
      if (resolution > 1024) size /= resolution >> 10;
      size = std::min(size, kMaxEffectSize);
      if (size <= 0) {
        ConsoleLog(kAutoFitLogKind, "Note: Cannot auto-fit Dynamic Size because of bias");
        break;
      }
      e.size = e.baseSize = static_cast<int16_t>(size);
      result = 4;
      break;
    }
    case 23:
    case 24:
      // Codes 23 and 24 fill spare words 2 and 3; codes 30 and 31 use words 4 and 5 for flags and
      // phase.
      if (KindIs23(kind) && ds) ds->spare[code - 21] = static_cast<uint16_t>(e.size);
      break;
    case 25:
      if (!KindIs023(kind)) break;
      e.startPhase = static_cast<uint16_t>(value) & kPhaseMask;
      e.flags = static_cast<uint16_t>(value) & ~kPhaseMask;
      result = 5;
      break;
    case 26:
    case 27: {
      if (!KindIs023(kind)) break;
      const bool scaled = fixture && fixture->WheelScaled(ctx.sourceConsole);
      int32_t phase = e.startPhase + ScaleByFixture(value);
      // With wheel scaling the phase runs round a circle of 360, so 350 + 20 gives 10 and 0 - 10
      // gives 350. Without it the phase stops at 0 and 511.
      phase = scaled ? ((phase % 360) + 360) % 360 : std::clamp<int32_t>(phase, 0, kPhaseMask);
      e.startPhase = static_cast<uint16_t>(phase);
      result = 5;
      break;
    }
    case 28:
    case 29:
      if (!KindIs023(kind)) break;
      e.startPhase = code == 28 ? 0 : 180;
      result = 5;
      break;
    case 30:
    case 31:
      if (KindIs23(kind) && ds)
        ds->spare[code - 26] = static_cast<uint16_t>(e.flags | (e.startPhase & kPhaseMask));
      break;
    case 35: {
      // First half of a two-step swing: the present level is noted before the effect stops and
      // kept as one end. A later call with a nonzero value and no effect running swings between it
      // and the level of that moment.
      if (value == 0 || kind != kEffectNone) {
        const uint16_t here = r.level;
        StopEffect(true);
        activeRecord->effect.swingLevel = here;
        break;
      }
      // Must be read before the reset below, which clears it with the rest of the effect. Equal
      // levels leave nothing to swing between.
      const uint16_t other = e.swingLevel;
      if (r.level == other) break;
      if (value == 1) e = ParamEffectState{};
      SetupSwing(e, r.level, other, resolution);
      e.kind = kEffectWave;
      if (e.period == 0) e.basePeriod = e.period = 500;
      r.presetRef = r.paletteRef = 0;
      r.refLive = 0;
      result = 2;
      break;
    }
    case 36: {
      const uint16_t shape = static_cast<uint16_t>((value & 7) << kEffectShapeShift);
      if (kind == kEffectNone || kind == kEffectWave) {
        e.flags = static_cast<uint16_t>((e.flags & ~kEffectShapeMask) | shape);
        result = 5;
      } else if (kind == kEffectRandom) {
        e.kind = kEffectWave;
        e.flags = static_cast<uint16_t>((e.flags & ~kEffectShapeMask) | shape);
        result = 2;
      }
      break;
    }
    case 37:
    case 38:
    case 39: {
      if (!KindIs023(kind)) break;
      uint16_t bits, set;
      if (code == 37) {
        bits = kEffectOneSidedUp | kEffectOneSidedDown;
        // The two low bits of the value land in bits 9 and 10, directly above the phase.
        set = static_cast<uint16_t>((value & 3) << 9);
      } else {
        bits = code == 38 ? kEffectBackwards : kEffectEasedSpeed;
        set = value ? bits : 0;
      }
      e.flags = static_cast<uint16_t>((e.flags & ~bits) | set);
      result = 5;
      break;
    }
    case 40: {
      if (kind == kEffectKeep) break;
      ParamEffectState fresh;
      fresh.kind = std::min<uint8_t>(Byte(m, base + 2), kEffectKeep);
      fresh.basePeriod = fresh.period = SignedWord(m, base + 4);
      fresh.baseSize = fresh.size =
          static_cast<int16_t>(std::clamp<int32_t>(SignedWord(m, base + 6), 0, kMaxEffectSize));
      const uint16_t w = Word(m, base + 8);
      fresh.startPhase = w & kPhaseMask;
      fresh.flags = w & ~kPhaseMask;
      e = fresh;
      const uint16_t bits = static_cast<uint16_t>(value);
      const uint16_t number = Word(m, base + 14);
      const uint16_t savedTimes = ctx.applyTimes, savedEffects = ctx.applyEffects;
      // The recalls below run with times and effects switched off, so they act on the value while
      // the effect just built stays the edited one. Both settings are put back afterwards.
      ctx.applyTimes = ctx.applyEffects = 0;
      if (bits & 2) {
        uint16_t level = number;
        // For intensity the number is a percentage; 254 and above are codes for zero, not levels.
        if (IsIntensity()) level = number >= 254 ? 0 : PercentToLevel(number);
        r.presetRef = r.paletteRef = 0;
        r.refLive = 0;
        SetGoal(std::clamp(level, lowLimit, highLimit), r.delay, r.fade, false);
      }
      if (fixture) {
        if (bits & 4) fixture->RecallPreset(paramIndex, number);
        if (bits & 8) fixture->RecallPalette(paramIndex, number, IsColorGroupIndex(paramIndex) ? 1 : 2);
        if (bits & 0x10) fixture->FurtherRecall(paramIndex, number);
      }
      ctx.applyTimes = savedTimes;
      ctx.applyEffects = savedEffects;
      result = 2;
      break;
    }
    default:
      if (code != 0 && code <= 42) break;
      if (!IsFramingIndex(paramIndex)) break;
      if (code == 53) {
        // One above the middle of the range: limits 0 to 255 give 127 + 1 = 128.
        SetGoal(static_cast<uint16_t>((highLimit + lowLimit) / 2 + 1), r.delay, r.fade, false);
        result = 1;
      } else if (fixture) {
        fixture->PermuteFraming(paramIndex, code, value);
      }
      break;
  }
  FinishInstruction(result);
  return result;
}

// Common end of a console command. An edited value no longer belongs to its cue, so the cue
// reference goes and the parameter returns to its base layer; what else is cleared depends on the
// result code.
void LParam::FinishInstruction(int result) {
  if (result == 0) return;
  const PlaybackContext& ctx = gPlaybackContext;
  goalPending = 1;
  effectsPaused = 0;
  if (fixture) fixture->downloadPending = 0;
  activeRecord->cueRef = 0;
  ResetToBaseLayer();
  ParamValueRecord& r = layers[0];
  // Without a submaster in the context, an owner whose high byte is set is kept.
  if (ctx.submaster != 0 || (r.ownerSub >> 8) == 0) r.ownerSub = r.mixSub = 0;
  if (result == 1) {
    r.refLive = 0;
    r.paletteRef = 0;
  } else if (result >= 2 && result <= 5) {
    if (!hasEffects) {
      StopEffect(true);
      return;
    }
    const uint8_t kind = r.effect.kind;
    // Makes the present level the goal again, so that an edited effect of the remaining kinds has
    // a level to run around.
    if (kind != kEffectNone && kind != kEffectLevel && kind != kEffectStored && kind != kEffectKeep)
      SetGoal(r.level, r.delay, r.fade, false);
    changeFlags |= kChangeEffect;
    // A preset whose effect was live no longer describes the edited effect, so its reference is
    // dropped. A preset that supplied only the value stays referenced.
    if (r.refLive || kind == kEffectLevel || kind == kEffectStored) {
      r.refLive = 0;
      r.presetRef = 0;
    }
    r.paletteRef = 0;
  } else if (result == 6) {
    changeFlags |= kChangeDelay | kChangeFade;
  }
}

// Applies a copied state in order: times, effect, then the value or reference. Word 4 holds flags
// saying which of the first two are present; word 8 holds the reference kind, where 0 means the
// message brings no value.
int LParam::ApplyInstruction(const VMsg& m) {
  PlaybackContext& ctx = gPlaybackContext;
  goalPending = 1;
  if (fixture) fixture->downloadPending = 0;
  ParamValueRecord& r = *activeRecord;
  const uint16_t flags = Word(m, 4);
  if (flags & 0x100) {
    r.delay = Word(m, 16);
    r.fade = Word(m, 18);
    changeFlags |= kChangeDelay | kChangeFade;
  }
  if ((flags & 0x200) && hasEffects) {
    ParamEffectState& e = r.effect;
    // Limited before narrowing to a byte; a word of 0x0100 would otherwise be cut to 0 and read as
    // a different kind.
    const uint8_t kind = std::min<uint16_t>(Word(m, 20), kEffectKeep);
    if (!(kind == kEffectKeep && e.kind == kEffectKeep)) {
      if (kind >= kEffectWave && kind <= kEffectFocus) {
        e.kind = kind;
      } else {
        ParamEffectState fresh;
        fresh.kind = kind;
        fresh.basePeriod = e.basePeriod;
        fresh.period = e.period;
        fresh.ratedPeriod = e.ratedPeriod;
        e = fresh;
      }
    }
    e.basePeriod = e.period = SignedWord(m, 22);
    if (KindIs23(e.kind)) {
      e.baseSize = e.size = static_cast<int16_t>(std::clamp<int32_t>(SignedWord(m, 24), 0, kMaxEffectSize));
      const uint16_t w = Word(m, 26);
      e.startPhase = w & kPhaseMask;
      e.flags = w & ~kPhaseMask;
    }
    changeFlags |= kChangeEffect;
  }
  const uint16_t refKind = Word(m, 8);
  if (refKind == 0) return 1;

  const TaggedTime savedDelay = r.delay, savedFade = r.fade;
  // The whole context is saved because the override times and the recalls may change it; it is
  // restored before returning.
  const PlaybackContext savedCtx = ctx;
  const TaggedTime overrideDelay = Word(m, 10), overrideFade = Word(m, 12);
  const bool override = overrideDelay != 0 || overrideFade != 0;
  if (override) {
    if (overrideDelay) r.delay = overrideDelay;
    if (overrideFade) r.fade = overrideFade;
    ctx.timingMode = kTimingUnchanged;
    ctx.applyTimes = 0;
  }
  const uint16_t n = Word(m, 6);
  switch (refKind) {
    case 1:
      ApplyPresetInstruction(m);
      break;
    case 2:
      if (fixture) fixture->ReferenceOperation(paramIndex);
      break;
    case 3:
      if (fixture) fixture->RecallPreset(paramIndex, n);
      // When the recall did not leave preset n on the parameter and the message also carries a
      // level, that level is used instead.
      if (activeRecord->presetRef != n && (flags & 4)) ApplyPresetInstruction(m);
      break;
    case 4:
    case 5:
      if (fixture) fixture->RecallPalette(paramIndex, n, refKind == 4 ? 1 : 2);
      if (activeRecord->paletteRef != n && (flags & 4)) ApplyPresetInstruction(m);
      break;
    default:
      break;
  }
  // Fetched again because a recall may have made another layer the active record.
  ParamValueRecord& now = *activeRecord;
  SetGoal(now.level, now.delay, now.fade, false);
  // The override times served this one move; the record gets its own delay and fade back.
  if (override) {
    now.delay = savedDelay;
    now.fade = savedFade;
  }
  ctx = savedCtx;
  return 1;
}

int LParam::ApplyPresetInstruction(const VMsg& m) {
  const PlaybackContext& ctx = gPlaybackContext;
  const uint16_t flags = Word(m, 4);
  const uint16_t kind = Word(m, 8);
  const uint16_t profile = fixture ? fixture->profileNumber : 0;
  if ((flags & 4) && !IsIntensity() && !IsPanOrTilt() && ProfileHandlesKind(profile, kind, paramIndex))
    return 0;
  int32_t level;
  // Three sources for the level: flag 1 adds to the current output, flag 4 takes the level in word
  // 34 as it stands, otherwise word 6 holds it, which pan and tilt scale to their range.
  if (flags & 1) {
    level = SignedWord(m, 6) + int32_t{currentOutput};
  } else if (flags & 4) {
    level = Word(m, 34);
  } else {
    level = Word(m, 6);
    if (IsPanOrTilt()) {
      // Values above 1024 are brought down from 16 bits: 32768 becomes 512, and with a high limit
      // of 4095 the level is 512 * 4095 / 1024 = 2047.
      if (level > 1024) level /= 64;
      level = level * highLimit / 1024;
    }
  }
  ParamValueRecord& r = *activeRecord;
  r.level = static_cast<uint16_t>(std::clamp<int32_t>(level, lowLimit, highLimit));
  r.refLive = 0;
  r.paletteRef = 0;
  r.cueRef = 0;
  r.sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  ResetToBaseLayer();
  ParamValueRecord& base = layers[0];
  if ((base.ownerSub >> 8) == 0) base.ownerSub = base.mixSub = 0;
  effectsPaused = 0;
  return 1;
}

}  // namespace kelm
