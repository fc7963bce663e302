#pragma once
// Console effects: the step list each submaster can play, loaded from console
// effect messages, its step times, and the level its effect has while it
// fades in or out. On the play-tick thread only.
#include <cstdint>

#include "console/ConsoleMessage.h"
#include "console/SubmasterTable.h"

constexpr int kEffectStepsPerMessage = 39;

// Start values of one entry; numbers the entries 0, 1, 2, ... in call order.
void InitConsoleEffect(SubmasterState& entry);
// Loads a step-list message (subcode: step count, or 0x80 + block number).
// Returns whether any loaded step has content.
bool LoadEffectSteps(SubmasterState& entry, const VMsg& message);
// Replaces step number subcode (1-based) with the 32 bytes of the message.
void ReplaceEffectStep(SubmasterState& entry, const VMsg& message);
void SetEffectInfo(SubmasterState& entry, const VMsg& message);
void SetEffectWord(SubmasterState& entry, const VMsg& message);
// Starts the effect's fade; returns the entry's fade times (fadeInMs, then
// fadeOutMs and fadeLeftMs).
int32_t* StartEffectFade(SubmasterState& entry, bool fadeIn, const uint8_t mask[16]);
bool StartEffectFadeOut(SubmasterState& entry);
// Advances the fade by the tick interval; changed tells whether fadeLevel
// moved. Returns whether the entry is fading (or held).
bool EffectFadeTick(SubmasterState& entry, bool& changed);
void RescaleEffectFade(SubmasterState& entry, uint16_t newRate);
// The step's timeA scaled by the playback context's rate.
TaggedTime StepTime(const SubmasterState& entry, const SubmasterEffectStep& step);
uint16_t RecalledCue(const SubmasterState& entry);
