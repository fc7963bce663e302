// ZECropOvalXYPosition: crops the picture to an oval at (inputXPosition, inputYPosition)
// whose shape follows inputAspect; normal or reversed.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Turns the filter's inputs into one kernel call per output. The constructor gives the shared
// cache and both kernel names to cachedKernelArray and keeps the kernels it gets; outputImage then
// reads the inputs afresh, picks a kernel by mode and has kernelOverInput run it on the picture.
// Nothing is carried from one output to the next.
constexpr const char* kClassName = "ZECropOvalXYPosition";
constexpr const char* kLibrary = "ZE_CropOvalXYPositionFilterKernel";
// The order counts: outputImage takes index 0 for the normal crop and index 1 for the reversed
// one.
constexpr const char* kNames[] = {"ZE_CropOvalXYPosition_cropOvalXY",
                                  "ZE_CropOvalXYPosition_cropOvalXYReverse"};
constexpr int kCount = 2;

ZeloEffectsKernelCache cropOvalXYKernel;

class ZECropOvalXYPosition : public ZeloEffectsFilter {
 public:
  ZECropOvalXYPosition()
      : kernels_(cachedKernelArray(cropOvalXYKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputSize", -1, -1, 1, 0, 0, "size"},
                                                    {"inputEdge", 0, 0, 1, 0, 0, "edge"},
                                                    {"inputAspect", 0, 0, 10, 1.778, 0, "aspect"},
                                                    {"inputXPosition", -0.5, -0.5, 1.5, 0.5, 0, "X Position"},
                                                    {"inputYPosition", -0.5, -0.5, 1.5, 0.5, 0, "Y Position"},
                                                    {"inputMode", 0, 0, 1, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    const float P = floatIn(*this, "inputAspect");
    // Only x is scaled by the aspect: the defaults 0.5 and 1.778 give a centre of (0.889, 0.5). An
    // aspect of 0 puts x at 0 whatever the position input says.
    const Vec centre{floatIn(*this, "inputXPosition") * P, floatIn(*this, "inputYPosition")};
    return kernelOverInput(*this, kernels_[modeIndex(*this, "inputMode", 1) == 0 ? 0 : 1],
                           {centre, P, shapeSize(*this), shapeEdge(*this)});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZECropOvalXYPosition() {
  return std::make_shared<ZECropOvalXYPosition>();
}
