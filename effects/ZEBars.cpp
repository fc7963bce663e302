// ZEBars: the picture redrawn as horizontal or vertical bars, inputDivisions
// of them, their thickness following inputSize, blended over the source by
// the mixer.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEBars";
constexpr const char* kLibrary = "ZE_BarsFilterKernel";
constexpr const char* kNames[] = {"ZE_Bars_horizontalBars", "ZE_Bars_verticalBars"};
constexpr int kCount = 2;

// Being at file scope, this one cache is handed to every ZEBars constructor, so the instances
// share it.
ZeloEffectsKernelCache barsKernel;

class ZEBars : public ZeloEffectsFilter {
 public:
  ZEBars() : kernels_(cachedKernelArray(barsKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    // The static table is built on the first call and each caller gets a copy. The keys must match
    // the strings that outputImage reads.
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputMode", 0, 0, 2, 0, 0, "mode"},
                                                    {"inputDivisions", 1, 1, 100, 20, 0, "divisions"},
                                                    {"inputSize", 0, 0, 1, 0.5, 0, "size"}});
    return table;
  }

  Image outputImage() override {
    // The values carry no names, so their order has to fit both kernels: mixer, divisions, then
    // the size turned round. A size of 0 arrives as 1, the default 0.5 stays 0.5, and 0.75 arrives
    // as 0.25.
    return kernelOverInput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)],
                           {floatIn(*this, "inputMixer"), floatIn(*this, "inputDivisions"),
                            1.0f - floatIn(*this, "inputSize")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEBars() {
  return std::make_shared<ZEBars>();
}
