// ZEXFZoom: a zoom out of the outgoing picture or into the incoming one.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Renders a zoom transition with one of two kernels, picked by inputMode on each output and taken
// from a cache that all instances share.
constexpr const char* kClassName = "ZEXFZoom";
constexpr const char* kLibrary = "ZEXFZoomFilterKernel";
constexpr const char* kNames[] = {"ZEXFZoom_zoomOut", "ZEXFZoom_zoomIn"};
constexpr int kCount = 2;

ZeloEffectsKernelCache zoomKernel;

class ZEXFZoom : public ZeloEffectsFilter {
 public:
  ZEXFZoom() : kernels_(cachedKernelArray(zoomKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 2, 0, 0, "mode"}, kFadeStatusRow});
    return table;
  }

  Image outputImage() override {
    // Indexes follow the order of kNames, 0 for zoomOut and 1 for zoomIn; the empty list means
    // this transition adds no kernel values of its own.
    return transitionOutput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)], {});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFZoom() {
  return std::make_shared<ZEXFZoom>();
}
