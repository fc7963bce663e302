// ZESolarize: solarises the picture by inputIntensity.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Runs the picture through one colour kernel with inputIntensity as its only value, leaving image
// handling to colourKernelOverInput.
constexpr const char* kClassName = "ZESolarize";
constexpr const char* kLibrary = "ZE_SolarizeFilterKernel";
constexpr const char* kFunction = "ZE_Solarize_solarize";

// Lives at file scope and goes to every constructor, so it outlasts the individual filter objects.
ZeloEffectsKernelCache solarizeKernel;

class ZESolarize : public ZeloEffectsFilter {
 public:
  // The colour loader is passed explicitly because outputImage hands this kernel to
  // colourKernelOverInput; change the two together.
  ZESolarize()
      : kernel_(cachedKernel(solarizeKernel, kClassName, kLibrary, kFunction, &ZeloEffectsLoadColorKernel)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputIntensity", 0, 0, 1, 0, 0, "intensity"}});
    return table;
  }

  Image outputImage() override {
    return colourKernelOverInput(*this, kernel_, {floatIn(*this, "inputIntensity")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZESolarize() {
  return std::make_shared<ZESolarize>();
}
