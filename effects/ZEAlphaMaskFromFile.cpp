// ZEAlphaMaskFromFile: multiplies the alpha of the picture by a mask picture that the program
// supplies, stretched over it; by the luma or alpha of the mask, mirrored or not.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEAlphaMaskFromFile";
constexpr const char* kLibrary = "ZE_AlphaMaskFromFileFilterKernel";
constexpr const char* kNames[] = {
    "ZE_AlphaMaskFromFile_multiplyAlpha1",        "ZE_AlphaMaskFromFile_multiplyAlpha1MirrorH",
    "ZE_AlphaMaskFromFile_multiplyAlpha1MirrorV", "ZE_AlphaMaskFromFile_multiplyAlpha1MirrorHV",
    "ZE_AlphaMaskFromFile_multiplyAlpha2",        "ZE_AlphaMaskFromFile_multiplyAlpha2MirrorH",
    "ZE_AlphaMaskFromFile_multiplyAlpha2MirrorV", "ZE_AlphaMaskFromFile_multiplyAlpha2MirrorHV"};
constexpr int kCount = 8;
constexpr double kLimit = 23764000;  // pixels, in either picture
constexpr const char* kFxText = "FX 090";

ZeloEffectsKernelCache alphaMaskFromFileKernel;

class ZEAlphaMaskFromFile : public ZeloEffectsFilter {
 public:
  ZEAlphaMaskFromFile()
      : kernels_(cachedKernelArray(alphaMaskFromFileKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table =
        attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"}, {"inputMode", 0, 0, 8, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    Image picture = imageValue("inputImage"), mask = imageValue("inputMaskImage");
    for (const Image& i : {picture, mask})
      if (auto tooBig = tooBigImage(i, kLimit, kFxText)) return *tooBig;
    const Rect pe = picture.extent(), me = mask.extent();
    // A picture of no size gives an infinite or undefined ratio; the kernel copes.
    const Vec ratio{float(me.width / pe.width), float(me.height / pe.height)};
    mscale = ratio;
    Image s = imageIn(*this, "inputImage"), m = mask;
    if (!m) {
      say("### ZEAlphaMaskFromFile - no mask!");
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
  // The mask-to-picture size ratio of the latest output.
  Vec mscale;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEAlphaMaskFromFile() {
  return std::make_shared<ZEAlphaMaskFromFile>();
}
