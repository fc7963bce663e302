// ZE_Repeats: thirteen patterns of scaled, repeated and offset copies of the
// picture, each with a scale, a repeat count and an x and y offset whose
// sign and centring depend on the pattern.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Chooses one of thirteen kernels by mode and turns the two offset inputs into the signed shifts
// that kernel expects. Before that, outputImage answers an oversized picture with an error image
// and a negative mode with the input itself. The scale and the repeat count go to the kernel
// unchanged.
constexpr const char* kClassName = "ZE_Repeats";
constexpr const char* kLibrary = "ZE_RepeatsFilterKernel";
// Modes count from 0 and the names from 1, so the default mode 1 selects repeats2.
constexpr const char* kNames[] = {"ZE_Repeats_repeats1",  "ZE_Repeats_repeats2",  "ZE_Repeats_repeats3",
                                  "ZE_Repeats_repeats4",  "ZE_Repeats_repeats5",  "ZE_Repeats_repeats6",
                                  "ZE_Repeats_repeats7",  "ZE_Repeats_repeats8",  "ZE_Repeats_repeats9",
                                  "ZE_Repeats_repeats10", "ZE_Repeats_repeats11", "ZE_Repeats_repeats12",
                                  "ZE_Repeats_repeats13"};
constexpr int kCount = 13;
constexpr float kLimit = 18662400;

ZeloEffectsKernelCache repeatsKernel;

class ZE_Repeats : public ZeloEffectsFilter {
 public:
  ZE_Repeats() : kernels_(cachedKernelArray(repeatsKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 255, 1, 0, "mode"},
                                                    {"inputScale", 0, 1, 64, 1, 0, "scale"},
                                                    {"inputRepeats", 0, 0, 255, 1, 0, "repeats"},
                                                    {"inputOffsetX", 0, 0, 8, 1, 0, "offsetX"},
                                                    {"inputOffsetY", 0, 0, 8, 1, 0, "offsetY"}});
    return table;
  }

  Image outputImage() override {
    Image input = imageOrNull(*this, "inputImage");
    // The size test needs an extent, so it is skipped when there is no picture.
    if (input) {
      if (auto tooBig = errorImageWhen(singlePixels(input.extent()) > kLimit, "FX 139")) return *tooBig;
    }
    // The sign has to be tested before modeIndex, whose result is unsigned. This path returns the
    // input without any kernel, and returns null when there is no input.
    if (signedIn(*this, "inputMode") < 0) return input;
    const unsigned m = modeIndex(*this, "inputMode", kCount - 1);
    const double X = floatIn(*this, "inputOffsetX"), Y = floatIn(*this, "inputOffsetY");
    const double c = kControlCentre;
    double x = 0, y = 0;
    switch (m) {
      case 0:
      case 1:
        // Both axes are centred: an input equal to c gives no shift, and one 0.25 above it gives
        // 2. The factor is twice that of the other patterns.
        x = (X - c) * 8, y = (Y - c) * 8;
        break;
      case 2:
      case 3:
      case 4:
      case 5:
        // Not centred: 0 means no shift, and positive inputs only push one way, so 0.5 gives 2.
        x = 4 * X, y = 4 * Y;
        break;
      case 6:
        // From here on the axes differ: an axis with c subtracted can shift both ways, while a
        // plain one has a fixed direction set by its sign.
        x = 4 * (X - c), y = 4 * Y;
        break;
      case 7:
        // The x axis is mirrored: X = 0.5 gives -2, while Y = 0.5 gives +2.
        x = -4 * X, y = 4 * Y;
        break;
      case 8:
        x = 4 * X, y = 4 * (Y - c);
        break;
      case 9:
        x = -4 * X, y = 4 * (Y - c);
        break;
      case 10:
        x = 4 * X, y = -4 * Y;
        break;
      case 11:
        x = 4 * (X - c), y = -4 * Y;
        break;
      // Mode 12, with both axes mirrored.
      default:
        x = -4 * X, y = -4 * Y;
        break;
    }
    const auto& kernel = kernels_[m];
    if (!kernel) return {};
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    // The whole picture is requested for any part drawn, since a shifted or repeated copy can read
    // far from the pixel it fills.
    return kernel->apply(e, [e](int, const Rect&) { return e; },
                         {sampler(a), floatIn(*this, "inputScale"), floatIn(*this, "inputRepeats"), float(x),
                          float(y)});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_Repeats() {
  return std::make_shared<ZE_Repeats>();
}
