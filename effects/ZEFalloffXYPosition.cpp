// ZEFalloffXYPosition: the rectangular fall-off crop, centred or placed, normal or
// reversed; its aspect is 1 unless the case hands over inputAspect.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Reduces the inputs to a case number that settles three things at once: which of two kernels
// runs, where the crop is centred and which aspect it gets. The kernels are loaded at construction
// in the order of kNames, and every output works the case out again from the current inputs.
constexpr const char* kClassName = "ZEFalloffXYPosition";
constexpr const char* kLibrary = "ZE_FalloffXYPositionFilterKernel";
constexpr const char* kNames[] = {"ZE_FalloffXYPosition_cropRectXY",
                                  "ZE_FalloffXYPosition_cropRectXYReverse"};
constexpr int kCount = 2;

ZeloEffectsKernelCache cropRectangleXYKernel;

class ZEFalloffXYPosition : public ZeloEffectsFilter {
 public:
  ZEFalloffXYPosition()
      : kernels_(cachedKernelArray(cropRectangleXYKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = positionedCropAttributes();
    return table;
  }

  Image outputImage() override {
    const float P = floatIn(*this, "inputAspect");
    const Vec placed{float(floatIn(*this, "inputXPosition") + kPositionOffset),
                     float(floatIn(*this, "inputYPosition") + kPositionOffset)};
    // These defaults are the normal, centred crop with aspect 1; a case outside 0 ... 5 keeps
    // them.
    Vec centre{0.5f, 0.5f};
    float aspect = 1;
    int kernel = 0;
    const int c = positionCase(*this);
    if (c >= 0 && c <= 5) {
      // Odd cases are the reversed ones, from 2 up the crop is placed, and from 4 up it also takes
      // inputAspect. Case 3 is thus reversed and placed with aspect 1; case 4 is normal and placed
      // with the input's aspect.
      kernel = c % 2;
      if (c >= 2) centre = placed;
      if (c >= 4) aspect = P;
    }
    // The centre comes last here.
    return kernelOverInput(
        *this, kernels_[std::size_t(kernel)],
        {floatIn(*this, "inputMixer"), aspect, shapeSize(*this), shapeEdge(*this), centre});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEFalloffXYPosition() {
  return std::make_shared<ZEFalloffXYPosition>();
}
