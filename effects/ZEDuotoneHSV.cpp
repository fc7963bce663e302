// ZEDuotoneHSV: two colours given as hue and saturation pairs; inputThreshold splits
// the picture between them. Hues run 0 ... 6 and go over as they are.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEDuotoneHSV";
constexpr const char* kLibrary = "ZE_DuotoneHSVFilterKernel";
constexpr const char* kFunction = "ZE_DuotoneHSV_hsvDuotone";

ZeloEffectsKernelCache duotoneHSVKernel;

class ZEDuotoneHSV : public ZeloEffectsFilter {
 public:
  ZEDuotoneHSV() : kernel_(cachedKernel(duotoneHSVKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputThreshold", 0, 0, 1, 0.5, 0, "value"},
                                                    {"inputHue1", 0, 0, 6, 0, 0, "hue 1"},
                                                    {"inputSat1", 0, 0, 1, 1, 0, "saturation 1"},
                                                    {"inputHue2", 0, 0, 6, 0, 0, "hue 2"},
                                                    {"inputSat2", 0, 0, 1, 1, 0, "saturation 2"}});
    return table;
  }

  Image outputImage() override {
    // Both hues before both saturations.
    return kernelOverInput(
        *this, kernel_,
        {floatIn(*this, "inputThreshold"), floatIn(*this, "inputHue1"), floatIn(*this, "inputHue2"),
         floatIn(*this, "inputSat1"), floatIn(*this, "inputSat2")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEDuotoneHSV() {
  return std::make_shared<ZEDuotoneHSV>();
}
