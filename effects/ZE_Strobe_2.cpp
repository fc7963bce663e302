// ZE_Strobe_2: flashes the picture at a rate set by inputFrequency and
// inputSpeed, with one of nine wave shapes (square, held square, sine, held
// sine, absolute sine humps, snap to black or white and fade), blended over
// the source by the mixer. Its clock counts seconds since it was made.
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_Strobe_2";
constexpr const char* kLibrary = "ZE_Strobe_2FilterKernel";
constexpr const char* kNames[] = {"ZE_Strobe_2_squareEqual",    "ZE_Strobe_2_squareHoldOn",
                                  "ZE_Strobe_2_squareHoldOff",  "ZE_Strobe_2_sineEqual",
                                  "ZE_Strobe_2_sineHold",       "ZE_Strobe_2_sineAbsHumps",
                                  "ZE_Strobe_2_sineAbsHumpsInvert", "ZE_Strobe_2_snapBlackfadeWhite",
                                  "ZE_Strobe_2_snapWhiteFadeBlack"};
constexpr int kCount = 9;
constexpr float kLimit = 23764000;

ZeloEffectsKernelCache strobe2Kernel;

class ZE_Strobe_2 : public ZeloEffectsFilter {
 public:
  ZE_Strobe_2()
      : kernels_(cachedKernelArray(strobe2Kernel, kClassName, kLibrary, kNames, kCount)),
        time_value(ZeloEffectsMachAbsoluteTime()),
        start_time(time_value) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputMode", 0, 0, 9, 0, 0, "mode"},
                                                    {"inputFrequency", 0, 0, 100, 1, 0, "size"},
                                                    {"inputSpeed", 0, 0, 20, 1, 0, "speed"}});
    return table;
  }

  Image outputImage() override {
    Image input = imageOrNull(*this, "inputImage");
    if (input) {
      if (auto tooBig = errorImageWhen(singlePixels(input.extent()) > kLimit, "FX 225")) return *tooBig;
    }
    const std::uint64_t t = ZeloEffectsMachAbsoluteTime();
    timeCounter += double(t - time_value) * 1e-9;
    time_value = t;

    const unsigned m = modeIndex(*this, "inputMode", kCount - 1);
    const float speed = floatIn(*this, "inputSpeed"), frequency = floatIn(*this, "inputFrequency");
    const float R = floatIn(*this, "inputRange");
    float v = speed, f = frequency, r = 0;
    if (m >= 1 && m <= 6) {
      v = float(std::pow(double(speed) * 0.35, 1.5));
      if (m <= 4)
        r = R == 127.0f ? 0.5f : float(double(R) * 0.01176470588 - 1.0);
      else
        r = R == 127.0f ? 0.0f : float(double(R) * 0.007843137255 - 1.0);
    } else if (m >= 7) {
      v = speed * 0.5f;
      f = float(double(frequency) * 0.15);
    }
    const auto& kernel = kernels_[m];
    if (!kernel) return {};
    Image a = imageIn(*this, "inputImage");
    const Rect region = a.extent();
    return kernel->apply(region, [region](int, const Rect&) { return region; },
                         {sampler(a), floatIn(*this, "inputMixer"), f, v, r, waveTime(f, v)});
  }

 private:
  // Every wave repeats once a cycle, 1 / (f v) seconds: the running seconds
  // are handed over reduced by that, in double, so the flashes keep their
  // timing however long the filter runs. A wave that stands still gets 0.
  float waveTime(float f, float v) const {
    const double rate = double(f) * double(v);
    if (!(rate > 0) || !std::isfinite(rate)) return 0;
    return float(std::fmod(timeCounter, 1.0 / rate));
  }

  std::vector<std::shared_ptr<Kernel>> kernels_;
  std::uint64_t time_value;
  std::uint64_t start_time;
  double timeCounter = 0;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_Strobe_2() {
  return std::make_shared<ZE_Strobe_2>();
}
