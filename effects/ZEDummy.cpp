// ZEDummy: the library's test filter. It runs one general kernel that hands
// back its input, so a round trip through the library shows the whole path
// (registration, creation by name, kernel loading, rendering) works.
#include "effects/ZeloEffects.h"

using namespace zelo::ifx;

namespace {

constexpr const char* kClassName = "ZEDummy";
constexpr const char* kLibrary = "ZE_DummyFilterKernel";
constexpr const char* kFunction = "ZE_Dummy_dummy";

ZeloEffectsKernelCache dummyKernel;

class ZEDummy : public ZeloEffectsFilter {
 public:
  ZEDummy() {
    std::lock_guard lock(dummyKernel.mutex);
    if (dummyKernel.kernels.empty()) dummyKernel.kernels.resize(1);
    if (!dummyKernel.kernels[0])
      dummyKernel.kernels[0] = ZeloEffectsLoadKernel(kClassName, kLibrary, kFunction);
    kernel_ = dummyKernel.kernels[0];
  }

  Image outputImage() override {
    Image input = imageValue("inputImage");
    if (!kernel_ || !input) return {};
    return kernel_->apply(input.extent(), nullptr, {sampler(input)});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

FilterRef ZeloEffectsMakeZEDummy() {
  return std::make_shared<ZEDummy>();
}
