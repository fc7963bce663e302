// ZELumaLines: the picture redrawn as lines or blocks whose size follows its
// brightness: inputDivisions of them, separated by inputGap, at scale
// inputScale, blended over the source by the mixer.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZELumaLines";
constexpr const char* kLibrary = "ZE_LumaLinesFilterKernel";
constexpr const char* kNames[] = {"ZE_LumaLines_lumaLines", "ZE_LumaLines_lumaBlocks"};
constexpr int kCount = 2;

ZeloEffectsKernelCache lumaLinesKernel;

class ZELumaLines : public ZeloEffectsFilter {
 public:
  ZELumaLines() : kernels_(cachedKernelArray(lumaLinesKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputMode", 0, 0, 2, 0, 0, "mode"},
                                                    {"inputDivisions", 0, 0, 100, 0, 0, "Divisions"},
                                                    {"inputGap", 0, 0, 5, 0, 0, "Gap Width"},
                                                    {"inputScale", 1, 1, 1024, 0, 0, "Scale"}});
    return table;
  }

  Image outputImage() override {
    // Chosen and tested before the picture is fetched, so a kernel that is not there ends in an
    // empty image with no further work.
    const auto& kernel = kernels_[modeIndex(*this, "inputMode", kCount - 1)];
    if (!kernel) return {};
    Image a = imageIn(*this, "inputImage");
    // Serves as the margin of the region function below, and is a double because rectangles are.
    // The kernel reads source pixels away from the one it draws, so each tile asks for that much
    // more on all four sides: a tile at (100, 100) of 64 by 64 with scale 10 asks for (90, 90) and
    // 84 by 84. A smaller margin could leave seams between tiles. The output keeps the source's
    // extent.
    const double g = floatIn(*this, "inputScale");
    return kernel->apply(a.extent(),
                         [g](int, const Rect& d) { return Rect{d.x - g, d.y - g, d.width + 2 * g, d.height + 2 * g}; },
                         {sampler(a), floatIn(*this, "inputMixer"), floatIn(*this, "inputDivisions"),
                          floatIn(*this, "inputGap"), floatIn(*this, "inputScale")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZELumaLines() {
  return std::make_shared<ZELumaLines>();
}
