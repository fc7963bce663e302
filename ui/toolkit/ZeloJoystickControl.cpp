/*
 * Turns mouse, arrow-key and typed input into a horizontal and a vertical whole-number value.
 * JoystickLogic holds the state and reaches the outside through optional Host callbacks, while
 * ZeloJoystickControl supplies those callbacks, forwards Qt events and paints. A press starts the
 * ticker; while tracking, each tick moves the values by an amount that depends on how far the
 * pointer was dragged. After release the same ticker shrinks that displacement to zero and then
 * stops itself. Positions reach the logic with y counted upwards, so the widget flips them first.
 */
#include "ui/toolkit/ZeloJoystickControl.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/ImageLoading.h"
#include "ui/toolkit/ImageTransforms.h"

namespace zelo {

namespace {

// The companion fields' format: one floating-point conversion and nothing
// that reads further arguments; anything else falls back to "%0.1f".
bool IsSafeFloatFormat(const std::string& f) {
  int conversions = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (i + 1 < f.size() && f[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < f.size() && (std::isdigit(static_cast<unsigned char>(f[j])) || f[j] == '.' || f[j] == '-' ||
                            f[j] == '+' || f[j] == ' ' || f[j] == '#'))
      ++j;
    // Accepts "%0.2f s" and refuses "%d", which would misread a double. A '*' is not skipped above
    // and so ends up here, refused because it would read a width from a further argument.
    if (j >= f.size() || std::string("fFeEgG").find(f[j]) == std::string::npos) return false;
    ++conversions;
    i = j;
  }
  // Exactly one, since the caller passes one number: "%f %f" would read an argument that is not
  // there, and "%%" alone shows no number.
  return conversions == 1;
}

class QtTicker : public JoystickTicker {
 public:
  explicit QtTicker(QObject* owner) : timer_(new QTimer(owner)) {
    timer_->setInterval(int(JoystickLogic::kTickSeconds * 1000));
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
      if (tick_) tick_();
    });
  }
  void start(std::function<void()> tick) override {
    tick_ = std::move(tick);
    timer_->start();
  }
  void stop() override { timer_->stop(); }
  bool running() const override { return timer_->isActive(); }

 private:
  // Owned by the QObject given to the constructor, as its child, and not by the ticker; it may not
  // be used once that owner is gone.
  QTimer* timer_;
  std::function<void()> tick_;
};

}  // namespace

std::unique_ptr<JoystickTicker> MakeQtJoystickTicker(QObject* owner) { return std::make_unique<QtTicker>(owner); }

// ---- JoystickLogic ----

std::string JoystickLogic::formatted(double value) const {
  char text[64];
  // Output longer than 63 characters is cut off, and the text stays terminated.
  std::snprintf(text, sizeof text, IsSafeFloatFormat(format) ? format.c_str() : "%0.1f", value);
  return text;
}

void JoystickLogic::setXValue(long v) {
  // Keeps the two copies in step: xValue_ is the whole number reported, xvalue_ the exact one to
  // which tick() adds fractions. The field shows the value times scale. No notification goes out
  // from here; callers send it themselves.
  if (restrictRange) v = std::clamp<long>(v, minValue, maxValue);
  xvalue_ = double(v);
  xValue_ = int(v);
  if (host_.showText) host_.showText(1, formatted(double(scale) * v));
  if (host_.redraw) host_.redraw();
}

void JoystickLogic::setYValue(long v) {
  // Held to the bounds as the horizontal axis is (the vertical arrows went
  // past them).
  if (restrictRange) v = std::clamp<long>(v, minValue, maxValue);
  yvalue_ = double(v);
  yValue_ = int(v);
  if (host_.showText) host_.showText(2, formatted(double(scale) * v));
  if (host_.redraw) host_.redraw();
}

// Converts a displayed number to whole steps: with a scale of 0.1, 2.5 becomes 25. The scale must
// not be zero.
void JoystickLogic::setFloatValueX(float f) { setXValue(std::lround(f / scale)); }
void JoystickLogic::setFloatValueY(float f) { setYValue(std::lround(f / scale)); }

void JoystickLogic::notify() {
  if (host_.notify) host_.notify();
  if (host_.floatChanged) host_.floatChanged(0);
}

void JoystickLogic::startTimer() {
  timerRunning_ = true;
  if (host_.timer) host_.timer(true);
}

void JoystickLogic::stopTimer() {
  timerRunning_ = false;
  if (host_.timer) host_.timer(false);
}

void JoystickLogic::press(JoystickPoint p, int clickCount) {
  if (!enabled) return;
  startPt_ = p;
  tracking_ = false;
  tickcount_ = 0;
  // A double click jumps straight to a value, but only with canClick; other presses start
  // tracking.
  if (!(canClick && clickCount >= 2)) {
    ydis_ = 0;
    tracking_ = true;
    dragging_ = false;
    countdown_ = 0;
    // One tick at a time: a press during the glide back stops that tick
    // first (two ticks doubled the speed).
    if (timerRunning_) stopTimer();
    startTimer();
    if (host_.redraw) host_.redraw();
    return;
  }
  auto pick = [&](double along, double extent) {
    // Splits the control into thirds. With an extent of 90, a click at 20 gives the minimum, at 45
    // the default and at 70 the maximum. An extent of zero counts as the middle, which avoids the
    // division.
    const int third = extent > 0 ? int(along / extent * 3) : 1;
    return third == 0 ? minValue : third == 2 ? maxValue : defaultValue;
  };
  if (mode & kHorizontal) {
    const int v = pick(p.x, width_);
    xvalue_ = xValue_ = v;
    if (host_.showText) host_.showText(1, formatted(double(scale) * v));
    if (host_.floatChanged) host_.floatChanged(0);
  }
  if (mode & kVertical) {
    const int v = pick(p.y, height_);
    yvalue_ = yValue_ = v;
    if (host_.showText) host_.showText(2, formatted(double(scale) * v));
    if (host_.floatChanged) host_.floatChanged(1);
  }
  if (host_.redraw) host_.redraw();
  if (host_.notify) host_.notify();
}

void JoystickLogic::drag(JoystickPoint p) {
  if (!enabled) return;
  dragging_ = true;
  // Measured from the press point and not from the previous move, so holding still keeps the
  // values moving at a steady speed. An axis that is switched off stays at zero.
  xdis_ = (mode & kHorizontal) ? float(p.x - startPt_.x) : 0.f;
  ydis_ = (mode & kVertical) ? float(p.y - startPt_.y) : 0.f;
  if (host_.redraw) host_.redraw();
}

void JoystickLogic::tick() {
  const float hx = xdis_ * 0.5f, hy = ydis_ * 0.5f;
  if (tracking_) {
    const double r = double(maxValue) - double(minValue);
    const float px = float(xdis_ * incValue), py = float(ydis_ * incValue);
    // The cube keeps the sign and makes small drags slow and large ones fast. With a range of 100,
    // a px of 0.1 adds 0.1 per tick and a px of 0.2 adds 0.8.
    xvalue_ += r * double(px) * double(px) * double(px);
    yvalue_ += r * double(py) * double(py) * double(py);
    // Holding the button into the eleventh tick counts as a drag, so release() does not treat it
    // as a click.
    if (tickcount_ >= 10) dragging_ = true;
    ++tickcount_;
    if (restrictRange) {
      xvalue_ = std::clamp(xvalue_, double(minValue), double(maxValue));
      yvalue_ = std::clamp(yvalue_, double(minValue), double(maxValue));
    }
    const auto whole = [](double v) {
      // Converting a double outside the range of int is undefined, so it is clamped first.
      // Fractions are dropped toward zero.
      return int(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX)));
    };
    const int nx = whole(xvalue_), ny = whole(yvalue_);
    // Slow movement builds up unseen in the exact values; text and listeners are updated only when
    // a whole number changes.
    if (nx != xValue_ || ny != yValue_) {
      xValue_ = nx;
      yValue_ = ny;
      if (host_.showText) {
        host_.showText(1, formatted(double(scale) * xvalue_));
        host_.showText(2, formatted(double(scale) * yvalue_));
      }
      notify();
      if (host_.redraw) host_.redraw();
    }
  } else {
    // The glide back halves the displacement each tick and snaps it to zero at 0.2 or less: 8 goes
    // to 4, 2, 1, 0.5, 0.25 and then 0. The timer stops when both axes are there.
    xdis_ = std::fabs(hx) <= 0.2f ? 0.f : hx;
    ydis_ = std::fabs(hy) <= 0.2f ? 0.f : hy;
    if (xdis_ == 0 && ydis_ == 0) stopTimer();
  }
  if ((xdis_ != hx || ydis_ != hy) && host_.redraw) host_.redraw();
}

void JoystickLogic::release(int clickCount) {
  if (!enabled) return;
  if (tracking_ && !dragging_) {
    const double travel = width_ - knobWidth_;
    // The press point as a fraction of the knob's travel, measured at the knob's centre. With a
    // width of 100 and a knob of 20, x = 10 gives 0, x = 50 gives 0.5 and x = 90 gives 1. With no
    // travel it counts as the middle.
    const float d = travel != 0 ? float((startPt_.x - 0.5 * knobWidth_) / travel) : 0.5f;
    long v;
    bool set = true;
    if (canClick) {
      // Jumps to the value under the click: from -50 to 50, a fraction of 0.75 gives 25. Clicks
      // beyond the travel fall outside the range, and setXValue holds them to it when
      // restrictRange is on.
      v = long(minValue + double(d) * (double(maxValue) - minValue));
    } else if (d > 0.6f) {
      v = long(xValue_) + 1;
    } else if (d < 0.4f) {
      v = long(xValue_) - 1;
    } else if (clickCount >= 2) {
      v = defaultValue;
    } else {
      v = 0;
      // A single click in the middle zone changes nothing and notifies nobody.
      set = false;
    }
    if (set) {
      setXValue(v);
      if (host_.floatChanged) host_.floatChanged(0);
      if (host_.notify) host_.notify();
    }
  }
  countdown_ = 10;
  // The timer is left running on purpose: with tracking off, tick() takes its other branch, brings
  // the knob back and stops the timer.
  tracking_ = false;
}

bool JoystickLogic::arrowKey(int dx, int dy, bool alt, bool pointerInside) {
  if (!pointerInside || (dx == 0 && dy == 0)) return false;
  // Arrows move by 10 steps, or by 1 with Alt.
  const int step = alt ? 1 : 10;
  if ((mode & kHorizontal) && dx != 0) {
    setXValue(long(xValue_) + long(dx) * step);
    if (host_.floatChanged) host_.floatChanged(0);
  }
  if ((mode & kVertical) && dy != 0) {
    setYValue(long(yValue_) + long(dy) * step);
    if (host_.floatChanged) host_.floatChanged(1);
  }
  if (host_.notify) host_.notify();
  if (host_.redraw) host_.redraw();
  return true;
}

void JoystickLogic::typed(int fieldTag, const std::string& text) {
  // In single precision, as the field's float value: -0.05 / 0.1 is -0.5.
  float v = float(ParseNumberField(text)) / scale;
  // Adding half a step away from zero makes the conversion below round instead of cut: 2.6 becomes
  // 3.1 and then 3, and -0.5 becomes -1.
  v += v > 0 ? 0.5f : -0.5f;
  // A result that is not finite, as from a scale of zero, is taken as 0. Large numbers are clamped
  // before the conversion, which would otherwise be undefined.
  long value = std::isfinite(v) ? long(std::clamp(double(v), double(INT32_MIN), double(INT32_MAX))) : 0;
  if (restrictRange) value = std::clamp<long>(value, minValue, maxValue);
  long old;
  if (fieldTag == 1) {
    old = xValue_;
    setXValue(value);
  } else if (fieldTag == 2) {
    old = yValue_;
    setYValue(value);
  } else {
    return;
  }
  // The setters have already rewritten the field in the standard format, even when the value is
  // the same; listeners hear only of a real change.
  if (value != old) notify();
}

// ---- ZeloJoystickControl ----

ZeloJoystickControl::ZeloJoystickControl(QWidget* parent)
    : QWidget(parent),
      logic_(JoystickLogic::Host{
          [this] { emit valueChanged(); },
          [this] { update(); },
          [this](int tag, const std::string& text) {
            QLineEdit* field = tag == 1 ? hText_.data() : vText_.data();
            if (!field) return;
            QString shown = QString::fromStdString(text);
            const QString point = QLocale().decimalPoint();
            if (point != ".") shown.replace('.', point);
            // setText does not emit editingFinished, so writing the field does not lead back into
            // typed().
            field->setText(shown);
          },
          [this](bool run) {
            if (!ticker_) return;
            if (run)
              ticker_->start([this] { logic_.tick(); });
            else
              ticker_->stop();
          },
          nullptr}),
      ticker_(MakeQtJoystickTicker(this)) {
  setFocusPolicy(Qt::StrongFocus);
  pointerInside_ = [this] { return rect().contains(mapFromGlobal(QCursor::pos())); };
}

ZeloJoystickControl::~ZeloJoystickControl() {
  // The ticker's callback uses logic_, so it is stopped before the members are destroyed.
  if (ticker_) ticker_->stop();
}

void ZeloJoystickControl::setTicker(std::unique_ptr<JoystickTicker> ticker) { ticker_ = std::move(ticker); }

void ZeloJoystickControl::setTextFields(QLineEdit* horizontal, QLineEdit* vertical) {
  hText_ = horizontal;
  vText_ = vertical;
  if (horizontal) {
    // Attaching a field is also what switches its axis on.
    logic_.mode |= JoystickLogic::kHorizontal;
    horizontal->setProperty("tag", 1);
    connect(horizontal, &QLineEdit::editingFinished, this,
            [this, horizontal] { logic_.typed(1, horizontal->text().toStdString()); });
    // Sets the value it already has, which writes it into the new field.
    logic_.setXValue(logic_.xValue());
  }
  if (vertical) {
    logic_.mode |= JoystickLogic::kVertical;
    vertical->setProperty("tag", 2);
    connect(vertical, &QLineEdit::editingFinished, this,
            [this, vertical] { logic_.typed(2, vertical->text().toStdString()); });
    logic_.setYValue(logic_.yValue());
  }
}

void ZeloJoystickControl::setEnabledControl(bool enabled) {
  // Compared before the assignment below, so a repaint is asked for only on a change.
  if (enabled != logic_.enabled) update();
  logic_.enabled = enabled;
  if (hText_) hText_->setEnabled(enabled);
  if (vText_) vText_->setEnabled(enabled);
}

void ZeloJoystickControl::setThumbImage(const QImage& image) {
  thumb_ = image;
  updateGeometryOfLogic();
  update();
}

void ZeloJoystickControl::loadThumbImage(const QString& name) { setThumbImage(ImageNamed(name)); }

void ZeloJoystickControl::loadTrackImage(const QString& name) {
  track_ = ImageNamed(name);
  update();
}

void ZeloJoystickControl::updateGeometryOfLogic() {
  // Without a thumb image the knob width is 0, and a click's fraction then spans the full width.
  logic_.setGeometry(width(), height(), thumb_.isNull() ? 0 : thumb_.width());
}

void ZeloJoystickControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateGeometryOfLogic();
}

// The logic counts y upwards from the bottom edge.
static JoystickPoint LogicPoint(const QWidget* w, const QPointF& p) { return {p.x(), w->height() - p.y()}; }

void ZeloJoystickControl::mousePressEvent(QMouseEvent* event) {
  updateGeometryOfLogic();
  logic_.press(LogicPoint(this, event->position()), 1);
}

void ZeloJoystickControl::mouseDoubleClickEvent(QMouseEvent* event) {
  updateGeometryOfLogic();
  logic_.press(LogicPoint(this, event->position()), 2);
  // Qt sends a double-click event in place of the second press, and the release that follows
  // carries no count. The property passes it on to mouseReleaseEvent.
  setProperty("lastClickCount", 2);
}

void ZeloJoystickControl::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) logic_.drag(LogicPoint(this, event->position()));
}

void ZeloJoystickControl::mouseReleaseEvent(QMouseEvent*) {
  const int clicks = property("lastClickCount").toInt() == 2 ? 2 : 1;
  // Reset at once, so the next plain click is not taken for a double one.
  setProperty("lastClickCount", 1);
  logic_.release(clicks);
}

void ZeloJoystickControl::keyPressEvent(QKeyEvent* event) {
  // Linux reports no numeric-pad flag on arrows, so every arrow counts.
  int dx = 0, dy = 0;
  switch (event->key()) {
    case Qt::Key_Up:
      dy = 1;
      break;
    case Qt::Key_Down:
      dy = -1;
      break;
    case Qt::Key_Left:
      dx = -1;
      break;
    case Qt::Key_Right:
      dx = 1;
      break;
    default:
      break;
  }
  // The pointer is looked up only for arrows. Other keys give no direction, so arrowKey returns
  // false and they go on to QWidget.
  const bool inside = (dx || dy) && pointerInside_ && pointerInside_();
  if (!logic_.arrowKey(dx, dy, event->modifiers() & Qt::AltModifier, inside)) QWidget::keyPressEvent(event);
}

void ZeloJoystickControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  QRectF b(rect());
  const int mode = logic_.mode;
  // Diameter of the drawn knob: 3 points less than the control's short side for a single axis, and
  // a fixed 16 for any other mode.
  const double k = mode == JoystickLogic::kVertical     ? b.width() - 3
                   : mode == JoystickLogic::kHorizontal ? b.height() - 3
                                                        : 16;
  if (!track_.isNull()) {
    p.drawImage(b, track_);
  } else {
    p.fillRect(b, QColor(64, 64, 64));
    p.setPen(Qt::black);
    p.drawRect(b.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  // The knob leans up to 3 points toward the drag (up is up).
  b.translate(std::clamp(double(logic_.xdis()) * 0.25, -3.0, 3.0), -std::clamp(double(logic_.ydis()) * 0.25, -3.0, 3.0));
  if (!thumb_.isNull()) {
    const double span = b.width() - thumb_.width();
    const double v = logic_.xvalue();
    const double range = double(logic_.maxValue) - logic_.minValue;
    // Places the thumb along its free span. With a width of 100, a thumb of 20 and a range from
    // -50 to 50, the value 0 gives 50 * 80 / 100 = 40. Values out of range stay at the ends, and
    // an empty range gives 0 instead of dividing by zero.
    const double at = v < logic_.minValue   ? 0
                      : v > logic_.maxValue ? span
                      : range != 0          ? (v - logic_.minValue) * span / range
                                            : 0;
    // A disabled control dims its thumb image; the drawn knob used without an image is left out
    // altogether.
    p.setOpacity(logic_.enabled ? 1.0 : 0.3);
    p.drawImage(QPointF(b.x() + at, (b.height() - thumb_.height()) / 2), thumb_);
  } else if (logic_.enabled) {
    const QRectF knob(b.center().x() - k / 2, b.center().y() - k / 2, k, k);
    p.setBrush(QColor(128, 128, 128));
    p.setPen(Qt::black);
    p.drawEllipse(knob);
  }
}

}  // namespace zelo
