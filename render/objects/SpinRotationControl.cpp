#include "render/objects/SpinRotationControl.h"

#include <cmath>

#include "render/scene/RenderSupport.h"

void SpinRotationControl::Init() {
  for (zelo::ParamRamp& r : ramps_) {
    zelo::RampInit(r);
    zelo::RampStart(r, 0, 0.0f, 0);
  }
  last_ = {kSpinRest, kSpinRest, kSpinRest};
  angles_ = {};
}

void SpinRotationControl::Destroy() {
  for (zelo::ParamRamp& r : ramps_) zelo::RampFree(r);
}

double SpinRotationControl::SpeedOf(int v) {
  double d = 0;
  if (v < 126) d = 126 - v;
  if (v > 128) d = v - 128;
  const double c = (d * kSpinSpeedStep) * (d * kSpinSpeedStep);
  return v < 126 ? -c : c;
}

std::array<float, 3> SpinRotationControl::Update(uint32_t x, uint32_t y, uint32_t z, uint32_t fadeCode) {
  const uint32_t values[3] = {x, y, z};
  for (int axis = 0; axis < 3; ++axis) {
    const int v = static_cast<int>(values[axis] & 0xFF);
    if (v == last_[axis]) continue;
    zelo::ParamRamp& r = ramps_[axis];
    zelo::RampStep(r);  // the angle reached so far is where the change starts
    if (v == kSpinRest) {
      zelo::RampStart(r, 0, 0.0f, ZeloDmxTimeValue(static_cast<int>(fadeCode)) * 0.001);
    } else {
      zelo::RampStartCycle(r, static_cast<float>(SpeedOf(v)), kSpinLowerDegrees, kSpinUpperDegrees);
    }
    last_[axis] = v;
  }
  for (int axis = 0; axis < 3; ++axis) {
    zelo::ParamRamp& r = ramps_[axis];
    float a = zelo::RampStep(r);
    // A long frame can carry a fast spin more than a turn: the angle is
    // brought back inside +-180 and the cycle goes on from there.
    if (a > kSpinUpperDegrees || a < kSpinLowerDegrees) {
      a = static_cast<float>(std::remainder(static_cast<double>(a), 360.0));
      r.value = r.startValue = a;
      r.startTime = zelo::RampClock();
    }
    angles_[axis] = a;
  }
  return angles_;
}
