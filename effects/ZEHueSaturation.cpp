// ZEHueSaturation: turns the hue by inputHue radians and scales the saturation, through
// the built-ins "CIHueAdjust" and "CIColorControls".
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

class ZEHueSaturation : public ZeloEffectsFilter {
 public:
  Attributes customAttributes() const override {
    static const Attributes table = attributeTable(
        {{"inputSaturation", 0, 0, 2, 1, 0, "saturation"}, {"inputHue", -3.14, -3.14, 6.28, 0, 0, "hue"}});
    return table;
  }

  Image outputImage() override {
    return hueAndColour(imageIn(*this, "inputImage"), doubleIn(*this, "inputHue"),
                        doubleIn(*this, "inputSaturation"), 0);
  }
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEHueSaturation() {
  return std::make_shared<ZEHueSaturation>();
}
