// ZE_MetaBalls: blurs the picture and keys its brightness against a
// threshold, so that bright shapes near each other flow together, drawn in
// the colour of inputRed, inputGreen and inputBlue. The more blur, the lower
// the threshold.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_MetaBalls";
constexpr const char* kLibrary = "ZE_MetaBallsFilterKernel";
constexpr const char* kFunction = "ZE_MetaBalls_lumaKey";
constexpr double kByte = 0.003921568;  // about 1 / 255

ZeloEffectsKernelCache metaBallsKernel;

class ZE_MetaBalls : public ZeloEffectsFilter {
 public:
  ZE_MetaBalls() : kernel_(cachedKernel(metaBallsKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable(
        {{"inputBlur", 0, 0, 100, 10, 0, nullptr}, {"inputThreshold", 0, 0, 255, 127, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    auto blur = zelo::ifx::filterWithName("CIGaussianBlur");
    if (!blur || !kernel_) return {};
    blur->setValue("inputImage", imageIn(*this, "inputImage"));
    blur->setValue("inputRadius", value("inputBlur"));
    Image blurred = blur->outputImage();
    if (!blurred) return {};
    const float t = float(double(float(doubleIn(*this, "inputBlur") / -0.75 + doubleIn(*this, "inputThreshold"))) * kByte);
    return kernel_->apply(blurred.extent(), [](int, const Rect& d) { return grownByAPixel(d); },
                          {sampler(blurred), t, float(doubleIn(*this, "inputRed") * kByte),
                           float(doubleIn(*this, "inputGreen") * kByte), float(doubleIn(*this, "inputBlue") * kByte)});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_MetaBalls() {
  return std::make_shared<ZE_MetaBalls>();
}
