// ZE_ScrollingGradient: thirteen scrolling patterns (gradients, rainbows,
// circles, squares) with a signed speed about the still point 0.4980392157.
#include <array>
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

// Moves a pattern by a phase that grows with each call of outputImage, at a rate set by the speed
// input and a factor of the mode. The switch also turns width, edge and scale into the three shape
// values the chosen kernel takes. The phase is kept in double in the instance and reduced by the
// mode's period only when it is handed over, so the running sum itself is never wrapped.
constexpr const char* kClassName = "ZE_ScrollingGradient";
constexpr const char* kLibrary = "ZE_ScrollingGradientFilterKernel";
// Joins the common prefix to each name as adjacent string literals, at compile time; it is
// undefined again after the two lists.
#define ZE_SG(name) "ZE_ScrollingGradient_" name
constexpr const char* kNames[] = {ZE_SG("scrollingGradientHorizontal_1"),
                                  ZE_SG("scrollingGradientHorizontal_2"),
                                  ZE_SG("scrollingGradientVertical_1"),
                                  ZE_SG("scrollingGradientVertical_2"),
                                  ZE_SG("scrollingRainbow_1"),
                                  ZE_SG("scrollingRainbow_2"),
                                  ZE_SG("concentricCircles_1"),
                                  ZE_SG("concentricCircles_2"),
                                  ZE_SG("concentricCircles_3"),
                                  ZE_SG("concentricCircles_4"),
                                  ZE_SG("coloredCircles"),
                                  ZE_SG("concentricSquares"),
                                  ZE_SG("coloredConcentricSquircles")};
// Entry for entry parallel to kNames, since one mode index reads both lists. A new pattern needs a
// name, a period, a higher kCount and a case in the switch.
constexpr const char* kPeriods[] = {ZE_SG("scrollingGradientHorizontal_1_period"),
                                    ZE_SG("scrollingGradientHorizontal_2_period"),
                                    ZE_SG("scrollingGradientVertical_1_period"),
                                    ZE_SG("scrollingGradientVertical_2_period"),
                                    ZE_SG("scrollingRainbow_1_period"),
                                    ZE_SG("scrollingRainbow_2_period"),
                                    ZE_SG("concentricCircles_1_period"),
                                    ZE_SG("concentricCircles_2_period"),
                                    ZE_SG("concentricCircles_3_period"),
                                    ZE_SG("concentricCircles_4_period"),
                                    ZE_SG("coloredCircles_period"),
                                    ZE_SG("concentricSquares_period"),
                                    ZE_SG("coloredConcentricSquircles_period")};
#undef ZE_SG
constexpr int kCount = 13;
constexpr double kStill = 0.4980392157;  // the speed input's still point

ZeloEffectsKernelCache scrollingGradientKernel;

class ZE_ScrollingGradient : public ZeloEffectsFilter {
 public:
  ZE_ScrollingGradient()
      : kernels_(cachedKernelArray(scrollingGradientKernel, kClassName, kLibrary, kNames, kCount)),
        periods_(cachedPeriods(scrollingGradientKernel, kClassName, kLibrary, kPeriods, kCount)) {}

  Attributes customAttributes() const override {
    static const Attributes table = attributeTable({{"inputMode", 0, 0, 10, 0, 0, "mode"},
                                                    {"inputSpeed", 0, 0, 1, 0.5, 0, "speed"},
                                                    {"inputScale", 1, 1, 100, 1, 0, "scale"},
                                                    {"inputWidth", 0.1, 0.1, 100, 10, 0, "width"},
                                                    {"inputEdge", 0.5, 0.5, 8, 2, 0, "edge"}});
    return table;
  }

  Image outputImage() override {
    const double dt = clock_.advance();
    Image a = imageIn(*this, "inputImage");
    const double v = double(floatIn(*this, "inputSpeed")) - kStill;
    // Squares the distance from the still point but keeps its direction, negated: speed 1 gives
    // about -0.252, speed 0 about +0.248. Near the middle the motion is therefore very slow, and
    // the default of 0.5 is almost, not exactly, still.
    const double f = -v * std::fabs(v);
    const double W = floatIn(*this, "inputWidth"), E = floatIn(*this, "inputEdge"),
                 S = floatIn(*this, "inputScale");
    const unsigned mode = modeIndex(*this, "inputMode", kCount - 1);
    auto& p = params_;
    // Only p[0] adds up; each case sets the other three, so no shape value is left over from an
    // earlier mode.
    switch (mode) {
      case 0:
      case 1:
      case 2:
      case 3:
        // The width is inverted: 10 gives 90.1 and 100 gives 0.1. The offset of 100.1 keeps the
        // result above zero at the top of the range.
        p[0] += dt * f * 300, p[1] = 100.1 - W, p[2] = E, p[3] = 0;
        break;
      case 4:
      case 5:
        // Inverted as well, but scaled down: width 10 gives about 4.5 and 100 gives 0.005. Edge
        // and scale have no effect in these modes.
        p[0] += dt * f * 65, p[1] = (W - 100.1) * -0.05, p[2] = 0, p[3] = 0;
        break;
      case 6:
      case 7:
        // Here a larger width gives a larger value: 10 gives 0.2. The next case inverts it
        // instead, so there 10 gives about 1.8.
        p[0] += dt * f * 300, p[1] = W * 0.02, p[2] = E * 0.2, p[3] = S * 4.0;
        break;
      case 8:
        p[0] += dt * f * 300, p[1] = (W - 100.1) * -0.02, p[2] = E * 0.2, p[3] = S * 4.0;
        break;
      case 9:
        p[0] += dt * f * 300, p[1] = W * 0.09, p[2] = E, p[3] = S * 4.0;
        break;
      case 10:
        // The negative factor turns the phase the other way for the same speed input. The width
        // travels in the last slot here, as it does in the default case.
        p[0] += dt * f * -100, p[1] = 0, p[2] = 0, p[3] = W * 100;
        break;
      case 11:
        // The edge is mapped downwards: 0.5 gives 0.1 and 8 gives 0.00625, so it stays positive
        // over the input's range. Scale 1 gives 0.09.
        p[0] += dt * f * -4, p[1] = W * 0.005, p[2] = E * -0.0125 + 0.10625, p[3] = S * 0.01 + 0.08;
        break;
      default:
        p[0] += dt * f * -50, p[1] = 0, p[2] = 0, p[3] = W * 0.01;
        break;
    }
    const auto& kernel = kernels_[mode];
    // The phase has already moved on by now, so a kernel that failed to load yields an empty image
    // but does not hold the animation back.
    if (!kernel) return {};
    // The reduction happens in double before the value reaches the kernel as a float, which would
    // lose small steps once the sum had grown large.
    return kernel->apply(a.extent(), nullptr,
                         {sampler(a), reduced(p[0], periods_[mode]), float(p[1]), float(p[2]), float(p[3])});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
  std::vector<double> periods_;
  AnimationClock clock_;
  std::array<double, 8> params_{};  // p0 carries over a change of mode
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_ScrollingGradient() {
  return std::make_shared<ZE_ScrollingGradient>();
}
