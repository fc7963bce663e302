/*
 * A scrolling page of a fixture panel's tab view that passes commands down to its members and
 * gathers their status back up. update merges the members' status bits and, when the result
 * differs, has updateLabel renew the tab's text, colour and clear image. The button and the menu
 * item both clear through clearAll. The page's height comes from its layout item, and sizing waits
 * until the scroll view has a parent. Presses capture the scenes before an edit can change them,
 * and a drag hands the tab to the panel's controller.
 */
#include "ui/values/ValueTab.h"

#include <cmath>

#include "ui/values/EditorModel.h"
#include "ui/values/ValueEditor.h"
#include "ui/values/FixtureController.h"
#include "ui/values/PanelEditHooks.h"
#include "ui/values/PanelRules.h"
#include "ui/values/StatusMarks.h"
#include "ui/toolkit/GraphicsContext.h"
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTabBar>

namespace zelo::values {

namespace {

// The bits a tab shows as soon as one member has them. kStatusPassthroughAll is left out because
// it must hold for the members together; update counts it.
constexpr DValueStatus kMemberBits = kStatusNonHomeVal | kStatusNonZeroTime | kStatusNonZeroDelay |
                                     kStatusPassthroughAny | kStatusPresetMask | kStatusPresetRefVal |
                                     kStatusPresetRefTime;

}  // namespace

// The scroll view is the child of parent, and the tab becomes the widget inside it. Code that
// looks for the page among the tabs must therefore compare with scroll_.
ValueTab::ValueTab(PanelItem* item, QWidget* parent) : PseudoRootView(nullptr), item_(item) {
  scroll_ = new HudScrollView(parent);
  scroll_->setGeometry(0, 0, static_cast<int>(item->frame.width), static_cast<int>(item->frame.height));
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The page sets its own height in sizesChanged; a resizable widget would be fitted to the
  // viewport instead.
  scroll_->setWidgetResizable(false);
  resize(static_cast<int>(item->frame.width), static_cast<int>(item->frame.height));
  scroll_->setWidget(this);
  // Lets eventFilter see the scroll view receive a parent, which a deferred sizesChanged waits
  // for.
  scroll_->installEventFilter(this);
  setRootInfoBarToolTip(QString::fromUtf8(kDragDropToolTip));
}

void ValueTab::setGroupTitle(const std::string& title) {
  item_->title = title;
  item_->tabLabel = tabLabel();
}

// Without a parent the flag stays set, and setFrame, eventFilter, moveEvent and resizeEvent try
// again later.
void ValueTab::sizesChanged() {
  resizeDeferred_ = true;
  if (!scroll_->parentWidget()) return;
  // Cleared before anything is resized, since the resize below reaches resizeEvent, which would
  // call back in here while the flag is set.
  resizeDeferred_ = false;
  const QWidget* area = scroll_->parentWidget();
  if (area->height() != scroll_->height()) scroll_->setGeometry(area->rect());
  // At least as tall as the scroll view.
  item_->sizesChanged(scroll_->height() > 0 ? scroll_->height() : item_->frame.height);
  // The item has just laid out its content, so the members take over their new frames before the
  // page gets its height.
  for (ValueProtocol* s : subviews_) s->syncFromItem();
  const int h = static_cast<int>(std::lround(item_->frame.height));
  if (h != height()) resize(width(), h);
}

void ValueTab::valueCommand(int command) {
  if (command < 0 || command > 5) return;
  if (command == 0) passthrough_ = true;
  if (command == 1) passthrough_ = false;
  for (ValueProtocol* m : members_) m->valueCommand(command);
  if (command > 1) return;
  // Only commands 0 and 1 recount. An editor counts when its controller has a DMX address, and a
  // member that is not an editor always counts. update compares the number of passing members with
  // this.
  memberDmxCount_ = 0;
  for (ValueProtocol* m : members_) {
    auto* e = dynamic_cast<ValueEditor*>(m);
    if (!e || (e->cueValueController() && e->cueValueController()->hasDmxAddress)) ++memberDmxCount_;
  }
}

// Hidden members are skipped here, whereas clearValueOnly, sendFadeTime and setEditingFadeMode
// reach them too.
void ValueTab::clear(int flags) {
  for (ValueProtocol* m : members_)
    if (!m->isHiddenMember()) m->clear(flags);
}

void ValueTab::clearValueOnly() {
  for (ValueProtocol* m : members_) m->clearValueOnly();
}

void ValueTab::sendFadeTime(double time, double delay) {
  for (ValueProtocol* m : members_) m->sendFadeTime(time, delay);
}

void ValueTab::setEditingFadeMode(EditingFadeMode mode) {
  for (ValueProtocol* m : members_) m->setEditingFadeMode(mode);
}

void ValueTab::actionProc(QWidget* sender) {
  if (sender && sender->property("tag").toInt() == kTagClear) clearAll();
}

// The members are cleared between the application's prepare and apply calls, so both the button
// and the menu item should come through here and not call clear directly.
void ValueTab::clearAll() {
  AppPrepareForApplyEdits();
  clear(CurrentModifierFlags());
  AppApplyEdits(std::nullopt);
}

ColorRef ValueTab::labelColor() const {
  // update can set both bits, so the stronger one is tested first.
  if (status_ & kStatusPassthroughAll) return Color::brownPassthroughArtnetAllColor();
  if (status_ & kStatusPassthroughAny) return Color::brownPassthroughArtnetAnyColor();
  return Color::defaultTextColor();
}

// Built on first use and then kept; updateLabel drops it so that the next one takes the current
// title and colour.
MutableAttributedStringRef ValueTab::attributedLabel(HudTabViewItem*) {
  if (!attrLabel_)
    attrLabel_ = std::make_shared<MutableAttributedString>(
        tabLabel(), TextAttributes{labelColor(), nullptr, SystemFontOfSize(kSystemFontSize), nullptr, std::nullopt,
                                   nullptr});
  return attrLabel_;
}

void ValueTab::updateLabel() {
  item_->tabLabel = tabLabel();
  FixtureTabView* tabs = panel_ ? panel_->tabView() : nullptr;
  if (!tabs) return;
  int index = -1;
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->widget(i) == scroll_) index = i;
  // labelled_ stays false while the page is not in the tab view, which makes update try again.
  if (index < 0) return;
  labelled_ = true;
  const QImage image = ClearButtonImage(false, status_);
  // The tab view is redrawn for the image only when its pixels differ.
  if (image != tabImage_) {
    tabImage_ = image;
    tabs->update();
  }
  attrLabel_.reset();
  attributedLabel(nullptr);
  if (HudTabViewItem* it = tabs->item(index)) {
    it->setLabel(QString::fromStdString(tabLabel()));
    it->setColorIdentifier(this);
  }
  tabs->setTabText(index, QString::fromStdString(tabLabel()));
  tabs->tabBar()->setTabTextColor(index, ToQColor(labelColor()));
}

// The widget hit may be a part inside an editor, so the search climbs to the nearest member, or
// ends at the page itself.
QWidget* ValueTab::valueAtPoint(const QPoint& p) {
  QWidget* hit = childAt(p);
  while (hit && hit != this && !dynamic_cast<ValueProtocol*>(hit)) hit = hit->parentWidget();
  return hit ? hit : this;
}

QMenu* ValueTab::menuForEvent(const QPoint& at) {
  bool overMember = false;
  QMenu* member = MemberMenuAt(this, at, &overMember);
  // Over a member its answer stands, even a null one; the tab's own menu is for the space between
  // members.
  if (overMember) return member;
  // deleteLater lets the old menu finish an event it may still be handling.
  if (menu_) menu_->deleteLater();
  menu_ = new QMenu(this);
  FillClearAllMenu(*menu_, item_->title, [this] { clearAll(); });
  return menu_;
}

void ValueTab::contextMenuEvent(QContextMenuEvent* event) {
  PopUpMenu(menuForEvent(event->pos()), event->globalPos());
  event->accept();  // the page's right clicks end here
}

void ValueTab::mousePressEvent(QMouseEvent* event) {
  if (panel_) panel_->captureScenesToBeEdited();
  startPt_ = event->position();
  mouseDown_ = true;
  mouseDragged_ = false;
  PseudoRootView::mousePressEvent(event);
}

void ValueTab::mouseMoveEvent(QMouseEvent* event) {
  if (!panel_ || !mouseDown_) {
    PseudoRootView::mouseMoveEvent(event);
    return;
  }
  if (!mouseDragged_ &&
      DragThresholdReached(startPt_.x(), startPt_.y(), event->position().x(), event->position().y())) {
    // Set before the drag starts, so a press starts at most one, and its release no longer counts
    // as a click.
    mouseDragged_ = true;
    if (auto* controller = dynamic_cast<FixtureController*>(panel_))
      controller->dragFromView(this, startPt_.x(), startPt_.y());
  }
}

void ValueTab::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasDown = mouseDown_;
  mouseDown_ = false;
  // Qt reports the Command key as ControlModifier on macOS. An editor that handles the click ends
  // the event here; otherwise it goes on to the base class.
  if (wasDown && !mouseDragged_ && (event->modifiers() & Qt::ControlModifier)) {
    QWidget* hit = valueAtPoint(event->position().toPoint());
    if (auto* editor = dynamic_cast<ValueEditor*>(hit); editor && editor->processCommandClick()) return;
  }
  PseudoRootView::mouseReleaseEvent(event);
}

void ValueTab::setFrame(const QRect& frame) {
  setGeometry(frame);
  // setGeometry may already have done the deferred sizing through moveEvent or resizeEvent, so the
  // flag is read afterwards.
  if (resizeDeferred_) sizesChanged();
}

// Both cases only observe; the base class decides whether the event is stopped.
bool ValueTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_ && event->type() == QEvent::ParentChange && resizeDeferred_ && scroll_->parentWidget())
    sizesChanged();
  // A click that goes to a control on the page (mouseDownInSubview): the
  // edit it starts changes the scenes captured now. Once per click, however
  // far its press travels up (each widget on the way gets a copy with the
  // same time stamp); a control that captures for itself does so as well.
  if (event->type() == QEvent::MouseButtonPress && watched != this && panel_)
    if (auto* w = qobject_cast<QWidget*>(watched); w && isAncestorOf(w)) {
      const quint64 stamp = static_cast<QMouseEvent*>(event)->timestamp();
      if (stamp != capturedPress_) {
        capturedPress_ = stamp;
        panel_->captureScenesToBeEdited();
      }
    }
  return PseudoRootView::eventFilter(watched, event);
}

void ValueTab::moveEvent(QMoveEvent* event) {
  PseudoRootView::moveEvent(event);
  if (resizeDeferred_) sizesChanged();
}

void ValueTab::resizeEvent(QResizeEvent* event) {
  PseudoRootView::resizeEvent(event);
  if (resizeDeferred_ && scroll_->parentWidget()) sizesChanged();
}

bool ValueTab::update(const DSelection& selection) {
  const DValueStatus old = status_;
  // Starts from the old status without the bits recomputed here, so other bits survive.
  DValueStatus w = old & ~(kMemberBits | kStatusPassthroughAll);
  bool changed = false;
  int passing = 0;
  for (ValueProtocol* m : members_) {
    if (m->isHiddenMember()) continue;
    if (m->update(selection)) changed = true;
    const DValueStatus s = m->valueStatus();
    w |= s & kMemberBits;
    if (s & kStatusPassthroughAll) ++passing;
  }
  // Without the zero test a tab with no DMX members would match 0 with 0 and claim that all pass.
  // With three counted and two passing, the bit stays off.
  if (memberDmxCount_ != 0 && passing == memberDmxCount_) w |= kStatusPassthroughAll;
  // Outside passthrough mode neither bit is shown, whatever the members report.
  if (!passthrough_) w &= ~DValueStatus(kStatusPassthroughAll | kStatusPassthroughAny);
  status_ = w;
  if (w != old) updateLabel();
  if (((w ^ old) & (kStatusPassthroughAll | kStatusPassthroughAny)) != 0) changed = true;
  // The status may never differ from its initial 0, yet the tab still needs its first label.
  if (!labelled_) updateLabel();
  return changed;
}

}  // namespace zelo::values
