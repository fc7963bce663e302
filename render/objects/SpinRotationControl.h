#pragma once
// Endless spin of a visual object about x, y and z from three 8-bit DMX
// channels: 127 returns to rest, values below and above spin one way or the
// other at a speed growing with the square of the distance from the centre,
// 126 and 128 hold the angle where it is.
#include <array>
#include <cstdint>

#include "control/ParamRamp.h"

inline constexpr int kSpinRest = 127;
inline constexpr float kSpinLowerDegrees = -180.0f;
inline constexpr float kSpinUpperDegrees = 180.0f;
inline constexpr double kSpinSpeedStep = 0.025;  // revolutions per second, squared per step

class SpinRotationControl {
 public:
  SpinRotationControl() { Init(); }
  ~SpinRotationControl() { Destroy(); }
  SpinRotationControl(const SpinRotationControl&) = delete;
  SpinRotationControl& operator=(const SpinRotationControl&) = delete;

  void Init();
  void Destroy();
  // Applies changed values, then reads the ramps into the angles (degrees).
  // fadeCode is the layer's transition-time code.
  std::array<float, 3> Update(uint32_t x, uint32_t y, uint32_t z, uint32_t fadeCode);
  std::array<float, 3> angles() const { return angles_; }
  const zelo::ParamRamp& ramp(int axis) const { return ramps_[axis]; }

  // Revolutions per second of a DMX value (negative below 126).
  static double SpeedOf(int value);

 private:
  std::array<zelo::ParamRamp, 3> ramps_{};
  std::array<int32_t, 3> last_{kSpinRest, kSpinRest, kSpinRest};
  std::array<float, 3> angles_{};
};
