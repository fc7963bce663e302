// Nine-part drawing, the off-screen canvas and stretch images, drawn into
// pictures and read back; the canvas's texture upload on the headless GL
// device.
#include <gtest/gtest.h>

#include <QPainter>

#include "platform/gpu/GLHeaders.h"
#include "testkit/GLFixture.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/StretchDrawing.h"
#include "ui/toolkit/StretchGeometry.h"
#include "ui/toolkit/StretchImage.h"

namespace {

using namespace zelo;

// Every pixel tells where it came from.
QImage Picture(int w, int h) {
  // Red encodes the column and green the row. The factors keep a 40 x 20 picture in range (39 * 6
  // = 234, 19 * 12 = 228), so no two pixels are equal; a picture wider than 43 or higher than 22
  // would overflow a channel.
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(x * 6, y * 12, 77));
  return img;
}

// Cuts the picture with caps of 8 x 8 and draws the parts over a canvas of fw x fh. The flip
// height 0 means upright drawing.
QImage DrawParts(const QImage& picture, int fw, int fh) {
  const auto parts = CreateStretchImageParts(picture, 8, 8);
  QImage out = MakeCanvas(fw, fh);
  QPainter p(&out);
  DrawStretchImageParts(*parts, p, 0, picture.width(), picture.height(), 8, 8, {0, 0, double(fw), double(fh)});
  return out;
}

TEST(StretchParts, CornersKeepTheirPixelsAndOnlyTheMiddleStretches) {
  const QImage picture = Picture(40, 20);
  const QImage wide = DrawParts(picture, 100, 20);
  // At 100 wide the right cap starts at 100 - 8 = 92 and comes from column 40 - 8 = 32. Everything
  // between is column 8 repeated, so the picture's other middle columns don't appear.
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(wide.pixel(x, y), picture.pixel(x, y)) << x << "," << y;
      ASSERT_EQ(wide.pixel(92 + x, y), picture.pixel(32 + x, y)) << x << "," << y;
    }
    for (int x = 8; x < 92; ++x) ASSERT_EQ(wide.pixel(x, y), picture.pixel(8, y)) << x << "," << y;
  }
  const QImage tall = DrawParts(picture, 100, 30);
  // One column is sampled in the middle and the others in the caps; column 95 maps to 95 - 60 =
  // 35. The lower band is not 8 but 20 - 8 = 12 rows high, so it starts at 30 - 12 = 18 and row 18
  // shows source row 8.
  for (int x : {0, 5, 50, 95}) {
    const int sx = x < 8 ? x : x >= 92 ? x - 60 : 8;
    for (int y = 0; y < 8; ++y) ASSERT_EQ(tall.pixel(x, y), picture.pixel(sx, y)) << x << "," << y;
    for (int y = 8; y < 18; ++y) ASSERT_EQ(tall.pixel(x, y), picture.pixel(sx, 8)) << x << "," << y;
    for (int y = 18; y < 30; ++y) ASSERT_EQ(tall.pixel(x, y), picture.pixel(sx, y - 10)) << x << "," << y;
  }
  // Narrower than both caps: the right corner lies over the left one, no middle.
  const QImage narrow = DrawParts(picture, 12, 20);
  // The right cap starts at 12 - 8 = 4 and is drawn after the left one, so just columns 0 to 3 of
  // the left cap stay visible. Column 4 shows source column 32.
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 4; ++x) ASSERT_EQ(narrow.pixel(x, y), picture.pixel(x, y));
    for (int x = 4; x < 12; ++x) ASSERT_EQ(narrow.pixel(x, y), picture.pixel(x + 28, y));
  }
}

TEST(StretchParts, FlippedDrawingMirrorsWithinTheFlipHeight) {
  const QImage picture = Picture(40, 20);
  const auto parts = CreateStretchImageParts(picture, 8, 8);
  QImage out = MakeCanvas(40, 20);
  QPainter p(&out);
  // With a flip height of 20, row y of the result shows source row 19 - y. The frame has the
  // picture's own size, so nothing stretches and the mirroring can be checked alone.
  DrawStretchImageParts(*parts, p, 20, 40, 20, 8, 8, {0, 0, 40, 20});
  p.end();
  for (int y = 0; y < 20; ++y) EXPECT_EQ(out.pixel(3, y), picture.pixel(3, 19 - y)) << y;
  QImage flipped = MakeCanvas(40, 20);
  QPainter q(&flipped);
  DrawCGImageFlipped(q, picture, {0, 0, 40, 20});
  q.end();
  EXPECT_EQ(flipped.pixel(7, 0), picture.pixel(7, 19));
}

TEST(GLTextureCtx, SizeLockAndRounds) {
  // Fractional sizes round up, 10.2 to 11, so the canvas covers the whole requested area.
  GLTextureCtx ctx(10.2, 5);
  EXPECT_EQ(ctx.width(), 11);
  EXPECT_EQ(ctx.height(), 5);
  // An unlock without a lock must do nothing and leave no picture behind.
  ctx.unlockFocusAndDraw(false);  // never locked
  EXPECT_TRUE(ctx.cgImageRef().isNull());
  EXPECT_TRUE(ctx.nsImage().isNull());

  QPainter* p = ctx.lockFocusAndClear();
  ASSERT_TRUE(p);
  // Locking makes the canvas painter the current one. setFill takes no painter and works on the
  // current context, so it depends on this.
  EXPECT_EQ(GraphicsContext::current(), p);
  Color::colorWithCalibratedRed(1, 0, 0, 1)->setFill();
  // Without this the default pen would outline the rectangle in black.
  p->setPen(Qt::NoPen);
  p->drawRect(0, 0, 11, 5);
  ctx.unlockFocusAndDraw(false);
  EXPECT_EQ(GraphicsContext::current(), nullptr);
  // Kept as a value across the second round: clearing the canvas must not change pictures handed
  // out earlier.
  const QImage first = ctx.cgImageRef();
  EXPECT_EQ(first.size(), QSize(11, 5));
  EXPECT_EQ(first.pixelColor(5, 2), QColor(Qt::red));
  ctx.lockFocusAndClear();
  ctx.unlockFocusAndDraw(false);
  EXPECT_EQ(ctx.cgImageRef().pixelColor(5, 2).alpha(), 0);  // the second round starts clear
  EXPECT_EQ(first.pixelColor(5, 2), QColor(Qt::red));

  // A canvas without area yields no painter, so callers must check for null. Unlocking it
  // afterwards is still allowed.
  GLTextureCtx empty(0, 5);
  EXPECT_EQ(empty.lockFocusAndClear(), nullptr);
  empty.unlockFocusAndDraw(false);
  EXPECT_TRUE(empty.cgImageRef().isNull());
}

TEST(StretchImage, CapSizes) {
  // The expected heights are a quarter of the image's, but at least 8: 40 gives 10, 20 gives 8.
  // The widths are a quarter of the image's, held to the sum of both ends and then to at least 8:
  // 100 gives 25, cut to 20; 60 gives 15; 200 with ends of 2 gives 4, raised to 8.
  const struct {
    int left, right, w, h, cw, ch;
  } cases[] = {{6, 6, 16, 40, 8, 10}, {10, 10, 100, 20, 20, 8}, {10, 10, 60, 20, 15, 8}, {2, 2, 200, 36, 8, 9}};
  for (const auto& c : cases) {
    const StretchCaps caps = StretchImageCaps(c.left, c.right, c.w, c.h);
    EXPECT_EQ(caps.width, c.cw) << c.w << "x" << c.h;
    EXPECT_EQ(caps.height, c.ch) << c.w << "x" << c.h;
  }
}

std::unique_ptr<StretchImage> DrawnStretchImage(int left, int right, int w, int h) {
  // Draws the test picture onto the image's own canvas. The unlock passes false, so no texture
  // upload takes place and no GL context is needed.
  auto image = std::make_unique<StretchImage>(left, right, w, h);
  QPainter* p = image->lockFocusAndClear();
  p->drawImage(0, 0, Picture(w, h));
  image->unlockFocusAndDraw(false);
  return image;
}

TEST(StretchImage, OwnSizeUsesTheUnstretchedLayerAndFiveSizesAreCached) {
  auto image = DrawnStretchImage(8, 8, 40, 20);
  QImage out = MakeCanvas(200, 200);
  QPainter p(&out);
  image->drawCGImageInFrame({3, 4, 40, 20}, p);
  EXPECT_EQ(image->lastDraw(), StretchImage::LastDraw::kDefaultLayer);
  // Five widths, 50 to 54, fill the cache. Each is new, and each first draw already goes through a
  // cached layer.
  for (int k = 0; k < 5; ++k) {
    image->drawCGImageInFrame({0, 30, 50.0 + k, 20}, p);
    EXPECT_EQ(image->lastDraw(), StretchImage::LastDraw::kCachedLayer) << k;
  }
  EXPECT_EQ(image->cachedLayerCount(), 5);
  // With the cache full, a sixth size is drawn directly. The second pass shows that it is not let
  // in later and that it pushes nothing out.
  for (int again = 0; again < 2; ++again) {
    image->drawCGImageInFrame({0, 60, 120, 30}, p);
    EXPECT_EQ(image->lastDraw(), StretchImage::LastDraw::kDirect);
  }
  // The size 52 x 20 was cached in the loop and must still be found after the direct draws.
  image->drawCGImageInFrame({0, 100, 52, 20}, p);
  EXPECT_EQ(image->lastDraw(), StretchImage::LastDraw::kCachedLayer);
  p.end();
  const QImage picture = Picture(40, 20);
  // Drawn at (3, 4) in its own size, so a source pixel just moves by that offset.
  EXPECT_EQ(out.pixel(3 + 5, 4 + 7), picture.pixel(5, 7));
  EXPECT_EQ(out.pixel(60, 70), picture.pixel(10, 8));  // the direct draw's stretched centre (caps 10 x 8)
  EXPECT_EQ(out.pixel(115, 85), picture.pixel(35, 15));  // its lower right corner band
  // Nothing drawn yet, or a frame without area: nothing happens.
  StretchImage blank(8, 8, 40, 20);
  // An image that was never drawn into has nothing to stretch and reports kNone.
  blank.drawCGImageInFrame({0, 0, 50, 20}, p);
  EXPECT_EQ(blank.lastDraw(), StretchImage::LastDraw::kNone);
  // The result of the earlier draw is reset too, so lastDraw describes the latest call even when
  // that call drew nothing.
  image->drawCGImageInFrame({0, 0, 0, 20}, p);
  EXPECT_EQ(image->lastDraw(), StretchImage::LastDraw::kNone);
}

TEST(StretchImage, EndPiecesAndThreePieces) {
  // Flags 2 on a frame narrower than both ends: only the left end.
  const auto narrow = EndPieces({10.7, 5, 12.9, 20}, 2, 8, 8, 40, 20);
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0].source, (Rect2D{0, 0, 8, 20}));
  EXPECT_EQ(narrow[0].destination, (Rect2D{10, 5, 8, 20}));
  const auto wide = EndPieces({0, 5, 50, 20}, 2, 8, 8, 40, 20);
  ASSERT_EQ(wide.size(), 2u);
  // The middle comes from the single column 9 and is stretched over the remaining 50 - 8 = 42.
  // Flags 2 draws no right end even when there is room for it.
  EXPECT_EQ(wide[1].source, (Rect2D{9, 0, 1, 20}));
  EXPECT_EQ(wide[1].destination, (Rect2D{8, 5, 42, 20}));
  // Flags 4 asks for the right end, cut from x = 40 - 6 = 34. The frame's 10 is less than 8 + 6,
  // so the end stands alone, at the frame's left edge.
  const auto right = EndPieces({30, 5, 10, 20}, 4, 8, 6, 40, 20);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].source, (Rect2D{34, 0, 6, 20}));
  EXPECT_EQ(right[0].destination, (Rect2D{30, 5, 6, 20}));

  // The width 5 is raised to 8 + 8 = 16, so the right end starts at 10 + 8 = 18 and no middle is
  // left between the two.
  const auto three = ThreePieces(10, 5, 8, 8, 40, 20);  // raised to the ends' width
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[1].destination, (Rect2D{18, 0, 8, 20}));

  auto image = DrawnStretchImage(8, 8, 40, 20);
  QImage out = MakeCanvas(100, 30);
  QPainter p(&out);
  image->drawCGImageInFrame({10, 0, 12, 20}, 2, p);
  p.end();
  const QImage picture = Picture(40, 20);
  EXPECT_EQ(out.pixel(13, 4), picture.pixel(3, 4));
  // The left end covers x from 10 to 17. Column 19 is inside the frame but must stay transparent.
  EXPECT_EQ(out.pixel(19, 4), 0u);
}

TEST(StretchImage, TextureQuads) {
  // The right end comes first, then the left one, the middle and the extra piece. The middle uses
  // one texture position, 10 / 40, at both edges, so it repeats a single column. The extra piece,
  // 4 wide from source x = 20, lies against the right end at 64 - 4 = 60, on top of the middle,
  // and therefore has to be last.
  const auto quads = TextureQuads(10, 60, 1, 8, 6, 40, 20, 4, true);
  ASSERT_EQ(quads.size(), 4u);
  EXPECT_EQ(quads[0], (TextureQuad{64, 70, 34 / 40.0, 1}));
  EXPECT_EQ(quads[1], (TextureQuad{10, 18, 0, 8 / 40.0}));
  EXPECT_EQ(quads[2], (TextureQuad{18, 64, 10 / 40.0, 10 / 40.0}));
  EXPECT_EQ(quads[3], (TextureQuad{60, 64, 20 / 40.0, 24 / 40.0}));
  // At width 5 there is no room for a middle, and with 0 as third argument there is no extra
  // piece, so just the two ends remain.
  EXPECT_EQ(TextureQuads(10, 5, 0, 8, 6, 40, 20, 4, false).size(), 2u);
  StretchImage image(8, 6, 40, 20);
  image.setExtraX(20, 4);
  // Before setupTextureMatrix the coordinates are in pixels (34); after it they are fractions of
  // the width (34 / 40).
  EXPECT_EQ(image.drawGLTexture(10, 60, 1)[0].s0, 34);
  image.setupTextureMatrix();
  EXPECT_EQ(image.drawGLTexture(10, 60, 1)[0].s0, 34 / 40.0);
}

// The fixture supplies the GL context that the calls below need; the other tests in this group
// draw without one.
class CanvasUpload : public testkit::GLFixture {};

TEST_F(CanvasUpload, UnlockWithUploadFillsTheBound2DTexture) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // The upload goes into whichever 2D texture is bound when the canvas is unlocked, so the binding
  // has to come first.
  glBindTexture(GL_TEXTURE_2D, texture);
  GLTextureCtx ctx(3, 2);
  QPainter* p = ctx.lockFocusAndClear();
  // The top row is red and the bottom row blue, so a flipped upload or swapped colour channels
  // would show up in the bytes read back.
  p->fillRect(0, 0, 3, 1, QColor(255, 0, 0));
  p->fillRect(0, 1, 3, 1, QColor(0, 0, 255, 255));
  ctx.unlockFocusAndDraw(true);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // The filler 0xEE differs from every expected byte, so data that was not written can't pass by
  // chance.
  std::vector<uint8_t> px(3 * 2 * 4, 0xEE);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  EXPECT_EQ((std::vector<uint8_t>(px.begin(), px.begin() + 4)), (std::vector<uint8_t>{255, 0, 0, 255}));
  // A row is 3 * 4 = 12 bytes, so the second row starts at byte 12. Blue there means that the
  // canvas's top row is the texture's first.
  EXPECT_EQ((std::vector<uint8_t>(px.begin() + 12, px.begin() + 16)), (std::vector<uint8_t>{0, 0, 255, 255}));
  GLint filter = 0, wrap = 0, maxLevel = -1;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  EXPECT_EQ(filter, GL_NEAREST);
  EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
  // There is one level and no mipmaps; capping the level at 0 makes the texture complete with just
  // that one.
  EXPECT_EQ(maxLevel, 0);
  glDeleteTextures(1, &texture);
}

}  // namespace
