/*
 * Draws the scene table's check boxes, time sliders and preview column, and ends a slider drag
 * whose edit has been cancelled. Each cell's draw clears its trace, paints, and records the
 * shapes, colours and texts it used, so a trace describes the latest draw alone. The check box
 * paints from its own copy of the row status, while the preview cell works on the caller's status
 * and may fill in its row height. The slider widget brings its cell up to date on each paint, and
 * its mouse handlers share a stopped flag that holds until the next press.
 */
#include "ui/player/SceneCells.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/CellLooks.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/Gradient.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/StretchDrawing.h"
#include "ui/toolkit/TextDrawing.h"

namespace zelo {

namespace {
QRectF Q(const Rect2D& r) { return {r.x, r.y, r.width, r.height}; }

QPainterPath RoundedRectPath(const Rect2D& r, double rx, double ry) {
  QPainterPath p;
  p.addRoundedRect(Q(r), rx, ry);
  return p;
}

const ColorRef& OverrideBorderColour() {
  static const ColorRef c = Color::colorWithCalibratedRed(0.3, 0.3, 0.0, 1);
  return c;
}
const ColorRef& DisabledBorderColour() {
  static const ColorRef c = Color::colorWithCalibratedWhite(0.26, 1);
  return c;
}
}  // namespace

Rect2D AdjustCellFrame(const Rect2D& frame, DScenesDrawingRowStatus& status, double baseHeight) {
  // The height is written back into the caller's status, and the preview cell reads it from there
  // after this call. With base height 60, a 180-point frame at y 0 with both strips becomes y 60,
  // height 60.
  if (status.rowHeight == 0) status.rowHeight = baseHeight;
  const double h = status.rowHeight;
  Rect2D r = frame;
  if (status.drawingRowWithSeparator) {
    r.y += h;
    r.height -= h;
  }
  if (status.drawingRowWithAudioSidecar) r.height -= h;
  return r;
}

// ---- Check boxes ----

bool LoopFreezeLinkOverride(bool isLinkCell, const DScenesDrawingRowStatus& status) {
  // A link cell in a row that does not freeze falls through to the loop test, so either flag can
  // override it.
  if (isLinkCell && status.drawingRowWithFreeze) return true;
  return status.drawingRowWithLoop;
}

LoopFreezeLinkCell::LoopFreezeLinkCell() {
  setButtonType(kSwitchButton);
  imagePosition = kImageOnly;
}

void LoopFreezeLinkCell::drawWithFrame(QPainter& p, Rect2D frame, const CellView& view,
                                       const DScenesDrawingRowStatus* status) {
  // Copied before drawing because drawCheckInFrame reads the member. Without a status the defaults
  // clear the previous row's flags, so no override look carries over.
  rowStatus_ = status ? *status : DScenesDrawingRowStatus{};
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  drawCheckInFrame(p, frame, buttonType() == kRadioButton, &view);
  p.restore();
}

void LoopFreezeLinkCell::drawCheckInFrame(QPainter& p, const Rect2D& frame, bool isRadio, const CellView* view) {
  const HudThemeRef t = cellTheme();
  check_ = {};
  const Rect2D box = CheckIndicatorBox(frame, isRadio, controlSize, imagePosition, IndicatorPlacementFor(view));
  check_.box = box;
  QPainterPath path;
  if (isRadio)
    path.addEllipse(Q(box));
  else
    path = RoundedRectPath(box, 2, 2);
  // The shadowed stroke has to come first: the gradient and the plain border are then painted over
  // it.
  if (enabled && bordered) {
    p.save();
    StrokePath(p, path, t->strokeColor(), 1, t->dropShadow());
    p.restore();
    check_.stroked = true;
  }
  const bool o = LoopFreezeLinkOverride(isLinkCell_, rowStatus_);
  check_.override = o;
  GradientRef fill;
  // The override is tested before the highlight, so a highlighted box in an overridden row still
  // gets the disabled gradient.
  if (!enabled || o) {
    fill = t->disabledNormalGradient();
    check_.fill = "disabledNormalGradient";
  } else if (highlighted) {
    fill = t->highlightGradient();
    check_.fill = "highlightGradient";
  } else {
    fill = t->controlGradient();
    check_.fill = "controlGradient";
  }
  if (fill) DrawGradient(p, *fill, path, 90);
  // The override colour wins over the disabled one, so a disabled box in an overridden row keeps
  // the override border.
  check_.border = o ? OverrideBorderColour() : enabled ? t->strokeColor() : DisabledBorderColour();
  StrokePath(p, path, check_.border, 1);
  const ColorRef markColour = enabled && !o ? t->strokeColor() : t->disabledTextColor();
  if (state == 1 && isRadio) {
    const double in = RadioDotInset(controlSize);
    QPainterPath dot;
    dot.addEllipse(Q(box).adjusted(in, in, -in, -in));
    check_.mark = "dot";
    check_.markColor = markColour;
    FillPath(p, dot, markColour);
  } else if (state == 1) {
    // With y growing downwards, a 14 x 14 box at the origin gives a mark from (3, 5) down to (7,
    // 9) and up to (13, -2). The tip rises 2 points above the box, so a clip to the box would cut
    // it.
    const double x = box.x, y = box.y, w = box.width, h = box.height;
    QPainterPath mark;
    mark.moveTo(x + 3, y + h / 2 - 2);
    mark.lineTo(x + w / 2, y + h / 2 + 2);
    mark.lineTo(x + w / 2, y + h / 2 + 2);
    mark.lineTo(x + w - 1, y - 2);
    check_.mark = "check";
    check_.markColor = markColour;
    StrokePath(p, mark, markColour, controlSize == kControlSizeMini ? 1.5 : 2);
  } else if (state == -1) {
    QPainterPath line;
    line.moveTo(box.x + 3, box.y + box.height / 2);
    line.lineTo(box.x + box.width - 3, box.y + box.height / 2);
    check_.mark = "mixed";
    check_.markColor = enabled ? t->strokeColor() : t->disabledTextColor();
    StrokePath(p, line, check_.markColor, 2);
  }
}

// ---- Sliders ----

Rect2D ClipListKnobRect(const Rect2D& k, int controlSize, bool ticks, bool above) {
  switch (controlSize) {
    case kControlSizeSmall:
      return ticks ? Rect2D{k.x + 1, above ? k.y + 1 : k.y, 11, 13} : Rect2D{k.x + 2, k.y + 2, 11, 11};
    case kControlSizeMini:
      return ticks ? Rect2D{k.x + 1, k.y + 1, 9, 9} : Rect2D{k.x + 2, k.y + 1, 9, 9};
    default:
      return ticks ? Rect2D{k.x - 1, above ? k.y + 6 : k.y, 15, 19} : Rect2D{k.x + 3, k.y + 3, 15, 15};
  }
}

// Without marks the bar sits about mid-frame: in a frame 20 high at y 0 the default bar spans 8 to
// 13 and the mini bar 8.5 to 11.5. With marks it moves away from their side.
Rect2D ClipListBarRect(const Rect2D& b, int controlSize, bool ticks, bool above) {
  switch (controlSize) {
    case kControlSizeSmall:
      if (!ticks) return {b.x + 0.5, b.y + b.height / 2 - 2, b.width - 1, 5};
      return {b.x + 0.5, above ? b.y + b.height - 7.5 : b.y + 2.5, b.width - 1, 5};
    case kControlSizeMini:
      if (!ticks) return {b.x + 0.5, b.y + b.height / 2 - 1.5, b.width - 1, 3};
      return {b.x + 0.5, above ? b.y + b.height - 5.5 : b.y + 2.5, b.width - 1, 3};
    default:
      // Marks above the bar: its top 8 points above the frame's bottom, as
      // the smaller sizes place it (bar height + 3, then half a point lower).
      if (!ticks) return {b.x, b.y + b.height / 2 - 2, b.width, 5};
      return {b.x, above ? b.y + b.height - 7.5 : b.y + 5.5, b.width, 5};
  }
}

void ClipListSliderCell::setHomeVal(int64_t value) {
  homeVal_ = value;
  // Going back to -1 leaves the number of tick marks as it is, so a caller that wants another
  // number must set it itself.
  if (value != -1) numberOfTickMarks = 3;
}

Rect2D ClipListSliderCell::rectOfTickMarkAtIndex(int index) const {
  Rect2D r = rectOfTickMark(index);
  // Reached without a home value, or with one when the number of marks is no longer three.
  if (homeVal_ != -1 && numberOfTickMarks == 3) return r;
  // Taller marks, below the bar 13 points lower, above it 1 point higher.
  r.height = 9;
  r.y += tickMarkPosition == 1 ? -1 : 13;
  if (numberOfTickMarks == 3) {
    if (index == 0) r.x += 1.5;
    if (index == 1) r.x -= 0.5;
    if (index == 2) r.x -= 4;
  }
  return r;
}

void ClipListSliderCell::drawKnob(QPainter& p, const Rect2D& knob) {
  Rect2D r = knob;
  r.y += 3;
  mKnobRect_ = r;
  drawHorizontalKnobInFrame(p, r);
}

void ClipListSliderCell::drawHorizontalKnobInFrame(QPainter& p, const Rect2D& frame) {
  const HudThemeRef t = cellTheme();
  const bool ticks = numberOfTickMarks > 0;
  const Rect2D r = ClipListKnobRect(frame, controlSize, ticks, tickMarkPosition == 1);
  QPainterPath outer, inner;
  // With marks the knob is a narrow upright bar instead of a circle. A 15 x 19 knob rectangle
  // gives an outer shape 7 x 18 and an inner one 5 x 17.
  if (ticks) {
    const Rect2D o{r.x + 4, r.y + 0.5, r.width - 8, r.height - 1};
    const Rect2D i{o.x + 1, o.y + 0.5, o.width - 2, o.height - 1};
    outer = RoundedRectPath(o, 3, 3);
    inner = RoundedRectPath(i, 2, 3);
    shapes_.knobOuter = o;
    shapes_.knobInner = i;
  } else {
    outer.addEllipse(Q(r));
    const Rect2D i{r.x + 1, r.y + 1, r.width - 2, r.height - 2};
    inner.addEllipse(Q(i));
    shapes_.knobOuter = r;
    shapes_.knobInner = i;
  }
  if (enabled) {
    p.save();
    // The clip keeps the focus ring's shadow from spreading beyond the knob frame. It is undone
    // before the inner shape is filled.
    p.setClipRect(Q(frame), Qt::IntersectClip);
    shapes_.focusShadow = highlighted && focusRingType != 1 && !inTable;
    shapes_.knobFill = t->darkStrokeColor();
    FillPath(p, outer, shapes_.knobFill, shapes_.focusShadow ? t->focusRing() : nullptr);
    p.restore();
  } else {
    shapes_.focusShadow = false;
    shapes_.knobFill = t->disabledStrokeColor();
    FillPath(p, outer, shapes_.knobFill);
  }
  static const ColorRef grey = Color::colorWithCalibratedWhite(0.5, 1),
                        light = Color::colorWithCalibratedWhite(2.0 / 3.0, 1),
                        dark = Color::colorWithCalibratedWhite(1.0 / 3.0, 1);
  // Disabled is tested first, so a disabled knob stays dark even while highlighted.
  shapes_.innerFill = !enabled ? dark : highlighted ? grey : light;
  FillPath(p, inner, shapes_.innerFill);
}

void ClipListSliderCell::drawHorizontalBarInFrame(QPainter& p, const Rect2D& frame) {
  const HudThemeRef t = cellTheme();
  const Rect2D r = ClipListBarRect(frame, controlSize, numberOfTickMarks > 0, tickMarkPosition == 1);
  shapes_.bar = r;
  const QPainterPath path = RoundedRectPath(r, 2, 2);
  if (enabled) {
    shapes_.barFill = t->sliderTrackColor();
    shapes_.barStroke = t->darkStrokeColor();
    FillPath(p, path, shapes_.barFill, t->sliderTrackShadow());
  } else {
    shapes_.barFill = t->disabledSliderTrackColor();
    shapes_.barStroke = t->disabledStrokeColor();
    FillPath(p, path, shapes_.barFill);
  }
  StrokePath(p, path, shapes_.barStroke, 1);
}

void ClipListSliderCell::drawWithFrame(QPainter& p, const Rect2D& frame) {
  shapes_ = {};
  // The bounds are stored before the bar, knob and mark rectangles are asked for, since those
  // calls take no frame. A frame 100 wide gives 95; one of 5 or less gives 0 and nothing is drawn,
  // leaving the shape trace empty and the last knob rectangle unchanged.
  bounds = {frame.x, frame.y, std::max(0.0, frame.width - 5), frame.height};
  if (bounds.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  const ColorRef tick = Color::veryDimTextColor();
  // Marks, then bar, then knob: the knob must come last to lie on top of the other two.
  for (int i = 0; i < numberOfTickMarks; ++i) FrameRectWithWidth(p, Q(rectOfTickMarkAtIndex(i)), 1, tick);
  drawHorizontalBarInFrame(p, barRect());
  drawKnob(p, knobRect());
  p.restore();
}

bool ClipListSliderContinuesTracking(std::optional<int32_t> targetRecordedIncrement, int32_t controllerIncrement) {
  // If the target recorded 7 and the counter still reads 7, the drag stops; at 8 it goes on, as it
  // does when nothing was recorded.
  return !(targetRecordedIncrement && *targetRecordedIncrement == controllerIncrement);
}

ClipListSlider::ClipListSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

bool ClipListSlider::continueTracking() const {
  if (!increment_) return true;
  // The target is held as a plain pointer and called on presses and during drags, so it must stay
  // alive while it is set.
  return ClipListSliderContinuesTracking(target_ ? target_->abortEditingIncrement() : std::nullopt, increment_());
}

void ClipListSlider::mousePressEvent(QMouseEvent* event) {
  stopped_ = false;
  // The scenes are captured before the base class sees the press, because a press on the groove
  // can already change the value and send signals.
  if (target_) target_->captureScenesToBeEdited();
  if (isEnabled()) QSlider::mousePressEvent(event);
}

void ClipListSlider::mouseMoveEvent(QMouseEvent* event) {
  if (stopped_) return;
  if (isSliderDown() && !continueTracking()) {
    // The edit this drag belongs to was cancelled: the drag ends here.
    stopped_ = true;
    // Lets listeners know through sliderReleased that the drag is over. Later moves are dropped by
    // the flag, even if the counter changes again.
    setSliderDown(false);
    return;
  }
  QSlider::mouseMoveEvent(event);
}

void ClipListSlider::mouseReleaseEvent(QMouseEvent* event) {
  // The drag was already ended in the move handler, so this release is not passed on.
  if (stopped_) return;
  QSlider::mouseReleaseEvent(event);
}

void ClipListSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  SyncSliderCell(cell_, *this);
  cell_.drawWithFrame(p, {0, 0, double(width()), double(height())});
}

// ---- The preview column ----

bool IsMouseOverUpdateButton(double pointX, double columnX) {
  const double dx = pointX - columnX;
  return dx > 20 && dx < 40;
}

std::string AutoFollowCountdownText(int32_t t) {
  // Divisions round down: 59 gives "59", 119 gives "1m", 3659 gives "60m", 3660 gives "1h" and
  // 7200 gives "2h". Negative values take this first branch and are shown as they are.
  if (t <= 59) return std::to_string(t);
  if (t < 3660) return std::to_string(t / 60) + "m";
  return std::to_string(t / 3600) + "h";
}

const QImage& CameraButtonPicture() {
  // A small camera: body, lens and viewfinder, light on clear.
  static const QImage picture = [] {
    // At a pixel ratio of 2 the 40 pixels are 20 points, so the drawing coordinates below are
    // points.
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // A new image's pixels are uninitialised, so they must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor ink(230, 230, 230);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(2, 6, 16, 10), 2, 2);
    p.drawRect(QRectF(6, 4, 5, 2));
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(QPointF(10, 11), 3.2, 3.2);
    p.setBrush(ink);
    p.drawEllipse(QPointF(10, 11), 1.5, 1.5);
    return image;
  }();
  return picture;
}

namespace {
// Shared by all preview cells. Setting it only changes the button's opacity at the next draw; the
// caller has to ask for a repaint.
bool gHighlightingButton = false;

void DrawFitted(QPainter& p, const QImage& image, const Rect2D& target, bool flipped, std::optional<Rect2D>* where) {
  const Rect2D r = AspectFitRectForImage(&image, 0, 0, target);
  *where = r;
  if (flipped)
    DrawCGImageFlipped(p, image, r);
  else
    p.drawImage(Q(r), image);
}
}  // namespace

void DScenePreviewCell::setHighlightingButton(bool on) { gHighlightingButton = on; }
bool DScenePreviewCell::highlightingButton() { return gHighlightingButton; }

void DScenePreviewCell::drawInteriorWithFrame(QPainter& p, const Rect2D& frame, const DScenePreview* value,
                                              DScenesDrawingRowStatus& status, double baseHeight, bool highlighted) {
  trace_ = {};
  // Must run before the row height is read, since it may be what sets it.
  const Rect2D f = AdjustCellFrame(frame, status, baseHeight);
  const double h = status.rowHeight;
  trace_.frame = f;
  // The table draws top-down, so pictures go in as they are.
  constexpr bool kFlipped = false;
  if (value && value->hasAnyImage()) {
    p.save();
    if (!value->imageRef.isNull()) {
      Rect2D target = f;
      // Leaves a 20-point margin on the left: a 120-point cell gives the picture 100 points. Cells
      // of 20 points or less use their full width.
      if (f.width > 20) {
        target.x += 20;
        target.width -= 20;
      }
      DrawFitted(p, value->imageRef, target, kFlipped, &trace_.thumbnail);
    }
    static const ColorRef shade = Color::colorWithCalibratedWhite(0, 0.5);
    if (!value->warnImageRef.isNull()) {
      FillRect(p, Q(f), shade);
      DrawFitted(p, value->warnImageRef, f, kFlipped, &trace_.clipWarning);
    }
    if (!value->audioWarnImageRef.isNull()) {
      // This is the audio strip, which the adjusted frame leaves out when the row has one. With
      // the frame at y 0 and a row height of 60 it starts at y 60, so clipping to the adjusted
      // frame would lose it.
      const Rect2D below{f.x, f.y + h, f.width, f.height};
      FillRect(p, Q(below), shade);
      DrawFitted(p, value->audioWarnImageRef, below, kFlipped, &trace_.audioWarning);
    }
    p.restore();
  }
  if (highlighted) {
    const Rect2D button{f.x + 18, f.y + (f.height - h) / 2, h, h};
    trace_.button = button;
    trace_.buttonOpacity = gHighlightingButton ? 1.0 : 0.5;
    p.save();
    // SourceAtop keeps the alpha of what is already there, so nothing shows over fully transparent
    // pixels. The mode and opacity are restored so that the countdown is not drawn with them.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.setOpacity(trace_.buttonOpacity);
    p.drawImage(Q(button), CameraButtonPicture());
    p.restore();
  }
  // Drawn last, over pictures and button, and also when the row has no preview value.
  if (status.drawingAutoFollowTimeLeft != 0) {
    trace_.countdown = AutoFollowCountdownText(status.drawingAutoFollowTimeLeft);
    MutableAttributedString text(trace_.countdown);
    text.setColor(Color::defaultTextColor());
    const Size2D size = SizeOfText(text);
    Rect2D at = CenterSizeInRect(size.width, size.height, f);
    at.x += 1;
    trace_.countdownRect = at;
    DrawInRectEmbossed(p, text, Q(at));
  }
}

}  // namespace zelo
