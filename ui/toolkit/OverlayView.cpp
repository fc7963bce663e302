/*
 * Builds a message callout in its own frameless window beside a control, gives it a row of
 * buttons, and paints and closes it. The static factory measures the message, sizes the overlay,
 * then creates and positions the window, so buttons added later start from a finished size and may
 * widen it. The OK and suppression buttons, and Esc when no button answers it, close through
 * dismiss. Painting drives the flash: a draw with a count pending starts the timer, and each timer
 * step requests another draw. Silenced messages sit in a process-wide table that outlives the
 * overlays.
 */
#include "ui/toolkit/OverlayView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTabBar>
#include <QVBoxLayout>
#include <map>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudScrollView.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/WindowAdditions.h"

namespace zelo {

namespace {

// Message text -> "1", for the run only.
std::map<std::string, std::string>& SuppressionTable() {
  // Only the presence of a key is tested; the stored value is not read. There is no lock, so the
  // table relies on main-thread use.
  static std::map<std::string, std::string> table;
  return table;
}

const ColorRef& OutlineColor() {
  static const ColorRef c = Color::colorWithCalibratedWhite(0, 0.8);
  return c;
}
const ColorRef& FrameColor() {
  static const ColorRef c = Color::colorWithCalibratedWhite(1, 0.8);
  return c;
}
const ColorRef& FlashFrameColor() {
  static const ColorRef c = Color::colorWithCalibratedWhite(1, 0.5);
  return c;
}
const ColorRef& ButtonBackgroundColor() {
  static const ColorRef c = Color::colorWithContrastWhite(48.0 / 255.0, 1.0);
  return c;
}

Rect2D ScreenFrame(const QWidget* w) {
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return {double(at.x()), double(at.y()), double(w->width()), double(w->height())};
}

// frameGeometry includes the window's title bar and borders, which ScreenFrame leaves out.
Rect2D WindowFrame(const QWidget* w) {
  const QRect f = w->frameGeometry();
  return {double(f.x()), double(f.y()), double(f.width()), double(f.height())};
}

// Rounds up so a fractional size does not cut off its content: 120.2 x 16 becomes 121 x 16.
QSize ToQSize(Size2D s) { return {int(std::ceil(s.width)), int(std::ceil(s.height))}; }

// The overlay's own window: Esc there presses the button that answers it
// (OK, Cancel, Later), as its key equivalent; with none it dismisses.
class OverlayWindow : public QWidget {
 public:
  explicit OverlayWindow(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    auto* overlay = qobject_cast<OverlayView*>(ContentViewOf(this));
    if (!overlay || event->key() != Qt::Key_Escape) {
      QWidget::keyPressEvent(event);
      return;
    }
    event->accept();
    // The first enabled match in row order wins. The click may close this window, so nothing is
    // touched after it.
    for (HudButton* b : overlay->buttons())
      if (b->isEnabled() && b->shortcut() == QKeySequence(Qt::Key_Escape)) {
        b->click();
        return;
      }
    overlay->dismiss();
  }
};

}  // namespace

OverlayView::OverlayView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

OverlayView::~OverlayView() {
  // The timer is a child of this view, so Qt deletes it; here it only has to stop.
  if (timer_) timer_->stop();
}

void OverlayView::resetSuppressionTable() { SuppressionTable().clear(); }

bool OverlayView::isSuppressed(const std::string& text) { return SuppressionTable().count(text) != 0; }

OverlayView* OverlayView::addOverlayViewWithTitle(const std::optional<std::string>& title, QWidget* relativeTo) {
  if (!title) return nullptr;
  // A plain title: the key is the text, the message the text in the default colour.
  MutableAttributedStringRef message = AttributedString::attrStringWithColor(*title, Color::defaultTextColor());
  return addOverlayViewWithTitle(AttributedStringRef(message), relativeTo);
}

OverlayView* OverlayView::addOverlayViewWithTitle(const AttributedStringRef& title, QWidget* relativeTo) {
  if (!title || !relativeTo) return nullptr;
  // Pseudo views are real widgets here, so every control maps straight to
  // its window.
  QWidget* window = relativeTo->window();
  // A widget without a parent is its own window(), so this also turns away a control that is
  // itself a window.
  if (!window || window == relativeTo) return nullptr;
  const std::string key = title->string();
  if (isSuppressed(key)) return nullptr;

  // The overlay has no parent until the setParent call below, so a return added in between would
  // leak it.
  auto* overlay = new OverlayView;
  auto* field = new HudLabel(QString::fromStdString(key), overlay);
  field->setObjectName("overlayMessage");
  field->setTextInteractionFlags(Qt::TextSelectableByMouse);
  field->setWordWrap(false);
  field->setFont(ToQFont(title->font()));
  field->setTextColor(title->color() ? title->color() : Color::defaultTextColor());
  field->adjustSize();
  const QSize fitted = field->sizeHint();
  // The length is counted in UTF-16 units of the QString, not in bytes of the UTF-8 key: "é"
  // counts as 1, not 2.
  const OverlayMessageGeometry g = LayoutOverlayMessage(
      {double(fitted.width()), double(fitted.height())}, size_t(QString::fromStdString(key).size()));
  overlay->message_ = field;
  // The rounded sizes give the content's top-down position: a 16-high field in an 88-high overlay
  // gets top = 88 - 56 - 16 = 16.
  const QSize overlaySize = ToQSize(g.overlay);
  const QSize contentSize = ToQSize(g.content);
  // The content's bottom edge sits 56 above the overlay's.
  const int top = overlaySize.height() - int(kOverlayMessageY) - contentSize.height();
  if (g.scrolls) {
    auto* scroll = new HudScrollView(overlay);
    scroll->setObjectName("overlayScroll");
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setDrawsBackground(false);
    // Keeps the field at the size set below instead of letting the scroll view fit it to the
    // viewport.
    scroll->setWidgetResizable(false);
    scroll->setGeometry(int(kOverlayMessageX), top, contentSize.width(), contentSize.height());
    field->resize(ToQSize(g.field));
    // The scroll view takes ownership of the field; message_ stays usable because the scroll view
    // is itself a child of the overlay.
    scroll->setWidget(field);
    overlay->scroll_ = scroll;
  } else {
    field->setGeometry(int(kOverlayMessageX), top, ToQSize(g.field).width(), ToQSize(g.field).height());
  }
  overlay->resize(overlaySize);

  auto* child = new OverlayWindow(window);
  child->setObjectName("overlayWindow");
  child->setAttribute(Qt::WA_TranslucentBackground);
  child->setAttribute(Qt::WA_DeleteOnClose);
  // From here the tool window owns the overlay, and the control's window owns the tool window.
  overlay->setParent(child);
  overlay->move(0, 0);
  SetContentView(child, overlay);
  child->resize(overlaySize);

  OverlayAnchor anchor;
  anchor.control = ScreenFrame(relativeTo);
  anchor.window = WindowFrame(window);
  anchor.hidden = relativeTo->isHidden();
  const QRect visible = relativeTo->visibleRegion().boundingRect();
  // An empty region, as for a control that is not visible, falls back to the full height; a
  // 40-high control clipped to 12 counts as 12.
  anchor.visibleHeight = visible.isEmpty() ? relativeTo->height() : visible.height();
  const Point2D origin = OverlayOriginNextTo(anchor);
  child->move(int(origin.x), int(origin.y));
  child->show();
  child->raise();
  child->activateWindow();
  return overlay;
}

QWidget* OverlayView::parentWindowOf() const {
  QWidget* win = overlayWindow();
  return win ? win->parentWidget() : nullptr;
}

std::vector<HudButton*> OverlayView::buttons() const {
  // A deleted button leaves a null QPointer behind, which is skipped, so callers get live pointers
  // they do not own.
  std::vector<HudButton*> out;
  for (const QPointer<HudButton>& b : buttons_)
    if (b) out.push_back(b);
  return out;
}

// Read back from the label, so after setTitle the suppression key is the new text.
std::string OverlayView::messageText() const { return message_ ? message_->text().toStdString() : std::string(); }

HudButton* OverlayView::addButtonWithTitle(const std::string& title, int tag, std::function<void(HudButton*)> action) {
  auto* b = new HudButton(QString::fromStdString(title), this);
  b->setHudButtonType(HudButtonDark);
  HudButtonCell& cell = b->cell();
  cell.bezelStyle = 11;
  cell.bordered = true;
  cell.setButtonType(kMomentaryPushInButton);
  cell.imagePosition = kNoImage;
  cell.alignment = 2;
  cell.backgroundColor = ButtonBackgroundColor();
  b->setProperty("tag", tag);
  if (title == "Cancel" || title == "Later") b->setShortcut(QKeySequence(Qt::Key_Escape));
  // The button can be captured as a raw pointer because it is the signal's sender. An empty action
  // makes the click do nothing.
  connect(b, &QAbstractButton::clicked, this, [b, action] {
    if (action) action(b);
  });
  const QSize hint = b->sizeHint();
  const Size2D s = OverlayButtonSize({double(hint.width()), double(hint.height())});
  // The size has to be set before layoutButtons, which takes each button's current size as its
  // input.
  b->resize(ToQSize(s));
  // A child added to a parent already on screen stays hidden until it is shown explicitly.
  b->show();
  if (title == kSuppressionTitle)
    buttons_.insert(buttons_.begin(), b);
  else
    buttons_.push_back(b);
  layoutButtons();
  return b;
}

void OverlayView::layoutButtons() {
  std::vector<HudButton*> row = buttons();
  std::vector<Size2D> sizes;
  // Buttons laid out earlier already carry the common width, so it does not shrink: 50 and 90
  // become 90 each, and a later 60 joins them at 90.
  for (HudButton* b : row) sizes.push_back({double(b->width()), double(b->height())});
  const OverlayButtonRow laid = LayoutOverlayButtons(sizes, width());
  if (laid.widened) {
    const QSize s(int(laid.overlayWidth), height());
    // In a window made by the factory no layout ties the two together, so window and view are
    // resized separately.
    if (QWidget* win = overlayWindow()) win->resize(s);
    resize(s);
  }
  for (size_t i = 0; i < row.size(); ++i) {
    const Rect2D& f = laid.frames[i];
    // Flips y from bottom-up to top-down: in a 120-high overlay a 40-high button at y 8 lands at
    // 120 - 8 - 40 = 72.
    row[i]->setGeometry(int(f.x), height() - int(f.y) - int(f.height), int(f.width), int(f.height));
  }
  update();
}

HudButton* OverlayView::addOkButton() {
  HudButton* ok = addButtonWithTitle("OK", 0, [this](HudButton*) { dismiss(); });
  // addButtonWithTitle assigns Esc by title and does not cover "OK", so it is set here.
  ok->setShortcut(QKeySequence(Qt::Key_Escape));
  return ok;
}

void OverlayView::setShowsSuppressionButton(bool on) {
  // Passing false does not remove a button added earlier.
  if (!on) return;
  const std::string text = messageText();
  if (text.empty()) return;
  // The factory already refuses silenced messages, so this catches a text silenced or replaced
  // since the overlay opened.
  if (isSuppressed(text)) {
    dismiss();
    return;
  }
  addButtonWithTitle(kSuppressionTitle, 0, [this](HudButton*) { dontShowThisAgain(); });
}

void OverlayView::dontShowThisAgain() {
  const std::string text = messageText();
  if (text.empty()) return;
  // Recorded before dismiss, which may destroy this overlay.
  SuppressionTable()[text] = "1";
  dismiss();
}

// Only the text and colour change; the field and the overlay keep the sizes measured at creation.
void OverlayView::setTitle(const std::string& text) {
  if (!message_) return;
  const MutableAttributedStringRef white = AttributedString::whiteString(text);
  message_->setText(QString::fromStdString(white->string()));
  if (auto* label = qobject_cast<HudLabel*>(message_)) label->setTextColor(Color::whiteColor());
  update();
}

void OverlayView::showAtTabViewItem(HudTabView* tabView, int index) {
  QWidget* win = overlayWindow();
  if (!tabView || !win) return;
  HudTabViewItem* item = tabView->item(index);
  if (!item) return;  // only themed tab items place the overlay
  QTabBar* bar = tabView->tabBar();
  Rect2D label = item->lastKnownLabelRect();
  if (label.isEmpty() && bar) {
    // Not drawn yet: the tab's own rectangle.
    const QRect r = bar->tabRect(index);
    label = {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
  }
  // The label's x is relative to the tab bar, so the bar's screen position is added: bar at 300,
  // label at 40 and 60 wide give 300 + 40 + 30 = 370.
  const double barX = bar ? bar->mapToGlobal(QPoint(0, 0)).x() : tabView->mapToGlobal(QPoint(0, 0)).x();
  const Point2D origin = OverlayOriginAtTab(ScreenFrame(tabView), WindowFrame(tabView->window()),
                                            barX + label.x + label.width / 2, label.height);
  win->move(int(origin.x), int(origin.y));
}

void OverlayView::centerInWindow() {
  // Set before the early return, so the pointer is left out of the drawing even when there is no
  // parent window to centre over.
  centerInWindow_ = true;
  QWidget* win = overlayWindow();
  QWidget* parent = parentWindowOf();
  if (!win || !parent) return;
  const QRect pf = parent->frameGeometry();
  const Rect2D at = CenterSizeInRect(win->width(), win->height(),
                                     {double(pf.x()), double(pf.y()), double(pf.width()), double(pf.height())});
  win->move(int(at.x), int(at.y));
  update();
}

void OverlayView::setFlashCount(int count) {
  flash_.setCount(count);
  update();
}

void OverlayView::flash() {
  // This runs inside the timer's own timeout signal, hence deleteLater instead of delete. Clearing
  // timer_ lets paintEvent start a fresh timer for a later count.
  if (!flash_.tick() && timer_) {
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
  }
  update();
}

void OverlayView::dismiss() {
  QWidget* parent = parentWindowOf();
  if (parent) {
    CancelOverlayView(parent);
    return;
  }
  // Not (or no longer) in a window of a window: this overlay's own window goes.
  if (QWidget* win = overlayWindow()) {
    // Deletion is deferred because the call may come from a click on a button inside this very
    // window.
    win->hide();
    win->deleteLater();
  }
}

void OverlayView::paintEvent(QPaintEvent*) {
  ThrottleUIDraw();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The callout's body: the bounds inset by 3 and 6, its top 10 lower still
  // (top-down: the pointer's room above it).
  const double x = 3, top = 16, right = width() - 3.0, bottom = height() - 6.0;
  constexpr double kR = 6;
  QPainterPath path;
  if (centerInWindow_) {
    path.addRoundedRect(QRectF(x, top, right - x, bottom - top), kR, kR);
  } else {
    // arcTo wants the box of the full circle, so this builds a 12 x 12 square around a corner's
    // centre. Angles run counter-clockwise from three o'clock, matching the path's direction: down
    // the left side, along the bottom, up the right.
    auto corner = [](double cx, double cy) { return QRectF(cx - kR, cy - kR, 2 * kR, 2 * kR); };
    path.moveTo(right - kR, top);
    path.lineTo(x + kR, top);
    path.lineTo(x, 4);  // the pointer's tip, towards the control above
    path.lineTo(x, bottom - kR);
    path.arcTo(corner(x + kR, bottom - kR), 180, 90);
    path.lineTo(right - kR, bottom);
    path.arcTo(corner(right - kR, bottom - kR), 270, 90);
    path.lineTo(right, top + kR);
    path.arcTo(corner(right - kR, top + kR), 0, 90);
    path.lineTo(right - kR, top);
    path.closeSubpath();
  }
  // The 4-wide frame goes over the 6-wide outline, leaving 1 of the outline showing on either
  // side.
  StrokePath(p, path, OutlineColor(), 6);
  StrokePath(p, path, frameAlpha() == 0.5 ? FlashFrameColor() : FrameColor(), 4);
  // The timer is made on the first draw with a count pending, at 0.2 * 1000 = 200 ms; the !timer_
  // test keeps later draws from adding a second one.
  if (flash_.flashing() && !timer_) {
    timer_ = new QTimer(this);
    timer_->setInterval(int(kOverlayFlashSeconds * 1000));
    connect(timer_, &QTimer::timeout, this, &OverlayView::flash);
    timer_->start();
  }
  // Clipping starts only after the strokes, so their outer halves survive; the fill then covers
  // the inner halves.
  p.setClipPath(path);
  FillPath(p, path, OutlineColor());
}

// Unlike the factory, this uses a layout with no margins, so the overlay follows the window's
// size, and it leaves the position to the window system.
QWidget* OpenOverlayChildWindow(QWidget* window, OverlayView* overlay) {
  if (!window || !overlay) return nullptr;
  auto* child = new QWidget(window, Qt::Tool | Qt::FramelessWindowHint);
  auto* layout = new QVBoxLayout(child);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(overlay);
  SetContentView(child, overlay);
  child->show();
  return child;
}

}  // namespace zelo
