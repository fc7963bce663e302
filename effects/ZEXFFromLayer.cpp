// ZEXFFromLayer: a wipe shaped by another layer's picture (inputMaskImage):
// its dark parts open first, or its bright parts.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Combines three pictures in one kernel: the outgoing, the incoming, and a wipe picture whose
// values decide where the change begins. The mode picks the kernel, and the result covers the
// outgoing picture's extent.
constexpr const char* kClassName = "ZEXFFromLayer";
constexpr const char* kLibrary = "ZEXFFromLayerFilterKernel";
constexpr const char* kNames[] = {"ZEXFFromLayer_darkFirst", "ZEXFFromLayer_brightFirst"};
constexpr int kCount = 2;

ZeloEffectsKernelCache fromLayerKernel;

class ZEXFFromLayer : public ZeloEffectsFilter {
 public:
  ZEXFFromLayer() : kernels_(cachedKernelArray(fromLayerKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 2, 0, 0, "Mode"}, kFadeStatusRow});
    return table;
  }

  Image outputImage() override {
    // Mode 0 opens the dark parts first and every other mode the bright ones.
    const auto& kernel = kernels_[modeIndex(*this, "inputMode", 1) == 0 ? 0 : 1];
    if (!kernel) return {};
    Image a = imageIn(*this, "inputImage"), b = imageIn(*this, "inputTargetImage");
    Image m = stretchedWipePicture(*this);
    // Without a wipe picture the outgoing one takes its place, so the transition still runs,
    // shaped by that picture's own light and dark, and the log tells why.
    if (!m) {
      logLine("### ZEXFFromLayer - no wipe image!");
      m = a;
    }
    return kernel->apply(a.extent(), nullptr,
                         {sampler(a), sampler(b), sampler(m), floatIn(*this, "inputFadeStatus")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFFromLayer() {
  return std::make_shared<ZEXFFromLayer>();
}
