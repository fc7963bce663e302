// The animated distortion filters on a clock the tests step: wobble, ripple,
// waves, spin and slit-scan.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/tests/EffectsTestKit.h"

using namespace fxtest;

namespace {

constexpr double kCentre = 0.4980392157;
constexpr std::uint64_t kSecond = 1'000'000'000;

class Distortion : public FilterFixture {
 protected:
  SteppedClock clock;
};

FilterRef wobble(double mode, double size, double speed, const Image& picture) {
  FilterRef f = make("ZEWobble");
  f->setDefaults();
  f->setValue("inputMode", mode);
  f->setValue("inputSize", size);
  f->setValue("inputSpeed", speed);
  f->setValue("inputImage", picture);
  return f;
}

TEST_F(Distortion, WobbleOscillatorsHoldAtZeroSizeOrSpeed) {
  Image a = flat(kRed, 40, 30);
  FilterRef still = wobble(0, 0, 0.7, a);
  clock.step(1.3);
  Image out = still->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_Wobble_shake");
  ASSERT_EQ(argCount(out), 4u);
  EXPECT_EQ(floatArg(out, 1), 1.0f);  // the mixer itself
  EXPECT_EQ(floatArg(out, 2), 0.0f);
  EXPECT_EQ(floatArg(out, 3), 0.0f);
  EXPECT_EQ(out.extent(), a.extent());
  EXPECT_EQ(roi(out, 0, {1, 2, 3, 4}), a.extent());

  // Speed 0: the phases stand still, whatever the time.
  FilterRef held = wobble(1, 0.6, 0, a);
  clock.step(0.5);
  auto first = floatArgs(held->outputImage());
  clock.step(2.5);
  EXPECT_EQ(floatArgs(held->outputImage()), first);
  ASSERT_EQ(first.size(), 5u);  // mixer, x, y, cos a, sin a
  EXPECT_EQ(first[3], 1.0f);

  // Moving: the offsets are sums of three sines times the scale.
  FilterRef moving = wobble(0, 0.5, 1, a);
  clock.step(40);
  auto values = floatArgs(moving->outputImage());
  EXPECT_NE(values[1], 0.0f);
  EXPECT_LE(std::fabs(values[1]), 3 * 0.05f);
}

TEST_F(Distortion, WobbleSyncedObjectsShowOnePictureForOneFrameTime) {
  Image a = flat(kRed, 40, 30);
  FilterRef one = wobble(1, 0.5, 0.8, a);
  for (int i = 0; i < 3; ++i) {  // different histories: made at other times
    clock.step(0.37);
    one->outputImage();
  }
  FilterRef two = wobble(1, 0.5, 0.8, a);
  clock.step(1.1);
  two->outputImage();
  EXPECT_TRUE(one->takesFrameTime());
  EXPECT_FALSE(one->takesClear());
  // Frame time 0: each runs free.
  one->setValue("inputSyncMode", 1.0);
  two->setValue("inputSyncMode", 1.0);
  clock.step(0.2);
  EXPECT_NE(floatArgs(one->outputImage()), floatArgs(two->outputImage()));
  // One frame time: the same arguments.
  const std::uint64_t t = 123 * kSecond + 456;
  one->setZeloFrameTime(t);
  two->setZeloFrameTime(t);
  clock.step(0.3);
  EXPECT_EQ(floatArgs(one->outputImage()), floatArgs(two->outputImage()));
  // Without the sync input the frame time is only kept.
  two->setValue("inputSyncMode", 0.0);
  clock.step(0.1);
  EXPECT_NE(floatArgs(one->outputImage()), floatArgs(two->outputImage()));
}

TEST_F(Distortion, WobbleRollsScrollsWrapsAndItsModes) {
  Image a = flat(kRed, 40, 30);
  // Size 0.25: one roll a second. At speed 1 the sweep takes the first fifth
  // of each roll and the picture then rests at 0; at speed 0 all of it.
  FilterRef fast = wobble(3, 0.25, 1, a), slow = wobble(3, 0.25, 0, a);
  const struct {
    double step, fast, slow;
  } steps[] = {{0.1, 0.5, 0.1}, {0.3, 0, 0.4}, {0.5, 0, 0.9}, {0.15, 0.25, 0.05}};
  for (const auto& s : steps) {
    clock.step(s.step);
    Image f = fast->outputImage();
    EXPECT_NEAR(floatArg(f, 2), s.fast, 1e-5);
    EXPECT_NEAR(floatArg(slow->outputImage(), 2), s.slow, 1e-5);
    EXPECT_EQ(floatArg(f, 3), 0.0f);
    EXPECT_EQ(floatArg(f, 4), 1.0f);
  }
  EXPECT_EQ(kernelName(wobble(6, 0.25, 1, a)->outputImage()), "ZE_Wobble_rollLeft");

  // Mode 8 stands still at the centre; off it, it scrolls by signed squares.
  FilterRef scroll = wobble(8, kCentre, kCentre, a);
  clock.step(3);
  Image out = scroll->outputImage();
  EXPECT_NEAR(floatArg(out, 2), 0, 1e-9);
  EXPECT_NEAR(floatArg(out, 3), 0, 1e-9);
  scroll->setValue("inputSize", 0.0);
  clock.step(0.5);
  EXPECT_NEAR(floatArg(scroll->outputImage(), 2), -std::fmod(kCentre * kCentre * 25, 1.0), 1e-5);

  // Mode 9 at the centre, and modes 10 and 12 as 9.
  for (double mode : {9.0, 10.0, 12.0}) {
    FilterRef wrap = wobble(mode, kCentre, kCentre, a);
    wrap->setValue("inputC", kCentre);
    wrap->setValue("inputD", kCentre);
    out = wrap->outputImage();
    EXPECT_EQ(kernelName(out), "ZE_Wobble_wrap_XY") << mode;
    auto values = floatArgs(out);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], 1.0f);
    for (int i = 1; i < 5; ++i) EXPECT_NEAR(values[size_t(i)], 0, 1e-8) << mode;
  }
  FilterRef wrap = wobble(9, 1, 0, a);
  EXPECT_NEAR(floatArg(wrap->outputImage(), 2), (1 - kCentre) * 3.9843137256, 1e-6);

  // The rippling's phase is handed over reduced by its period, after hours.
  FilterRef ripple = wobble(7, 0.5, 1, a);
  clock.step(3 * 3600 + 0.01);
  out = ripple->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_Wobble_rippling");
  EXPECT_NEAR(floatArg(out, 2), 128, 1e-4);
  EXPECT_NEAR(floatArg(out, 3), 0.005, 1e-7);
  const double phase = std::fmod((3 * 3600 + 0.01) * 100, 2 * M_PI);
  EXPECT_NEAR(floatArg(out, 4), phase, 1e-4);
  clock.step(0.001);
  EXPECT_NEAR(floatArg(ripple->outputImage(), 4), std::fmod(phase + 0.1, 2 * M_PI), 1e-4);  // smooth steps

  // A negative mode: nothing, after the clock step.
  EXPECT_FALSE(wobble(-1, 0.2, 0.2, a)->outputImage());
}

TEST_F(Distortion, WobbleSizeLimitsFollowTheModeAndReadNoClock) {
  struct Case {
    double mode;
    double w, h;
    const char* text;  // null: renders
  } cases[] = {
      {2, 4000, 5941, nullptr},  {2, 5000, 4753, "FX 160"}, {0, 5760, 3240, nullptr},
      {0, 5760, 3241, "FX 161"}, {7, 5760, 3241, "FX 159"}, {10, 5760, 3241, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FilterRef f = wobble(c.mode, 0.2, 0.2, flat(kRed, c.w, c.h));
    Image out = f->outputImage();
    if (!c.text) {
      EXPECT_EQ(out.extent(), (Rect{0, 0, c.w, c.h}));
      continue;
    }
    EXPECT_TRUE(isErrorImage(out, c.text));
    EXPECT_TRUE(f->outputImage().sameObject(out));
  }
  // The clock stands still while the picture is too large: rolls of size
  // 0.25 at speed 0 show the time since the last frame that rendered.
  FilterRef roll = wobble(3, 0.25, 0, flat(kRed, 40, 30));
  clock.step(0.25);
  EXPECT_NEAR(floatArg(roll->outputImage(), 2), 0.25, 1e-6);
  clock.step(0.25);
  roll->setValue("inputImage", flat(kRed, 5760, 3241));
  roll->outputImage();
  clock.step(0.25);
  roll->setValue("inputImage", flat(kRed, 40, 30));
  EXPECT_NEAR(floatArg(roll->outputImage(), 2), 0.75, 1e-6);
}

FilterRef ripple(const Image& picture) {
  FilterRef f = make("ZE_Ripple");
  f->setDefaults();
  f->setValue("inputImage", picture);
  return f;
}

TEST_F(Distortion, RippleDropTimingFadeAndRestarts) {
  Image a = flat(kRed, 200, 100);
  FilterRef f = ripple(a);
  EXPECT_TRUE(f->takesFrameTime());
  // Without a frame time the first output starts the timing on its clock.
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_Ripple_singleRipple");
  ASSERT_EQ(argCount(out), 10u);
  EXPECT_EQ(floatArg(out, 6), 0.0f);  // age
  EXPECT_EQ(floatArg(out, 9), 1.0f);  // fade
  EXPECT_EQ(roi(out, 0, {3, 4, 5, 6}), (Rect{3, 4, 5, 6}));
  // Interval 1: the fade is 1 until the last quarter second, then falls.
  // A frame time before the clock's restarts the timing there.
  std::uint64_t t = 50 * kSecond;
  f->setZeloFrameTime(t);
  const struct {
    double step, age, fade;
  } steps[] = {{0.4, 0.4, 1}, {0.35, 0.75, 1}, {0.05, 0.8, 0.8}, {0.1, 0.9, 0.4}, {0.15, 0.05, 1}};
  for (const auto& s : steps) {
    t += std::uint64_t(s.step * 1e9);
    f->setZeloFrameTime(t);
    out = f->outputImage();
    EXPECT_NEAR(floatArg(out, 6), s.age, 1e-6);
    EXPECT_NEAR(floatArg(out, 9), s.fade, 1e-6);
  }
  // A step above a second adds nothing; one backwards restarts.
  f->setZeloFrameTime(t + 2 * kSecond);
  EXPECT_NEAR(floatArg(f->outputImage(), 6), 0.05, 1e-6);
  f->setZeloFrameTime(t + kSecond);
  EXPECT_EQ(floatArg(f->outputImage(), 6), 0.0f);
  // A frame time of 0 reads the clock, far ahead: no time at all.
  clock.step(0.3);
  f->setZeloFrameTime(0);
  EXPECT_EQ(floatArg(f->outputImage(), 6), 0.0f);

  // Interval 0 drops a ring every 0.01 s once the smoothing has followed it.
  FilterRef quick = ripple(a);
  quick->setValue("inputInterval", 0.0);
  t = 10 * kSecond;
  double largest = 0;
  for (int i = 0; i < 400; ++i) {
    t += 5'000'000 + 1'000'000 * std::uint64_t(i % 3);
    quick->setZeloFrameTime(t);
    if (i > 300) largest = std::max(largest, double(floatArg(quick->outputImage(), 6)));
  }
  EXPECT_LT(largest, 0.0101);
  EXPECT_GT(largest, 0.0);
}

TEST_F(Distortion, RippleControlBytesOriginsAndTheMultipleRing) {
  Image a = flat(kRed, 200, 100);
  FilterRef f = ripple(a);
  f->setValue("inputOriginX", 0.25);
  f->setValue("inputOriginY", 0.5);
  Image out = f->outputImage();
  EXPECT_NEAR(floatArg(out, 1), (0.25 + 0.00196078431372549) * 200, 1e-4);
  EXPECT_NEAR(floatArg(out, 2), (0.5 + 0.00196078431372549) * 100, 1e-4);
  EXPECT_NEAR(floatArg(out, 3), 10, 1e-6);
  // Eleven bytes take over; 0xFF 0xFF puts the origin at the right edge.
  Bytes bytes{0xFF, 0xFF, 0x00, 0x00, 255, 51, 102, 255, 0, 77, 255};
  f->setValue("inputData", bytes);
  out = f->outputImage();
  EXPECT_NEAR(floatArg(out, 1), (1 + 0.000007629510948348211) * 200, 1e-4);
  EXPECT_NEAR(floatArg(out, 2), 0.000007629510948348211 * 100, 1e-6);
  EXPECT_NEAR(floatArg(out, 3), 200, 1e-4);   // amplitude
  EXPECT_NEAR(floatArg(out, 4), 20, 1e-4);    // period
  EXPECT_NEAR(floatArg(out, 5), 80, 1e-4);    // speed
  EXPECT_NEAR(floatArg(out, 7), 200, 1e-4);   // ring width
  EXPECT_NEAR(floatArg(out, 8), 0.0029, 1e-7);  // decay of byte 0
  // Fewer bytes, or not bytes at all: the numbers again, nothing read past the end.
  for (FilterValue v : {FilterValue(Bytes(10, 0xFF)), FilterValue(Bytes{}), FilterValue(std::string("x"))}) {
    f->setValue("inputData", v);
    EXPECT_NEAR(floatArg(f->outputImage(), 1), (0.25 + 0.00196078431372549) * 200, 1e-4);
  }
  // No picture: the origin at 0.
  f->setValue("inputImage", FilterValue{});
  out = f->outputImage();
  EXPECT_EQ(floatArg(out, 1), 0.0f);
  EXPECT_TRUE(out.extent().isEmpty());

  // Mode 1: nine arguments, the time reduced by the kernel's period, so the
  // rings still move by a quarter second after 24 days of uptime.
  FilterRef many = ripple(a);
  many->setValue("inputMode", 1.0);
  many->setValue("inputData", bytes);
  SteppedClock::now = 24ULL * 86400 * kSecond;
  out = many->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_Ripple_multiRipple");
  ASSERT_EQ(argCount(out), 9u);
  const float first = floatArg(out, 6);
  EXPECT_NEAR(first, std::fmod(24.0 * 86400, 1024), 1e-3);
  EXPECT_NEAR(floatArg(out, 8), 30, 1e-4);  // ring count of byte 255
  clock.step(0.25);
  EXPECT_NEAR(floatArg(many->outputImage(), 6) - first, 0.25, 1e-4);
  // A negative mode counts as 0.
  many->setValue("inputMode", -3.0);
  EXPECT_EQ(kernelName(many->outputImage()), "ZE_Ripple_singleRipple");
}

TEST_F(Distortion, WavesModesSpeedsAndSizeLimit) {
  FilterRef f = make("ZE_Waves");
  f->setDefaults();
  Image a = flat(kRed, 64, 32);
  f->setValue("inputImage", a);
  f->setValue("inputMode", 5.0);
  f->setValue("inputMixer", 127.0);
  f->setValue("inputSpeed", 200.0);
  f->setValue("inputFrequency", 10.0);
  f->setValue("inputIntensity", 100.0);
  clock.step(2);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_Waves_wave_distort_4");
  EXPECT_NEAR(floatArg(out, 1), 127 / 255.0, 1e-7);
  EXPECT_NEAR(floatArg(out, 2), std::fmod(200 * 2 * 0.004, 1.0), 1e-6);
  EXPECT_NEAR(floatArg(out, 3), 4, 1e-6);
  EXPECT_NEAR(floatArg(out, 4), 0.09, 1e-7);
  EXPECT_EQ(roi(out, 0, {1, 1, 1, 1}), a.extent());
  f->setValue("inputMode", 0.0);
  clock.step(0.5);
  out = f->outputImage();
  EXPECT_EQ(kernelName(out), "ZE_Waves_waves");
  EXPECT_NEAR(floatArg(out, 2), 0.8, 1e-5);  // the phase carries over: 1.6 + 0.2
  EXPECT_NEAR(floatArg(out, 4), 0.0045, 1e-8);
  f->setValue("inputMode", -2.0);
  EXPECT_EQ(kernelName(f->outputImage()), "ZE_Waves_waves");
  // Too large only with a picture.
  f->setValue("inputImage", flat(kRed, 5760, 3241));
  EXPECT_TRUE(isErrorImage(f->outputImage(), "FX 202"));
  f->setValue("inputImage", FilterValue{});
  EXPECT_EQ(kernelName(f->outputImage()), "ZE_Waves_waves");
}

FilterRef spin(double value, const Image& picture) {
  FilterRef f = make("ZE_Spin_Z");
  f->setDefaults();
  if (value >= 0) f->setValue("inputSpin", value);
  f->setValue("inputImage", picture);
  return f;
}

TEST_F(Distortion, SpinTurnsHoldsAndResumes) {
  Image a = flat(kRed, 64, 32);
  FilterRef f = spin(-1, a);  // the default, 0.5
  const double degreesPerSecond = (0.5 - kCentre) * 5000;
  EXPECT_NEAR(degreesPerSecond, 9.8039, 1e-3);
  clock.step(1);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_Spin_Z_spinZ");
  EXPECT_NEAR(floatArg(out, 1), degreesPerSecond * M_PI / 180, 1e-6);
  EXPECT_EQ(roi(out, 0, {0, 0, 10, 10}), a.extent());  // the whole picture: a turn reads from anywhere
  f->setValue("inputSpin", 0.0);
  clock.step(5);
  EXPECT_EQ(floatArg(f->outputImage(), 1), 0.0f);
  f->setValue("inputSpin", 0.5);
  clock.step(1);
  EXPECT_NEAR(floatArg(f->outputImage(), 1), 2 * degreesPerSecond * M_PI / 180, 1e-6);
  // Below the centre the other way; the angle wraps at 360 degrees.
  FilterRef back = spin(0.25, a);
  clock.step(1);
  EXPECT_NEAR(floatArg(back->outputImage(), 1), -std::fmod((kCentre - 0.25) * 5000, 360) * M_PI / 180, 1e-5);

  // Read back: a quarter turn takes the left half to the bottom.
  FilterRef quarter = spin(1, halves(16, 16));
  FilterRef drawn = spin(1, halves(16, 16));
  clock.step(90 / ((1 - kCentre) * 5000));
  out = quarter->outputImage();
  EXPECT_NEAR(floatArg(out, 1), M_PI / 2, 1e-5);
  auto px = read(out, {0, 0, 16, 16});
  EXPECT_EQ(pixelAt(px, {0, 0, 16, 16}, 8, 2)[0], 255);   // bottom: red
  EXPECT_EQ(pixelAt(px, {0, 0, 16, 16}, 8, 13)[1], 255);  // top: green
  // A drawn picture (another kernel's output) turned the same, read a corner
  // at a time: each corner holds what the whole read-back holds there.
  FilterRef pass = make("ZEDummy");
  pass->setValue("inputImage", halves(16, 16));
  drawn->setValue("inputImage", pass->outputImage());
  Image turnedDrawn = drawn->outputImage();
  EXPECT_TRUE(sameImage(turnedDrawn, out, {0, 0, 4, 4}));
  EXPECT_TRUE(sameImage(turnedDrawn, out, {12, 12, 4, 4}));
}

TEST_F(Distortion, SpinShrinksLargePicturesAndRefusesHugeOnes) {
  FilterRef f = spin(0.5, flat(kRed, 4096, 2160));
  clock.step(1);
  Image out = f->outputImage();
  const float s = 4096.0f / 4095;
  // Scaled back up, from the turned picture marked for keeping, made from
  // the shrunk one.
  ASSERT_EQ(kernelName(out), "zf_lanczos");
  EXPECT_NEAR(out.extent().width, 4096, 0.01);
  Image turned = findKernel(out, "ZE_Spin_Z_spinZ");
  ASSERT_TRUE(turned);
  EXPECT_TRUE(node(turned).cacheIntermediate);
  EXPECT_NEAR(turned.extent().width, 4095, 0.01);
  EXPECT_EQ(roi(turned, 0, {0, 0, 1, 1}), turned.extent());
  EXPECT_FLOAT_EQ(floatArg(out, 2), s);
  Image shrunk = samplerArg(turned, 0);
  EXPECT_EQ(kernelName(shrunk), "zf_lanczos");
  EXPECT_FLOAT_EQ(floatArg(shrunk, 2), 1 / s);
  EXPECT_NEAR(floatArg(turned, 1), (0.5 - kCentre) * 5000 * M_PI / 180, 1e-6);
  // Below 4096 on both sides: no scaling.
  f->setValue("inputImage", flat(kRed, 4095, 4095));
  EXPECT_EQ(kernelName(f->outputImage()), "ZE_Spin_Z_spinZ");
  // 7500 x 7500: too large, while the turn goes on.
  f->setValue("inputImage", flat(kRed, 7500, 7500));
  clock.step(1);
  EXPECT_TRUE(isErrorImage(f->outputImage(), "FX 200"));
  clock.step(1);
  f->setValue("inputImage", flat(kRed, 64, 64));
  EXPECT_NEAR(floatArg(f->outputImage(), 1), 3 * (0.5 - kCentre) * 5000 * M_PI / 180, 1e-5);
}

// The shrunk path is drawn as the one turn of the whole picture it amounts
// to: read back it matches the shrink, turn and grow of the recipe itself
// (drawn without the substitute) within a few levels.
TEST_F(Distortion, TheShrunkSpinDrawsAsOneTurnOfTheSameLook) {
  const int W = 4096, H = 2160;
  std::vector<std::uint8_t> px(std::size_t(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * W + x) * 4];
      p[0] = std::uint8_t(std::lround(127.5 + 127.5 * std::sin(x / 9.0)));
      p[1] = std::uint8_t(std::lround(127.5 + 127.5 * std::sin(y / 7.0 + x / 23.0)));
      p[2] = std::uint8_t((x + y) / 32 % 256), p[3] = 255;
    }
  FilterRef f = spin(0.6, memoryPicture(std::move(px), W, H));
  clock.step(2);
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "zf_lanczos");
  ASSERT_TRUE(out.node()->drawnAs);
  auto recipe = std::make_shared<ImageNode>(*out.node());
  recipe->drawnAs = nullptr;
  int worst = 0;
  double total = 0;
  std::size_t count = 0;
  // Within the turned picture, away from its border: there the shrunk
  // path's resampling rings along the picture's edge, a pixel or two wide.
  for (Rect b : {Rect{2030, 1060, 32, 32}, Rect{1400, 700, 32, 32}, Rect{2700, 1400, 32, 32}}) {
    auto fast = read(out, b), slow = read(Image(recipe), b);
    for (std::size_t i = 0; i < fast.size(); ++i) {
      const int d = std::abs(int(fast[i]) - int(slow[i]));
      worst = std::max(worst, d);
      total += d;
      ++count;
    }
  }
  std::printf("shrunk spin against one turn: largest difference %d, mean %.3f levels\n", worst,
              total / double(count));
  EXPECT_LE(total / double(count), 1.0);
  EXPECT_LE(worst, 8);
}

TEST_F(Distortion, SlitscanTicksAreSharedAndReducedByThePeriod) {
  Image a = flat(kRed, 64, 32);
  FilterRef one = make("ZESlitscan");
  one->setDefaults();
  one->setValue("inputImage", a);
  clock.step(7);
  FilterRef two = make("ZESlitscan");
  two->setDefaults();
  two->setValue("inputImage", a);
  two->setValue("inputMode", 6.0);
  two->setValue("inputSpeed", 0.5);
  Image first = one->outputImage(), second = two->outputImage();
  EXPECT_EQ(kernelName(first), "ZE_Slitscan_Horiz");
  EXPECT_EQ(kernelName(second), "ZE_Slitscan_SwingVertRand");
  ASSERT_EQ(argCount(second), 7u);
  EXPECT_EQ(floatArg(first, 5), floatArg(second, 5));
  EXPECT_EQ(floatArg(second, 4), 0.5f);
  EXPECT_FLOAT_EQ(floatArg(second, 6), 0.0000001f);
  const std::uint64_t ticks = SteppedClock::now.load() / 51'200'000;
  EXPECT_EQ(floatArg(first, 5), float(ticks % 65536));
  // After ten days the ticks still count one by one.
  SteppedClock::now = 10ULL * 86400 * kSecond;
  const float before = floatArg(one->outputImage(), 5);
  clock.step(0.0512);
  EXPECT_EQ(floatArg(one->outputImage(), 5), std::fmod(before + 1, 65536.0f));
  one->setValue("inputMode", -1.0);
  EXPECT_EQ(kernelName(one->outputImage()), "ZE_Slitscan_Horiz");
}

TEST_F(Distortion, AtRestEachShowsThePicture) {
  Image a = halves(16, 8);
  const Rect b{0, 0, 16, 8};
  FilterRef w = wobble(0, 0, 0, a);
  EXPECT_TRUE(sameImage(w->outputImage(), a, b));
  FilterRef waves = make("ZE_Waves");
  waves->setDefaults();
  waves->setValue("inputImage", a);
  waves->setValue("inputMixer", 255.0);
  EXPECT_TRUE(sameImage(waves->outputImage(), a, b));
  FilterRef slit = make("ZESlitscan");
  slit->setDefaults();
  slit->setValue("inputImage", a);
  EXPECT_TRUE(sameImage(slit->outputImage(), a, b));
  FilterRef r = ripple(a);
  r->setValue("inputAmplitude", 0.0);
  EXPECT_TRUE(sameImage(r->outputImage(), a, b));
  // A wrap by half the width swaps the halves.
  FilterRef wrap = wobble(9, kCentre + 0.5 / 3.9843137256, kCentre, a);
  wrap->setValue("inputC", kCentre);
  wrap->setValue("inputD", kCentre);
  auto px = read(wrap->outputImage(), b);
  EXPECT_EQ(pixelAt(px, b, 2, 4)[1], 255);
  EXPECT_EQ(pixelAt(px, b, 13, 4)[0], 255);
}

}  // namespace
