// ZEColorBrightContrast: brightness, contrast and red, green and blue gains from five
// channel values centred on 127.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEColorBrightContrast";
constexpr const char* kLibrary = "ZE_ColorBrightContrastFilterKernel";
constexpr const char* kFunction = "ZE_ColorBrightContrast_colorBrightContrast";
constexpr double kOneOver127 = 0.007874015748031496;

ZeloEffectsKernelCache colorBrightContrastKernel;

class ZEColorBrightContrast : public ZeloEffectsFilter {
 public:
  // The last argument chooses the colour kernel loader, to go with the colourKernelOverInput call
  // in outputImage.
  ZEColorBrightContrast()
      : kernel_(cachedKernel(colorBrightContrastKernel, kClassName, kLibrary, kFunction,
                             &ZeloEffectsLoadColorKernel)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputBrightness", 0, 0, 255, 127, 0, "brightness"},
                                                    {"inputContrast", 0, 0, 255, 127, 0, "contrast"},
                                                    {"inputRed", 0, 0, 255, 127, 0, "red"},
                                                    {"inputGreen", 0, 0, 255, 127, 0, "green"},
                                                    {"inputBlue", 0, 0, 255, 127, 0, "blue"}});
    return table;
  }

  // With all five inputs at 127 the kernel gets gains of 1, excesses of 0, brightness 0 and
  // contrast 1.
  Image outputImage() override {
    std::vector<float> gains, excess;
    // The order of the keys fixes the order of the components in both vectors: red, green, blue.
    for (const char* key : {"inputRed", "inputGreen", "inputBlue"}) {
      const float x = float(floatIn(*this, key) * kOneOver127);
      // Just the part of a gain above 1 counts, and half its square is stored. An input of 255
      // gives a gain of about 2.008, an e of 1.008 and an excess of about 0.508; inputs up to 127
      // give 0.
      const float e = x > 1 ? x - 1 : 0;
      gains.push_back(x);
      excess.push_back(float(0.5 * e * e));
    }
    // Brightness is an offset round 0, from -1 at input 0 to about 1.008 at 255, while contrast
    // below is a factor round 1, from 0 to about 2.008.
    const float brightness = float(double(floatIn(*this, "inputBrightness") - 127.0f) * kOneOver127);
    const float contrast = float(floatIn(*this, "inputContrast") * kOneOver127);
    return colourKernelOverInput(*this, kernel_, {Vec(gains), Vec(excess), brightness, contrast});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEColorBrightContrast() {
  return std::make_shared<ZEColorBrightContrast>();
}
