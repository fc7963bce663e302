#pragma once
// The context menus of a fixture panel: a group's and a tab's menu holds
// one item, "Clear All in '<title>' group" (tag 107), that clears the
// members inside the application's edit bracket; editors offer none. The
// panel's root view, its tab view and its tabs ask the member under the
// pointer for its menu. Main thread.
#include <QMenu>
#include <QPoint>
#include <functional>
#include <string>

namespace zelo::values {

inline constexpr const char* kValueTabMenuTitle = "Value Tab Menu";

// What a member with a menu of its own answers.
class MenuSource {
 public:
  virtual ~MenuSource() = default;
  // The member's menu for a right click at a point of its own; none: no menu.
  virtual QMenu* menuForEvent(const QPoint& at) = 0;
};

// Empties the menu and gives it the clear-all item for a title; the item
// runs `clearAll`.
void FillClearAllMenu(QMenu& menu, const std::string& title, std::function<void()> clearAll);

// The menu of the member under a point of a container (the root view or a
// tab): climbs from the deepest widget there to the first member that
// answers with a menu, stopping at the container; none when the pointer is
// over the container itself or over an editor. *overMember: whether a
// member (with or without a menu) is under the point.
QMenu* MemberMenuAt(QWidget* container, const QPoint& at, bool* overMember = nullptr);

// Opens a menu at a global point without waiting (the menu stays with its
// owner).
void PopUpMenu(QMenu* menu, const QPoint& globalAt);

}  // namespace zelo::values
