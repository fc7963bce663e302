#pragma once
// One page of a fixture panel's tab view: its groups and editors in one
// column (the page as tall as its members, at least as tall as the area it
// scrolls in), their status summed into its own, which colours the tab's
// label and gives the status picture drawn beside it. The page hands drags
// and command-clicks to its panel and offers the clear-all menu. Main
// thread.
#include <QPointer>
#include <string>
#include <vector>

#include <QImage>

#include "ui/toolkit/Color.h"
#include "ui/toolkit/HudScrollView.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/PseudoViews.h"
#include "ui/values/PanelLayout.h"
#include "ui/values/PanelMenus.h"
#include "ui/values/ValueProtocol.h"

namespace zelo::values {

class ValueTab : public PseudoRootView, public ValueProtocol, public MenuSource, public TabViewItemColorProtocol {
  Q_OBJECT
 public:
  explicit ValueTab(PanelItem* item, QWidget* parent = nullptr);

  PanelItem* item() const { return item_; }
  HudScrollView* scrollView() const { return scroll_; }
  void setDelegate(FixtureProtocol* panel) { panel_ = panel; }
  FixtureProtocol* delegate() const { return panel_; }
  // The members (groupArray) and the other views added to the page (rows).
  std::vector<ValueProtocol*>& groupArray() { return members_; }
  std::vector<ValueProtocol*>& subviewMembers() { return subviews_; }
  void setGroupTitle(const std::string& title);
  const std::string& groupTitle() const { return item_->title; }
  std::string tabLabel() const { return item_->title + "____"; }
  // Lays the page out; waits while the scroll view is in no window.
  void sizesChanged();
  bool resizeDeferred() const { return resizeDeferred_; }
  // A new frame; runs a waiting layout.
  void setFrame(const QRect& frame);

  // ---- ValueProtocol ----
  bool update(const DSelection& selection) override;
  DValueStatus valueStatus() const override { return status_; }
  void valueCommand(int command) override;
  std::string rawTitle() const override { return item_->title; }
  double height() const override { return item_->height(); }
  void setVerticalPosition(double, double) override {}
  bool isHiddenMember() const override { return item_->hidden; }
  void clear(int modifierFlags) override;
  void clearValueOnly() override;
  void sendFadeTime(double time, double delay) override;
  void setEditingFadeMode(EditingFadeMode mode) override;

  // ---- Label ----
  // The label and status picture of the tab's item in the panel's tab view.
  void updateLabel();
  // The label's colour for the status word (passthrough all, any, default).
  ColorRef labelColor() const;
  const QImage& tabImage() const { return tabImage_; }
  // The clear-all item (tag 107) inside the application's edit bracket.
  void actionProc(QWidget* sender);
  void clearAll();
  // The member under a point of the page: itself or a member.
  QWidget* valueAtPoint(const QPoint& p);
  // The menu of the member under the point (a group's; an editor has none),
  // else the tab's own clear-all menu.
  QMenu* menuForEvent(const QPoint& at) override;

  // ---- TabViewItemColorProtocol ----
  // Before the first refresh the label in the default colour.
  MutableAttributedStringRef attributedLabel(HudTabViewItem*) override;
  QImage tabImage(HudTabViewItem*) override { return tabImage_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  // The scroll view moved into a view: a waiting layout runs.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  PanelItem* item_;
  FixtureProtocol* panel_ = nullptr;
  HudScrollView* scroll_ = nullptr;
  std::vector<ValueProtocol*> members_, subviews_;
  DValueStatus status_ = 0;
  bool passthrough_ = false;
  bool resizeDeferred_ = false;
  int memberDmxCount_ = 0;
  QImage tabImage_;
  MutableAttributedStringRef attrLabel_;
  QPointer<QMenu> menu_;
  bool labelled_ = false;
  QPointF startPt_;
  bool mouseDown_ = false, mouseDragged_ = false;
  quint64 capturedPress_ = ~quint64{0};  // the time stamp of the control's press last captured for
};

}  // namespace zelo::values
