/*
 * Loads a submaster's effect from console messages and works out the level of its fades. A
 * step-list message with a plain count sizes the step array and block messages fill the rest, so
 * the count has to arrive first. SetEffectInfo stores rate and fade times, the two start functions
 * turn a fade time into a rate-scaled countdown in fadeLeftMs, and EffectFadeTick takes the tick
 * interval off it and derives fadeLevel from what is left and the submaster's fader. This state
 * lives in the caller's SubmasterState, without a lock.
 */
#include "console/ConsoleEffect.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "console/ConsoleTable.h"
#include "console/PlaybackContext.h"
#include "console/TickInterval.h"
#include "core/VLogFrontEnds.h"

TickInterval gTickInterval;

namespace {

std::atomic<uint32_t> gNextSubmasterNumber{0};

// Offsets in the payload (the message layouts count from the header).
constexpr int kStepsOffset = 2;
constexpr int kSingleStepOffset = 2;
constexpr int kInfoRateOffset = 2;
constexpr int kInfoFadeInOffset = 4;
constexpr int kInfoFadeOutOffset = 8;
constexpr int kInfoWordsOffset = 10;
constexpr int kInfoRecallTimeOffset = 16;

constexpr uint8_t kBlockBit = 0x80;
constexpr uint16_t kNormalPercent = 100;
constexpr int kErrorKind = 2;
constexpr int kFilteredErrorKind = 0x82;

// Payload bytes of the message that can be read: its length, within its room.
int readableBytes(const VMsg& m) {
  return std::min<int>(m.Length(), std::max(m.MaxPayload(), 0));
}

// Gives 0 when the message ends before the word: a 17-byte payload gives 0 for offset 16.
// SetEffectInfo therefore sees a missing rate as 0 and a missing recall time as none.
uint16_t word(const VMsg& m, int offset) {
  if (offset + 2 > readableBytes(m)) return 0;
  uint16_t v;
  std::memcpy(&v, m.Payload() + offset, 2);
  return v;
}

// Milliseconds of a step or fade time by its two top bits; -1 for other forms.
int32_t codeMs(TaggedTime code) {
  // Form 0x4000 counts tens of milliseconds in 14 bits, so 0x4032 is 50 * 10 = 500; form 0x8000
  // counts seconds in 13 bits, so 0x8003 is 3000.
  switch (code & 0xC000) {
    case 0x4000:
      return (code & 0x3FFF) * 10;
    case 0x8000:
      return (code & 0x1FFF) * 1000;
    default:
      return -1;
  }
}

// -1 marks a step without content, while a step with content gets at least 1 even when neither
// time is set. Times of 500 and 2000 ms add up to 2500.
void stepTimeOf(SubmasterEffectStep& step) {
  if (step.content == 0) {
    step.stepTimeMs = -1;
    return;
  }
  const int32_t ms = std::max(codeMs(step.timeA), 0) + std::max(codeMs(step.timeB), 0);
  step.stepTimeMs = ms == 0 ? 1 : ms;
}

uint16_t effectivePercent(const SubmasterState& e) {
  return e.ratePercent ? e.ratePercent : kNormalPercent;
}

// A fade time stretched by the submaster's rate.
int32_t scaledByRate(const SubmasterState& e, int32_t ms) {
  const uint16_t p = effectivePercent(e);
  if (p == kNormalPercent) return ms;
  return static_cast<int32_t>(std::min<int64_t>(int64_t{ms} * kNormalPercent / p, INT32_MAX));
}

uint8_t faderOf(const SubmasterState& e) {
  const uint32_t console = e.sourceConsole, fader = e.submasterNumber & 0xFF;
  if (console >= kConsoleTableSize || fader >= kConsoleTableSize) return 255;
  return gConsoleTable.faderLevel[console][fader];
}

uint8_t levelOfFraction(int64_t part, int64_t total, int64_t full) {
  if (total <= 0) return static_cast<uint8_t>(full);
  return static_cast<uint8_t>(std::clamp<int64_t>(part * full / total, 0, full));
}

}  // namespace

void InitConsoleEffect(SubmasterState& e) {
  e.submasterNumber = gNextSubmasterNumber.fetch_add(1);
  e.recallWordA = e.recallWordB = e.recallWordC = 0;
  e.ratePercent = kNormalPercent;
  e.manualRate = 0;
  e.sourceConsole = 0;
  e.frozen = 0;
  e.layerIndex = e.previousLayer = 0;
  e.recallSubcode = 0;
  e.recallTime = kTaggedNoTime;
  std::memset(e.effectTable, 0xFF, sizeof e.effectTable);
  e.effectWord = 0;
  e.steps.reset();
  std::memset(e.effectParamMask, 0, sizeof e.effectParamMask);
  e.fadeState = kFadeIdle;
  e.fadeLevel = 255;
  // With -1 LoadEffectSteps refuses blocks and ReplaceEffectStep refuses each number, so the null
  // step array is not touched.
  e.lastStep = -1;
  e.endStep = 255;
  e.effectMode = 0;
  e.recalledFlag = e.recalledFlagHigh = 0;
}

bool LoadEffectSteps(SubmasterState& e, const VMsg& m) {
  const uint8_t s = m.Subcode();
  // A list of the same length is overwritten in place; another count replaces the array. For 100
  // steps the count message carries steps 0 to 38, block 0x81 39 to 77 and block 0x82 78 to 99.
  if (!(s & kBlockBit) && s - 1 != e.lastStep) {
    e.steps.reset();
    e.lastStep = static_cast<int8_t>(s - 1);
    if (s) e.steps = std::make_unique<SubmasterEffectStep[]>(s);
  }
  const int first = (s & kBlockBit) ? (s & 0x7F) * kEffectStepsPerMessage : 0;
  if (first > e.lastStep) {
    VLogPrintf(kErrorKind, "bad effect step %d vs. %d", first, e.lastStep + 1);
    return false;
  }
  // Only the steps the message's length holds are read.
  const int held = std::max(readableBytes(m) - kStepsOffset, 0) / kEffectStepWireBytes;
  const int count = std::min({e.lastStep - first + 1, kEffectStepsPerMessage, held});
  bool anyContent = false;
  const uint8_t* wire = m.Payload() + kStepsOffset;
  for (int i = 0; i < count; ++i) {
    SubmasterEffectStep& step = e.steps[first + i];
    std::memset(&step, 0, sizeof step);
    std::memcpy(&step, wire + i * kEffectStepWireBytes, kEffectStepWireBytes);
    stepTimeOf(step);
    if (step.content) anyContent = true;
  }
  if (first + count == e.lastStep + 1) {
    // A link flag on the last step moves the end one step earlier: 10 steps then give endStep 8.
    const bool link = e.lastStep >= 0 && (e.steps[e.lastStep].flags & SubmasterEffectStep::kFlagLinkStep);
    e.endStep = static_cast<uint8_t>(e.lastStep - (link ? 1 : 0));
  } else {
    e.endStep = static_cast<uint8_t>(e.lastStep);
    // Steps behind this block are cleared until their own block comes, so blocks must be loaded in
    // ascending order; repeating an early one wipes the later steps.
    for (int i = first + count; i <= e.lastStep; ++i) std::memset(&e.steps[i], 0, sizeof e.steps[i]);
    if (first + count > e.lastStep + 1)
      VLogPrintf(kFilteredErrorKind, "effect overrun step %d vs. %d", first + count, e.lastStep + 1);
  }
  return anyContent;
}

void ReplaceEffectStep(SubmasterState& e, const VMsg& m) {
  const int number = m.Subcode();
  if (number < 1 || number > e.lastStep + 1) return;
  if (readableBytes(m) < kSingleStepOffset + static_cast<int>(sizeof(SubmasterEffectStep))) {
    VLogPrintf(kFilteredErrorKind, "effect step %d message too short (%d bytes)", number, readableBytes(m));
    return;
  }
  std::memcpy(&e.steps[number - 1], m.Payload() + kSingleStepOffset, sizeof(SubmasterEffectStep));
}

void SetEffectInfo(SubmasterState& e, const VMsg& m) {
  e.recallWordA = 0;
  e.recallWordC = 0;
  e.fadeState = kFadeIdle;
  const uint16_t r = word(m, kInfoRateOffset);
  if (r != e.ratePercent) {
    if (r == 0) {
      e.manualRate = 1;
    } else {
      // Keeps the same share of the fade: 4000 ms left at 100 percent becomes 2000 at 200. The old
      // rate is needed here, so ratePercent changes afterwards.
      e.fadeLeftMs = static_cast<int32_t>(int64_t{effectivePercent(e)} * e.fadeLeftMs / r);
      e.manualRate = 0;
      e.ratePercent = r;
    }
  }
  const TaggedTime recall = word(m, kInfoRecallTimeOffset);
  e.recallTime = recall ? recall : kTaggedNoTime;
  e.fadeInMs = codeMs(word(m, kInfoFadeInOffset));
  e.fadeOutMs = codeMs(word(m, kInfoFadeOutOffset));
  for (int i = 0; i < 3; ++i) e.effectParams[i] = word(m, kInfoWordsOffset + 2 * i);
  e.effectMode = m.Subcode();
}

void SetEffectWord(SubmasterState& e, const VMsg& m) {
  e.effectParams[1] = word(m, 0);
}

int32_t* StartEffectFade(SubmasterState& e, bool fadeIn, const uint8_t mask[16]) {
  e.recalledFlag = 1;
  if (mask) std::memcpy(e.effectParamMask, mask, sizeof e.effectParamMask);
  if (fadeIn) {
    if (e.fadeInMs > 0) {
      e.fadeState = kFadeIn;
      e.fadeLeftMs = scaledByRate(e, e.fadeInMs);
    } else {
      e.fadeState = kFadeIdle;
      e.fadeLeftMs = 0;
    }
  }
  return &e.fadeInMs;
}

// A negative time means no timed fade and returns false. A time of 0 still enters kFadeOut, and
// the next tick that is not held ends it at level 0.
bool StartEffectFadeOut(SubmasterState& e) {
  if (e.fadeOutMs < 0) {
    e.fadeState = kFadeIdle;
    e.fadeLeftMs = 0;
    return false;
  }
  e.fadeState = kFadeOut;
  e.fadeLeftMs = scaledByRate(e, e.fadeOutMs);
  return true;
}

// A frozen or manually rated entry reports true without counting down. The tick that ends a fade
// still returns true, so the caller sees the last change; the next one returns false.
bool EffectFadeTick(SubmasterState& e, bool& changed) {
  changed = false;
  if (e.frozen || e.manualRate) return true;
  const int64_t level = faderOf(e);
  const int64_t t = gTickInterval.countdownMs;
  const uint8_t before = e.fadeLevel;
  switch (e.fadeState) {
    case kFadeIn:
      e.fadeLeftMs = static_cast<int32_t>(std::max<int64_t>(int64_t{e.fadeLeftMs} - t, INT32_MIN));
      if (e.fadeLeftMs <= 0) {
        e.fadeLevel = static_cast<uint8_t>(level);
        e.fadeState = kFadeIdle;
        e.fadeLeftMs = 0;
      } else {
        // The remaining time is rate-scaled, so it is measured against the scaled total.
        const int64_t total = scaledByRate(e, e.fadeInMs);
        // With the fader at 200 and 500 of 2000 ms left, the level is 200 - 50 = 150; the fade-out
        // below would give 50.
        e.fadeLevel = static_cast<uint8_t>(level - levelOfFraction(e.fadeLeftMs, total, level));
      }
      changed = e.fadeLevel != before;
      return true;
    case kFadeOut:
      e.fadeLeftMs = static_cast<int32_t>(std::max<int64_t>(int64_t{e.fadeLeftMs} - t, INT32_MIN));
      if (e.fadeLeftMs <= 0) {
        e.fadeState = kFadedOut;
        e.fadeLevel = 0;
        e.fadeLeftMs = 0;
      } else if (e.fadeOutMs != 0) {
        e.fadeLevel = levelOfFraction(e.fadeLeftMs, scaledByRate(e, e.fadeOutMs), level);
      }
      changed = e.fadeLevel != before;
      return true;
    default:
      return false;
  }
}

// Call this before storing newRate in ratePercent: the old rate is the multiplier, and 1000 ms
// left at 100 percent becomes 2000 at 50.
void RescaleEffectFade(SubmasterState& e, uint16_t newRate) {
  if (newRate == 0) return;
  e.fadeLeftMs = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{e.ratePercent} * e.fadeLeftMs / newRate, INT32_MIN, INT32_MAX));
}

TaggedTime StepTime(const SubmasterState&, const SubmasterEffectStep& step) {
  const TaggedTime t = step.timeA;
  if (t == 0 || t == kTaggedNoTime || gPlaybackContext.timingMode == kTimingAtOnce) return kTaggedNoTime;
  if (gPlaybackContext.rate == 0) return t;
  return ScaleTaggedTimeByRate(t, gPlaybackContext.rate);
}

// SetEffectInfo clears recallWordA but not recallWordB, so the second word answers after it.
uint16_t RecalledCue(const SubmasterState& e) {
  return e.recallWordA ? e.recallWordA : e.recallWordB;
}
