// ZEXFDissolve: a cross-dissolve whose curve inputAdjust shapes.
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Bends the fade progress with a power curve and gives the result to one kernel that mixes both
// pictures over the outgoing picture's extent.
constexpr const char* kClassName = "ZEXFDissolve";
constexpr const char* kLibrary = "ZEXFDissolveFilterKernel";
constexpr const char* kFunction = "ZEXFDissolve_dissolve";

ZeloEffectsKernelCache dissolveKernel;

class ZEXFDissolve : public ZeloEffectsFilter {
 public:
  ZEXFDissolve() : kernel_(cachedKernel(dissolveKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table =
        attributeTable({kFadeStatusRow, {"inputAdjust", 1, 1, 4, 1, 1, "Adjust"}});
    return table;
  }

  Image outputImage() override {
    if (!kernel_) return {};
    Image a = imageIn(*this, "inputImage"), b = imageIn(*this, "inputTargetImage");
    // Progress 0 and 1 stay put for any exponent in the listed range, so the fade still starts and
    // ends fully. An adjust of 1 is linear; at 2, halfway gives 0.25, delaying the incoming
    // picture.
    const float amount = std::pow(floatIn(*this, "inputFadeStatus"), floatIn(*this, "inputAdjust"));
    return kernel_->apply(a.extent(), nullptr, {sampler(a), sampler(b), amount});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFDissolve() {
  return std::make_shared<ZEXFDissolve>();
}
