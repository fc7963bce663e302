// Image transforms on pictures read back pixel by pixel, within a
// tolerance where a filter's arithmetic is approximate.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <QPainter>
#include <QStandardPaths>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "core/SystemLog.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/ImageTransforms.h"

namespace {

using namespace zelo;

// A picture whose left half is opaque colours and right half transparent.
QImage Sample() {
  // Only columns 0 to 3 are written below. The other four keep what MakeCanvas hands out, and the
  // tests count on that being fully transparent.
  QImage img = MakeCanvas(8, 4);
  const QColor colours[] = {QColor(200, 40, 10), QColor(20, 180, 90), QColor(30, 60, 220), QColor(128, 128, 128)};
  // The index (x + y) % 4 moves the colours on by one per row, so a vertical flip shows: (0, 0)
  // holds (200, 40, 10), while (0, 3) holds the grey.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) img.setPixelColor(x, y, colours[(x + y) % 4]);
  return img;
}

// Alpha is compared too, and a QColor built from three numbers has alpha 255, so such an
// expectation also demands an opaque pixel. The checks do not abort, so one failure still reports
// the other channels.
void ExpectNear(const QColor& a, const QColor& b, int tol, const char* what) {
  EXPECT_NEAR(a.red(), b.red(), tol) << what;
  EXPECT_NEAR(a.green(), b.green(), tol) << what;
  EXPECT_NEAR(a.blue(), b.blue(), tol) << what;
  EXPECT_NEAR(a.alpha(), b.alpha(), tol) << what;
}

TEST(ImageTransforms, ColourLookups) {
  const QImage img = Sample();
  const std::vector<uint8_t> identity = ColorLookupForAlpha(1, 0, 1, 0, 1);
  // A fatal check, because the cut copy below counts 16 bytes back from the end of this data.
  ASSERT_EQ(identity.size(), 524288u);
  const QImage same = ImageWithColorLookup(img, identity, false);
  ASSERT_FALSE(same.isNull());
  // Row 1 is walked over its full width, so transparent pixels have to come through the lookup
  // unchanged as well.
  for (int x = 0; x < 8; ++x) ExpectNear(same.pixelColor(x, 1), img.pixelColor(x, 1), 1, "identity");
  // Just the last argument differs from the identity table, and at 0 it takes the colour out. The
  // grey is the largest channel, 200; a grey weighted by luma would come out near 84 for this
  // pixel.
  const QImage grey = ImageWithColorLookup(img, ColorLookupForAlpha(1, 0, 1, 0, 0), false);
  const QColor g = grey.pixelColor(0, 0);  // (200, 40, 10): the grey of its value
  EXPECT_NEAR(g.red(), 200, 3);
  EXPECT_EQ(g.red(), g.green());
  EXPECT_EQ(g.green(), g.blue());
  // Data that is no whole cube is refused, never read past its end.
  std::vector<uint8_t> cut(identity.begin(), identity.end() - 16);
  // The refusals cover a table short by 16 bytes, an empty one, an odd length of 1001 and a null
  // picture with a good table. Each gives a null image, which callers have to test for.
  EXPECT_TRUE(ImageWithColorLookup(img, cut, false).isNull());
  EXPECT_TRUE(ImageWithColorLookup(img, {}, false).isNull());
  std::vector<uint8_t> odd(1001, 0);
  EXPECT_TRUE(ImageWithColorLookup(img, odd, false).isNull());
  EXPECT_TRUE(ImageWithColorLookup(QImage(), identity, false).isNull());
}

TEST(ImageTransforms, DarkenedTintedAndComposited) {
  const QImage img = Sample();
  // Black at 0.4 leaves 0.6 of each channel: 200, 40 and 10 become 120, 24 and 6.
  const QImage dark = DarkenedImageWithContrast(img, 0.4f);
  ExpectNear(dark.pixelColor(0, 0), QColor(120, 24, 6), 2, "black at 40 %");
  EXPECT_EQ(dark.pixelColor(6, 0).alpha(), 0) << "only over the opaque pixels";
  // A negative contrast lays white over the picture instead of black, and -2 acts as full
  // strength, so the green of (1, 0) is covered completely.
  ExpectNear(DarkenedImageWithContrast(img, -2).pixelColor(1, 0), QColor(255, 255, 255), 1, "white at 100 %");

  // The tint replaces the colour and keeps the alpha: (2, 3) held the green, since (2 + 3) % 4 is
  // 1, and turns pure blue, while (5, 3) stays clear. The last argument comes back as the flipped
  // mark.
  const QImage tinted = TintedImageWithColor(img, Color::colorWithCalibratedRed(0, 0, 1, 1), true);
  EXPECT_EQ(tinted.pixelColor(2, 3), QColor(0, 0, 255));
  EXPECT_EQ(tinted.pixelColor(5, 3).alpha(), 0);
  EXPECT_TRUE(ImageIsFlipped(tinted));

  // The fraction fades the picture, not the background: (200 + 255) / 2 is 227.5, and likewise
  // 147.5 and 132.5. Where the picture is clear, the white stands at full strength.
  const QImage backed = ImageWithBackgroundColor(img, Color::whiteColor(), 0.5f, false);
  ExpectNear(backed.pixelColor(0, 0), QColor(228, 148, 133), 2, "half over white");
  EXPECT_EQ(backed.pixelColor(6, 0), QColor(255, 255, 255));
  EXPECT_TRUE(TintedImageWithColor(QImage(), Color::whiteColor()).isNull());
}

TEST(ImageTransforms, HueInversionRotationAndCrops) {
  const QImage img = Sample();
  // Equal cache keys mean that both images share the same data. A copy with identical pixels would
  // have a key of its own, so this shows that an angle of 0 skips the filter.
  EXPECT_EQ(AdjustImageWithHue(img, 0).cacheKey(), img.cacheKey());  // the picture itself
  // A third of the circle hands each channel on to the next: red's 200 moves to green, green's 40
  // to blue and blue's 10 to red.
  const QImage turned = AdjustImageWithHue(img, float(2 * M_PI / 3));  // a third of the circle
  ExpectNear(turned.pixelColor(0, 0), QColor(10, 200, 40), 2, "red to green");
  ExpectNear(turned.pixelColor(3, 0), QColor(128, 128, 128), 1, "greys stay");

  // A flat area has no edge to sharpen; an edge between two greys is
  // steepened after the inversion.
  QImage flat = MakeCanvas(5, 5);
  flat.fill(QColor(50, 100, 150));
  // 255 less each channel gives (205, 155, 105). The centre of the 5 x 5 picture is read, two
  // pixels away from every border.
  ExpectNear(ImageWithColorInverted(flat).pixelColor(2, 2), QColor(205, 155, 105), 1, "flat inverted");
  QImage step = MakeCanvas(8, 3);
  step.fill(QColor(51, 51, 51));
  // The temporary painter ends with this statement, so the drawing is finished before the picture
  // is read.
  QPainter(&step).fillRect(4, 0, 4, 3, QColor(204, 204, 204));
  const QImage edge = ImageWithColorInverted(step);
  // Inversion alone gives 204 on the left and 51 on the right. Column 0 is far enough from the
  // edge to keep 204, while columns 3 and 4 touch it and must pass 210 and fall under 45, which
  // needs the sharpening.
  ExpectNear(edge.pixelColor(0, 1), QColor(204, 204, 204), 1, "inverted dark side");
  EXPECT_GT(edge.pixelColor(3, 1).red(), 210) << "bright side of the edge lifted";
  EXPECT_LT(edge.pixelColor(4, 1).red(), 45) << "dark side of the edge lowered";

  QImage wide = MakeCanvas(40, 20);
  wide.fill(Qt::red);
  // The name is set before the rotation, which has to carry it over to the new picture.
  SetImageName(wide, "wide");
  const QImage rotated = RotatedImage(wide, 90);
  EXPECT_EQ(rotated.size(), QSize(20, 40));
  EXPECT_EQ(ImageName(rotated), "wide");
  EXPECT_EQ(rotated.pixelColor(10, 20), QColor(Qt::red));
  // A picture that already has the wanted height keeps its size.
  EXPECT_EQ(ImageCroppedToHeight(wide, 20).size(), QSize(40, 20));
  // The crop keeps the top left corner. Taken from the bottom, its (1, 1) would be the source's
  // (1, 3), which has another colour.
  const QImage cropped = ImageCroppedToSize(img, 2, 2);
  EXPECT_EQ(cropped.pixelColor(1, 1), img.pixelColor(1, 1));
  EXPECT_TRUE(ImageIsFlipped(cropped));
  EXPECT_EQ(CgImageCopyFlipped(img).pixelColor(0, 0), img.pixelColor(0, 3));
  EXPECT_NEAR(ImageWithCGImage(img, 0.5f).pixelColor(0, 0).alpha(), 128, 1);
  const QByteArray jpeg = DataAsJpeg(img);
  // FF D8 is the marker that opens a JPEG stream.
  EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));
  EXPECT_TRUE(DataAsJpeg(QImage()).isEmpty());
}

TEST(ImageTransforms, NamedPictures) {
  // The glyph sheet of the resources; the run's contrast setting is 1.
  const QImage sheet = ImageNamed("ascii");
  ASSERT_FALSE(sheet.isNull()) << "ZELO_RESOURCES_DIR must name the resources";
  EXPECT_EQ(ImageName(sheet), "ascii");
  // With a contrast of 1 the contrasted picture has to equal the plain one pixel for pixel.
  EXPECT_EQ(ContrastedImageNamed("ascii"), sheet);
  EXPECT_TRUE(ImageNamed("no such picture").isNull());
  EXPECT_TRUE(ContrastedImageNamed("no such picture").isNull());
  // A name that climbs out through a relative path gives a null picture, just like an unknown
  // name.
  EXPECT_TRUE(ImageNamed("../resources/ascii").isNull());
}

TEST(ImageTransforms, WidgetPicture) {
  QWidget w;
  w.resize(30, 20);
  QPalette p = w.palette();
  // The widget draws nothing itself, so its background, taken from the Window colour of the
  // palette, is what the picture shows. The widget is not shown on screen before it is captured.
  p.setColor(QPalette::Window, Qt::green);
  w.setPalette(p);
  w.setAutoFillBackground(true);
  const QImage shot = ImageWithFocusedViewRect(&w, QRect(5, 5, 10, 10));
  EXPECT_EQ(shot.size(), QSize(10, 10));
  EXPECT_EQ(shot.pixelColor(3, 3), QColor(Qt::green));
  EXPECT_TRUE(ImageWithFocusedViewRect(nullptr, QRect(0, 0, 5, 5)).isNull());
}

TEST(ImageTransforms, DebugImageWritesATiffToTheDesktop) {
  std::string logged;
  SetSystemLogCapture([&](std::string_view line) { logged += std::string(line) + "\n"; });
  bool written = false;
  const QImage img = Sample();
  // DebugImage returns the very object it was given, so a call can be wrapped around a picture
  // inside a larger expression.
  EXPECT_EQ(&DebugImage(img, &written), &img);
  // The capture holds a reference to the local string, so it is taken off before the first ASSERT
  // that could leave the test.
  SetSystemLogCapture(nullptr);
  ASSERT_TRUE(written);
  const std::string path =
      (QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/debugImage.tiff").toStdString();
  // rfind with position 0 is a test for a prefix: it gives 0 just when the path begins with the
  // home folder.
  EXPECT_EQ(path.rfind(std::getenv("HOME"), 0), 0u) << path;  // the test's own home
  EXPECT_NE(logged.find("wrote to file " + path), std::string::npos) << logged;
  // The file is read back through libtiff itself, not through the toolkit that wrote it.
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(tif);
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 4u);
  std::vector<uint32_t> raster(w * h);
  // The top left orientation puts the picture's first row first in the raster, so entry 0 is pixel
  // (0, 0) and entry 7 is the transparent pixel (7, 0).
  ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0));
  TIFFClose(tif);
  EXPECT_EQ(TIFFGetR(raster[0]), 200u);
  EXPECT_EQ(TIFFGetG(raster[0]), 40u);
  EXPECT_EQ(TIFFGetA(raster[7]), 0u);
  // A folder that does not exist makes the writer return false.
  EXPECT_FALSE(WriteTiff(img, "/nonexistent-folder/x.tiff"));
}

}  // namespace
