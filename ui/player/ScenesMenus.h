#pragma once
// The scene list's menus as widgets: the "Scene" menu of the main menu bar,
// and the context menu of the table (a right click) and of the gear button,
// made anew each time from the "Scene" menu's items plus its own. Each
// item's tag is its action's data; what a tag does and whether the items
// are enabled is the controller's (ScenesViewControllerMenus.cpp). The
// enabling runs before a menu opens. Main thread.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <memory>

class DScene;
class QMenu;
class QMenuBar;
class QAction;
class QWidget;

namespace zelo {

class DScenesView;
class DScenesViewController;

class DScenesMenus : public QObject {
  Q_OBJECT
 public:
  // The "Scene" menu's commands of the list itself start here; below are
  // the application's (duplicate 145, locate 147, add 148, delete 149), which
  // go through `applicationAction` and have their own context-menu items.
  static constexpr int kFirstListCommandTag = 160;
  static constexpr const char* kSceneMenuTitle = "Scene";
  static constexpr const char* kContextMenuTitle = "right click menu";

  // Over the process's scene list (made on first use, never destroyed).
  static DScenesMenus& instance();
  explicit DScenesMenus(DScenesViewController& controller);
  ~DScenesMenus() override;

  // The "Scene" menu, made on the first call. Titles hold no "/", so OSC
  // names every item ("/zp/menu/<title>").
  QMenu* sceneMenu();
  // Where the application's items go (unset: duplicate and locate go to the
  // list, add and delete are logged).
  void setApplicationAction(std::function<void(int tag)> action) { applicationAction_ = std::move(action); }
  // The table and the gear button of the list's panel: the table prints,
  // notes appear at the button.
  void attach(DScenesView* table, QWidget* gearButton);

  // The context menus (the caller owns them): of a right click at a point
  // of the table's viewport, of the gear button.
  QMenu* menuForTableEvent(DScenesView* table, QPoint viewportPoint);
  QMenu* menuForGearButton();
  // The gear button's action: its menu under the button.
  void showActionMenu();
  // Enables a menu's tagged items as the controller says, Print always;
  // the timecode-restart item shows the preference.
  void menuNeedsUpdate(QMenu* menu);

 private:
  QMenu* buildContextMenu(const std::shared_ptr<DScene>& target);
  void installHooks();

  DScenesViewController& controller_;
  QPointer<QMenu> sceneMenu_;
  QPointer<DScenesView> table_;
  QPointer<QWidget> gearButton_;
  std::function<void(int tag)> applicationAction_;
};

// The "Scene" menu joins the bar before `before` (at the end without one);
// the application's items go to `applicationAction`.
QMenu* InstallSceneMenu(QMenuBar* bar, QAction* before, std::function<void(int tag)> applicationAction);

}  // namespace zelo
