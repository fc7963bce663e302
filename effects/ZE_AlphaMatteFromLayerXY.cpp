// ZE_AlphaMatteFromLayerXY: mattes the picture of a layer (inputLayerImage) with that of another
// layer (inputMatteImage), moved and scaled; by its luma, red, green,
// blue or alpha, straight or inverted. input1 switches it on; input2 picks the
// kernel and from 100 up doubles the offset and scale.
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_AlphaMatteFromLayerXY";
constexpr const char* kLibrary = "ZE_AlphaMatteFromLayerXYFilterKernel";
constexpr const char* kNames[] = {
    "ZE_AlphaMatteFromLayerXY_multiplyLumaXY",  "ZE_AlphaMatteFromLayerXY_multiplyInvLumaXY",
    "ZE_AlphaMatteFromLayerXY_multiplyRedXY",   "ZE_AlphaMatteFromLayerXY_multiplyInvRedXY",
    "ZE_AlphaMatteFromLayerXY_multiplyGreenXY", "ZE_AlphaMatteFromLayerXY_multiplyInvGreenXY",
    "ZE_AlphaMatteFromLayerXY_multiplyBlueXY",  "ZE_AlphaMatteFromLayerXY_multiplyInvBlueXY",
    "ZE_AlphaMatteFromLayerXY_multiplyAlphaXY", "ZE_AlphaMatteFromLayerXY_multiplyInvAlphaXY"};
constexpr int kCount = 10;
constexpr double kLimit = 18662400;  // pixels (4320 x 4320), in either picture
constexpr const char* kFxText = "FX 094";
constexpr std::uint32_t kDoubled = 100;  // input2 from here doubles offset and scale

ZeloEffectsKernelCache alphaMatteFromLayerXYKernel;

class ZE_AlphaMatteFromLayerXY : public ZeloEffectsFilter {
 public:
  ZE_AlphaMatteFromLayerXY()
      : kernels_(cachedKernelArray(alphaMatteFromLayerXYKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input2", 0, 0, 255, 80, 0, "Mode"},
                                                    {"input3", 0, 0, 255, 80, 0, "Scale"},
                                                    {"input4", 0, 0, 255, 80, 0, "X Position"},
                                                    {"input5", 0, 0, 255, 80, 0, "Y Position"}});
    return table;
  }

  Image outputImage() override {
    // Off until input1 is set: the layer's picture as it is.
    if (unsignedIn(*this, "input1") == 0) return imageValue("inputLayerImage");
    Image layer = imageValue("inputLayerImage"), matte = imageValue("inputMatteImage");
    for (const Image& i : {layer, matte})
      if (auto tooBig = tooBigImage(i, kLimit, kFxText)) return *tooBig;
    const std::uint32_t m = unsignedIn(*this, "input2");
    const double f = m >= kDoubled ? 2 : 1;
    const auto& kernel = kernels_[std::min<std::uint32_t>(m >= kDoubled ? m - kDoubled : m, kCount - 1)];
    Image l = imageIn(*this, "inputLayerImage"), t = matte;
    if (!t) {
      logLine("### ZE_AlphaMatteFromLayerXY - no matte!");
      t = l;
    }
    const Vec offset{float((double(floatIn(*this, "input4")) - 127) * f),
                     float((double(floatIn(*this, "input5")) - 127) * f)};
    float q = floatIn(*this, "input3") - 126.0f;
    if (q > 1) q = float((q / 18.4 + 1) * f);
    if (q < 1) q = float(f == 1 ? 1 - 0.006 * std::fabs(q) : f * (1 - 0.0079 * std::fabs(q)));
    const float q2 = float(q * 0.5 + 0.5);
    if (!kernel) return {};
    const Rect le = grownByAPixel(l.extent()), te = grownByAPixel(t.extent());
    auto roi = [le, te](int index, const Rect&) { return index == 0 ? le : te; };
    return kernel->apply(l.extent(), roi, {sampler(l), sampler(t), q, offset, q2});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_AlphaMatteFromLayerXY() {
  return std::make_shared<ZE_AlphaMatteFromLayerXY>();
}
