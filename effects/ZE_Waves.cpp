// ZE_Waves: bends the picture with travelling waves (one wave pattern and
// four wave distortions). Its controls take raw 0 ... 255 values.
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_Waves";
constexpr const char* kLibrary = "ZE_WavesFilterKernel";
constexpr const char* kNames[] = {"ZE_Waves_waves", "ZE_Waves_wave_distort_1", "ZE_Waves_wave_distort_2",
                                  "ZE_Waves_wave_distort_3", "ZE_Waves_wave_distort_4"};
constexpr int kCount = 5;
// Kept in the same order as kNames, because one mode number picks both a kernel and its period.
constexpr const char* kPeriods[] = {"ZE_Waves_waves_period", "ZE_Waves_wave_distort_1_period",
                                    "ZE_Waves_wave_distort_2_period", "ZE_Waves_wave_distort_3_period",
                                    "ZE_Waves_wave_distort_4_period"};
constexpr double kLimit = 18662400;

ZeloEffectsKernelCache wavesKernel;

class ZE_Waves : public ZeloEffectsFilter {
 public:
  ZE_Waves()
      : kernels_(cachedKernelArray(wavesKernel, kClassName, kLibrary, kNames, kCount)),
        periods_(cachedPeriods(wavesKernel, kClassName, kLibrary, kPeriods, kCount)),
        time_value(std::int64_t(ZeloEffectsMachAbsoluteTime())) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 255, 0, 0, "mixer"},
                                                    {"inputMode", 0, 0, 5, 0, 0, "mode"},
                                                    {"inputSpeed", 0, 0, 255, 0, 0, "speed"},
                                                    {"inputFrequency", 0, 0, 255, 0, 0, "frequency"},
                                                    {"inputIntensity", 0, 0, 255, 0, 0, "intensity"}});
    return table;
  }

  // Each call moves the animation on by the time since the last call that read the clock. An
  // oversized picture returns before that reading, so the next accepted frame covers the whole gap
  // in one step.
  Image outputImage() override {
    Image input = imageOrNull(*this, "inputImage");
    if (input) {
      if (auto tooBig = errorImageWhen(singlePixels(input.extent()) > kLimit, "FX 202")) return *tooBig;
    }
    Image a = imageIn(*this, "inputImage");
    const std::int64_t now = std::int64_t(ZeloEffectsMachAbsoluteTime());
    // The times are signed, so a clock that steps back gives a small negative step instead of
    // wrapping to a huge one.
    const double step = double(now - time_value);
    time_value = now;
    // The bound handed over is the last valid index, since m indexes both kernels_ and periods_.
    const unsigned m = modeOrZero(*this, "inputMode", kCount - 1);
    const float mixer = floatIn(*this, "inputMixer"), speed = floatIn(*this, "inputSpeed");
    const float frequency = floatIn(*this, "inputFrequency"), intensity = floatIn(*this, "inputIntensity");
    float scaledIntensity;
    if (m == 0) {
      // Speed is integrated rather than multiplied by total time, so changing it alters the pace
      // without a jump in phase. At speed 100, one second adds 0.2 here and 0.4 in the distort
      // modes; the phase is shared, so a mode change carries on from it.
      params[0] += double(speed) * step * 1e-9 * 0.002;
      params[1] = double(frequency) * 0.1;
      scaledIntensity = float(double(intensity) * 0.000045);
    } else {
      params[0] += double(speed) * step * 1e-9 * 0.004;
      params[1] = double(frequency) * 0.4;
      scaledIntensity = float(double(intensity) * 0.0009);
    }
    const auto& kernel = kernels_[m];
    if (!kernel) return {};
    // The region callback below asks for the whole picture, because a displaced pixel may be
    // fetched from far outside the tile being drawn.
    const Rect e = a.extent();
    // The phase keeps accumulating; the kernel repeats in it, so it is
    // handed over reduced by the kernel's period.
    return kernel->apply(e, [e](int, const Rect&) { return e; },
                         {sampler(a), mixer / 255.0f, reduced(params[0], periods_[m]), float(params[1]),
                          scaledIntensity});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
  std::vector<double> periods_;
  std::int64_t time_value;
  // Slot 0 is the running phase, held in double so that small steps are not lost as it grows. Slot
  // 1 is the scaled frequency, worked out afresh at each output.
  double params[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_Waves() {
  return std::make_shared<ZE_Waves>();
}
