/*
 * Walks the menu bar's actions recursively and copies them into plain nodes. Titles, states and
 * shortcuts are snapshots, while triggers reach back to the live actions through guarded pointers.
 * The installed provider builds a fresh tree on each request, so later menu changes are picked up.
 */
#include "ui/control/MenuBarTree.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include "ui/toolkit/KeyNames.h"

namespace zelo {

namespace {

std::string plainTitle(const QString& text) {
  QString t = text;
  // Doubled ampersands are parked as \x01 so that removing the mnemonic marks spares them: "&Cut
  // && Paste" becomes "Cut & Paste".
  t.replace("&&", "\x01");
  t.remove('&');
  t.replace("\x01", "&");
  return t.toStdString();
}

MenuItemNode nodeFor(QAction* action) {
  MenuItemNode n;
  n.title = plainTitle(action->text());
  n.enabled = action->isEnabled();
  n.visible = action->isVisible();
  n.help =
      action->statusTip().isEmpty() ? action->toolTip().toStdString() : action->statusTip().toStdString();
  const QKeySequence shortcut = action->shortcut();
  if (!shortcut.isEmpty()) {
    // Only the first chord supplies the key and modifiers; Ctrl+Shift+S gives "S" with the command
    // and shift bits.
    const QKeyCombination combo = shortcut[0];
    const Qt::KeyboardModifiers m = combo.keyboardModifiers();
    // Qt's Ctrl is the command key of the menus; Meta is the control key.
    if (m & Qt::ControlModifier) n.modifiers |= kMenuCommand;
    if (m & Qt::MetaModifier) n.modifiers |= kMenuControl;
    if (m & Qt::AltModifier) n.modifiers |= kMenuOption;
    if (m & Qt::ShiftModifier) n.modifiers |= kMenuShift;
    n.keyEquivalent = QKeySequence(combo.key()).toString().toStdString();
    n.shortcutText = KeyText(shortcut).toStdString();
  }
  // An action with a submenu gets children and no trigger, even when that submenu is empty.
  if (QMenu* sub = action->menu()) {
    for (QAction* child : sub->actions()) {
      if (!child->isSeparator()) n.children.push_back(nodeFor(child));
    }
  } else {
    QPointer<QAction> guarded(action);
    n.trigger = [guarded] {
      if (guarded) guarded->trigger();
    };
  }
  return n;
}

}  // namespace

std::vector<MenuItemNode> MenuTreeFromMenuBar(QMenuBar* bar) {
  std::vector<MenuItemNode> out;
  if (!bar) return out;
  for (QAction* a : bar->actions()) {
    if (!a->isSeparator()) out.push_back(nodeFor(a));
  }
  return out;
}

void InstallMenuBarForHotkeys(QMenuBar* bar) {
  QPointer<QMenuBar> guarded(bar);
  // Once the bar is destroyed the guard yields null, and the provider returns an empty tree.
  ZvHotkeyMgr::instance().setMenuProvider([guarded] { return MenuTreeFromMenuBar(guarded.data()); });
}

}  // namespace zelo
