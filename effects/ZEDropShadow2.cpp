// ZEDropShadow2: a shadow towards one of four corners; the raw 0 ... 255
// mode chooses the corner in bands of 64 and is handed to the kernel too.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Picks one of four kernels from the mode and runs it over the input. The constructor loads the
// kernels in the order of kNames, and corner() turns the mode into an index into that same order,
// so the two must change together. No state passes from one output to the next.
constexpr const char* kClassName = "ZEDropShadow2";
constexpr const char* kLibrary = "ZE_DropShadow2FilterKernel";
constexpr const char* kNames[] = {"ZE_DropShadow2_bottomRight", "ZE_DropShadow2_bottomLeft",
                                  "ZE_DropShadow2_topLeft", "ZE_DropShadow2_topRight"};
constexpr int kCount = 4;

ZeloEffectsKernelCache dropShadowTwoKernel;

// Mode 63.5 gives 0, 64 gives 1 and 255 gives 3. Negative values fall into the first band; 256 and
// above, or a value that is not a number, reach the last return. The result therefore stays below
// kCount.
unsigned corner(float v) {
  if (v < 64) return 0;
  if (v < 128) return 1;
  if (v < 192) return 2;
  if (v < 256) return 3;
  return 0;
}

class ZEDropShadow2 : public ZeloEffectsFilter {
 public:
  ZEDropShadow2() : kernels_(cachedKernelArray(dropShadowTwoKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table =
        attributeTable({{"inputMode", 0, 0, 255, 0, 0, "Mode"}, {"inputLevel", 0, 0, 1, 0, 0, "Level"}});
    return table;
  }

  Image outputImage() override {
    const float mode = floatIn(*this, "inputMode");
    // Checked for the chosen corner only: if that kernel is missing the output is empty, while the
    // other corners still work.
    const auto& kernel = kernels_[corner(mode)];
    if (!kernel) return {};
    Image a = imageIn(*this, "inputImage");
    return kernel->apply(a.extent(), [](int, const Rect& d) { return grownByAPixel(d); },
                         {sampler(a), mode, floatIn(*this, "inputLevel")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEDropShadow2() {
  return std::make_shared<ZEDropShadow2>();
}
