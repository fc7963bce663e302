/*
 * Draws the small controls of the value editors and carries a slider drag through to its target. A
 * press lets the target capture its scenes, then each tracked move compares two abort counts and
 * lets go once they are equal; new values leave through the valueAction signal. Painting the
 * slider syncs its state into the cell, which draws track, title and home tick in rectangles from
 * WidgetMath. The label keeps its circled text as a picture, rebuilt at the first circled paint
 * after its text or colour was set. The flip view paints one shared picture while it has no child
 * widget.
 */
#include "ui/values/ValueWidgets.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "show/CueValueController.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/ImageTransforms.h"
#include "ui/toolkit/StringImages.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/ViewHelpers.h"

namespace zelo::values {

namespace {

// One counter for all sliders; while it is empty, continueTracking falls back to the cue model's
// hook.
std::function<int()> gSceneListAbort;

}  // namespace

// ---- The slider cell ----

void ValueEditorSliderCell::setHomeVal(int64_t home) {
  homeVal_ = home;
  if (home != kNoHomeValue) numberOfTickMarks = 3;
}

double ValueEditorSliderCell::closestTickMarkValueToValue(double v) const {
  // The nearest tick is taken from v before the centre detent applies, so the detent reaches the
  // result only when the cell is not restricted to ticks.
  const double platform = PlatformClosestTickValue(v, minValue, maxValue, numberOfTickMarks);
  return ClosestTickValue(v, homeVal_, restrictedToTicks, platform);
}

Rect2D ValueEditorSliderCell::rectOfTickMarkAtIndex(int index) const {
  return TickMarkRect(index, homeVal_, numberOfTickMarks, minValue, maxValue, vertical,
                      [this](int i) { return rectOfTickMark(i); });
}

// Paints track, title and tick in that order, so the later ones lie on top. bounds and
// numberOfTickMarks are changed on the way and put back, since both outlive the call; the early
// return leaves before either is touched.
void ValueEditorSliderCell::drawWithFrame(QPainter& p, const Rect2D& given) {
  Rect2D frame = given;
  frame.width -= 5;
  const Rect2D saved = bounds;
  if (!customTitle) {
    if (showsCustomTitleOnly) return;
    bounds = frame;
    const int ticks = numberOfTickMarks;
    numberOfTickMarks = 0;  // the home tick is drawn below
    draw(p);
    numberOfTickMarks = ticks;
  } else {
    if (!showsCustomTitleOnly) {
      bounds = frame;
      const int ticks = numberOfTickMarks;
      numberOfTickMarks = 0;
      draw(p);
      numberOfTickMarks = ticks;
    }
    const Size2D size = SizeOfText(*customTitle);
    Rect2D r = SliderTitleRect(saved, frame, size, customTitleXoffset, customTitleYoffset);
    // The length test guards attributesAt(0). For bounds from 0 to 25 and an ascent of 12, the
    // title's top moves up from 15 to 13.
    if (customTitleYoffset == 0 && customTitle->length() > 0) {
      // Under the track: its figures whole, their baseline at most at the bottom.
      const TextAttributes a = customTitle->attributesAt(0);
      r.y = std::min(r.y, saved.maxY() - QFontMetricsF(ToQFont(a.font, a.expansion)).ascent());
    }
    DrawAttributedString(p, *customTitle, ToQRectF(r));
  }
  bounds = frame;
  if (!showsCustomTitleOnly && numberOfTickMarks > 0) {
    p.save();
    for (int i = 0; i < numberOfTickMarks; ++i) {
      // With a home value the rectangles of ticks 0 and 2 come back empty, so just the middle one
      // is drawn.
      const Rect2D t = rectOfTickMarkAtIndex(i);
      if (t.isEmpty()) continue;
      FillRect(p, QRectF(t.x, std::min(t.y, frame.maxY() - 3), std::max(1.0, t.width), 3), Color::dimTextColor());
    }
    p.restore();
  }
  bounds = saved;
}

// ---- The slider ----

ValueEditorSlider::ValueEditorSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // QSlider also emits valueChanged when code sets a new value, so valueAction is not limited to
  // the user's drags.
  connect(this, &QSlider::valueChanged, this, [this] { emit valueAction(this); });
}

void ValueEditorSlider::setHomeVal(int64_t home) {
  cell_.setHomeVal(home);
  update();
}

void ValueEditorSlider::setCustomTitle(const MutableAttributedStringRef& title, int64_t xOffset) {
  cell_.customTitle = title;
  cell_.customTitleXoffset = xOffset;
  update();
}

void ValueEditorSlider::setSceneListAbortIncrement(std::function<int()> counter) {
  gSceneListAbort = std::move(counter);
}

// Equal counts mean the gesture's edit was refused: target 4 and scene list 4 end the drag, 3 and
// 4 let it go on. Without a target or a counter nothing can refuse it.
bool ValueEditorSlider::continueTracking() {
  if (!target_) return true;
  const CueModelHooks& hooks = GetCueModelHooks();
  const std::function<int()>& sceneList = gSceneListAbort ? gSceneListAbort : hooks.abortEditingIncrement;
  if (!sceneList) return true;
  return target_->abortEditingIncrement() != sceneList();
}

void ValueEditorSlider::mousePressEvent(QMouseEvent* event) {
  // Comes before the base class sees the press, which may already change the value, and runs for a
  // disabled slider too.
  if (target_) target_->captureScenesToBeEdited();
  if (!isEnabled()) return;
  tracking_ = true;
  QSlider::mousePressEvent(event);
}

void ValueEditorSlider::mouseMoveEvent(QMouseEvent* event) {
  if (tracking_ && !continueTracking()) {
    // The edit of this gesture was refused: the slider lets go.
    tracking_ = false;
    // The base class gets no release event for this gesture once tracking_ is false, so its
    // pressed state has to be ended here.
    setSliderDown(false);
    event->accept();
    return;
  }
  if (!tracking_) return;
  QSlider::mouseMoveEvent(event);
}

void ValueEditorSlider::mouseReleaseEvent(QMouseEvent* event) {
  const bool was = tracking_;
  tracking_ = false;
  if (was) QSlider::mouseReleaseEvent(event);
}

void ValueEditorSlider::paintEvent(QPaintEvent*) {
  SyncSliderCell(cell_, *this);
  // Set again after the sync, so that a home value has its three ticks whatever count the sync
  // left.
  if (cell_.homeVal() != kNoHomeValue) cell_.numberOfTickMarks = 3;
  QPainter p(this);
  cell_.drawWithFrame(p, ToRect2D(QRectF(rect())));
}

// ---- The label ----

ValueTextField::ValueTextField(QWidget* parent) : HudTextField(parent) {
  setReadOnly(true);
  setFrame(false);
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setFocusPolicy(Qt::NoFocus);
}

void ValueTextField::setPreEditFlags(int flags) {
  // The circled picture depends on text and colour, not on the flags, so it is kept.
  preEditFlags_ = flags;
  update();
}

void ValueTextField::setSubmasterInfo(uint8_t info) {
  if (info == submasterInfo_) return;
  submasterInfo_ = info;
  const Rect2D r = submasterRect();
  update(QRect(int(r.x), int(r.y), int(r.width), int(r.height)));
}

Rect2D ValueTextField::submasterRect() const {
  return {2, 0, 20, static_cast<double>(height())};
}

void ValueTextField::setStringValue(const QString& text) {
  // The picture holds the old text; emptied, it is composed anew when next needed.
  circled_ = QImage();
  setText(text);
}

void ValueTextField::setAttributedStringValue(const MutableAttributedStringRef& value) {
  circled_ = QImage();
  HudTextField::setAttributedStringValue(value);
  if (value) setText(QString::fromStdString(value->string()));
}

void ValueTextField::setTextColor(const ColorRef& color) {
  circled_ = QImage();
  textColor_ = color;
  QPalette pal = palette();
  // A null colour paints in the default one, while textColor() still answers null.
  pal.setColor(QPalette::Text, ToQColor(color ? color : Color::defaultTextColor()));
  setPalette(pal);
  update();
}

bool ValueTextField::drawsCircled() const {
  int flags = preEditFlags_;
  // Bit 4 alone does not circle a parameter that snaps: flags 4 become 0, but 5 becomes 1 and
  // still circles.
  if (snaps_) flags &= ~4;
  return flags != 0;
}

void ValueTextField::paintEvent(QPaintEvent* event) {
  ThrottleUIDraw();
  if (!drawsCircled()) {
    HudTextField::paintEvent(event);
  } else {
    QPainter p(this);
    // The base class does not paint in this branch, so the background has to be filled here.
    if (drawsBackground()) FillRect(p, QRectF(event->rect()), backgroundColor());
    if (circled_.isNull()) {
      const std::string text = attributedStringValue() ? attributedStringValue()->string() : this->text().toStdString();
      AttributedString styled(text, TextAttributes{textColor_ ? textColor_ : Color::defaultTextColor(), nullptr,
                                                   SystemFontOfSize(12), nullptr, std::nullopt, nullptr});
      circled_ = ImageWithCircledString(styled, 12, nullptr);
      // One retry at a smaller size. A picture still wider than the label loses its left end,
      // because it is drawn against the right edge.
      if (circled_.width() > width()) circled_ = ImageWithCircledString(styled, 11, nullptr);
    }
    // Source-atop over the background; over nothing the picture is laid on.
    p.setCompositionMode(drawsBackground() ? QPainter::CompositionMode_SourceAtop
                                           : QPainter::CompositionMode_SourceOver);
    // Turns pixels into points: 80 pixels at a ratio of 2 are 40 points, which start at x 20 in a
    // label 60 wide.
    const double dpr = circled_.devicePixelRatio() > 0 ? circled_.devicePixelRatio() : 1;
    const QSizeF size(circled_.width() / dpr, circled_.height() / dpr);
    p.drawImage(QRectF(width() - size.width(), -3, size.width(), size.height()), circled_);
  }
  // Values 0 and 1 draw no number. The painter above has ended with its block, as a widget takes
  // one active painter at a time.
  if (submasterInfo_ >= 2) {
    QPainter p(this);
    const Rect2D r = submasterRect();
    QRectF box(r.x, r.y, r.width, r.height - 1);
    QFont big = ToQFont(BoldSystemFontOfSize(16));
    p.setFont(big);
    p.setPen(QColor(128, 128, 128, 255));
    p.drawText(box, Qt::AlignCenter, QString::fromUtf8("\xE2\xAC\xA4"));  // U+2B24
    p.setPen(Qt::black);
    // Drawn after the grey disc, which would otherwise cover it.
    p.drawText(box.translated(0, 1), Qt::AlignCenter, QString::fromStdString(CircledNumberGlyph(submasterInfo_)));
  }
}

// ---- The flip view ----

FlipView::FlipView(QWidget* parent) : HudView(parent) {
  // Qt no longer clears the area before a paint, so paintEvent must cover all of it.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

QString FlipView::description() const {
  return QString("<FlipView %1> {%2, %3, %4, %5}")
      .arg(QString::number(reinterpret_cast<quintptr>(this), 16))
      .arg(x())
      .arg(y())
      .arg(width())
      .arg(height());
}

const QImage& FlipView::splashPicture(const ColorRef& background) {
  // Made once, from the background of the first call; later calls get the same picture whatever
  // they pass. A missing image is remembered as null, and paintEvent then skips it.
  static const QImage picture = [&] {
    QImage splash = ImageNamed("SplashImage");
    if (splash.isNull()) return splash;
    const QColor c = ToQColor(background ? background : Color::boxFillColor());
    // Weighted brightness of the background. The weights add up to 1, so a grey of 0.2 gives 0.2,
    // and the lookup gets 0.2 and 0.26, close to the background.
    const float w = static_cast<float>(c.redF() * 0.299 + c.greenF() * 0.587 + c.blueF() * 0.114);
    const std::vector<uint8_t> lookup = ColorLookupForAlpha(1, w, w + 0.06f, 0, 0.05f);
    return ImageWithColorLookup(splash, lookup, false);
  }();
  return picture;
}

void FlipView::paintEvent(QPaintEvent* event) {
  HudView::paintEvent(event);
  drewSplash_ = false;
  bool hasSubviews = false;
  // Children that are not widgets don't count, but hidden widgets do.
  for (QObject* o : children())
    if (qobject_cast<QWidget*>(o)) hasSubviews = true;
  if (!hasSubviews) {
    const QImage& splash = splashPicture(backgroundColor());
    if (!splash.isNull()) {
      QPainter p(this);
      p.setClipRegion(event->region());
      const Rect2D at = CenterSizeInRect(splash.width(), splash.height(), ToRect2D(QRectF(rect())));
      // Source-atop keeps the destination's alpha, so the picture shows only where the base class
      // has already painted.
      p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
      p.drawImage(QPointF(at.x, at.y), splash);
      drewSplash_ = true;
    }
  }
  ClipSubviewsRecursively(this);
}

// ---- The scene list's text cell ----

Rect2D DScenesTextCell::adjustedFrame(const Rect2D& frame, bool hasControlView) const {
  if (!hasControlView) return {};
  const CueModelHooks& hooks = GetCueModelHooks();
  return hooks.adjustCellFrame ? hooks.adjustCellFrame(frame) : frame;
}

}  // namespace zelo::values
