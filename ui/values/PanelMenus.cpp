/*
 * Builds the one-item clear-all menu and finds which member widget under the pointer should supply
 * a menu, so a view can pop up the result.
 */
#include "ui/values/PanelMenus.h"

#include <QAction>
#include <QWidget>

#include "core/StringFormat.h"
#include "ui/values/EditorModel.h"
#include "ui/values/ValueProtocol.h"

namespace zelo::values {

void FillClearAllMenu(QMenu& menu, const std::string& title, std::function<void()> clearAll) {
  // Clearing first lets the same menu be refilled for a new title without gathering items.
  menu.clear();
  menu.setTitle(QString::fromUtf8(kValueTabMenuTitle));
  QAction* item = menu.addAction(QString::fromStdString(StringWithFormat("Clear All in '%@' group", title)));
  item->setProperty("tag", kTagClear);
  QObject::connect(item, &QAction::triggered, &menu, [clearAll = std::move(clearAll)] { clearAll(); });
}

QMenu* MemberMenuAt(QWidget* container, const QPoint& at, bool* overMember) {
  if (overMember) *overMember = false;
  if (!container) return nullptr;
  QWidget* hit = container->childAt(at);
  // childAt gives the deepest widget, often a label or button inside a member, hence the climb.
  // Staying below the container also keeps mapFrom valid, since it needs an ancestor.
  for (; hit && hit != container; hit = hit->parentWidget()) {
    if (!dynamic_cast<MenuSource*>(hit) && !dynamic_cast<ValueProtocol*>(hit)) continue;
    if (overMember) *overMember = true;
    // An editor (or any other member without a menu source) offers none.
    auto* source = dynamic_cast<MenuSource*>(hit);
    return source ? source->menuForEvent(hit->mapFrom(container, at)) : nullptr;
  }
  return nullptr;
}

void PopUpMenu(QMenu* menu, const QPoint& globalAt) {
  if (menu && !menu->isEmpty()) menu->popup(globalAt);
}

}  // namespace zelo::values
