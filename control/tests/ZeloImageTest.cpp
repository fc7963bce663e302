// A server's picture: the surface takes the source's proportions within the
// sent size, data is decoded only when asked for, bad data keeps the
// picture before.
#include <gtest/gtest.h>

#include "control/ZeloImage.h"
#include "control/tests/CaptureLog.h"
#include "control/tests/PngFixture.h"

namespace {

using namespace zelo;

std::vector<uint8_t> Solid(int w, int h, std::array<uint8_t, 4> rgba) {
  std::vector<uint8_t> p;
  for (int i = 0; i < w * h; ++i) p.insert(p.end(), rgba.begin(), rgba.end());
  return controltest::MakePng(w, h, p);
}

TEST(ZeloImagePicture, TheSurfaceHasTheSourcesProportions) {
  struct Case {
    Size2D sent, source, surface;
  };
  // The source fits whole within the sent size and the free side is rounded to nearest: 1080x1920
  // in 160x120 is held by the height, 120 * 1080 / 1920 = 67.5, which gives 68, while 100 * 100 /
  // 300 = 33.3 gives 33.
  const Case cases[] = {
      {{160, 90}, {1920, 1080}, {160, 90}},
      {{160, 120}, {1920, 1080}, {160, 90}},
      {{160, 120}, {1080, 1920}, {68, 120}},
      {{100, 100}, {300, 100}, {100, 33}},
  };
  for (const Case& c : cases) {
    ZeloImage image(1);
    image.setImageSize(c.sent);
    image.setOriginalSize(c.source);
    // The 8x8 data is square, unlike the sources, so the surface can only take its shape from
    // setOriginalSize.
    image.setImageData(Solid(8, 8, {10, 20, 30, 255}));
    const RgbaImage* picture = image.cg_image();
    ASSERT_TRUE(picture);
    EXPECT_EQ(image.ctxSize(), c.surface) << c.sent.width << "x" << c.sent.height;
    EXPECT_EQ(picture->width, c.surface.width);
    EXPECT_FALSE(image.imageData()) << "the data was taken";
  }
}

TEST(ZeloImagePicture, PixelsArePremultipliedAndBadDataKeepsThePicture) {
  ZeloImage image(0);
  image.setImageSize({2, 2});
  image.setOriginalSize({2, 2});
  EXPECT_FALSE(image.cg_image()) << "no picture before data";
  image.setImageData(Solid(2, 2, {200, 100, 50, 128}));
  const RgbaImage* picture = image.cg_image();
  ASSERT_TRUE(picture);
  // Colour is stored multiplied by alpha: 200 * 128 / 255 is 100 in whole numbers, and the margin
  // of 1 leaves the rounding open.
  EXPECT_NEAR(picture->pixels[0], 200 * 128 / 255, 1);
  EXPECT_NEAR(picture->pixels[1], 100 * 128 / 255, 1);
  EXPECT_EQ(picture->pixels[3], 128);
  EXPECT_EQ(image.wanted(), 4) << "5 after a use, one step down";

  image.setImageData({1, 2, 3, 4});  // not a picture
  EXPECT_EQ(image.cg_image()->pixels[3], 128);
  // A zero size divides nothing: the data is dropped, the picture stays.
  controltest::CaptureLog log;
  // The new data is opaque, so an alpha still at 128 proves that the earlier picture was kept.
  image.setImageSize({0, 90});
  image.setImageData(Solid(2, 2, {0, 0, 0, 255}));
  EXPECT_EQ(image.cg_image()->pixels[3], 128);
  EXPECT_FALSE(image.imageData());
  EXPECT_TRUE(log.contains("data dropped"));
  image.setImageSize({2, 2});
  image.setOriginalSize({0, 0});
  image.setImageData(Solid(2, 2, {0, 0, 0, 255}));
  EXPECT_EQ(image.cg_image()->pixels[3], 128);

  // The rectangle a picture fills, by its source's proportions.
  image.setOriginalSize({200, 100});
  // 200x100 is twice as wide as high, so in a 100x100 square the width fills and the height is 50.
  const Rect2D r = image.getCenteredRect({0, 0, 100, 100});
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 50);
  ZeloImage none;
  EXPECT_EQ(none.getCenteredRect({1, 2, 3, 4}), (Rect2D{1, 2, 3, 4}));
  EXPECT_FALSE(none.cv_image());
}

TEST(ChangeIncrements, ANewRecordDiffersFromEveryServer) {
  ChangeIncrementsDict d;
  // The record is made on first asking and returned by reference: the 5 written through c is found
  // again under the same name, while another name gets its own.
  ServerChanges& c = d.changesForZelo("Zelo A");
  EXPECT_EQ(c.address, -1);
  EXPECT_EQ(c.name, -1);
  EXPECT_EQ(c._waitingForGeneralStatus, 1);
  c.address = 5;
  EXPECT_EQ(d.changesForZelo("Zelo A").address, 5);
  EXPECT_EQ(d.changesForZelo("Zelo B").address, -1);
}

}  // namespace
