// ZEColorSwitch: swaps the colour channels (to red-blue-green, blue-green-red,
// blue-red-green, green-blue-red or green-red-blue). Its kernels are colour kernels.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEColorSwitch";
constexpr const char* kLibrary = "ZE_ColorSwitchFilterKernel";
// These are the six orders of r, g and b less rgb itself, so no mode stands for the unchanged
// picture. The position is the mode: 0 is rbg and 3 is gbr.
constexpr const char* kNames[] = {"ZE_ColorSwitch_to_rbg", "ZE_ColorSwitch_to_bgr", "ZE_ColorSwitch_to_brg",
                                  "ZE_ColorSwitch_to_gbr", "ZE_ColorSwitch_to_grb"};
constexpr int kCount = 5;

ZeloEffectsKernelCache colorSwitchKernel;

class ZEColorSwitch : public ZeloEffectsFilter {
 public:
  ZEColorSwitch() : kernels_(cachedKernelArray(colorSwitchKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table =
        attributeTable({{"inputMode", 0, 0, 5, 0, 0, "mode"}, {"inputMixer", 0, 0, 1, 0, 0, "intensity"}});
    return table;
  }

  Image outputImage() override {
    // The mode selects the kernel and is not passed to it; the mixer is the one setting that the
    // five kernels receive.
    return colourKernelOverInput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)],
                                 {floatIn(*this, "inputMixer")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEColorSwitch() {
  return std::make_shared<ZEColorSwitch>();
}
