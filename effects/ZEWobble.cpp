// ZEWobble: moves the whole picture: shake, wobble, flicker, four rolls,
// rippling, a scroll in x and y, and a fixed wrap. Shake, wobble and flicker
// are sums of sine oscillators whose phases drift at unrelated rates. With
// inputSyncMode set and a frame time from the program the phases restart
// every frame from that time, so objects given one time show one picture.
#include <array>
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Picks one of ten kernels by mode and computes the few motion values that kernel takes. Each call
// to outputImage measures a time step, advances the phases kept in params by it, and appends the
// results after the picture and the mixer. Rendering therefore changes the object: free running,
// the picture depends on earlier calls, while in sync the phases are cleared and rebuilt from the
// frame time given through setZeloFrameTime, which must be called before outputImage.
constexpr const char* kClassName = "ZEWobble";
constexpr const char* kLibrary = "ZE_WobbleFilterKernel";
constexpr const char* kNames[] = {"ZE_Wobble_shake",     "ZE_Wobble_wobble",    "ZE_Wobble_flicker",
                                  "ZE_Wobble_rollDown",  "ZE_Wobble_rollUp",    "ZE_Wobble_rollRight",
                                  "ZE_Wobble_rollLeft",  "ZE_Wobble_rippling",  "ZE_Wobble_roll_XY",
                                  "ZE_Wobble_wrap_XY"};
constexpr int kCount = 10;
constexpr const char* kPeriods[] = {"ZE_Wobble_rippling_period"};
constexpr unsigned kFlicker = 2, kRippling = 7;
// The error image's text by the mode when it is first made; none past 9.
constexpr const char* kFxTexts[] = {"FX 161", "FX 162", "FX 160", "FX 179", "FX 180",
                                    "FX 181", "FX 182", "FX 159", "FX 189", "FX 195"};
// Compared with width times height. The test is strict, so 5760 by 3240, exactly 18662400, still
// passes.
constexpr double kLimit = 18662400, kFlickerLimit = 23764000;
constexpr double kWrapScale = 3.9843137256, kSlantScale = 0.0315;

ZeloEffectsKernelCache wobbleKernel;

class ZEWobble : public ZeloEffectsFilter {
 public:
  ZEWobble()
      : kernels_(cachedKernelArray(wobbleKernel, kClassName, kLibrary, kNames, kCount)),
        period_(cachedPeriods(wobbleKernel, kClassName, kLibrary, kPeriods, 1)[0]),
        time_value(ZeloEffectsMachAbsoluteTime()) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMixer", 0, 0, 1, 1, 0, "mixer"},
                                                    {"inputMode", 0, 0, 10, 0, 0, "mode"},
                                                    {"inputSize", 0, 0, 1, 0.2, 0, "size"},
                                                    {"inputSpeed", 0, 0, 1, 0.2, 0, "speed"},
                                                    {"inputC", 0, 0, 1, 0, 0, "c"},
                                                    {"inputD", 0, 0, 1, 0, 0, "d"}});
    return table;
  }

  bool takesFrameTime() const override { return true; }
  // Only stores the time; zero, the initial value, means none was given and keeps the clock free
  // running.
  void setZeloFrameTime(std::uint64_t ns) override { zeloFrameTime = ns; }

  Image outputImage() override {
    const std::uint32_t raw = unsignedIn(*this, "inputMode");
    // Modes past the last kernel fall to the wrap, index 9, while raw keeps the unclamped value
    // for the error text and the sign test.
    const unsigned m = std::min<std::uint32_t>(raw, kCount - 1);
    Image a = imageIn(*this, "inputImage");
    const Rect e = a.extent();
    const double limit = m == kFlicker ? kFlickerLimit : kLimit;
    if (auto tooBig = errorImageWhen(float(e.width * e.height) > limit, raw < kCount ? kFxTexts[raw] : ""))
      return *tooBig;

    // The clock: free running, or a pure function of the program's frame time.
    const std::uint64_t now = ZeloEffectsMachAbsoluteTime();
    double step;
    // Taking the whole frame time as one step from zeroed phases makes the result independent of
    // earlier calls. time_value is still updated, so a return to free running starts from this
    // call and does not jump.
    if (zeloFrameTime != 0 && signedIn(*this, "inputSyncMode") != 0) {
      time_value = now;
      params.fill(0.0);
      step = double(zeloFrameTime);
    } else {
      step = double(now - time_value);
      time_value = now;
    }
    // Comes after the clock update, so a frame with a negative mode draws nothing yet its time is
    // not added to the next step.
    if (std::int32_t(raw) < 0) return {};

    const float s = floatIn(*this, "inputSize"), v = floatIn(*this, "inputSpeed");
    // Speed scales the increment, not the stored phase, so changing it while free running alters
    // the pace without a jump. With a step of 16666667, rate 3.5e-08 and speed 0.2 the phase gains
    // about 0.117 radians. Reducing it in double keeps the later conversion to float precise.
    auto advance = [&](int i, double rate) { params[i] = ZeloEffectsMod2pi(params[i] + step * rate * v); };
    auto sine = [&](int i) { return std::sin(float(params[i])); };
    float x = 0, y = 0;
    // Slots 0 to 2 drive x and 3 to 5 drive y; modes needing more oscillators start at slot 6.
    // Three sines sum to at most 3, so the offset stays within 3k: shake at size 0.2 has k = 0.02
    // and moves by at most 0.06.
    auto oscillatorsA = [&](float k) {
      const double rates[6] = {3.5e-08, 1.337e-08, 8.701e-09, 3.30134e-08, 1.2481e-08, 3.132045e-09};
      for (int i = 0; i < 6; ++i) advance(i, rates[i]);
      x = (sine(0) + sine(1) + sine(2)) * k;
      y = (sine(3) + sine(4) + sine(5)) * k;
    };
    std::vector<KernelArg> values;
    switch (m) {
      case 0:
        oscillatorsA(s * 0.1f);
        values = {x, y};
        break;
      case 1: {
        const float k = s * 0.1f;
        oscillatorsA(k);
        advance(6, 2.919e-08), advance(7, 8.505e-09), advance(8, 6.895e-09);
        const float sum = sine(6) + sine(7) + sine(8);
        // Size 1 gives k = 0.1, so the angle swings by at most 3 * 2 * 0.1 = 0.6 radians either
        // way.
        const float angle = float(double(sum) * 2.0 * double(k));
        values = {x, y, std::cos(angle), std::sin(angle)};
        break;
      }
      case 2: {
        oscillatorsA(s * 0.001f);
        advance(6, 2.737e-08), advance(7, 8.701e-09);
        // Two absolute sines sum to at most 2, so the half keeps f between 0 and the size.
        const float f = (std::fabs(sine(6)) + std::fabs(sine(7))) * s * 0.5f;
        values = {x, y, f};
        break;
      }
      case 3:
      case 4:
      case 5:
      case 6: {
        // Counted in whole rolls; only the fraction shows, so whole ones go.
        params[0] += step * 1e-9 * double(s) * double(s) * 16;
        params[0] -= std::floor(params[0]);
        // Speed shapes each roll instead of pacing it. At 0 the position follows the phase evenly;
        // at 1 it runs five times as fast, reaches 1 at phase 0.2 and waits there for the rest.
        // The fraction taken below turns that 1 into 0, the rest position.
        params[1] = std::min(1.0, (4.0 * double(v) + 1.0) * params[0]);
        values = {float(params[1] - std::floor(params[1])), 0.0f, 1.0f};
        break;
      }
      case kRippling:
        // The kernel repeats in its phase: reduced here, in double.
        params[0] += step * 1e-9 * double(v) * 100;
        // Without the guard a period of zero would make fmod return NaN, which would then stay in
        // the phase.
        if (period_ > 0) params[0] = std::fmod(params[0], period_);
        values = {v * 128.0f, s * 0.01f, float(params[0])};
        break;
      case 8: {
        const double d = double(s) - kControlCentre, g = double(v) - kControlCentre;
        // fabs(d) * d squares the distance from the centre but keeps its sign, giving fine control
        // near the middle: 0.25 scrolls at 3.125 widths of phase per 1e9 of step, -0.25 equally
        // fast backwards. fmod keeps the sign too, so the phase lies between -1 and 1.
        params[0] = std::fmod(params[0] + std::fabs(d) * d * step * 1e-9 * 50, 1.0);
        params[1] = std::fmod(params[1] + std::fabs(g) * g * step * 1e-9 * 50, 1.0);
        values = {float(params[0]), float(params[1])};
        break;
      }
      default:
        // Nothing accumulates here: the slots are overwritten from the controls on every call, so
        // the picture stands still.
        params[0] = (double(s) - kControlCentre) * kWrapScale;
        params[1] = (double(v) - kControlCentre) * kWrapScale;
        params[2] = (double(floatIn(*this, "inputC")) - kControlCentre) * kSlantScale;
        params[3] = (double(floatIn(*this, "inputD")) - kControlCentre) * kSlantScale;
        values = {float(params[0]), float(params[1]), float(params[2]), float(params[3])};
        break;
    }
    const auto& kernel = kernels_[m];
    if (!kernel) return {};
    std::vector<KernelArg> args{sampler(a), floatIn(*this, "inputMixer")};
    for (KernelArg& value : values) args.push_back(std::move(value));
    zelo::ifx::RoiCallback roi = [e](int, const Rect&) { return e; };
    // Flicker's offsets are scaled by 0.001 where shake uses 0.1, so it asks for little more than
    // the destination; the other modes ask for the whole picture.
    if (m == kFlicker) roi = [](int, const Rect& d) { return grownByAPixel(d); };
    return kernel->apply(e, roi, std::move(args));
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
  double period_;
  std::uint64_t time_value;
  std::uint64_t zeloFrameTime = 0;
  // Shared by all modes and cleared only in sync, so after a mode change while free running the
  // new mode starts from the values the last one left.
  std::array<double, 16> params{};
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZEWobble() {
  return std::make_shared<ZEWobble>();
}
