// ZEHueSaturationValue: hue, saturation and brightness from three 0 ... 1 controls centred
// on 127/255, through the built-ins "CIHueAdjust" and "CIColorControls".
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr double kCentre = 0.4980392157;          // 127 / 255
constexpr double kGain = 2.0078740157;            // 255 / 127
// Input 0 thus comes out at -pi, and 127/255 at no turn.
constexpr double kHueScale = 6.3079222570569575;  // the gain times pi
constexpr double kStep = 0.003921568627;          // 1 / 255

class ZEHueSaturationValue : public ZeloEffectsFilter {
 public:
  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputHue", 0, 0, 1, 0.5, 0, "hue"},
                                                    {"inputSaturation", 0, 0, 1, 0.5, 0, "saturation"},
                                                    {"inputValue", 0, 0, 1, 0.5, 0, "value"}});
    return table;
  }

  Image outputImage() override {
    // The neutral point is 127/255, not 0.5: an input of 0.5 lies 0.5/255 above it and turns the
    // hue by about 0.012 radians. An input of 1 gives about 3.166, a little past pi.
    const float angle = float((floatIn(*this, "inputHue") - kCentre) * kHueScale);
    // The added 1 makes the centre leave saturation as it is: 0 gives 0, 127/255 gives 1 and 1
    // gives about 2.008.
    const float saturation = float((floatIn(*this, "inputSaturation") - kCentre) * kGain + 1);
    // No 1 is added here, since brightness is an offset with 0 as neutral: the range runs from -1
    // to about 1.008.
    const float brightness = float((floatIn(*this, "inputValue") - kCentre) * kGain);
    return hueAndColour(imageIn(*this, "inputImage"), angle, saturation, brightness);
  }
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEHueSaturationValue() {
  return std::make_shared<ZEHueSaturationValue>();
}
