// The generator filters: gradients through the built-ins, and the animated
// generators on a clock the tests step.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "effects/tests/EffectsTestKit.h"

using namespace fxtest;

namespace {

// Builds filters by name, sets their inputs and then inspects the graph that outputImage returns:
// kernel name, argument values, region of interest and extent. Animated filters add up time or
// phase between outputs, so the order of setValue, clock.step and outputImage decides the expected
// numbers. Most expectations are worked out by hand for a known step. The last test instead takes
// each period from the shader library's own text, runs a filter for ten days, and draws pixels to
// show that the kernel really repeats.
class Generators : public FilterFixture {
 protected:
  // GoogleTest builds a new fixture object for each test, so steps made in one test do not reach
  // the next. Within a test the clock is shared by every filter made there.
  SteppedClock clock;
};

// This is 127/255, the input value at which drift and scrolling stand still. Speeds are measured
// as the distance from it, so 0 and 1 run in opposite directions.
constexpr double kStill = 0.4980392157;

// Both gradients take the picture's size and nothing else from it. The picture starts at (100,
// 100) so that an origin leaking into the points would show in the expected numbers.
TEST_F(Generators, GradientsPlaceTheBuiltInsOverThePicturesSize) {
  FilterRef radial = make("ZE_RadialGradient");
  radial->setDefaults();
  radial->setValue("inputRed", 0.25);
  radial->setValue("inputGreen", 0.5);
  radial->setValue("inputBlue", 0.75);
  radial->setValue("inputRadius_1", 10.0);
  radial->setValue("inputRadius_2", 30.0);
  radial->setValue("input_X", 1.0);  // listed, but does not move the centre
  radial->setValue("inputImage", flat(kRed, 200, 100, 100, 100));
  Image out = radial->outputImage();
  EXPECT_EQ(kernelName(out), "zf_radialGradient");
  // Half of 200 x 100, without the origin; the centre in the picture's own coordinates would have
  // been (200, 150).
  EXPECT_EQ(vecArg(out, 0), (std::vector<float>{100, 50}));
  EXPECT_EQ(floatArg(out, 1), 10.0f);
  EXPECT_EQ(floatArg(out, 2), 30.0f);
  EXPECT_EQ(vecArg(out, 3), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(vecArg(out, 4), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_TRUE(out.extent().isInfinite());  // not cropped to the picture
  radial->setValue("inputImage", FilterValue{});
  // With no picture the size counts as zero, so the centre falls to the origin and the gradient is
  // still produced.
  EXPECT_EQ(vecArg(radial->outputImage(), 0), (std::vector<float>{0, 0}));

  FilterRef linear = make("ZEGradient");
  linear->setDefaults();
  linear->setValue("input_X1", 0.25);
  linear->setValue("input_X2", 0.75);
  linear->setValue("input_Y1", 0.5);
  linear->setValue("inputGreen", 1.0);
  linear->setValue("inputImage", flat(kRed, 200, 100, 100, 100));
  out = linear->outputImage();
  EXPECT_EQ(kernelName(out), "zf_smoothLinearGradient");
  // The X inputs are fractions of the width: 0.25 x 200 = 50 here and 0.75 x 200 = 150 for the
  // second point. Both points keep Y at 0 although input_Y1 is 0.5.
  EXPECT_EQ(vecArg(out, 0), (std::vector<float>{50, 0}));
  EXPECT_EQ(vecArg(out, 1), (std::vector<float>{150, 0}));
  EXPECT_EQ(vecArg(out, 2), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_TRUE(out.extent().isInfinite());
}

// Covers the scaling of the controls, the region read, the picture one column past the size limit,
// and what the clock does while the error picture is shown.
TEST_F(Generators, CloudsArgumentsRegionAndSizeLimit) {
  FilterRef f = make("ZE_CloudGenerator");
  f->setDefaults();
  for (const char* key : {"inputScale", "inputCover", "inputAlpha", "inputBrightness"})
    f->setValue(key, 255.0);
  f->setValue("inputSpeed", 1.0);
  Image a = flat(kRed, 3840, 2160);
  f->setValue("inputImage", a);
  // The step comes before the first output and is still counted, so time runs from before the
  // first drawing.
  clock.step(1.5);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_CloudGenerator_cloudGen_1");
  ASSERT_EQ(argCount(out), 7u);
  EXPECT_TRUE(samplerArg(out, 0).sameObject(a));
  EXPECT_NEAR(floatArg(out, 1), 1.5, 1e-6);  // seconds, not weighted by the speed
  EXPECT_NEAR(floatArg(out, 2), 10, 1e-5);
  // The product is about 0.0023, far smaller than the other arguments, hence the much tighter
  // tolerance.
  EXPECT_NEAR(floatArg(out, 3), 5.875 * 0.0003921568627450981, 1e-9);
  EXPECT_NEAR(floatArg(out, 4), 7, 1e-5);
  EXPECT_NEAR(floatArg(out, 5), 20, 1e-5);
  EXPECT_NEAR(floatArg(out, 6), 0.5, 1e-6);
  EXPECT_EQ(out.extent(), a.extent());
  // Even a single output pixel asks for the whole picture, so the region does not depend on the
  // destination.
  for (Rect dest : {Rect{0, 0, 1, 1}, Rect{100, 200, 30, 40}}) EXPECT_EQ(roi(out, 0, dest), a.extent());

  // Too big: the "FX 094" picture, the same object every frame, drawn
  // before the clock is read.
  f->setValue("inputImage", flat(kRed, 3841, 2160));
  clock.step(2);
  Image error = f->outputImage();
  EXPECT_EQ(error.extent(), (Rect{0, 0, 640, 360}));
  EXPECT_TRUE(isErrorImage(error, "FX 094"));
  // Shows that the helper tells one code from another; otherwise the check above could pass for
  // any error picture.
  EXPECT_FALSE(isErrorImage(error, "FX 093"));
  clock.step(3);
  // Identity, not equal content: the error picture is built once and handed out again although the
  // clock has moved.
  EXPECT_TRUE(f->outputImage().sameObject(error));
  // Back within the limit, the first output takes the whole pause since the
  // last clouds drawn, neither lost nor counted twice: 1.5 + 2 + 3 + 0.5
  // seconds; the next only its own step.
  f->setValue("inputImage", a);
  clock.step(0.5);
  EXPECT_NEAR(floatArg(f->outputImage(), 1), 7.0, 1e-5);
  clock.step(0.25);
  EXPECT_NEAR(floatArg(f->outputImage(), 1), 7.25, 1e-5);
  f->setValue("inputImage", FilterValue{});
  EXPECT_TRUE(f->outputImage().extent().isEmpty());
}

// Each mode is run with the drift inputs at full and at the still point, then one filter is
// switched between modes to show that its totals restart.
TEST_F(Generators, NoiseDriftsWithItsInputsAndRestartsOnAModeChange) {
  struct Case {
    double mode;
    const char* kernel;
    // The rate is a factor times the signed square of the distance from the still point: 1 -
    // 0.49804 = 0.50196, squared 0.25197, times 500 gives 125.98 and times 5 gives 1.26, both
    // negative. Mode 3 has no drift, and mode 9 lands on the same kernel as mode 3.
    double driftPerSecond;
  } cases[] = {{0, "ZE_NoiseGenerator_perlinNoiseKernel", -125.98},
               {1, "ZE_NoiseGenerator_flowNoiseKernel", -1.26},
               {2, "ZE_NoiseGenerator_causticNoiseKernel", -1.26},
               {3, "ZE_NoiseGenerator_voronoiNoiseKernel", 0},
               {9, "ZE_NoiseGenerator_voronoiNoiseKernel", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    for (double drift : {1.0, kStill}) {
      // A new filter for each pass keeps the totals of the previous mode and drift out of this
      // one.
      FilterRef f = make("ZE_NoiseGenerator");
      f->setDefaults();
      f->setValue("inputMode", c.mode);
      f->setValue("input4", drift);
      f->setValue("input5", drift);
      Image a = flat(kRed, 40, 30);
      f->setValue("inputImage", a);
      Image before = f->outputImage();
      clock.step(1);
      Image after = f->outputImage();
      ASSERT_EQ(kernelName(after), c.kernel);
      ASSERT_EQ(argCount(after), 5u);  // five numbers, no picture
      EXPECT_EQ(after.extent(), a.extent());
      // At the still point the drift must vanish in every mode, while the time argument below
      // keeps running.
      const double want = drift == 1.0 ? c.driftPerSecond : 0.0;
      EXPECT_NEAR(floatArg(after, 3) - floatArg(before, 3), want, 0.01);
      EXPECT_NEAR(floatArg(after, 4) - floatArg(before, 4), want, 0.01);
      // Argument 0 is time, which the last kernel receives ten times as fast as the others.
      EXPECT_NEAR(floatArg(after, 0) - floatArg(before, 0), c.mode >= 3 ? 10.0 : 1.0, 1e-5);  // speed 1
    }
  }
  // A change of mode and back starts from zero each time.
  FilterRef f = make("ZE_NoiseGenerator");
  f->setDefaults();
  f->setValue("input4", 1.0);
  f->setValue("inputImage", flat(kRed, 8, 8));
  clock.step(2);
  EXPECT_NEAR(floatArg(f->outputImage(), 0), 2, 1e-5);
  f->setValue("inputMode", 1.0);
  clock.step(1);
  // Had the total carried over the mode change, this would be 3: the two seconds before it plus
  // this one.
  EXPECT_NEAR(floatArg(f->outputImage(), 0), 1, 1e-5);
  f->setValue("inputMode", 0.0);
  clock.step(1);
  Image back = f->outputImage();
  EXPECT_NEAR(floatArg(back, 0), 1, 1e-5);
  // The drift restarts together with the time: one second's worth, not the sum over both visits to
  // mode 0.
  EXPECT_NEAR(floatArg(back, 3), -125.98, 0.01);
  // Mode 3's density follows input4.
  f->setValue("inputMode", 3.0);
  f->setValue("input4", 0.0);
  EXPECT_NEAR(floatArg(f->outputImage(), 2), 20.65, 1e-5);
}

TEST_F(Generators, ScrollingSpeedCurveModesAndParameters) {
  // Returns the phase a new filter reaches after a tenth of a second at the given speed. A new
  // filter each time means that the three calls below do not add up.
  auto p0After = [&](double speed) {
    FilterRef f = make("ZE_ScrollingGradient");
    f->setDefaults();
    f->setValue("inputSpeed", speed);
    f->setValue("inputImage", flat(kRed, 8, 8));
    clock.step(0.1);
    return floatArg(f->outputImage(), 1);
  };
  EXPECT_NEAR(p0After(kStill), 0, 1e-6);
  const float down = p0After(0), up = p0After(1);
  EXPECT_GT(down, 0);
  EXPECT_LT(up, 0);
  // The two directions are not exact mirrors, because the still point lies just below one half:
  // 0.49804 squared is 0.2480 and 0.50196 squared is 0.2520, about 1.6 percent apart, well inside
  // the 5 percent allowed.
  EXPECT_NEAR(down, -up, 0.05 * down);

  // p1 ... p3 by mode, with width 20, edge 3 and scale 2.
  struct Case {
    double mode;
    const char* kernel;
    float p1, p2, p3;
  } cases[] = {
      {0, "scrollingGradientHorizontal_1", 80.1f, 3, 0},
      {3, "scrollingGradientVertical_2", 80.1f, 3, 0},
      {4, "scrollingRainbow_1", 4.005f, 0, 0},
      {7, "concentricCircles_2", 0.4f, 0.6f, 8},
      {8, "concentricCircles_3", 1.602f, 0.6f, 8},
      {9, "concentricCircles_4", 1.8f, 3, 8},
      {10, "coloredCircles", 0, 0, 2000},
      {11, "concentricSquares", 0.1f, 0.06875f, 0.1f},
      {12, "coloredConcentricSquircles", 0, 0, 0.2f},
      {200, "coloredConcentricSquircles", 0, 0, 0.2f},
  };
  // The phase in argument 1 is not checked here, as no speed is set. Mode 200 must give the same
  // kernel and numbers as mode 12.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FilterRef f = make("ZE_ScrollingGradient");
    f->setValue("inputMode", c.mode);
    f->setValue("inputWidth", 20.0);
    f->setValue("inputEdge", 3.0);
    f->setValue("inputScale", 2.0);
    Image a = flat(kRed, 8, 8);
    f->setValue("inputImage", a);
    Image out = f->outputImage();
    EXPECT_EQ(kernelName(out), std::string("ZE_ScrollingGradient_") + c.kernel);
    ASSERT_EQ(argCount(out), 5u);
    EXPECT_TRUE(samplerArg(out, 0).sameObject(a));
    EXPECT_NEAR(floatArg(out, 2), c.p1, 1e-5);
    EXPECT_NEAR(floatArg(out, 3), c.p2, 1e-5);
    EXPECT_NEAR(floatArg(out, 4), c.p3, 1e-4);
  }

  // The phase carries over a change of mode: 300 then -100 per unit of speed.
  FilterRef f = make("ZE_ScrollingGradient");
  f->setValue("inputSpeed", 0.4);
  f->setValue("inputImage", flat(kRed, 8, 8));
  // The speed is squared but keeps a sign, so values below the still point give a positive rate:
  // 0.4 is 0.09804 below it, which makes 0.00961.
  const double rate = -(0.4f - kStill) * std::fabs(0.4f - kStill);
  clock.step(1);
  EXPECT_NEAR(floatArg(f->outputImage(), 1), rate * 300, 1e-5);
  f->setValue("inputMode", 10.0);
  clock.step(1);
  // The second mode adds to the phase already reached instead of restarting, unlike the noise
  // filter: 2.88 after the first second, then 0.96 less, leaving about 1.92.
  EXPECT_NEAR(floatArg(f->outputImage(), 1), rate * 300 - rate * 100, 1e-5);
}

// The period an animated kernel declares beside it in its library.
double declaredPeriod(const std::string& library, const std::string& name) {
  std::ifstream in(ZeloEffectsResourceDirectory() + "/" + library + ".glsl");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  std::string s = text.str();
  // Matches a plain decimal constant only. A period written as an expression or with an exponent
  // is not found and ends in the failure below.
  if (!std::regex_search(s, m, std::regex("const\\s+float\\s+" + name + "\\s*=\\s*([0-9.]+)\\s*;"))) {
    // ADD_FAILURE does not stop the test, so 0 is returned and the caller's check for a positive
    // period ends it. A library file that cannot be opened takes the same way, as its text is
    // empty.
    ADD_FAILURE() << "no period " << name;
    return 0;
  }
  return std::stod(m[1].str());
}

// After days of running, the animated values reach each kernel reduced by
// its period, and the kernel shows the same picture a period later: the
// motion stays as smooth as on the first day.
TEST_F(Generators, AnimatedKernelsRepeatWithTheirPeriodAndGetReducedValues) {
  // Ten days and a quarter of a second, 864000.25 in all. The fraction shows whether small steps
  // survive next to a large total.
  constexpr double kLongRun = 10 * 86400 + 0.25;  // seconds
  struct Case {
    std::string filter;
    double mode;
    std::string library, kernel;
    std::vector<size_t> args;  // the animated arguments
    std::string period;        // their period's name, after the kernel's
    // Used to predict the total after the long run, so it must already include the speed or drift
    // input set for that filter further down.
    double rate;               // of the first animated value, per second
  };
  std::vector<Case> cases = {
      {"ZE_CloudGenerator",
       0,
       "ZE_CloudGeneratorFilterKernel",
       "ZE_CloudGenerator_cloudGen_1",
       {1},
       "_period",
       1},
  };
  const char* noise[] = {"perlinNoiseKernel", "flowNoiseKernel", "causticNoiseKernel", "voronoiNoiseKernel"};
  // The signed square again, negative because the inputs are above the still point. It must agree
  // with the input4 and input5 values set in the loop.
  const double drift = -(1 - kStill) * (1 - kStill);  // at input4 = input5 = 1
  for (int m = 0; m < 4; ++m) {
    std::string k = std::string("ZE_NoiseGenerator_") + noise[m];
    cases.push_back({"ZE_NoiseGenerator",
                     double(m),
                     "ZE_NoiseGeneratorFilterKernel",
                     k,
                     {0},
                     "_timePeriod",
                     m == 3 ? 10.0 : 1.0});
    // The first three noise kernels get a second entry, since their drift has a period of its own.
    // Mode 3 does not drift and is tested for time alone.
    if (m < 3)
      cases.push_back({"ZE_NoiseGenerator",
                       double(m),
                       "ZE_NoiseGeneratorFilterKernel",
                       k,
                       {3, 4},
                       "_driftPeriod",
                       (m == 0 ? 500 : 5) * drift});
  }
  const char* scroll[] = {"scrollingGradientHorizontal_1",
                          "scrollingGradientHorizontal_2",
                          "scrollingGradientVertical_1",
                          "scrollingGradientVertical_2",
                          "scrollingRainbow_1",
                          "scrollingRainbow_2",
                          "concentricCircles_1",
                          "concentricCircles_2",
                          "concentricCircles_3",
                          "concentricCircles_4",
                          "coloredCircles",
                          "concentricSquares",
                          "coloredConcentricSquircles"};
  // Phase per second and unit of signed speed, by mode.
  const double scrollRate[] = {300, 300, 300, 300, 65, 65, 300, 300, 300, 300, -100, -4, -50};
  // The signed speed at input 0, about +0.248. In mode 0 that is 74.4 a second and some 64.3
  // million after the run, where neighbouring floats are 4 apart, so a phase handed over unreduced
  // would visibly jump.
  const double speedAtZero = kStill * kStill;
  for (int m = 0; m < 13; ++m)
    cases.push_back({"ZE_ScrollingGradient",
                     double(m),
                     "ZE_ScrollingGradientFilterKernel",
                     std::string("ZE_ScrollingGradient_") + scroll[m],
                     {1},
                     "_period",
                     scrollRate[m] * speedAtZero});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel + c.period);
    const double period = declaredPeriod(c.library, c.kernel + c.period);
    // Must stop the test here, because the period is the divisor of fmod below.
    ASSERT_GT(period, 0);
    FilterRef f = make(c.filter);
    f->setDefaults();
    f->setValue("inputMode", c.mode);
    f->setValue("inputImage", flat(kRed, 64, 64));
    if (c.filter == "ZE_CloudGenerator") {
      for (const char* key : {"inputScale", "inputSpeed", "inputCover", "inputAlpha", "inputBrightness"})
        f->setValue(key, 128.0);
    } else if (c.filter == "ZE_NoiseGenerator") {
      f->setValue("input4", 1.0);
      f->setValue("input5", 1.0);
    } else {
      f->setValue("inputSpeed", 0.0);
    }
    // Draws a first frame, so the ten days arrive as one step between two outputs.
    f->outputImage();
    clock.step(kLongRun);
    Image out = f->outputImage();
    ASSERT_EQ(kernelName(out), c.kernel);
    const double accumulated = c.rate * kLongRun;
    // fmod keeps the sign of the total, so filters running backwards are expected to hand over a
    // negative remainder. The tolerance amounts to two milliseconds of motion, and never less than
    // 0.002.
    EXPECT_NEAR(floatArg(out, c.args[0]), std::fmod(accumulated, period),
                2e-3 * std::max(1.0, std::fabs(c.rate)));
    EXPECT_LT(std::fabs(floatArg(out, c.args[0])), period);

    // The picture a period on is the same picture, and it is not flat.
    const float t = float(period * 0.3);
    Image at = out, later = out;
    for (size_t i : c.args) {
      at = withArg(at, i, t);
      // Goes past the period on purpose. Setting the argument directly skips the filter's own
      // reduction, so it is the kernel that has to repeat. Where two arguments share a period,
      // both move together.
      later = withArg(later, i, float(t + period));
    }
    auto first = read(at, {0, 0, 64, 64}), second = read(later, {0, 0, 64, 64});
    int worst = 0, lo = 255, hi = 0;
    for (size_t i = 0; i < first.size(); ++i) {
      worst = std::max(worst, std::abs(int(first[i]) - int(second[i])));
      // The contrast is taken from the red bytes alone, one in four, while the difference above
      // covers all channels.
      if (i % 4 == 0) lo = std::min(lo, int(first[i])), hi = std::max(hi, int(first[i]));
    }
    EXPECT_LE(worst, 3);
    // A picture of one colour would pass the comparison above whatever the period, so some
    // variation is required.
    EXPECT_GT(hi - lo, 4) << "the pattern is flat";
  }
}

}  // namespace
