// ZEXray: an X-ray look by inputIntensity.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Runs a single colour kernel over the input picture, with inputIntensity read afresh at each
// output as its only extra value.
constexpr const char* kClassName = "ZEXray";
constexpr const char* kLibrary = "ZE_XrayFilterKernel";
constexpr const char* kFunction = "ZE_Xray_xray";

ZeloEffectsKernelCache xrayKernel;

class ZEXray : public ZeloEffectsFilter {
 public:
  // The kernel comes through the file-level cache, and the colour loader is named because
  // outputImage runs it as a colour kernel.
  ZEXray()
      : kernel_(cachedKernel(xrayKernel, kClassName, kLibrary, kFunction, &ZeloEffectsLoadColorKernel)) {}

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

zelo::ifx::FilterRef ZeloEffectsMakeZEXray() {
  return std::make_shared<ZEXray>();
}
