// ZEVertCrop: crops the picture to a band up it, moved by inputOffset.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Turns the controls into the four values of one crop kernel and lets kernelOverInput apply it to
// the input. The size comes from shapeSize, which reads it from the filter itself, and the offset
// is remapped here first.
constexpr const char* kClassName = "ZEVertCrop";
constexpr const char* kLibrary = "ZE_VertCropFilterKernel";
constexpr const char* kFunction = "ZE_VertCrop_cropVert";

ZeloEffectsKernelCache verticalCropKernel;

class ZEVertCrop : public ZeloEffectsFilter {
 public:
  ZEVertCrop() : kernel_(cachedKernel(verticalCropKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputSize", 0, 0, 1, 0, 0, "size"},
                                                    {"inputOffset", -1, -1, 1, 0, 0, "offset"},
                                                    {"inputEdge", 0, 0, 1, 0, 0, "edge"}});
    return table;
  }

  Image outputImage() override {
    // Maps the control's -1 to 1 onto 1 to 0, reversing its direction: -1 gives 1, 0 gives the
    // middle 0.5, and 0.5 gives 0.25.
    const float offset = float((1.0 - double(floatIn(*this, "inputOffset"))) * 0.5);
    // The band's edge goes over unscaled.
    return kernelOverInput(
        *this, kernel_,
        {floatIn(*this, "inputMixer"), shapeSize(*this), offset, floatIn(*this, "inputEdge")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEVertCrop() {
  return std::make_shared<ZEVertCrop>();
}
