// ZEXFRotateLeft: ten moving transitions: the pictures fold left, right, down or up, turn
// about a centre line, or push each other out to the right, left, down or up.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEXFRotateLeft";
constexpr const char* kLibrary = "ZEXFRotateLeftFilterKernel";
constexpr const char* kNames[] = {"ZEXFRotateLeft_rotateLeft",     "ZEXFRotateLeft_rotateRight",
                                  "ZEXFRotateLeft_rotateDown",     "ZEXFRotateLeft_rotateUp",
                                  "ZEXFRotateLeft_centerVertical", "ZEXFRotateLeft_centerHorizontal",
                                  "ZEXFRotateLeft_pushRight",      "ZEXFRotateLeft_pushLeft",
                                  "ZEXFRotateLeft_pushDown",       "ZEXFRotateLeft_pushUp"};
constexpr int kCount = 10;

ZeloEffectsKernelCache rotateLeftKernel;

class ZEXFRotateLeft : public ZeloEffectsFilter {
 public:
  ZEXFRotateLeft() : kernels_(cachedKernelArray(rotateLeftKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 10, 0, 0, "mode"}, kFadeStatusRow});
    return table;
  }

  Image outputImage() override {
    return transitionOutput(*this, kernels_[modeIndex(*this, "inputMode", kCount - 1)], {});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFRotateLeft() {
  return std::make_shared<ZEXFRotateLeft>();
}
