// ZELiteBrite: the picture as a wall of round lights: inputDivisions square
// cells across, each with a dot of inputSize percent of half a cell, blended
// over the source by the mixer.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZELiteBrite";
constexpr const char* kLibrary = "ZE_LiteBriteFilterKernel";
constexpr const char* kFunction = "ZE_LiteBrite_ledWall";

ZeloEffectsKernelCache ledWallKernel;

class ZELiteBrite : public ZeloEffectsFilter {
 public:
  ZELiteBrite() : kernel_(cachedKernel(ledWallKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputDivisions", 1, 1, 100, 80, 0, "divisions"},
                                                    {"inputSize", 20, 20, 100, 90, 0, "size"}});
    return table;
  }

  Image outputImage() override {
    if (!kernel_) return {};
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    const float D = floatIn(*this, "inputDivisions");
    const float cx = float(e.width / double(D));
    const float cy = float(double(float(e.width / e.height)) * e.height / double(D));
    radius = floatIn(*this, "inputSize") * (cx * 0.5f) / 100.0f;
    const double r = radius;
    return kernel_->apply(e, [r](int, const Rect& d) { return Rect{d.x - r, d.y - r, d.width + 2 * r, d.height + 2 * r}; },
                          {sampler(a), floatIn(*this, "inputMixer"), Vec{cx, cy}, radius});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
  float radius = 0;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZELiteBrite() {
  return std::make_shared<ZELiteBrite>();
}
