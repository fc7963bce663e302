// The colour effects, picture masks and colour corrections: their host-side
// mappings, regions, limits and read-backs.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/tests/EffectsTestKit.h"

using namespace fxtest;

namespace {

// Tests build a filter by name, set its inputs by key and look at the image that outputImage
// returns: the arguments handed to the last kernel, the regions it asks of its sources, and
// read-back pixels where the look itself matters. A filter that chains kernels is followed
// backwards through its sampler arguments. The clock member gives every test a stepped time, and
// its reading, SteppedClock::now, is static, so a test may also set it outright before it makes a
// filter.
class ColourAndMasks : public FilterFixture {
 protected:
  SteppedClock clock;
};

// Reads from the given argument to the last one, so the length of the result also checks how many
// arguments the kernel has. Everything from that index on must be a plain float: start past the
// samplers and vectors.
std::vector<float> floats(const Image& out, size_t from) {
  std::vector<float> v;
  for (size_t i = from; i < argCount(out); ++i) v.push_back(floatArg(out, i));
  return v;
}

// Sixteen by sixteen of varied, half-transparent colours.
Image varied() {
  // Static, so the pointer given to fromMemory stays valid after the return and the bytes are
  // filled once.
  static std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(16 * 16 * 4);
    for (size_t i = 0; i < 256; ++i) {
      // Every third pixel is half transparent, and the colours are multiplied by alpha so that no
      // channel exceeds it. Pixel 3 has alpha 128 and red 111 * 128 / 255, stored as 55.
      uint8_t a = uint8_t(i % 3 == 0 ? 128 : 255);
      v[i * 4] = uint8_t((i * 37) % 256 * a / 255), v[i * 4 + 1] = uint8_t((i * 11) % 256 * a / 255);
      v[i * 4 + 2] = uint8_t((255 - i) * a / 255), v[i * 4 + 3] = a;
    }
    return v;
  }();
  // 64 is the row length in bytes: 16 pixels of 4.
  return Image::fromMemory(px.data(), 16, 16, 64, MemoryFormat::RGBA8, nullptr);
}

// A filter can join this list only if each of its rows apart from the mixer has a numeric slider
// range: the test below reads both ends as doubles, which throws for a colour, a vector or a row
// without a range.
const char* const kMixerFilters[] = {"ZECropCircle",
                                     "ZECropCircleXYPosition",
                                     "ZEFalloff",
                                     "ZEFalloffXYPosition",
                                     "ZEHorizCrop",
                                     "ZEVertCrop",
                                     "ZEOrthShutters",
                                     "ZEChannelShift",
                                     "ZEDuotone",
                                     "ZEGobo",
                                     "ZEColorShift",
                                     "ZEColorSwitch",
                                     "ZEAlphaMaskFromFile",
                                     "ZEAlphaMaskFromImage",
                                     "ZE_CTO"};

// With every other control well away from its default, a mixer of 0 still
// gives the source.
TEST_F(ColourAndMasks, EveryMixerAtZeroGivesTheSource) {
  Image source = varied();
  // The source goes through the same read-back as the results, so both sides carry the same
  // conversion to bytes.
  auto want = read(source, {0, 0, 16, 16});
  clock.step(12.3);  // a colour shift well away from zero
  for (const char* name : kMixerFilters) {
    SCOPED_TRACE(name);
    FilterRef f = make(name);
    f->setDefaults();
    for (auto& [key, dict] : f->customAttributes()) {
      if (key == "inputMixer") continue;
      // Seven tenths of the way along the slider: a range of 0 to 1 gives 0.7, one of -10 to 10
      // gives 4.
      double lo = std::get<double>(dict.at(kAttributeSliderMin)),
             hi = std::get<double>(dict.at(kAttributeSliderMax));
      f->setValue(key, lo + (hi - lo) * 0.7);
    }
    f->setValue("inputMixer", 0.0);
    f->setValue("inputImage", source);
    // Set on every filter in the list without asking whether it has a mask input. The mask is
    // smaller than the source and neither black, white nor opaque.
    f->setValue("inputMaskImage", flat({0.1f, 0.1f, 0.1f, 0.5f}, 8, 8));
    auto got = read(f->outputImage(), {0, 0, 16, 16});
    // One byte step of rounding is allowed. The assertion ends the test at the first bad byte
    // instead of reporting hundreds.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1) << "byte " << i;
    // ... and the effect shows at 1.
    f->setValue("inputMixer", 1.0);
    // An exact comparison: one differing byte is enough to show that the effect is on.
    EXPECT_NE(read(f->outputImage(), {0, 0, 16, 16}), want);
  }
}

TEST_F(ColourAndMasks, ColourEffectsArgumentsAndRegions) {
  FilterRef shift = make("ZEChannelShift");
  shift->setDefaults();
  shift->setValue("inputXShift", -10.0);
  shift->setValue("inputYShift", 5.0);
  shift->setValue("inputImage", flat(kRed, 64, 64));
  Image out = shift->outputImage();
  // The mixer at 1, then the two shifts with their signs kept.
  EXPECT_EQ(floats(out, 1), (std::vector<float>{1, -10, 5}));
  // The region grows by twice the size of the shift on both sides, whatever its sign: x runs from
  // 100 - 20 with width 10 + 40, y from 100 - 10 with height 10 + 20.
  EXPECT_EQ(roi(out, 0, {100, 100, 10, 10}), (Rect{80, 90, 50, 30}));
  // The region is this output's, whatever the filter does next.
  shift->setValue("inputXShift", 0.0);
  // The output must hold its own copy of the shifts. Were the region worked out from the filter's
  // present inputs, the x shift of 0 would leave x at 0 with width 1 instead of -20 with width 41.
  shift.reset();
  EXPECT_EQ(roi(out, 0, {0, 0, 1, 1}), (Rect{-20, -10, 41, 21}));

  // A mode number and the two colours it must put in arguments 2 and 3. In these rows the first
  // colour changes at multiples of seven: 0 and 6 start with red, 7 with green, 14 and 20 with
  // blue.
  struct Pair {
    double mode;
    std::vector<float> one, two;
  } pairs[] = {{0, {1, 0, 0, 1}, {0, 1, 0, 1}},  {6, {1, 0, 0, 1}, {0, 0, 0, 1}},
               {7, {0, 1, 0, 1}, {1, 0, 0, 1}},  {14, {0, 0, 1, 1}, {1, 0, 0, 1}},
               {20, {0, 0, 1, 1}, {0, 0, 0, 1}}, {56, {0, 0, 0, 1}, {1, 1, 1, 1}}};
  FilterRef duo = make("ZEDuotone");
  duo->setDefaults();
  duo->setValue("inputImage", flat(kRed, 8, 8));
  for (const Pair& p : pairs) {
    duo->setValue("inputMode", p.mode);
    out = duo->outputImage();
    EXPECT_EQ(vecArg(out, 2), p.one) << p.mode;
    EXPECT_EQ(vecArg(out, 3), p.two) << p.mode;
    // This argument stays at 0.5 whatever the mode.
    EXPECT_EQ(floatArg(out, 4), 0.5f);
  }

  FilterRef hsv = make("ZEDuotoneHSV");
  hsv->setDefaults();
  hsv->setValue("inputHue1", 6.0);
  hsv->setValue("inputHue2", 2.0);
  hsv->setValue("inputSat1", 0.25);
  hsv->setValue("inputSat2", 0.75);
  hsv->setValue("inputImage", flat(kRed, 8, 8));
  // Four different values, so that a swap of hue and saturation, or of the first and second
  // colour, would show. All are exact in single precision, hence the plain comparison.
  EXPECT_EQ(floats(hsv->outputImage(), 1), (std::vector<float>{0.5f, 6, 2, 0.25f, 0.75f}));

  // Swapped channels, and by default not at all.
  FilterRef swap = make("ZEColorSwitch");
  swap->setDefaults();
  // The mode is chosen before the first check, so the unchanged picture there is due to the
  // mixer's default of 0 and not to the mode.
  swap->setValue("inputMode", 1.0);
  swap->setValue("inputImage", flat({1, 0.5f, 0, 1}, 8, 8));
  EXPECT_TRUE(allNear(swap->outputImage(), {0, 0, 8, 8}, {1, 0.5f, 0, 1}));
  swap->setValue("inputMixer", 1.0);
  // Mode 1 exchanges red and blue and leaves green alone.
  EXPECT_TRUE(allNear(swap->outputImage(), {0, 0, 8, 8}, {0, 0.5f, 1, 1}));
}

TEST_F(ColourAndMasks, ColourShiftFollowsTheClockInStepAndStaysSmoothAfterDays) {
  // The filter counts whole steps of this length. The loop below reads 1000 ns past each boundary
  // and still expects the sine of the whole number; a continuous clock would be off by about 1e-5
  // at step 1, more than the tolerance.
  constexpr std::uint64_t kStep = 51200000;  // ns
  // Makes a new filter for each reading, so nothing carries over from an earlier time and the
  // shift depends on the clock and the inputs alone. Argument 2 is the shift.
  auto shiftAt = [&](std::uint64_t ns, double speed, double range) {
    SteppedClock::now = ns;
    FilterRef f = make("ZEColorShift");
    f->setDefaults();
    f->setValue("inputSpeed", speed);
    f->setValue("inputRange", range);
    f->setValue("inputImage", flat(kRed, 8, 8));
    return floatArg(f->outputImage(), 2);
  };
  // Speed multiplies the step count inside the sine, so a speed of 0 gives exactly 0 at any time.
  EXPECT_EQ(shiftAt(977 * kStep, 0, 1), 0.0f);
  // One step every 51.2 ms: the sine of the step count, which repeats every
  // 2 pi steps (about 321.7 ms).
  for (std::uint64_t step : {1u, 2u, 3u, 977u})
    EXPECT_NEAR(shiftAt(step * kStep + 1000, 1, 1), std::sin(double(step)), 1e-6) << step;
  // Speed acts inside the sine and range outside it: 977 * 0.5 is 488.5, and the sine of that is
  // scaled by 0.25.
  EXPECT_NEAR(shiftAt(977 * kStep, 0.5, 0.25), 0.25 * std::sin(488.5), 1e-6);
  // After 30 days of uptime the phase is still exact, so the shift moves
  // smoothly step by step; in single precision it would not.
  const std::uint64_t days = 30ull * 86400 * 1000000000 / kStep;
  // Thirty days are 50,625,000 steps, where neighbouring floats lie 4 apart. The speed is written
  // 0.3f on both sides because the gap between 0.3f and 0.3, about 1.2e-8, grows to some 0.6
  // radians over that many steps.
  for (std::uint64_t step = days; step < days + 5; ++step)
    EXPECT_NEAR(shiftAt(step * kStep, 0.3f, 1),
                std::sin(std::fmod(double(0.3f) * double(step), 6.283185307179586)), 1e-6)
        << step;
  // Two filters with the same inputs agree.
  EXPECT_EQ(shiftAt(days * kStep, 0.7, 0.5), shiftAt(days * kStep, 0.7, 0.5));
}

TEST_F(ColourAndMasks, MaskFiltersRatioRegionsLimitsAndMissingMasks) {
  Image picture = flat(kRed, 1920, 1080);
  for (const char* name : {"ZEAlphaMaskFromFile", "ZEAlphaMaskFromImage"}) {
    SCOPED_TRACE(name);
    FilterRef f = make(name);
    f->setDefaults();
    f->setValue("inputImage", picture);
    Image mask = flat(kGreen, 960, 540, 0, 0);
    f->setValue("inputMaskImage", mask);
    Image out = f->outputImage();
    ASSERT_EQ(argCount(out), 4u);
    EXPECT_TRUE(samplerArg(out, 1).sameObject(mask));
    // Mask size over picture size for each axis: 960 / 1920 and 540 / 1080.
    EXPECT_EQ(vecArg(out, 2), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(floatArg(out, 3), 1.0f);
    // Both sources are asked for whole, even for a single output pixel.
    EXPECT_EQ(roi(out, 0, {0, 0, 1, 1}), picture.extent());
    EXPECT_EQ(roi(out, 1, {0, 0, 1, 1}), mask.extent());

    // An empty value takes the mask away again.
    f->setValue("inputMaskImage", FilterValue{});
    const std::string line = std::string("### ") + name + " - no mask!\n";
    std::string said = capture([&] {
      out = f->outputImage();
      f->outputImage();
    });
    // The line is written on each render, not once per filter: two calls, two lines.
    EXPECT_EQ(said, line + line);
    // The picture fills the mask's sampler slot, while the zero ratio and the empty region keep it
    // from being read as a real mask.
    EXPECT_TRUE(samplerArg(out, 1).sameObject(picture));
    EXPECT_EQ(vecArg(out, 2), (std::vector<float>{0, 0}));
    EXPECT_TRUE(roi(out, 1, {0, 0, 1, 1}).isEmpty());

    // A mask of no size: the ratio is not finite and reaches the kernel.
    f->setValue("inputImage", flat(kRed, 0, 10));
    f->setValue("inputMaskImage", mask);
    out = f->outputImage();
    // The picture is 0 wide here and the mask 960, so the x ratio divides by zero. The render goes
    // ahead instead of giving the error picture.
    EXPECT_FALSE(std::isfinite(vecArg(out, 2)[0]));

    // The normal picture returns first, so that the size of the mask alone causes the error below.
    f->setValue("inputImage", picture);
    f->setValue("inputMaskImage", flat(kGreen, 6000, 4000));
    Image error = f->outputImage();
    EXPECT_EQ(error.extent(), (Rect{0, 0, 640, 360}));
    // A repeated failure gives back the same error image, not a new one each time.
    EXPECT_TRUE(f->outputImage().sameObject(error));
  }
  // Half black, half white: alpha 0 under the black half, 1 under the white
  // (the two columns where the stretched mask blends aside).
  std::vector<uint8_t> px(16 * 8 * 4, 0);
  for (size_t i = 0; i < 128; ++i) {
    if (i % 16 >= 8) px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = 255;
    // The mask is opaque throughout, so the alpha expected below can come only from its colour.
    px[i * 4 + 3] = 255;
  }
  FilterRef f = make("ZEAlphaMaskFromImage");
  f->setDefaults();
  f->setValue("inputImage", flat(kRed, 32, 16));
  f->setValue("inputMaskImage", Image::fromMemory(px.data(), 16, 8, 64, MemoryFormat::RGBA8, nullptr));
  // The mask is half the picture's size, so its edge at column 8 falls at x = 16. Columns 15 and
  // 16 are left out.
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 15, 16}, {0, 0, 0, 0}));
  EXPECT_TRUE(allNear(f->outputImage(), {17, 0, 15, 16}, kRed));
}

TEST_F(ColourAndMasks, LayerMatteSwitchModesScalesAndLimits) {
  FilterRef f = make("ZE_AlphaMatteFromLayerXY");
  f->setDefaults();  // input1 has no row: still off
  Image huge = flat(kRed, 6000, 6000), layer = flat(kRed, 64, 32), matte = flat(kGreen, 16, 16, 4, 4);
  f->setValue("inputLayerImage", huge);
  // With the switch off the layer comes back untouched, and the size limit is not applied to it.
  // The same layer gives the error picture once the switch is on.
  EXPECT_TRUE(f->outputImage().sameObject(huge));
  f->setValue("input1", 0.0);
  EXPECT_TRUE(f->outputImage().sameObject(huge));
  f->setValue("input1", 1.0);
  EXPECT_EQ(f->outputImage().extent(), (Rect{0, 0, 640, 360}));  // "FX 094"

  f->setValue("inputLayerImage", layer);
  f->setValue("inputMatteImage", matte);
  f->setValue("input2", 103.0);
  f->setValue("input4", 255.0);
  Image out = f->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_AlphaMatteFromLayerXY_multiplyInvRedXY");
  // The x value comes from input4 as set above, (255 - 127) * 2; the 80 behind the y value is a
  // default.
  EXPECT_EQ(vecArg(out, 3), (std::vector<float>{256, -94}));  // (x - 127) and (80 - 127), doubled
  // Each source is asked for whole with one pixel more on every side, whatever part of the output
  // is wanted.
  EXPECT_EQ(roi(out, 0, {0, 0, 1, 1}), (Rect{-1, -1, 66, 34}));
  EXPECT_EQ(roi(out, 1, {0, 0, 1, 1}), (Rect{3, 3, 18, 18}));
  EXPECT_EQ(out.extent(), layer.extent());

  // Modes below 100 use factor 1, those from 100 up factor 2. At 127 the scale is exactly 1 even
  // with factor 2, though its neighbours 126 and 128 give 2 and 2.217391. Above 127 the second
  // column is twice the first: 2 * 8.01087 = 16.02174.
  struct Scale {
    double input3;
    float q1, q1b, q2, q2b;  // with factor 1 (q, q2), then with factor 2
  } scales[] = {{0, 0.244f, 0.622f, 0.0092f, 0.5046f},
                {126, 1, 1, 2, 1.5f},
                {127, 1, 1, 1, 1},
                {128, 1.108696f, 1.054348f, 2.217391f, 1.608696f},
                {255, 8.01087f, 4.505435f, 16.021739f, 8.51087f}};
  for (const Scale& s : scales) {
    f->setValue("input3", s.input3);
    for (double mode : {3.0, 103.0}) {
      f->setValue("input2", mode);
      out = f->outputImage();
      EXPECT_NEAR(floatArg(out, 2), mode < 100 ? s.q1 : s.q2, 1e-5) << s.input3 << " " << mode;
      // Argument 4 lies halfway between 1 and the scale in argument 2: (0.244 + 1) / 2 = 0.622.
      EXPECT_NEAR(floatArg(out, 4), mode < 100 ? s.q1b : s.q2b, 1e-5) << s.input3 << " " << mode;
    }
  }
  // Kernels past the tenth: the last one; a missing matte: the layer itself.
  f->setValue("input2", 50.0);
  EXPECT_EQ(kernelName(f->outputImage()), "ZE_AlphaMatteFromLayerXY_multiplyInvAlphaXY");
  f->setValue("inputMatteImage", FilterValue{});
  std::string said = capture([&] { out = f->outputImage(); });
  EXPECT_EQ(said, "### ZE_AlphaMatteFromLayerXY - no matte!\n");
  EXPECT_TRUE(samplerArg(out, 1).sameObject(layer));
  // The limit: 4320 x 4320 renders, a row more does not.
  f->setValue("inputMatteImage", flat(kGreen, 4320, 4320));
  EXPECT_EQ(kernelName(f->outputImage()), "ZE_AlphaMatteFromLayerXY_multiplyInvAlphaXY");
  f->setValue("inputMatteImage", flat(kGreen, 4320, 4321));
  // The layer is still the small one, so the matte's size alone is enough to give the error
  // picture.
  EXPECT_EQ(f->outputImage().extent(), (Rect{0, 0, 640, 360}));
}

TEST_F(ColourAndMasks, FixedMaskRendersOverTheMaskWithTheLayerMovedScaledAndTurned) {
  FilterRef f = make("ZE_FixedAlphaMaskFromLayer");
  f->setDefaults();
  Image mask = flat({0, 0, 0, 1}, 32, 32, 10, 10), layer = flat(kRed, 500, 500);
  f->setValue("inputFixedMaskImage", mask);
  f->setValue("inputLayerImage", layer);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_FixedAlphaMaskFromLayer_fixedAlphaMask");
  // The output covers the mask, not the far larger layer.
  EXPECT_EQ(out.extent(), mask.extent());
  EXPECT_NEAR(floatArg(out, 2), 0.244, 1e-6);
  EXPECT_EQ(vecArg(out, 3), (std::vector<float>{0, 0}));
  EXPECT_NEAR(floatArg(out, 4), 0.622, 1e-6);
  EXPECT_EQ(floatArg(out, 5), 0.0f);
  // An empty request still asks for the whole mask and the whole layer, each with a one-pixel
  // border.
  EXPECT_EQ(roi(out, 0, {}), (Rect{9, 9, 34, 34}));
  EXPECT_EQ(roi(out, 1, {}), (Rect{-1, -1, 502, 502}));
  f->setValue("input4", 0.0);
  // The lowest channel value is half a turn backwards.
  EXPECT_EQ(floatArg(f->outputImage(), 5), float(-3.141592653589793));
  // The layer shows through the mask: red where the mask is opaque.
  f->setValue("input1", 127.0);
  f->setValue("input4", 127.0);
  // The mask is opaque black, so it is its alpha and not its colour that lets the layer through.
  EXPECT_TRUE(allNear(f->outputImage(), {20, 20, 8, 8}, kRed));

  // A missing picture is not replaced and nothing is written.
  f->setValue("inputLayerImage", FilterValue{});
  std::string said = capture([&] { out = f->outputImage(); });
  EXPECT_EQ(said, "");
  EXPECT_TRUE(samplerArg(out, 1).extent().isEmpty());
  for (const char* key : {"inputFixedMaskImage", "inputLayerImage"}) {
    // The mask is put back before the key is overwritten, so the second round tests an oversized
    // layer with a good mask. In the first round the layer is still missing, and the oversized
    // mask gives the error all the same.
    f->setValue("inputFixedMaskImage", mask);
    f->setValue(key, flat(kRed, 4320, 4321));
    EXPECT_EQ(f->outputImage().extent(), (Rect{0, 0, 640, 360})) << key;  // "FX 093"
  }
}

TEST_F(ColourAndMasks, CorrectionsMapTheirChannelValues) {
  Image a = flat(kRed, 8, 8);
  FilterRef hsv = make("ZEHueSaturationValue");
  hsv->setDefaults();
  hsv->setValue("inputImage", a);
  // The defaults land just beside the no-change values, 1.003937 for 1 and 0.003937 for 0, so both
  // kernels stay in the chain. The test walks it from the colour controls back through the hue
  // turn to the source.
  Image controls = hsv->outputImage();
  ASSERT_EQ(kernelName(controls), "zf_colourControls");
  EXPECT_NEAR(floatArg(controls, 1), 1.003937, 1e-6);
  EXPECT_NEAR(floatArg(controls, 2), 0.003937, 1e-6);
  EXPECT_EQ(floatArg(controls, 3), 1.0f);
  Image turned = samplerArg(controls, 0);
  ASSERT_EQ(kernelName(turned), "zf_hueAdjust");
  EXPECT_NEAR(floatArg(turned, 1), 0.0124, 1e-4);
  EXPECT_TRUE(samplerArg(turned, 0).sameObject(a));

  // Inputs laid over the defaults, and the expected arguments from index "from" to the last. The
  // gamma row is a straight line, 0.0886275 + 0.0113725 * x, so 1 gives 0.1. The contrast row
  // bends at 127: below it 0.3 + 0.7 * x / 127, so 63.5 gives 0.65; at 255 it is 255 / 127. The
  // clamp divides by 255: 51 gives 0.2.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> inputs;
    size_t from;
    std::vector<float> args;
  } cases[] = {
      {"ZE_CTO", {{"inputColortemp", 1.5}}, 2, {0.125f, 0, 0}},
      {"ZE_CTO", {{"inputColortemp", 0.5}, {"inputMinusGreen", 0.3}}, 1, {0, 0, 0.25f, 0.3f}},
      {"ZE_CTO", {}, 2, {0, 0, 0}},
      {"ZE_RGB_Gamma",
       {{"input2", 1}, {"input3", 0}, {"input4", 255}},
       1,
       {0.998431f, 0.1f, 0.0886275f, 2.988627f}},
      {"ZE_RGB_Contrast", {{"input1", 0}, {"input2", 255}, {"input3", 63.5}}, 1, {0.3f, 2.007874f, 0.65f, 1}},
      {"ZE_GainClamp", {{"input2", 51}}, 1, {0.2f, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRef f = make(c.name);
    f->setDefaults();
    for (auto& [key, v] : c.inputs) f->setValue(key, v);
    f->setValue("inputImage", a);
    Image out = f->outputImage();
    std::vector<float> got = floats(out, c.from);
    // The lengths must agree before the loop indexes the expected values.
    ASSERT_EQ(got.size(), c.args.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.args[i], 1e-5) << i;
  }

  FilterRef gains = make("ZEColorBrightContrast");
  gains->setDefaults();
  gains->setValue("inputImage", a);
  Image out = gains->outputImage();
  EXPECT_EQ(vecArg(out, 1), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(vecArg(out, 2), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(floats(out, 3), (std::vector<float>{0, 1}));
  EXPECT_TRUE(allNear(out, {0, 0, 8, 8}, kRed));
  gains->setValue("inputRed", 255.0);
  gains->setValue("inputBrightness", 0.0);
  out = gains->outputImage();
  // 255 / 127. Raising red moves its offset as well as its gain.
  EXPECT_NEAR(vecArg(out, 1)[0], 2.007874, 1e-6);
  EXPECT_NEAR(vecArg(out, 2)[0], 0.507905, 1e-6);
  EXPECT_EQ(floatArg(out, 3), -1.0f);
}

TEST_F(ColourAndMasks, TemperatureAndTintMapsFiveChannelValues) {
  Image a = flat({0.8f, 0.8f, 0.8f, 1}, 8, 8);
  FilterRef f = make("ZE_TempAndTint");
  for (const char* key : {"input1", "input2", "input3", "input4", "input5"}) f->setValue(key, 127.0);
  f->setValue("inputImage", a);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_TempAndTint_mixer");
  // The mixer, 127 / 255.
  EXPECT_NEAR(floatArg(out, 2), 0.498, 1e-3);
  // Equal white points (6500.31 K, tint about 0): the correction is no change.
  EXPECT_TRUE(samplerArg(out, 1).sameObject(a));
  // 0 and 255 give 2516 K at tint -99.6 and 10516 K at 100.4: the same
  // correction as the built-in made with those.
  f->setValue("input2", 127.0), f->setValue("input3", 127.0), f->setValue("input4", 0.0),
      f->setValue("input5", 255.0);
  auto direct = filterWithName("CITemperatureAndTint");
  direct->setValue("inputImage", a);
  direct->setValue("inputNeutral", Vec{float(127 * 31.3725490196 + 2516),
                                       float((127 * 0.003921568627 - 0.4980392157) * 200)});
  direct->setValue("inputTargetNeutral", Vec{2516, float((255 * 0.003921568627 - 0.4980392157) * 200)});
  // Compared exactly, so the direct filter's inputs repeat the mapping in double precision and are
  // narrowed to float only at the end.
  EXPECT_EQ(vecArg(samplerArg(f->outputImage(), 1), 1), vecArg(direct->outputImage(), 1));
  // Towards a warmer white, grey turns warm.
  f->setValue("input1", 255.0);
  // Input 4 is still 0, so the target stays at 2516 K while its tint returns to about 0; input 1
  // at 255 mixes the correction in fully.
  f->setValue("input5", 127.0);
  auto px = read(f->outputImage(), {0, 0, 1, 1});
  // The grey starts with equal red and blue, so a lead of more than 20 byte steps is the
  // correction's doing.
  EXPECT_GT(px[0], px[2] + 20);
}

TEST_F(ColourAndMasks, BuiltInCorrectionsLeaveThePictureAtTheirNoChangeValues) {
  Image source = varied();
  auto want = read(source, {0, 0, 16, 16});
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, FilterValue>> inputs;
  } cases[] = {
      {"CIHueAdjust", {{"inputAngle", 0.0}}},
      {"CIHueAdjust", {{"inputAngle", 6.283185307179586}}},  // a whole turn: no kernel shortcut
      {"CIColorControls", {{"inputSaturation", 1.0}, {"inputBrightness", 0.0}, {"inputContrast", 1.0}}},
      {"CITemperatureAndTint", {{"inputNeutral", Vec{5000, 10}}, {"inputTargetNeutral", Vec{5000, 10}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = filterWithName(c.name);
    ASSERT_TRUE(f);
    f->setValue("inputImage", source);
    for (auto& [key, v] : c.inputs) f->setValue(key, v);
    auto got = read(f->outputImage(), {0, 0, 16, 16});
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1) << "byte " << i;
  }
  // A third of a turn takes red to green; no saturation leaves the luma.
  auto hue = filterWithName("CIHueAdjust");
  hue->setValue("inputImage", flat(kRed, 4, 4));
  hue->setValue("inputAngle", 2.0943951023931953);
  // A third of a turn about the grey axis carries one primary exactly on to the next.
  EXPECT_TRUE(allNear(hue->outputImage(), {0, 0, 4, 4}, kGreen));
  auto controls = filterWithName("CIColorControls");
  controls->setValue("inputImage", flat(kRed, 4, 4));
  controls->setValue("inputSaturation", 0.0);
  controls->setValue("inputBrightness", 0.0);
  controls->setValue("inputContrast", 1.0);
  // 0.2126 is the weight of red in the Rec. 709 luma, and pure red has nothing else to add.
  EXPECT_TRUE(allNear(controls->outputImage(), {0, 0, 4, 4}, {0.2126f, 0.2126f, 0.2126f, 1}));
}

}  // namespace
