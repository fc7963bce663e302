// ZEXFDissolveWithPixels: a dissolve that pixellates on the way, the blocks
// largest in the middle of the transition.
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Works in two passes: the first kernel mixes both pictures by the adjusted progress, the second
// pixellates that mix. Both kernels are therefore needed on every call, unlike the mode-selected
// arrays of other filters, and without either one there is no output.
constexpr const char* kClassName = "ZEXFDissolveWithPixels";
constexpr const char* kLibrary = "ZEXFDissolveWithPixelsFilterKernel";
constexpr const char* kNames[] = {"ZEXFDissolveWithPixels_dissolve", "ZEXFDissolveWithPixels_pixellate"};
constexpr int kCount = 2;
// Keep the progress off its exact ends, so the block size never falls to zero.
constexpr double kLeastProgress = 0.0001, kMostProgress = 0.9999;
constexpr float kLargestBlock = 100;  // pixels, at the middle

ZeloEffectsKernelCache dissolveWithPixelsKernel;

class ZEXFDissolveWithPixels : public ZeloEffectsFilter {
 public:
  ZEXFDissolveWithPixels()
      : kernels_(cachedKernelArray(dissolveWithPixelsKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table =
        attributeTable({kFadeStatusRow, {"inputAdjust", 1, 1, 4, 1, 1, "Adjust"}});
    return table;
  }

  Image outputImage() override {
    if (!kernels_[0] || !kernels_[1]) return {};
    Image a = imageIn(*this, "inputImage"), b = imageIn(*this, "inputTargetImage");
    const float p = floatIn(*this, "inputFadeStatus");
    // Only the mix follows inputAdjust. The block size below uses the plain progress, so with an
    // adjust of 2 the blocks peak when the mix is just 0.25.
    const float amount = std::pow(p, floatIn(*this, "inputAdjust"));
    Image mixed = kernels_[0]->apply(a.extent(), nullptr, {sampler(a), sampler(b), amount});
    if (!mixed) return {};
    // fmax/fmin take a progress that is not a number to the low end.
    const float clamped = float(std::fmin(std::fmax(double(p), kLeastProgress), kMostProgress));
    // A triangle over the progress: 0.25 and 0.75 both give 50, 0.5 gives the full 100, and the
    // clamped ends give about 0.02.
    const float size = (1.0f - 2.0f * std::fabs(clamped - 0.5f)) * kLargestBlock;
    const double inset = double(size * 0.1f);
    auto roi = [inset](int, const Rect& dest) {
      Rect r{dest.x + inset, dest.y + inset, dest.width - 2 * inset, dest.height - 2 * inset};
      return r.isEmpty() ? Rect{} : r;
    };
    return kernels_[1]->apply(mixed.extent(), roi, {sampler(mixed), size});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFDissolveWithPixels() {
  return std::make_shared<ZEXFDissolveWithPixels>();
}
