/*
 * Mixes the intensity that several submasters give one fixture: each has an entry with its own
 * level, fade, effect and fader, and the highest output on the highest active layer wins.
 * StoreSubmasterValue sets up an entry's fade, TickFades moves the entries and picks the winner,
 * and WinnerOutput, WinnerTimes and WinnerLevel read the entry it picked. The bit masks say which
 * entries are active, fading, releasing or running an effect, and must change together with the
 * entries. Positions are 16.16 fixed point, held before the fader unless throughFader says they
 * are already scaled.
 */
#include "console/IntensitySubmasterTable.h"

#include <algorithm>
#include <cstdlib>

#include "console/KelmParam.h"
#include "console/PlaybackContext.h"
#include "console/SubmasterTable.h"
#include "console/TickInterval.h"

namespace kelm {

namespace {

constexpr uint8_t kRecallKeepsEffectApart = 0x02;  // recallSubcode bit 1
constexpr int32_t kMsPerHundredth = 10;
constexpr int32_t kMsPerSecond = 1000;

uint32_t BitOf(int s) {
  return 1u << (s - 1);
}

// Level 200 under a fader at 128 gives 200 * 128 / 255 = 100, rounded down.
uint16_t Scale(int32_t level, uint8_t fader) {
  level = std::clamp(level, 0, 255);
  return static_cast<uint16_t>(fader == 255 ? level : level * fader / 255);
}

uint32_t ScalePosition(uint32_t position, uint8_t fader) {
  return fader == 255 ? position : static_cast<uint32_t>(uint64_t{position} * fader / 255);
}

TaggedTime ScaledByContext(TaggedTime code) {
  const PlaybackContext& ctx = gPlaybackContext;
  if (ctx.timingMode == kTimingUnchanged) return code;
  if (ctx.timingMode == kTimingAtOnce) return kTaggedNoTime;
  if (code == kTaggedNoTime || ctx.rate == 0) return code;
  return ScaleTaggedTimeByRate(code, ctx.rate);
}

// Compares the settings of an effect and leaves out running state such as offset and current size,
// so a recall of the same effect does not restart it.
bool EffectsDiffer(const ParamEffectState& a, const ParamEffectState& b) {
  return a.kind != b.kind || a.basePeriod != b.basePeriod || a.period != b.period || a.size != b.size ||
         a.startPhase != b.startPhase || a.flags != b.flags || a.ratedPeriod != b.ratedPeriod;
}

}  // namespace

int32_t FadeCodeMs(TaggedTime code, int32_t distance) {
  if (code < kTaggedHundredths) return 0;
  if (code < kTaggedSeconds) return (code & 0x3FFF) * kMsPerHundredth;
  if (code < kTaggedFlagged) return (code & 0x1FFF) * kMsPerSecond;
  if (code < kTaggedSpecial) return (code & 0x1FFF) * kMsPerHundredth;
  // A special code holds a speed in tens of levels per second instead of a time: 255 levels at
  // speed 10 take 255000 / 100 = 2550 ms, and speed 0 means at once.
  const int32_t speed = code & 0x3FFF;
  return speed == 0 ? 0 : std::abs(distance) * 1000 / (speed * 10);
}

// Compares the step with the distance left rather than adding first, so a huge step cannot wrap
// past 32 bits, and it lands exactly on the limit. True means the limit is reached.
bool StepUp16(uint32_t& position, uint16_t limit, uint32_t step) {
  const uint32_t target = uint32_t{limit} << 16;
  if (position >= target || step >= target - position) {
    position = target;
    return true;
  }
  position += step;
  return false;
}

bool StepDown16(uint32_t& position, uint16_t limit, uint32_t step) {
  const uint32_t target = uint32_t{limit} << 16;
  if (position <= target || step >= position - target) {
    position = target;
    return true;
  }
  position -= step;
  return false;
}

IntensitySubmasterTable::IntensitySubmasterTable(Fixture* owner) : fixture(owner) {
  for (int s = 0; s < kIntensityEntries; ++s) entries[s].number = s;
}

// A submaster that mixes counts as full here, so its fader does not scale the entry.
uint8_t IntensitySubmasterTable::FaderOf(int s) const {
  return SubmasterMixes(s) ? 255 : SubmasterFader(s);
}

// Stores a submaster's new value and starts its fade in this order: zero code and masks, effect,
// start level, rate-scaled times, then position and step. The winner is not picked again here; the
// answer is the output of the winner so far, or of this entry when there is none.
uint8_t IntensitySubmasterTable::StoreSubmasterValue(int s, int16_t level, DownTimes down, uint16_t presetRef,
                                                     uint16_t cueRef, const ParamValueRecord& record) {
  if (!IsSubmasterNumber(s)) return winnerLevel;
  PlaybackContext& ctx = gPlaybackContext;
  IntensitySubEntry& e = entries[s];
  const uint32_t bit = BitOf(s);
  e.layerIndex = SubmasterLayer(s);
  // Levels below 1 all store level 0, but the code 0, -1 or -2 is kept: TickFades drops a plain 0
  // once it is reached, while an entry with a negative code stays active at zero and still holds
  // its layer, unless it is releasing.
  if (level < 1) {
    e.zeroCode = static_cast<int8_t>(level);
    level = 0;
  } else {
    level = std::min<int16_t>(level, 255);
    e.zeroCode = 0;
    if (topLayer <= e.layerIndex) zeroCode = 0;
  }
  activeMask |= bit;
  fadingMask |= bit;
  releasingMask &= ~bit;
  e.holdFlags &= static_cast<uint8_t>(~kEntryHeld);
  const uint16_t old = e.level;

  // The effect.
  bool effectChanged = false;
  const uint8_t kind = record.effect.kind;
  if (kind == kEffectNone || kind == kEffectKeep) {
    if (e.effect.kind != kEffectNone) effectChanged = true;
    e.effect.kind = kEffectNone;
    e.effect.offset = 0;
    e.effect.currentSize = 0;
    effectMask &= ~bit;
  } else {
    ParamEffectState incoming = record.effect;
    RateEffect(incoming, s);
    e.effect.ratedPeriod = incoming.ratedPeriod;
    if (!(gSubmasterTable[static_cast<size_t>(s)].recallSubcode & kRecallKeepsEffectApart)) {
      const bool had = (effectMask & bit) != 0 && e.effect.kind != kEffectNone;
      if (!had || EffectsDiffer(e.effect, incoming)) {
        effectChanged = true;
        if (had) {
          MergeEffect(e.effect, incoming);
        } else {
          // The running size is kept so that the new effect grows or shrinks from it instead of
          // jumping.
          const int32_t size = e.effect.currentSize;
          e.effect = incoming;
          e.effect.currentSize = size;
          e.effect.phase = static_cast<uint16_t>(incoming.startPhase * kPhaseDegree % kPhaseTurn);
          effectMask |= bit;
        }
        EffectValue(e.effect, kEffectModeNoRamp);
      }
    } else {
      // Kept on record but without its bit in effectMask, so it adds nothing to the level and
      // TickFades does not step it.
      if (e.effect.offset != 0) effectChanged = true;
      e.effect = incoming;
      e.effect.currentSize = 0;
      e.effect.offset = 0;
      effectMask &= ~bit;
    }
  }
  e.presetRef = presetRef;
  refLiveMask = record.refLive ? refLiveMask | bit : refLiveMask & ~bit;
  e.cueRef = cueRef;

  const int32_t offset = (effectMask & bit) ? e.effect.offset : 0;
  const int32_t L = std::clamp<int32_t>(level + offset, 0, 255);
  const uint8_t f = FaderOf(s);
  e.fader = f;
  e.scaledLevel = Scale(L, f);

  int32_t start;
  if (startLevel == -1) {
    e.throughFader = 0;
    // Without a given start the fade begins at the entry's own position if it is the winner or
    // ends below the winning level. Otherwise it begins where the output stands, converted back
    // through the fader: winning level 100 with fader 128 gives 100 * 255 / 128 = 199.
    if (s == winner || e.scaledLevel < winnerLevel)
      start = static_cast<int32_t>(e.position >> 16);
    else
      start = f == 0 ? 0 : std::min<int32_t>(winnerLevel * 255 / f, 255);
  } else {
    e.throughFader = 1;
    // A given start is an output level, so it is already on the scaled side of the fader.
    start = startLevel;
  }
  e.givenTimes = uint32_t{record.delay} << 16 | record.fade;
  e.givenDown[0] = down.delay;
  e.givenDown[1] = down.fade;

  // Rate scaling.
  TaggedTime times[4] = {record.delay, record.fade, down.delay, down.fade};
  if (s == ctx.submaster) {
    for (TaggedTime& t : times) t = ScaledByContext(t);
  } else {
    uint16_t previousLevel = 0;
    uint8_t previousMode = 0;
    // ScaledByContext reads the shared context, which belongs to another submaster here.
    // RefreshSubmasterRate therefore runs first, and the previous level and mode it hands out are
    // put back afterwards, a level of 50 restoring half of kNormalRate.
    RefreshSubmasterRate(s, &previousLevel, &previousMode);
    for (TaggedTime& t : times) t = ScaledByContext(t);
    ctx.lastSubmasterLevel = previousLevel;
    ctx.rate = static_cast<uint16_t>(uint32_t{previousLevel} * kNormalRate / 100);
    ctx.timingMode = previousMode;
  }
  const bool falling = L < start;
  // Must be read before the new times overwrite the old ones below.
  const bool unchanged = falling ? (e.downDelay == times[2] && e.downFade == times[3])
                                 : (e.upDelay == times[0] && e.upFade == times[1]);
  e.upDelay = times[0];
  e.upFade = times[1];
  e.downDelay = times[2];
  e.downFade = times[3];

  // An identical store leaves a running fade alone instead of starting it again; a given start
  // level, which sets throughFader, restarts it regardless.
  if (!(unchanged && !effectChanged && e.level == level && !e.throughFader)) {
    e.level = static_cast<uint16_t>(level);
    e.effect.scale &= static_cast<uint8_t>(~kScaleBaseFades);
    const TaggedTime delay = falling ? e.downDelay : e.upDelay;
    const TaggedTime fade = falling ? e.downFade : e.upFade;
    e.fadeLeftMs = FadeCodeMs(fade, L - start);
    e.delayLeftMs = DelayCodeMs(delay);
    if ((effectMask & bit) && e.effect.currentSize != int32_t{e.effect.baseSize} * 1024) {
      if (e.fadeLeftMs == 0) {
        EffectValue(e.effect, kEffectModeAtOnce);
        e.scaledLevel = Scale(level + e.effect.offset, f);
      } else {
        // Sizes count in 1/1024 of a unit, and this step per millisecond spreads the change of
        // size over the fade.
        e.effect.sizeStep = std::abs(int32_t{e.effect.baseSize} * 1024 - e.effect.currentSize) / e.fadeLeftMs;
      }
    }
    if (e.fadeLeftMs == 0 && e.delayLeftMs == 0) {
      e.output = e.scaledLevel;
      e.position = static_cast<uint32_t>(L) << 16;
      e.throughFader = 0;
    } else {
      int32_t from = start, target = L;
      // A start at or below the scaled goal is converted to the unscaled side: start 50 with fader
      // 128 becomes 50 * 255 / 128 = 99. A start above it keeps fading in output levels.
      if (e.throughFader && start <= e.scaledLevel) {
        e.throughFader = 0;
        start = f == 0 ? 0 : std::min<int32_t>(start * 255 / f, 255);
        from = start;
      }
      if (!e.throughFader) {
        e.position = static_cast<uint32_t>(start) << 16;
        e.output = Scale(start, f);
        // The base level then fades separately in effectPosition from the old level to the new
        // one, and TickFades adds the effect's offset to it.
        if ((effectMask & bit) && (effectChanged || old != level)) {
          e.effect.scale |= kScaleBaseFades;
          e.effectPosition = uint32_t{old} << 16;
          from = old;
          target = level;
        }
      } else {
        e.position = static_cast<uint32_t>(start) << 16;
        e.output = static_cast<uint16_t>(start);
        target = e.scaledLevel;
        if (effectMask & bit) {
          e.effect.scale |= kScaleBaseFades;
          e.effectPosition = static_cast<uint32_t>(start) << 16;
          target = Scale(std::max(level - e.effect.baseSize, 0), f);
        }
      }
      e.rising = target > from ? 1 : 0;
      // The step is in 1/65536 levels per millisecond: 0 to 200 in 2000 ms gives 200 * 65536 /
      // 2000 = 6553.
      const uint32_t distance = static_cast<uint32_t>(std::abs(target - from)) << 16;
      if (e.fadeLeftMs >= 2) {
        e.step = distance / static_cast<uint32_t>(e.fadeLeftMs);
      } else {
        e.step = distance;
        e.throughFader = 0;
      }
      // One level over 70 s divides to 65536 / 70000 = 0; a step of 1 keeps the position moving.
      if (e.step == 0) e.step = 1;
    }
  }
  const uint8_t result = static_cast<uint8_t>(winner > 0 ? entries[winner].output : e.output);
  // With a manual rate the context's submaster starts paused, until SetEntryRate gets a rate above
  // 0.
  if (IsSubmasterNumber(ctx.submaster) && gSubmasterTable[ctx.submaster].manualRate)
    SetEntryRate(ctx.submaster, 0);
  return result;
}

// Stores what the fixture shows now: the given start level, or else the winner's position. A
// winner at zero passes on its zero code, so -1 and -2 survive the copy.
uint8_t IntensitySubmasterTable::StoreCurrentValue(int s, uint16_t presetRef, uint16_t cueRef,
                                                   const ParamValueRecord& record) {
  int16_t level = startLevel;
  if (level == -1) {
    level = 0;
    if (winner > 0) {
      const IntensitySubEntry& w = entries[winner];
      level = (w.position >> 16) == 0 ? w.zeroCode : static_cast<int16_t>(w.position >> 16);
    }
  }
  // Cleared first, or StoreSubmasterValue would also take it as the fade's start.
  startLevel = -1;
  return StoreSubmasterValue(s, level, DownTimes{}, presetRef, cueRef, record);
}

uint32_t IntensitySubmasterTable::FindTopLayer() {
  topLayer = 0;
  for (int s = 1; s < kIntensityEntries; ++s) {
    if (!(activeMask & BitOf(s))) continue;
    IntensitySubEntry& e = entries[s];
    const uint8_t layer = SubmasterLayer(s);
    if (layer != e.layerIndex) {
      e.layerIndex = layer;
      // A changed layer marks the entry as fading so that the next tick looks at it again.
      fadingMask |= BitOf(s);
    }
    topLayer = std::max(topLayer, layer);
  }
  uint32_t top = 0;
  for (int s = 1; s < kIntensityEntries; ++s)
    if ((activeMask & BitOf(s)) && entries[s].layerIndex == topLayer) top |= BitOf(s);
  return top;
}

// The highest output wins, and the first entry wins even at 0 because winner is -1, so callers
// reset winner and winnerLevel first. On a tie a later entry takes over when nothing else is
// fading or when it is rising.
void IntensitySubmasterTable::PickWinner(uint32_t top, uint32_t fading) {
  for (int s = 1; s < kIntensityEntries; ++s) {
    if (!(top & BitOf(s))) continue;
    const IntensitySubEntry& e = entries[s];
    const bool othersFade = (fading & ~BitOf(s)) != 0;
    if (e.output > winnerLevel || (e.output == winnerLevel && (winner < 0 || !othersFade || e.rising))) {
      winner = static_cast<int8_t>(s);
      winnerLevel = static_cast<uint8_t>(e.output);
    }
  }
}

uint8_t IntensitySubmasterTable::TickFades() {
  if (activeMask == 0) {
    winner = -1;
    winnerLevel = 0;
    return 0;
  }
  const uint32_t tick = gTickInterval.fadeStepMs;
  previousWinner = winner;
  winner = -1;
  winnerLevel = 0;
  const uint32_t top = FindTopLayer();
  // A copy from before the loop: entries whose fade ends in this tick still count as fading in
  // PickWinner.
  const uint32_t fading = fadingMask;
  for (int s = 1; s < kIntensityEntries; ++s) {
    const uint32_t bit = BitOf(s);
    if (!(activeMask & bit)) continue;
    IntensitySubEntry& e = entries[s];
    if (fading & bit) {
      bool ended = false;
      if (e.delayLeftMs > 0) {
        e.delayLeftMs -= static_cast<int32_t>(tick);
        if (e.delayLeftMs <= 0) {
          e.delayLeftMs = 0;
          previousWinner = -1;
        }
      } else {
        e.fadeLeftMs = std::max<int32_t>(e.fadeLeftMs - static_cast<int32_t>(tick), 0);
        const uint32_t move = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{e.step} * tick, UINT32_MAX));
        if (!(effectMask & bit)) {
          const uint16_t target = e.throughFader ? e.scaledLevel : e.level;
          // Running out of time ends the fade wherever the position is, which makes up for the
          // rounded-down step.
          const bool reached = e.fadeLeftMs == 0 || (e.rising ? StepUp16(e.position, target, move)
                                                              : StepDown16(e.position, target, move));
          if (reached) {
            e.position = uint32_t{e.level} << 16;
            fadingMask &= ~bit;
            e.fadeLeftMs = e.delayLeftMs = 0;
            e.output = e.scaledLevel;
            e.throughFader = 0;
            ended = true;
          }
        } else {
          // An entry with an effect keeps its fading bit after its base arrives, since the wave
          // needs each tick.
          EffectStep(e.effect, kEffectModeRamp);
          int32_t base = e.level;
          if (e.effect.scale & kScaleBaseFades) {
            const bool reached =
                e.fadeLeftMs == 0 || (e.rising ? StepUp16(e.effectPosition, e.level, move)
                                               : StepDown16(e.effectPosition, e.level, move));
            base = static_cast<int32_t>(e.effectPosition >> 16);
            if (reached) {
              e.effect.scale &= static_cast<uint8_t>(~kScaleBaseFades);
              e.fadeLeftMs = 0;
              e.throughFader = 0;
              base = e.level;
            }
          }
          int32_t L = std::clamp<int32_t>(base + e.effect.offset, 0, 255);
          // A one-sided wave never crosses its base.
          if (e.effect.flags & kEffectOneSidedUp) L = std::max(L, base);
          if (e.effect.flags & kEffectOneSidedDown) L = std::min(L, base);
          e.scaledLevel = Scale(std::clamp<int32_t>(e.level + e.effect.offset, 0, 255), e.fader);
          // Scaled here when throughFader is set, because the output below then skips the fader.
          e.position = static_cast<uint32_t>(e.throughFader ? Scale(L, e.fader) : L) << 16;
        }
      }
      if (ended && e.level == 0) {
        e.fadeLeftMs = 0;
        if (e.zeroCode == 0 || (releasingMask & bit)) ReleaseEntry(s, false);
        UpdateZeroCode();
        if (!(activeMask & bit)) continue;
      }
      if (fadingMask & bit)
        e.output =
            static_cast<uint16_t>((e.throughFader ? e.position : ScalePosition(e.position, e.fader)) >> 16);
    }
  }
  // Entries released in the loop are gone from activeMask and must not win.
  PickWinner(top & activeMask, fading);
  return winnerLevel;
}

uint16_t IntensitySubmasterTable::FindWinner() {
  const uint32_t top = FindTopLayer();
  for (int s = 1; s < kIntensityEntries; ++s) {
    if (!(top & BitOf(s))) continue;
    if (entries[s].output >= winnerLevel) {
      winner = static_cast<int8_t>(s);
      winnerLevel = static_cast<uint8_t>(entries[s].output);
    }
  }
  if (winner <= 0 || !(activeMask & BitOf(winner))) return 0;
  const IntensitySubEntry& w = entries[winner];
  // An exclusive winner removes the other entries, unless it is at a plain 0, and the caller
  // learns of it by the kWinnerExclusive bit.
  if (gSubmasterTable[static_cast<size_t>(winner)].contextByte != 0 && (w.level != 0 || w.zeroCode < 0)) {
    const int s = winner;
    KeepOnly(s);
    return static_cast<uint16_t>(s | kWinnerExclusive);
  }
  return static_cast<uint16_t>(winner);
}

// Answers where the level is heading and in how many hundredths of a second: 2500 ms left gives
// 250. Held, delayed or effect-driven winners answer their present output with time 0, and mode 2
// marks the effect.
int IntensitySubmasterTable::WinnerOutput(uint8_t& level, int32_t& time) const {
  time = 0;
  if (winner <= 0) {
    level = 0;
    return 1;
  }
  const IntensitySubEntry& w = entries[winner];
  if (w.holdFlags || w.delayLeftMs > 0) {
    level = static_cast<uint8_t>(w.output);
    return 1;
  }
  if (w.effect.kind != kEffectNone && (effectMask & BitOf(winner))) {
    level = static_cast<uint8_t>(w.output);
    return 2;
  }
  level = static_cast<uint8_t>(w.scaledLevel);
  const uint8_t master = fixture ? fixture->masterLevel : 255;
  if (w.fader != 0 && master != 0) time = w.fadeLeftMs / 10;
  return 1;
}

int IntensitySubmasterTable::EvaluateWinnerOutput(uint8_t& level, int32_t& time) {
  winner = -1;
  winnerLevel = 0;
  PickWinner(FindTopLayer(), fadingMask);
  const int mode = WinnerOutput(level, time);
  if (winner > 0) {
    // A fader at 0 can still have a fade to black running in output levels, so its time is
    // reported after all.
    const IntensitySubEntry& w = entries[winner];
    if (mode == 1 && !w.holdFlags && w.delayLeftMs <= 0 && w.fader == 0 && w.throughFader)
      time = w.fadeLeftMs / 10;
  }
  return mode;
}

bool IntensitySubmasterTable::WinnerTimes(int32_t& delayLeftMs, int32_t& fadeLeftMs) const {
  if (fadingMask == 0 || winner <= 0) return false;
  delayLeftMs = entries[winner].delayLeftMs;
  fadeLeftMs = entries[winner].fadeLeftMs;
  return true;
}

uint8_t IntensitySubmasterTable::WinnerLevel() const {
  if (winner <= 0) return 0;
  const IntensitySubEntry& w = entries[winner];
  return static_cast<uint8_t>(Scale(w.level, w.fader));
}

uint32_t IntensitySubmasterTable::WinnerPosition16() const {
  if (winner <= 0) return 0;
  const IntensitySubEntry& w = entries[winner];
  return w.throughFader ? w.position : ScalePosition(w.position, w.fader);
}

void IntensitySubmasterTable::RemoveEntry(int s) {
  const uint32_t bit = BitOf(s);
  activeMask &= ~bit;
  releasingMask &= ~bit;
  fadingMask &= ~bit;
  effectMask &= ~bit;
  refLiveMask &= ~bit;
  IntensitySubEntry& e = entries[s];
  e.upDelay = e.upFade = e.downDelay = e.downFade = kTaggedNoTime;
  e.fadeLeftMs = e.delayLeftMs = 0;
  e.step = 0;
  e.output = e.level = e.scaledLevel = 0;
  e.position = e.effectPosition = 0;
  e.holdFlags = e.throughFader = e.rising = 0;
  e.presetRef = e.cueRef = 0;
  e.zeroCode = 0;
  e.effect = ParamEffectState{};
  if (winner == s) winner = previousWinner = -1;
}

void IntensitySubmasterTable::ReleaseEntry(int s, bool keepFading) {
  if (!IsSubmasterNumber(s)) return;
  const uint32_t bit = BitOf(s);
  IntensitySubEntry& e = entries[s];
  effectMask &= ~bit;
  refLiveMask &= ~bit;
  e.effect.kind = kEffectNone;
  e.effect.offset = 0;
  e.effect.currentSize = 0;
  e.scaledLevel = 0;
  // Only a visible, unheld fade to a -2 zero with time left may run on; the releasing bit makes
  // TickFades remove it at the end. Anything else is removed at once.
  const bool keep = keepFading && e.layerIndex >= topLayer && (activeMask & bit) && e.level == 0 &&
                    e.zeroCode == -2 && e.output != 0 && e.holdFlags == 0 &&
                    (e.delayLeftMs >= 2 || (e.fadeLeftMs >= 2 && !e.rising && e.step != 0));
  if (keep) {
    releasingMask |= bit;
    e.presetRef = e.cueRef = 0;
  } else {
    RemoveEntry(s);
  }
  UpdateZeroCode();
}

// Sums up the top-layer entries resting at 0: one -1 outweighs any -2. An entry still fading
// counts only with an effect, whose fading bit stays set.
void IntensitySubmasterTable::UpdateZeroCode() {
  zeroCode = 0;
  for (int s = 1; s < kIntensityEntries; ++s) {
    const uint32_t bit = BitOf(s);
    const IntensitySubEntry& e = entries[s];
    if (!(activeMask & bit) || e.layerIndex != topLayer || e.fader == 0 || e.level != 0) continue;
    if (!(fadingMask & bit)) {
      if (e.zeroCode == -1) zeroCode = -1;
      if (e.zeroCode == -2 && zeroCode == 0) zeroCode = -2;
    } else if ((effectMask & bit) && e.zeroCode == -1) {
      zeroCode = -1;
    }
  }
}

void IntensitySubmasterTable::FinishFades() {
  for (int s = 1; s < kIntensityEntries; ++s) {
    const uint32_t bit = BitOf(s);
    if (!(activeMask & bit)) continue;
    IntensitySubEntry& e = entries[s];
    e.output = e.scaledLevel;
    const int32_t offset = (effectMask & bit) ? e.effect.offset : 0;
    e.position = static_cast<uint32_t>(std::clamp<int32_t>(e.level + offset, 0, 255)) << 16;
    e.fadeLeftMs = e.delayLeftMs = 0;
    e.throughFader = 0;
    if (e.level == 0 && (e.zeroCode == 0 || (releasingMask & bit))) RemoveEntry(s);
  }
  // Effects must go on being ticked, so their fading bits stay.
  fadingMask &= effectMask;
  winner = previousWinner = -1;
}

void IntensitySubmasterTable::KeepOnly(int s) {
  if (!IsSubmasterNumber(s)) return;
  for (int other = 1; other < kIntensityEntries; ++other)
    if (other != s && (activeMask & BitOf(other))) RemoveEntry(other);
  const uint32_t bit = BitOf(s);
  activeMask &= bit;
  fadingMask &= bit;
  effectMask &= bit;
  refLiveMask &= bit;
  releasingMask &= bit;
  UpdateZeroCode();
}

void IntensitySubmasterTable::ClearEntryEffects() {
  const uint32_t top = FindTopLayer();
  for (int s = 1; s < kIntensityEntries; ++s) {
    const uint32_t bit = BitOf(s);
    if (!(top & bit)) continue;
    IntensitySubEntry& e = entries[s];
    e.effect.kind = kEffectNone;
    e.effect.offset = 0;
    e.effect.currentSize = 0;
    effectMask &= ~bit;
    e.output = e.scaledLevel = Scale(e.level, e.fader);
    e.position = uint32_t{e.level} << 16;
    e.throughFader = 0;
    pendingChangeFlags |= kChangeEffect;
    if (refLiveMask & bit) {
      refLiveMask &= ~bit;
      e.presetRef = 0;
    }
  }
}

void IntensitySubmasterTable::SetHold(int s, bool hold) {
  if (!IsSubmasterNumber(s)) return;
  IntensitySubEntry& e = entries[s];
  if (hold) {
    e.holdFlags |= kEntryHeld;
    fadingMask &= ~BitOf(s);
  } else {
    e.holdFlags &= static_cast<uint8_t>(~kEntryHeld);
    // Held and paused are separate bits, and the fade resumes when both are clear.
    if (e.holdFlags == 0) fadingMask |= BitOf(s);
  }
}

void IntensitySubmasterTable::SetEntryRate(int s, uint16_t rate) {
  if (!IsSubmasterNumber(s) || !(activeMask & BitOf(s))) return;
  IntensitySubEntry& e = entries[s];
  const uint32_t goal = uint32_t{e.level} << 16;
  const bool hasEffect = (effectMask & BitOf(s)) != 0;
  if (e.position == goal && e.delayLeftMs <= 0 && !hasEffect) return;
  if (rate == 0) {
    e.holdFlags |= kEntryPaused;
    fadingMask &= ~BitOf(s);
    return;
  }
  e.holdFlags &= static_cast<uint8_t>(~kEntryPaused);
  if (e.holdFlags == 0) fadingMask |= BitOf(s);
  if (e.delayLeftMs > 0)
    e.delayLeftMs =
        static_cast<int32_t>(std::min<int64_t>(int64_t{e.delayLeftMs} * kNormalRate / rate, INT32_MAX));
  // Half of kNormalRate turns 2000 ms left into 4000. It works on the remaining time, so repeated
  // calls multiply.
  e.fadeLeftMs =
      static_cast<int32_t>(std::min<int64_t>(int64_t{e.fadeLeftMs} * kNormalRate / rate, INT32_MAX));
  if (e.fadeLeftMs >= 2) {
    const uint32_t distance = e.position > goal ? e.position - goal : goal - e.position;
    e.step = std::max<uint32_t>(distance / static_cast<uint32_t>(e.fadeLeftMs), 1);
  }
  if (hasEffect) RateEffect(e.effect, s);
}

void IntensitySubmasterTable::FaderChanged(int s) {
  if (!IsSubmasterNumber(s) || !(activeMask & BitOf(s))) return;
  pendingChangeFlags |= kChangeRefs;
  IntensitySubEntry& e = entries[s];
  e.fader = FaderOf(s);
  const int32_t offset = (effectMask & BitOf(s)) ? e.effect.offset : 0;
  e.scaledLevel = Scale(e.level + offset, e.fader);
  if (!(fadingMask & BitOf(s))) {
    e.output = static_cast<uint16_t>(ScalePosition(e.position, e.fader) >> 16);
    return;
  }
  if (e.output == e.scaledLevel || e.fadeLeftMs < 2) {
    e.output = e.scaledLevel;
    e.position = uint32_t{e.level} << 16;
    e.throughFader = 0;
    fadingMask &= ~BitOf(s);
    return;
  }
  // Go on from the scaled output toward the new scaled goal.
  e.throughFader = 1;
  e.position = uint32_t{e.output} << 16;
  e.rising = e.scaledLevel > e.output ? 1 : 0;
  const uint32_t distance = static_cast<uint32_t>(std::abs(int32_t{e.scaledLevel} - e.output)) << 16;
  // With 150 out, a new goal of 100 and 1000 ms left, the step is 50 * 65536 / 1000 = 3276.
  e.step = std::max<uint32_t>(distance / static_cast<uint32_t>(e.fadeLeftMs), 1);
}

void IntensitySubmasterTable::CollectWinner(uint16_t& presetRef, uint8_t& level, int8_t& code, uint8_t,
                                            ParamEffectState& effect, uint8_t& refLive) const {
  int best = -1;
  int held = -1;
  int32_t bestLevel = -1;
  code = -1;
  bool sawMinusOne = false, sawMinusTwo = false;
  for (int s = 1; s < kIntensityEntries; ++s) {
    if (!(activeMask & BitOf(s)) || entries[s].layerIndex != topLayer) continue;
    const IntensitySubEntry& e = entries[s];
    // A held entry beats the highest level, and the last one held counts.
    if (e.holdFlags) held = s;
    if (!e.holdFlags && Scale(e.level, e.fader) > bestLevel) {
      bestLevel = Scale(e.level, e.fader);
      best = s;
    }
    if (e.level == 0) {
      sawMinusOne |= e.zeroCode == -1;
      sawMinusTwo |= e.zeroCode == -2;
    }
  }
  if (sawMinusOne)
    code = -1;
  else if (sawMinusTwo)
    code = -2;
  const int w = held > 0 ? held : best;
  if (w <= 0) return;
  const IntensitySubEntry& e = entries[w];
  level = static_cast<uint8_t>(Scale(e.level, e.fader));
  effect = e.effect;
  // A level lowered by the fader no longer equals its preset, so the reference is passed on for a
  // full fader or a coded zero.
  if (e.fader == 255 || e.zeroCode != 0) {
    presetRef = e.presetRef;
    refLive = (refLiveMask & BitOf(w)) ? 1 : 0;
  }
}

}  // namespace kelm
