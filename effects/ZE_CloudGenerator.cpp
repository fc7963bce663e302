// ZE_CloudGenerator: drifting clouds over the picture's area, with scale,
// speed, cover, opacity and brightness on a 0 ... 255 scale. Its clock runs
// with the time between outputs, not with frames.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_CloudGenerator";
constexpr const char* kLibrary = "ZE_CloudGeneratorFilterKernel";
constexpr const char* kNames[] = {"ZE_CloudGenerator_cloudGen_1"};
constexpr const char* kPeriods[] = {"ZE_CloudGenerator_cloudGen_1_period"};
constexpr double kLimit = 8294400;  // 3840 x 2160 pixels
constexpr const char* kFxText = "FX 094";

ZeloEffectsKernelCache cloudsKernel;

class ZE_CloudGenerator : public ZeloEffectsFilter {
 public:
  ZE_CloudGenerator()
      : kernels_(cachedKernelArray(cloudsKernel, kClassName, kLibrary, kNames, 1)),
        period_(cachedPeriods(cloudsKernel, kClassName, kLibrary, kPeriods, 1)[0]) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputScale", 0, 0, 255, 0, 0, "scale"},
                                                    {"inputSpeed", 0, 0, 1, 0, 0, "speed"},
                                                    {"inputCover", 0, 0, 255, 0, 0, "cover"},
                                                    {"inputAlpha", 0, 0, 255, 0, 0, "alpha"},
                                                    {"inputBrightness", 0, 0, 255, 0, 0, "brightness"}});
    return table;
  }

  Image outputImage() override {
    Image input = imageValue("inputImage");
    if (input) {
      if (auto tooBig = tooBigImage(input, kLimit, kFxText)) return *tooBig;
    }
    Image a = imageIn(*this, "inputImage");
    time_ += clock_.advance();  // seconds, not weighted by the speed
    if (!kernels_[0]) return {};
    const double scale = double(floatIn(*this, "inputScale")) * 0.03823529411764706 + 0.25;
    const double speed =
        (scale * 0.5 + 0.875) * (double(floatIn(*this, "inputSpeed")) * 0.0003921568627450981);
    const double cover = double(floatIn(*this, "inputCover")) * 0.047058823529411764 - 5.0;
    const double alpha = double(floatIn(*this, "inputAlpha")) * 0.0784313725490196;
    const double brightness = double(floatIn(*this, "inputBrightness")) * 0.00392156862745098 - 0.5;
    const Rect whole = a.extent();
    // The clouds need the whole picture whatever part of them is drawn.
    auto roi = [whole](int, const Rect&) { return whole; };
    return kernels_[0]->apply(whole, roi,
                              {sampler(a), reduced(time_, period_), float(scale), float(speed), float(cover),
                               float(alpha), float(brightness)});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
  double period_;
  AnimationClock clock_;
  double time_ = 0;  // params[0]: seconds since creation
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_CloudGenerator() {
  return std::make_shared<ZE_CloudGenerator>();
}
