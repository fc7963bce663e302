// ZEDropShadow: a shadow of the picture moved by up to 40 pixels in x and y,
// with a level ("size") and a softness ("edge").
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Draws picture and shadow in a single kernel pass over the input. The kernel comes from a cache
// shared by the instances and is held from construction on; outputImage reads the four controls
// each time and keeps nothing between outputs.
constexpr const char* kClassName = "ZEDropShadow";
constexpr const char* kLibrary = "ZE_DropShadowFilterKernel";
constexpr const char* kFunction = "ZE_DropShadow_dropShadow";

ZeloEffectsKernelCache dropShadowOneKernel;

class ZEDropShadow : public ZeloEffectsFilter {
 public:
  ZEDropShadow() : kernel_(cachedKernel(dropShadowOneKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputLevel", 0, 0, 1, 0, 0, "size"},
                                                    {"inputBlur", 0, 0, 5, 0, 0, "edge"},
                                                    {"inputXPosition", -40, -40, 40, 0, 0, "X Position"},
                                                    {"inputYPosition", -40, -40, 40, 0, 0, "Y Position"}});
    return table;
  }

  Image outputImage() override {
    // Without a kernel the output is an empty image, not the unshadowed picture.
    if (!kernel_) return {};
    Image a = imageIn(*this, "inputImage");
    // The output keeps the input's extent, so a shadow reaching past the picture's border is cut
    // off there. The kernel takes its arguments by place: the position pair goes before level and
    // blur, unlike the order of the attribute table.
    return kernel_->apply(a.extent(), [](int, const Rect& d) { return grownByAPixel(d); },
                          {sampler(a), Vec{floatIn(*this, "inputXPosition"), floatIn(*this, "inputYPosition")},
                           floatIn(*this, "inputLevel"), floatIn(*this, "inputBlur")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEDropShadow() {
  return std::make_shared<ZEDropShadow>();
}
