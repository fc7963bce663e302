// ZEDoubleVision: a second copy of the picture over it, moved by up to a
// quarter of the picture's width and height either way.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Converts two separation controls into a pixel offset and has one kernel mix the picture with its
// moved copy. The kernel is fetched once, in the constructor, through a cache the instances share;
// each output depends on the current inputs alone.
constexpr const char* kClassName = "ZEDoubleVision";
constexpr const char* kLibrary = "ZE_DoubleVisionFilterKernel";
constexpr const char* kFunction = "ZE_DoubleVision_doubleVision";
constexpr double kLimit = 23764000;

ZeloEffectsKernelCache doubleVisionKernel;

class ZEDoubleVision : public ZeloEffectsFilter {
 public:
  ZEDoubleVision() : kernel_(cachedKernel(doubleVisionKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputSeparationX", 0, 0, 1, 0.5, 0, "sep x"},
                                                    {"inputSeparationY", 0, 0, 1, 0.5, 0, "sep y"}});
    return table;
  }

  Image outputImage() override {
    // When the size check hands back an image, that image is the output and the kernel is not
    // applied.
    if (auto tooBig = tooBigImage(imageOrNull(*this, "inputImage"), kLimit, "FX 158")) return *tooBig;
    if (!kernel_) return {};
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    // Maps 0 ... 1 to -1 ... 1, so the default 0.5 means no shift. A width of 1920 with a
    // separation of 0.75 gives bx 0.5 and an offset of 240 pixels.
    const float bx = 2 * floatIn(*this, "inputSeparationX") - 1, by = 2 * floatIn(*this, "inputSeparationY") - 1;
    const Vec offset{float(e.width * double(bx) * 0.25), float(e.height * double(by) * 0.25)};
    // The moved copy reads far from the pixel being drawn, so the whole extent is asked for
    // whatever the destination is.
    return kernel_->apply(e, [e](int, const Rect&) { return e; },
                          {sampler(a), floatIn(*this, "inputMixer"), offset});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEDoubleVision() {
  return std::make_shared<ZEDoubleVision>();
}
