// ZEFalloff: a centred rectangular crop whose border falls off softly.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Passes the mixer and the crop's shape to one kernel, which kernelOverInput runs on the picture.
// The kernel is fetched at construction through a cache the instances share, and no output leaves
// state behind for the next.
constexpr const char* kClassName = "ZEFalloff";
constexpr const char* kLibrary = "ZE_FalloffFilterKernel";
constexpr const char* kFunction = "ZE_Falloff_cropRect";

ZeloEffectsKernelCache cropRectangleKernel;

class ZEFalloff : public ZeloEffectsFilter {
 public:
  ZEFalloff() : kernel_(cachedKernel(cropRectangleKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputSize", 0, 0, 1, 0, 0, "size"},
                                                    {"inputEdge", 0, 0, 1, 0, 0, "edge"}});
    return table;
  }

  Image outputImage() override {
    // Size and edge go through the shared shape helpers instead of being read directly like the
    // mixer. The kernel takes its arguments by place, so this order must stay.
    return kernelOverInput(*this, kernel_,
                           {floatIn(*this, "inputMixer"), shapeSize(*this), shapeEdge(*this)});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEFalloff() {
  return std::make_shared<ZEFalloff>();
}
