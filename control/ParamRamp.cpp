/*
 * Moves parameter values over time against one shared clock. The clock is the frame time less an
 * origin that the first RampInit takes, so it has to be advanced once per frame before the ramps
 * are stepped. The start functions only record a start point, a rate and an end; RampStep works
 * out the value from these on demand. A rate of 0 means idle, and the value then stays as it is.
 */
#include "control/ParamRamp.h"

#include <atomic>
#include <cstdlib>

#include "app/RenderGate.h"
#include "core/HostTime.h"

namespace zelo {
namespace {
// Written at the start of the frame's DMX step, read during the frame.
std::atomic<double> gClock{0.0};
std::atomic<uint64_t> gOrigin{0};
std::atomic<bool> gOriginTaken{false};
std::atomic<uint32_t> gRampCount{0};
std::function<void(uint64_t)> gPlayerFrameTimeHook;

void TellPlayers(uint64_t frameTimeNs) {
  if (gPlayerFrameTimeHook) gPlayerFrameTimeHook(frameTimeNs);
}
}  // namespace

void SetPlayerFrameTimeHook(std::function<void(uint64_t)> hook) {
  gPlayerFrameTimeHook = std::move(hook);
}

void RampInit(ParamRamp& ramp) {
  ramp = ParamRamp{};
  // The exchange lets just one caller take the origin, even if several threads make their first
  // ramp together.
  if (!gOriginTaken.exchange(true)) {
    const uint64_t now = HostTimeNs();
    gOrigin.store(now);
    gClock.store(0.0);
    TellPlayers(CurrentFrameTimeNs());
  }
  gRampCount.fetch_add(1, std::memory_order_relaxed);
}

void RampClockUpdateAt(uint64_t frameTimeNs) {
  const uint64_t origin = gOrigin.load();
  // Both times are unsigned, so a frame time before the origin would wrap to a huge clock without
  // this test.
  gClock.store(frameTimeNs > origin ? static_cast<double>(frameTimeNs - origin) * 1e-9 : 0.0);
  TellPlayers(frameTimeNs);
}

void RampClockUpdate() {
  RampClockUpdateAt(CurrentFrameTimeNs());
}

double RampClock() {
  return gClock.load();
}

uint64_t RampClockOrigin() {
  return gOrigin.load();
}

float RampStep(ParamRamp& ramp) {
  if (ramp.rate == 0) return ramp.value;
  const double clock = RampClock();
  if (ramp.state & kRampCycling) {
    float v = static_cast<float>(ramp.rate * (clock - ramp.startTime) + ramp.startValue);
    const float span = ramp.upperLimit - ramp.lowerLimit;
    // The overshoot carries over into the next cycle: with limits 0 and 1, a value of 1.05 goes on
    // from 0.05, and the start point moves there.
    if (v > ramp.upperLimit) {
      v -= span;
      ramp.startValue = v;
      ramp.startTime = clock;
    }
    if (v < ramp.lowerLimit) {
      v += span;
      ramp.startValue = v;
      ramp.startTime = clock;
    }
    ramp.value = v;
    return v;
  }
  if (ramp.endTime <= clock) {
    ramp.rate = 0;
    ramp.value = ramp.target;
    return ramp.value;
  }
  double t = clock;
  if (ramp.mode & kRampEaseOut) {
    const double d = ramp.endTime - ramp.startTime;
    const double f = (ramp.endTime - clock) / d;
    // The remaining time shrinks by the square: halfway through a 2 second ramp f is 0.5, t lies
    // 1.5 seconds in, and the value is 75% of the way.
    t = ramp.endTime - d * f * f;
  }
  ramp.value = static_cast<float>(ramp.rate * (t - ramp.startTime) + ramp.startValue);
  return ramp.value;
}

void RampStart(ParamRamp& ramp, uint32_t mode, float target, double seconds) {
  if (seconds == 0) {
    ramp.value = target;
    ramp.rate = 0;
    ramp.state = 0;
    ramp.mode = 0;
    return;
  }
  // Brings the value up to now, so a ramp restarted midway goes on from where it is.
  RampStep(ramp);
  const double clock = RampClock();
  ramp.startTime = clock;
  ramp.endTime = clock + seconds;
  ramp.startValue = ramp.value;
  ramp.target = target;
  ramp.rate = static_cast<float>((target - ramp.value) / seconds);
  ramp.state = 0;
  ramp.mode = mode;
}

void RampStartFadeOut(ParamRamp& ramp, double seconds) {
  if (seconds != 0) {
    const double clock = RampClock();
    ramp.startTime = clock;
    ramp.endTime = clock + seconds;
    ramp.target = 0.0f;
    // The fade starts from full, whatever the value was.
    ramp.startValue = 1.0f;
    ramp.rate = static_cast<float>(-1.0 / seconds);
  } else {
    ramp.value = 0.0f;
    ramp.rate = 0;
  }
  ramp.state = 0;
  ramp.mode = 0;
}

void RampStartCycle(ParamRamp& ramp, float cyclesPerSecond, float lowerLimit, float upperLimit) {
  ramp.lowerLimit = lowerLimit;
  ramp.upperLimit = upperLimit;
  ramp.state = kRampCycling;
  ramp.mode = 0;
  ramp.startTime = RampClock();
  ramp.startValue = ramp.value;
  ramp.rate = (upperLimit - lowerLimit) * cyclesPerSecond;
}

void RampSetFromDmx(ParamRamp& ramp, const uint8_t* bytes, uint32_t mode, int32_t threshold, float scale,
                    double seconds) {
  ramp.mode = mode;
  // Without a fine byte the coarse one is used twice, so 255 gives 65535 and 128 gives 32896.
  int32_t g = bytes[0] * 256 + ((mode & kRamp16Bit) ? bytes[1] : bytes[0]);
  if (mode & kRampInverted) g ^= 0xFFFF;
  if (g == ramp.lastDmxInput) return;
  const float h = static_cast<float>(static_cast<double>(g) * scale / 65535.0);
  // The size of the change is taken against the previous input, before it is
  // replaced: small changes fade, large ones jump.
  const bool fade = (mode & kRampAlwaysFade) || std::abs(g - ramp.lastDmxInput) <= threshold;
  ramp.lastDmxInput = g;
  if (fade && seconds != 0) {
    RampStart(ramp, mode, h, seconds);
  } else {
    ramp.value = h;
    ramp.rate = 0;
  }
  // Also ends a cycle when the input has changed; an unchanged input returned earlier and leaves
  // it running.
  ramp.state = 0;
}

bool RampIsIdle(const ParamRamp& ramp) {
  return ramp.rate == 0;
}

void RampFree(ParamRamp&) {}

}  // namespace zelo
