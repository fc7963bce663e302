/*
 * Fills "Window" menus with the application's windows and copies one menu bar's menus into
 * another. FillWindowMenu rebuilds a menu's whole content, and runs at installation, before each
 * showing and from RefreshWindowMenus. Windows and menus are remembered in QPointers, so a
 * destroyed one turns null and is skipped, then dropped at the next registration or installation.
 * The lists have no lock and the code works on widgets, so it belongs to the main thread.
 */
#include "app/WindowMenu.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <algorithm>
#include <vector>

#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

namespace {

std::vector<QPointer<QWidget>>& Registered() {
  static std::vector<QPointer<QWidget>> windows;
  return windows;
}

std::vector<QPointer<QMenu>>& Installed() {
  static std::vector<QPointer<QMenu>> menus;
  return menus;
}

std::function<WindowMenuExtras()>& ExtrasSource() {
  static std::function<WindowMenuExtras()> source;
  return source;
}

void FillWindowMenu(QMenu* menu) {
  const WindowMenuExtras extras = ExtrasSource() ? ExtrasSource()() : WindowMenuExtras{};
  // clear() deletes the items of the last fill, since the menu owns them, and their connections
  // and shortcuts go with them.
  menu->clear();
  QAction* minimize = menu->addAction("Minimize");
  minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  minimize->setEnabled(QApplication::activeWindow() != nullptr);
  // Looks up the active window again, because it may have changed since the menu was filled and
  // the enabled state was set.
  QObject::connect(minimize, &QAction::triggered, [] {
    if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
  });
  menu->addSeparator();
  for (QWidget* w : WindowMenuWindows()) {
    QAction* item = menu->addAction(w->windowTitle());
    item->setCheckable(true);
    item->setChecked(w == QApplication::activeWindow());
    // Titles must match exactly. If several pairs name the same title, the last one wins, as each
    // match sets the shortcut again.
    for (const auto& [title, keys] : extras.keysByTitle)
      if (title == w->windowTitle()) item->setShortcut(keys);
    // The window may be destroyed between filling the menu and choosing the item; the pointer is
    // then null and the choice does nothing.
    QPointer<QWidget> target(w);
    QObject::connect(item, &QAction::triggered, [target] {
      if (target) BringWindowForward(target);
    });
  }
  if (!extras.entries.empty()) menu->addSeparator();
  for (const WindowMenuEntry& e : extras.entries) {
    QAction* item = menu->addAction(e.title);
    item->setShortcut(e.shortcut);
    // The callback is copied into the handler because extras ends with this function.
    QObject::connect(item, &QAction::triggered, item, [bring = e.bringForward] {
      if (bring) bring();
    });
  }
}

// Mirrors the source bar's menus into the mirror as they come and go.
class MenuBarMirror : public QObject {
 public:
  // The mirror bar is the parent, so this object lives as long as that bar. The bars share the
  // same QAction objects.
  MenuBarMirror(QMenuBar* source, QMenuBar* mirror) : QObject(mirror), source_(source), mirror_(mirror) {
    mirror_->clear();
    mirror_->addActions(source_->actions());
    source_->installEventFilter(this);
  }
  ~MenuBarMirror() override {
    if (source_) source_->removeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != source_ || !mirror_) return false;
    if (event->type() == QEvent::ActionAdded) {
      auto* e = static_cast<QActionEvent*>(event);
      // If the action to insert before is not in the mirror, null is passed and the new menu goes
      // to the end.
      QAction* before = e->before() && mirror_->actions().contains(e->before()) ? e->before() : nullptr;
      mirror_->insertAction(before, e->action());
    } else if (event->type() == QEvent::ActionRemoved) {
      mirror_->removeAction(static_cast<QActionEvent*>(event)->action());
    }
    // Returning false lets the source bar handle its own event as well.
    return false;
  }

 private:
  QPointer<QMenuBar> source_;
  QPointer<QMenuBar> mirror_;
};

}  // namespace

QMenu* InstallWindowMenu(QMenuBar* bar) {
  if (!bar) return nullptr;
  auto* menu = new QMenu("Window", bar);
  menu->setObjectName("toWindowMenu");
  FillWindowMenu(menu);
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { FillWindowMenu(menu); });
  bar->addMenu(menu);
  std::erase_if(Installed(), [](const QPointer<QMenu>& m) { return m.isNull(); });
  Installed().emplace_back(menu);
  return menu;
}

void SetWindowMenuExtras(std::function<WindowMenuExtras()> source) { ExtrasSource() = std::move(source); }

bool IsWindowMenu(const QMenu* menu) {
  return menu && std::find(Installed().begin(), Installed().end(), menu) != Installed().end();
}

void RefreshWindowMenus() {
  for (const QPointer<QMenu>& m : Installed())
    if (m) FillWindowMenu(m);
}

void AddWindowMenuWindow(QWidget* window) {
  if (!window) return;
  auto& list = Registered();
  std::erase_if(list, [](const QPointer<QWidget>& w) { return w.isNull(); });
  // A window registered twice keeps its first place and is listed once.
  if (std::find(list.begin(), list.end(), window) == list.end()) list.emplace_back(window);
}

QList<QWidget*> WindowMenuWindows() {
  QList<QWidget*> out;
  for (const QPointer<QWidget>& w : Registered())
    if (w && !w->windowTitle().isEmpty()) out.push_back(w);
  // Toolkit windows follow the registered ones. The contains test keeps a window that is in both
  // lists from showing up twice.
  for (ZeloHudWindow* w : ZeloHudWindow::allWindows())
    if (w->isWindow() && w->isVisible() && !w->windowTitle().isEmpty() && !out.contains(w)) out.push_back(w);
  return out;
}

void BringWindowForward(QWidget* window) {
  if (!window) return;
  // show() would leave a minimized window minimized, while showNormal() on other windows would
  // undo a maximized state, so the two cases are split.
  if (window->isMinimized())
    window->showNormal();
  else
    window->show();
  window->raise();
  window->activateWindow();
}

void MirrorMenuBar(QMenuBar* source, QMenuBar* mirror) {
  // With one bar in both roles, the mirror's initial clear() would empty the source.
  if (!source || !mirror || source == mirror) return;
  new MenuBarMirror(source, mirror);
}

}  // namespace zelo
