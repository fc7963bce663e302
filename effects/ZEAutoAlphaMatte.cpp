// ZEAutoAlphaMatte: a picture of two colours becomes a matte: black against white,
// red, green, blue or magenta, in either order. Its kernels are colour kernels.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEAutoAlphaMatte";
constexpr const char* kLibrary = "ZE_AutoAlphaMatteFilterKernel";
// The position in this list is the mode. Even positions have black first and the odd position
// after each swaps the pair, so mode 4 is BlackGreen and mode 5 is GreenBlack. A name inserted in
// the middle changes what the later modes mean.
constexpr const char* kNames[] = {"ZE_AutoAlphaMatte_BlackWhite",   "ZE_AutoAlphaMatte_WhiteBlack",
                                  "ZE_AutoAlphaMatte_BlackRed",     "ZE_AutoAlphaMatte_RedBlack",
                                  "ZE_AutoAlphaMatte_BlackGreen",   "ZE_AutoAlphaMatte_GreenBlack",
                                  "ZE_AutoAlphaMatte_BlackBlue",    "ZE_AutoAlphaMatte_BlueBlack",
                                  "ZE_AutoAlphaMatte_BlackMagenta", "ZE_AutoAlphaMatte_MagentaBlack"};
// Must equal the number of names above: it is the count given to cachedKernelArray and, less one,
// the last index given to modeIndex.
constexpr int kCount = 10;

ZeloEffectsKernelCache autoAlphaMatteKernel;

class ZEAutoAlphaMatte : public ZeloEffectsFilter {
 public:
  ZEAutoAlphaMatte()
      : kernels_(cachedKernelArray(autoAlphaMatteKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 7, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    // The vector index is unchecked, so the mode has to lie in 0 to 9. With the braces empty, no
    // setting is passed along.
    return colourKernelOverInput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)], {});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEAutoAlphaMatte() {
  return std::make_shared<ZEAutoAlphaMatte>();
}
