// ZETiles: the picture as a square grid of copies, inputDivisions a side.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Draws the grid with a single kernel over the picture's own extent, so tiling never changes the
// output's size. An oversized input is answered with an error image before the kernel is even
// looked at.
constexpr const char* kClassName = "ZETiles";
constexpr const char* kLibrary = "ZE_TilesFilterKernel";
constexpr const char* kFunction = "ZE_Tiles_tiles1";
constexpr double kLimit = 23764000;

ZeloEffectsKernelCache tilesOneKernel;

class ZETiles : public ZeloEffectsFilter {
 public:
  ZETiles() : kernel_(cachedKernel(tilesOneKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable(
        {{"inputMixer", 0, 0, 1, 1, 0, "mixer"}, {"inputDivisions", 1, 1, 16, 4, 0, "divisions"}});
    return table;
  }

  Image outputImage() override {
    if (auto tooBig = tooBigImage(imageOrNull(*this, "inputImage"), kLimit, "FX 127")) return *tooBig;
    if (!kernel_) return {};
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    // Any tile can show any part of the picture, so the callback ignores the destination and asks
    // for the full extent; following the destination would leave far tiles without their source.
    return kernel_->apply(e, [e](int, const Rect&) { return e; },
                          {sampler(a), floatIn(*this, "inputMixer"), floatIn(*this, "inputDivisions")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZETiles() {
  return std::make_shared<ZETiles>();
}
