// ZE_NoiseGenerator: animated noise (Perlin, flow, caustics, Voronoi cells)
// with scale, speed and drift. A change of mode starts the animation afresh.
#include <array>
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Draws noise from numbers alone: the input picture gives only the extent, and no sampler reaches
// the kernel. Each call of outputImage advances the clock, adds to the running time and drift in
// params_, and hands them to the kernel of the mode, reduced by that kernel's own periods. Since
// this state lives in the instance, the order and timing of calls shape the animation.
constexpr const char* kClassName = "ZE_NoiseGenerator";
constexpr const char* kLibrary = "ZE_NoiseGeneratorFilterKernel";
// The order matches the cases in outputImage and the pairs in kPeriods; the three must change
// together.
constexpr const char* kNames[] = {"ZE_NoiseGenerator_perlinNoiseKernel", "ZE_NoiseGenerator_flowNoiseKernel",
                                  "ZE_NoiseGenerator_causticNoiseKernel",
                                  "ZE_NoiseGenerator_voronoiNoiseKernel"};
constexpr int kCount = 4;
// Per mode: the period of the time, then of the drift.
constexpr const char* kPeriods[] = {
    "ZE_NoiseGenerator_perlinNoiseKernel_timePeriod",  "ZE_NoiseGenerator_perlinNoiseKernel_driftPeriod",
    "ZE_NoiseGenerator_flowNoiseKernel_timePeriod",    "ZE_NoiseGenerator_flowNoiseKernel_driftPeriod",
    "ZE_NoiseGenerator_causticNoiseKernel_timePeriod", "ZE_NoiseGenerator_causticNoiseKernel_driftPeriod",
    "ZE_NoiseGenerator_voronoiNoiseKernel_timePeriod", "ZE_NoiseGenerator_voronoiNoiseKernel_driftPeriod"};
constexpr double kStill = 0.4980392157;  // the drift inputs' still point

ZeloEffectsKernelCache noiseGeneratorKernel;

class ZE_NoiseGenerator : public ZeloEffectsFilter {
 public:
  ZE_NoiseGenerator()
      : kernels_(cachedKernelArray(noiseGeneratorKernel, kClassName, kLibrary, kNames, kCount)),
        periods_(cachedPeriods(noiseGeneratorKernel, kClassName, kLibrary, kPeriods, 2 * kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 5, 0, 0, "mode"},
                                                    {"inputScale", 0, 0, 1, 0.5, 0, "scale"},
                                                    {"inputSpeed", 0.0001, 0.0001, 4, 1, 0, "speed"},
                                                    {"input4", 0, 0, 1, 0.5, 0, "density/scroll x"},
                                                    {"input5", 0, 0, 1, 0.5, 0, "scroll y"}});
    return table;
  }

  Image outputImage() override {
    const unsigned mode = modeIndex(*this, "inputMode", kCount - 1);
    // This runs before the switch adds anything, so a new mode starts from zero rather than from
    // sums grown at another mode's rate.
    if (int(mode) != prevMode_) {
      prevMode_ = int(mode);
      params_.fill(0.0);
    }
    const double dt = clock_.advance();
    Image a = imageIn(*this, "inputImage");
    const float s = floatIn(*this, "inputSpeed"), x = floatIn(*this, "input4"), y = floatIn(*this, "input5");
    const float scale = floatIn(*this, "inputScale");
    // Squaring gives finer control at low speeds: 0.5 runs at a quarter of the rate of 1, and 2 at
    // four times.
    const double s2 = double(s) * double(s);
    const double vx = double(x) - kStill, vy = double(y) - kStill;
    // A square that keeps its direction, then negated: x = 1 gives about -0.252, x = 0 about
    // +0.248, and x = kStill gives 0.
    const double dx = -vx * std::fabs(vx), dy = -vy * std::fabs(vy);
    auto& p = params_;
    // Time and drift are added up, so a new speed changes the rate from here on without a jump.
    // Slots 1 and 2 are set outright from the current inputs.
    switch (mode) {
      case 0:  // Perlin
        p[0] += s2 * dt;
        p[1] = double(scale) * 5.0 + 0.1;
        p[2] = 0;
        p[3] += dx * dt * 500, p[4] += dy * dt * 500;
        break;
      case 1:  // flow
        p[0] += s2 * dt;
        p[1] = double(scale * 4900.0f + 100.0f);
        p[2] = 0;
        p[3] += dx * dt * 5, p[4] += dy * dt * 5;
        break;
      case 2:  // caustic
        p[0] += s2 * dt;
        p[1] = double(scale * 5000.0f) + 500.0;
        p[2] = 0;
        p[3] += dx * dt * 5, p[4] += dy * dt * 5;
        break;
      default:  // Voronoi
        p[0] += dt * s2 * 10.0;
        p[1] = double(scale * 500.0f) + 1.0;
        // Here input4 sets this value instead of a drift: 0 gives 20.65, 0.5 about 1.53 and 1
        // gives 0.65. It must not exceed 1, since a negative base with this exponent gives NaN.
        p[2] = double(std::pow(1.0f - x, 4.5f)) * 20.0 + 0.65;
        p[3] = p[4] = 0;
        break;
    }
    const auto& kernel = kernels_[mode];
    if (!kernel) return {};
    // Periods lie in pairs, so mode 2 reads entries 4 and 5.
    const double timePeriod = periods_[2 * mode], driftPeriod = periods_[2 * mode + 1];
    return kernel->apply(a.extent(), nullptr,
                         {reduced(p[0], timePeriod), float(p[1]), float(p[2]), reduced(p[3], driftPeriod),
                          reduced(p[4], driftPeriod)});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
  std::vector<double> periods_;
  AnimationClock clock_;
  std::array<double, 8> params_{};
  // No mode equals -1, so the first call also takes the reset branch.
  int prevMode_ = -1;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_NoiseGenerator() {
  return std::make_shared<ZE_NoiseGenerator>();
}
