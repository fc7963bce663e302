// ZEOldFilm: the look of worn film: scratches spaced by inputSpacing over
// grain from a grey noise picture scaled by inputScale, blended over the
// source by the mixer. The scratches jump with the length of each frame's
// interval.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEOldFilm";
constexpr const char* kLibrary = "ZE_OldFilmFilterKernel";
constexpr const char* kFunction = "ZE_OldFilm_oldFilm";

ZeloEffectsKernelCache oldFilmKernel;

class ZEOldFilm : public ZeloEffectsFilter {
 public:
  ZEOldFilm() : kernel_(cachedKernel(oldFilmKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputSpacing", 0.1, 0.1, 10, 1, 0, "spacing"},
                                                    {"inputScratchWidth", 0, 0, 10, 1, 0, "scratch width"},
                                                    {"inputBackgroundNoise", 0, 0, 0.05, 0, 0, "background noise"},
                                                    {"inputScale", 10, 10, 100, 10, 0, "scale"}});
    return table;
  }

  Image outputImage() override {
    const std::uint64_t t = ZeloEffectsMachAbsoluteTime();
    const std::uint64_t d = t - time_value;
    time_value = t;
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    Image grain = grainPicture(e.width, e.height);
    if (!kernel_ || !grain) return {};
    const float phase = float(ZeloEffectsMod2pi(double(d)));
    const float width = float(doubleIn(*this, "inputScratchWidth") * 0.00001);
    return kernel_->apply(e, nullptr,
                          {sampler(a), sampler(grain), floatIn(*this, "inputMixer"), phase,
                           floatIn(*this, "inputSpacing"), width, 0.0f});
  }

 private:
  // Grey noise, the same picture for the same inputs, scaled and cut to the
  // picture's size.
  Image grainPicture(double width, double height) const {
    auto random = zelo::ifx::filterWithName("CIRandomGenerator");
    auto grey = zelo::ifx::filterWithName("CIColorMonochrome");
    auto scale = zelo::ifx::filterWithName("CILanczosScaleTransform");
    auto crop = zelo::ifx::filterWithName("CICrop");
    if (!random || !grey || !scale || !crop) return {};
    grey->setValue("inputImage", random->outputImage());
    grey->setValue("inputColor", Colour{0.75f, 0.75f, 0.75f, 1});
    grey->setValue("inputIntensity", 1.0);
    scale->setValue("inputImage", grey->outputImage());
    scale->setValue("inputScale", value("inputScale"));
    scale->setValue("inputAspectRatio", 1.0);
    crop->setValue("inputImage", scale->outputImage());
    crop->setValue("inputRectangle", Vec{0, 0, float(width), float(height)});
    return crop->outputImage();
  }

  std::shared_ptr<Kernel> kernel_;
  std::uint64_t time_value = 0;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEOldFilm() {
  return std::make_shared<ZEOldFilm>();
}
