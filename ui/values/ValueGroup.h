#pragma once
// A box of a fixture panel gathering the editors of one parameter group: a
// title, a clear-all button, its members stacked from 25 points down, and
// the members' status summed into its own, a colour well for a "Color"
// group, the group menu with its clear-all item and the active-set warning
// line. The title is the handle for dragging the group out (the open hand
// over it). Main thread.
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/PseudoViews.h"
#include "ui/toolkit/HudViews.h"
#include "ui/values/PanelLayout.h"
#include "ui/values/PanelMenus.h"
#include "ui/values/PanelRules.h"
#include "ui/values/ValueProtocol.h"

namespace zelo::values {

class ValueGroup : public PseudoView, public ValueProtocol, public MenuSource {
  Q_OBJECT
 public:
  explicit ValueGroup(PanelItem* item, QWidget* parent = nullptr);

  PanelItem* item() const { return item_; }
  void setFixtureController(FixtureProtocol* panel) { panel_ = panel; }
  // The members, in order (editors and nested groups).
  std::vector<ValueProtocol*>& groupArray() { return members_; }
  void setGroupTitle(const std::string& title);
  const std::string& groupTitle() const { return item_->title; }
  void setSummary(const std::string& summary) { item_->summary = summary; }
  bool isExpanded() const { return item_->expanded; }
  void setExpanded(bool expanded);
  // The active-set warning of a member (none clears it); true when it changed.
  bool setSummaryWarning(const std::optional<std::string>& warning);
  const std::optional<std::string>& summaryWarning() const { return summaryWarning_; }
  HudTextField* label() const { return label_; }
  HudColorWell* colorWell() const { return colorWell_; }
  RGB8 shownColor() const { return shown_; }
  // The clear button and the menu item (tag 107): clear inside the
  // application's edit bracket.
  void actionProc(QWidget* sender);
  // The colour well's action: the members titled Red, Green and Blue get
  // the picked colour.
  void colorChanged();
  void setPickedColorForTesting(const ColorRef& color);
  HudButton* clearButton() const { return clear_; }
  // The group menu ("Value Tab Menu" with the clear-all item).
  QMenu* menuForEvent(const QPoint&) override { return menu_; }
  // Where the active-set warning is drawn.
  QRect summaryRect() const;

  // ---- ValueProtocol ----
  bool update(const DSelection& selection) override;
  DValueStatus valueStatus() const override { return status_; }
  void valueCommand(int command) override;
  std::string rawTitle() const override { return item_->title; }
  double height() const override { return item_->height(); }
  void setVerticalPosition(double y, double x) override;
  bool isHiddenMember() const override { return item_->hidden; }
  void syncFromItem() override;
  void clear(int modifierFlags) override;
  void clearValueOnly() override;
  void sendFadeTime(double time, double delay) override;
  void setEditingFadeMode(EditingFadeMode mode) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The cursor over the group: the open hand over the title (closed while
  // pressed), else the arrow; other cursors are left alone.
  void hoverCursor(const QPointF& at, bool leftDown);
  PanelItem* item_;
  QMenu* menu_ = nullptr;
  FixtureProtocol* panel_ = nullptr;
  std::vector<ValueProtocol*> members_;
  HudTextField* label_ = nullptr;
  HudButton* clear_ = nullptr;
  DValueStatus status_ = 0;
  bool passthrough_ = false;
  std::optional<std::string> summaryWarning_;
  HudColorWell* colorWell_ = nullptr;
  RGB8 shown_;
  int memberDmxCount_ = 0;
};

}  // namespace zelo::values
