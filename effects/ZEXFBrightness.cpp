// ZEXFBrightness: a transition by brightness: the bright parts change first, or the dark.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Chooses one of two kernels by mode and leaves the fetching and blending of both pictures to
// transitionOutput.
constexpr const char* kClassName = "ZEXFBrightness";
constexpr const char* kLibrary = "ZEXFBrightnessFilterKernel";
// The order is the meaning of inputMode: index 0 is bright first, index 1 dark first.
constexpr const char* kNames[] = {"ZEXFBrightness_brightFirst", "ZEXFBrightness_darkFirst"};
constexpr int kCount = 2;

ZeloEffectsKernelCache brightnessKernel;

class ZEXFBrightness : public ZeloEffectsFilter {
 public:
  ZEXFBrightness() : kernels_(cachedKernelArray(brightnessKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 2, 0, 0, "mode"}, kFadeStatusRow});
    return table;
  }

  Image outputImage() override {
    // kCount - 1 is the highest index allowed, keeping the lookup inside the two kernels. The
    // empty list means this transition adds no values of its own.
    return transitionOutput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)], {});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFBrightness() {
  return std::make_shared<ZEXFBrightness>();
}
