// ZELumaKey: a luma key between a lower level (input1Amount) and an upper one that the
// slope (input2Amount) moves; mode 0 keys the dark parts, every other mode the bright.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZELumaKey";
constexpr const char* kLibrary = "ZE_LumaKeyFilterKernel";
constexpr const char* kNames[] = {"ZE_LumaKey_lumaKey", "ZE_LumaKey_inverseLumaKey"};
constexpr int kCount = 2;

ZeloEffectsKernelCache lumaKeyKernel;

class ZELumaKey : public ZeloEffectsFilter {
 public:
  ZELumaKey() : kernels_(cachedKernelArray(lumaKeyKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input1Amount", 0, 0, 1, 0, 0, "amount"},
                                                    {"input2Amount", 0, 0, 1, 0, 0, "slope"},
                                                    {"inputMode", 0, 0, 2, 0, 0, "mode"}});
    return table;
  }

  Image outputImage() override {
    float a = floatIn(*this, "input1Amount");
    const float b = floatIn(*this, "input2Amount");
    float high = float(double(a + b) - 1.001);
    return kernelOverInput(*this, kernels_[modeIndex(*this, "inputMode", 1) == 0 ? 0 : 1], {a, high});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZELumaKey() {
  return std::make_shared<ZELumaKey>();
}
