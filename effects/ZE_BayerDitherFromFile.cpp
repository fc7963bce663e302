// ZE_BayerDitherFromFile: an ordered dither of the picture through a
// threshold pattern picture (bayerImage, loaded and set by the program),
// with a scale and a brightness control.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_BayerDitherFromFile";
constexpr const char* kLibrary = "ZE_BayerDitherFromFileFilterKernel";
constexpr const char* kFunction = "ZE_BayerDitherFromFile_bayerDither";
constexpr float kLimit = 23764000, kPatternLimit = 1048576;
constexpr double kStep = 0.01568627451;  // about 4 / 255

ZeloEffectsKernelCache bayerDitherKernel;

class ZE_BayerDitherFromFile : public ZeloEffectsFilter {
 public:
  ZE_BayerDitherFromFile() : kernel_(cachedKernel(bayerDitherKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable(
        {{"inputScale", 0, 0, 255, 80, 0, nullptr}, {"inputBrightness", 0, 0, 255, 127, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    Image s = imageIn(*this, "inputImage"), b = imageIn(*this, "bayerImage");
    const bool tooBig = singlePixels(s.extent()) > kLimit || singlePixels(b.extent()) > kPatternLimit;
    if (auto error = errorImageWhen(tooBig, "FX 150")) return *error;
    if (!kernel_) return {};
    const float scale = float(doubleIn(*this, "inputScale") * kStep);
    const float brightness = float(2 * (doubleIn(*this, "inputBrightness") * kStep) + 0.02);
    const Rect se = s.extent(), be = b.extent();
    // The pattern is read with linear filtering, as every sampler here is.
    return kernel_->apply(se, [se, be](int i, const Rect&) { return i == 0 ? be : se; },
                          {sampler(b), sampler(s), scale, brightness});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_BayerDitherFromFile() {
  return std::make_shared<ZE_BayerDitherFromFile>();
}
