// ZEOrthShutters: four straight shutters closing in on the picture, one per size.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEOrthShutters";
constexpr const char* kLibrary = "ZE_OrthShuttersFilterKernel";
constexpr const char* kFunction = "ZE_OrthShutters_orthShtrLTRB";

ZeloEffectsKernelCache orthogonalShuttersKernel;

class ZEOrthShutters : public ZeloEffectsFilter {
 public:
  ZEOrthShutters() : kernel_(cachedKernel(orthogonalShuttersKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputSizeX1", 0, 0, 1, 0, 0, "sizeX1"},
                                                    {"inputSizeY1", 0, 0, 1, 0, 0, "sizeY1"},
                                                    {"inputSizeX2", 0, 0, 1, 0, 0, "sizeX2"},
                                                    {"inputSizeY2", 0, 0, 1, 0, 0, "sizeY2"}});
    return table;
  }

  Image outputImage() override {
    // Maps a size of 0 ... 1 to 0.5 ... 0: size 0 gives 0.5, half of the picture's span, 0.5 gives
    // 0.25 and 1 gives 0. The number falls as the size grows. All four sizes go through this one
    // lambda, so a change to the curve reaches every shutter alike.
    auto open = [this](const char* key) { return float((1.0 - double(floatIn(*this, key))) * 0.5); };
    // Both first sizes come before both second ones, X ahead of Y in each pair; swapping two of
    // them would still compile but drive the wrong shutter.
    return kernelOverInput(*this, kernel_,
                           {floatIn(*this, "inputMixer"), open("inputSizeX1"), open("inputSizeY1"),
                            open("inputSizeX2"), open("inputSizeY2")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEOrthShutters() {
  return std::make_shared<ZEOrthShutters>();
}
