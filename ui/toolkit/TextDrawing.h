#pragma once
// Measuring and drawing styled text with Qt: fonts from their family and
// size (made when first drawn), heights for a width, the embossed and
// engraved looks, and condensing (and trimming) a title to a width.
#include <QFont>
#include <QPainter>
#include <QRectF>

#include "core/RectHelpers.h"
#include "ui/toolkit/AttributedString.h"

namespace zelo {

// The Qt font of a FontSpec; a design family the machine lacks takes its
// DejaVu stand-in (QtFamilyFor), any other missing family sans-serif. The
// system font without one.
QFont ToQFont(const std::optional<FontSpec>& font, std::optional<double> expansion = std::nullopt);
// A size in the interface's points (one to a device-independent pixel) as
// Qt's point size on the primary screen.
double QtPointSize(double points);
// A Qt font's size in the interface's points; 0 when it has none.
double InterfacePoints(const QFont& font);
// The font, or a smaller (down to 7 points) and then narrower one, in which
// the text fits the width; the font itself when it fits or nothing can.
QFont FitFontToWidth(const QFont& font, const QString& text, double width);

// The size of the text on one line.
Size2D SizeOfText(const AttributedString& text);
// The height the text needs wrapped at the width.
double HeightForWidth(std::string_view text, const TextAttributes& attributes, double width);
double HeightForWidth(const AttributedString& text, double width);

// Draws each run in its font and colour, left to right, in the rectangle.
void DrawAttributedString(QPainter& painter, const AttributedString& text, const QRectF& rect);
// The text twice in the emboss colour, offset, then itself.
void DrawInRectEmbossed(QPainter& painter, const AttributedString& text, const QRectF& rect, bool flipped = true);
// The text twice in the engrave colour, offset, then itself.
void DrawInRectEngraved(QPainter& painter, const AttributedString& text, const QRectF& rect);

// The text condensed to the width (ShrinkExpansion); the same object when it
// fits. An initial size of zero width takes the text's own size.
AttributedStringRef ShrinkToWidth(const AttributedStringRef& text, double width, Size2D initialSize);
// Condensed and, below the limit, trimmed (PlanShrinkAndTrim).
AttributedStringRef ShrinkAndTrimToWidth(const AttributedStringRef& text, double width, Size2D initialSize);

}  // namespace zelo
