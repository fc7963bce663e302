// The transition filters: arguments, modes, both ends of every kernel and
// the picture wipes.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/tests/EffectsTestKit.h"

using namespace fxtest;

namespace {

// Adds nothing to FilterFixture; it exists so that the tests below run under a suite name of their
// own.
class Transitions : public FilterFixture {};

// Two tests loop over this list, the one for the two ends and the one for unset inputs, so a
// transition missing here is skipped by both without any failure.
const char* const kTransitions[] = {"ZEXFColorBlend",   "ZEXFCustomWipe", "ZEXFDissolve",
                                    "ZEXFRotateLeft",   "ZEXFWipes",      "ZEXFSlides",
                                    "ZEXFZoom",         "ZEXFBrightness", "ZEXFDissolveWithPixels",
                                    "ZEXFCircularWipe", "ZEXFFromLayer"};

// A wipe picture with every brightness: a ramp across 16 pixels.
Image rampMask() {
  // Static, so the pointer given to fromMemory stays valid for the rest of the run, however long a
  // filter or an image keeps using it. The lambda fills the buffer once, on the first call.
  static std::vector<uint8_t> px = [] {
    std::vector<uint8_t> v(16 * 16 * 4);
    for (int i = 0; i < 16 * 16; ++i) {
      // The grey depends on the column alone: column 0 gives 0, column 1 gives 17 and column 15
      // gives 15 x 17 = 255, so both extremes are present and the byte never overflows.
      uint8_t g = uint8_t((i % 16) * 17);
      v[size_t(i) * 4] = v[size_t(i) * 4 + 1] = v[size_t(i) * 4 + 2] = g;
      v[size_t(i) * 4 + 3] = 255;
    }
    return v;
  }();
  // 64 is the length of a row in bytes, 16 pixels of 4 bytes; it has to change along with the
  // width.
  return Image::fromMemory(px.data(), 16, 16, 64, MemoryFormat::RGBA8, nullptr);
}

TEST_F(Transitions, CommonOutputTakesBothPicturesTheProgressAndTheModesKernel) {
  // The sizes differ on purpose: the extent check below can then tell that the result takes the
  // outgoing picture's 20 x 10 and not the incoming 30 x 30.
  Image a = flat(kRed, 20, 10), b = flat(kGreen, 30, 30);
  // Besides ordinary modes the table holds values that name no mode. Rotate-left sends both 10 and
  // -1 to pushUp, and 0.9 does not yet count as mode 1. For the custom wipe only 0 gives the hard
  // kernel; 2, 7 and -1 all give the soft one. The args count includes the picture samplers.
  struct Case {
    const char* name;
    double mode;
    const char* kernel;
    size_t args;
  } cases[] = {
      {"ZEXFRotateLeft", 0, "ZEXFRotateLeft_rotateLeft", 3},
      {"ZEXFRotateLeft", 4, "ZEXFRotateLeft_centerVertical", 3},
      {"ZEXFRotateLeft", 10, "ZEXFRotateLeft_pushUp", 3},
      {"ZEXFRotateLeft", -1, "ZEXFRotateLeft_pushUp", 3},
      {"ZEXFSlides", 5, "ZEXFSlides_xyCenter", 5},
      {"ZEXFSlides", 6, "ZEXFSlides_xyCenter", 5},
      {"ZEXFZoom", 2, "ZEXFZoom_zoomIn", 3},
      {"ZEXFBrightness", 1, "ZEXFBrightness_darkFirst", 3},
      {"ZEXFBrightness", 0.9, "ZEXFBrightness_brightFirst", 3},
      {"ZEXFWipes", 3, "ZEXFWipes_circleBarsReverse", 5},
      {"ZEXFWipes", 4, "ZEXFWipes_circleBarsRing", 9},
      {"ZEXFWipes", 99, "ZEXFWipes_circleBarsRingReverse", 9},
      {"ZEXFCircularWipe", 1, "ZEXFCircularWipe_circularWipeCCW", 6},
      {"ZEXFCustomWipe", 0, "ZEXFCustomWipe_hardWipe", 4},
      {"ZEXFCustomWipe", 1, "ZEXFCustomWipe_softWipe", 4},
      {"ZEXFCustomWipe", 2, "ZEXFCustomWipe_softWipe", 4},
      {"ZEXFCustomWipe", 7, "ZEXFCustomWipe_softWipe", 4},
      {"ZEXFCustomWipe", -1, "ZEXFCustomWipe_softWipe", 4},
      {"ZEXFFromLayer", 0, "ZEXFFromLayer_darkFirst", 4},
      {"ZEXFFromLayer", 3, "ZEXFFromLayer_brightFirst", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    FilterRef f = make(c.name);
    f->setDefaults();
    f->setValue("inputMode", c.mode);
    f->setValue("inputImage", a);
    f->setValue("inputTargetImage", b);
    f->setValue("inputMaskImage", rampMask());
    // 0.375 is 3/8, which a float holds exactly, so the progress can be compared for equality
    // below.
    f->setValue("inputFadeStatus", 0.375);
    Image out = f->outputImage();
    EXPECT_EQ(kernelName(out), c.kernel);
    EXPECT_EQ(argCount(out), c.args);
    EXPECT_EQ(out.extent(), a.extent());
    EXPECT_TRUE(samplerArg(out, 0).sameObject(a));
    EXPECT_TRUE(samplerArg(out, 1).sameObject(b));
    // In this table only the two picture wipes have four arguments. Their mask sampler sits at
    // index 2 and pushes the progress to 3; everywhere else it follows the two pictures directly.
    // A new case with four arguments but no mask would break this shortcut.
    EXPECT_EQ(floatArg(out, c.args == 4 ? 3 : 2), 0.375f);
    EXPECT_EQ(roi(out, 0, {1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
  }
}

// Every kernel of every transition, at its two ends: the outgoing picture
// alone at 0, the incoming one alone at 1.
TEST_F(Transitions, EveryKernelShowsOnePictureAloneAtEachEnd) {
  const Colour kBlue{0, 0, 1, 1};
  for (const char* name : kTransitions) {
    FilterRef probe = make(name);
    auto attrs = probe->customAttributes();
    double modes = 1;
    // The slider's maximum is the highest mode, so a maximum of 5 means six modes, 0 to 5. A
    // filter that does not list inputMode is run once. A kernel added without raising the maximum
    // would not be reached here.
    if (attrs.count("inputMode")) modes = std::get<double>(attrs["inputMode"][kAttributeSliderMax]) + 1;
    for (int mode = 0; mode < int(modes); ++mode) {
      for (double p : {0.0, 1.0}) {
        SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode) + " at " + std::to_string(p));
        FilterRef f = make(name);
        f->setDefaults();
        f->setValue("inputMode", double(mode));
        f->setValue("inputImage", flat(kRed, 16, 16));
        f->setValue("inputTargetImage", flat(kBlue, 16, 16));
        // Because the ramp runs from 0 to 255, a picture wipe that switches its darkest or
        // brightest columns too early or too late fails at one of the ends.
        f->setValue("inputMaskImage", rampMask());
        f->setValue("inputFadeStatus", p);
        // The widest soft edges and rings, where the ends are hardest to reach.
        f->setValue("inputBlur", 1.0);
        f->setValue("inputSoftness", 1.0);
        f->setValue("inputRingWidth", 2.0);
        f->setValue("inputRingEdge", 0.5);
        f->setValue("inputSpread", 1.0);
        f->setValue("inputAdjust", 4.0);
        EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 16, 16}, p == 0 ? kRed : kBlue));
      }
    }
  }
}

TEST_F(Transitions, ColorBlendSwitchesPicturesAfterTheMiddle) {
  FilterRef f = make("ZEXFColorBlend");
  f->setDefaults();
  // Different extents again, since this filter's result takes the extent of whichever picture it
  // samples.
  Image a = flat(kRed, 16, 16), b = flat(kGreen, 32, 8);
  f->setValue("inputImage", a);
  f->setValue("inputTargetImage", b);
  // The factor is the distance from the middle, doubled: 0.25 gives 0.5 and 0.50001 gives 0.00002.
  // Exactly 0.5 still belongs to the outgoing picture. NaN goes to the incoming one, as it does
  // when the outgoing side is chosen by p <= 0.5, a comparison NaN fails.
  struct Case {
    double p;
    bool incoming;
    float factor;
  } cases[] = {{0, false, 1}, {0.25, false, 0.5f}, {0.5, false, 0}, {0.50001, true, 0.00002f},
               {1, true, 1},  {NAN, true, NAN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    f->setValue("inputFadeStatus", c.p);
    Image out = f->outputImage();
    EXPECT_EQ(kernelName(out), "ZEXFColorBlend_colorBlend");
    Image sampled = samplerArg(out, 0);
    EXPECT_TRUE(sampled.sameObject(c.incoming ? b : a));
    EXPECT_EQ(out.extent(), sampled.extent());
    // NaN is near nothing, not even itself, so it needs a check of its own.
    if (std::isnan(c.factor))
      EXPECT_TRUE(std::isnan(floatArg(out, 2)));
    else
      EXPECT_NEAR(floatArg(out, 2), c.factor, 1e-6);
    EXPECT_EQ(vecArg(out, 1), (std::vector<float>{1, 1, 1, 1}));
  }
  // The middle is the colour alone.
  f->setValue("inputColor", Colour{0, 0, 1, 1});
  // At 0.5 the factor is 0, so none of the red picture may remain in the blue.
  f->setValue("inputFadeStatus", 0.5);
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 16, 16}, {0, 0, 1, 1}));
}

TEST_F(Transitions, WipesRingValuesComeFromFiveDataBytesOrTheNumbers) {
  FilterRef f = make("ZEXFWipes");
  f->setDefaults();
  f->setValue("inputImage", flat(kRed, 16, 16));
  f->setValue("inputTargetImage", flat(kGreen, 16, 16));
  f->setValue("inputFadeStatus", 0.5);
  f->setValue("inputDivisions", 7.0);
  f->setValue("inputBlur", 0.25);
  f->setValue("inputRed", 0.1);
  f->setValue("inputGreen", 0.2);
  f->setValue("inputBlue", 0.3);
  f->setValue("inputRingWidth", 1.4);
  f->setValue("inputRingEdge", 0.125);

  // Mode 3 has no ring: after the pictures and the progress come just the divisions and the blur.
  f->setValue("inputMode", 3.0);
  Image bars = f->outputImage();
  ASSERT_EQ(argCount(bars), 5u);
  EXPECT_EQ(floatArg(bars, 3), 7.0f);
  EXPECT_EQ(floatArg(bars, 4), 0.25f);

  // Asks for a fresh output on each call, so it reflects the inputs set just before, and gathers
  // what follows the progress.
  auto ring = [&] {
    Image out = f->outputImage();
    std::vector<float> v;
    for (size_t i = 3; i < argCount(out); ++i) v.push_back(floatArg(out, i));
    return v;
  };
  f->setValue("inputMode", 4.0);
  // The ring edge is passed twice, first and last, around the colour and the width. The 7
  // divisions and the blur of 0.25 do not appear, so the argument at index 3 means something else
  // here than in mode 3.
  const std::vector<float> numbers{0.125f, 0.1f, 0.2f, 0.3f, 1.4f, 0.125f};
  EXPECT_EQ(ring(), numbers);
  f->setValue("inputData", Bytes{255, 0, 0, 255, 255});
  // A byte of 255 stands for the top of each range: 1 for a colour, 2 for the width and 0.5 for
  // the edge. The edge byte replaces both copies of the edge.
  EXPECT_EQ(ring(), (std::vector<float>{0.5f, 1, 0, 0, 2, 0.5f}));
  // Bytes beyond the five are not looked at; fewer than five, or data that
  // is not bytes, leave the numbers.
  f->setValue("inputData", Bytes{255, 0, 0, 255, 255, 9, 9});
  EXPECT_EQ(ring(), (std::vector<float>{0.5f, 1, 0, 0, 2, 0.5f}));
  // One byte short rejects the data as a whole; the four that are there are not mixed with the
  // numbers.
  f->setValue("inputData", Bytes{255, 0, 0, 255});
  EXPECT_EQ(ring(), numbers);
  // The length is spelled out because the text holds a zero byte, which would otherwise end it
  // after one character. The content equals the accepted five bytes, so only the type can cause
  // the fallback.
  f->setValue("inputData", std::string("\xff\x00\x00\xff\xff", 5));
  EXPECT_EQ(ring(), numbers);
}

TEST_F(Transitions, DissolvesPassTheCurvedAmountAndPixellateInTwoPasses) {
  FilterRef d = make("ZEXFDissolve");
  d->setValue("inputImage", flat(kRed, 8, 8));
  d->setValue("inputTargetImage", flat(kGreen, 8, 8));
  d->setValue("inputFadeStatus", 0.5);
  d->setValue("inputAdjust", 2.0);
  // The amount is the progress raised to inputAdjust: 0.5 squared is 0.25.
  EXPECT_EQ(floatArg(d->outputImage(), 2), 0.25f);

  FilterRef f = make("ZEXFDissolveWithPixels");
  Image a = flat(kRed, 64, 64);
  f->setValue("inputImage", a);
  f->setValue("inputTargetImage", flat(kGreen, 64, 64));
  f->setValue("inputAdjust", 2.0);
  struct Case {
    double p;
    float size;
  } cases[] = {{0, 0.02f}, {1, 0.02f}, {0.5, 100}, {0.25, 50}, {-3, 0.02f}, {NAN, 0.02f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    f->setValue("inputFadeStatus", c.p);
    Image out = f->outputImage();
    ASSERT_EQ(kernelName(out), "ZEXFDissolveWithPixels_pixellate");
    EXPECT_NEAR(floatArg(out, 1), c.size, 1e-4);
    // The dissolve comes first and its result is what gets pixellated, so the two pictures are
    // reached through this inner image.
    Image first = samplerArg(out, 0);
    EXPECT_EQ(kernelName(first), "ZEXFDissolveWithPixels_dissolve");
    EXPECT_TRUE(samplerArg(first, 0).sameObject(a));
    // NaN would fail any equality check, so for it only the block size is tested. The amount
    // itself is not clamped: a progress of -3 gives 9.
    if (!std::isnan(c.p)) {
      EXPECT_EQ(floatArg(first, 2), std::pow(float(c.p), 2.0f));
    }
  }
  f->setValue("inputFadeStatus", 0.5);
  Image out = f->outputImage();
  EXPECT_EQ(roi(out, 0, {0, 0, 64, 32}), (Rect{10, 10, 44, 12}));
  // Half-way the mix is 0.5 squared, in blocks of 100 pixels: one block here.
  auto px = read(out, {0, 0, 64, 64});
  // A quarter of green over red leaves 0.75 x 255, about 191, of red and 0.25 x 255, about 64, of
  // green.
  EXPECT_NEAR(px[0], 191, 2);
  EXPECT_NEAR(px[1], 64, 2);
  // The first and last pixels agree only if the whole picture fell into one block.
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), std::vector<uint8_t>(px.end() - 4, px.end()));
}

TEST_F(Transitions, CircularWipeCentresOnTheLargerPicture) {
  FilterRef f = make("ZEXFCircularWipe");
  f->setDefaults();
  EXPECT_FALSE(f->numberValue("inputFadeStatus"));  // not listed, so not defaulted
  f->setValue("inputImage", flat(kRed, 32, 16));
  f->setValue("inputTargetImage", flat(kGreen, 64, 32));
  f->setValue("inputSoftness", 0.5);
  Image out = f->outputImage();
  ASSERT_EQ(argCount(out), 6u);
  EXPECT_EQ(floatArg(out, 2), 0.0f);  // unset counts as 0
  EXPECT_EQ(floatArg(out, 3), 0.5f);
  // The size passed is the incoming picture's full 64 x 32, not half of it, while the extent
  // checked below remains that of the outgoing picture.
  EXPECT_EQ(floatArg(out, 4), 64.0f);
  EXPECT_EQ(floatArg(out, 5), 32.0f);
  EXPECT_EQ(out.extent(), (Rect{0, 0, 32, 16}));
  // Without a target the outgoing picture's size counts.
  f->setValue("inputTargetImage", FilterValue{});
  out = f->outputImage();
  EXPECT_EQ(floatArg(out, 4), 32.0f);
  EXPECT_EQ(floatArg(out, 5), 16.0f);
}

TEST_F(Transitions, PictureWipesStretchTheMaskAndFallBackToTheOutgoingPicture) {
  Image a = flat(kRed, 1920, 1080), b = flat(kGreen, 1920, 1080);
  Image mask = flat({0.5f, 0.5f, 0.5f, 1}, 512, 512);
  for (const char* name : {"ZEXFCustomWipe", "ZEXFFromLayer"}) {
    SCOPED_TRACE(name);
    const bool custom = std::string(name) == "ZEXFCustomWipe";
    FilterRef f = make(name);
    f->setDefaults();
    f->setValue("inputImage", a);
    f->setValue("inputTargetImage", b);
    f->setValue("inputMaskImage", mask);
    Image out = f->outputImage();
    Image m = samplerArg(out, 2);
    // The custom wipe reads its picture in sRGB; the layer wipe as it is.
    Image stretched = custom ? samplerArg(m, 0) : m;
    EXPECT_EQ(kernelName(m), custom ? "zf_workingToSRGB" : "");
    EXPECT_EQ(stretched.extent(), (Rect{0, 0, 1920, 1080}));
    // The stretch makes a new image, so the test looks at its input node to see that it was built
    // from the mask. The 512 x 512 mask is scaled 3.75 times across but about 2.11 times down: it
    // fills the frame and does not keep its shape.
    EXPECT_EQ(node(stretched).input, mask.node());

    f->setValue("inputMaskImage", FilterValue{});
    const std::string line = std::string("### ") + name + " - no wipe image!\n";
    // Two outputs are asked for to show that the message is printed on each request and not only
    // once. The outgoing picture stands in for the mask as it is, with neither the stretch nor the
    // sRGB step around it.
    std::string said = capture([&] {
      EXPECT_TRUE(samplerArg(f->outputImage(), 2).sameObject(a));
      EXPECT_TRUE(samplerArg(f->outputImage(), 2).sameObject(a));
    });
    EXPECT_EQ(said, line + line);
  }
}

TEST_F(Transitions, UnsetAndWronglyTypedInputsGiveAnEmptyPictureWithoutHarm) {
  for (const char* name : kTransitions) {
    SCOPED_TRACE(name);
    FilterRef f = make(name);
    f->setDefaults();
    f->setValue("inputFadeStatus", std::string("half"));
    f->setValue("inputMode", Colour{1, 1, 1, 1});
    Image out;
    // The picture wipes print their message about the absent mask here; capturing keeps it out of
    // the test's own output.
    capture([&] { out = f->outputImage(); });
    ASSERT_TRUE(out);
    EXPECT_TRUE(out.extent().isEmpty());
    // Only the outgoing picture: the incoming side is empty.
    f->setValue("inputImage", flat(kRed, 8, 8));
    capture([&] { out = f->outputImage(); });
    // For the colour blend this also shows that a progress of the wrong type counts as the
    // outgoing side, since the incoming one would give an empty extent.
    EXPECT_EQ(out.extent(), (Rect{0, 0, 8, 8}));
    // The pixels are not checked; the point is that drawing with an empty incoming side, and an
    // empty mask where there is one, runs to its end.
    read(out, {0, 0, 8, 8});
  }
}

}  // namespace
