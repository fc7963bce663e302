/*
 * Draws the player's small controls and turns mouse input on them into callbacks, signals and
 * repaints. The slider adds draggable in and out triangles to a HudSlider: a press picks a
 * triangle or the knob, moves go to the delegate, and the release ends whichever was picked. Its
 * setters store 16-bit positions, from which painting and hit testing both derive the triangle
 * rectangles, so the two stay in step. The other widgets are a hover highlight, an audio level
 * bar, a button that signals on press and one outlined under the mouse.
 */
#include "ui/player/PlayerWidgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/player/PlayerWindowLogic.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"

namespace zelo {

namespace {

QColor BoxFill() {
  return PlayerThemeColor(&ZeloHudTheme::boxFillColor, QColor(38, 38, 38));
}

QColor DimText() {
  return PlayerThemeColor(&ZeloHudTheme::disabledTextColor, QColor(128, 128, 128));
}

// Half-open test: a point on the left or top edge counts as inside, one on maxX or maxY does not,
// so rectangles that share an edge never both claim a point.
bool Contains(const Rect2D& r, const QPointF& p) {
  return p.x() >= r.x && p.x() < r.maxX() && p.y() >= r.y && p.y() < r.maxY();
}

}  // namespace

// The getter is passed as a member pointer so that one function serves every theme colour. The
// fallback covers both a missing theme and a theme that returns a null colour.
QColor PlayerThemeColor(ColorRef (ZeloHudTheme::*get)() const, const QColor& fallback) {
  const std::shared_ptr<ZeloHudTheme> theme = ZeloHudTheme::instance();
  const ColorRef c = theme ? ((*theme).*get)() : nullptr;
  return c ? ToQColor(c) : fallback;
}

// ---- PlayerSlider ----

PlayerSlider::PlayerSlider(QWidget* parent) : HudSlider(Qt::Horizontal, parent) {
  setRange(0, kDmx16Max);
  // Without tracking, Qt sends moves only while a button is held, and hover() would not see the
  // mouse pass over a triangle.
  setMouseTracking(true);
}

void PlayerSlider::hideInFrame(bool hide) {
  if (hide == hideInFrame_) return;
  hideInFrame_ = hide;
  update();
}

// Answers whether the position changed; an equal value costs no repaint.
bool PlayerSlider::setInFrameDMX(int32_t dmx) {
  if (dmx == inFrameDMX_) return false;
  inFrameDMX_ = dmx;
  update();
  return true;
}

bool PlayerSlider::setOutFrameDMX(int32_t dmx) {
  if (dmx == outFrameDMX_) return false;
  outFrameDMX_ = dmx;
  update();
  return true;
}

double PlayerSlider::trackStart() const {
  return kHandleWidth + 1;
}

// The clamp keeps the end from falling left of the start when the widget is narrower than its two
// margins; the track then has zero length.
double PlayerSlider::trackEnd() const {
  return std::max(trackStart(), width() - kHandleWidth - 1.0);
}

Rect2D PlayerSlider::inFrameIconRect() const {
  return toStrip(InFrameHandleRect(trackStart(), trackEnd(), inFrameDMX_));
}

Rect2D PlayerSlider::outFrameIconRect() const {
  return toStrip(OutFrameHandleRect(trackStart(), trackEnd(), outFrameDMX_));
}

// The base slider paints first so the triangles lie on top. Painting also reports the
// reversed-frames warning, so the delegate hears of a change at the next paint, not from the
// setters.
void PlayerSlider::paintEvent(QPaintEvent* event) {
  HudSlider::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QColor shadow(0, 0, 0, 90);
  auto triangle = [&](const Rect2D& r, bool pointsRight, const QColor& fill, const QColor& outline, double width) {
    // The vertical edge sits on the mapped position; the top point on it.
    const double edge = pointsRight ? r.x : r.maxX();
    const double tip = pointsRight ? r.maxX() : r.x;
    QPainterPath path;
    path.moveTo(edge, r.maxY());
    path.lineTo(tip, r.maxY());
    path.lineTo(edge, r.y);
    path.closeSubpath();
    painter.fillPath(path.translated(0, 1), shadow);
    painter.fillPath(path, fill);
    painter.setPen(QPen(outline, width));
    painter.drawPath(path);
  };
  if (!hideInFrame_) {
    const QColor outline = scrubbingInFrame_ ? Qt::white : insideIn_ ? DimText() : Qt::black;
    triangle(inFrameIconRect(), false, QColor(0, 200, 0), outline, 1);
  }
  // Equal positions are not reversed: in 30000 with out 30000 draws normally, out 29999 draws the
  // yellow outline and warns.
  const bool reversed = outFrameDMX_ < inFrameDMX_;
  if (reversed) {
    triangle(outFrameIconRect(), true, QColor(220, 0, 0), Qt::yellow, insideOut_ || scrubbingOutFrame_ ? 1.5 : 2);
    // showingStatusText_ lets the text through once per reversal; without it every repaint would
    // send it again.
    if (!showingStatusText_ && delegate_.warningStatus) delegate_.warningStatus(kOutBeforeInWarning);
    showingStatusText_ = true;
  } else {
    const QColor outline = scrubbingOutFrame_ ? Qt::white : insideOut_ ? DimText() : Qt::black;
    triangle(outFrameIconRect(), true, QColor(220, 0, 0), outline, 1);
  }
  // Fixed: the warning goes, once.
  if (showingStatusText_ && !reversed) {
    if (delegate_.warningStatus) delegate_.warningStatus("");
    showingStatusText_ = false;
  }
}

void PlayerSlider::mousePressEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  // Presses outside the strip, and any button but the left, belong to the knob. knobTracking_
  // remembers this so the release reaches the base class too, wherever the mouse is by then.
  if (event->button() != Qt::LeftButton || !inStrip(p)) {
    knobTracking_ = true;
    HudSlider::mousePressEvent(event);
    return;
  }
  scrubbingInFrame_ = !hideInFrame_ && Contains(InFrameHitRect(inFrameIconRect()), p);
  // Where the two hit areas overlap the in triangle wins, so at most one flag is set. hover() uses
  // the same order, which keeps the highlight on the triangle a press would take.
  scrubbingOutFrame_ = !scrubbingInFrame_ && Contains(OutFrameHitRect(outFrameIconRect()), p);
  if (!isScrubbing()) return;
  dragCancelled_ = false;
  // The scene is noted at the press and sent with every move, so the delegate can refuse a drag
  // begun on another scene. It is 0 when no callback is set.
  sceneUniqueID_ = delegate_.deckSceneUniqueID ? delegate_.deckSceneUniqueID(isPreview_) : 0;
  update();
}

void PlayerSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isScrubbing()) {
    hover(event->position());
    HudSlider::mouseMoveEvent(event);
    return;
  }
  if (dragCancelled_ || !(event->buttons() & Qt::LeftButton)) return;
  const int32_t dmx = SliderXToDmx(trackStart(), trackEnd(), event->position().x());
  // With no callback the move counts as applied and the drag goes on.
  const bool applied = !delegate_.scrubInOrOutFrame ||
                       delegate_.scrubInOrOutFrame(isPreview_, scrubbingInFrame_, dmx, sceneUniqueID_);
  update();
  // The deck changed scene: the drag is over.
  if (!applied) {
    // finishScrubbing() clears both scrubbing flags, so this one marks the refused drag until the
    // button is released.
    dragCancelled_ = true;
    finishScrubbing();
  }
}

void PlayerSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (knobTracking_) {
    knobTracking_ = false;
    HudSlider::mouseReleaseEvent(event);
    if (delegate_.endScrubbing) delegate_.endScrubbing();
    return;
  }
  if (isScrubbing() || dragCancelled_) {
    dragCancelled_ = false;
    finishScrubbing();
  }
}

// Reads the state before clearing it, so endScrubbing runs once per drag: the release after a
// refused drag comes here again, finds no flag set and just repaints.
void PlayerSlider::finishScrubbing() {
  const bool was = isScrubbing();
  scrubbingInFrame_ = scrubbingOutFrame_ = false;
  if (was && delegate_.endScrubbing) delegate_.endScrubbing();
  update();
}

void PlayerSlider::hover(const QPointF& p) {
  const bool in = !hideInFrame_ && Contains(InFrameHitRect(inFrameIconRect()), p);
  const bool out = !in && Contains(OutFrameHitRect(outFrameIconRect()), p);
  if (in == insideIn_ && out == insideOut_) return;
  insideIn_ = in;
  insideOut_ = out;
  update();
}

void PlayerSlider::leaveEvent(QEvent* event) {
  HudSlider::leaveEvent(event);
  if (!insideIn_ && !insideOut_) return;
  insideIn_ = insideOut_ = false;
  update();
}

// ---- PlayerHighlightView ----

PlayerHighlightView::PlayerHighlightView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
}

void PlayerHighlightView::setMouseInside(bool inside) {
  if (inside == inside_) return;
  inside_ = inside;
  update();
}

void PlayerHighlightView::paintEvent(QPaintEvent*) {
  if (!inside_) return;
  QPainter painter(this);
  painter.fillRect(rect(), highlight_);
  painter.setPen(BoxFill());
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void PlayerHighlightView::enterEvent(QEnterEvent*) {
  setMouseInside(true);
}

void PlayerHighlightView::leaveEvent(QEvent*) {
  setMouseInside(false);
}

// Keeps the segmented control centred across the width and leaves its y alone: a width of 100 with
// a control 40 wide puts it at x 30.
void PlayerHighlightView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!segmented_) return;
  segmented_->move((width() - segmented_->width()) / 2, segmented_->y());
}

// ---- PlayerAudioLevelView ----

PlayerAudioLevelView::PlayerAudioLevelView(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background of an opaque widget, so each path through paintEvent has to
  // cover the whole area it is asked to paint.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void PlayerAudioLevelView::setLevel(float db) {
  if (db == level_) return;
  level_ = db;
  update();
}

void PlayerAudioLevelView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const float f = MeterFraction(level_);
  // Written as a negation so that a NaN fraction also ends in the empty bar.
  if (!(f > 0)) {
    painter.fillRect(event->rect(), BoxFill());
    return;
  }
  const QRectF b = rect();
  // Green to 85 %, yellow to 95 %, red above.
  painter.fillRect(b, Qt::red);
  painter.fillRect(QRectF(b.x(), b.y(), 0.95 * b.width(), b.height()), Qt::yellow);
  painter.fillRect(QRectF(b.x(), b.y(), 0.85 * b.width(), b.height()), Qt::green);
  // The colours are laid full width and the unfilled rest is covered last, cut to a whole pixel.
  // At width 200 and fraction 0.875 the cover starts at 175, leaving green to 170 and yellow from
  // there to 175.
  const double filled = static_cast<int>(f * b.width());
  painter.fillRect(QRectF(filled, b.y(), b.width() - filled, b.height()), BoxFill());
}

// ---- ActionOnMouseDownButton ----

ActionOnMouseDownButton::ActionOnMouseDownButton(QWidget* parent) : HudButton(parent) {}

void ActionOnMouseDownButton::mousePressEvent(QMouseEvent* event) {
  // The signal goes out before the base class handles the press, so a directly connected slot runs
  // first and must not delete the button.
  if (event->button() == Qt::LeftButton) emit actedOnMouseDown();
  HudButton::mousePressEvent(event);
}

// ---- PlayerSquareButton ----

PlayerSquareButton::PlayerSquareButton(QWidget* parent) : HudButton(parent) {
  // Makes Qt repaint on enter and leave; paintEvent reads underMouse(), and the outline would
  // otherwise lag behind the mouse.
  setAttribute(Qt::WA_Hover, true);
}

void PlayerSquareButton::paintEvent(QPaintEvent* event) {
  HudButton::paintEvent(event);
  if (!underMouse()) return;
  QPainter painter(this);
  painter.setPen(hoverOutlineColor());
  // A one-pixel pen draws the right and bottom lines just past the rectangle, so it is shrunk by
  // one to keep them within the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace zelo
