// ZEBlackAlpha: transparency from one colour of the picture: kernels 0 to 4 make
// black, white, red, green or blue transparent, kernels 5 to 8 keep only
// white, red, green or blue.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEBlackAlpha";
constexpr const char* kLibrary = "ZE_BlackAlphaFilterKernel";
// The position is the mode. A colour's "Only" kernel stands four places after its "Alpha" kernel:
// white 1 and 5, red 2 and 6, green 3 and 7, blue 4 and 8. Black, at 0, has no such partner, so
// the offset does not hold for it.
constexpr const char* kNames[] = {
    "ZE_BlackAlpha_blackAlpha", "ZE_BlackAlpha_whiteAlpha", "ZE_BlackAlpha_redAlpha",
    "ZE_BlackAlpha_greenAlpha", "ZE_BlackAlpha_blueAlpha",  "ZE_BlackAlpha_whiteOnly",
    "ZE_BlackAlpha_redOnly",    "ZE_BlackAlpha_greenOnly",  "ZE_BlackAlpha_blueOnly"};
// Keep this equal to the length of kNames, since outputImage derives the last index, 8, from it.
constexpr int kCount = 9;

ZeloEffectsKernelCache blackAlphaOneKernel;

class ZEBlackAlpha : public ZeloEffectsFilter {
 public:
  ZEBlackAlpha() : kernels_(cachedKernelArray(blackAlphaOneKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputAmount", 0, 0, 1, 0, 0, "amount"},
                                                    {"inputThreshold", 0, 0, 1, 0, 0, "threshold"},
                                                    {"inputMode", 0, 0, 9, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    // Whichever kernel is picked gets the same two floats, so all nine have to take the amount
    // first and the threshold second.
    return kernelOverInput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)],
                           {floatIn(*this, "inputAmount"), floatIn(*this, "inputThreshold")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEBlackAlpha() {
  return std::make_shared<ZEBlackAlpha>();
}
