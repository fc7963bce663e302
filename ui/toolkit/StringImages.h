#pragma once
// Pictures made from text, and the small gear icons with a drop-down arrow:
// a text rendered into a picture (optionally embossed); a number or short
// label in a circle or a rounded frame, the badge of the value text fields;
// the gear-with-arrow icons of the scene list and the outputs editor.
//
// Pictures are ARGB32 premultiplied. The gears are made once and shared.
// Main thread (the gear bitmap loads under a one-time guard).
#include <QImage>
#include <string_view>

#include "core/RectHelpers.h"
#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/CellLooks.h"

namespace zelo {

class StretchImage;

// The text in the colour (the default text colour without one), at the size
// when not 0; a null picture for an empty text.
QImage ImageWithString(std::string_view text, const ColorRef& color);
QImage ImageWithString(std::string_view text, const ColorRef& color, int fontSize, bool embossed);
QImage ImageWithAttrString(const AttributedString& text, bool embossed);

// While on, badges are drawn without flipping and without embossing.
void SetSuppressFlipImageWithCircledString(bool on);
bool SuppressFlipImageWithCircledString();

// What a badge is made of, worked out before drawing.
struct CircledStringPlan {
  MutableAttributedStringRef text;  // in its colour and font
  bool black = false;               // a black badge: black outline, plain text
  bool embossed = true;
  CircledStringLayout layout;
  ColorRef outlineColor;
};
CircledStringPlan PlanCircledString(const AttributedString& text, int fontSize);
// The badge: one character in a circle (bold 11 point), more in a rounded
// frame; filled with the colour when given.
QImage ImageWithCircledString(const AttributedString& text, int fontSize, const ColorRef& fill);
QImage ImageWithCircledString(std::string_view text, int fontSize, const ColorRef& fill);

// The shared gear with an arrow, sized by the first call's rectangle.
StretchImage& GearWithDownArrow(const Rect2D& rect);
// The shared small gear (15 x 18) with its arrow.
const QImage& GearWithDownArrowSmall();

}  // namespace zelo
