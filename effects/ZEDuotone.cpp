// ZEDuotone: the picture in two colours of an eight-colour table; the mode picks
// the ordered pair, inputValue the split between them.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEDuotone";
constexpr const char* kLibrary = "ZE_DuotoneFilterKernel";
constexpr const char* kFunction = "ZE_Duotone_simpleDuotone";
constexpr unsigned kLastMode = 55;  // 8 colours x 7 others, less one
constexpr unsigned kOthers = 7;
// red, green, blue, cyan, magenta, yellow, white, black
const Vec colorArray[8] = {Vec{1, 0, 0, 1}, Vec{0, 1, 0, 1}, Vec{0, 0, 1, 1}, Vec{0, 1, 1, 1},
                           Vec{1, 0, 1, 1}, Vec{1, 1, 0, 1}, Vec{1, 1, 1, 1}, Vec{0, 0, 0, 1}};

ZeloEffectsKernelCache duotoneKernel;

class ZEDuotone : public ZeloEffectsFilter {
 public:
  ZEDuotone() : kernel_(cachedKernel(duotoneKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputMode", 0, 0, 56, 0, 0, "mode"},
                                                    {"inputValue", 0, 0, 1, 0.5, 0, "value"}});
    return table;
  }

  Image outputImage() override {
    // Every ordered pair of two different colours: i first, then the j-th of the others.
    const unsigned m = modeIndex(*this, "inputMode", kLastMode);
    const unsigned i = m / kOthers, j = m % kOthers;
    colorOne = colorArray[i];
    colorTwo = colorArray[j < i ? j : j + 1];
    return kernelOverInput(*this, kernel_,
                           {floatIn(*this, "inputMixer"), colorOne, colorTwo, floatIn(*this, "inputValue")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
  // The colours of the latest output.
  Vec colorOne, colorTwo;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEDuotone() {
  return std::make_shared<ZEDuotone>();
}
