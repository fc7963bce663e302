// ZEChromaKeyRGB: a chroma key on the colour (inputRed, inputGreen, inputBlue) by its
// distance in RGB, with a tolerance and an amount.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEChromaKeyRGB";
constexpr const char* kLibrary = "ZE_ChromaKeyRGBFilterKernel";
// The prefix lacks the "RGB" that kLibrary has. The function is asked for by this exact text, so
// do not bring it into line with the other names unless the kernel function is renamed too.
constexpr const char* kFunction = "ZE_ChromaKey_chromaKeyRGB";

ZeloEffectsKernelCache chromaKeyRGBKernel;

// Each instance holds a shared pointer to its kernel, which therefore stays alive at least as long
// as the filter. The filter keeps no other state of its own, and outputs depend on the inputs at
// the time of the call.
class ZEChromaKeyRGB : public ZeloEffectsFilter {
 public:
  ZEChromaKeyRGB() : kernel_(cachedKernel(chromaKeyRGBKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputTolerance", 0.01, 0, 1, 0, 0, "tolerance"},
                                                    {"inputAmount", 0, 0, 1, 0, 0, "amount"},
                                                    {"inputRed", 0, 0, 1, 0, 0, "red"},
                                                    {"inputGreen", 0.01, 0, 1, 0, 0, "green"},
                                                    {"inputBlue", 0, 0, 1, 0, 0, "blue"}});
    return table;
  }

  Image outputImage() override {
    return kernelOverInput(
        *this, kernel_,
        {floatIn(*this, "inputTolerance"), floatIn(*this, "inputAmount"), floatIn(*this, "inputRed"),
         floatIn(*this, "inputGreen"), floatIn(*this, "inputBlue")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEChromaKeyRGB() {
  return std::make_shared<ZEChromaKeyRGB>();
}
