// ZEXFCircularWipe: a clock wipe, clockwise or counter-clockwise, with a
// soft edge. It reads inputFadeStatus without listing it, so setDefaults
// leaves it unset: unset counts as 0.
#include <algorithm>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEXFCircularWipe";
constexpr const char* kLibrary = "ZEXFCircularWipeFilterKernel";
constexpr const char* kNames[] = {"ZEXFCircularWipe_circularWipeCW", "ZEXFCircularWipe_circularWipeCCW"};
constexpr int kCount = 2;

ZeloEffectsKernelCache circularWipeKernel;

class ZEXFCircularWipe : public ZeloEffectsFilter {
 public:
  ZEXFCircularWipe()
      : kernels_(cachedKernelArray(circularWipeKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table =
        attributeTable({{"inputMode", 0, 0, 2, 0, 0, "mode"},
                        {"inputSoftness", 0.0001, 0.0001, 1, 0.0001, 0.0001, "softness"}});
    return table;
  }

  Image outputImage() override {
    // The hand turns about the centre of the larger picture's size.
    Rect a = imageValue("inputImage").extent(), b = imageValue("inputTargetImage").extent();
    return transitionOutput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)],
                            {floatIn(*this, "inputSoftness"), float(std::max(a.width, b.width)),
                             float(std::max(a.height, b.height))});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFCircularWipe() {
  return std::make_shared<ZEXFCircularWipe>();
}
