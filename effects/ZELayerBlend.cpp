// ZELayerBlend: fades the picture out towards one or two of its edges, for
// blending layers that overlap: each edge with a size and a softness, the
// single edges tilted by an angle.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZELayerBlend";
constexpr const char* kLibrary = "ZE_LayerBlendFilterKernel";
// Indexed directly by mode: 0 to 3 are the single edges that tilt, 4 and 5 the pairs, 6 and 7 the
// pairs with separate settings. The angle scaling in outputImage relies on this order, so moving a
// name means changing those tests too.
constexpr const char* kNames[] = {"ZE_LayerBlend_leftAngle",       "ZE_LayerBlend_rightAngle",
                                  "ZE_LayerBlend_topAngle",        "ZE_LayerBlend_bottomAngle",
                                  "ZE_LayerBlend_leftRight",       "ZE_LayerBlend_topBottom",
                                  "ZE_LayerBlend_leftRightSeparate", "ZE_LayerBlend_topBottomSeparate"};
constexpr int kCount = 8;

ZeloEffectsKernelCache layerBlendKernel;

class ZELayerBlend : public ZeloEffectsFilter {
 public:
  ZELayerBlend() : kernels_(cachedKernelArray(layerBlendKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 8, 0, 0, "mode"},
                                                    {"inputSizeA", 0, 0, 1, 0, 0, "size A"},
                                                    {"inputEdgeA", 0, 0, 1, 0, 0, "edge A"},
                                                    {"inputSizeB", 0, 0, 1, 0, 0, "size B"},
                                                    {"inputEdgeB", 0, 0, 1, 0, 0, "edge B"},
                                                    {"inputAngle", 0, 0, 255, 0, 0, "angle"}});
    return table;
  }

  Image outputImage() override {
    Image a = imageIn(*this, "inputImage");
    const unsigned m = modeOrZero(*this, "inputMode", kCount - 1);
    float angle = floatIn(*this, "inputAngle");
    // Zero is kept apart as "no tilt"; other values are centred on 127. So 127 gives 0, 254 gives
    // 1 and 255 about 1.008, while 1 gives about -0.992: the step from 0 to 1 jumps to nearly the
    // full negative tilt.
    if (angle > 0) angle = angle / 127.0f - 1.0f;
    // Top and bottom edges get a larger factor than left and right: 254 ends as 0.736 in modes 2
    // and 3, but as 0.5 in modes 0 and 1. Modes 4 to 7 pass the centred angle on unscaled.
    if (m == 2 || m == 3)
      angle *= 0.736f;
    else if (m <= 1)
      angle *= 0.5f;
    const auto& kernel = kernels_[m];
    if (!kernel) return {};
    return kernel->apply(a.extent(), nullptr,
                         {sampler(a), floatIn(*this, "inputSizeA"), floatIn(*this, "inputEdgeA"),
                          floatIn(*this, "inputSizeB"), floatIn(*this, "inputEdgeB"), angle});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZELayerBlend() {
  return std::make_shared<ZELayerBlend>();
}
