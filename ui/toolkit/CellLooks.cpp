/*
 * Works out where the parts of themed buttons, check boxes, sliders, pop-ups, segmented controls
 * and text badges lie, and keeps the caches of their drawn images. The geometry functions depend
 * only on their arguments: they take a frame and a control size and return rectangles, points or
 * paths without drawing. The caches and the last pop-up heights are single objects made at first
 * use and shared by all callers. FillCachedLook is the one place that draws, through a callback,
 * and only when its slot holds no usable image.
 */
#include "ui/toolkit/CellLooks.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/StretchImage.h"

namespace zelo {

StretchImage& FillCachedLook(std::unique_ptr<StretchImage>& slot, int leftCap, int rightCap, Size2D frame,
                             bool dropLarger, const std::function<void(QPainter&)>& draw, bool* drew) {
  if (drew) *drew = false;
  // With dropLarger, an image exceeding the frame in either direction is discarded and drawn anew:
  // one 40 wide goes for a frame of 30. A smaller one is kept.
  if (slot && dropLarger && (slot->width() > frame.width || slot->height() > frame.height)) slot.reset();
  if (!slot) {
    // Fractions are cut off, so 30.7 by 20.2 gives 30 by 20, and a degenerate frame still gives an
    // image of at least 1 by 1.
    const int w = std::max(1, int(frame.width)), h = std::max(1, int(frame.height));
    // The flag is shared theme state that must be on while draw runs. It is set to false
    // afterwards, not to its earlier value, so a draw callback that fills another look would lose
    // it for the rest of its own drawing.
    ZeloHudTheme::setFlipShadow(true);
    slot = std::make_unique<StretchImage>(leftCap, rightCap, w, h);
    if (QPainter* p = slot->lockFocusAndClear()) draw(*p);
    slot->unlockFocusAndDraw(false);
    ZeloHudTheme::setFlipShadow(false);
    if (drew) *drew = true;
  }
  return *slot;
}

// ---- Buttons ----

LookCache<ButtonState, ButtonImage>& ButtonImageCache() {
  static LookCache<ButtonState, ButtonImage> cache;
  return cache;
}

ButtonImage* ButtonImageFor(ButtonState& key, Size2D frame) {
  // Below 16 by 10 there is no cached image, and the caller's key is changed to say so. A null
  // result therefore means no cached image for this button; exactly 16 by 10 is still cached.
  if (frame.width < 16 || frame.height < 10) {
    key.cache = 0;
    return nullptr;
  }
  if (!key.cache) return nullptr;
  return &ButtonImageCache().entryFor(key);
}

uint16_t SymbolCharOfTitle(uint32_t hudButtonType, const std::u16string& title) {
  // The size counts UTF-16 units, so a character needing a surrogate pair has size 2 and gives 0.
  if (!(hudButtonType & kHudButtonSymbolKinds) || title.size() != 1) return 0;
  return uint16_t(title[0]);
}

TexturedBezelLayout TexturedBezelFrame(const Rect2D& frame, bool bordered, int controlSize, int bezelStyle,
                                       bool inTable) {
  TexturedBezelLayout out{frame, 0};
  if (!bordered) return out;
  // A reference into the result, so the steps below add up in out.frame. A regular frame {0, 0,
  // 100, 25} outside a table becomes {0.5, 1.5, 97, 21}; with bezel style 8 its height is 20 and
  // the title offset -1.
  Rect2D& f = out.frame;
  f.x += 0.5;
  f.y += 0.5;
  f.width -= 3;
  f.height -= 4;
  switch (controlSize) {
    case kControlSizeSmall:
      f.height -= 1;
      out.titleOffset = 1;
      break;
    case kControlSizeMini:
      f.y += 5;
      f.height += 1;
      break;
    default:  // regular and large
      f.y += 1;
      if (bezelStyle == 8) {
        f.height -= 1;
        out.titleOffset = -1;
      }
      if (inTable) f.y += 2;
      break;
  }
  return out;
}

Rect2D RoundRectBezelFrame(const Rect2D& frame, bool bordered, int controlSize) {
  Rect2D f = frame;
  if (!bordered) return f;
  f.x += 1.5;
  f.width -= 3;
  // For {0, 0, 50, 15} mini gives {1.5, 1, 47, 10}, and the other sizes give {1.5, 0, 47, 12}.
  if (controlSize == kControlSizeMini) {
    f.y += 1;
    f.height -= 5;
  } else {
    f.height -= 3;
  }
  return f;
}

Rect2D RoundedBezelFrame(const Rect2D& frame, int controlSize) {
  // The half-point inset comes first and the size's own margins are added to it: a regular frame
  // {0, 0, 100, 32} ends as {4.5, 4.5, 91, 19}. Mini has no side margins and only moves by one
  // point.
  Rect2D f{frame.x + 0.5, frame.y + 0.5, frame.width - 1, frame.height - 1};
  switch (controlSize) {
    case kControlSizeSmall:
      f.x += 4;
      f.y += 4;
      f.width -= 8;
      f.height -= 11;
      break;
    case kControlSizeMini:
      f.y -= 1;
      break;
    default:
      f.x += 4;
      f.y += 4;
      f.width -= 8;
      f.height -= 12;
      break;
  }
  return f;
}

// Builds the box in three steps: the view kind sets the vertical start, the control size sets the
// box size and a further vertical shift, and the image position sets x. The shifts add up, so a
// change in one step moves the result of the others.
Rect2D CheckIndicatorBox(const Rect2D& frame, bool isRadio, int controlSize, int imagePosition,
                         const IndicatorPlacement& v) {
  double x = frame.x + 0.5, y = frame.y + 0.5;
  const double w = frame.width, h = frame.height;
  switch (v.view) {
    case IndicatorViewKind::kNone:
      y -= 0.5;
      break;
    case IndicatorViewKind::kMatrix:
      // Half a row's height minus half the cell's centres the box in a row: bounds of 60 with 3
      // rows and a cell 18 high give 10 - 9 = 1. The lower bound of 1 avoids dividing by zero
      // rows.
      if (v.matrixIntercellHeight <= 2) y += (v.viewBoundsHeight / 2) / std::max(1, v.matrixRows) - h / 2;
      break;
    case IndicatorViewKind::kTable:
      if (!isRadio) y += 1;
      break;
    case IndicatorViewKind::kOther:
      y += v.viewBoundsHeight / 2 - h / 2;
      // For cells over 16 high the two shifts together come to half the bounds minus 8, whatever
      // the cell height: bounds 30 and height 20 give 5 + 2 = 7.
      if (h > 16) y += h / 2 - 8;
      break;
  }
  double bw = 13, bh = 12;
  switch (controlSize) {
    case kControlSizeRegular:
      y += 2;
      break;
    case kControlSizeSmall:
      bw = 11;
      bh = 10;
      y += 3;
      break;
    default:  // mini and large
      bw = 9;
      bh = 8;
      y += 5;
      break;
  }
  // A radio button needs a square box for its circle, so regular is 13 by 13 instead of 13 by 12.
  if (isRadio) bh = bw;
  switch (imagePosition) {
    case kImageOnly: {
      double base = x;
      if (controlSize == kControlSizeRegular) base -= 0.5;
      if (controlSize == kControlSizeMini) base += 0.5;
      // Centres the box in the cell: a regular cell at x 0, 20 wide, gives 0 + 10 - 6.5 = 3.5.
      x = base + w / 2 - bw / 2;
      break;
    }
    case kImageRight:
      x = w - bw - 1.5;
      break;
    case kImageLeft:
      x += controlSize == kControlSizeRegular ? 2 : controlSize == kControlSizeSmall ? 3 : 4;
      break;
    default:
      break;
  }
  return {x, y, bw, bh};
}

double CheckMarkWidth(int controlSize) { return controlSize == kControlSizeMini ? 1.5 : 2; }

std::array<std::array<double, 2>, 3> CheckMarkPoints(const Rect2D& b) {
  // For a box {0, 0, 13, 12} the points are (3, 4), (6.5, 8) and (12, -2). The last one lies 2
  // points outside the box, so the mark needs room there.
  return {{{b.x + 3, b.y + b.height / 2 - 2}, {b.x + b.width / 2, b.y + b.height / 2 + 2}, {b.x + b.width - 1, b.y - 2}}};
}

double RadioDotInset(int controlSize) {
  return controlSize == kControlSizeRegular ? 4 : controlSize == kControlSizeSmall ? 3.5 : 3;
}

Rect2D SymbolShapeBox(double width, double height, const Rect2D& textRect) {
  // Half the text height serves as the radius. A text 12 high in a 20 by 20 area gives {4, 3, 12,
  // 11}.
  const double r = float(textRect.height / 2);
  return {width / 2 - r, height / 2 - r - 1, 2 * r, 2 * r - 1};
}

TitleBadge TitleImageBadge(const Rect2D& textFrame, const Rect2D& textRect, double imageHeight, bool oneCharacter) {
  TitleBadge b;
  b.radius = float(textRect.height / 2);
  const double r = b.radius;
  b.circle = oneCharacter;
  if (oneCharacter)
    b.rect = {textFrame.x + textFrame.width / 2 - r, textFrame.y + textFrame.height / 2 - r, 2 * r, 2 * r};
  else
    b.rect = {textRect.x - r / 2, imageHeight / 2 - r, textRect.width + r, 2 * r};
  return b;
}

// ---- Sliders ----

LookCache<HorizSliderState, HorizSliderImage>& SliderImageCache() {
  static LookCache<HorizSliderState, HorizSliderImage> cache;
  return cache;
}

Rect2D HorizontalTrackRect(const Rect2D& f, int controlSize, int ticks, int tickPos) {
  const double x = f.x, y = f.y, w = f.width, h = f.height;
  // Without tick marks the track is centred in the frame. (Counting the
  // frame's origin twice, y + (y + h) / 2, put it off its knob whenever the
  // frame does not start at 0.)
  const double centred = y + h / 2 - 2.5;
  // For a regular frame at y 0, 21 high, the track starts at 8.5 without ticks, at 11.5 with
  // tickPos 1 and at 5.5 with any other position. An unknown control size returns the frame
  // unchanged.
  switch (controlSize) {
    case kControlSizeRegular:
    case kControlSizeLarge: {
      const double top = ticks > 0 ? (tickPos == 1 ? y + h - 10 : y + 5) : centred;
      return {x + 2.5, top + 0.5, w - 10, 5};
    }
    case kControlSizeSmall: {
      const double top = ticks > 0 ? (tickPos == 1 ? y + h - 8 : y + 2) : centred;
      return {x + 0.5, top + 0.5, w - 1, 5};
    }
    case kControlSizeMini:
      if (ticks > 0) {
        const double top = tickPos == 1 ? y + h - 6 : y + 2;
        return {x + 0.5, top + 0.5, w - 1, 3};
      }
      return {x + 0.5, y + (h / 2 - 1.5), w - 1, 3};
    default:
      return f;
  }
}

Rect2D VerticalTrackRect(const Rect2D& f, int controlSize, int ticks, int tickPos) {
  const double x = f.x, y = f.y, w = f.width, h = f.height;
  switch (controlSize) {
    case kControlSizeRegular:
    case kControlSizeLarge: {
      const double left = ticks > 0 ? (tickPos == 1 ? x + w - 9 : x + 4) : x + w / 2 - 2.5;
      return {left + 0.5, y + 2.5, 5, h - 6};
    }
    case kControlSizeSmall: {
      const double left = ticks > 0 ? (tickPos == 1 ? x + w - 8 : x + 3) : x + w / 2 - 2.5;
      return {left + 0.5, y + 0.5, 5, h - 1};
    }
    case kControlSizeMini: {
      // The offsets here are half a point off those of the other sizes because 1 is added below
      // instead of 0.5: a width of 12 without ticks gives 6 - 2 + 1 = 5.
      const double left = ticks > 0 ? (tickPos == 1 ? x + w - 6.5 : x + 2.5) : x + w / 2 - 2;
      return {left + 1, y + 0.5, 3, h - 1};
    }
    default:
      return f;
  }
}

// For the known control sizes only the frame's origin counts; the knob's size is fixed by control
// size and ticks. With ticks the regular knob grows from 15 by 15 to 15 by 19.
Rect2D HorizontalKnobRect(const Rect2D& f, int controlSize, int ticks, int tickPos) {
  const double x = f.x, y = f.y;
  switch (controlSize) {
    case kControlSizeRegular:
    case kControlSizeLarge:
      if (ticks > 0) return {x - 1, y + (tickPos == 1 ? 2 : 0), 15, 19};
      return {x + 3, y + 3, 15, 15};
    case kControlSizeSmall:
      if (ticks > 0) return {x + 1, y + (tickPos == 1 ? 1 : 0), 11, 13};
      return {x + 2, y + 2, 11, 11};
    case kControlSizeMini:
      return {x + (ticks > 0 ? 1 : 2), y + 1, 9, 9};
    default:
      return f;
  }
}

Rect2D VerticalKnobRect(const Rect2D& f, int controlSize, int ticks, int tickPos) {
  const double x = f.x, y = f.y;
  switch (controlSize) {
    case kControlSizeRegular:
    case kControlSizeLarge:
      if (ticks > 0) return {tickPos == 1 ? x + 3 : x, y + 2, 19, 15};
      return {x + 3, y + 3, 15, 15};
    case kControlSizeSmall:
      if (ticks > 0) return {x + 1, y + 1, 13, 11};
      return {x + 2, y + 2, 11, 11};
    case kControlSizeMini:
      if (ticks > 0) return {x, y + 1, 11, 9};
      return {x + 1, y + 1, 9, 9};
    default:
      return f;
  }
}

// A 15 by 19 knob leaves a body 7 wide and 18 high.
Rect2D KnobBodyBelowTicks(const Rect2D& k) { return {k.x + 4, k.y + 0.5, k.width - 8, k.height - 1}; }

// ---- Pop-ups ----

LookCache<PopUpState, PopUpImage>& PopUpImageCache() {
  static LookCache<PopUpState, PopUpImage> cache;
  return cache;
}

PopUpHeights& LastPopUpHeights() {
  static PopUpHeights heights;
  return heights;
}

// The height comes from cellHeight, not from the frame: a regular cell of 26 gives 19, or 20 with
// os1014. In a table the body starts 2 points earlier.
Rect2D PopUpBodyRect(const Rect2D& f, int controlSize, double cellHeight, bool inTable, bool os1014) {
  Rect2D r{f.x + 0.5, f.y + 0.5 - (inTable ? 2 : 0), f.width, cellHeight};
  switch (controlSize) {
    case kControlSizeRegular:
    case kControlSizeLarge:
      r.y += 1;
      r.width -= 3;
      r.height = cellHeight - (os1014 ? 6 : 7);
      break;
    case kControlSizeSmall:
      r.y += 1;
      r.width -= 3;
      r.height = cellHeight - 6;
      break;
    case kControlSizeMini:
      r.width -= 3;
      r.height = cellHeight - 2;
      break;
    default:
      break;
  }
  return r;
}

std::vector<Triangle> PopUpArrows(const Rect2D& body, int controlSize, bool bordered, bool pullsDown) {
  double box = controlSize == kControlSizeMini ? 5 : controlSize == kControlSizeSmall ? 8 : 11;
  if (bordered) box = 15;
  // The arrows are centred in a box at the right end of the body. A bordered body {0, 0, 97, 19}
  // gives cx 89.5 and cy 9.5; a pull-down then has one triangle with its base at y 7 and its tip
  // at 12.
  const double cx = body.x + body.width - box + box / 2, cy = body.y + body.height / 2;
  const bool smallest = controlSize == kControlSizeMini;
  if (pullsDown) {
    const double pw = smallest ? 2.5 : 3.5, ph = smallest ? 1.5 : 2.5;
    return {Triangle{{{cx - pw, cy - ph}, {cx + pw, cy - ph}, {cx, cy + ph}}}};
  }
  const double qw = smallest ? 2.0 : 2.5, qh = smallest ? 1.5 : 2.0;
  // Two triangles mirrored about cy, pointing away from each other. With cy 9.5 at regular size
  // the bases are at 7.5 and 11.5 and the tips at 3.5 and 15.5.
  return {Triangle{{{cx - qw, cy - qh}, {cx + qw, cy - qh}, {cx, cy - 2 * qh - 2}}},
          Triangle{{{cx - qw, cy + qh}, {cx + qw, cy + qh}, {cx, cy + 2 * qh + 2}}}};
}

double PopUpTitleLimit(double frameWidth, int controlSize, bool rightAligned) {
  const double arrows = controlSize >= 0 && controlSize <= 3 ? 15 : 0;
  // A frame 100 wide leaves 77, or 75 when right aligned. Narrow frames go below zero: 20 gives
  // -3.
  return frameWidth - arrows - (rightAligned ? 10 : 8);
}

// ---- Segmented controls ----

LookCache<SegCellState, SegCellImage>& SegCellImageCache() {
  static LookCache<SegCellState, SegCellImage> cache;
  return cache;
}

SegmentPath SelectedSegmentPath(const Rect2D& s, const Rect2D& inner, int style, int segment, int count,
                                bool anyText) {
  SegmentPath p{s};
  const bool last = segment == count - 1;
  if (style == kSegmentStyleRounded) {
    if (segment == 0) {
      p.roundLeft = true;
    } else if (last) {
      // Keeps the rounded end from passing the last whole point inside the control: with inner
      // ending at 99.5, a segment from 70 to 100 is cut to a width of 29.
      const double end = std::trunc(inner.x + inner.width);
      if (p.rect.maxX() > end) p.rect.width = end - p.rect.x;
      p.roundRight = true;
    }
  } else if (last && !anyText) {
    p.rect.width -= 3;
  }
  return p;
}

// ---- Text badges ----

CircledStringLayout LayOutCircledString(double tw, double th, int fontSize, bool oneCharacter, bool suppressFlip) {
  CircledStringLayout l;
  const double pad = fontSize >= 12 ? 14 : 7;
  const Rect2D canvas = IntegralRect({0, 0, tw + pad, th + 7});
  l.width = int(canvas.width);
  l.height = int(canvas.height);
  const double W = l.width, H = l.height;
  // A text as wide as the canvas or wider starts at 0 and not at a negative position.
  l.textX = std::trunc(tw < W ? (W - tw) / 2 : 0);
  l.textY = std::trunc((H - th) / 2);
  if (suppressFlip) {
    l.textY += 1;
  } else if (fontSize <= 11) {
    l.textX += 2;
    l.textY += 0.99;
  } else {
    l.textY += 2;
  }
  // The 7 matches the height added to the canvas above. A text 20 by 15 at font size 13 has a 34
  // by 22 canvas, so d is 15, the radius 7.5 and y0 3.5.
  const double d = std::min(H - 7, th);
  l.radius = float(d / 2);
  const double y0 = H / 2 - l.radius;
  l.circle = oneCharacter;
  if (oneCharacter)
    l.outline = {W / 2 - l.radius, y0, 2 * l.radius, 2 * l.radius};
  else
    l.outline = IntegralRect({1, y0, W - 2, 2 * l.radius - 1});
  return l;
}

}  // namespace zelo
