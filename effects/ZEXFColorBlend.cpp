// ZEXFColorBlend: a transition through a colour. The outgoing picture fades
// into inputColor by the middle, the colour into the incoming picture by the end.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEXFColorBlend";
constexpr const char* kLibrary = "ZEXFColorBlendFilterKernel";
constexpr const char* kFunction = "ZEXFColorBlend_colorBlend";
constexpr Colour kOpaqueWhite{1, 1, 1, 1};

ZeloEffectsKernelCache colorBlendKernel;

class ZEXFColorBlend : public ZeloEffectsFilter {
 public:
  ZEXFColorBlend() : kernel_(cachedKernel(colorBlendKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({kFadeStatusRow}, {{"inputColor", kOpaqueWhite, "Color"}});
    return table;
  }

  Image outputImage() override {
    if (!kernel_) return {};
    const float p = floatIn(*this, "inputFadeStatus");
    // A progress that is not a number takes the incoming picture.
    const bool outgoing = p <= 0.5f;
    Image picture = imageIn(*this, outgoing ? "inputImage" : "inputTargetImage");
    auto* c = std::get_if<Colour>(&value("inputColor"));
    Colour colour = c ? *c : kOpaqueWhite;
    const double factor = outgoing ? 2.0 * (0.5 - double(p)) : 2.0 * (double(p) - 0.5);
    return kernel_->apply(picture.extent(), nullptr,
                          {sampler(picture), Vec{colour.r, colour.g, colour.b, colour.a}, float(factor)});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFColorBlend() {
  return std::make_shared<ZEXFColorBlend>();
}
