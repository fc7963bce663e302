#pragma once
// The scene list's base view: its buttons and check boxes over the scene
// table, as the player window embeds it (or shows it in its own window).
// The controls follow the controller's state at every refresh: the apply
// button (enabled with the edit buttons, lit with unsaved changes), undo and
// redo with the application's undo stack, the auto-follow box ("AF",
// "AF Play", "AF\nPaused"), the separator buttons and the OSC status field
// with its flash, default and dim looks. Main thread.
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/player/ScenesView.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudViews.h"

namespace zelo {

class DScenesFindStrip;

class DScenesPanel : public QWidget {
  Q_OBJECT
 public:
  explicit DScenesPanel(DScenesViewController& controller, QWidget* parent = nullptr);
  ~DScenesPanel() override;

  DScenesView* table() const { return table_; }
  // The controls follow the controller (also every 0.1 s while shown).
  void refresh();

  // ---- Placement ----
  // Own window: a window of the table's size; else inline in the view at
  // the origin. The table then takes the keyboard.
  void show(bool ownWindow, QWidget* view, QPoint origin);
  // The top moves to y; the bottom stays at the parent's.
  void setOriginY(int y);
  // The table's right edge (0 without it).
  int getWidth() const;
  bool isVisibleOnScreen() const;
  // Closes the own window and lets the table go.
  void cleanup();
  QWidget* separateWindow() const { return separateWindow_; }

  HudButton* toAddSceneButton = nullptr;
  HudButton* toDeleteScenesButton = nullptr;
  HudButton* toGearButton = nullptr;
  HudButton* toUndo = nullptr;
  HudButton* toRedo = nullptr;
  HudButton* applyEditOneShotButton = nullptr;
  HudCheckBox* toAutoFollowCheckbox = nullptr;
  HudCheckBox* toAutoApplyEdits = nullptr;
  HudButton* toDeselectScene = nullptr;
  HudButton* toInsertSeparatorItem = nullptr;
  HudButton* toSeparatorItems = nullptr;
  HudLabel* toOSCstatus = nullptr;
  // The search field, its disclosure and options (the header's lower part).
  DScenesFindStrip* toFindStrip = nullptr;

 private:
  DScenesViewController& controller_;
  DScenesView* table_ = nullptr;
  QPointer<QWidget> separateWindow_;
  QTimer refreshTimer_;
};

}  // namespace zelo
