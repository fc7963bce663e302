// A server's picture drawn with Qt into a rectangle, upright or flipped.
#include "ui/control/ZeloImageDrawing.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "control/tests/PngFixture.h"

namespace {

using namespace zelo;

// A 1 x 2 picture: red on top of blue.
void RedOverBlue(ZeloImage& image) {
  // Both sizes match the PNG made below, one pixel wide and two high.
  image.setImageSize({1, 2});
  image.setOriginalSize({1, 2});
  image.setImageData(controltest::MakePng(1, 2, {255, 0, 0, 255, 0, 0, 255, 255}));
}

QImage Draw(ZeloImage& image, bool flipped) {
  QImage target(10, 20, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  QPainter p(&target);
  DrawZeloImage(p, image, QRectF(0, 0, 10, 20), flipped);
  // Ends the painting before the image is returned, as a painter must not still be active on an
  // image that is handed on.
  p.end();
  return target;
}

TEST(ZeloImageDrawing, UprightAndFlipped) {
  ZeloImage upright;
  RedOverBlue(upright);
  QImage u = Draw(upright, false);
  // Scaled to 10 x 20, each source pixel covers ten rows. Rows 2 and 17 lie well inside the
  // halves, away from the seam at row 10 where smoothing could mix the colours.
  EXPECT_EQ(QColor(u.pixel(5, 2)).red(), 255);
  EXPECT_EQ(QColor(u.pixel(5, 17)).blue(), 255);
  ZeloImage flipped;
  RedOverBlue(flipped);
  QImage f = Draw(flipped, true);
  EXPECT_EQ(QColor(f.pixel(5, 2)).blue(), 255);
  EXPECT_EQ(QColor(f.pixel(5, 17)).red(), 255);
  ZeloImage none;
  QImage n = Draw(none, false);
  EXPECT_EQ(n.pixel(5, 5), QColor(Qt::black).rgb()) << "nothing without a picture";
  EXPECT_TRUE(ZeloImageToQImage(nullptr).isNull());
}

}  // namespace
