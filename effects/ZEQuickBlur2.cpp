// ZEQuickBlur2: a fast blur in both directions, across only or up and down
// only, its distance a share of the picture's width, blended with the
// source by the mixer.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEQuickBlur2";
constexpr const char* kLibrary = "ZE_QuickBlur2FilterKernel";
constexpr const char* kNames[] = {"ZE_QuickBlur2_xyBlur", "ZE_QuickBlur2_xBlur", "ZE_QuickBlur2_yBlur"};
constexpr int kCount = 3;

ZeloEffectsKernelCache quickBlurTwoKernel;

class ZEQuickBlur2 : public ZeloEffectsFilter {
 public:
  ZEQuickBlur2() : kernels_(cachedKernelArray(quickBlurTwoKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 3, 1, 0, "mode"},
                                                    {"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputBlur", 0, 0, 0.4, 0, 0, "blur"}});
    return table;
  }

  Image outputImage() override {
    Image a = imageIn(*this, "inputImage");
    blockFar = float(doubleIn(*this, "inputBlur") * a.extent().width * 0.1);
    blockNear = blockFar * 0.5f;
    const auto& kernel = kernels_[modeIndex(*this, "inputMode", kCount - 1)];
    if (!kernel) return {};
    return kernel->apply(a.extent(), nullptr, {sampler(a), floatIn(*this, "inputMixer"), blockNear, blockFar});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
  float blockFar = 0, blockNear = 0;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEQuickBlur2() {
  return std::make_shared<ZEQuickBlur2>();
}
