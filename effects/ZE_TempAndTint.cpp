// ZE_TempAndTint: the built-in temperature-and-tint correction from five channel
// values, mixed with the source.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_TempAndTint";
constexpr const char* kLibrary = "ZE_TempAndTintFilterKernel";
constexpr const char* kFunction = "ZE_TempAndTint_mixer";
constexpr double kCentre = 0.4980392157;          // 127 / 255
constexpr double kGain = 2.0078740157;            // 255 / 127
constexpr double kHueScale = 6.3079222570569575;  // the gain times pi
constexpr double kStep = 0.003921568627;          // 1 / 255
constexpr double kKelvinPerStep = 31.3725490196;  // 8000 / 255
constexpr double kLowestKelvin = 2516.0;
constexpr double kTintRange = 200.0;

ZeloEffectsKernelCache mixerKernel;

class ZE_TempAndTint : public ZeloEffectsFilter {
 public:
  // Passing the colour loader makes loading fail when the library declares this function as
  // another kind of kernel, and kernel_ is then null.
  ZE_TempAndTint()
      : kernel_(cachedKernel(mixerKernel, kClassName, kLibrary, kFunction, &ZeloEffectsLoadColorKernel)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input1", 0, 0, 255, 80, 0, nullptr},
                                                    {"input2", 0, 0, 255, 80, 0, nullptr},
                                                    {"input3", 0, 0, 255, 80, 0, nullptr},
                                                    {"input4", 0, 0, 255, 80, 0, nullptr},
                                                    {"input5", 0, 0, 255, 80, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    if (!kernel_) return {};
    Image s = imageIn(*this, "inputImage");
    const float mix = float(floatIn(*this, "input1") * kStep);
    // Maps two raw controls to the (temperature, tint) pair the filter expects. Temperature runs
    // from 2516 K at 0 to 10516 K at 255, and 80 gives about 5026 K. Tint runs from about -99.6 to
    // 100.4, with 127 as its neutral point, and 80 gives about -36.9.
    auto white = [this](const char* kelvin, const char* tint) {
      return Vec{float(floatIn(*this, kelvin) * kKelvinPerStep + kLowestKelvin),
                 float((floatIn(*this, tint) * kStep - kCentre) * kTintRange)};
    };
    auto correction = zelo::ifx::filterWithName("CITemperatureAndTint");
    if (!correction) return {};
    correction->setValue("inputImage", s);
    // The first pair is the white to correct from and the second the white to correct to, so equal
    // pairs ask for no shift.
    correction->setValue("inputNeutral", white("input2", "input3"));
    correction->setValue("inputTargetNeutral", white("input4", "input5"));
    Image corrected = correction->outputImage();
    if (!corrected) return {};
    // The source's extent bounds the result, so the output keeps the picture's size. No region
    // callback is needed, because a colour kernel reads its inputs only at the pixel being
    // written.
    return kernel_->apply(s.extent(), {sampler(s), sampler(corrected), mix});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_TempAndTint() {
  return std::make_shared<ZE_TempAndTint>();
}
