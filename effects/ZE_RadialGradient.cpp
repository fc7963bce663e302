// ZE_RadialGradient: a radial gradient from an opaque colour in the middle
// of the picture to transparent black, drawn by the built-in
// "CIRadialGradient". The middle is half the picture's width and height
// from the origin of the working space; input_X and input_Y do not move it.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

class ZE_RadialGradient : public ZeloEffectsFilter {
 public:
  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input_X", 0, 0, 1, 0, 0, "X"},
                                                    {"input_Y", 0, 0, 1, 0, 0, "Y"},
                                                    {"inputRadius_1", 1, 1, 800, 400, 0, "radius 1"},
                                                    {"inputRadius_2", 1, 1, 800, 400, 0, "radius 2"},
                                                    {"inputRed", 0, 0, 1, 0, 0, "red"},
                                                    {"inputGreen", 0.01, 0, 1, 0, 0, "green"},
                                                    {"inputBlue", 0, 0, 1, 0, 0, "blue"}});
    return table;
  }

  Image outputImage() override {
    auto gradient = zelo::ifx::filterWithName("CIRadialGradient");
    if (!gradient) return {};
    Rect e = imageValue("inputImage").extent();
    gradient->setValue("inputCenter", Vec{float(e.width * 0.5), float(e.height * 0.5)});
    gradient->setValue("inputRadius0", doubleIn(*this, "inputRadius_1"));
    gradient->setValue("inputRadius1", doubleIn(*this, "inputRadius_2"));
    gradient->setValue("inputColor0", Colour{floatIn(*this, "inputRed"), floatIn(*this, "inputGreen"),
                                             floatIn(*this, "inputBlue"), 1});
    gradient->setValue("inputColor1", Colour{0, 0, 0, 0});
    return gradient->outputImage();
  }
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_RadialGradient() {
  return std::make_shared<ZE_RadialGradient>();
}
