// ZEAlphaMaskFromImage: multiplies the alpha of the picture by one channel of a mask picture
// stretched over it: luma, red, green, blue or alpha, straight or inverted.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEAlphaMaskFromImage";
constexpr const char* kLibrary = "ZE_AlphaMaskFromImageFilterKernel";
constexpr const char* kNames[] = {
    "ZE_AlphaMaskFromImage_multiplyLuma",  "ZE_AlphaMaskFromImage_multiplyInvLuma",
    "ZE_AlphaMaskFromImage_multiplyRed",   "ZE_AlphaMaskFromImage_multiplyInvRed",
    "ZE_AlphaMaskFromImage_multiplyGreen", "ZE_AlphaMaskFromImage_multiplyInvGreen",
    "ZE_AlphaMaskFromImage_multiplyBlue",  "ZE_AlphaMaskFromImage_multiplyInvBlue",
    "ZE_AlphaMaskFromImage_multiplyAlpha", "ZE_AlphaMaskFromImage_multiplyInvAlpha"};
constexpr int kCount = 10;
constexpr double kLimit = 23764000;  // pixels, in either picture
constexpr const char* kFxText = "FX 091";

ZeloEffectsKernelCache alphaMaskFromImageKernel;

class ZEAlphaMaskFromImage : public ZeloEffectsFilter {
 public:
  ZEAlphaMaskFromImage()
      : kernels_(cachedKernelArray(alphaMaskFromImageKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table =
        attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"}, {"inputMode", 0, 0, 10, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    Image picture = imageValue("inputImage"), mask = imageValue("inputMaskImage");
    for (const Image& i : {picture, mask})
      if (auto tooBig = tooBigImage(i, kLimit, kFxText)) return *tooBig;
    const Rect pe = picture.extent(), me = mask.extent();
    // A picture of no size gives an infinite or undefined ratio; the kernel copes.
    const Vec ratio{float(me.width / pe.width), float(me.height / pe.height)};
    Image s = imageIn(*this, "inputImage"), m = mask;
    if (!m) {
      say("### ZEAlphaMaskFromImage - no mask!");
      m = s;
    }
    const auto& kernel = kernels_[modeIndex(*this, "inputMode", kCount - 1)];
    if (!kernel) return {};
    // Sampler 0 needs the picture, sampler 1 the mask, as they are now.
    auto roi = [pe, me](int index, const Rect&) { return index == 0 ? pe : me; };
    return kernel->apply(s.extent(), roi, {sampler(s), sampler(m), ratio, floatIn(*this, "inputMixer")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEAlphaMaskFromImage() {
  return std::make_shared<ZEAlphaMaskFromImage>();
}
