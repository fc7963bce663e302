// The frame-keeping filters (freeze, decay, the edge drawing of a copy) and
// the clock-driven ones (strobe, CRT, old film) on a clock the tests step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "effects/tests/EffectsTestKit.h"

using namespace fxtest;

namespace {

constexpr double kCentre = 0.4980392157;

class FrameKeeping : public FilterFixture {
 protected:
  SteppedClock clock;
};

FilterRef made(const char* name, const Image& picture, std::initializer_list<std::pair<const char*, double>> in = {}) {
  FilterRef f = make(name);
  f->setDefaults();
  if (picture) f->setValue("inputImage", picture);
  for (auto& [key, value] : in) f->setValue(key, value);
  return f;
}

TEST_F(FrameKeeping, FreezeCapturesHoldsAndLetsGo) {
  FilterRef f = made("ZEFreeze", {});
  EXPECT_TRUE(f->takesClear());
  EXPECT_FALSE(f->takesFrameTime());
  EXPECT_EQ(f->numberValue("inputFreeze"), 1.0);  // frozen after the defaults alone
  EXPECT_FALSE(f->outputImage());                 // no picture, no still: nothing
  Image live = halves(14, 6);
  f->setValue("inputImage", live);
  f->setValue("inputFreeze", 0.5);
  EXPECT_TRUE(f->outputImage().sameObject(live));
  f->setValue("inputFreeze", 0.51);
  EXPECT_TRUE(f->outputImage().sameObject(live));  // the capturing frame shows the live picture
  Image still = f->outputImage();
  ASSERT_FALSE(still.sameObject(live));
  EXPECT_EQ(still.extent(), (Rect{0, 0, 16, 6}));  // 14 wide, rows of 8s
  // The still holds what was captured, whatever comes in now.
  f->setValue("inputImage", flat({0, 0, 1, 1}, 40, 20));
  Image later = f->outputImage();
  EXPECT_EQ(later.extent(), (Rect{0, 0, 16, 6}));
  EXPECT_TRUE(sameImage(later, live, {0, 0, 14, 6}));
  auto px = read(later, {0, 0, 16, 6});
  EXPECT_EQ(px[14 * 4 + 3], 0);  // beyond the picture
  f->setValue("inputImage", FilterValue{});
  EXPECT_TRUE(sameImage(f->outputImage(), live, {0, 0, 14, 6}));  // a held still stays
  // 0 lets go; freezing again captures the picture of that moment.
  Image blue = flat({0, 0, 1, 1}, 1918, 4);
  f->setValue("inputImage", blue);
  f->setValue("inputFreeze", 0.0);
  EXPECT_TRUE(f->outputImage().sameObject(blue));
  f->setValue("inputFreeze", 1.0);
  EXPECT_TRUE(f->outputImage().sameObject(blue));
  still = f->outputImage();
  EXPECT_EQ(still.extent(), (Rect{0, 0, 1920, 4}));
  EXPECT_TRUE(allNear(still, {0, 0, 1918, 4}, {0, 0, 1, 1}, 0));
  // clear while frozen: the live picture next frame, a new still after it.
  Image red = flat(kRed, 1920, 4);
  f->setValue("inputImage", red);
  f->clear();
  EXPECT_TRUE(f->outputImage().sameObject(red));
  EXPECT_EQ(f->outputImage().extent(), (Rect{0, 0, 1920, 4}));
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 1920, 4}, kRed, 0));
  // Not a number counts as not frozen.
  f->setValue("inputFreeze", NAN);
  EXPECT_TRUE(f->outputImage().sameObject(red));
}

// A layer builds its pictures with no GL context current and draws them
// later: the still is the picture as first drawn, kept by the drawing
// context, and stays so when the memory under it changes.
TEST_F(FrameKeeping, FreezeWithoutAContextKeepsThePictureOfItsFirstDraw) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(8) * 4 * 4, 0);
  for (std::size_t i = 0; i < bytes->size(); i += 4) (*bytes)[i] = 255, (*bytes)[i + 3] = 255;  // red
  Image live = Image::fromMemory(bytes->data(), 8, 4, 8 * 4, MemoryFormat::RGBA8, bytes);
  FilterRef f = made("ZEFreeze", live, {{"inputFreeze", 1.0}});
  releaseFromThisThread();
  Image capture = f->outputImage();
  Image held = f->outputImage();
  takeBackOnThisThread();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture.extent(), (Rect{0, 0, 8, 4}));
  EXPECT_TRUE(allNear(capture, {0, 0, 8, 4}, kRed, 0));  // the capturing frame draws the live picture
  for (std::size_t i = 0; i < bytes->size(); i += 4) (*bytes)[i] = 0, (*bytes)[i + 2] = 255;  // now blue
  EXPECT_TRUE(allNear(held, {0, 0, 8, 4}, kRed, 0));
  EXPECT_TRUE(allNear(live, {0, 0, 8, 4}, {0, 0, 1, 1}, 0));
  // Let go: the live picture again.
  f->setValue("inputFreeze", 0.0);
  EXPECT_TRUE(f->outputImage().sameObject(live));
}

FilterRef decay(const Image& picture, double skip, std::initializer_list<std::pair<const char*, double>> in = {}) {
  FilterRef f = made("ZEDecay", picture, {{"inputSkip", skip}, {"inputAmount", 0.5}, {"inputScale", kCentre},
                                          {"inputXpos", kCentre}, {"inputYpos", kCentre}});
  for (auto& [key, value] : in) f->setValue(key, value);
  return f;
}
// Whether an output was stored as the kept trail: storing keeps its pixels
// as its rendering.
bool stored(const Image& out) {
  const auto& slot = node(out).rendered;
  return slot && slot->get();
}

TEST_F(FrameKeeping, DecaySkipChoosesTheModeAndHowOftenItKeeps) {
  struct Case {
    double skip;
    const char* kernel;
    int every;
  } cases[] = {{0, "zf_maximum", 1},  {1, "zf_maximum", 1},  {60, "zf_maximum", 60}, {61, "zf_darken", 1},
               {125, "zf_divide", 5}, {200, "zf_hardLight", 20}, {255, "zf_pinLight", 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip);
    FilterRef f = decay(flat(kRed, 32, 16), c.skip);
    EXPECT_TRUE(f->takesClear());
    Image first = f->outputImage();  // no trail yet: the plain input
    EXPECT_TRUE(first.sameObject(f->imageValue("inputImage")));
    for (int n = 2; n <= 61; ++n) {
      Image out = f->outputImage();
      ASSERT_EQ(kernelName(out), c.kernel) << n;
      EXPECT_EQ(stored(out), n % c.every == 0) << n;
    }
  }
}

TEST_F(FrameKeeping, DecayCountsFromCreationAndItsTrailArguments) {
  Image a = flat(kRed, 32, 16);
  FilterRef f = decay(a, 3);
  std::vector<int> keptAt;
  auto step = [&](int n) {
    Image out = f->outputImage();
    if (stored(out)) keptAt.push_back(n);
    return out;
  };
  for (int n = 1; n <= 4; ++n) step(n);
  f->clear();
  for (int n = 5; n <= 6; ++n) step(n);
  f->setValue("inputImage", flat(kRed, 40, 16));  // a new size restarts the trail...
  EXPECT_TRUE(step(7).sameObject(f->imageValue("inputImage")));
  f->setValue("inputImage", FilterValue{});  // ...no picture: nothing, but counted
  EXPECT_FALSE(step(8));
  f->setValue("inputImage", flat(kRed, 40, 16));
  for (int n = 9; n <= 12; ++n) step(n);
  EXPECT_EQ(keptAt, (std::vector<int>{3, 6, 12}));  // 9 came as the plain input, 10 started the trail

  // The centre values neither move nor scale the trail.
  Image out = f->outputImage();
  Image moved = findKernel(out, "ZE_Decay_offset");
  ASSERT_TRUE(moved);
  EXPECT_EQ(vecArg(moved, 1), (std::vector<float>{0, 0}));
  EXPECT_FLOAT_EQ(floatArg(moved, 2), 1.0f);
  EXPECT_EQ(roi(moved, 0, {0, 0, 1, 1}), (Rect{0, 0, 40, 16}));  // the whole trail can land anywhere
  Image dimmed = findKernel(out, "ZE_Decay_multiply");
  EXPECT_NEAR(floatArg(dimmed, 1), std::pow(0.5, 0.1), 1e-6);
  // Positions at the ends: signed squares of about a picture's width.
  FilterRef g = decay(a, 1, {{"inputXpos", 1.0}, {"inputYpos", 0.0}, {"inputScale", 1.0}});
  g->outputImage();
  moved = findKernel(g->outputImage(), "ZE_Decay_offset");
  EXPECT_NEAR(vecArg(moved, 1)[0] / 32, 1.028, 0.001);
  EXPECT_NEAR(vecArg(moved, 1)[1] / 16, -1.012, 0.001);
  EXPECT_NEAR(floatArg(moved, 2), 2 - kCentre, 1e-6);
  // The copy of the current frame is the background of the blend.
  Image copy = samplerArg(g->outputImage(), 1);
  EXPECT_EQ(node(copy).kind, ImageNode::Kind::Texture);
  EXPECT_EQ(copy.extent(), (Rect{0, 0, 32, 16}));
}

// The moved trail is drawn as one pass that dims as it samples the kept
// picture: read back it is the dimming and the move of the recipe (drawn
// without the substitute) within a level, moved and scaled both ways.
TEST_F(FrameKeeping, TheOnePassTrailMatchesItsRecipe) {
  const int W = 37, H = 21;
  std::vector<std::uint8_t> px(std::size_t(W) * H * 4);
  for (int i = 0; i < W * H; ++i) {
    std::uint8_t* p = &px[std::size_t(i) * 4];
    p[0] = std::uint8_t(i * 7 % 256), p[1] = std::uint8_t(i * 13 % 256), p[2] = std::uint8_t(i / W * 11);
    p[3] = 255;
  }
  const Rect b{0, 0, double(W), double(H)};
  for (double at : {0.3, 0.7}) {
    SCOPED_TRACE(at);
    FilterRef f =
        decay(memoryPicture(px, W, H), 1, {{"inputXpos", at}, {"inputYpos", 1 - at}, {"inputScale", at}});
    f->outputImage();
    f->outputImage();
    Image moved = findKernel(f->outputImage(), "ZE_Decay_offset");
    ASSERT_TRUE(moved && moved.node()->drawnAs);
    auto recipe = std::make_shared<ImageNode>(*moved.node());
    recipe->drawnAs = nullptr;
    auto fast = read(moved, b), slow = read(Image(recipe), b);
    int worst = 0;
    for (std::size_t i = 0; i < fast.size(); ++i)
      worst = std::max(worst, std::abs(int(fast[i]) - int(slow[i])));
    EXPECT_LE(worst, 1);
    // The default mode's whole output, the moved trail's maximum with the
    // copy of the frame, is one pass too: read back (not from what was
    // stored of it), it is the blend of the recipe within a level.
    const Image out = f->outputImage();
    ASSERT_EQ(kernelName(out), "zf_maximum");
    ASSERT_TRUE(out.node()->drawnAs);
    auto onePass = std::make_shared<ImageNode>(*out.node()), blend = std::make_shared<ImageNode>(*out.node());
    onePass->rendered = blend->rendered = nullptr;
    blend->drawnAs = nullptr;
    fast = read(Image(onePass), b), slow = read(Image(blend), b);
    worst = 0;
    for (std::size_t i = 0; i < fast.size(); ++i)
      worst = std::max(worst, std::abs(int(fast[i]) - int(slow[i])));
    EXPECT_LE(worst, 1);
  }
}

TEST_F(FrameKeeping, DecayBypassSizeAndOriginChanges) {
  Image a = flat(kRed, 32, 16);
  FilterRef f = decay(a, 1);
  f->outputImage();
  Image trail = f->outputImage();
  ASSERT_EQ(kernelName(trail), "zf_maximum");
  // An amount of 0 (or no number) returns the input and drops what is kept.
  for (FilterValue amount : {FilterValue(0.0), FilterValue(NAN), FilterValue(std::string("x"))}) {
    f->setValue("inputAmount", amount);
    EXPECT_TRUE(f->outputImage().sameObject(a));
  }
  f->setValue("inputAmount", 0.5);
  EXPECT_TRUE(f->outputImage().sameObject(a));  // the trail starts again from the plain input
  Image again = f->outputImage();
  EXPECT_EQ(kernelName(again), "zf_maximum");
  const unsigned texture = node(samplerArg(again, 1)).texture;
  // A moved origin at the same size keeps the copy's surface.
  f->setValue("inputImage", flat(kRed, 32, 16, 5, 0));
  Image movedOrigin = f->outputImage();
  EXPECT_EQ(kernelName(movedOrigin), "zf_maximum");
  EXPECT_EQ(node(samplerArg(movedOrigin, 1)).texture, texture);
  EXPECT_EQ(findKernel(f->outputImage(), "ZE_Decay_multiply").extent(), (Rect{5, 0, 32, 16}));
}

// A copy the device cannot hold: the live picture, and another try on the
// next frame.
TEST_F(FrameKeeping, AFrameSurfaceThatCannotBeMadeIsTriedAgain) {
  Image huge = flat(kRed, 40000, 4);
  for (const char* name : {"ZEDecay", "ZEEdgeDetect2", "ZEFreeze"}) {
    SCOPED_TRACE(name);
    FilterRef f = made(name, huge, {{"inputAmount", 0.5}});
    EXPECT_TRUE(f->outputImage().sameObject(huge));
    EXPECT_TRUE(f->outputImage().sameObject(huge));
    Image small = flat(kRed, 16, 4);
    f->setValue("inputImage", small);
    f->outputImage();
    EXPECT_FALSE(f->outputImage().sameObject(small));
  }
}

TEST_F(FrameKeeping, DecayTrailFadesFrameByFrame) {
  FilterRef f = decay(flat(kRed, 16, 16), 1);
  f->outputImage();                                   // red, kept
  f->setValue("inputImage", flat({0, 0, 0, 1}, 16, 16));  // then black frames
  const double a = std::pow(0.5, 0.1);
  for (int n = 1; n <= 3; ++n) {
    Image out = f->outputImage();
    auto px = read(out, {0, 0, 16, 16});
    EXPECT_NEAR(px[(8 * 16 + 8) * 4], 255 * std::pow(a, n), 2.5) << n;
    EXPECT_EQ(px[(8 * 16 + 8) * 4 + 3], 255);
  }
}

// Built with no GL context current, as a layer builds its pictures, the
// trail and the frame copy are made where the outputs are drawn, in their
// order: the same pictures as with a context.
TEST_F(FrameKeeping, DecayAndEdgesWithoutAContextWorkWhereTheyAreDrawn) {
  FilterRef f = decay(flat(kRed, 16, 16), 1);
  FilterRef edges = made("ZEEdgeDetect2", halves(16, 8), {{"inputWidth", 0.0}});
  releaseFromThisThread();
  std::vector<Image> outs{f->outputImage()};
  f->setValue("inputImage", flat({0, 0, 0, 1}, 16, 16));
  for (int n = 1; n <= 3; ++n) outs.push_back(f->outputImage());
  Image edgesOut = edges->outputImage();
  takeBackOnThisThread();
  const double a = std::pow(0.5, 0.1);
  for (int n = 0; n <= 3; ++n) {
    ASSERT_TRUE(outs[n]);
    EXPECT_EQ(outs[n].extent(), (Rect{0, 0, 16, 16}));
    auto px = read(outs[n], {0, 0, 16, 16});
    EXPECT_NEAR(px[(8 * 16 + 8) * 4], 255 * std::pow(a, n), 2.5) << n;
    EXPECT_EQ(px[(8 * 16 + 8) * 4 + 3], 255);
  }
  // Drawn again, an output is what it was: the trail moved on once.
  auto again = read(outs[1], {0, 0, 16, 16});
  EXPECT_NEAR(again[(8 * 16 + 8) * 4], 255 * a, 2.5);
  FilterRef fresh = made("ZEEdgeDetect2", halves(16, 8), {{"inputWidth", 0.0}});
  EXPECT_TRUE(sameImage(edgesOut, fresh->outputImage(), {0, 0, 16, 8}));
  // Unset pictures still give nothing there.
  releaseFromThisThread();
  f->setValue("inputImage", FilterValue{});
  edges->setValue("inputImage", FilterValue{});
  Image none = f->outputImage(), noEdges = edges->outputImage();
  takeBackOnThisThread();
  EXPECT_FALSE(none);
  EXPECT_FALSE(noEdges);
}

TEST_F(FrameKeeping, EdgeDrawingsOfTheFrameAndItsCopy) {
  FilterRef f = made("ZEEdgeDetect2", halves(16, 8));
  EXPECT_TRUE(f->takesClear());
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_EdgeDetect2_edgeDetect");
  ASSERT_EQ(argCount(out), 7u);
  EXPECT_TRUE(samplerArg(out, 0).sameObject(samplerArg(out, 1)));  // the copy, twice
  EXPECT_EQ(node(samplerArg(out, 0)).kind, ImageNode::Kind::Texture);
  EXPECT_EQ(floatArg(out, 3), 0.0f);  // width 1
  EXPECT_EQ(floatArg(out, 6), 0.0f);  // smoothing unset
  f->setValue("inputWidth", 0.0);
  EXPECT_FLOAT_EQ(floatArg(f->outputImage(), 3), 0.01f);
  // A frame's drawing does not depend on the frames before it.
  f->setValue("inputImage", flat(kGreen, 16, 8));
  f->outputImage();
  f->setValue("inputImage", halves(16, 8));
  Image after = f->outputImage();
  FilterRef fresh = made("ZEEdgeDetect2", halves(16, 8), {{"inputWidth", 0.0}});
  EXPECT_TRUE(sameImage(after, fresh->outputImage(), {0, 0, 16, 8}));
  auto px = read(after, {0, 0, 16, 8});
  EXPECT_GT(px[(4 * 16 + 8) * 4 + 1], 100);  // the edge between the halves is drawn light
  f->setValue("inputImage", FilterValue{});
  EXPECT_FALSE(f->outputImage());

  FilterRef plain = made("ZEEdgeDetect", halves(16, 8), {{"inputWidth", 0.2}, {"inputMixer", 0.5}});
  out = plain->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_EdgeDetect_edgeDetect");
  EXPECT_EQ(floatArgs(out), (std::vector<float>{0.5f, float((1 - 0.2) * 0.01), 0.5f}));
  EXPECT_FALSE(plain->takesClear());
}

TEST_F(FrameKeeping, StrobeClockShapesAndSizeLimit) {
  Image a = flat(kRed, 64, 32);
  FilterRef f = made("ZE_Strobe_2", a, {{"inputFrequency", 0.0625}});  // a cycle of 16 s
  for (double want : {0.5, 1.0, 1.5}) {
    clock.step(0.5);
    Image out = f->outputImage();
    ASSERT_EQ(argCount(out), 6u);
    EXPECT_NEAR(floatArg(out, 5), want, 1e-6);
    EXPECT_EQ(roi(out, 0, {3, 3, 3, 3}), a.extent());
  }
  // After 30 days the time still steps smoothly: it is reduced by a cycle.
  clock.step(30 * 86400.0 + 0.25);
  const float before = floatArg(f->outputImage(), 5);
  EXPECT_NEAR(before, std::fmod(1.5 + 30 * 86400.0 + 0.25, 16.0), 1e-4);
  clock.step(0.01);
  EXPECT_NEAR(floatArg(f->outputImage(), 5) - before, 0.01, 1e-5);

  struct Case {
    double mode;
    FilterValue range;
    const char* kernel;
    float v, f, r;
  } cases[] = {
      {0, FilterValue{}, "ZE_Strobe_2_squareEqual", 1, 1, 0},
      {1, 127.0, "ZE_Strobe_2_squareHoldOn", float(std::pow(0.35, 1.5)), 1, 0.5},
      {1, 255.0, "ZE_Strobe_2_squareHoldOn", float(std::pow(0.35, 1.5)), 1, float(255 * 0.01176470588 - 1)},
      {2, FilterValue{}, "ZE_Strobe_2_squareHoldOff", float(std::pow(0.35, 1.5)), 1, -1},
      {5, 127.0, "ZE_Strobe_2_sineAbsHumps", float(std::pow(0.35, 1.5)), 1, 0},
      {6, 255.0, "ZE_Strobe_2_sineAbsHumpsInvert", float(std::pow(0.35, 1.5)), 1, float(255 * 0.007843137255 - 1)},
      {7, FilterValue{}, "ZE_Strobe_2_snapBlackfadeWhite", 0.5, 0.15f, 0},
      {9, FilterValue{}, "ZE_Strobe_2_snapWhiteFadeBlack", 0.5, 0.15f, 0},
      {100, 127.0, "ZE_Strobe_2_snapWhiteFadeBlack", 0.5, 0.15f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FilterRef s = made("ZE_Strobe_2", a, {{"inputMode", c.mode}});
    s->setValue("inputRange", c.range);
    Image out = s->outputImage();
    EXPECT_EQ(kernelName(out), c.kernel);
    EXPECT_FLOAT_EQ(floatArg(out, 2), c.f);
    EXPECT_FLOAT_EQ(floatArg(out, 3), c.v);
    EXPECT_FLOAT_EQ(floatArg(out, 4), c.r);
  }
  EXPECT_NEAR(std::pow(0.35, 1.5), 0.207, 0.001);
  EXPECT_EQ(made("ZE_Strobe_2", flat(kRed, 4000, 5941))->outputImage().extent(), (Rect{0, 0, 4000, 5941}));
  EXPECT_TRUE(isErrorImage(made("ZE_Strobe_2", flat(kRed, 5000, 4753))->outputImage(), "FX 225"));
  // No picture: the empty extent, and the clock goes on.
  FilterRef none = made("ZE_Strobe_2", {}, {{"inputFrequency", 0.0625}});
  clock.step(2);
  Image out = none->outputImage();
  EXPECT_TRUE(out.extent().isEmpty());
  EXPECT_NEAR(floatArg(out, 5), 2, 1e-6);
  // A wave that stands still gets no time.
  EXPECT_EQ(floatArg(made("ZE_Strobe_2", a, {{"inputSpeed", 0}})->outputImage(), 5), 0.0f);

  // Read back: a square wave at half a cycle is off, at the start on.
  FilterRef wave = made("ZE_Strobe_2", flat(kRed, 8, 8), {{"inputFrequency", 1}, {"inputSpeed", 1}});
  clock.step(0.75);
  EXPECT_TRUE(allNear(wave->outputImage(), {0, 0, 8, 8}, {0, 0, 0, 1}));
  clock.step(0.5);
  EXPECT_TRUE(allNear(wave->outputImage(), {0, 0, 8, 8}, kRed));
}

TEST_F(FrameKeeping, CrtPhaseRegionsKindsAndNoise) {
  Image a = flat(kRed, 100, 100);
  FilterRef f = made("ZE_CRT", a, {{"inputSpeed", 20}});
  clock.step(0.5);  // the first output: the time since the filter was made
  Image out = f->outputImage();
  ASSERT_EQ(kernelName(out), "ZE_CRT_crtWarp");
  EXPECT_EQ(node(out).kernel->kind(), KernelKind::Warp);
  Image lines = findKernel(out, "ZE_CRT_crtLines"), rgb = findKernel(out, "ZE_CRT_crtRGB");
  ASSERT_TRUE(lines && rgb);
  EXPECT_EQ(node(lines).kernel->kind(), KernelKind::Colour);
  EXPECT_EQ(node(rgb).kernel->kind(), KernelKind::General);
  for (const Image& k : {out, lines, rgb}) EXPECT_EQ(roi(k, 0, {0, 0, 100, 100}), (Rect{-1, -1, 102, 102}));
  EXPECT_NEAR(floatArg(lines, 2), 160, 1e-3);
  EXPECT_EQ(floatArg(lines, 3), 20.0f);
  EXPECT_FLOAT_EQ(floatArg(lines, 5), 0.05f);
  EXPECT_EQ(floatArg(rgb, 2), 7.0f);  // 3.5 x the size 2
  EXPECT_EQ(vecArg(out, 1), (std::vector<float>{100, 100}));
  clock.step(1);
  EXPECT_NEAR(floatArg(findKernel(f->outputImage(), "ZE_CRT_crtLines"), 2), 480, 1e-3);
  f->setValue("inputSpeed", 10.0);
  clock.step(3);
  EXPECT_NEAR(floatArg(findKernel(f->outputImage(), "ZE_CRT_crtLines"), 2), 480, 1e-3);
  f->setValue("inputSpeed", 0.0);
  clock.step(1);
  EXPECT_NEAR(floatArg(findKernel(f->outputImage(), "ZE_CRT_crtLines"), 2), 160, 1e-3);
  // Two days on at speed 20: reduced by the period, still stepping finely.
  f->setValue("inputSpeed", 20.0);
  clock.step(2 * 86400.0);
  const float phase = floatArg(findKernel(f->outputImage(), "ZE_CRT_crtLines"), 2);
  EXPECT_NEAR(phase, std::fmod(160 + 320 * 2 * 86400.0, 640.0), 1e-2);
  clock.step(0.001);
  EXPECT_NEAR(floatArg(findKernel(f->outputImage(), "ZE_CRT_crtLines"), 2) - phase, 0.32, 1e-3);

  // The noise: moved by two draws of drand48, stretched 5 times across, cut
  // to the picture.
  srand48(7);
  const double u1 = drand48(), u2 = drand48();
  srand48(7);
  out = f->outputImage();
  Image noise = samplerArg(findKernel(out, "ZE_CRT_crtLines"), 1);
  ASSERT_EQ(node(noise).kind, ImageNode::Kind::Crop);
  EXPECT_EQ(node(noise).crop, (Rect{0, 0, 100, 100}));
  Image stretch = findKernel(noise, "zf_lanczos");
  ASSERT_TRUE(stretch);
  EXPECT_EQ(floatArg(stretch, 2), 5.0f);
  EXPECT_EQ(vecArg(stretch, 1), (std::vector<float>{1, 0}));
  Image moved = findKind(noise, ImageNode::Kind::Transform);
  ASSERT_TRUE(moved);
  EXPECT_NEAR(node(moved).transform.tx, 100 * u1, 1e-4);
  EXPECT_NEAR(node(moved).transform.ty, 100 * u2, 1e-4);
  EXPECT_TRUE(findKernel(moved, "zf_random"));
  // It renders.
  auto px = read(out, {0, 0, 100, 100});
  EXPECT_GT(px[(50 * 100 + 50) * 4], 0);
}

TEST_F(FrameKeeping, OldFilmPhaseGrainAndIgnoredNoise) {
  Image a = halves(32, 16);
  FilterRef one = made("ZEOldFilm", a), two = made("ZEOldFilm", a, {{"inputBackgroundNoise", 0.05}});
  SteppedClock::now = 5'000'000'000'000;
  one->outputImage();
  two->outputImage();
  clock.step(1);
  Image first = one->outputImage(), second = two->outputImage();
  ASSERT_EQ(kernelName(first), "ZE_OldFilm_oldFilm");
  ASSERT_EQ(argCount(first), 7u);
  EXPECT_NEAR(floatArg(first, 3), std::fmod(1e9, 2 * M_PI), 1e-4);  // the interval, reduced by turns
  EXPECT_FLOAT_EQ(floatArg(first, 5), 0.00001f);
  EXPECT_EQ(floatArg(first, 6), 0.0f);
  EXPECT_TRUE(sameImage(first, second, {0, 0, 32, 16}));
  // The grain: grey noise scaled by inputScale, cut to the picture.
  Image grain = samplerArg(first, 1);
  ASSERT_EQ(node(grain).kind, ImageNode::Kind::Crop);
  EXPECT_EQ(node(grain).crop, (Rect{0, 0, 32, 16}));
  Image scaled = findKernel(grain, "zf_lanczos");
  ASSERT_TRUE(scaled);
  EXPECT_EQ(floatArg(scaled, 2), 10.0f);
  Image grey = findKernel(grain, "zf_monochrome");
  ASSERT_TRUE(grey);
  EXPECT_EQ(vecArg(grey, 1), (std::vector<float>{0.75f, 0.75f, 0.75f, 1}));
  EXPECT_EQ(floatArg(grey, 2), 1.0f);
  // The first output of a filter measures from clock zero.
  FilterRef late = made("ZEOldFilm", a);
  EXPECT_NEAR(floatArg(late->outputImage(), 3), std::fmod(double(SteppedClock::now.load()), 2 * M_PI), 1e-3);
}

}  // namespace
