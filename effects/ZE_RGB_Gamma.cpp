// ZE_RGB_Gamma: four gammas (master, red, green, blue) from four channel values.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Maps four inputs linearly to gammas and passes them in the order master, red, green, blue to one
// colour kernel run over the input picture. Nothing is kept between calls but the kernel.
constexpr const char* kClassName = "ZE_RGB_Gamma";
constexpr const char* kLibrary = "ZE_RGB_GammaFilterKernel";
constexpr const char* kFunction = "ZE_RGB_Gamma_rgbGamma";
// The mapping starts at input 1, not 0, so 255 takes 254 steps and ends near 2.989.
constexpr double kGammaStep = 0.01137254902;  // 2.9 / 255
constexpr double kGammaBase = 0.1;

ZeloEffectsKernelCache rgbGammaKernel;

class ZE_RGB_Gamma : public ZeloEffectsFilter {
 public:
  ZE_RGB_Gamma()
      : kernel_(cachedKernel(rgbGammaKernel, kClassName, kLibrary, kFunction, &ZeloEffectsLoadColorKernel)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input1", 0, 0, 255, 80, 0, nullptr},
                                                    {"input2", 0, 0, 255, 80, 0, nullptr},
                                                    {"input3", 0, 0, 255, 80, 0, nullptr},
                                                    {"input4", 0, 0, 255, 80, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    auto gamma = [this](const char* key) {
      // The default of 80 gives 79 steps, about 0.998, so it is close to neutral but not exactly
      // 1. An input of 0 goes one step below the base, to about 0.089, and stays positive.
      return float(double(floatIn(*this, key) - 1.0f) * kGammaStep + kGammaBase);
    };
    return colourKernelOverInput(*this, kernel_,
                                 {gamma("input1"), gamma("input2"), gamma("input3"), gamma("input4")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_RGB_Gamma() {
  return std::make_shared<ZE_RGB_Gamma>();
}
