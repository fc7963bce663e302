#pragma once
// The program deck's per-tick record, exchanged between the clip player's
// tick and the scene-list playback. The tick clears it, fills the "in"
// fields from the program layer's status and the operator's overrides, and
// the playback fills the "out" fields from the program scene's settings (end
// mode, fades, transition and blackout times, what is due now).
#include <cstdint>

namespace zelo {

// End behaviour of a program scene.
enum PlayerEndMode : int32_t {
  kEndModeNone = -1,
  kEndModeLoop = 0,
  kEndModeFreeze = 1,
  kEndModeLink = 2,
};

struct PlayerRec {
  int32_t programState = 0;         // in: the controller's state at tick start
  float timeRemaining = 0;          // in: seconds from the playhead to the out frame
  float fps = 0;                    // in: program clip frame rate; <= 0 counts as 30
  float playSpeed = 0;              // in/out: 0 takes the scene's play speed
  uint8_t clipNotRunning = 0;       // in: no usable timing
  uint8_t clipLanded = 0;           // in: the layer's media moved on since the take
  uint8_t mediaValid = 0;           // in: layer media neither 0 nor 65535
  uint8_t mediaIsProgramScene = 0;  // in: layer shows the program scene's clip
  int32_t programSceneMedia = 0;    // in: library * 256 + file of the program scene
  uint8_t linkDue = 0;              // out: the link must be taken
  uint8_t xfadeCode = 0;            // out: fade code of the loop/link transition (or the take's)
  float xfadeTime = 0;              // out: its seconds
  int32_t endMode = kEndModeNone;   // out
  uint8_t linkFlags[3] = {};        // in: [2] = override link
  uint8_t loopFlags[3] = {};        // in: [2] = override loop
  uint8_t freezeFlags[3] = {};      // in: [2] = override freeze
  int32_t overrideLoopDmx = 0;      // in
  int32_t overrideLinkDmx = 0;      // in
  float blackoutTime = 0;           // out: seconds of the end-of-clip blackout value
  uint8_t killDue = 0;              // out: the kill fade-out covers the rest of the clip
  float killFadeOutTime = 0;        // in
  uint8_t fadeOutDue = 0;           // out: the fade-out must start now
  uint8_t hasFadeIn = 0;            // out: the (fitted) fade-in is above 0
  float fadeOutTime = 0;            // out
  float fadeInTime = 0;             // out
  float clipDuration = 0;           // out: seconds between in and out frame
  uint8_t xfadeDue = 0;             // out: the loop/link transition must start now
  uint8_t cutDue = 0;               // in/out: restart without crossfade
  uint8_t clearProgramClip = 0;     // out: the program record's clip is cleared this tick

  uint8_t& overrideLink() { return linkFlags[2]; }
  uint8_t& overrideLoop() { return loopFlags[2]; }
  uint8_t& overrideFreeze() { return freezeFlags[2]; }
  uint8_t overrideLink() const { return linkFlags[2]; }
  uint8_t overrideLoop() const { return loopFlags[2]; }
  uint8_t overrideFreeze() const { return freezeFlags[2]; }
};

}  // namespace zelo
