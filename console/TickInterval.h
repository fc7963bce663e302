#pragma once
// The tick interval: elapsed milliseconds of the current play tick, set by the
// play tick before it runs the fixtures and read by the parameter engine and
// the console effects. Two values, equal except while the engine replays part
// of a fade: the first counts down delays and remaining fade time and
// advances effect phases, the second advances fade positions.
// Play-tick thread only.
#include <cstdint>

struct TickInterval {
  uint32_t countdownMs = 0;
  uint32_t fadeStepMs = 0;
};

extern TickInterval gTickInterval;

// Both values at once (the play tick's setter).
inline void SetPlayTickMilliseconds(uint32_t ms) {
  gTickInterval = {ms, ms};
}
