// ZEXFSlides: slides in strips: the picture is cut into inputDivisions strips that
// move one after another, inputSpread apart in time.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Renders a strip-slide transition with one of six kernels, chosen on each output by inputMode.
// The constructor takes the kernels through a cache at file level, so all instances go through the
// same one; outputImage then passes the chosen kernel, the strip count and the spread to
// transitionOutput.
constexpr const char* kClassName = "ZEXFSlides";
constexpr const char* kLibrary = "ZEXFSlidesFilterKernel";
constexpr const char* kNames[] = {"ZEXFSlides_xLeft", "ZEXFSlides_xCenter", "ZEXFSlides_yDown",
                                  "ZEXFSlides_yUp",   "ZEXFSlides_yCenter", "ZEXFSlides_xyCenter"};
// Must equal the number of names above: it goes along with the bare pointer to them, and kCount -
// 1 gives modeIndex the last index, 5.
constexpr int kCount = 6;

ZeloEffectsKernelCache slidesKernel;

class ZEXFSlides : public ZeloEffectsFilter {
 public:
  ZEXFSlides() : kernels_(cachedKernelArray(slidesKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 6, 0, 0, "mode"},
                                                    {"inputDivisions", 1, 1, 128, 16, 1, "divisions"},
                                                    {"inputSpread", 0.0001, 0.0001, 1, 0.1, 0.1, "spread"},
                                                    kFadeStatusRow});
    return table;
  }

  Image outputImage() override {
    return transitionOutput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)],
                            {floatIn(*this, "inputDivisions"), floatIn(*this, "inputSpread")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFSlides() {
  return std::make_shared<ZEXFSlides>();
}
