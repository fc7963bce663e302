#pragma once
// The process-wide submaster table: entry 0 and the submasters 1 to 32. Each
// entry holds the submaster's last recall, its rate and source console, its
// engine layer, and the effect and fade it plays. Used on the play-tick
// thread only (or under the play-thread lock); unguarded.
#include <array>
#include <cstdint>
#include <memory>

#include "console/TaggedTime.h"

constexpr int kSubmasterCount = 32;
constexpr int kSubmasterTableSize = kSubmasterCount + 1;
constexpr int kEffectTableBytes = 504;

// One effect step: the 26 bytes the console sends, then its time.
struct SubmasterEffectStep {
  static constexpr uint8_t kFlagLinkStep = 0x02;  // last step of a complete list: a link, not played

  uint8_t flags;
  uint8_t actions[3];
  uint16_t arguments[3];  // offsets 4, 6, 8
  uint8_t reserved[10];   // offsets 10 to 19
  TaggedTime timeA;       // offset 20
  TaggedTime timeB;       // offset 22
  uint16_t content;       // offset 24; 0: an empty step
  uint16_t pad;           // offsets 26, 27 (not sent)
  int32_t stepTimeMs;     // -1 for an empty step
};
static_assert(sizeof(SubmasterEffectStep) == 32);
constexpr int kEffectStepWireBytes = 26;

struct SubmasterState {
  // Recall and rate.
  uint32_t submasterNumber = 0;  // the entry's own number (read as a byte)
  uint16_t recallWordA = 0;      // non-zero: the submaster is recalled
  uint16_t recallWordB = 0;
  uint16_t recallWordC = 0;
  uint16_t ratePercent = 0;    // 100: normal speed
  uint8_t manualRate = 0;      // the last recall gave no rate: the fader drives
  uint16_t sourceConsole = 0;  // console 1 to 32 that drives it, 0 for none
  uint8_t frozen = 0;
  uint8_t layerIndex = 0;     // engine layer 0 to 10 used in every parameter
  uint8_t previousLayer = 0;  // layerIndex before the last priority change
  uint8_t recallSubcode = 0;  // bit 0: recall at once
  TaggedTime recallTime = 0;
  uint8_t contextByte = 0;  // copied into the playback context on selection
  uint8_t mixing = 0;       // submaster mixing flag (nothing in this program sets it)

  // Effect and fade.
  uint8_t effectTable[kEffectTableBytes] = {};
  uint32_t effectWord = 0;
  int32_t fadeInMs = 0;  // -1 for none
  int32_t fadeOutMs = 0;
  int32_t fadeLeftMs = 0;  // scaled by the rate
  std::unique_ptr<SubmasterEffectStep[]> steps;
  uint8_t effectParamMask[16] = {};
  uint16_t effectParams[3] = {};
  uint8_t fadeState = 0;  // kFadeIdle ...
  uint8_t fadeLevel = 0;  // 0 to 255
  int8_t lastStep = 0;    // step count - 1
  uint8_t endStep = 0;    // step after which the effect wraps
  uint8_t effectMode = 0;
  uint8_t recalledFlag = 0;
  uint8_t recalledFlagHigh = 0;

  int StepCount() const { return lastStep + 1; }
};

enum : uint8_t { kFadeIdle = 0, kFadeIn = 1, kFadeOut = 2, kFadedOut = 3 };

extern std::array<SubmasterState, kSubmasterTableSize> gSubmasterTable;

inline bool IsSubmasterNumber(int n) {
  return n >= 1 && n <= kSubmasterCount;
}
