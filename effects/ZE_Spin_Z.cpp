// ZE_Spin_Z: turns the picture in its own plane at a speed set by inputSpin
// round a standstill at the centre value. A picture of 4096 pixels or more
// a side is turned shrunk below that (Lanczos), then scaled back; that
// recipe is drawn as the one turn it amounts to.
#include <algorithm>
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_Spin_Z";
constexpr const char* kLibrary = "ZE_Spin_ZFilterKernel";
constexpr const char* kFunction = "ZE_Spin_Z_spinZ";
constexpr float kLimit = 56250000, kLargeSide = 4096, kShrunkSide = 4095;
constexpr double kDegreesPerSecond = 5000;

ZeloEffectsKernelCache spinZKernel;

class ZE_Spin_Z : public ZeloEffectsFilter {
 public:
  ZE_Spin_Z()
      : kernel_(cachedKernel(spinZKernel, kClassName, kLibrary, kFunction)),
        time_value(ZeloEffectsMachAbsoluteTime()) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputSpin", 0, 0, 1, 0.5, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    Image a = imageIn(*this, "inputImage");
    const std::uint64_t now = ZeloEffectsMachAbsoluteTime();
    const double step = double(now - time_value);
    time_value = now;
    const float spin = floatIn(*this, "inputSpin");
    float angle = 0;
    if (spin > 0) {
      params[0] += step * 1e-9 * (double(spin) - kControlCentre) * kDegreesPerSecond;
      angle = float(ZeloEffectsDeg2rad(std::fmod(params[0], 360.0)));
    }
    const Rect e = a.extent();
    const float W = float(e.width), H = float(e.height);
    if (auto tooBig = errorImageWhen(W * H >= kLimit, "FX 200")) return *tooBig;
    if (!kernel_) return {};
    if (W >= kLargeSide || H >= kLargeSide) {
      auto scale = zelo::ifx::filterWithName("CILanczosScaleTransform");
      if (!scale) return {};
      const float s = std::max(W / kShrunkSide, H / kShrunkSide);
      scale->setValue("inputScale", double(1 / s));
      scale->setValue("inputImage", imageOrNull(*this, "inputImage"));
      Image shrunk = scale->outputImage();
      const Rect se = shrunk.extent();
      Image turned = kernel_->apply(se, [se](int, const Rect&) { return se; }, {sampler(shrunk), angle});
      scale->setValue("inputScale", double(s));
      scale->setValue("inputImage", turned ? turned.insertingIntermediate() : Image());
      if (!turned) return {};
      // Shrinking, turning round the shrunk centre and growing back by the
      // same factor is the turn of the whole picture round its centre: drawn
      // as that one pass, the picture looks the same without four
      // resamplings of a 4K frame.
      // The substitute reads its whole source: a turned pixel may come from
      // anywhere in it.
      Image whole = kernel_->apply(e, [e](int, const Rect&) { return e; }, {sampler(a), angle});
      return scale->outputImage().drawnAs(whole);
    }
    // A turned pixel may come from anywhere in the picture: the whole of a
    // picture of some size is read, not just what lies under the pixel (a
    // drawn picture would come out transparent round the turn).
    const bool finite = !e.isEmpty() && !e.isInfinite();
    return kernel_->apply(e, [e, finite](int, const Rect& d) { return finite ? e : grownByAPixel(d); },
                          {sampler(a), angle});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
  std::uint64_t time_value;
  double params[4] = {0, 0, 0, 0};
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_Spin_Z() {
  return std::make_shared<ZE_Spin_Z>();
}
