// ZELattice: a lattice of inputSegments cells with lines inputThickness
// thick over the picture, in a negative or a positive variant, blended over
// the source by the mixer.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZELattice";
constexpr const char* kLibrary = "ZE_LatticeFilterKernel";
// The position is the mode number: 0 draws the negative lattice, 1 the positive one. kCount has to
// follow the length of this list, as it also sets the highest mode.
constexpr const char* kNames[] = {"ZE_Lattice_negLattice", "ZE_Lattice_posLattice"};
constexpr int kCount = 2;

ZeloEffectsKernelCache latticeKernel;

class ZELattice : public ZeloEffectsFilter {
 public:
  ZELattice() : kernels_(cachedKernelArray(latticeKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputMode", 0, 0, 2, 0, 0, "mode"},
                                                    {"inputSegments", 1, 1, 80, 1, 0, "segments"},
                                                    {"inputThickness", 0, 0, 3, 0, 0, "thickness"}});
    return table;
  }

  Image outputImage() override {
    const Rect e = imageValue("inputImage").extent();
    // The vector is indexed without a check of its own, so the result of modeIndex has to stay
    // within 0 and kCount - 1. The picture's aspect ratio goes along as the last value, worked out
    // in double and then narrowed: 1920 by 1080 gives about 1.778.
    return kernelOverInput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)],
                           {floatIn(*this, "inputMixer"), floatIn(*this, "inputSegments"),
                            floatIn(*this, "inputThickness"), float(e.width / e.height)});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZELattice() {
  return std::make_shared<ZELattice>();
}
