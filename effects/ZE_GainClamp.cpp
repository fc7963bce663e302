// ZE_GainClamp: limits the levels by three channel values, by a threshold, a clamp
// or a hybrid clamp that keeps the hue; input1 picks the method.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Runs one of three kernels over the input picture, chosen by input1, with input2 to input4
// brought from 0 ... 255 down to 0 ... 1. The constructor gets the kernels through the file-level
// cache, and outputImage reads the inputs afresh, so the filter itself keeps no state between
// pictures.
constexpr const char* kClassName = "ZE_GainClamp";
constexpr const char* kLibrary = "ZE_GainClampFilterKernel";
// The position in this list is the value of input1, so reordering it changes what a stored input1
// selects.
constexpr const char* kNames[] = {"ZE_GainClamp_gainThreshold", "ZE_GainClamp_gainClamp",
                                  "ZE_GainClamp_hybridHSVgainClamp"};
constexpr int kCount = 3;

ZeloEffectsKernelCache gainClampKernel;

class ZE_GainClamp : public ZeloEffectsFilter {
 public:
  ZE_GainClamp() : kernels_(cachedKernelArray(gainClampKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"input1", 0, 0, 255, 0, 0, nullptr},
                                                    {"input2", 0, 0, 255, 255, 0, nullptr},
                                                    {"input3", 0, 0, 255, 255, 0, nullptr},
                                                    {"input4", 0, 0, 255, 255, 0, nullptr}});
    return table;
  }

  Image outputImage() override {
    // The table lets input1 run to 255, so larger values are held at the last kernel: 200 gives
    // index 2.
    const auto& kernel = kernels_[std::min<std::uint32_t>(unsignedIn(*this, "input1"), kCount - 1)];
    return kernelOverInput(*this, kernel,
                           {floatIn(*this, "input2") / 255.0f, floatIn(*this, "input3") / 255.0f,
                            floatIn(*this, "input4") / 255.0f});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_GainClamp() {
  return std::make_shared<ZE_GainClamp>();
}
