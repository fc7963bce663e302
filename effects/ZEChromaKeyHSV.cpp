// ZEChromaKeyHSV: a chroma key on a colour given as hue, saturation and value, with a
// tolerance and an amount; the kernel compares in HSV.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEChromaKeyHSV";
constexpr const char* kLibrary = "ZE_ChromaKeyHSVFilterKernel";
constexpr const char* kFunction = "ZE_ChromaKeyHSV_chromaKeyHSV";

ZeloEffectsKernelCache chromaKeyHSVKernel;

// Nothing here converts between RGB and HSV: the three colour inputs go on as they are read, and a
// caller that has an RGB colour must convert it before setting them.
class ZEChromaKeyHSV : public ZeloEffectsFilter {
 public:
  ZEChromaKeyHSV() : kernel_(cachedKernel(chromaKeyHSVKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    // Hue runs from 0 to 1 like the other inputs, not in degrees: on that scale 120 degrees is 120
    // / 360, about 0.333.
    static const Attributes table = attributeTable({{"inputTolerance", 0.01, 0, 1, 0, 0, "tolerance"},
                                                    {"inputAmount", 0, 0, 1, 0, 0, "amount"},
                                                    {"inputHue", 0, 0, 1, 0, 0, "hue"},
                                                    {"inputSaturation", 0, 0, 1, 0, 0, "saturation"},
                                                    {"inputValue", 0, 0, 1, 0, 0, "value"}});
    return table;
  }

  Image outputImage() override {
    return kernelOverInput(
        *this, kernel_,
        {floatIn(*this, "inputTolerance"), floatIn(*this, "inputAmount"), floatIn(*this, "inputHue"),
         floatIn(*this, "inputSaturation"), floatIn(*this, "inputValue")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEChromaKeyHSV() {
  return std::make_shared<ZEChromaKeyHSV>();
}
