/*
 * Builds the menus and routes each chosen item by the integer tag in its action's data. The
 * "Scene" menu is made once and kept, while a context menu is made anew from its items for every
 * opening. Items of the main menu reach the controller through mainMenuAction or go to the
 * application's callback; context items go through menuAction, after beginContextMenu has told the
 * controller where the click came from. The table and the gear button are guarded pointers set by
 * attach and are checked at each use, since a panel can go away before the menus do.
 */
#include "ui/player/ScenesMenus.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWidgetAction>

#include "app/Alerts.h"
#include "core/StringPaths.h"
#include "core/TnLog.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "ui/player/ScenesView.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/OverlayView.h"

namespace zelo {

namespace {

using Controller = DScenesViewController;

// One line of the menu table. Separators carry tag 0.
struct SceneMenuItem {
  const char* title;  // nullptr: a separator
  int tag;
};
// The "Scene" menu in order.
constexpr SceneMenuItem kSceneMenuItems[] = {
    {"Add Scenes...", Controller::kTagAddScene},
    {"Delete Selected Scenes", Controller::kTagDeleteScenes},
    {"Duplicate Scene", Controller::kTagDuplicateClip},
    {"Locate or Replace Scene Clip...", Controller::kTagLocateClip},
    {nullptr, 0},
    {"Refresh Scene Thumbnail", Controller::kTagClearThumbnail},
    {"Update Scene Thumbnail From Preview", Controller::kTagUpdatePreview},
    {"Delete Scene and Rescan Media", Controller::kTagDeleteAndRescan},
    {nullptr, 0},
    {"Choose Scene Link Destination", Controller::kTagChooseLink},
    {"Remove Scene Link", Controller::kTagRemoveLink},
    {nullptr, 0},
    {"Select and Recall Scene", Controller::kTagSelectAndRecall},
    {"Recall Previous Scene on Timecode Restart", Controller::kTagRecallPreviousOnRestart},
    {nullptr, 0},
    {"Print Scene List...", Controller::kTagPrintTable},
};

// An action without data gives 0, so separators and submenu entries read as untagged.
int TagOf(const QAction* a) { return a->data().toInt(); }

// A menu line that is a label (a styled title): a click triggers its action.
class ClickableLabel final : public QLabel {
 public:
  ClickableLabel(const QString& html, QWidget* parent) : QLabel(html, parent) {
    setTextFormat(Qt::RichText);
    setContentsMargins(22, 3, 12, 3);
  }
  std::function<void()> clicked;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A label does not act as a menu item by itself, so the release of the left button has to run
    // the callback; an unset callback or a disabled label ignores it.
    if (event->button() == Qt::LeftButton && clicked && isEnabled()) clicked();
  }
};

// "<existing part><missing part in red>" of a path, small, as rich text
// (shown only: the path is escaped).
QString PathLine(const std::string& path) {
  const std::string existing = ValidSubPath(path);
  const QString have = QString::fromStdString(existing).toHtmlEscaped();
  // The path is split before escaping, because escaping changes lengths and the split position
  // counts the raw bytes. The min keeps substr within range should the existing part come back
  // longer than the path.
  const QString missing = QString::fromStdString(path.substr(std::min(existing.size(), path.size()))).toHtmlEscaped();
  // Both parts go into a single arg call, which fills the places in one pass; with two chained
  // calls a file name containing "%2" would itself be replaced.
  return QStringLiteral("<br>&nbsp;&nbsp;&nbsp;<small>%1<span style=\"color:#cc4040\">%2</span></small>")
      .arg(have, missing);
}

}  // namespace

DScenesMenus& DScenesMenus::instance() {
  static DScenesMenus* menus = new DScenesMenus(DScenesViewController::instance());
  return *menus;
}

DScenesMenus::DScenesMenus(DScenesViewController& controller) : controller_(controller) {}

DScenesMenus::~DScenesMenus() = default;

void DScenesMenus::installHooks() {
  // The hooks capture this object, so it must live as long as the controller may call them. They
  // look up the button and the table when called, so a later attach takes effect without
  // installing them again.
  Controller::SceneMenuHooks& hooks = controller_.sceneMenuHooks();
  hooks.gearButtonNote = [this](const std::string& text) {
    if (!gearButton_) return;
    if (OverlayView* note = OverlayView::addOverlayViewWithTitle(text, gearButton_)) note->addOkButton();
  };
  hooks.printTable = [this] {
    if (table_) CurrentAlertPresenter().printView(table_, "Scene List");
  };
}

void DScenesMenus::attach(DScenesView* table, QWidget* gearButton) {
  table_ = table;
  gearButton_ = gearButton;
  installHooks();
}

QMenu* DScenesMenus::sceneMenu() {
  // The guarded pointer turns null if the menu is deleted elsewhere, and the next call then builds
  // a new one.
  if (sceneMenu_) return sceneMenu_;
  sceneMenu_ = new QMenu(QString::fromLatin1(kSceneMenuTitle));
  sceneMenu_->setObjectName("toSceneMenu");
  for (const SceneMenuItem& item : kSceneMenuItems) {
    if (!item.title) {
      sceneMenu_->addSeparator();
      continue;
    }
    QAction* a = sceneMenu_->addAction(QString::fromLatin1(item.title));
    a->setData(item.tag);
    const int tag = item.tag;
    if (tag == Controller::kTagRecallPreviousOnRestart) a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, tag, a] {
      // Tags below 160 belong to the application. With a callback set, duplicate (145) goes there;
      // without one it goes to the list's controller, while add (148) is only logged. The callback
      // is read at the click, so it may be set after the menu is built.
      if (tag < kFirstListCommandTag) {
        if (applicationAction_)
          applicationAction_(tag);
        else if (tag == Controller::kTagDuplicateClip || tag == Controller::kTagLocateClip)
          controller_.mainMenuAction(tag);
        else
          LogAtLevel(kLogInfo, "Scene menu: command %d has no receiver", tag);
        return;
      }
      controller_.mainMenuAction(tag);
      // Qt has already flipped the check mark by now, so it is set again from the preference,
      // which the command may have left as it was.
      if (tag == Controller::kTagRecallPreviousOnRestart)
        a->setChecked(DScenesPlaythread::instance().recallPreviousSceneOnTimecodeRestart());
    });
  }
  // The states are worked out each time the menu is about to open, so changes in between need not
  // update it.
  connect(sceneMenu_, &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(sceneMenu_); });
  return sceneMenu_;
}

void DScenesMenus::menuNeedsUpdate(QMenu* menu) {
  if (!menu) return;
  // The title tells the "Scene" menu from a context menu, so a changed title must change the
  // constant too. Only in the "Scene" menu are the application's items left alone; in a context
  // menu the same tags are switched here.
  const bool isSceneMenu = menu->title() == QLatin1String(kSceneMenuTitle);
  const bool enabled = controller_.menuNeedsUpdate(isSceneMenu);
  for (QAction* a : menu->actions()) {
    const int tag = TagOf(a);
    // The application's items of the "Scene" menu are not the list's to
    // switch (adding needs no scene).
    if (tag == 0 || (isSceneMenu && tag < kFirstListCommandTag)) continue;
    // Printing stays possible when the controller turns the other items off.
    a->setEnabled(enabled || tag == Controller::kTagPrintTable);
    if (tag == Controller::kTagRecallPreviousOnRestart)
      a->setChecked(DScenesPlaythread::instance().recallPreviousSceneOnTimecodeRestart());
  }
}

// Copies the list's own commands from the "Scene" menu, then adds the items that act on a clip.
// The target may be null, as when no scene lies under the click; the reveal item is then a plain
// disabled line instead of a label with paths.
QMenu* DScenesMenus::buildContextMenu(const std::shared_ptr<DScene>& target) {
  auto* menu = new QMenu(QString::fromLatin1(kContextMenuTitle));
  // The list's own "Scene" commands, acting on the target.
  for (QAction* a : sceneMenu()->actions()) {
    if (a->isSeparator()) {
      menu->addSeparator();
      continue;
    }
    const int tag = TagOf(a);
    // The application's commands are left out here, since the context menu adds its own duplicate
    // and locate items further down.
    if (tag < kFirstListCommandTag) continue;
    // New actions are made instead of sharing the originals, because a choice here must call
    // menuAction and not the main menu's handler.
    QAction* copy = menu->addAction(a->text());
    copy->setData(tag);
    copy->setCheckable(a->isCheckable());
    connect(copy, &QAction::triggered, this, [this, tag] { controller_.menuAction(tag); });
  }
  auto add = [&](QMenu* into, const QString& title, int tag, bool enabled) {
    QAction* a = into->addAction(title);
    a->setData(tag);
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, [this, tag] { controller_.menuAction(tag); });
    return a;
  };
  add(menu, "Duplicate Clip", Controller::kTagDuplicateClip, target != nullptr);
  if (target) {
    // The title lists the clip and the audio file, their missing parts red.
    auto* reveal = new QWidgetAction(menu);
    reveal->setText("Reveal In Finder...");
    reveal->setData(int(Controller::kTagRevealInFileViewer));
    QString html = QStringLiteral("Reveal In Finder...");
    // A scene without a clip or an audio path, or with an empty one, adds no line for it.
    for (const std::optional<std::string>& path : {target->clip(), target->audioPath()})
      if (path && !path->empty()) html += PathLine(*path);
    auto* label = new ClickableLabel(html, menu);
    label->clicked = [reveal, menu] {
      // The click lands on the label and would leave the menu open, so it is closed by hand before
      // the command runs. Even a menu that deletes itself on closing goes only when the event loop
      // runs again, so the action still exists for the trigger.
      menu->close();
      reveal->trigger();
    };
    reveal->setDefaultWidget(label);
    connect(reveal, &QAction::triggered, this,
            [this] { controller_.menuAction(Controller::kTagRevealInFileViewer); });
    menu->addAction(reveal);
  } else {
    add(menu, "Reveal In Finder...", Controller::kTagRevealInFileViewer, false);
  }
  menu->addSeparator();
  add(menu, "Locate/Replace Clip", Controller::kTagLocateClip, target != nullptr);
  add(menu, QString("%1 Set Sidecar Audio File for Clip").arg(QChar(0x266B)), Controller::kTagSetSidecarAudio,
      target != nullptr);
  add(menu, "Remove Sidecar Audio File", Controller::kTagRemoveSidecarAudio, target && target->audioPath());
  QMenu* osc = menu->addMenu("OSC Remote Control");
  // The submenu's entry has no tag and its own items are not among the menu's actions, so
  // menuNeedsUpdate leaves this item enabled.
  add(osc, "Show OSC Configuration Panel", Controller::kTagShowOscPrefs, true);
  // A context menu has no aboutToShow connection; its states are set once here, which is enough as
  // it is built just before it opens.
  menuNeedsUpdate(menu);
  return menu;
}

QMenu* DScenesMenus::menuForTableEvent(DScenesView* table, QPoint viewportPoint) {
  // rowAt gives -1 for a point below the last row, and a null table counts the same; both reach
  // the controller as kNotFound.
  const int row = table ? table->rowAt(viewportPoint.y()) : -1;
  return buildContextMenu(
      controller_.beginContextMenu(Controller::MenuSource::kTable, row >= 0 ? row : Controller::kNotFound));
}

QMenu* DScenesMenus::menuForGearButton() {
  return buildContextMenu(controller_.beginContextMenu(Controller::MenuSource::kGearButton, Controller::kNotFound));
}

void DScenesMenus::showActionMenu() {
  QMenu* menu = menuForGearButton();
  // popup does not wait for the menu to close, so nobody is left to delete it and it has to do so
  // itself.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (gearButton_)
    menu->popup(gearButton_->mapToGlobal(QPoint(0, gearButton_->height())));
  else
    menu->popup(QCursor::pos());
}

QMenu* InstallSceneMenu(QMenuBar* bar, QAction* before, std::function<void(int tag)> applicationAction) {
  DScenesMenus& menus = DScenesMenus::instance();
  // The callback replaces an earlier one, and since the menu is shared by the process this also
  // holds for a menu installed before. Without a bar the menu is still built and returned.
  menus.setApplicationAction(std::move(applicationAction));
  QMenu* menu = menus.sceneMenu();
  if (bar) bar->insertMenu(before, menu);
  return menu;
}

}  // namespace zelo
