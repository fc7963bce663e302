/*
 * Tracks which hosted control the pointer is over and sends that control's help text to the
 * window's info bar. A root view installs itself as event filter on its whole widget subtree,
 * including children added later, and reduces Enter and MouseMove events to one hover view. A
 * change of hover cancels the old owner's encoder target, emits hoverChanged and then looks up the
 * new tip. Tips set for views under a root go into a shared table, and the root is told so that a
 * tip on display is refreshed.
 */
#include "ui/toolkit/PseudoViews.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QThread>
#include <algorithm>
#include <map>

#include "core/HostTime.h"
#include "ui/toolkit/EditingServices.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

bool PseudoViewsActive = false;

void UpdatePseudoViewsActive() { PseudoViewsActive = !OSVersionAtLeast10_14(); }

namespace {

// Keys are raw widget addresses, so an entry must go when its widget dies; otherwise a new widget
// at the same address would inherit the tip.
std::map<const QWidget*, QString>& ToolTipTable() {
  static std::map<const QWidget*, QString> table;
  return table;
}
int gCapture = 0;

bool OnMainThread() { return QThread::currentThread() == qApp->thread(); }

// The search starts at the parent, so a root does not find itself, unlike in onscreenRoot.
PseudoRootView* RootAbove(const QWidget* view) {
  for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* root = qobject_cast<PseudoRootView*>(w)) return root;
  return nullptr;
}

}  // namespace

// ---- PseudoView ----

PseudoView::PseudoView(QWidget* parent) : QWidget(parent) {}

void PseudoView::addSubview(QWidget* view) {
  if (!view) return;
  UpdatePseudoViewsActive();
  view->setParent(this);
  // setParent hides a widget, so it has to be shown again.
  view->show();
}

std::vector<QWidget*> PseudoView::pseudoSubviews() const {
  std::vector<QWidget*> out;
  // Non-widget children such as layouts and timers are skipped. The pointers stay owned by this
  // view.
  for (QObject* c : children())
    if (c->isWidgetType()) out.push_back(static_cast<QWidget*>(c));
  return out;
}

std::vector<QWidget*> PseudoView::reversedPseudoSubviews() const {
  std::vector<QWidget*> out = pseudoSubviews();
  std::reverse(out.begin(), out.end());
  return out;
}

PseudoView* PseudoView::pseudoSuperview() const { return qobject_cast<PseudoView*>(parentWidget()); }

PseudoRootView* PseudoView::onscreenRoot() const {
  for (const QWidget* w = this; w; w = w->parentWidget())
    if (auto* root = qobject_cast<PseudoRootView*>(const_cast<QWidget*>(w))) return root;
  return nullptr;
}

// ---- PseudoRootView ----

PseudoRootView::PseudoRootView(QWidget* parent) : PseudoView(parent) {
  // Without tracking, Qt reports moves only while a mouse button is held.
  setMouseTracking(true);
  // The root also filters its own events, so its Enter and Leave arrive in the same eventFilter.
  installEventFilter(this);
}

PseudoRootView::~PseudoRootView() = default;

void PseudoRootView::childEvent(QChildEvent* event) {
  if (event->added()) watch(event->child());
  PseudoView::childEvent(event);
}

void PseudoRootView::watch(QObject* object) {
  if (!object || !object->isWidgetType()) return;
  // Removing first keeps a single registration when a widget is added again.
  object->removeEventFilter(this);
  object->installEventFilter(this);
  static_cast<QWidget*>(object)->setMouseTracking(true);
  // Covers a subtree that was assembled before it was attached.
  for (QObject* c : object->children()) watch(c);
}

bool PseudoRootView::eventFilter(QObject* watched, QEvent* event) {
  // Children added deeper down are picked up here, while the root's own come through childEvent.
  // The filter returns false throughout, so events still reach their widgets.
  if (event->type() == QEvent::ChildAdded && watched != this) {
    watch(static_cast<QChildEvent*>(event)->child());
    return false;
  }
  const QEvent::Type type = event->type();
  if (type != QEvent::Enter && type != QEvent::MouseMove && type != QEvent::Leave) return false;
  if (!Editing().isSafeToDraw()) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w) return false;
  if (w == this) {
    if (type == QEvent::Leave) {
      setHoverView(nullptr);
      if (auto* window = dynamic_cast<ToolTipWindowProtocol*>(this->window())) window->setToolTipInfo(std::nullopt, nullptr);
    } else if (type == QEvent::Enter && !hover_) {
      showInfo(this);
    }
    return false;
  }
  // Leaving a control does not clear the hover by itself; entering another control or leaving the
  // root does.
  if (type == QEvent::Leave) return false;
  // A nested root inside this one clears the hover view.
  for (QWidget* a = w; a && a != this; a = a->parentWidget())
    if (qobject_cast<PseudoRootView*>(a)) {
      setHoverView(nullptr);
      return false;
    }
  // The control under the pointer: the outermost child of a hosted control
  // stands for it.
  QWidget* control = w;
  // Climbs to the widget hosted directly by this root or a pseudo view: for a line edit inside a
  // spin box inside a PseudoView, the spin box is the control.
  while (control->parentWidget() && control->parentWidget() != this &&
         !qobject_cast<PseudoView*>(control->parentWidget()))
    control = control->parentWidget();
  if (control != hover_) {
    setHoverView(control);
    showInfo(control);
  }
  return false;
}

void PseudoRootView::setHoverView(QWidget* view) {
  // Ignores a nested clear, such as one made from within cancelEncoderTarget while a clear is
  // under way.
  if (!view && clearing_) return;
  clearing_ = !view;
  QWidget* old = hover_;
  if (old && old != view) {
    // The owner is looked for in the parent first, then in the control itself.
    auto* owner = dynamic_cast<EncoderTargetOwner*>(old->parentWidget());
    if (!owner) owner = dynamic_cast<EncoderTargetOwner*>(old);
    if (owner) owner->cancelEncoderTarget();
    old->update();
  }
  hover_ = view;
  clearing_ = false;
  // Emitted after hover_ is updated, so slots already see the new hover view.
  if (old != view) emit hoverChanged(old, view);
}

void PseudoRootView::showInfo(QWidget* view) {
  auto* window = dynamic_cast<ToolTipWindowProtocol*>(this->window());
  if (!window || !view) return;
  ColorRef color;
  std::optional<QString> text;
  // The first matching source decides, even if it yields no text; a control with its own help text
  // does not fall back to the table or Qt's tip.
  if (auto* info = dynamic_cast<InfobarToolTipProtocol*>(view))
    text = info->infobarToolTipText(&color);
  else if (view == this)
    text = rootTip_;
  else if (auto stored = PseudoToolTip(view))
    text = stored;
  else if (!view->toolTip().isEmpty())
    text = view->toolTip();
  window->setToolTipInfo(text, color);
}

void PseudoRootView::toolTipChanged(const std::optional<QString>& text, const ColorRef& color, QWidget* view) {
  if (view != hover_ || !QApplication::activeWindow()) return;
  if (auto* window = dynamic_cast<ToolTipWindowProtocol*>(this->window())) window->setToolTipInfo(text, color);
}

// ---- The tool-tip table ----

void SetPseudoToolTip(QWidget* view, const std::optional<QString>& text) {
  if (!view) return;
  if (!OnMainThread()) {
    // Qt's own tool tip, set where widgets may be touched.
    QPointer<QWidget> target(view);
    // The QPointer is checked on the main thread when the queued call runs, so a view deleted
    // meanwhile is skipped.
    QMetaObject::invokeMethod(
        qApp, [target, text] { if (target) target->setToolTip(text.value_or(QString())); }, Qt::QueuedConnection);
    return;
  }
  PseudoRootView* root = RootAbove(view);
  if (!root && !gCapture && !qobject_cast<PseudoView*>(view)) {
    view->setToolTip(text.value_or(QString()));
    return;
  }
  auto& table = ToolTipTable();
  if (text) {
    // The cleanup is connected only when an entry is created, so changing an existing tip adds no
    // further connection.
    if (table.find(view) == table.end())
      QObject::connect(view, &QObject::destroyed, [view] { ToolTipTable().erase(view); });
    table[view] = *text;
  } else {
    table.erase(view);
  }
  // Told after the table has changed, so a lookup made in response finds the new tip.
  if (root) root->toolTipChanged(text, nullptr, view);
}

std::optional<QString> PseudoToolTip(const QWidget* view) {
  const auto& table = ToolTipTable();
  const auto it = table.find(view);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Overwrites the value, so calls do not nest: one call with 0 ends the capture.
void SetPseudoToolTipCapture(int on) { gCapture = on; }

}  // namespace zelo
