// ZEXFWipes: bar and circle wipes, and two circle wipes with a coloured ring
// at the edge. The ring's colour and shape come from live data bytes when
// inputData holds all five of them, otherwise from the numeric inputs.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEXFWipes";
constexpr const char* kLibrary = "ZEXFWipesFilterKernel";
constexpr const char* kNames[] = {"ZEXFWipes_horizontalBars", "ZEXFWipes_verticalBars",
                                  "ZEXFWipes_circleBars",     "ZEXFWipes_circleBarsReverse",
                                  "ZEXFWipes_circleBarsRing", "ZEXFWipes_circleBarsRingReverse"};
constexpr int kCount = 6;
constexpr unsigned kFirstRingMode = 4;
constexpr std::size_t kRingBytes = 5;  // red, green, blue, width, edge

ZeloEffectsKernelCache wipesKernel;

class ZEXFWipes : public ZeloEffectsFilter {
 public:
  ZEXFWipes() : kernels_(cachedKernelArray(wipesKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 6, 0, 0, "mode"},
                                                    {"inputDivisions", 1, 1, 20, 1, 1, "divisions"},
                                                    {"inputBlur", 0.0001, 0.0001, 1, 0.0001, 0.0001, "blur"},
                                                    kFadeStatusRow,
                                                    {"inputRed", 0, 0, 1, 1, 0, "red"},
                                                    {"inputGreen", 0, 0, 1, 1, 0, "green"},
                                                    {"inputBlue", 0, 0, 1, 1, 0, "blue"},
                                                    {"inputRingWidth", 1, 1, 2, 1, 0, "ringWidth"},
                                                    {"inputRingEdge", 0, 0, 0.5, 0, 0, "ringEdge"}});
    return table;
  }

  Image outputImage() override {
    const unsigned mode = modeIndex(*this, "inputMode", kCount - 1);
    if (mode < kFirstRingMode)
      return transitionOutput(*this, kernels_[mode],
                              {floatIn(*this, "inputDivisions"), floatIn(*this, "inputBlur")});
    float red = floatIn(*this, "inputRed"), green = floatIn(*this, "inputGreen"),
          blue = floatIn(*this, "inputBlue");
    float width = floatIn(*this, "inputRingWidth"), edge = floatIn(*this, "inputRingEdge");
    // Only bytes that are there are read: a shorter block leaves the numbers.
    auto* data = std::get_if<zelo::ifx::Bytes>(&value("inputData"));
    if (data && data->size() >= kRingBytes) {
      const auto& b = *data;
      red = float(b[0] / 255.0), green = float(b[1] / 255.0), blue = float(b[2] / 255.0);
      width = float(b[3] / 255.0 + 1.0);
      edge = float(b[4] / 255.0 * 0.5);
    }
    return transitionOutput(*this, kernels_[mode], {edge, red, green, blue, width, edge});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEXFWipes() {
  return std::make_shared<ZEXFWipes>();
}
