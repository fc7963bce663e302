// ZEChromaKey2017: a chroma key on the colour (inputRed, inputGreen, inputBlue) with a
// sensitivity, a smoothing of the key edge and a blur of the matte.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEChromaKey2017";
constexpr const char* kLibrary = "ZE_ChromaKey2017FilterKernel";
constexpr const char* kFunction = "ZE_ChromaKey2017_chromaKey2017";

ZeloEffectsKernelCache chromaKey2017Kernel;

// A thin wrapper round one kernel: the constructor fetches it through the shared cache, and each
// output reads the six inputs afresh, so a changed input shows in the next output without any
// reset.
class ZEChromaKey2017 : public ZeloEffectsFilter {
 public:
  ZEChromaKey2017() : kernel_(cachedKernel(chromaKey2017Kernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    // The rows stand in the order in which outputImage passes the values. The strings in both
    // places have to agree, as the inputs are looked up by key.
    static const Attributes table = attributeTable({{"inputSensitivity", 0.01, 0, 1, 0, 0, "sensitivity"},
                                                    {"inputSmoothing", 0, 0, 1, 0, 0, "smoothing"},
                                                    {"inputRed", 0, 0, 1, 0, 0, "red"},
                                                    {"inputGreen", 0.01, 0, 1, 0, 0, "green"},
                                                    {"inputBlue", 0, 0, 1, 0, 0, "blue"},
                                                    {"inputBlur", 0, 0, 1, 0, 0, "blur"}});
    return table;
  }

  Image outputImage() override {
    return kernelOverInput(
        *this, kernel_,
        {floatIn(*this, "inputSensitivity"), floatIn(*this, "inputSmoothing"), floatIn(*this, "inputRed"),
         floatIn(*this, "inputGreen"), floatIn(*this, "inputBlue"), floatIn(*this, "inputBlur")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEChromaKey2017() {
  return std::make_shared<ZEChromaKey2017>();
}
