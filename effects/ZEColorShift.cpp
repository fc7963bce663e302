// ZEColorShift: the colours shift back and forth with time: inputRange sets how
// far, inputSpeed how fast. The phase comes from the library clock, so two
// filters with the same inputs move in step.
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZEColorShift";
constexpr const char* kLibrary = "ZE_ColorShiftFilterKernel";
constexpr const char* kFunction = "ZE_ColorShift_colorShift";
constexpr std::uint64_t kStepNs = 51200000;  // 51.2 ms a step
constexpr double kTwoPi = 6.283185307179586;

ZeloEffectsKernelCache colorShiftKernel;

class ZEColorShift : public ZeloEffectsFilter {
 public:
  ZEColorShift()
      : kernel_(
            cachedKernel(colorShiftKernel, kClassName, kLibrary, kFunction, &ZeloEffectsLoadColorKernel)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputRange", 0, 0, 1, 0, 0, "range"},
                                                    {"inputSpeed", 0, 0, 1, 0, 0, "speed"}});
    return table;
  }

  Image outputImage() override {
    const std::uint64_t step = ZeloEffectsGetUptimeInNanoseconds() / kStepNs;
    // In double and reduced by whole turns before the sine: the step count
    // grows with the machine's uptime, and in single precision the phase would
    // jump about after some days.
    const double phase = std::fmod(double(floatIn(*this, "inputSpeed")) * double(step), kTwoPi);
    const float shift = float(double(floatIn(*this, "inputRange")) * std::sin(phase));
    return colourKernelOverInput(*this, kernel_, {floatIn(*this, "inputMixer"), shift});
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEColorShift() {
  return std::make_shared<ZEColorShift>();
}
