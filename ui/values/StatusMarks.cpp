/*
 * Turns a status word into a mask of marks and the mask into a small picture. StatusSubRects picks
 * the marks, ClearButtonImageForMask draws them on first use and keeps the result, and
 * UpdateClearButton puts it on a button. The pictures live in plain arrays indexed by mask and
 * shared by all callers, without a lock, so calls must stay on one thread.
 */
#include "ui/values/StatusMarks.h"

#include <QPainter>
#include <QPainterPath>
#include <array>

#include "core/LogPrintf.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/ImageTransforms.h"

namespace zelo::values {

namespace {

std::array<QImage, 256> gImages;
std::array<bool, 256> gMade{};
int gComposed = 0;

// Loaded on first use and kept, so a missing glyph is logged once and the null image is what later
// calls get.
const QImage& glyph() {
  static const QImage image = [] {
    QImage g = ContrastedImageNamed("ZLXDR_clear_button_alpha");
    if (g.isNull()) {
      LogPrintf("### the clear-button glyph ZLXDR_clear_button_alpha.png is missing\n");
      return g;
    }
    return ImageCroppedToHeight(g, g.height()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }();
  return image;
}

QPainterPath rounded(const QRectF& r, double radius) {
  QPainterPath p;
  p.addRoundedRect(r, radius, radius);
  return p;
}

// Rectangles are given y-up in the 22 x 20 canvas (and the glyph); Qt draws
// top-down.
QRectF topDown(const Rect2D& r, double height) {
  return {r.x, height - r.y - r.height, r.width, r.height};
}

}  // namespace

int StatusSubRects(std::array<Rect2D, 8>& rects, bool hasButton, DValueStatus s) {
  rects.fill(Rect2D{});
  int mask = 0;
  auto put = [&](int i, Rect2D r) {
    rects[static_cast<size_t>(i)] = r;
    mask |= 1 << i;
  };
  const Rect2D whole{0, 0, kClearButtonImageWidth, kClearButtonImageHeight};
  // Without a button beneath, the picture has to supply its own background.
  if (!hasButton) put(0, whole);
  if (s & kStatusPresetRefVal) put(1, whole);
  if (s & kStatusPresetRefTime) put(2, whole);
  if (s & (1ull << 26)) put(3, {8, 8, 7, 7});
  // With a button, a value off home and a fade time set bits 6 and 7: 64 + 128 = 192. Without one,
  // the base makes it 193.
  if (s & kStatusHiddenMask) put(4, {8, 13, 7, 6});
  if (s & kStatusNonZeroDelay) put(5, {15, 7, 7, 6});
  if (s & kStatusNonHomeVal) put(6, {8, 7, 7, 6});
  if (s & kStatusNonZeroTime) put(7, {0, 7, 7, 6});
  return mask;
}

QImage ClearButtonImageForMask(int mask) {
  // Also keeps the index inside the 256-entry arrays.
  if (mask <= 1 || mask > 255) return {};
  if (gMade[static_cast<size_t>(mask)]) return gImages[static_cast<size_t>(mask)];
  QImage canvas = MakeCanvas(kClearButtonImageWidth, kClearButtonImageHeight);
  {
    // The inner block ends the painter before the canvas is copied into the cache.
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto theme = ZeloHudTheme::instance();
    const double h = kClearButtonImageHeight;
    if (mask & 1) {
      const QPainterPath base = rounded(topDown({0.5, 0.5, 22, 19}, h), 4.5);
      if (const GradientRef g = theme->controlGradient()) DrawGradient(p, *g, base, 90);
      StrokePath(p, base, Color::blackColor(), 1);
    }
    const GradientRef preset = theme->gradientWithColor(Color::presetColor());
    if ((mask & 2) && preset) DrawGradient(p, *preset, topDown({8.5, 0.5, 6, 19}, h), 90);
    if ((mask & 4) && preset) {
      QPainterPath pill = rounded(topDown({0.5, 0.5, 9, 19}, h), 4.5);
      pill.addRect(topDown({6.5, 0.5, 3, 19}, h));
      // The square strip overlaps the rounded shape to straighten its right side; with Qt's
      // default odd-even fill the overlap would be left as a hole.
      pill.setFillRule(Qt::WindingFill);
      DrawGradient(p, *preset, pill, 90);
    }
    const QImage& g = glyph();
    // These repeat the rectangles of StatusSubRects, so the two must be changed together.
    const Rect2D marks[8] = {{}, {}, {}, {8, 8, 7, 7}, {8, 13, 7, 6}, {15, 7, 7, 6}, {8, 7, 7, 6}, {0, 7, 7, 6}};
    if (!g.isNull()) {
      p.setRenderHint(QPainter::Antialiasing, false);
      for (int i = 3; i < 8; ++i) {
        if (!(mask & (1 << i))) continue;
        const Rect2D& r = marks[i];
        // The same rectangle of the glyph, taken y-up with its origin at
        // height - y - 6.
        const Rect2D source{r.x, g.height() - r.y - 6, r.width, r.height};
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(topDown(r, h), g, topDown(source, g.height()));
      }
    }
  }
  gImages[static_cast<size_t>(mask)] = canvas;
  gMade[static_cast<size_t>(mask)] = true;
  ++gComposed;
  return canvas;
}

QImage ClearButtonImage(bool hasButton, DValueStatus status) {
  std::array<Rect2D, 8> rects;
  return ClearButtonImageForMask(StatusSubRects(rects, hasButton, status));
}

QImage UpdateClearButton(HudButton* button, DValueStatus status) {
  // A null button asks for the picture with the base and only returns it.
  QImage image = ClearButtonImage(button != nullptr, status);
  if (button) {
    button->cell().setImage(image);
    button->update();
  }
  return image;
}

int ClearButtonImagesComposed() {
  return gComposed;
}

}  // namespace zelo::values
