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
constexpr const char* kFxText = "FX 090";

ZeloEffectsKernelCache alphaMaskFromFileKernel;

class ZEAlphaMaskFromFile : public PictureMaskFilter {
 public:
  ZEAlphaMaskFromFile()
      : PictureMaskFilter(kClassName, kFxText,
                          cachedKernelArray(alphaMaskFromFileKernel, kClassName, kLibrary, kNames, kCount)) {}

 private:
  void ratioMade(const Vec& ratio) override { mscale = ratio; }
  // The mask-to-picture size ratio of the latest output.
  Vec mscale;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEAlphaMaskFromFile() {
  return std::make_shared<ZEAlphaMaskFromFile>();
}
