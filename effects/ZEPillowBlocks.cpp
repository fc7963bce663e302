// ZEPillowBlocks: the picture redrawn as pillow-shaded blocks, opaque or with
// an alpha variant, blended over the source by the mixer times a second
// multiplier.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEPillowBlocks";
constexpr const char* kLibrary = "ZE_PillowBlocksFilterKernel";
// The mode picks by position, 0 for the opaque blocks and 1 for the alpha variant.
constexpr const char* kNames[] = {"ZE_PillowBlocks_pillowblocks", "ZE_PillowBlocks_pillowblocksAlpha"};
constexpr int kCount = 2;

ZeloEffectsKernelCache pillowBlocksKernel;

class ZEPillowBlocks : public ZeloEffectsFilter {
 public:
  ZEPillowBlocks() : kernels_(cachedKernelArray(pillowBlocksKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputMixerMult", 1, 1, 10, 1, 0, "mixerMultiplier"},
                                                    {"inputBrightness", 1, 1, 60, 20, 0, "divisions"},
                                                    {"inputSize", 1, 1, 300, 1, 0, "size"},
                                                    {"inputMode", 0, 0, 255, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    // The size goes ahead of inputBrightness here, the reverse of their order in the table, so the
    // list can't be copied from there. The mixer and its multiplier are sent as two values; their
    // product is left to the kernel.
    return kernelOverInput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)],
                           {floatIn(*this, "inputMixer"), floatIn(*this, "inputMixerMult"),
                            floatIn(*this, "inputSize"), floatIn(*this, "inputBrightness")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEPillowBlocks() {
  return std::make_shared<ZEPillowBlocks>();
}
