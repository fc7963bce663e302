// ZEChromaticAberration: colour fringes from a lateral spread of the colour
// channels towards the picture's edges, with a number of samples, a start
// point and a blur. Its mixer defaults to 0.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEChromaticAberration";
constexpr const char* kLibrary = "ZE_ChromaticAberrationFilterKernel";
constexpr const char* kFunction = "ZE_ChromaticAberration_transverseChromaticAberration";

ZeloEffectsKernelCache chromaticAberrationKernel;

class ZEChromaticAberration : public ZeloEffectsFilter {
 public:
  ZEChromaticAberration() : kernel_(cachedKernel(chromaticAberrationKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 0, 0, "mixer"},
                                                    {"inputSampleCount", 1, 1, 20, 1, 0, "sample_count"},
                                                    {"inputStart", 0, 0, 1, 0, 0, "start"},
                                                    {"inputBlur", 0, 0, 100, 0, 0, "blur"}});
    return table;
  }

  Image outputImage() override {
    // The kernel is dereferenced directly below instead of going through kernelOverInput, so a
    // missing one has to be caught here; the result is then an empty image.
    if (!kernel_) return {};
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    // The extent serves twice: as the area of the output and, by width and height alone, as the
    // picture size in pixels for the kernel. A 1920 by 1080 picture passes (1920, 1080). The mixer
    // goes last here, where ZEBars passes it first, so the argument list cannot be copied between
    // the two.
    return kernel_->apply(e, nullptr,
                          {sampler(a), Vec{float(e.width), float(e.height)}, floatIn(*this, "inputSampleCount"),
                           floatIn(*this, "inputStart"), floatIn(*this, "inputBlur"),
                           floatIn(*this, "inputMixer")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEChromaticAberration() {
  return std::make_shared<ZEChromaticAberration>();
}
