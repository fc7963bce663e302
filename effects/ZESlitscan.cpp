// ZESlitscan: builds the picture from slits taken across it, straight or
// swinging along a sine or at random. Its motion is the host's uptime in
// ticks of 51.2 ms, so every object of the process moves in step.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZESlitscan";
constexpr const char* kLibrary = "ZE_SlitscanFilterKernel";
constexpr const char* kNames[] = {"ZE_Slitscan_Horiz",          "ZE_Slitscan_Vert",
                                  "ZE_Slitscan_SwingHorizSin",  "ZE_Slitscan_SwingVertSin",
                                  "ZE_Slitscan_SwingHorizRand", "ZE_Slitscan_SwingVertRand"};
constexpr int kCount = 6;
constexpr const char* kPeriods[] = {"ZE_Slitscan_Horiz_period",          "ZE_Slitscan_Vert_period",
                                    "ZE_Slitscan_SwingHorizSin_period",  "ZE_Slitscan_SwingVertSin_period",
                                    "ZE_Slitscan_SwingHorizRand_period", "ZE_Slitscan_SwingVertRand_period"};
constexpr std::uint64_t kTickNs = 51200000;

ZeloEffectsKernelCache slitscanKernel;

class ZESlitscan : public ZeloEffectsFilter {
 public:
  ZESlitscan()
      : kernels_(cachedKernelArray(slitscanKernel, kClassName, kLibrary, kNames, kCount)),
        periods_(cachedPeriods(slitscanKernel, kClassName, kLibrary, kPeriods, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table =
        attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                        {"inputMode", 0, 0, 6, 0, 0, "mode"},
                        {"inputAmount", 0, 0, 1.1, 0, 0, "amount"},
                        {"inputSpeed", 0, 0, 1, 0, 0, "speed"},
                        {"inputSwing", 0, 0, 10.1, 0, 0, "swing"},
                        {"inputSoftness", 0.0000001, 0.0000001, 0.5, 0.0000001, 0, "softness"}});
    return table;
  }

  Image outputImage() override {
    Image a = imageIn(*this, "inputImage");
    const unsigned m = modeOrZero(*this, "inputMode", kCount - 1);
    // Whole ticks; the kernels repeat over their period of ticks, and a
    // count below 2^24 is exact as a float.
    const double ticks = double(ZeloEffectsGetUptimeInNanoseconds() / kTickNs);
    const auto& kernel = kernels_[m];
    if (!kernel) return {};
    return kernel->apply(a.extent(), nullptr,
                         {sampler(a), floatIn(*this, "inputMixer"), floatIn(*this, "inputAmount"),
                          floatIn(*this, "inputSwing"), floatIn(*this, "inputSpeed"), reduced(ticks, periods_[m]),
                          floatIn(*this, "inputSoftness")});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
  std::vector<double> periods_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZESlitscan() {
  return std::make_shared<ZESlitscan>();
}
