// ZEXFCustomWipe: a wipe shaped by a picture. inputMaskImage, stretched over
// the outgoing picture, decides by its values (read in sRGB) where the
// incoming picture shows first; a hard or a soft edge.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEXFCustomWipe";
constexpr const char* kLibrary = "ZEXFCustomWipeFilterKernel";
constexpr const char* kNames[] = {"ZEXFCustomWipe_hardWipe", "ZEXFCustomWipe_softWipe"};
constexpr int kCount = 2;

ZeloEffectsKernelCache customWipeKernel;

class ZEXFCustomWipe : public ZeloEffectsFilter {
 public:
  ZEXFCustomWipe() : kernels_(cachedKernelArray(customWipeKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 2, 0, 0, "Mode"}, kFadeStatusRow});
    return table;
  }

  Image outputImage() override {
    // Mode 0 is the hard edge, every other mode the soft one.
    const auto& kernel = kernels_[modeIndex(*this, "inputMode", 1) == 0 ? 0 : 1];
    if (!kernel) return {};
    Image wipe = stretchedWipePicture(*this);
    Image m;
    if (wipe) {
      m = wipe.colourMatched(zelo::ifx::ColourSpace::Working, cSpace);
    } else {
      logLine("### ZEXFCustomWipe - no wipe image!");
      m = imageIn(*this, "inputImage");
    }
    Image a = imageIn(*this, "inputImage"), b = imageIn(*this, "inputTargetImage");
    return kernel->apply(a.extent(), nullptr,
                         {sampler(a), sampler(b), sampler(m), floatIn(*this, "inputFadeStatus")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
  // The wipe picture is read in this space.
  zelo::ifx::ColourSpace cSpace = zelo::ifx::ColourSpace::SRGB;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFCustomWipe() {
  return std::make_shared<ZEXFCustomWipe>();
}
