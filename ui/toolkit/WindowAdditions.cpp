/*
 * Gives plain widgets and ZeloHudWindow objects one set of window functions: a themed window
 * answers for itself, others fall back on Qt properties, flags and geometry. The overlay functions
 * build on two of these: ChildWindows lists the candidates and ContentViewOf tells which of them
 * hold an OverlayView. Separately, windows that lie on no screen can be moved to the primary one.
 */
#include "ui/toolkit/WindowAdditions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include "core/LogPrintf.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

namespace {

constexpr int kCascadeStep = 20;  // points between cascaded windows

QString WindowDescription(const QWidget* w) {
  QString name = w->objectName().isEmpty() ? w->windowTitle() : w->objectName();
  const QRect f = w->frameGeometry();
  return QString("<%1 %2 {{%3, %4}, {%5, %6}}>")
      .arg(w->metaObject()->className(), name)
      .arg(f.x())
      .arg(f.y())
      .arg(f.width())
      .arg(f.height());
}

}  // namespace

QWidget* ContentViewOf(QWidget* window) {
  if (!window) return nullptr;
  if (auto* hud = qobject_cast<ZeloHudWindow*>(window)) return hud->contentView();
  // A null property falls through to the child search, so SetContentView(window, nullptr) undoes
  // an earlier choice.
  if (QObject* set = window->property("zeloContentView").value<QObject*>()) return qobject_cast<QWidget*>(set);
  for (QWidget* w : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!w->isWindow()) return w;
  return nullptr;
}

void SetContentView(QWidget* window, QWidget* content) {
  if (window) window->setProperty("zeloContentView", QVariant::fromValue<QObject*>(content));
}

QList<QWidget*> ChildWindows(QWidget* window) {
  QList<QWidget*> out;
  if (!window) return out;
  for (QWidget* w : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->isWindow()) out.push_back(w);
  return out;
}

int HeightOfTitleBar(QWidget* window) {
  if (!window) return 0;
  if (auto* hud = qobject_cast<ZeloHudWindow*>(window)) return hud->heightOfTitleBar();
  return window->frameGeometry().height() - window->geometry().height();
}

void SetTitleBarThickness(QWidget* window, int thickness) {
  if (auto* hud = qobject_cast<ZeloHudWindow*>(window)) hud->setTitleBarThickness(thickness);
}

void AddViewToTitleBar(QWidget* window, QWidget* view, int x) {
  if (auto* hud = qobject_cast<ZeloHudWindow*>(window)) hud->addViewToTitleBar(view, x);
}

bool WindowIsPanel(QWidget* window) {
  if (!window) return false;
  if (auto* hud = qobject_cast<ZeloHudWindow*>(window)) return hud->isPanel();
  // Qt's window types share bits (Tool includes those of Dialog), so the masked value is compared
  // as a whole instead of testing single bits.
  return (window->windowFlags() & Qt::WindowType_Mask) == Qt::Tool;
}

bool HasOverlayView(QWidget* window) {
  for (QWidget* child : ChildWindows(window))
    if (qobject_cast<OverlayView*>(ContentViewOf(child))) return true;
  return false;
}

bool CancelOverlayView(QWidget* window) {
  bool closed = false;
  for (QWidget* child : ChildWindows(window)) {
    if (qobject_cast<OverlayView*>(ContentViewOf(child))) {
      // Detaching comes first because deleteLater() only deletes once the event loop runs: from
      // here on ChildWindows no longer lists the overlay, so HasOverlayView doesn't find it again.
      child->setParent(nullptr);
      child->hide();
      child->deleteLater();
      closed = true;
    } else {
      // The call is made even when closed is already true, so overlays under later siblings are
      // closed too.
      closed |= CancelOverlayView(child);
    }
  }
  return closed;
}

void DismissOverlay(QWidget* window) { CancelOverlayView(window); }

bool ForwardEscKeyToOverlayView(QWidget* window, QKeyEvent* event) {
  if (!event) return false;
  // Key and modifiers together form a one-key sequence; a shortcut of several keys in a row can't
  // equal it.
  const QKeySequence pressed(event->keyCombination());
  for (QWidget* child : ChildWindows(window)) {
    auto* overlay = qobject_cast<OverlayView*>(ContentViewOf(child));
    if (!overlay) continue;
    for (QAbstractButton* b : overlay->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
      // A disabled button is passed over and the search goes on, into the next overlay if need be.
      if (!b->shortcut().isEmpty() && b->shortcut() == pressed && b->isEnabled()) {
        b->click();
        return true;
      }
    }
  }
  return false;
}

QScreen* MenuBarScreen() { return QGuiApplication::primaryScreen(); }

bool WindowIsOnAScreen(const QWidget* window) {
  if (!window) return false;
  const QRect frame = window->frameGeometry();
  for (const QScreen* s : QGuiApplication::screens())
    if (s->geometry().intersects(frame)) return true;
  return false;
}

QPoint MoveWindowsToVisibleScreen(QWidget* window, bool onlyIfNeeded) {
  // This holds whatever onlyIfNeeded says; the flag only makes a difference when all top-level
  // windows are gone through.
  if (window && WindowIsOnAScreen(window)) return {};
  QScreen* screen = MenuBarScreen();
  if (!screen) return {};
  const QRect visible = screen->availableGeometry();
  if (visible.width() <= 0 || visible.height() <= 0) return {};
  QPoint cascade = visible.topLeft();
  const QList<QWidget*> windows = window ? QList<QWidget*>{window} : QApplication::topLevelWidgets();
  for (QWidget* w : windows) {
    if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
    if (onlyIfNeeded && WindowIsOnAScreen(w)) continue;
    LogPrintf("moving window %s to visible screen %s\n", WindowDescription(w).toUtf8().constData(),
              screen->name().toUtf8().constData());
    // With the available area starting at (0, 25), two moved windows land at (0, 25) and (20, 45),
    // and (40, 65) is returned. Skipped windows use up no step.
    w->move(cascade);
    cascade += QPoint(kCascadeStep, kCascadeStep);
  }
  return cascade;
}

}  // namespace zelo
