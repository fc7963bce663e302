// ZECropCircle: crops the picture to a circle in its centre; inputSize shrinks it,
// inputEdge softens its rim.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZECropCircle";
constexpr const char* kLibrary = "ZE_CropCircleFilterKernel";
constexpr const char* kFunction = "ZE_CropCircle_cropCircle";

ZeloEffectsKernelCache cropCircleKernel;

class ZECropCircle : public ZeloEffectsFilter {
 public:
  ZECropCircle() : kernel_(cachedKernel(cropCircleKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputSize", 0, 0, 1, 0, 0, "size"},
                                                    {"inputEdge", 0, 0, 1, 0, 0, "edge"}});
    return table;
  }

  Image outputImage() override {
    // Without a picture the aspect is not a number and nothing is drawn.
    const float aspect = pictureAspect(*this);
    return kernelOverInput(
        *this, kernel_,
        {floatIn(*this, "inputMixer"), Vec{0.5f * aspect, 0.5f}, aspect, shapeSize(*this), shapeEdge(*this)});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZECropCircle() {
  return std::make_shared<ZECropCircle>();
}
