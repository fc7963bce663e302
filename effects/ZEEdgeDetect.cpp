// ZEEdgeDetect: the edge drawing of the picture itself, with line width and
// reduction, blended over the source by the mixer.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Runs one kernel over the input with three controls, of which only the line width is converted
// first. The kernel is fetched through a shared cache at construction, and kernelOverInput does
// the drawing, so an output depends on nothing but the current inputs.
constexpr const char* kClassName = "ZEEdgeDetect";
constexpr const char* kLibrary = "ZE_EdgeDetectFilterKernel";
constexpr const char* kFunction = "ZE_EdgeDetect_edgeDetect";

ZeloEffectsKernelCache edgeDetectOneKernel;

class ZEEdgeDetect : public ZeloEffectsFilter {
 public:
  ZEEdgeDetect() : kernel_(cachedKernel(edgeDetectOneKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputWidth", 0, 0, 1, 0.5, 0, "LineWidth"},
                                                    {"inputReduce", 0, 0, 1, 0.5, 0, "Reduce"}});
    return table;
  }

  Image outputImage() override {
    // The width is turned round and scaled down: 0 gives 0.01, the default 0.5 gives 0.005 and 1
    // gives 0. A wider setting therefore hands the kernel a smaller number.
    const float w = float((1.0 - doubleIn(*this, "inputWidth")) * 0.01);
    return kernelOverInput(*this, kernel_, {floatIn(*this, "inputMixer"), w, floatIn(*this, "inputReduce")});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEEdgeDetect() {
  return std::make_shared<ZEEdgeDetect>();
}
