// ZE_Ripple: rings spreading from an origin. Mode 0 shows one ring at a
// time, dropped at a steady interval on the program's frame time and fading
// in the last quarter second before the next drop; mode 1 several rings at
// once on the running clock. A block of live data bytes (inputData) can take
// the place of the ring inputs.
#include <algorithm>
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_Ripple";
constexpr const char* kLibrary = "ZE_RippleFilterKernel";
constexpr const char* kNames[] = {"ZE_Ripple_singleRipple", "ZE_Ripple_multiRipple"};
constexpr int kCount = 2;
constexpr const char* kPeriods[] = {"ZE_Ripple_multiRipple_period"};
constexpr std::size_t kDataBytes = 11;
constexpr double kHalfByteStep = 0.00196078431372549;          // half of 1/255
constexpr double kHalfWordStep = 0.000007629510948348211;      // half of 1/65535
constexpr double kMinInterval = 0.01, kMaxInterval = 10;

ZeloEffectsKernelCache rippleKernel;

class ZE_Ripple : public ZeloEffectsFilter {
 public:
  ZE_Ripple()
      : kernels_(cachedKernelArray(rippleKernel, kClassName, kLibrary, kNames, kCount)),
        period_(cachedPeriods(rippleKernel, kClassName, kLibrary, kPeriods, 1)[0]) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 1, 0, 0, "mode"},
                                                    {"inputOriginX", 0, 0, 1, 0, 0, "originX"},
                                                    {"inputOriginY", 0, 0, 1, 0, 0, "originY"},
                                                    {"inputAmplitude", 0, 0, 200, 10, 0, "amplitude"},
                                                    {"inputPeriod", 0, 0, 100, 10, 0, "period"},
                                                    {"inputSpeed", 0, 0, 200, 50, 0, "speed"},
                                                    {"inputRingWidth", 0, 0, 200, 30, 0, "ringWidth"},
                                                    {"inputDecay", 0.001, 0.001, 0.02, 0.0025, 0, "decay"},
                                                    {"inputInterval", 0.01, 0.01, 10, 1, 0, "interval"},
                                                    {"inputRippleCount", 1, 1, 30, 5, 0, "rippleCount"}});
    return table;
  }

  bool takesFrameTime() const override { return true; }

  // The drop timing, on the program's frame time (or the clock for 0).
  void setZeloFrameTime(std::uint64_t t) override {
    if (t == 0) t = ZeloEffectsMachAbsoluteTime();
    double interval = numberIn(*this, "inputInterval").value_or(1.0);
    interval = std::isnan(interval) ? 1.0 : std::clamp(interval, kMinInterval, kMaxInterval);
    if (!mHasTimingState || mLastFrameTimeNS == 0 || t <= mLastFrameTimeNS) {
      mLastFrameTimeNS = t;
      mDropAgeSec = 0;
      mSmoothedIntervalSec = interval;
      mHasTimingState = true;
      return;
    }
    double dt = double(t - mLastFrameTimeNS) * 1e-9;
    mLastFrameTimeNS = t;
    if (dt > 1.0) dt = 0;  // a pause or a jump does not move the ring
    const double alpha = dt > 0 ? dt / (dt + 0.2) : 0;
    mSmoothedIntervalSec =
        std::clamp((1 - alpha) * mSmoothedIntervalSec + alpha * interval, kMinInterval, kMaxInterval);
    mDropAgeSec += dt;
    while (mDropAgeSec >= mSmoothedIntervalSec) mDropAgeSec -= mSmoothedIntervalSec;
  }

  Image outputImage() override {
    const unsigned mode = modeOrZero(*this, "inputMode", 1);
    const std::uint64_t now = ZeloEffectsMachAbsoluteTime();
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();

    float ox, oy, amplitude, period, speed, ringWidth, decay, count;
    // A block too short for every byte leaves the numeric inputs in charge.
    const zelo::ifx::Bytes* data = bytesIn(*this, "inputData");
    if (data && data->size() >= kDataBytes) {
      const auto& b = *data;
      ox = float(double(float((b[0] * 256 + b[1]) / 65535.0)) + kHalfWordStep);
      oy = float(double(float((b[2] * 256 + b[3]) / 65535.0)) + kHalfWordStep);
      amplitude = float(b[4] / 255.0 * 200);
      period = float(b[5] / 255.0 * 100);
      speed = float(b[6] / 255.0 * 200);
      ringWidth = float(b[7] / 255.0 * 200);
      decay = float((1 - b[8] / 255.0) * 0.0019 + 0.001);
      count = float(b[10] / 255.0 * 29 + 1);
    } else {
      ox = float(doubleIn(*this, "inputOriginX") + kHalfByteStep);
      oy = float(doubleIn(*this, "inputOriginY") + kHalfByteStep);
      amplitude = floatIn(*this, "inputAmplitude");
      period = floatIn(*this, "inputPeriod");
      speed = floatIn(*this, "inputSpeed");
      ringWidth = floatIn(*this, "inputRingWidth");
      decay = floatIn(*this, "inputDecay");
      count = floatIn(*this, "inputRippleCount");
    }
    const float x = float(double(ox) * e.width), y = float(double(oy) * e.height);

    if (!mHasTimingState) setZeloFrameTime(now);
    double fade = 1;
    if (mSmoothedIntervalSec > 0) {
      const double r = mSmoothedIntervalSec - mDropAgeSec;
      fade = std::clamp(r < 0.25 ? 4 * r : 1.0, 0.0, 1.0);
    }
    const auto& kernel = kernels_[mode];
    if (!kernel) return {};
    if (mode == 0)
      return kernel->apply(e, nullptr,
                           {sampler(a), x, y, amplitude, period, speed, float(mDropAgeSec), ringWidth, decay,
                            float(fade)});
    // The kernel repeats in its time: the seconds reduced in double first.
    return kernel->apply(e, nullptr,
                         {sampler(a), x, y, amplitude, period, speed, reduced(double(now) * 1e-9, period_),
                          decay, count});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
  double period_;
  std::uint64_t mLastFrameTimeNS = 0;
  double mDropAgeSec = 0;
  double mSmoothedIntervalSec = 1.0;
  bool mHasTimingState = false;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_Ripple() {
  return std::make_shared<ZE_Ripple>();
}
