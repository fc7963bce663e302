// ZEGobo: the picture in black and white, with a strength and red, green and
// blue weights.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEGobo";
constexpr const char* kLibrary = "ZE_GoboFilterKernel";
constexpr const char* kFunction = "ZE_Gobo_blackAndWhite";

// Kept at file level so that each ZEGobo hands the same cache object to cachedKernel, rather than
// starting one of its own.
ZeloEffectsKernelCache blackAndWhiteKernel;

class ZEGobo : public ZeloEffectsFilter {
 public:
  ZEGobo() : kernel_(cachedKernel(blackAndWhiteKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    // Built on the first call and then kept for the life of the program; callers get it by value,
    // so the static itself can't be altered from outside.
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputIntensity", 0, 0, 1, 0, 0, "intensity"},
                                                    {"inputRed", 0, 0, 1, 0, 0, "red"},
                                                    {"inputGreen", 0, 0, 1, 0, 0, "green"},
                                                    {"inputBlue", 0, 0, 1, 0, 0, "blue"}});
    return table;
  }

  Image outputImage() override {
    // The values travel without their names, so position alone tells them apart: mixer, intensity,
    // red, green, blue. A new value has to be placed where the kernel expects it.
    return kernelOverInput(
        *this, kernel_,
        {floatIn(*this, "inputMixer"), floatIn(*this, "inputIntensity"), floatIn(*this, "inputRed"),
         floatIn(*this, "inputGreen"), floatIn(*this, "inputBlue")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEGobo() {
  return std::make_shared<ZEGobo>();
}
