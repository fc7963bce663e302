#pragma once
// Parameter ramps: a value that fades to a target (linear or eased out),
// cycles endlessly between two limits, or follows a DMX channel pair, fading
// small changes and jumping on large ones.
//
// All ramps run on one process-wide ramp clock that the frame driver
// advances at the start of every frame, so every ramp of a frame sees the
// same time. Render thread (and the media update of the same frame).
#include <cstdint>
#include <functional>

namespace zelo {

enum RampMode : uint32_t {
  kRamp16Bit = 0x01,       // the second byte is the fine byte
  kRampAlwaysFade = 0x02,  // every change fades
  kRampInverted = 0x04,    // the input is inverted
  kRampEaseOut = 0x80,
};
inline constexpr int16_t kRampCycling = 0x100;

struct ParamRamp {
  float value = 0;
  float target = 0;
  float startValue = 0;
  float rate = 0;  // per second; 0 = idle
  float lowerLimit = 0;
  float upperLimit = 0;
  double startTime = 0;  // ramp clock seconds
  double endTime = 0;
  int32_t lastDmxInput = 0;
  uint32_t mode = 0;
  int16_t state = 0;
};

// Told the frame time whenever the ramp clock takes one (the players).
void SetPlayerFrameTimeHook(std::function<void(uint64_t frameTimeNs)> hook);

void RampInit(ParamRamp& ramp);
// Clock = (frame time of the frame being rendered - origin) s, never below 0.
void RampClockUpdate();
void RampClockUpdateAt(uint64_t frameTimeNs);
double RampClock();
// The host time of the clock's 0 (taken by the first RampInit); 0 before.
uint64_t RampClockOrigin();

float RampStep(ParamRamp& ramp);
void RampStart(ParamRamp& ramp, uint32_t mode, float target, double seconds);
void RampStartFadeOut(ParamRamp& ramp, double seconds);
void RampStartCycle(ParamRamp& ramp, float cyclesPerSecond, float lowerLimit, float upperLimit);
// Feeds a DMX value (bytes[0] coarse, bytes[1] fine with kRamp16Bit): a change
// within the threshold of the previous input (or any change with
// kRampAlwaysFade) fades over seconds, a larger one jumps.
void RampSetFromDmx(ParamRamp& ramp, const uint8_t* bytes, uint32_t mode, int32_t threshold, float scale,
                    double seconds);
bool RampIsIdle(const ParamRamp& ramp);
void RampFree(ParamRamp& ramp);

// The settings of the layer and master ramps.
inline constexpr uint32_t kPositionRampMode = kRamp16Bit | kRampEaseOut;
inline constexpr int32_t kFadeEveryChange = 65536;
inline constexpr uint32_t kZPositionRampMode = kRamp16Bit;
inline constexpr int32_t kZPositionJumpThreshold = 655;
inline constexpr double kZPositionFadeSeconds = 0.07;
inline constexpr float kFullScale16 = 65535.0f;

}  // namespace zelo
