// ZEBlackAlpha2ctl: black to transparent with an amount and a slope; mode 0 by
// transparency, every other mode by black level.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEBlackAlpha2ctl";
constexpr const char* kLibrary = "ZE_BlackAlpha2ctlFilterKernel";
constexpr const char* kNames[] = {"ZE_BlackAlpha2ctl_blackAlpha", "ZE_BlackAlpha2ctl_blackLevel"};
constexpr int kCount = 2;

ZeloEffectsKernelCache blackAlphaTwoKernel;

class ZEBlackAlpha2ctl : public ZeloEffectsFilter {
 public:
  ZEBlackAlpha2ctl()
      : kernels_(cachedKernelArray(blackAlphaTwoKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input1Amount", 0, 0, 1, 0, 0, "amount"},
                                                    {"input2Amount", 0, 0, 1, 0, 0, "slope"},
                                                    {"inputMode", 0, 0, 2, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    float a = floatIn(*this, "input1Amount");
    const float b = floatIn(*this, "input2Amount");
    // For a slope of at most 1 this lies at least 0.001 below the amount, so the two limits do not
    // meet even at full slope. It must be worked out before the amount is tripled, or the two
    // would be on different scales. Amount 0.5 and slope 0.75 give 0.249, and the kernel receives
    // 1.5 and 0.747.
    float high = float(double(a + b) - 1.001);
    // Both three times over.
    a *= 3.0f, high *= 3.0f;
    // Comparing with 0 leaves just the indices 0 and 1, which are the two entries of kNames.
    return kernelOverInput(*this, kernels_[modeIndex(*this, "inputMode", 1) == 0 ? 0 : 1], {a, high});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEBlackAlpha2ctl() {
  return std::make_shared<ZEBlackAlpha2ctl>();
}
