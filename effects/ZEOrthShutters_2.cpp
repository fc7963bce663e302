// ZEOrthShutters_2: four soft-edged shutters; inputEdge sets the softness.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEOrthShutters_2";
constexpr const char* kLibrary = "ZE_OrthShutters_2FilterKernel";
constexpr const char* kFunction = "ZE_OrthShutters_2_softOrthShtrLRTB";

ZeloEffectsKernelCache softedgeShuttersKernel;

class ZEOrthShutters_2 : public ZeloEffectsFilter {
 public:
  ZEOrthShutters_2() : kernel_(cachedKernel(softedgeShuttersKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputEdge", 0, 0, 1, 1, 0, "edge"},
                                                    {"inputSizeX1", 0, 0, 1, 0, 0, "sizeX1"},
                                                    {"inputSizeY1", 0, 0, 1, 0, 0, "sizeY1"},
                                                    {"inputSizeX2", 0, 0, 1, 0, 0, "sizeX2"},
                                                    {"inputSizeY2", 0, 0, 1, 0, 0, "sizeY2"}});
    return table;
  }

  Image outputImage() override {
    // Squared where the hard shutters halve.
    auto open = [this](const char* key) {
      // The remainder runs against the size: size 0 gives 1, 0.5 gives 0.25 and 1 gives 0 once
      // squared. Squaring makes the value change fast at small sizes and slowly near 1.
      const float rest = 1.0f - floatIn(*this, key);
      return rest * rest;
    };
    const float edge = floatIn(*this, "inputEdge");
    // The edge is squared as well, so 0.5 arrives as 0.25 and low settings are finer to adjust. It
    // takes the first place in the list, and no mixer is sent: this filter has no blend control.
    return kernelOverInput(
        *this, kernel_,
        {edge * edge, open("inputSizeX1"), open("inputSizeY1"), open("inputSizeX2"), open("inputSizeY2")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEOrthShutters_2() {
  return std::make_shared<ZEOrthShutters_2>();
}
