/*
 * Gives the core log a set of callbacks through which it can look for a menu by title and add one
 * to the menu bar. Each callback holds a guarded pointer to the bar and tests it first, so the
 * hook may outlive the bar and then finds no menu and adds nothing.
 */
#include "app/DebugMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "core/TnLog.h"

namespace {

// Command is the primary modifier (Ctrl here); Control is the one below it (Meta).
QKeySequence shortcutFor(const DebugMenuItem& item) {
  if (item.key.empty()) return {};
  int keys = QKeySequence::fromString(QString::fromStdString(item.key))[0].toCombined();
  if (item.modifiers & kMenuCommand) keys |= Qt::CTRL;
  if (item.modifiers & kMenuControl) keys |= Qt::META;
  if (item.modifiers & kMenuShift) keys |= Qt::SHIFT;
  if (item.modifiers & kMenuOption) keys |= Qt::ALT;
  return QKeySequence(keys);
}

}  // namespace

void InstallDebugMenuHook(QMenuBar* bar) {
  QPointer<QMenuBar> watched(bar);
  MainMenuHook hook;
  hook.hasMainMenu = [watched] { return !watched.isNull(); };
  hook.hasItemTitled = [watched](const std::string& title) {
    if (watched.isNull()) return false;
    const QString t = QString::fromStdString(title);
    for (QAction* a : watched->actions()) {
      if (a->text() == t) return true;
    }
    return false;
  };
  hook.addSubmenu = [watched](const std::string& title, const std::vector<DebugMenuItem>& items) {
    if (watched.isNull()) return;
    QMenu* menu = watched->addMenu(QString::fromStdString(title));
    for (const DebugMenuItem& item : items) {
      QAction* action = menu->addAction(QString::fromStdString(item.title));
      action->setShortcut(shortcutFor(item));
      if (item.isOn) {
        action->setCheckable(true);
        action->setChecked(item.isOn());
      }
      // Copied, because the handler runs long after the items passed in may be gone.
      auto run = item.action;
      auto isOn = item.isOn;
      QObject::connect(action, &QAction::triggered, action, [action, run, isOn] {
        if (run) run();
        // Qt has already flipped the tick of a checkable action by now. Reading the state back
        // makes the tick show what the action really did.
        if (isOn) action->setChecked(isOn());
      });
    }
  };
  SetMainMenuHook(std::move(hook));
}
