// ZEHorizCrop: crops the picture to a band across it, moved by inputOffset.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEHorizCrop";
constexpr const char* kLibrary = "ZE_HorizCropFilterKernel";
constexpr const char* kFunction = "ZE_HorizCrop_cropHoriz";

ZeloEffectsKernelCache horizontalCropKernel;

class ZEHorizCrop : public ZeloEffectsFilter {
 public:
  ZEHorizCrop() : kernel_(cachedKernel(horizontalCropKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputSize", 0, 0, 1, 0, 0, "size"},
                                                    {"inputOffset", -1, -1, 1, 0, 0, "offset"},
                                                    {"inputEdge", 0, 0, 1, 0, 0, "edge"}});
    return table;
  }

  Image outputImage() override {
    // Turns the control round and halves it, so -1 ... 1 becomes 1 ... 0: an offset of -1 gives 1,
    // 0 gives 0.5 and 1 gives 0. Raising inputOffset therefore lowers the number the kernel sees.
    // The sum is done in double and narrowed once at the end.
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

// The class sits in an unnamed namespace, so other source files can reach it only through this
// function, as a plain filter reference.
zelo::ifx::FilterRef ZeloEffectsMakeZEHorizCrop() {
  return std::make_shared<ZEHorizCrop>();
}
