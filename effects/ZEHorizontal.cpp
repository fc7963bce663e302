// ZEHorizontal: one row of the picture stretched over its whole height
// (mode 0), or one column over its whole width, blended with the source by
// the mixer. The smear reads only a strip ten pixels wide round that row or
// column.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEHorizontal";
constexpr const char* kLibrary = "ZE_HorizontalFilterKernel";
// The order matters: outputImage takes entry 0 for a row, entry 1 for a column and entry 2 for the
// blend.
constexpr const char* kNames[] = {"ZE_Horizontal_smearVertical", "ZE_Horizontal_smearHorizontal",
                                  "ZE_Horizontal_mixer"};
constexpr int kCount = 3;
constexpr double kLimit = 27559000;

ZeloEffectsKernelCache smearKernel;

class ZEHorizontal : public ZeloEffectsFilter {
 public:
  ZEHorizontal() : kernels_(cachedKernelArray(smearKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputMode", 0, 0, 3, 0, 0, "mode"},
                                                    {"inputRowOrColumn", 0, 0, 1, 0, 0, "row"}});
    return table;
  }

  Image outputImage() override {
    Image a = imageIn(*this, "inputImage");
    const bool row = modeOrZero(*this, "inputMode", 1) == 0;
    if (auto tooBig = tooBigImage(imageOrNull(*this, "inputImage"), kLimit, row ? "FX 114" : "FX 113"))
      return *tooBig;
    const Rect e = a.extent();
    const float f = floatIn(*this, "inputRowOrColumn");
    // The strip is centred on the chosen line, five pixels to each side. A row is measured down
    // from the top: with height 1000 and f = 0.25 it starts at 750 - 5 = 745 and ends at 755. A
    // column is measured from the left: width 1000 gives 245 to 255. At f = 0 half the strip lies
    // outside the picture.
    const Rect strip = row ? Rect{0, double(float(e.height * double(1 - f))) - 5, e.width, 10}
                           : Rect{double(float(e.width * double(f))) - 5, 0, 10, e.height};
    const auto& smear = kernels_[row ? 0 : 1];
    const auto& mix = kernels_[2];
    if (!smear || !mix) return {};
    // The region function ignores the rectangle being drawn, because every output pixel takes its
    // colour from the same strip. Returning the drawn rectangle instead would leave the kernel
    // without its source wherever a tile misses the strip.
    Image smeared = smear->apply(e, [strip](int, const Rect&) { return strip; },
                                 {sampler(a), floatIn(*this, "inputRowOrColumn")});
    if (!smeared) return {};
    return mix->apply(smeared.extent(), [](int, const Rect& d) { return grownByAPixel(d); },
                      {sampler(a), sampler(smeared), floatIn(*this, "inputMixer")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEHorizontal() {
  return std::make_shared<ZEHorizontal>();
}
