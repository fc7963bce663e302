// ZE_CTO: a colour-temperature correction from one control, inputColortemp
// 0 ... 2 with 1 at the centre, and a minus-green control.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Splits the single temperature control into two one-sided amounts and hands them, with the mixer
// and minus-green values, to one colour kernel over the input picture.
constexpr const char* kClassName = "ZE_CTO";
constexpr const char* kLibrary = "ZE_CTOFilterKernel";
constexpr const char* kFunction = "ZE_CTO_ctoAdjust";

ZeloEffectsKernelCache ctoKernel;

class ZE_CTO : public ZeloEffectsFilter {
 public:
  ZE_CTO() : kernel_(cachedKernel(ctoKernel, kClassName, kLibrary, kFunction, &ZeloEffectsLoadColorKernel)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 0, 0, nullptr},
                                                    {"inputColortemp", 0, 0, 2, 1, 0, nullptr},
                                                    {"inputMinusGreen", 0, 0, 1, 0, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    const float c = floatIn(*this, "inputColortemp");
    // At most one of the two is above zero, and at the centre both are 0. An input of 1.6 gives
    // above = 0.6 x 0.25 = 0.15; 0.5 gives below = 0.5 x 0.5 = 0.25.
    const float above = c > 1 ? (c - 1) * 0.25f : 0, below = c < 1 ? (1 - c) * 0.5f : 0;
    return colourKernelOverInput(
        *this, kernel_, {floatIn(*this, "inputMixer"), above, below, floatIn(*this, "inputMinusGreen")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_CTO() {
  return std::make_shared<ZE_CTO>();
}
