// ZE_CRT: the look of a cathode-ray screen: an RGB pattern, scan lines moving
// over fresh noise each frame, and a warp. The lines' phase runs at
// 32 x (inputSpeed - 10) a second: still at the default 10, backwards below.
#include <cmath>
#include <cstdlib>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Builds the screen picture in three passes, each fed by the one before: the RGB kernel on the
// input, the lines kernel on that result plus a noise picture, and the warp kernel last. Each
// instance keeps its own clock, so an output depends on when the previous one ran as well as on
// the inputs. A missing kernel, noise picture or result of the first two passes gives an empty
// image, not the input.
constexpr const char* kClassName = "ZE_CRT";
constexpr const char* kLibrary = "ZE_CRTFilterKernel";
constexpr const char* kRGB = "ZE_CRT_crtRGB";
constexpr const char* kLines = "ZE_CRT_crtLines";
constexpr const char* kWarp = "ZE_CRT_crtWarp";
constexpr const char* kPeriods[] = {"ZE_CRT_crtLines_period"};

ZeloEffectsKernelCache crtRGBKernel, crtLinesKernel, crtWarpKernel;

class ZE_CRT : public ZeloEffectsFilter {
 public:
  // Setting time_value here makes the first output advance the phase by the time since
  // construction, not by the whole clock reading. The period is fetched through the lines kernel's
  // cache, as it is that kernel's phase it reduces.
  ZE_CRT()
      : lines_(cachedKernel(crtLinesKernel, kClassName, kLibrary, kLines, &ZeloEffectsLoadColorKernel)),
        rgb_(cachedKernel(crtRGBKernel, kClassName, kLibrary, kRGB)),
        warp_(cachedKernel(crtWarpKernel, kClassName, kLibrary, kWarp, &ZeloEffectsLoadWarpKernel)),
        period_(cachedPeriods(crtLinesKernel, kClassName, kLibrary, kPeriods, 1)[0]),
        time_value(ZeloEffectsMachAbsoluteTime()) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputSpeed", 0, 0, 20, 10, 0, nullptr},
                                                    {"inputStripeHeight", 0, 0, 1, 0.5, 0, nullptr},
                                                    {"inputSize", 2, 2, 6, 2, 0, nullptr},
                                                    {"inputWarp", 2, 2, 6.5, 6.5, 0, nullptr},
                                                    {"inputSpacing", 20, 20, 200, 20, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    const std::uint64_t t = ZeloEffectsMachAbsoluteTime();
    const double d = double(t - time_value);
    // Stored before any early return, so the time is not counted twice when an output fails.
    time_value = t;
    const float g = float(2 * (doubleIn(*this, "inputSpeed") - 10));
    // Adding up steps keeps the phase continuous when inputSpeed changes. At speed 15, g is 10,
    // and half a second (d = 5e8) adds 10 x 0.5 x 16 = 80.
    timeCounter += double(g) * (d * 1e-9) * 16;

    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    const Vec size{float(e.width), float(e.height)};
    Image noise = noisePicture(e.width, e.height);
    if (!rgb_ || !lines_ || !warp_ || !noise) return {};
    const float z = floatIn(*this, "inputSize");
    auto grown = [](int, const Rect& r) { return grownByAPixel(r); };
    Image rgb = rgb_->apply(e, grown, {sampler(a), z, z * 3.5f});
    if (!rgb) return {};
    // The lines repeat over their phase period: the phase goes reduced.
    Image lines = lines_->apply(e,
                                {sampler(rgb), sampler(noise), reduced(timeCounter, period_),
                                 floatIn(*this, "inputSpacing"), floatIn(*this, "inputStripeHeight"), 0.05f},
                                grown);
    if (!lines) return {};
    return warp_->applyWarp(lines.extent(), grown, lines, {size, floatIn(*this, "inputWarp")});
  }

 private:
  // Fresh noise, moved by two draws of the process's 48-bit generator,
  // stretched five times across and cut to the picture's size.
  static Image noisePicture(double width, double height) {
    auto random = zelo::ifx::filterWithName("CIRandomGenerator");
    auto move = zelo::ifx::filterWithName("CIAffineTransform");
    auto stretch = zelo::ifx::filterWithName("CILanczosScaleTransform");
    auto crop = zelo::ifx::filterWithName("CICrop");
    if (!random || !move || !stretch || !crop) return {};
    const double u1 = drand48(), u2 = drand48();
    move->setValue("inputImage", random->outputImage());
    // The matrix part is the identity, so this only shifts the noise: each draw lies in [0, 1),
    // which moves it by less than 100 pixels along each axis.
    move->setValue("inputTransform", Vec{1, 0, 0, 1, float(100 * u1), float(100 * u2)});
    stretch->setValue("inputImage", move->outputImage());
    stretch->setValue("inputScale", 1.0);
    stretch->setValue("inputAspectRatio", 5.0);
    // The generator's picture has no bounds, so the crop is what gives the noise a finite extent.
    crop->setValue("inputImage", stretch->outputImage());
    crop->setValue("inputRectangle", Vec{0, 0, float(width), float(height)});
    return crop->outputImage();
  }

  std::shared_ptr<Kernel> lines_, rgb_, warp_;
  double period_;
  std::uint64_t time_value;
  double timeCounter = 0;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_CRT() {
  return std::make_shared<ZE_CRT>();
}
