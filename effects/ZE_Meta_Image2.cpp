// ZE_Meta_Image2: a tile mosaic of the picture itself: square tiles of
// inputDivisor pixels, each a small copy of the whole picture tinted by the
// tile's own colour, blended over the source by the mixer.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_Meta_Image2";
constexpr const char* kLibrary = "ZE_Meta_Image2FilterKernel";
constexpr const char* kFunction = "ZE_Meta_Image2_metaImageTwo";
constexpr float kLimit = 18662400;

ZeloEffectsKernelCache metaImageTwoKernel;

class ZE_Meta_Image2 : public ZeloEffectsFilter {
 public:
  ZE_Meta_Image2() : kernel_(cachedKernel(metaImageTwoKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputColorMix", 1, 1, 100, 0, 0, "color mix"},
                                                    {"inputDivisor", 1, 1, 100, 0, 0, "tile size"}});
    return table;
  }

  Image outputImage() override {
    Image s = imageIn(*this, "inputImage");
    if (auto error = errorImageWhen(singlePixels(s.extent()) > kLimit, "FX 193")) return *error;
    if (!kernel_) return {};
    const float t = floatIn(*this, "inputDivisor");
    const Rect se = s.extent();
    return kernel_->apply(se, [se](int, const Rect&) { return se; },
                          {sampler(s), Vec{t, t}, floatIn(*this, "inputColorMix"), floatIn(*this, "inputMixer")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_Meta_Image2() {
  return std::make_shared<ZE_Meta_Image2>();
}
