// The timecode burn-in: the text, the box, the canvas of each filter and the mix.
#include <gtest/gtest.h>

#include "effects/tests/EffectsTestKit.h"
#include "platform/imagefilter/Canvas.h"

using namespace fxtest;

namespace {

class Burnin : public FilterFixture {
 protected:
  FilterRef burnin(Image picture, double timecode, double size = 0, double x = 0, double y = 0) {
    FilterRef f = make("ZE_TimecodeBurnin");
    f->setDefaults();
    f->setValue("inputImage", picture);
    f->setValue("inputTimecode", timecode);
    f->setValue("input2", size);
    f->setValue("input3", x);
    f->setValue("input4", y);
    return f;
  }
  // The picture with the box, before the mix: the text picture over the source.
  static Image textPicture(const Image& out) {
    Image over = samplerArg(out, 1);
    EXPECT_EQ(kernelName(over), "zf_sourceOver");
    return samplerArg(over, 0);
  }
  // What the box of `text` at (x, y) looks like on a w x h canvas.
  std::vector<uint8_t> drawn(int w, int h, const std::string& text, double scale, double x, double y) {
    std::int32_t status = 0;
    auto buffer = PixelBuffer::create(MemoryFormat::ARGB8, w, h, &status);
    buffer->lock();
    {
      Canvas canvas(*buffer);
      canvas.fillRect({x, y, 150 * scale, 26 * scale}, {0.25f, 0.25f, 0.25f, 0.75f}, BlendMode::Copy);
      canvas.drawText(text, "Menlo", 20 * scale, x + 9 * scale, y + 5 * scale, {1, 1, 1, 1});
    }
    buffer->unlock();
    return read(buffer->image(), {0, 0, double(w), double(h)});
  }
};

TEST_F(Burnin, TimecodeTextAsHoursMinutesSecondsFrames) {
  struct Case {
    double ns;
    const char* text;
  } cases[] = {{3723500000000.0, "01:02:03:15"},
               {90000000000000.0, "25:00:00:00"},  // hours are not wrapped
               {999999999.0, "00:00:00:29"},
               {-5e9, "00:00:00:00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FilterRef f = burnin(flat(kRed, 200, 40), c.ns);
    EXPECT_EQ(read(textPicture(f->outputImage()), {0, 0, 200, 40}), drawn(200, 40, c.text, 1, 0, 0));
  }
  // A timecode that is not a number counts as zero.
  FilterRef f = burnin(flat(kRed, 200, 40), 0);
  f->setValue("inputTimecode", std::string("01:00:00:00"));
  EXPECT_EQ(read(textPicture(f->outputImage()), {0, 0, 200, 40}), drawn(200, 40, "00:00:00:00", 1, 0, 0));
}

TEST_F(Burnin, SizeAndPlaceOfTheBox) {
  struct Case {
    double size, x, y;
    double scale, boxX, boxY;
  } cases[] = {{0, 0, 0, 1, 0, 0},   {0, 255, 255, 1, 650, 174}, {0, 255, 0, 1, 650, 0},
               {255, 0, 0, 5, 0, 0}, {255, 255, 255, 5, 50, 70}, {127.5, 127.5, 127.5, 3, 175, 61}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.x) + ", " + std::to_string(c.y));
    FilterRef f = burnin(flat(kRed, 800, 200), 3723500000000.0, c.size, c.x, c.y);
    EXPECT_EQ(read(textPicture(f->outputImage()), {0, 0, 800, 200}),
              drawn(800, 200, "01:02:03:15", c.scale, c.boxX, c.boxY));
  }
  // The box itself is grey 0.25 at three-quarter opacity, in copy mode.
  FilterRef f = burnin(flat(kRed, 800, 200), 0, 255);
  auto px = read(textPicture(f->outputImage()), {0, 0, 4, 4});
  EXPECT_NEAR(px[3], 191, 1);
  EXPECT_NEAR(px[0] / 255.0 / (px[3] / 255.0), 0.25, 1.0 / 255);
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[0], px[2]);
}

TEST_F(Burnin, MixesTheBoxOverTheSourceByInput1) {
  Image a = flat(kRed, 200, 40);
  FilterRef f = burnin(a, 0);
  for (double m : {0.0, 255.0, 80.0}) {
    f->setValue("input1", m);
    Image out = f->outputImage();
    ASSERT_EQ(kernelName(out), "ZE_TimecodeBurnin_mixer");
    EXPECT_EQ(node(out).kernel->kind(), KernelKind::Colour);
    EXPECT_TRUE(samplerArg(out, 0).sameObject(a));
    EXPECT_TRUE(samplerArg(samplerArg(out, 1), 1).sameObject(a));  // the text over the source
    EXPECT_NEAR(floatArg(out, 2), m / 255, 1e-6);
    EXPECT_EQ(out.extent(), a.extent());
  }
  f->setValue("input1", 0.0);
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 8, 8}, kRed));
  f->setValue("input1", 255.0);
  // Outside the box the source shows; in it, the box over red.
  EXPECT_TRUE(allNear(f->outputImage(), {160, 30, 8, 8}, kRed));
  EXPECT_TRUE(allNear(f->outputImage(), {0, 0, 4, 4}, {0.4375f, 0.1875f, 0.1875f, 1}));
}

// The output is drawn as the box, scaled by the mix, over the picture:
// read back it is the mixer's own recipe (drawn without the substitute)
// within a level, over a patterned picture, at each mix and in two corners.
TEST_F(Burnin, TheDrawnOutputIsTheMixersRecipe) {
  const int W = 300, H = 80;
  std::vector<std::uint8_t> px(std::size_t(W) * H * 4);
  for (int i = 0; i < W * H; ++i) {
    std::uint8_t* p = &px[std::size_t(i) * 4];
    p[0] = std::uint8_t(i * 7 % 256), p[1] = std::uint8_t(i / W * 3), p[2] = std::uint8_t(i * 11 % 256),
    p[3] = 255;
  }
  const Image picture = memoryPicture(px, W, H);
  const Rect b{0, 0, double(W), double(H)};
  for (double corner : {0.0, 255.0})
    for (double m : {0.0, 80.0, 200.0, 255.0}) {
      SCOPED_TRACE(testing::Message() << "mix " << m << ", corner " << corner);
      FilterRef f = burnin(picture, 3723500000000.0, 0, corner, corner);
      f->setValue("input1", m);
      Image out = f->outputImage();
      ASSERT_TRUE(out.node()->drawnAs);
      auto recipe = std::make_shared<ImageNode>(*out.node());
      recipe->drawnAs = nullptr;
      auto fast = read(out, b), slow = read(Image(recipe), b);
      int worst = 0;
      for (std::size_t i = 0; i < fast.size(); ++i)
        worst = std::max(worst, std::abs(int(fast[i]) - int(slow[i])));
      EXPECT_LE(worst, 1);
    }
}

TEST_F(Burnin, EachFilterHasItsOwnCanvasOfThePicturesSize) {
  FilterRef small = burnin(flat(kRed, 200, 40), 0, 0, 255, 255);
  FilterRef large = burnin(flat(kRed, 400, 100), 0, 0, 255, 255);
  Image first = small->outputImage(), second = large->outputImage();
  // Both outputs drawn after both filters ran: neither box moved.
  EXPECT_EQ(read(textPicture(first), {0, 0, 200, 40}), drawn(200, 40, "00:00:00:00", 1, 50, 14));
  EXPECT_EQ(read(textPicture(second), {0, 0, 400, 100}), drawn(400, 100, "00:00:00:00", 1, 250, 74));
  // A picture of another size makes the canvas again.
  small->setValue("inputImage", flat(kRed, 300, 60));
  EXPECT_EQ(read(textPicture(small->outputImage()), {0, 0, 300, 60}),
            drawn(300, 60, "00:00:00:00", 1, 150, 34));
  // A box larger than the canvas sits at its origin.
  small->setValue("inputImage", flat(kRed, 100, 20));
  EXPECT_EQ(read(textPicture(small->outputImage()), {0, 0, 100, 20}), drawn(100, 20, "00:00:00:00", 1, 0, 0));
}

TEST_F(Burnin, WithoutACanvasAMagentaMarkShowsAndTheNextOutputTriesAgain) {
  FilterRef f = burnin(Image(), 0);
  Image out = f->outputImage();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out.extent().isEmpty());
  Image mark = textPicture(out);
  auto size = measureText("00:00:00:00", "Menlo", 20);
  EXPECT_EQ(mark.extent(), (Rect{50, 50, std::floor(size.width), std::floor(size.height)}));
  EXPECT_TRUE(allNear(mark, {50, 50, 4, 4}, {0.5f, 0, 0.5f, 0.5f}));

  f->setValue("inputImage", flat(kRed, 200, 40));
  EXPECT_EQ(read(textPicture(f->outputImage()), {0, 0, 200, 40}), drawn(200, 40, "00:00:00:00", 1, 0, 0));
}

}  // namespace
