// ZEGradient: a horizontal gradient from an opaque colour to transparent
// black between two places across the picture's width, drawn by the
// built-in "CISmoothLinearGradient". Both points lie on y = 0; input_Y1 and
// input_Y2 do not move them.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

class ZEGradient : public ZeloEffectsFilter {
 public:
  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input_X1", 0, 0, 1, 0, 0, "X1"},
                                                    {"input_Y1", 0, 0, 1, 0, 0, "Y1"},
                                                    {"input_X2", 0, 0, 1, 0, 0, "X2"},
                                                    {"input_Y2", 0, 0, 1, 0, 0, "Y2"},
                                                    {"inputRed", 0, 0, 1, 0, 0, "red"},
                                                    {"inputGreen", 0.01, 0, 1, 0, 0, "green"},
                                                    {"inputBlue", 0, 0, 1, 0, 0, "blue"}});
    return table;
  }

  Image outputImage() override {
    auto gradient = zelo::ifx::filterWithName("CISmoothLinearGradient");
    if (!gradient) return {};
    const double w = imageValue("inputImage").extent().width;
    gradient->setValue("inputPoint0", Vec{float(doubleIn(*this, "input_X1") * w), 0});
    gradient->setValue("inputPoint1", Vec{float(doubleIn(*this, "input_X2") * w), 0});
    gradient->setValue("inputColor0", Colour{floatIn(*this, "inputRed"), floatIn(*this, "inputGreen"),
                                             floatIn(*this, "inputBlue"), 1});
    gradient->setValue("inputColor1", Colour{0, 0, 0, 0});
    return gradient->outputImage();
  }
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEGradient() {
  return std::make_shared<ZEGradient>();
}
