// ZE_RGB_Contrast: four contrasts (master, red, green, blue) from four channel values,
// 127 meaning no change: below it the range is compressed into 0.3 ... 1.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Turns four inputs into contrast factors and passes them in the order master, red, green, blue to
// a single colour kernel run over the input picture. The factors are worked out anew in each call.
constexpr const char* kClassName = "ZE_RGB_Contrast";
constexpr const char* kLibrary = "ZE_RGB_ContrastFilterKernel";
constexpr const char* kFunction = "ZE_RGB_Contrast_rgbContrast";

ZeloEffectsKernelCache rgbContrastKernel;

class ZE_RGB_Contrast : public ZeloEffectsFilter {
 public:
  // The colour loader is passed here because outputImage runs the kernel through
  // colourKernelOverInput.
  ZE_RGB_Contrast()
      : kernel_(
            cachedKernel(rgbContrastKernel, kClassName, kLibrary, kFunction, &ZeloEffectsLoadColorKernel)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input1", 0, 0, 255, 127, 0, nullptr},
                                                    {"input2", 0, 0, 255, 127, 0, nullptr},
                                                    {"input3", 0, 0, 255, 127, 0, nullptr},
                                                    {"input4", 0, 0, 255, 127, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    auto contrast = [this](const char* key) {
      float x = floatIn(*this, key) / 127.0f;
      // Both halves meet at 1, so there is no step at 127. An input of 0 gives 0.3, 63.5 gives
      // 0.65 and 127 gives 1; above that the ratio is used as it is, so 254 gives 2.
      if (!(x >= 1)) x = float(x * 0.7 + 0.3);
      return x;
    };
    return colourKernelOverInput(
        *this, kernel_, {contrast("input1"), contrast("input2"), contrast("input3"), contrast("input4")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_RGB_Contrast() {
  return std::make_shared<ZE_RGB_Contrast>();
}
