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
constexpr const char* kFxText = "FX 091";

ZeloEffectsKernelCache alphaMaskFromImageKernel;

class ZEAlphaMaskFromImage : public PictureMaskFilter {
 public:
  ZEAlphaMaskFromImage()
      : PictureMaskFilter(kClassName, kFxText,
                          cachedKernelArray(alphaMaskFromImageKernel, kClassName, kLibrary, kNames, kCount)) {
  }
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEAlphaMaskFromImage() {
  return std::make_shared<ZEAlphaMaskFromImage>();
}
