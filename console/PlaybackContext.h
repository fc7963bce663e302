#pragma once
// The playback context: on whose behalf the parameter engine is working right
// now (which submaster, at which rate, with which default time, in which
// timing mode). Set from console messages before the engine acts on them;
// read by every parameter operation. One process-wide record, used on the
// play-tick thread only (the cue model calls it under playthreadLock).
#include <cstdint>

#include "console/ConsoleMessage.h"
#include "console/TaggedTime.h"

enum : uint8_t {
  kTimingUnchanged = 0,  // times as stored
  kTimingAtOnce = 1,     // no times
  kTimingScaled = 2,     // times scaled by the rate
  kTimingManual = 3,     // held for the submaster fader, scaled by the rate
};

enum : uint8_t { kRecallNone = 0, kRecallSubmaster = 1, kRecallCue = 2 };

struct PlaybackContext {
  // Identity only: the messages may be gone by the time anyone looks.
  const VMsg* lastMessage = nullptr;
  const VMsg* lastRecallMessage = nullptr;
  const VMsg* lastTriggerMessage = nullptr;
  uint8_t messageSerial = 0;  // bumped by every message; effects compare it
  uint32_t messageCount = 0;
  uint8_t messageId = 0;
  uint32_t messageIdWord = 0;
  uint8_t messageSubcode = 0;
  uint16_t sourceConsole = 0;  // 1 to 32, 0 when the source is no console
  uint8_t recallKind = kRecallNone;
  uint8_t timingMode = kTimingUnchanged;
  uint8_t effectsRun = 1;
  uint16_t applyTimes = 1;
  uint16_t applyEffects = 1;
  uint16_t effectDataMode = 0;
  uint16_t submaster = 0;  // 1 to 32, 0 for manual
  uint8_t submasterByte = 0;
  uint16_t rate = kNormalRate;  // 1024 normal speed, 0 no scaling
  uint16_t lastSubmasterLevel = 100;
  TaggedTime time = kTaggedNoTime;
};

extern PlaybackContext gPlaybackContext;

// Sets the context from a message in host order. The cue model sends
// kMsgSubmasterCueRecall with five words (submaster, wordA, wordB, time,
// ratePercent), kCmdSubmasterDeselect (submaster) and kCmdManualCommand.
// Returns -1 when the message names a submaster outside 1 to 32 (the table
// is then left alone), else 0.
int SetPlaybackContextFromMsg(const VMsg& message);
// The manual defaults; returns 1.
int ResetPlaybackContext();
void SelectSubmasterContext(int submaster);
// The submaster's own effect timer fired.
void SetSubmasterContext(int submaster);
void RefreshSubmasterRate(int submaster, uint16_t* previousLevel, uint8_t* previousMode);
