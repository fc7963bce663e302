#pragma once
// The per-submaster intensity values of one fixture. While submasters own a
// fixture's intensity, each keeps its own level, times, effect and fader
// scaling in an entry here, faded independently every tick; the entries on
// the highest layer compete and the highest output wins.
//
// Entry 0 holds no submaster; entries 1 to 32 belong to submasters 1 to 32
// (bit s-1 of the masks). A number outside 1 to 32 is ignored by every
// operation. Play-tick thread only; no allocation.
#include <cstdint>

#include "console/KelmEffects.h"
#include "console/TaggedTime.h"

namespace kelm {

class Fixture;
struct ParamValueRecord;

struct IntensitySubEntry {
  int32_t number = 0;
  uint16_t output = 0;       // current output after the fader, 0 to 255
  uint16_t level = 0;        // goal, 0 to 255
  uint16_t scaledLevel = 0;  // goal plus effect offset, after the fader
  uint8_t fader = 255;
  int8_t zeroCode = 0;  // 0, or the code stored with a zero level (-1, -2)
  TaggedTime upDelay = kTaggedNoTime;
  TaggedTime upFade = kTaggedNoTime;
  TaggedTime downDelay = kTaggedNoTime;
  TaggedTime downFade = kTaggedNoTime;
  uint32_t givenTimes = 0;  // delay << 16 | fade as stored, before rate scaling
  TaggedTime givenDown[2] = {kTaggedNoTime, kTaggedNoTime};
  int32_t fadeLeftMs = 0;
  int32_t delayLeftMs = 0;
  uint32_t step = 0;  // 16.16 per millisecond
  uint8_t rising = 0;
  uint8_t holdFlags = 0;  // bit 0 held by the submaster, bit 1 paused by rate 0
  uint8_t throughFader = 0;
  uint8_t layerIndex = 0;
  uint32_t position = 0;        // 16.16
  uint32_t effectPosition = 0;  // 16.16 base of an effect fading in
  uint16_t presetRef = 0;
  uint16_t cueRef = 0;
  ParamEffectState effect;
};

enum : uint8_t { kEntryHeld = 0x1, kEntryPaused = 0x2 };
enum : uint8_t { kScaleBaseFades = 0x4 };  // effect scale bit: the base fades in

constexpr int kIntensityEntries = 33;
constexpr uint16_t kWinnerExclusive = 0x100;

struct DownTimes {
  TaggedTime delay = kTaggedNoTime;
  TaggedTime fade = kTaggedNoTime;
};

class IntensitySubmasterTable {
 public:
  explicit IntensitySubmasterTable(Fixture* fixture);

  // Stores submaster s's value (a level 0 to 255, or a negative zero code)
  // and plans its fade; returns the winner's output (s's without a winner).
  uint8_t StoreSubmasterValue(int s, int16_t level, DownTimes down, uint16_t presetRef, uint16_t cueRef,
                              const ParamValueRecord& record);
  uint8_t StoreCurrentValue(int s, uint16_t presetRef, uint16_t cueRef, const ParamValueRecord& record);
  // One tick of every entry; returns winnerLevel.
  uint8_t TickFades();
  uint32_t FindTopLayer();
  // The winner's number (plus kWinnerExclusive when it takes the intensity
  // alone), 0 without one.
  uint16_t FindWinner();
  int WinnerOutput(uint8_t& level, int32_t& timeHundredths) const;
  int EvaluateWinnerOutput(uint8_t& level, int32_t& timeHundredths);
  bool WinnerTimes(int32_t& delayLeftMs, int32_t& fadeLeftMs) const;
  uint8_t WinnerLevel() const;
  uint32_t WinnerPosition16() const;
  void ReleaseEntry(int s, bool keepFading);
  void FinishFades();
  void KeepOnly(int s);
  void ClearEntryEffects();
  void SetHold(int s, bool hold);
  void SetEntryRate(int s, uint16_t rate);
  void UpdateZeroCode();
  void FaderChanged(int s);
  void CollectWinner(uint16_t& presetRef, uint8_t& level, int8_t& zeroCode, uint8_t master,
                     ParamEffectState& effect, uint8_t& refLive) const;

  const IntensitySubEntry& Entry(int s) const { return entries[s >= 0 && s < kIntensityEntries ? s : 0]; }

  // Header.
  int8_t winner = -1;
  int8_t previousWinner = -1;
  uint16_t pendingChangeFlags = 0;
  uint32_t fadingMask = 0;
  uint32_t effectMask = 0;
  uint32_t refLiveMask = 0;
  uint8_t winnerLevel = 0;
  int16_t startLevel = -1;
  int8_t zeroCode = 0;
  uint8_t topLayer = 0;
  Fixture* fixture = nullptr;

  IntensitySubEntry entries[kIntensityEntries];

  // Trailer.
  uint32_t activeMask = 0;
  uint32_t releasingMask = 0;

 private:
  void RemoveEntry(int s);
  void PickWinner(uint32_t top, uint32_t fading);
  uint8_t FaderOf(int s) const;
};

// Moves a 16.16 position by step toward a 16-bit limit, stopping there (also
// when the step would overflow); true when the limit is reached.
bool StepUp16(uint32_t& position, uint16_t limit, uint32_t step);
bool StepDown16(uint32_t& position, uint16_t limit, uint32_t step);

// Milliseconds of a fade code for a move over `distance` levels: hundredths,
// seconds, flagged hundredths, or a speed (v x 10 levels per second).
int32_t FadeCodeMs(TaggedTime code, int32_t distance);

}  // namespace kelm
