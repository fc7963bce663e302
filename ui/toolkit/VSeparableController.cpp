/*
 * Moves an editor panel between a host view and a themed window of its own, and draws its frame.
 * The controller builds a base view with header and container, then reparents that one base view,
 * so the content survives each move. The view calls back into its controller for the header,
 * container and content when it lays out, paints or opens a menu. Parts are held as guarded
 * pointers and tested before most uses, since Qt parents may delete them first. Pinning runs
 * through a stored flag, the window's panel state and the tack button, which are kept in step.
 */
#include "ui/toolkit/VSeparableController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>
#include <typeinfo>

#include "core/UserDefaults.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudHeaderView.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/SeparablePanelGeometry.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/ViewHelpers.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

namespace {

// A stored boolean; none when the key is missing. A stored value that is
// no boolean or number reads as NO, as the themed window reads it.
std::optional<bool> StoredBool(const std::string& key) {
  const Value v = UserDefaults::standard().value(key);
  if (v.isNull()) return std::nullopt;
  // A result here, even false, counts as a stored choice and overrides the caller's default; a
  // missing key alone leaves that default standing. Numbers count as true unless zero, so 1 and
  // 0.5 both read as YES.
  if (v.isBool()) return v.boolValue();
  if (v.isNumber()) return v.doubleValue() != 0;
  return false;
}

}  // namespace

// ---- VSeparableView ----

VSeparableView::VSeparableView(QWidget* parent) : HudView(parent) {
  setObjectName("separableBaseView");
  // Qt no longer erases the background before painting, so paintEvent has to cover the whole dirty
  // rectangle itself or old pixels stay on screen.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Defined here rather than in the header because StretchImage is just forward-declared there, and
// unique_ptr needs the complete type to delete it.
VSeparableView::~VSeparableView() = default;

// Gives none when the header is absent or explicitly hidden, which callers treat as no header
// room. isHidden() is asked rather than isVisible(), so a panel that has not been shown yet still
// counts its header.
std::optional<double> VSeparableView::headerHeight() const {
  if (!controller_ || !controller_->getHeaderView() || controller_->getHeaderView()->isHidden()) return std::nullopt;
  return controller_->getHeaderView()->height();
}

// Passes a height of 0, so that the header and minHeight_ alone decide the result. Qt then
// enforces it on later resizes, which is why this must run again whenever the header is shown or
// hidden.
void VSeparableView::updateMinimumSize() {
  setMinimumHeight(int(SeparableViewHeight(0, headerHeight(), minHeight_)));
  setMinimumWidth(minWidth_);
}

void VSeparableView::setMinWidth(int w) {
  minWidth_ = w;
  updateMinimumSize();
}

void VSeparableView::setMinHeight(int h) {
  minHeight_ = h;
  updateMinimumSize();
}

void VSeparableView::setIsInsetView(bool on) {
  isInsetView_ = on;
  update();
}

void VSeparableView::setInsetFooterLineY(int y) {
  insetFooterLineY_ = y;
  // The footer line is painted into the cached image, and the cache's own check compares sizes
  // alone, so a moved line has to drop the image explicitly.
  backgroundImg_.reset();
  update();
}

void VSeparableView::setIsBorderless(bool on) {
  isBorderless_ = on;
  update();
}

void VSeparableView::setFrame(const QRect& frame) {
  const int h = int(SeparableViewHeight(frame.height(), headerHeight(), minHeight_));
  setGeometry(frame.x(), frame.y(), frame.width(), h);
  update();
}

void VSeparableView::setFrameSize(const QSize& size) {
  const int h = int(SeparableViewHeight(size.height(), headerHeight(), minHeight_));
  const int w = int(SeparableViewWidth(size.width(), minWidth_));
  resize(w, h);
  update();
}

void VSeparableView::resizeEvent(QResizeEvent* event) {
  HudView::resizeEvent(event);
  // The controller is attached after construction, so the view must cope without one. With
  // autoresizing off, hideHeaderView() sets the frames itself and must not have them recomputed
  // halfway.
  if (!autoresizes_ || !controller_) return;
  // The header spans the top; the container keeps its top and fills the rest.
  if (QWidget* header = controller_->getHeaderView()) header->resize(width(), header->height());
  if (QWidget* container = controller_->getContainerView())
    container->setGeometry(0, container->y(), width(), std::max(0, height() - container->y()));
}

void VSeparableView::contextMenuEvent(QContextMenuEvent* event) {
  QWidget* content = controller_ ? controller_->getContentView() : nullptr;
  // Casts across from QWidget to an unrelated interface, so content opts in simply by also
  // inheriting it. Null content, other content or a null menu falls through to the base class.
  if (auto* menus = dynamic_cast<SeparableContentMenuProtocol*>(content))
    if (QMenu* menu = menus->menuForEvent(event)) {
      // popup() returns at once, so the menu has to outlive this handler.
      menu->popup(event->globalPos());
      return;
    }
  HudView::contextMenuEvent(event);
}

// Draws a one pixel line directly below the header, one pixel in from both sides. In a view 300
// wide with a header 20 high it covers x 1 to 299 at y 20.
void VSeparableView::drawHeaderUnderline(QPainter& p) {
  const std::optional<double> hh = headerHeight();
  if (!hh) return;
  const QRectF r = QRectF(rect()).adjusted(1, 0, -1, 0);
  FillRect(p, QRectF(r.x(), *hh, r.width(), 1), theme()->darkStrokeColor());
}

void VSeparableView::drawInsetFooterLineY(QPainter& p) {
  // Zero means no footer line. Other values count up from the bottom edge: 30 in a view 200 high
  // puts the line at y 170.
  if (insetFooterLineY_ == 0) return;
  const QRectF r = QRectF(rect()).adjusted(1, 0, -1, 0);
  FillRect(p, QRectF(r.x(), height() - insetFooterLineY_, r.width(), 1), theme()->darkStrokeColor());
}

void VSeparableView::drawInsetRect(QPainter& p, const QRect& dirty) {
  // A dirty rectangle at least 4 pixels from the edges misses the box border, so a flat fill is
  // enough and the cached image is not needed. In a 300 by 200 view, (10, 10, 50, 20) takes this
  // path, while a rectangle starting at x 2 uses the image.
  const QRect inner = rect().adjusted(4, 4, -4, -4);
  if (inner.contains(dirty)) {
    FillRect(p, QRectF(dirty), theme()->normalSolidFill(), QPainter::CompositionMode_Source);
    // The fill has just overwritten both lines, so they are drawn again on top.
    drawHeaderUnderline(p);
    drawInsetFooterLineY(p);
    lastDraw_ = "inset-part";
    return;
  }
  // The image is valid for one view size; after a resize it is dropped here and rebuilt below,
  // with the underline and footer line included.
  if (backgroundImg_ && (int(backgroundImg_->width()) != width() || int(backgroundImg_->height()) != height()))
    backgroundImg_.reset();
  if (!backgroundImg_) {
    backgroundImg_ = std::make_unique<StretchImage>(0, 0, width(), height());
    if (QPainter* q = backgroundImg_->lockFocusAndClear()) {
      FillRect(*q, QRectF(rect()), theme()->normalSolidFill());
      HudTheme::drawInsetBoxInRect(*q, QRectF(0, 0, width(), height() - 2.0), true);
      drawHeaderUnderline(*q);
      drawInsetFooterLineY(*q);
      backgroundImg_->unlockFocusAndDraw(false);
    }
  }
  const QImage& img = backgroundImg_->cgImageRef();
  if (dirty == rect()) {
    p.drawImage(rect(), img);
  } else {
    // The image matches the view's size, so one rectangle serves as both target and source.
    // SourceIn scales the image by the alpha already present in the destination, and the default
    // mode is put back afterwards.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.drawImage(dirty, img, dirty);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  lastDraw_ = "inset-cached";
}

void VSeparableView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  if (isInsetView_) {
    drawInsetRect(p, event->rect());
    return;
  }
  ThrottleUIDraw();
  const auto* w = qobject_cast<const ZeloHudWindow*>(window());
  const bool panel = w && w->isPanel();
  // The colour is picked by fallback: the floating colour in a pinned window, otherwise the view's
  // own background, then the theme's box colour, then the general one.
  ColorRef fill = panel ? Color::floatingWindowColor() : backgroundColor();
  if (!fill) fill = theme()->boxFillColor();
  if (!fill) fill = Color::boxFillColor();
  FillRect(p, QRectF(event->rect()), fill);
  lastDraw_ = "plain";
  if (isBorderless_) return;
  // The frame is computed from the full view and clipped to the dirty part. A partial repaint thus
  // redraws its share of the outer edge and puts no border around the dirty rectangle.
  if (event->rect() != rect()) p.setClipRect(event->rect());
  FrameRectWithWidth(p, QRectF(rect()), 1, panel ? Color::floatingWindowColor() : theme()->darkStrokeColor());
}

// ---- VSeparableController ----

VSeparableController::VSeparableController() = default;

VSeparableView* VSeparableController::getBaseView() const { return qobject_cast<VSeparableView*>(base_.data()); }
HudHeaderView* VSeparableController::getHeaderView() const { return qobject_cast<HudHeaderView*>(header_.data()); }
HudTextField* VSeparableController::headerTitle() const { return qobject_cast<HudTextField*>(title_.data()); }
HudView* VSeparableController::getContainerView() const { return qobject_cast<HudView*>(container_.data()); }

std::unique_ptr<VSeparableController> VSeparableController::create() {
  // The constructor is protected, which std::make_unique could not reach.
  std::unique_ptr<VSeparableController> c(new VSeparableController);
  // The panel's description: a base view with the header bar on top (its
  // title a themed field) and the container below.
  auto* base = new VSeparableView;
  base->setController(c.get());
  base->resize(kInitialWidth, kInitialHeight);
  auto* header = new HudHeaderView(base);
  header->setObjectName("separableHeader");
  header->setGeometry(0, 0, kInitialWidth, kHeaderHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(6, 1, 6, 1);
  auto* title = new HudTextField(header);
  title->setObjectName("separableHeaderTitle");
  title->setFrame(false);
  title->setReadOnly(true);
  row->addWidget(title);
  auto* container = new HudView(base);
  container->setObjectName("separableContainer");
  container->setGeometry(0, kHeaderHeight, kInitialWidth, kInitialHeight - kHeaderHeight);
  // These must be set before doInit(), which reaches the parts through them. Header and container
  // are children of the base view, so deleting the base deletes them too.
  c->base_ = base;
  c->header_ = header;
  c->title_ = title;
  c->container_ = container;
  c->doInit();
  return c;
}

void VSeparableController::doInit() {
  headerTitle()->setIgnoreMouseEvents(true);
  getBaseView()->updateMinimumSize();
  container_->installEventFilter(this);
}

VSeparableController::~VSeparableController() {
  // cleanup() takes the base view out of its window or root view, leaving it without a parent, so
  // this destructor has to delete it.
  cleanup();
  if (base_ && !base_->parentWidget()) delete base_.data();
}

QWidget* VSeparableController::getContentView() const {
  if (!container_) return nullptr;
  // The loop returns on its first pass. Searching direct children keeps a widget nested inside the
  // content from being taken for the content itself.
  for (QWidget* w : container_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) return w;
  return nullptr;
}

void VSeparableController::setHeaderTitleString(const std::string& title) {
  if (HudTextField* t = headerTitle()) t->setText(QString::fromStdString(title));
  if (window_) window_->setWindowTitle(QString::fromStdString(title));
}

void VSeparableController::setHeaderTitleString(const AttributedStringRef& title) {
  if (!title) return;
  if (HudTextField* t = headerTitle()) t->setAttributedStringValue(title->mutableCopy());
  setHeaderTitleString(title->string());
}

std::string VSeparableController::headerTitleText() const {
  const HudTextField* t = headerTitle();
  return t ? t->text().toStdString() : "";
}

// Window size without the title strip; setWindowContentSize() is the inverse. With a strip 22
// high, a window of 300 by 222 has content of 300 by 200. Without a window the result is an
// invalid QSize.
QSize VSeparableController::windowContentSize() const {
  if (!window_) return {};
  const int strip = window_->titleStrip()->isHidden() ? 0 : window_->titleStrip()->height();
  return {window_->width(), window_->height() - strip};
}

void VSeparableController::setWindowContentSize(const QSize& size) {
  if (!window_) return;
  const int strip = window_->titleStrip()->isHidden() ? 0 : window_->titleStrip()->height();
  window_->resize(size.width(), size.height() + strip);
}

// The wish is remembered even if nothing can change yet, and showInSeparateWindow() applies it to
// a new window. Asking for the state the header already has changes no frames.
void VSeparableController::hideHeaderView(bool hide) {
  shouldHideHeaderView_ = hide;
  VSeparableView* base = getBaseView();
  if (!base || !header_ || !container_) return;
  if (hide && !header_->isHidden()) {
    base->setAutoresizesSubviews(false);
    header_->hide();
    // Must come before the resize: Qt holds a widget to its minimum height, and the old minimum
    // still counted the header.
    base->updateMinimumSize();
    // In a window the content height stays and the container gains the header's room. Elsewhere
    // the base shrinks instead: 200 with a header of 20 becomes 180, and the container, moved to y
    // 0, keeps its 180.
    const int h = window_ ? windowContentSize().height() : base_->height() - header_->height();
    base_->resize(base_->width(), h);
    if (window_) setWindowContentSize(QSize(base_->width(), h));
    base->setAutoresizesSubviews(true);
    container_->setGeometry(0, 0, base_->width(), base_->height());
    if (window_) setWindowContentSize(QSize(base_->width(), h));
  } else if (!hide && header_->isHidden()) {
    base->setAutoresizesSubviews(false);
    const int hh = header_->height();
    // The base keeps its height, so the container gives the room back: from y 0 and height 180 it
    // goes to y 20 and height 160, never below 0.
    container_->setGeometry(0, container_->y() + hh, container_->width(), std::max(0, container_->height() - hh));
    header_->setGeometry(0, 0, base_->width(), hh);
    header_->show();
    base->updateMinimumSize();
    base->setAutoresizesSubviews(true);
  }
}

void VSeparableController::addContentView(QWidget* view) {
  if (!view || !container_) return;
  // Earlier content is detached, not deleted. It loses its Qt parent here, so whoever supplied it
  // must look after it.
  for (QWidget* w : container_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w != view) w->setParent(nullptr);
  // A view without this property gives mask 0. The frame is worked out from the geometry the view
  // had before it joins the container.
  const uint32_t mask = view->property("zeloAutoresizingMask").toUInt();
  const Rect2D f = ContentFrameInContainer({double(container_->width()), double(container_->height())},
                                           {double(view->x()), double(view->y()), double(view->width()),
                                            double(view->height())},
                                           mask);
  const QRect frame(int(f.x), int(f.y), int(f.width), int(f.height));
  if (frame != view->geometry()) view->setGeometry(frame);
  view->setParent(container_);
  // Needed because setParent() hides the widget.
  view->show();
}

ZeloHudWindow* VSeparableController::createSeparateWindow(const QRect& contentRect, const std::string& name,
                                                          bool defaultsToPanel) {
  bool panel = defaultsToPanel;
  if (!name.empty())
    if (const std::optional<bool> stored = StoredBool("isAlwaysOnTop " + name)) panel = *stored;
  auto* w = new ZeloHudWindow;
  w->setObjectName("separateWindow");
  w->move(contentRect.topLeft());
  w->resize(contentRect.size());
  // Captured once, before the first panel colour is applied. Reading it later could pick up the
  // floating colour, and unpinning would have nothing to return to.
  if (!nonPanelBackgroundSet_) {
    nonPanelBackground_ = getHeaderView() ? getHeaderView()->backgroundColor() : ColorRef();
    nonPanelBackgroundSet_ = true;
  }
  setBackgroundColor(panel ? Color::floatingWindowColor() : nonPanelBackground_);
  w->setIsPanel(panel);
  return w;
}

void VSeparableController::placeBaseInWindow() {
  QWidget* content = window_->contentView();
  auto* layout = qobject_cast<QVBoxLayout*>(content->layout());
  if (!layout) {
    layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  // Skipped when the base is already there, so it is not added to the layout twice. Callers must
  // have set window_ first.
  if (base_->parentWidget() != content) {
    base_->setParent(content);
    layout->addWidget(base_);
  }
}

void VSeparableController::showInSeparateWindow(const QSize& smallestSize, bool defaultsToPanel) {
  if (!base_) return;
  QWidget* shownIn = base_->window();
  if (shownIn != base_ && base_->isVisible()) {
    // End editing in the window the panel leaves.
    QWidget* focus = QApplication::focusWidget();
    // Taking the focus away lets an editor finish its input before its window changes. If the
    // window does not accept focus, the widget is cleared directly.
    if (focus && focus->window() == shownIn) {
      shownIn->setFocus();
      if (QApplication::focusWidget() == focus) focus->clearFocus();
    }
  }
  bool made = false;
  if (window_) {
    placeBaseInWindow();
    base_->show();
  } else {
    const std::string title = headerTitleText();
    // The larger of both sizes wins per direction: a base of 300 by 200 with a smallest size of
    // 400 by 150 gives 400 by 200.
    const QRect rect(100, 100, std::max(base_->width(), smallestSize.width()),
                     std::max(base_->height(), smallestSize.height()));
    window_ = createSeparateWindow(rect, title, defaultsToPanel);
    if (shouldHideHeaderView_) hideHeaderView(true);
    placeBaseInWindow();
    window_->setWindowTitle(QString::fromStdString(title));
    // The name must be set before setPinnable(), which derives the stored pin key from it.
    if (window_->frameAutosaveName().isEmpty() && !title.empty()) {
      window_->setFrameAutosaveName(QString::fromStdString(title));
      setPinnable(true);
    }
    base_->show();
    window_->setWindowOpacity(0);
    made = true;
    watchingFirstDisplay_ = true;
    opacityAtFirstDisplay_.reset();
    base_->installEventFilter(this);
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  // Let it display: the window is exposed and drawn now, and becomes
  // visible (opaque) only after that first display.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // repaint() draws immediately, where update() would merely queue the drawing until after the
  // window had turned opaque.
  window_->repaint();
  if (made) window_->setWindowOpacity(1);
  const std::string title = headerTitleText();
  window_->setWindowTitle(QString::fromStdString(title));
  // Catches a window that was made while the title was still empty. A name once set is kept here,
  // so a later title change does not move the stored frame or pin state to another key.
  if (window_->frameAutosaveName().isEmpty() && !title.empty())
    window_->setFrameAutosaveName(QString::fromStdString(title));
  setPinnable(true);
}

// Serves two watches: the container's resizes for as long as it lives, and the base view's first
// paint in a new window. Events are passed on, not consumed.
bool VSeparableController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == container_.data() && event->type() == QEvent::Resize) {
    // The content view follows the container as its autoresizing says.
    if (QWidget* content = getContentView()) {
      const uint32_t mask = content->property("zeloAutoresizingMask").toUInt();
      QRect f = content->geometry();
      // The origin stays and the size stretches to the container's far edge: content at x 10 in a
      // container 300 wide becomes 290 wide. Without the flag the size is left alone.
      if (mask & kViewWidthSizable) f.setWidth(std::max(0, container_->width() - f.x()));
      if (mask & kViewHeightSizable) f.setHeight(std::max(0, container_->height() - f.y()));
      if (f != content->geometry()) content->setGeometry(f);
    }
  }
  // The base may also paint inside a root view, so the window is checked. The filter runs before
  // the paint is handled, and the watch ends after one hit.
  if (watchingFirstDisplay_ && watched == base_.data() && event->type() == QEvent::Paint && window_ &&
      base_->window() == window_) {
    watchingFirstDisplay_ = false;
    opacityAtFirstDisplay_ = window_->windowOpacity();
    base_->removeEventFilter(this);
  }
  return QObject::eventFilter(watched, event);
}

QWidget* VSeparableController::showInRootView(QWidget* root, const QPoint& point) {
  if (!root || !base_) return nullptr;
  // A splitter arranges its own children, so the point matters for other roots alone. There the
  // base fills the rest: point (0, 40) in a root of 800 by 600 gives 800 by 560.
  auto* splitter = qobject_cast<QSplitter*>(root);
  if (!splitter)
    base_->setGeometry(point.x(), point.y(), root->width() - point.x(), root->height() - point.y());
  const bool baseInRoot = base_->parentWidget() == root;
  QWidget* replaced = nullptr;
  QWidget* mine = getContentView();
  for (QWidget* child : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    auto* other = qobject_cast<VSeparableView*>(child);
    if (!other || other == base_.data() || baseInRoot) continue;
    VSeparableController* owner = other->getController();
    QWidget* theirs = owner ? owner->getContentView() : nullptr;
    // Kind means the runtime class of the content view, not of the panel. Panels without content
    // do not match. A displaced panel is detached, not deleted, and if several match, the last
    // one's content is returned.
    if (mine && theirs && typeid(*mine) == typeid(*theirs)) {
      other->hide();
      other->setParent(nullptr);
      replaced = theirs;
    }
  }
  if (!baseInRoot) {
    if (splitter)
      splitter->addWidget(base_);
    else
      base_->setParent(root);
  }
  base_->show();
  // The base has already moved out, so closing leaves the panel on screen. window_ keeps pointing
  // at the window for the next detach.
  if (window_) window_->close();
  ClipSubviewsRecursively(base_);
  return replaced;
}

void VSeparableController::setBackgroundColor(const ColorRef& color) {
  if (HudHeaderView* h = getHeaderView()) h->setBackgroundColor(color);
  if (HudView* c = getContainerView()) c->setBackgroundColor(color);
  if (window_) window_->setBackgroundColor(color);
}

void VSeparableController::setIsInsetView() {
  if (VSeparableView* b = getBaseView()) b->setIsInsetView(true);
  // On 10.14 and later the header draws as usual.
  if (HudHeaderView* h = getHeaderView()) h->setIsZeroOpacity(false);
}

void VSeparableController::setInsetFooterLineY(int y) {
  if (VSeparableView* b = getBaseView()) b->setInsetFooterLineY(y);
}

// ---- Pinning ----

ZvThumbTackButtonView* VSeparableController::thumbTackButtonView() const {
  return window_ ? window_->thumbTackButtonView() : nullptr;
}

// Without a name there is no key: pinning still works, but the choice is not stored.
std::optional<std::string> VSeparableController::alwaysOnTopAutosaveName() const {
  if (!window_ || window_->frameAutosaveName().isEmpty()) return std::nullopt;
  return "isAlwaysOnTop " + window_->frameAutosaveName().toStdString();
}

bool VSeparableController::isPinnable() const {
  const ZvThumbTackButtonView* tack = thumbTackButtonView();
  return tack && !tack->isHidden();
}

bool VSeparableController::isAlwaysOnTop() const { return window_ && window_->isPanel(); }

void VSeparableController::setIsAlwaysOnTop(bool on) {
  if (!window_) return;
  // The order matters, since setPinnable() reads the stored value and calls back into this method.
  // With the new value already stored and the panel state already switched, that inner call finds
  // no difference and stops. Run earlier, it would see the old state and start the switch again.
  if (on != isAlwaysOnTop()) {
    if (const auto key = alwaysOnTopAutosaveName(); key && !key->empty())
      UserDefaults::standard().set(*key, Value(on));
    setBackgroundColor(on ? Color::floatingWindowColor() : nonPanelBackground_);
    window_->setIsPanel(on);
    setPinnable(true);
  }
  if (ZvThumbTackButtonView* tack = thumbTackButtonView()) {
    // Keeps setChecked() from emitting toggled, so that bringing the button into step is not taken
    // for a new choice.
    const QSignalBlocker quiet(tack);
    tack->setChecked(on);
  }
}

void VSeparableController::setPinnable(bool pinnable) {
  if (!window_) return;
  // The title strip is extra room above the content, as a title bar's
  // accessory is: the content keeps its size when the strip shows or hides.
  const QSize content = windowContentSize();
  ZvThumbTackButtonView* tack = window_->addThumbTackButton([this](QAbstractButton* b) { thumbTackClicked(b); });
  tack->setVisible(pinnable);
  window_->updateTitleStripVisibility();
  setWindowContentSize(content);
  if (!pinnable) return;
  // A stored choice wins; without one the panel keeps the state it was
  // made with (defaultsToPanel, or a choice made since).
  if (const auto key = alwaysOnTopAutosaveName())
    if (const std::optional<bool> stored = StoredBool(*key)) setIsAlwaysOnTop(*stored);
}

void VSeparableController::thumbTackClicked(QAbstractButton* sender) {
  if (sender) setIsAlwaysOnTop(sender->isChecked());
}

void VSeparableController::cleanup() {
  if (window_) {
    // Set just before the final close, because closing in showInRootView() must leave the window
    // reusable.
    window_->setAttribute(Qt::WA_DeleteOnClose);
    // The panel leaves first, so that it outlives its window.
    if (base_ && base_->window() == window_) base_->setParent(nullptr);
    window_->close();
    window_ = nullptr;
  }
  // Covers a panel still shown in a root view; one that came out of its window above has no parent
  // left.
  if (base_ && base_->parentWidget()) {
    base_->hide();
    base_->setParent(nullptr);
  }
}

}  // namespace zelo
