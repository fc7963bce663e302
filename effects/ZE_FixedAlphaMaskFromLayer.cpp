// ZE_FixedAlphaMaskFromLayer: lays the picture of a layer (inputLayerImage), moved, scaled
// and turned, over a fixed mask (inputFixedMaskImage); the result has the
// extent of the fixed mask.
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Turns four 0 ... 255 controls into a scale, an offset and an angle, and runs one kernel on the
// mask and the layer with them. Both pictures are checked against the size limit first, and one
// over it ends the output with the image tooBigImage returned. The region callback and the sampler
// list must keep the same order, mask at 0 and layer at 1.
constexpr const char* kClassName = "ZE_FixedAlphaMaskFromLayer";
constexpr const char* kLibrary = "ZE_FixedAlphaMaskFromLayerFilterKernel";
constexpr const char* kFunction = "ZE_FixedAlphaMaskFromLayer_fixedAlphaMask";
constexpr double kLimit = 18662400;  // pixels (4320 x 4320), in either picture
constexpr const char* kFxText = "FX 093";
constexpr double kPi = 3.141592653589793;

ZeloEffectsKernelCache fixedAlphaMaskKernel;

class ZE_FixedAlphaMaskFromLayer : public ZeloEffectsFilter {
 public:
  ZE_FixedAlphaMaskFromLayer()
      : kernel_(cachedKernel(fixedAlphaMaskKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input1", 0, 0, 255, 0, 0, "Scale"},
                                                    {"input2", 0, 0, 255, 127, 0, "X Position"},
                                                    {"input3", 0, 0, 255, 127, 0, "Y Position"},
                                                    {"input4", 0, 0, 255, 127, 0, "Rotation"}});
    return table;
  }

  Image outputImage() override {
    for (const char* key : {"inputFixedMaskImage", "inputLayerImage"})
      if (auto tooBig = tooBigImage(imageValue(key), kLimit, kFxText)) return *tooBig;
    if (!kernel_) return {};
    // A missing picture is not replaced.
    Image mask = imageIn(*this, "inputFixedMaskImage"), layer = imageIn(*this, "inputLayerImage");
    const Vec offset{float(double(floatIn(*this, "input2")) - 127),
                     float(double(floatIn(*this, "input3")) - 127)};
    float q = floatIn(*this, "input1") - 126.0f;
    // Results of this line stay above 1, so the next one leaves them alone. Input 0 gives q =
    // -126, then 1 - 0.756 = 0.244; 126 and 127 both give 1; 255 gives 129 / 18.4 + 1, about 8.01.
    if (q > 1) q = float(q / 18.4 + 1);
    if (q < 1) q = float(1 - 0.006 * std::fabs(q));
    const float q2 = float(q * 0.5 + 0.5);
    // In radians: 127 is no turn, 0 is minus pi and 254 is plus pi, so 255 goes slightly past it.
    const float rotation = float((double(floatIn(*this, "input4")) - 127) / 127 * kPi);
    const Rect me = grownByAPixel(mask.extent()), le = grownByAPixel(layer.extent());
    auto roi = [me, le](int index, const Rect&) { return index == 0 ? me : le; };
    return kernel_->apply(mask.extent(), roi, {sampler(mask), sampler(layer), q, offset, q2, rotation});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_FixedAlphaMaskFromLayer() {
  return std::make_shared<ZE_FixedAlphaMaskFromLayer>();
}
