// ZE_Meta_Image: a mosaic that draws the picture with a second picture
// (inputMetaImage): cells of a width and a height, a number of brightness
// steps, a scale and a desaturation, blended over the source by the mixer.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Passes the source, the second picture and six numbers to one kernel, whose result covers the
// extent of the source. The size test comes first and can end the call with an error image,
// whether or not the kernel has loaded.
constexpr const char* kClassName = "ZE_Meta_Image";
constexpr const char* kLibrary = "ZE_Meta_ImageFilterKernel";
constexpr const char* kFunction = "ZE_Meta_Image_metaImageOne";
// The limit applies to each picture alone, not to their sum; a picture of exactly this many pixels
// still passes.
constexpr float kLimit = 18662400;

ZeloEffectsKernelCache metaImageOneKernel;

class ZE_Meta_Image : public ZeloEffectsFilter {
 public:
  ZE_Meta_Image() : kernel_(cachedKernel(metaImageOneKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputScale", 1, 1, 100, 0, 0, "Scale"},
                                                    {"inputDesaturate", 0, 0, 1, 0, 0, "Saturation"},
                                                    {"inputSize", 1, 1, 50, 0, 0, "Steps"},
                                                    {"inputWidth", 1, 1, 800, 0, 0, "Width"},
                                                    {"inputHeight", 1, 1, 800, 0, 0, "Height"}});
    return table;
  }

  Image outputImage() override {
    Image s = imageIn(*this, "inputImage"), m = imageIn(*this, "inputMetaImage");
    const bool tooBig = singlePixels(s.extent()) > kLimit || singlePixels(m.extent()) > kLimit;
    if (auto error = errorImageWhen(tooBig, "FX 176")) return *error;
    if (!kernel_) return {};
    const float mixer = floatIn(*this, "inputMixer");
    // With the mixer at exactly 0 the kernel gets a scale of 1, whatever inputScale holds.
    const float scale = mixer == 0.0f ? 1.0f : floatIn(*this, "inputScale");
    const Rect se = s.extent(), me = m.extent();
    // The index follows the order of the samplers below: 0 is the source, 1 the second picture.
    // Each is requested whole, whatever part is being drawn. The extents are captured by value, so
    // the callback does not depend on this call's locals.
    return kernel_->apply(se, [se, me](int i, const Rect&) { return i == 0 ? se : me; },
                          {sampler(s), sampler(m), mixer, scale, floatIn(*this, "inputDesaturate"),
                           floatIn(*this, "inputWidth"), floatIn(*this, "inputHeight"), floatIn(*this, "inputSize")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_Meta_Image() {
  return std::make_shared<ZE_Meta_Image>();
}
