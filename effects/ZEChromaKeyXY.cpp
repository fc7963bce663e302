// ZEChromaKeyXY: a chroma key whose key colour is the picture's own at
// (inputXposition, inputYposition). The kernel reads that point wherever it
// lies, so it needs the whole picture for any part of the output.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEChromaKeyXY";
constexpr const char* kLibrary = "ZE_ChromaKeyXYFilterKernel";
constexpr const char* kFunction = "ZE_ChromaKeyXY_chromaKey_XYpos";
constexpr float kLimit = 23764000;  // pixels
constexpr const char* kFxText = "FX 055";

ZeloEffectsKernelCache chromaKeyXYKernel;

class ZEChromaKeyXY : public ZeloEffectsFilter {
 public:
  ZEChromaKeyXY() : kernel_(cachedKernel(chromaKeyXYKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputTolerance", 0.01, 0, 1, 0, 0, "tolerance"},
                                                    {"inputAmount", 0, 0, 1, 0, 0, "amount"},
                                                    {"inputXposition", 0, 0, 1, 0, 0, "x position"},
                                                    {"inputYposition", 0, 0, 1, 0, 0, "y position"}});
    return table;
  }

  Image outputImage() override {
    Image input = imageValue("inputImage");
    if (input) {
      // The limit compares a single-precision product.
      const Rect e = input.extent();
      if (float(e.width) * float(e.height) > kLimit) {
        if (!errorImage) errorImage = makeErrorImage(kFxText);
        return errorImage;
      }
    }
    if (!kernel_) return {};
    Image s = imageIn(*this, "inputImage");
    const Rect whole = s.extent();
    auto roi = [whole](int, const Rect&) { return whole; };
    return kernel_->apply(whole, roi,
                          {sampler(s), floatIn(*this, "inputTolerance"), floatIn(*this, "inputAmount"),
                           floatIn(*this, "inputXposition"), floatIn(*this, "inputYposition")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEChromaKeyXY() {
  return std::make_shared<ZEChromaKeyXY>();
}
