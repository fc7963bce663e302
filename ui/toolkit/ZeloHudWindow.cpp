/*
 * Builds a top-level window from a title strip above a content view and runs its painting,
 * pinning, frame storage and key handling. Queued views are drawn when a posted UpdateRequest
 * reaches event(), which runs Qt's own painting inside the queue's pass and then applies the draw
 * throttle. One flag, isPanel_, stands for both panel and pinned; setIsAlwaysOnTop keeps the
 * stored preference, background and tack in step with it. The stored frame is restored on the
 * first show, and moves and resizes are saved only from then on. The windows share a few
 * file-level globals without locking.
 */
#include "ui/toolkit/ZeloHudWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>
#include <vector>

#include "core/LogPrintf.h"
#include "core/UserDefaults.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/ImageTransforms.h"
#include "ui/toolkit/PseudoViews.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/WindowAdditions.h"

namespace zelo {

namespace {

// Empty until setDarkAppearance is called; until then initAppearance leaves palettes as they are.
std::optional<QPalette> gDarkAppearance;
bool gUsingDarkAppearance = false;
bool gDragInProgress = false;
// Weak, so zvWindow() turns null once that window is destroyed and callers have to test it.
QPointer<QWidget> gZvWindow;
std::function<void(QKeyEvent*)> gKeyDownHook;
// Live windows in order of construction, not owned: the constructor appends and the destructor
// erases.
std::vector<ZeloHudWindow*> gWindows;

constexpr int kTackMargin = 5;  // points between the tack and the right edge
const char* kFrameKeyPrefix = "Window Frame ";

// A stored boolean; anything but a boolean or a number reads as missing (NO).
bool StoredBool(const std::string& key) {
  const Value v = UserDefaults::standard().value(key);
  if (v.isBool()) return v.boolValue();
  if (v.isNumber()) return v.doubleValue() != 0;
  return false;
}

bool IsEsc(const QKeyEvent* e) { return e && e->type() == QEvent::KeyPress && e->key() == Qt::Key_Escape; }

bool IsTextEditor(QWidget* w) {
  return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
}

}  // namespace

// ---- Process-wide ----

void ZeloHudWindow::initAppearance(QWidget* window) {
  UpdatePseudoViewsActive();
  if (!window || !gDarkAppearance) return;
  gUsingDarkAppearance = true;
  QPalette p = *gDarkAppearance;
  // The appearance leaves the window's own background alone.
  p.setColor(QPalette::Window, window->palette().color(QPalette::Window));
  // Only the Window role is kept from the old palette. The constructor relies on this: it sets the
  // header fill first and calls initAppearance afterwards without losing it.
  window->setPalette(p);
}

void ZeloHudWindow::setDarkAppearance(const QPalette& palette) { gDarkAppearance = palette; }
bool ZeloHudWindow::isUsingDarkAppearance() { return gUsingDarkAppearance; }
int ZeloHudWindow::throttlePercentagePreference() { return ThrottlePercentagePreference(UserDefaults::standard()); }
bool ZeloHudWindow::isDragDropInProgress() { return gDragInProgress; }

Qt::DropAction ZeloHudWindow::runDrag(QDrag* drag, Qt::DropActions actions) {
  if (!drag) return Qt::IgnoreAction;
  gDragInProgress = true;
  // exec runs its own event loop until the drop, so handlers called meanwhile can see the flag
  // through isDragDropInProgress().
  const Qt::DropAction result = drag->exec(actions);
  gDragInProgress = false;
  return result;
}

void ZeloHudWindow::setZvWindow(QWidget* window) { gZvWindow = window; }
QWidget* ZeloHudWindow::zvWindow() { return gZvWindow; }
void ZeloHudWindow::setKeyDownHook(std::function<void(QKeyEvent*)> hook) { gKeyDownHook = std::move(hook); }

QList<ZeloHudWindow*> ZeloHudWindow::allWindows() { return QList<ZeloHudWindow*>(gWindows.begin(), gWindows.end()); }

// ---- Creation ----

ZeloHudWindow::ZeloHudWindow(QWidget* parent, bool usesThrottlePercentage)
    : QWidget(parent, Qt::Window), usesThrottlePercentage_(usesThrottlePercentage) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  strip_ = new QWidget(this);
  strip_->setObjectName("titleStrip");
  strip_->setFixedHeight(titleHeight_);
  strip_->hide();
  content_ = new QWidget(this);
  content_->setObjectName("contentView");
  layout->addWidget(strip_);
  layout->addWidget(content_, 1);
  // A content rectangle to start with, as a window is made with one; an
  // empty content view would otherwise size the window to nothing.
  resize(kInitialWidth, kInitialHeight);
  setTitleBarColour(Color::defaultTextColor());
  setBackgroundColor(Color::headerFillColor());
  initThrottlePercentage();
  initAppearance(this);
  gWindows.push_back(this);
  connect(qApp, &QApplication::focusChanged, this, &ZeloHudWindow::focusChanged);
}

ZeloHudWindow::~ZeloHudWindow() {
  // Focus moves while the children go; this is no themed window by then.
  disconnect(qApp, nullptr, this, nullptr);
  // These connections call lambdas that touch views_ and watched_. Child widgets are deleted by
  // the QWidget base destructor, after both members are gone, so the connections have to be cut
  // here.
  for (auto& [key, connection] : watched_) disconnect(connection);
  throttlePercentage_.reset();
  std::erase(gWindows, this);
}

void ZeloHudWindow::initThrottlePercentage() {
  // With throttling off the old value stays untouched, which for a new window means none.
  if (usesThrottlePercentage_) throttlePercentage_ = throttlePercentagePreference();
}

void ZeloHudWindow::setBackgroundColor(const ColorRef& colour) {
  background_ = colour;
  QPalette p = palette();
  p.setColor(QPalette::Window, ToQColor(colour));
  setPalette(p);
  setAutoFillBackground(true);
}

void ZeloHudWindow::setTitleBarThickness(int thickness) {
  titleHeight_ = std::max(0, thickness);
  strip_->setFixedHeight(titleHeight_);
}

void ZeloHudWindow::addViewToTitleBar(QWidget* view, int x) {
  if (!view) return;
  view->setParent(strip_);
  // A view placed past the middle is tied to the right edge by its distance from it. In a window
  // 400 wide, x = 350 stores 50, and widening to 500 lets resizeEvent move the view to 450. The
  // value -1 marks a view that keeps its x.
  const bool right = x > width() / 2;
  view->setProperty("zeloRightOffset", right ? width() - x : -1);
  view->setGeometry(x, 0, view->width(), titleHeight_);
  // setParent hides a widget, so it has to be shown again explicitly.
  view->show();
  strip_->show();
}

// ---- Panels and pinning ----

void ZeloHudWindow::setStayOnTop(bool on) {
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == on) return;
  // Has to be read before the flag changes, since afterwards the window no longer reports its
  // earlier state.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) show();  // changing the flags hides the window
}

void ZeloHudWindow::setIsPanel(bool panel) {
  isPanel_ = panel;
  setStayOnTop(panel);
}

void ZeloHudWindow::appDeactivating() {
  if (!isPanel_) return;
  // Only the window flag is dropped. isPanel_ stays true, which is how appActivating knows to put
  // the flag back.
  setStayOnTop(false);
  if (isVisible() && zvWindow() && zvWindow() != this) {
    raise();
    orderedAbove_ = zvWindow();
  }
}

void ZeloHudWindow::appActivating() {
  if (isPanel_) setStayOnTop(true);
}

std::optional<std::string> ZeloHudWindow::alwaysOnTopAutosaveName() const {
  if (autosaveName_.isEmpty()) return std::nullopt;
  return "isAlwaysOnTop " + autosaveName_.toStdString();
}

ZvThumbTackButtonView* ZeloHudWindow::thumbTackButtonView() const {
  return strip_->findChild<ZvThumbTackButtonView*>(QString(), Qt::FindDirectChildrenOnly);
}

bool ZeloHudWindow::isPinnable() const {
  const ZvThumbTackButtonView* tack = thumbTackButtonView();
  // isHidden asks about the tack itself. isVisible would also be false while the window is not on
  // screen, and a window not yet shown would seem unpinnable.
  return tack && !tack->isHidden();
}

void ZeloHudWindow::setIsAlwaysOnTop(bool on) {
  if (on != isAlwaysOnTop()) {
    // The order matters, because setPinnable(true) below reads this key back and calls
    // setIsAlwaysOnTop again. By then the key holds the new value and isPanel_ equals it, so the
    // inner call skips this block, sets the tack and the recursion ends.
    if (const auto key = alwaysOnTopAutosaveName()) UserDefaults::standard().set(*key, Value(on));
    setBackgroundColor(on ? Color::floatingWindowColor() : Color::headerFillColor());
    setIsPanel(on);
    setPinnable(true);
  }
  if (ZvThumbTackButtonView* tack = thumbTackButtonView()) {
    // setChecked emits toggled; the blocker keeps this mirroring of the state from reaching
    // listeners as if the button had been used.
    const QSignalBlocker quiet(tack);
    tack->setChecked(on);
  }
}

ZvThumbTackButtonView* ZeloHudWindow::addThumbTackButton(std::function<void(QAbstractButton*)> clicked) {
  // One tack per window: a later call returns the existing one and ignores its `clicked` argument.
  // setPinnable can therefore pass an empty function without replacing a handler installed
  // earlier.
  if (ZvThumbTackButtonView* tack = thumbTackButtonView()) return tack;
  const int h = heightOfTitleBar();
  auto* tack = new ZvThumbTackButtonView(strip_);
  // With a strip 22 high and a window 400 wide the tack sits at x = 373, leaving the margin of 5.
  // The property stores the same distance, 27, so that resizeEvent keeps it there.
  tack->setGeometry(width() - (h + kTackMargin), 0, h, h);
  tack->setProperty("zeloRightOffset", h + kTackMargin);
  tack->setFlat(true);
  tack->setCheckable(true);
  const QImage image = ImageNamed("Thumb_Tack");
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
  // The On state is used while the button is checked, so a pinned window shows the white tack.
  icon.addPixmap(QPixmap::fromImage(TintedImageWithColor(image, Color::whiteColor(), true)), QIcon::Normal,
                 QIcon::On);
  tack->setIcon(icon);
  tack->setIconSize(QSize(h - 4, h - 4));
  tack->setToolTip(kThumbTackToolTip);
  if (!clicked) clicked = [this](QAbstractButton* b) { thumbTackClicked(b); };
  connect(tack, &QAbstractButton::clicked, this, [tack, clicked] { clicked(tack); });
  return tack;
}

void ZeloHudWindow::updateTitleStripVisibility() {
  bool stripInUse = false;
  // Tests isHidden rather than isVisible: children of a hidden strip are never visible, so the
  // strip could not come back once hidden.
  for (const QWidget* v : strip_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    stripInUse |= !v->isHidden();
  strip_->setVisible(stripInUse);
}

void ZeloHudWindow::setPinnable(bool pinnable) {
  // Has to be read before the tack is made and shown, since both steps can change the answer.
  const bool wasPinnable = isPinnable();
  ZvThumbTackButtonView* tack = addThumbTackButton({});
  tack->setVisible(pinnable);
  updateTitleStripVisibility();
  if (!pinnable) return;
  // An unnamed window takes its default (pinned) only when it becomes
  // pinnable, so that unpinning it (which makes it pinnable again) sticks.
  const auto key = alwaysOnTopAutosaveName();
  if (wasPinnable && !key) return;
  // A named window follows its stored choice, and a missing one reads as false, so it starts
  // unpinned. An unnamed window starts pinned.
  setIsAlwaysOnTop(key ? StoredBool(*key) : true);
}

void ZeloHudWindow::thumbTackClicked(QAbstractButton* button) {
  // A checkable button flips its state before it emits clicked, so isChecked() is already the
  // state the user asked for.
  if (button) setIsAlwaysOnTop(button->isChecked());
}

// ---- Frame by name ----

void ZeloHudWindow::setFrameAutosaveName(const QString& name) { autosaveName_ = name; }

bool ZeloHudWindow::setFrameUsingName(const QString& name) {
  if (name.isEmpty()) return false;
  const std::string key = kFrameKeyPrefix + name.toStdString();
  const Value v = UserDefaults::standard().value(key);
  if (v.isNull()) return false;
  // The stored text is "x y width height", such as "100 50 400 300". Any other number of parts is
  // refused.
  const QStringList parts = QString::fromStdString(v.stringValue()).split(' ', Qt::SkipEmptyParts);
  int n[4] = {0, 0, 0, 0};
  bool ok = parts.size() == 4;
  // toInt writes ok, so the loop ends at the first part that is not an integer.
  for (int k = 0; ok && k < 4; ++k) n[k] = parts[k].toInt(&ok);
  if (!ok || n[2] <= 0 || n[3] <= 0) {
    LogPrintf("### stored frame of window %s unreadable, not restored\n", name.toUtf8().constData());
    return false;
  }
  // Keeps moveEvent and resizeEvent from saving between the two calls, when the window has the new
  // position but still the old size.
  restoringFrame_ = true;
  move(n[0], n[1]);
  resize(n[2], n[3]);
  restoringFrame_ = false;
  // Runs with the flag cleared, so a correction that moves the window can be saved like any other
  // move.
  MoveWindowsToVisibleScreen(this, true);
  return true;
}

void ZeloHudWindow::saveFrameUsingName(const QString& name) const {
  if (name.isEmpty()) return;
  // The position includes the window decoration and the size does not, matching what move() and
  // resize() take. Mixing them up would make the window creep or grow with each save and restore.
  const QRect f = frameGeometry();
  UserDefaults::standard().set(kFrameKeyPrefix + name.toStdString(),
                               Value(QString("%1 %2 %3 %4").arg(f.x()).arg(f.y()).arg(width()).arg(height()).toStdString()));
}

void ZeloHudWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows, including the one in setStayOnTop, keep the current place. The flag also holds
  // back saving until now, so the constructor's initial size cannot overwrite a stored frame.
  if (shownOnce_) return;
  shownOnce_ = true;
  setFrameUsingName(autosaveName_);
}

void ZeloHudWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (shownOnce_ && !restoringFrame_) saveFrameUsingName(autosaveName_);
}

void ZeloHudWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QWidget* v : strip_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // A view without the property reads as 0 and, like one marked -1, is left where it is.
    const int offset = v->property("zeloRightOffset").toInt();
    if (offset > 0) v->move(width() - offset, v->y());
  }
  if (shownOnce_ && !restoringFrame_) saveFrameUsingName(autosaveName_);
}

// ---- Display pass ----

void ZeloHudWindow::setNeedsDisplayPass() {
  if (displayPending_) return;
  displayPending_ = true;
  // Low priority lets events of normal priority already waiting go first, so several changes can
  // share one pass.
  QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

void ZeloHudWindow::addViewNeedingDisplay(QWidget* view) {
  if (!view) return;
  setNeedsDisplayPass();
  const auto* dirty = dynamic_cast<const DirtyRectProtocol*>(view);
  // The key has to be made from a QWidget pointer, because passOps casts it straight back to
  // QWidget. An address taken from another base class could differ.
  const ViewKey key = view;
  views_.add(key, dirty && dirty->hasSuperPseudoRootView());
  // A view may be queued many times but is watched once. When destroyed is emitted only its
  // QObject part is left, so the handler uses the address purely as a key. The entry in watched_
  // has to go too: a new widget may get the same address and would otherwise not be watched.
  if (!watched_.count(key))
    watched_[key] = connect(view, &QObject::destroyed, this, [this, key] {
      views_.remove(key);
      watched_.erase(key);
    });
}

bool ZeloHudWindow::isViewNeedingDisplay(QWidget* view) const { return views_.contains(view); }

DisplayPassOps ZeloHudWindow::passOps() {
  auto widget = [](ViewKey k) { return static_cast<QWidget*>(const_cast<void*>(k)); };
  auto dirty = [widget](ViewKey k) { return dynamic_cast<DirtyRectProtocol*>(widget(k)); };
  DisplayPassOps ops;
  ops.isDirtyRectView = [dirty](ViewKey k) { return dirty(k) != nullptr; };
  ops.hasSuperPseudoRootView = [dirty](ViewKey k) {
    const DirtyRectProtocol* d = dirty(k);
    return d && d->hasSuperPseudoRootView();
  };
  ops.drawsInWindow = [this, widget](ViewKey k) {
    QWidget* w = widget(k);
    // A view since moved to another window does not count as drawn here, nor does one hidden by
    // itself or by a parent inside this window.
    return w->window() == this && (w == this || w->isVisibleTo(this));
  };
  // This and drawDirtyRects use the cast without a null test, so they may be asked only about
  // views for which isDirtyRectView is true.
  ops.canDraw = [dirty](ViewKey k) { return dirty(k)->canDraw(); };
  ops.drawDirtyRects = [dirty](ViewKey k) { return dirty(k)->drawDirtyRects(); };
  ops.hasVisibleWidth = [widget](ViewKey k) { return widget(k)->visibleRegion().boundingRect().width() > 0; };
  ops.display = [widget](ViewKey k) {
    QWidget* w = widget(k);
    // repaint paints at once, within the pass; update() would only schedule it for later.
    w->repaint(w->visibleRegion());
  };
  return ops;
}

void ZeloHudWindow::coreDisplayIfNeeded(const std::function<void()>& platformPass) {
  // platformPass is not called on this path, which is why event() checks whether it ran.
  if (!isVisible()) return;
  // With the pseudo-view mechanism on, the pseudo root views would bring
  // their off-screen windows up to date here; it is off on these systems.
  DisplayPassOps ops = passOps();
  ops.platformPass = platformPass;
  // A true result asks for another pass. event() has already cleared displayPending_, so the
  // request is really posted.
  if (views_.runPass(ops)) setNeedsDisplayPass();
}

bool ZeloHudWindow::event(QEvent* e) {
  if (e->type() == QEvent::UpdateRequest) {
    // Cleared before the pass, so a view queued while drawing posts a new request instead of being
    // taken as covered by this one.
    displayPending_ = false;
    ThrottleStartPass();
    if (usesThrottlePercentage_ && throttlePercentage_)
      ThrottleActivePercentage = ThrottlePercentageInForce(throttlePercentage_);
    bool painted = false;
    coreDisplayIfNeeded([&] {
      painted = true;
      QWidget::event(e);
    });
    // Qt still has to get its UpdateRequest when the pass did not hand it on, or its own pending
    // painting would be lost.
    if (!painted) QWidget::event(e);
    if (ThrottleActivePercentage != 0) ThrottleUIDraw();
    return true;
  }
  // Qt sends ShortcutOverride before the key press. Accepting it makes the key arrive as an
  // ordinary press instead of a shortcut, so the key is remembered and keyPressEvent drops that
  // press.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (performKeyEquivalent(key)) {
      e->accept();
      swallowKey_ = key->key();
      return true;
    }
  }
  return QWidget::event(e);
}

// ---- Keys ----

bool ZeloHudWindow::performKeyEquivalent(QKeyEvent* e) {
  auto* zoom = dynamic_cast<PreviewZoomDelegate*>(zoomDelegate_.data());
  if (!zoom || !(e->modifiers() & Qt::ControlModifier) || e->text().isEmpty()) return false;
  switch (e->text().at(0).unicode()) {
    case '+':
    // Taken as zoom in as well, so Ctrl with the bare key works on layouts where plus needs Shift.
    case '=':
      return zoom->zoomPreviewIn();
    case '0':
      return zoom->zoomPreviewToFit();
    case '-':
      return zoom->zoomPreviewOut();
    default:
      return false;
  }
}

void ZeloHudWindow::cancelOperation(QKeyEvent* e) {
  if (IsEsc(e) && CancelOverlayView(this)) return;
  // Ctrl-period also comes through here but fails the Esc test, so it does not hide a panel. A
  // pinned window is a panel too, so Esc hides it unless the flag forbids it.
  if (isPanel_ && !escKeyDoesNotCancelPanel_ && IsEsc(e)) {
    hide();
    return;
  }
  QWidget::keyPressEvent(e);
}

void ZeloHudWindow::keyPressEvent(QKeyEvent* e) {
  if (swallowKey_ != 0 && e->key() == swallowKey_) {
    swallowKey_ = 0;
    e->accept();
    return;
  }
  // Any other key clears the mark, so a later real press of the zoom key is not swallowed by
  // mistake.
  swallowKey_ = 0;
  // The hook returns nothing and cannot stop the key: Esc still goes on to cancelOperation.
  if (gKeyDownHook) gKeyDownHook(e);
  const bool cancel =
      e->key() == Qt::Key_Escape || (e->key() == Qt::Key_Period && (e->modifiers() & Qt::ControlModifier));
  if (cancel) {
    cancelOperation(e);
    return;
  }
  QWidget::keyPressEvent(e);
}

bool ZeloHudWindow::focusNextPrevChild(bool) { return false; }

void ZeloHudWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange)
    setTitleBarColour(isActiveWindow() ? Color::defaultTextColor() : Color::dimTextColor());
  QWidget::changeEvent(e);
}

void ZeloHudWindow::focusChanged(QWidget*, QWidget* now) {
  if (!now || now->window() != this || !IsTextEditor(now)) return;
  HudTheme::setupFieldEditorColors(*ZeloHudTheme::instance(), now, this, now);
}

// ---- Info bar ----

void ZeloHudWindow::setToolTipInfo(const std::optional<QString>& text, const ColorRef& color) {
  toolTipInfo_ = text;
  toolTipColor_ = color;
  // The text and colour are stored first, so the delegate can read the new ones through
  // toolTipInfo().
  if (auto* d = dynamic_cast<InfoBarDelegate*>(delegate_.data())) d->updateInfoBar(this);
}

std::optional<QString> ZeloHudWindow::toolTipInfo(ColorRef* color) const {
  if (color) *color = toolTipColor_;
  return toolTipInfo_;
}

}  // namespace zelo
