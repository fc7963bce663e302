// Unscaled text labels: the label maths on their own, and the rendering and
// upload on a headless GL context with the texture read back.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

#include "core/tests/LogTestSupport.h"
#include "platform/gpu/GLHeaders.h"
#include "testkit/GLFixture.h"
#include "ui/toolkit/GLStringUnscaled.h"

namespace {

using namespace zelo;

// Checks the label code on two levels. Two tests feed rotation matrices and text sizes into the
// layout functions and compare numbers, with no GL needed; the rest derive from a fixture owning
// one rectangle texture. There a label is given text with updateWithString, which renders a
// picture, then drawn with drawGLunscaled, which uploads the picture when needed and hands out a
// quad. The tests follow this through the render and upload counters and by reading the texture
// back, so the order of update and draw calls matters to every expected count.
TEST(LabelMaths, QuarterTurnsGiveExactMatrices) {
  struct Case {
    double degrees, c, s;
  };
  // The angles include negative ones and ones past a full turn, so equivalent turns must agree:
  // 450 gives the same matrix as 90, and -90 the same as 270.
  for (const Case& k : {Case{0, 1, 0}, Case{90, 0, 1}, Case{180, -1, 0}, Case{270, 0, -1}, Case{-90, 0, -1},
                        Case{-270, 0, 1}, Case{360, 1, 0}, Case{450, 0, 1}, Case{-180, -1, 0}}) {
    SCOPED_TRACE(k.degrees);
    const RotationMatrix2D m = LabelRotationMatrix(k.degrees);
    // Exact equality is deliberate. Plain std::cos of a quarter turn in radians gives about 6e-17
    // rather than 0, which would fail here. The matrix is stored by rows as c, -s, s, c.
    EXPECT_EQ(m.m[0], k.c);
    EXPECT_EQ(m.m[1], -k.s);
    EXPECT_EQ(m.m[2], k.s);
    EXPECT_EQ(m.m[3], k.c);
  }
  const RotationMatrix2D m = LabelRotationMatrix(30);
  EXPECT_NEAR(m.cosine(), std::sqrt(3.0) / 2, 1e-12);
  EXPECT_NEAR(m.sine(), 0.5, 1e-12);
}

// The square's side is width plus height, 40 + 10 = 50, so its middle is at 25. The rotation
// offset centres the unturned text: (50 - 40) / 2 = 5 and (50 - 10) / 2 = 20. After the quarter
// turn the text is 10 wide and 40 high, so its corners lie at 25 ± 5 across and 25 ± 20 along.
TEST(LabelMaths, ATurnedTextIsCentredInItsSquare) {
  const LabelGeometry g = LayoutLabel({40, 10}, LabelRotationMatrix(90), true);
  EXPECT_EQ(g.size, (Size2D{50, 50}));
  EXPECT_EQ(g.midPoint, (Point2D{25, 25}));
  EXPECT_EQ(g.rotationOffset, (Point2D{5, 20}));
  EXPECT_EQ(g.attrStrVerts[0], (Point2D{20, 45}));
  EXPECT_EQ(g.attrStrVerts[1], (Point2D{30, 45}));
  EXPECT_EQ(g.attrStrVerts[2], (Point2D{30, 5}));
  EXPECT_EQ(g.attrStrVerts[3], (Point2D{20, 5}));
  // Not turned: the text's own rectangle, rounded outwards.
  const LabelGeometry plain = LayoutLabel({39.2, 9.5}, LabelRotationMatrix(0), false);
  EXPECT_EQ(plain.size, (Size2D{40, 10}));
  EXPECT_EQ(plain.attrStrVerts[2], (Point2D{40, 10}));
  EXPECT_TRUE(LayoutLabel({0, 12}, LabelRotationMatrix(0), false).empty());
}

// The outputs editor's test lives above the toolkit; this one stands in.
bool EvenOdd(const Point2D* p, int n, double x, double y, Point2D) {
  bool inside = false;
  // Counts the edges crossed to the right of the point; an odd count means inside. For a rectangle
  // from x 0 to 400, x = 100 crosses only the right edge, while x = -5 crosses both. Comparing the
  // two ends with the same strict test skips horizontal edges, which would otherwise divide by
  // zero, and counts a shared vertex once.
  for (int i = 0, j = n - 1; i < n; j = i++)
    if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
      inside = !inside;
  return inside;
}

// The corner order matters to the anchor tests, which index into it: 1 is (x, maxY) and 2 is
// (maxX, maxY).
Quad Corners(const Rect2D& r) {
  return {Point2D{r.x, r.y}, Point2D{r.x, r.maxY()}, Point2D{r.maxX(), r.maxY()}, Point2D{r.maxX(), r.y}};
}

class LabelTexture : public testkit::GLFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because glGenTextures needs a current context; TearDown runs in
    // the reverse order for the same reason.
    GLFixture::SetUp();
    glGenTextures(1, &texture_);
    SetPointInPolygonHook(EvenOdd);
  }
  void TearDown() override {
    // The hook is shared beyond this fixture, so it is cleared rather than left pointing at
    // EvenOdd for later tests.
    SetPointInPolygonHook(nullptr);
    glDeleteTextures(1, &texture_);
    GLFixture::TearDown();
  }
  QSize textureSize() {
    glBindTexture(GL_TEXTURE_RECTANGLE, texture_);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return {w, h};
  }
  // The texture's pixels, RGBA rows as uploaded.
  QImage readBack() {
    const QSize s = textureSize();
    // The image must have the texture's exact size, as glGetTexImage writes the whole level into
    // its buffer. Four bytes per pixel leave no padding in either layout, so the rows line up.
    QImage image(s, QImage::Format_RGBA8888_Premultiplied);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return image;
  }
  // The bounding box of the pixels with some coverage.
  static QRect Inked(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y).alpha() > 60) box |= QRect(x, y, 1, 1);
    return box;
  }
  GLuint texture_ = 0;
};

TEST_F(LabelTexture, RendersOnceForTheSameLookAndUploadsOnlyWhenItChanged) {
  GLStringUnscaled label;
  std::vector<LabelQuad> quads;
  label.setQuadDrawer([&](const LabelQuad& q) { quads.push_back(q); });
  const ColorRef red = Color::colorWithCalibratedRed(1, 0, 0, 1);
  label.updateWithString("Output 1", nullptr, nullptr, 0);
  label.updateWithString("Output 1", nullptr, red, 0);  // the text colour alone does not count
  EXPECT_EQ(label.renderCount(), 1);
  // Rendering alone leaves the upload pending; the first draw below performs it.
  EXPECT_TRUE(label.glTextureUpdateNeeded());

  label.drawGLunscaled(texture_, {10, 20, 100, 40}, std::nullopt, kLabelAnchorCentre, {}, 2, 2);
  label.drawGLunscaled(texture_, {10, 20, 100, 40}, std::nullopt, kLabelAnchorCentre, {}, 2, 2);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // Two draws share one upload, yet each still hands out a quad, as the size of quads confirms
  // further down.
  EXPECT_EQ(label.uploadCount(), 1);
  const Size2D size = label.currentSize();
  EXPECT_EQ(textureSize(), QSize(int(size.width), int(size.height)));
  const QImage up = readBack();
  EXPECT_FALSE(Inked(up).isEmpty()) << "the text reached the texture";
  GLint filter = 0;
  glBindTexture(GL_TEXTURE_RECTANGLE, texture_);
  glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &filter);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  EXPECT_EQ(filter, GL_NEAREST);
  // Drawn at its natural size, centred on the item: the quad undoes the
  // scale, the offset is in whole points.
  ASSERT_EQ(quads.size(), 2u);
  const LabelQuad& q = quads[0];
  EXPECT_EQ(q.texture, texture_);
  EXPECT_EQ(q.unscaledRect.width, size.width);
  EXPECT_EQ(q.scaledRect.width, size.width / 2);
  // The item's centre is (10 + 100 / 2, 20 + 40 / 2) = (60, 40), which the scale of 2 turns into
  // (120, 80).
  EXPECT_EQ(label.unscaledCenter(), (Point2D{120, 80}));
  EXPECT_EQ(q.unscaledRect.x, std::trunc(120 - size.width / 2));
  EXPECT_EQ(q.color, (std::array<float, 4>{1, 1, 1, 1}));

  // Each step differs from the one before in a single input: the string, the second argument set,
  // the same argument cleared, the angle, then the vertical flip. Reordering them could make a
  // step repeat the previous look and render nothing.
  for (auto change : std::vector<std::function<void()>>{
           [&] { label.updateWithString("Output 2", nullptr, nullptr, 0); },
           [&] { label.updateWithString("Output 2", red, nullptr, 0); },
           [&] { label.updateWithString("Output 2", nullptr, nullptr, 0); },
           [&] { label.updateWithString("Output 2", nullptr, nullptr, 90); },
           [&] {
             label.setFlipVertical(true);
             label.updateWithString("Output 2", nullptr, nullptr, 90);
           }}) {
    const int before = label.renderCount();
    change();
    EXPECT_EQ(label.renderCount(), before + 1);
  }
  label.drawGLunscaled(texture_, {10, 20, 100, 40}, std::nullopt, kLabelAnchorCentre, {}, 2, 2, {{1, 1, 1, 0.5f}});
  // Five renders took place since the last draw, but only the latest picture is uploaded, so the
  // count rises by one.
  EXPECT_EQ(label.uploadCount(), 2);
  EXPECT_EQ(quads.back().color[3], 0.5f);
}

TEST_F(LabelTexture, ATurnedLabelIsCentredInItsSquarePicture) {
  GLStringUnscaled label;
  label.updateWithString("Keystone 4", nullptr, Color::whiteColor(), 90);
  const CoreGLStringUnscaled* full = label.glString();
  ASSERT_TRUE(full);
  const Size2D text = full->geometry.origSize;
  EXPECT_EQ(full->size(), (Size2D{text.width + text.height, text.width + text.height}));
  label.drawGLunscaled(texture_, {0, 0, 200, 200}, std::nullopt, kLabelAnchorCentre, {}, 1, 1);
  const QImage up = readBack();
  ASSERT_EQ(up.size(), QSize(int(full->size().width), int(full->size().height)));
  const QRect ink = Inked(up);
  ASSERT_FALSE(ink.isEmpty());
  // A quarter turn stands the text up: taller than wide, about the centre.
  EXPECT_GT(ink.height(), ink.width());
  // The tolerance of 3 pixels allows for glyphs that do not fill their text box evenly.
  EXPECT_NEAR(ink.center().x(), up.width() / 2.0, 3);
  EXPECT_NEAR(ink.center().y(), up.height() / 2.0, 3);
}

TEST_F(LabelTexture, AutosizeSwitchesToTheMiniLabelWhenTheFullOneNoLongerFits) {
  GLStringUnscaled label;
  label.setAutosizeFont(true);
  label.updateWithString("Projector Left", nullptr, nullptr, 0);
  ASSERT_TRUE(label.miniGlString());
  // Sizes are copied here so that they can be compared after later draws switch between the two
  // labels.
  const Size2D full = label.glString()->size(), mini = label.miniGlString()->size();
  ASSERT_LT(mini.width, full.width);
  const auto draw = [&](double width) {
    const Rect2D item{0, 0, width, 60};
    // The item's outline is passed as a polygon this time, since the fit is judged against it.
    label.drawGLunscaled(texture_, item, Corners(item), kLabelAnchorCentre, {}, 1, 1);
  };
  draw(400);
  EXPECT_FALSE(label.usingMiniSize());
  EXPECT_EQ(label.uploadCount(), 1);
  // Shrink until the full-size label's first corner leaves the item.
  for (double width = 400; width - 4 > full.width + 1; width -= 4) draw(width - 4);
  EXPECT_FALSE(label.usingMiniSize());
  EXPECT_EQ(label.uploadCount(), 1) << "no upload while nothing changes";
  // Centred on an item 4 narrower than itself, the label sticks out by 2 on each side, which
  // brings in the mini label and a second upload.
  draw(full.width - 4);
  EXPECT_TRUE(label.usingMiniSize());
  EXPECT_EQ(label.uploadCount(), 2);
  EXPECT_EQ(label.currentSize(), mini);
  EXPECT_EQ(textureSize(), QSize(int(mini.width), int(mini.height)));
  draw(full.width - 8);
  EXPECT_EQ(label.uploadCount(), 2);
  // Growing the item again must bring the full label back, and that costs a third upload because
  // the texture holds the mini picture.
  draw(400);
  EXPECT_FALSE(label.usingMiniSize());
  EXPECT_EQ(label.uploadCount(), 3);
  EXPECT_EQ(textureSize(), QSize(int(full.width), int(full.height)));
}

TEST_F(LabelTexture, AnchorModesPlaceTheLabelOnTheItem) {
  GLStringUnscaled label;
  label.updateWithString("Mix 2", nullptr, nullptr, 0);
  // This reference reads from the label's current picture, so the text is not updated again before
  // its last use.
  const LabelGeometry& g = label.glString()->geometry;
  const Rect2D item{100, 50, 200, 80};
  const Quad corners = Corners(item);
  // Puts the label's midpoint on corner 2, here (300, 130), with the offset cut to whole points.
  label.drawGLunscaled(texture_, item, corners, kLabelAnchorCornerBase + 2, {}, 1, 1);
  EXPECT_EQ(label.currentDrawAtOffset(),
            (Point2D{std::trunc(corners[2].x - g.midPoint.x), std::trunc(corners[2].y - g.midPoint.y)}));
  // Here the label's own vertex 1 lands on corner 1, (100, 130), instead of its midpoint. The
  // indention of (3, -2) below then moves it to (103, 128).
  label.drawGLunscaled(texture_, item, corners, kLabelAnchorSecondCorner, {}, 1, 1);
  EXPECT_EQ(label.drawnAttrStrVerts()[1], corners[1]);
  // An indention turned by the label's rotation (none here) moves it.
  label.drawGLunscaled(texture_, item, corners, kLabelAnchorSecondCorner, {3, -2}, 1, 1);
  EXPECT_EQ(label.drawnAttrStrVerts()[1], (Point2D{corners[1].x + 3, corners[1].y - 2}));
  // Moving the label changes only where the quad goes, so one upload serves all three draws.
  EXPECT_EQ(label.uploadCount(), 1);
}

TEST_F(LabelTexture, EmptyZeroSizeAndHugeTexts) {
  GLStringUnscaled label;
  int drawn = 0;
  label.setQuadDrawer([&](const LabelQuad&) { ++drawn; });
  // An empty string is replaced by a placeholder, so it still renders, uploads and draws.
  label.updateWithString("", nullptr, nullptr, 0);
  EXPECT_EQ(label.string(), "<no name>");
  label.drawGLunscaled(texture_, {0, 0, 100, 40}, std::nullopt, kLabelAnchorCentre, {}, 1, 1);
  EXPECT_EQ(label.uploadCount(), 1);
  EXPECT_EQ(drawn, 1);
  const QSize before = textureSize();

  // A text of no width: no picture, nothing uploaded or drawn.
  label.updateWithString("\xE2\x80\x8B", nullptr, nullptr, 0);
  EXPECT_TRUE(label.glString()->image.isNull());
  label.drawGLunscaled(texture_, {0, 0, 100, 40}, std::nullopt, kLabelAnchorCentre, {}, 1, 1);
  EXPECT_EQ(label.uploadCount(), 1);
  EXPECT_EQ(drawn, 1);

  // Wider than the largest texture: logged, the texture stays as it was.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &largest);
  ASSERT_GT(largest, 0);
  label.setFontSize(48);
  // The length follows the driver's limit: for 16384 it is 819 + 200 = 1019 letters, which exceed
  // the limit once each is wider than about 16 pixels. The assertion below confirms this.
  label.updateWithString(std::string(size_t(largest / 20 + 200), 'W'), nullptr, nullptr, 0);
  ASSERT_GT(label.glString()->size().width, largest);
  logtest::FloodFilterOff flood;
  // Capturing has to start before the draw that writes the message.
  logtest::CaptureStdout out;
  label.drawGLunscaled(texture_, {0, 0, 100, 40}, std::nullopt, kLabelAnchorCentre, {}, 1, 1);
  const std::string log = out.take();
  EXPECT_NE(log.find("exceeds the largest texture side"), std::string::npos) << log;
  EXPECT_EQ(label.uploadCount(), 1);
  EXPECT_EQ(textureSize(), before);
  // Passing an oversized picture to glTexImage2D would raise GL_INVALID_VALUE, so a clean error
  // state shows that none is left behind.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
