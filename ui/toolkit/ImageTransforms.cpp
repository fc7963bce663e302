/*
 * Makes new pictures from existing ones by two routes. The compositing transforms paint the source
 * onto a cleared canvas with QPainter, where the composition mode decides whose alpha survives.
 * The per-pixel transforms go through ToFloats, change the unpremultiplied floats in place and
 * come back through FromFloats, which clamps and premultiplies again. Name and flipped mark are
 * image texts, so code that starts a new canvas has to carry them over itself. Resource lookup
 * feeds the contrast darkening, and the debug dump writes a TIFF before it starts a viewer.
 */
#include "ui/toolkit/ImageTransforms.h"

#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QStandardPaths>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/LogPrintf.h"
#include "core/StringPaths.h"
#include "core/SystemLog.h"
#include "ui/toolkit/ColorMath.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/ZVColor.h"

// POSIX leaves this declaration to the program; posix_spawnp below passes it on so the viewer
// inherits the environment.
extern char** environ;

namespace zelo {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;
constexpr float kSharpness = 0.4f;  // the luminance sharpening after an inversion

// A new picture of the image's size that keeps its name, cleared.
QImage NewImageLike(const QImage& image) {
  QImage out = MakeCanvas(image.width(), image.height());
  SetImageName(out, ImageName(image));
  SetImageFlipped(out, ImageIsFlipped(image));
  return out;
}

// Unpremultiplied RGBA floats of every pixel, and back.
std::vector<float> ToFloats(const QImage& image) {
  // The conversion divides the alpha out, so the colour maths sees the full colour of a
  // half-transparent pixel. Pixel (x, y) starts at index (y * width + x) * 4.
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  std::vector<float> px(size_t(rgba.width()) * rgba.height() * 4);
  size_t at = 0;
  for (int y = 0; y < rgba.height(); ++y) {
    const uchar* row = rgba.constScanLine(y);
    for (int x = 0; x < rgba.width() * 4; ++x) px[at++] = row[x] / 255.f;
  }
  return px;
}

// `px` must hold width * height * 4 floats for the size of `like`, which also supplies the name
// and mark.
QImage FromFloats(const std::vector<float>& px, const QImage& like) {
  QImage rgba(like.width(), like.height(), QImage::Format_RGBA8888);
  size_t at = 0;
  for (int y = 0; y < rgba.height(); ++y) {
    uchar* row = rgba.scanLine(y);
    // Clamped before the cast, because a hue turn or the sharpening can leave 0 to 1 and a uchar
    // would wrap. 0.5 gives 127.5 and is stored as 128.
    for (int x = 0; x < rgba.width() * 4; ++x) row[x] = uchar(std::lround(std::clamp(px[at++], 0.f, 1.f) * 255));
  }
  QImage out = rgba.convertToFormat(kFormat);
  SetImageName(out, ImageName(like));
  SetImageFlipped(out, ImageIsFlipped(like));
  return out;
}

}  // namespace

QString ImageName(const QImage& image) { return image.text("name"); }
void SetImageName(QImage& image, const QString& name) {
  if (!image.isNull()) image.setText("name", name);
}
// A picture without the text counts as not flipped, since text() then returns an empty string.
bool ImageIsFlipped(const QImage& image) { return image.text("flipped") == "1"; }
void SetImageFlipped(QImage& image, bool flipped) {
  if (!image.isNull()) image.setText("flipped", flipped ? "1" : "0");
}

QImage TintedImageWithColor(const QImage& image, const ColorRef& color) {
  if (image.isNull()) return {};
  QImage out = NewImageLike(image);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, image);
  // Source-in keeps the alpha already on the canvas and takes only the colour from the fill: a
  // pixel at half alpha tinted with opaque red becomes red at half alpha.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), ToQColor(color));
  return out;
}

QImage TintedImageWithColor(const QImage& image, const ColorRef& color, bool flipped) {
  QImage out = TintedImageWithColor(image, color);
  SetImageFlipped(out, flipped);
  return out;
}

QImage AdjustImageWithHue(const QImage& image, float angle) {
  if (angle == 0 || image.isNull()) return image;
  const float c = std::cos(angle), s = std::sin(angle);
  // Rotation about the (1, 1, 1) axis. Each row sums to c + 3t = 1, so greys stay as they are. At
  // 120 degrees c = -0.5 and t = k = 0.5, which turns pure red (1, 0, 0) into pure green (0, 1,
  // 0).
  const float t = (1 - c) / 3, k = std::sqrt(1.f / 3) * s;
  const float m[3][3] = {{c + t, t - k, t + k}, {t + k, c + t, t - k}, {t - k, t + k, c + t}};
  std::vector<float> px = ToFloats(image);
  for (size_t at = 0; at < px.size(); at += 4) {
    // All three components are read before the loop overwrites them, as each result needs the old
    // values.
    const float r = px[at], g = px[at + 1], b = px[at + 2];
    for (int i = 0; i < 3; ++i) px[at + i] = m[i][0] * r + m[i][1] * g + m[i][2] * b;
  }
  return FromFloats(px, image);
}

QImage ImageWithBackgroundColor(const QImage& image, const ColorRef& color, float alpha, bool flipped) {
  if (image.isNull()) return {};
  QImage out = NewImageLike(image);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(out.rect(), color ? ToQColor(color) : QColor(Qt::transparent));
  // Source-atop leaves the background's alpha in the result, so the picture shows only as far as
  // the background colour is opaque.
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  p.setOpacity(std::clamp(double(alpha), 0.0, 1.0));
  p.drawImage(0, 0, image);
  // Painting ends before the image's text is changed. The mark set next replaces the one
  // NewImageLike copied from the source.
  p.end();
  SetImageFlipped(out, flipped);
  return out;
}

std::vector<uint8_t> ColorLookupForAlpha(float alpha, float b0, float b1, float s0, float s1) {
  const std::vector<float> cube = ColorLookupCube(alpha, b0, b1, s0, s1);
  std::vector<uint8_t> bytes(cube.size() * sizeof(float));
  std::memcpy(bytes.data(), cube.data(), bytes.size());
  return bytes;
}

QImage ImageWithColorLookup(const QImage& image, std::span<const uint8_t> lookup, bool flipped) {
  if (lookup.empty()) return {};
  // The side N follows from the byte count alone: 32 * 32 * 32 entries of 16 bytes make 524288
  // bytes.
  const std::optional<int> n = ColorCubeDimension(lookup.size());
  if (!n) {
    LogPrintf("### colour lookup of %zu bytes is no whole cube of 16-byte entries, not applied\n", lookup.size());
    return {};
  }
  if (image.isNull()) return {};
  std::vector<float> cube(lookup.size() / sizeof(float));
  // Copied into a float vector because a span of bytes need not be aligned for float access.
  std::memcpy(cube.data(), lookup.data(), cube.size() * sizeof(float));
  std::vector<float> px = ToFloats(image);
  for (size_t at = 0; at < px.size(); at += 4) {
    const Rgba c = SampleColorCube(cube.data(), *n, px[at], px[at + 1], px[at + 2]);
    px[at] = c.red;
    px[at + 1] = c.green;
    px[at + 2] = c.blue;
    // The cube's alpha scales the pixel's own alpha instead of replacing it, so clear pixels stay
    // clear.
    px[at + 3] *= c.alpha;
  }
  QImage out = FromFloats(px, image);
  SetImageFlipped(out, flipped);
  return out;
}

QImage DarkenedImageWithContrast(const QImage& image, float k) {
  if (image.isNull()) return {};
  // This may still share its pixels with the source; QPainter detaches the copy when it begins,
  // which keeps the source unchanged.
  QImage out = image.convertToFormat(kFormat);
  const ColorRef grey = ZVColor::colorWithCalibratedWhite(k > 0 ? 0 : 1, std::min(std::abs(double(k)), 1.0));
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  p.fillRect(out.rect(), ToQColor(grey));
  return out;
}

QImage ImageNamed(const QString& name) {
  // A slash would let the name reach outside the resources folder.
  if (name.isEmpty() || name.contains('/')) return {};
  const QString folder = QString::fromStdString(ApplicationResourcesPath());
  for (const char* ext : {".png", ".jpg", ".tiff", ".tif"}) {
    const QString path = folder + "/" + name + ext;
    if (!QFileInfo::exists(path)) continue;
    QImage image(path);
    // A file that exists but does not decode does not end the search; the next extension is tried.
    if (image.isNull()) continue;
    image = image.convertToFormat(kFormat);
    SetImageName(image, name);
    return image;
  }
  return {};
}

QImage ContrastedImageNamed(const QString& name) {
  const QImage image = ImageNamed(name);
  const double c = ContrastSettings().contrast;
  if (image.isNull() || c == 1) return image;
  // A contrast of 0.7 gives 0.3 / 1.5 = 0.2, black at alpha 0.2. A contrast above 1 makes the
  // value negative, which lays white over the picture instead.
  return DarkenedImageWithContrast(image, float((1 - c) / 1.5));
}

QImage ImageWithColorInverted(const QImage& image) {
  if (image.isNull()) return {};
  std::vector<float> px = ToFloats(image);
  const int w = image.width(), h = image.height();
  for (size_t at = 0; at < px.size(); at += 4)
    for (int i = 0; i < 3; ++i) px[at + i] = 1 - px[at + i];
  // Luminance sharpening: each pixel's luminance moves away from the mean of
  // its neighbourhood, the difference added to all three components.
  std::vector<float> lum(size_t(w) * h);
  // Luminance is taken for the whole picture before any pixel is sharpened, so a changed pixel
  // never feeds into its neighbours' means.
  for (size_t p = 0; p < lum.size(); ++p)
    lum[p] = 0.2126f * px[p * 4] + 0.7152f * px[p * 4 + 1] + 0.0722f * px[p * 4 + 2];
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // Coordinates past the edge repeat the border pixel, so the count is 9 everywhere; in
          // the top-left corner that pixel itself is counted four times.
          const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
          sum += lum[size_t(yy) * w + xx];
          ++count;
        }
      const size_t p = size_t(y) * w + x;
      // The mean includes the pixel itself. A luminance of 0.5 over a mean of 0.4 adds 0.04 to
      // red, green and blue alike, which keeps the differences between them.
      const float delta = kSharpness * (lum[p] - sum / float(count));
      for (int i = 0; i < 3; ++i) px[p * 4 + i] += delta;
    }
  }
  return FromFloats(px, image);
}

QImage ImageCroppedToSize(const QImage& image, int width, int height) {
  if (image.isNull() || width <= 0 || height <= 0) return {};
  QImage out = MakeCanvas(width, height);
  SetImageName(out, ImageName(image));
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  // The source rectangle may reach past the picture; the part of the canvas it does not cover
  // stays clear.
  p.drawImage(QPoint(0, 0), image, QRect(0, 0, width, height));
  p.end();
  SetImageFlipped(out, true);
  return out;
}

QImage ImageCroppedToHeight(const QImage& image, int height) { return ImageCroppedToSize(image, image.width(), height); }

QImage RotatedImage(const QImage& image, float degrees) {
  if (image.isNull()) return {};
  const int w = image.width(), h = image.height();
  // Width and height are exchanged, which fits quarter turns exactly; at other angles corners can
  // fall outside the canvas.
  QImage out = MakeCanvas(h, w);
  SetImageName(out, ImageName(image));
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.translate(h / 2.0, w / 2.0);
  p.rotate(-degrees);  // counter-clockwise on screen
  // The calls apply to the drawing in reverse order: the picture's centre moves to the origin, is
  // turned there, then moves to the canvas centre.
  p.translate(-w / 2.0, -h / 2.0);
  p.drawImage(QRectF(0, 0, w, h), image);
  return out;
}

QImage CgImageCopy(const QImage& image) {
  if (image.isNull()) return {};
  QImage out = MakeCanvas(image.width(), image.height());
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, image);
  return out;
}

QImage CgImageCopyFlipped(const QImage& image) { return CgImageCopy(image).mirrored(false, true); }

QByteArray DataAsJpeg(const QImage& image) {
  QByteArray bytes;
  if (image.isNull()) return bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(100);
  // JPEG has no alpha channel, so the copy is reduced to RGB32 before it is encoded.
  writer.write(CgImageCopy(image).convertToFormat(QImage::Format_RGB32));
  return bytes;
}

QImage ImageWithFocusedViewRect(QWidget* view, const QRect& rect) {
  if (!view || rect.isEmpty()) return {};
  return view->grab(rect).toImage().convertToFormat(kFormat);
}

QImage ImageWithCGImage(const QImage& image, float alpha) {
  if (image.isNull()) return {};
  QImage out = MakeCanvas(image.width(), image.height());
  QPainter p(&out);
  p.setOpacity(std::clamp(double(alpha), 0.0, 1.0));
  // The target rectangle is given in pixels, so a source with a device pixel ratio above 1 still
  // fills the canvas instead of being drawn smaller.
  p.drawImage(QRect(0, 0, image.width(), image.height()), image);
  return out;
}

bool WriteTiff(const QImage& image, const std::string& path) {
  if (image.isNull()) return false;
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(rgba.width()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rgba.height()));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  // RGB accounts for three of the four samples; this tag declares the fourth as unassociated
  // alpha, matching the unpremultiplied RGBA8888 rows.
  const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  bool ok = true;
  // Stops at the first row that fails. The file is closed on either outcome, and a failed write
  // may leave a partial file.
  for (int y = 0; y < rgba.height() && ok; ++y)
    ok = TIFFWriteScanline(tif, const_cast<uchar*>(rgba.constScanLine(y)), uint32_t(y), 0) == 1;
  TIFFClose(tif);
  return ok;
}

// The result refers to the argument itself, so a reference kept from a temporary dangles after the
// full expression.
const QImage& DebugImage(const QImage& image, bool* written) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (folder.isEmpty()) folder = QDir::homePath() + "/Desktop";
  QDir().mkpath(folder);
  const std::string path = (folder + "/debugImage.tiff").toStdString();
  const bool ok = WriteTiff(image, path);
  if (written) *written = ok;
  if (!ok) return image;
  SystemLog("wrote to file %@", path);
  // Opened only where someone can look at it.
  const bool display = (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) &&
                       QGuiApplication::platformName() != "offscreen";
  if (display) {
    std::string program = "xdg-open";
    std::string file = path;
    // argv takes pointers to writable chars, hence the two local strings instead of literals.
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = -1;
    // The child has to be waited for or it stays a zombie. A detached thread does that so the
    // caller does not block, and it holds the pid by value because it outlives this call.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0)
      std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
  return image;
}

}  // namespace zelo
