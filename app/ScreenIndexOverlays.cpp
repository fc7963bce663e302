/*
 * Builds a frameless label window for a display from its dictionary, keeps it in windows_ by
 * screen index, and shows or closes the set. performScreenOverlay is the entry: it adds the
 * displays first, because showScreenIndex can show nothing but windows that already exist. A
 * running timer_ marks a timed overlay and blocks further adds and shows; monitoring_ marks an
 * untimed one that waits for input through an event filter. Both modes end in hideScreenOverlays,
 * which also empties the window map and the list of mirrored displays.
 */
#include "app/ScreenIndexOverlays.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <cstdio>

namespace zelo {

namespace {

constexpr const char* kIndexText = "screenIndexText";
constexpr const char* kNameText = "screenNameText";
constexpr const char* kResolutionText = "screenResolutionText";
constexpr Qt::KeyboardModifier kCommand = Qt::ControlModifier;

// The alpha comes from the second argument; the one inside c is not read here.
QColor ColourOf(const OverlayColour& c, double alpha) {
  return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(alpha));
}

// The colour is also stored as a property, so showScreenIndex can read it back and repaint the
// window with full alpha.
void SetBackground(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour);
  w->setPalette(p);
  w->setAutoFillBackground(true);
  w->setProperty("overlayColour", colour);
}

// Callers pass sizes such as L / 6 - 50, which turn negative on a small display (L = 240 gives
// -10), and Qt wants a point size above 0; hence the floor of 1.
void SetFont(QLabel* label, double size) {
  QFont font("Helvetica Neue");
  font.setPointSizeF(std::max(1.0, size));
  label->setFont(font);
}

// The identifier becomes the object name, by which findChild finds the label later. The parent
// owns the label, and the label owns its shadow.
QLabel* MakeLabel(QWidget* parent, const char* identifier, const QString& text, const QRectF& frame,
                  double fontSize) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(identifier);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("color: white; background: transparent");
  label->setGeometry(frame.toRect());
  SetFont(label, fontSize);
  auto* shadow = new QGraphicsDropShadowEffect(label);
  shadow->setColor(Qt::black);
  shadow->setOffset(20, 20);
  shadow->setBlurRadius(10);
  label->setGraphicsEffect(shadow);
  return label;
}

// An absent or non-numeric key reads as 0, so a display without "display_index" is handled as the
// main one.
int IntOf(const Value& d, const char* key) {
  const Value* v = d.find(key);
  return v && (v->isInteger() || v->isReal()) ? int(v->intValue()) : 0;
}

}  // namespace

std::optional<QRectF> RectFromText(const std::string& text) {
  double x, y, w, h;
  // "{{0, 0}, {1920, 1080}}" yields four conversions and the rectangle 0, 0, 1920 x 1080. A space
  // in the format matches any amount of white space, including none.
  if (std::sscanf(text.c_str(), " {{%lf , %lf} , {%lf , %lf}}", &x, &y, &w, &h) != 4) return std::nullopt;
  return QRectF(x, y, w, h);
}

ScreenIndexOverlays& ScreenIndexOverlays::shared() {
  static auto* overlays = new ScreenIndexOverlays;  // lives for the process
  return *overlays;
}

void ScreenIndexOverlays::performScreenOverlay(Qt::KeyboardModifiers modifiers) {
  ScreenIndexOverlays& o = shared();
  if (o.hooks_.displays) o.addDisplaysFromArray(o.hooks_.displays());
  if (modifiers & Qt::ShiftModifier) {
    if (o.hooks_.arrangeScreensWithTopLeftOrigin) o.hooks_.arrangeScreensWithTopLeftOrigin(-1, 0, 0);
    return;
  }
  // -1 as the index means all windows; -1 as the time selects the untimed mode.
  o.showScreenIndexForTime(-1, (modifiers & kCommand) ? -1 : kTimedSeconds);
}

void ScreenIndexOverlays::addDisplaysFromArray(const Value& displays) {
  if (const Array* list = displays.asArray())
    for (const Value& d : *list)
      if (d.isDictionary()) addScreenWithDisplay(d);
}

// Returns true for a mirrored secondary display as well, though that one gets no window and is
// reported on the main display's label instead.
bool ScreenIndexOverlays::addScreenWithDisplay(const Value& d) {
  // 1.
  int s = IntOf(d, "screen_index");
  const int n = IntOf(d, "display_index");
  const Value* boundsText = d.find("display_bounds");
  QRectF bounds = boundsText && boundsText->isString() ? RectFromText(boundsText->stringValue()).value_or(QRectF())
                                                       : QRectF();
  const Value* nameValue = d.find("display_name");
  const QString name = nameValue && nameValue->isString() ? QString::fromStdString(nameValue->stringValue()) : "";
  const Value* mirroredValue = d.find("display_mirrored");
  const bool mirrored = mirroredValue && mirroredValue->boolValue();
  const QString resolution = QString::asprintf("%0.f x %0.f", bounds.width(), bounds.height());
  // 2.
  if (!mirrored_) mirrored_.emplace();
  if (n == 0) {
    // Mirrored displays look up the main window through this index, so the main display has to
    // come before them in the list.
    mainBounds_ = bounds;
    mainScreenIndex_ = s;
  }
  // 3.
  if (timer_) return false;
  // 4.
  const OverlayColour colour = ScreenIndexOverlayColour(s);
  // 5. Qt's coordinates are top-left already: the bounds stay as they are.
  const double L = std::min(bounds.width(), bounds.height());
  // 6.
  if (mirrored) {
    // A mirrored main display joins the list too, but goes on to get its own window; the others
    // rewrite its text with the list so far.
    mirrored_->push_back(s);
    if (n != 0) {
      QWidget* main = window(mainScreenIndex_);
      if (main) {
        SetBackground(main, ColourOf({1, 0, 0, 0.5}, 0.5));
        if (auto* index = main->findChild<QLabel*>(kIndexText)) {
          index->setText(QString::fromStdString(MirroredIndexText(*mirrored_)));
          index->setGeometry(QRectF(0, main->height() - L * 0.5 - L / 6, main->width(), L / 6).toRect());
          SetFont(index, L / 6 - 50);
        }
        if (auto* label = main->findChild<QLabel*>(kNameText)) label->setText("MIRRORED");
      }
      return true;
    }
  }
  // 7.
  auto* w = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                                     Qt::WindowTransparentForInput);
  w->setObjectName("ScreenIndexOverlayWindow");
  // The window has no parent, so closing is what frees it; the QPointer in windows_ then turns
  // null.
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  w->setGeometry(bounds.toRect());
  SetBackground(w, ColourOf(colour, colour.a));
  const double width = bounds.width(), height = bounds.height();
  // With L = 1080 the name strip is 180 high at 130 points, and the resolution strip is 150 high,
  // starts at 150 and uses 100 points.
  MakeLabel(w, kNameText, name, QRectF(0, 0, width, L / 6), L / 6 - 50);
  MakeLabel(w, kResolutionText, resolution, QRectF(0, 2 * L / 7.2 - L / 7.2, width, L / 7.2), L / 7.2 - 50);
  MakeLabel(w, kIndexText, QString::number(s), QRectF(0, 0, width, height), L);
  // Closed before the map entry is overwritten, since the map holds the pointer used to reach the
  // old window.
  if (QWidget* old = window(s)) old->close();
  windows_[s] = w;
  return true;
}

bool ScreenIndexOverlays::showScreenIndexForTime(int index, double seconds) {
  if (timer_) return false;
  if (seconds <= 0) {
    timedFlag_ = false;
    if (!monitoring_ && qApp) {
      qApp->installEventFilter(this);
      monitoring_ = true;
    }
  } else {
    timedFlag_ = true;
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    connect(timer_.get(), &QTimer::timeout, this, [this] { hideScreenOverlays(); });
    timer_->start(int(seconds * 1000));
  }
  // Comes after timedFlag_ is set, because showScreenIndex reads it to choose the look and the
  // mouse handling.
  showScreenIndex(index);
  return true;
}

int ScreenIndexOverlays::showScreenIndex(int index) {
  int shown = 0;
  for (auto& [s, w] : windows_) {
    if (!w || (index != -1 && s != index)) continue;
    // The untimed overlay must receive the click that ends it: the filter on qApp sees just this
    // application's events. Changing a window flag hides a visible window, so show() has to
    // follow.
    if (!timedFlag_) {
      QColor c = w->property("overlayColour").value<QColor>();
      c.setAlphaF(1.0);
      SetBackground(w, c);
      w->setAttribute(Qt::WA_TransparentForMouseEvents, false);
      w->setWindowFlag(Qt::WindowTransparentForInput, false);
    }
    w->show();
    w->raise();
    ++shown;
  }
  return index == -1 ? shown : (shown > 0 ? 1 : 0);
}

void ScreenIndexOverlays::hideScreenOverlays() {
  for (auto& [s, w] : windows_)
    if (w) w->close();
  if (hooks_.showOverlayOnAllScreens) hooks_.showOverlayOnAllScreens(false);
  windows_.clear();
  if (timer_) {
    timer_->stop();
    // This can run inside the timer's own timeout signal, so the timer is released and deleted
    // later, not destroyed while it is still emitting.
    timer_.release()->deleteLater();
  }
  mirrored_.reset();
  if (monitoring_ && qApp) qApp->removeEventFilter(this);
  monitoring_ = false;
}

QWidget* ScreenIndexOverlays::window(int screenIndex) const {
  auto it = windows_.find(screenIndex);
  return it == windows_.end() ? nullptr : it->second.data();
}

QLabel* ScreenIndexOverlays::label(int screenIndex, const char* identifier) const {
  QWidget* w = window(screenIndex);
  return w ? w->findChild<QLabel*>(identifier) : nullptr;
}

bool ScreenIndexOverlays::eventFilter(QObject* watched, QEvent* event) {
  if (monitoring_) {
    const bool click = event->type() == QEvent::MouseButtonPress &&
                       static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    const bool escape =
        event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    // Every event passes on (closed windows are deleted later).
    if (click || escape) hideScreenOverlays();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zelo
