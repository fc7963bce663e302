/*
 * Builds Qt fonts from text attributes, then measures, draws and condenses styled text with them.
 * Measuring and drawing both get their fonts from ToQFont, so the widths agree with what is
 * painted; QtPointSize does the size conversion underneath. SizeOfText and DrawAttributedString
 * walk runs and line breaks in the same way and must stay in step. The shrinking functions
 * measure, ask for an expansion or a plan, and change only a copy of the text.
 */
#include "ui/toolkit/TextDrawing.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "core/NameTrimmer.h"
#include "ui/toolkit/FontStandIns.h"
#include "ui/toolkit/GraphicsContext.h"

namespace zelo {

namespace {

QString RunText(const AttributedString& text, const AttributedString::Run& run) {
  // Start and length are byte positions in the UTF-8 string, so the slice is taken before the
  // conversion to QString.
  return QString::fromUtf8(text.string().data() + run.start, qsizetype(run.length));
}

// Counts UTF-16 units, not bytes: "é" is 1, a character outside the basic plane is 2.
size_t CharacterCount(const std::string& utf8) { return size_t(QString::fromStdString(utf8).size()); }

}  // namespace

double QtPointSize(double points) {
  // Sizes are in the interface's points, one to a device-independent pixel
  // (the windows' geometry is laid out in those); Qt's points are 1/72 inch
  // at the screen's logical resolution, 96 dots an inch on most X screens,
  // which drew every text a third larger than its place.
  double dpi = 96;
  // The cast gives null without an application object or with one that has no GUI, and then 96
  // stays in use.
  if (const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                  ? QGuiApplication::primaryScreen()
                                  : nullptr)
    dpi = screen->logicalDotsPerInchY();
  if (!(dpi > 0)) dpi = 96;
  // At 96 dots an inch 12 interface points become 9 Qt points.
  return points * 72.0 / dpi;
}

double InterfacePoints(const QFont& font) {
  // A font set by pixels needs no conversion, since one interface point is one device-independent
  // pixel. Qt reports -1 here for a font set by points.
  if (font.pixelSize() > 0) return font.pixelSize();
  const double unit = QtPointSize(1);
  return font.pointSizeF() > 0 && unit > 0 ? font.pointSizeF() / unit : 0;
}

QFont FitFontToWidth(const QFont& font, const QString& text, double width) {
  QFont fit = font;
  // Captures fit by reference, so each call measures the font as the loops have left it.
  const auto fits = [&] { return QFontMetricsF(fit).horizontalAdvance(text) <= width; };
  if (width <= 0 || fits()) return fit;
  // Condensed to three quarters first, which keeps the text's height and
  // so its legibility; then smaller; then condensed further.
  const int stretch = std::min(font.stretch() > 0 ? font.stretch() : 100, 100);
  int st = stretch;
  // A font at 100 steps through 95, 90, 85 and 80 to 75. One that is already at 75 or narrower is
  // left alone here.
  for (; !fits() && st - 5 >= std::min(stretch, 75); st -= 5) fit.setStretch(st - 5);
  if (fits()) return fit;
  const double advance = QFontMetricsF(fit).horizontalAdvance(text);
  const bool pixels = font.pixelSize() > 0;
  const double size = pixels ? font.pixelSize() : InterfacePoints(font);
  const double floor = std::min(size, 7.0);
  // Starts at the size that would fit if width scaled with size: 12 points, a width of 80 and an
  // advance of 100 give 9.6, so 9 is tried first, then 8 and 7. The advance cannot be zero,
  // because the text was just found wider than a positive width.
  for (double s = std::floor(size * width / advance); !fits() && s >= floor; s -= 1) {
    if (pixels) fit.setPixelSize(static_cast<int>(s));
    else fit.setPointSizeF(QtPointSize(s));
  }
  // Goes on from the stretch the first loop reached, so 75 continues with 70, and never goes under
  // 20.
  for (; !fits() && st - 5 >= 20; st -= 5) fit.setStretch(st - 5);
  return fit;
}

QFont ToQFont(const std::optional<FontSpec>& font, std::optional<double> expansion) {
  const FontSpec spec = font ? *font : SystemFontOfSize(kSystemFontSize);
  QFont f(QtFamilyFor(spec.family));
  f.setStyleHint(QFont::SansSerif);
  // A size of zero or less leaves the size QFont chose itself.
  if (spec.pointSize > 0) f.setPointSizeF(QtPointSize(spec.pointSize));
  if (spec.bold) f.setBold(true);
  // The expansion is the natural logarithm of the width factor: 0 gives a stretch of 100, about
  // -0.223 gives 80. The clamp holds the result to the range QFont accepts.
  if (expansion && std::isfinite(*expansion))
    f.setStretch(std::clamp(int(std::lround(100 * std::exp(*expansion))), 1, 4000));
  return f;
}

Size2D SizeOfText(const AttributedString& text) {
  // A line break starts a line below: the widest line, the lines' heights
  // summed.
  double width = 0, height = 0, lineWidth = 0, lineHeight = 0;
  for (const AttributedString::Run& run : text.runs()) {
    const QFontMetricsF m(ToQFont(run.attributes.font, run.attributes.expansion));
    const QStringList lines = RunText(text, run).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      // The first piece of a run continues the line the previous run left open; only the later
      // pieces start a new one. Runs "ab\ncd" and "ef" therefore make the lines "ab" and "cdef".
      if (i > 0) {
        width = std::max(width, lineWidth);
        height += lineHeight;
        lineWidth = lineHeight = 0;
      }
      lineWidth += m.horizontalAdvance(lines[i]);
      lineHeight = std::max(lineHeight, m.height());
    }
  }
  // The last line has no break after it, so its width and height are added here. A text ending in
  // a break counts an empty last line at its font's height.
  return {std::max(width, lineWidth), height + lineHeight};
}

double HeightForWidth(std::string_view text, const TextAttributes& attributes, double width) {
  const QFontMetricsF m(ToQFont(attributes.font, attributes.expansion));
  // The height is practically unlimited, so only the width constrains the wrapping.
  const QRectF r = m.boundingRect(QRectF(0, 0, width, std::numeric_limits<float>::max()), Qt::TextWordWrap,
                                  QString::fromUtf8(text.data(), qsizetype(text.size())));
  return float(r.y() + r.height());
}

double HeightForWidth(const AttributedString& text, double width) {
  // The attributes at position 0 stand for the whole text; later runs in other fonts are measured
  // as if they had the first one's.
  return HeightForWidth(text.string(), text.attributesAt(0), width);
}

void DrawAttributedString(QPainter& painter, const AttributedString& text, const QRectF& rect) {
  painter.save();
  double x = rect.x(), y = rect.y(), lineHeight = 0;
  for (const AttributedString::Run& run : text.runs()) {
    const QFont font = ToQFont(run.attributes.font, run.attributes.expansion);
    const QFontMetricsF m(font);
    painter.setFont(font);
    painter.setPen(run.attributes.foreground ? ToQColor(run.attributes.foreground) : QColor(Qt::black));
    const QStringList lines = RunText(text, run).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) {
        x = rect.x();
        y += lineHeight;
        lineHeight = 0;
      }
      // The tallest font on the line sets the distance to the next one. Runs are aligned at their
      // tops, so different sizes on a line do not share a baseline.
      lineHeight = std::max(lineHeight, m.height());
      const QString& s = lines[i];
      const double w = m.horizontalAdvance(s);
      // The background goes down before the text, or it would cover the glyphs.
      if (run.attributes.background) painter.fillRect(QRectF(x, y, w, m.height()), ToQColor(run.attributes.background));
      painter.drawText(QRectF(x, y, std::max(0.0, rect.right() - x), std::max(0.0, rect.bottom() - y)),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
      x += w;
    }
  }
  painter.restore();
}

void DrawInRectEmbossed(QPainter& painter, const AttributedString& text, const QRectF& r, bool flipped) {
  const auto copy = text.mutableCopy();
  copy->setColor(AttributedString::embossColor());
  double dx = 1, dy = 1;
  // Small text gets smaller offsets. With flipped set, a height of 20 puts the copies at (1, 2)
  // and (2, 1), a height of 13 at (0.6, 1) and (1.2, 0.5).
  if (!(r.height() > 13)) {
    dx = 0.6;
    dy = 0.5;
  }
  if (!flipped) dy = -dy;
  DrawAttributedString(painter, *copy, r.translated(dx, 2 * dy));
  DrawAttributedString(painter, *copy, r.translated(2 * dx, dy));
  // Drawn last, in its own colours, so that the offset copies show only around its edges.
  DrawAttributedString(painter, text, r);
}

void DrawInRectEngraved(QPainter& painter, const AttributedString& text, const QRectF& r) {
  const auto copy = text.mutableCopy();
  copy->setColor(AttributedString::engraveColor());
  DrawAttributedString(painter, *copy, r.translated(-0.5, -0.25));
  DrawAttributedString(painter, *copy, r.translated(0, -1));
  DrawAttributedString(painter, text, r);
}

AttributedStringRef ShrinkToWidth(const AttributedStringRef& text, double width, Size2D size) {
  if (!text) return text;
  // A width of zero asks for measuring; the height stays as the caller gave it.
  if (size.width == 0) size.width = SizeOfText(*text).width;
  const std::optional<double> e = ShrinkExpansion(width, size);
  // The caller gets the same object back here, not a copy, and must not treat the result as its
  // own to change.
  if (!e) return text;
  auto copy = text->mutableCopy();
  copy->setExpansion(*e);
  return copy;
}

AttributedStringRef ShrinkAndTrimToWidth(const AttributedStringRef& text, double width, Size2D size) {
  if (!text) return text;
  if (size.width == 0) size.width = SizeOfText(*text).width;
  const ShrinkAndTrimPlan plan = PlanShrinkAndTrim(width, size);
  if (plan.unchanged) return text;
  auto copy = text->mutableCopy();
  double e = plan.expansion;
  if (plan.trim) {
    // The conversion rounds down: 0.6 of 21 characters keeps 12.
    const auto keep = uint32_t(plan.keepFraction * double(CharacterCount(copy->string())));
    copy->setString(TrimToLength(copy->string(), keep));
    // Measured after the trim and before the new expansion is set, so the width is that of the
    // shortened text without this call's condensing.
    e = ExpansionAfterTrim(width, SizeOfText(*copy).width, plan.limit);
  }
  copy->setExpansion(e);
  return copy;
}

}  // namespace zelo
