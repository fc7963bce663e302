#include "ui/values/ValueTab.h"

#include <cmath>

#include "ui/values/EditorModel.h"
#include "ui/values/ValueEditor.h"

namespace zelo::values {

namespace {

constexpr DValueStatus kMemberBits = kStatusNonHomeVal | kStatusNonZeroTime | kStatusNonZeroDelay |
                                     kStatusPassthroughAny | kStatusPresetMask | kStatusPresetRefVal |
                                     kStatusPresetRefTime;

}  // namespace

ValueTab::ValueTab(PanelItem* item, QWidget* parent) : PseudoRootView(nullptr), item_(item) {
  scroll_ = new HudScrollView(parent);
  scroll_->setGeometry(0, 0, static_cast<int>(item->frame.width), static_cast<int>(item->frame.height));
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(false);
  resize(static_cast<int>(item->frame.width), static_cast<int>(item->frame.height));
  scroll_->setWidget(this);
  setRootInfoBarToolTip(QString::fromUtf8(kDragDropToolTip));
}

void ValueTab::setGroupTitle(const std::string& title) {
  item_->title = title;
  item_->tabLabel = tabLabel();
}

void ValueTab::sizesChanged() {
  resizeDeferred_ = true;
  if (!scroll_->parentWidget()) return;
  resizeDeferred_ = false;
  const QWidget* area = scroll_->parentWidget();
  if (area->height() != scroll_->height()) scroll_->setGeometry(area->rect());
  item_->sizesChanged(scroll_->viewport()->height() > 0 ? scroll_->viewport()->height() : item_->frame.height);
  for (ValueProtocol* s : subviews_) s->syncFromItem();
  const int h = static_cast<int>(std::lround(item_->frame.height));
  if (h != height()) resize(width(), h);
}

void ValueTab::valueCommand(int command) {
  if (command < 0 || command > 5) return;
  if (command == 0) passthrough_ = true;
  if (command == 1) passthrough_ = false;
  for (ValueProtocol* m : members_) m->valueCommand(command);
}

bool ValueTab::update(const DSelection& selection) {
  const DValueStatus old = status_;
  DValueStatus w = old & ~(kMemberBits | kStatusPassthroughAll);
  bool changed = false;
  int passing = 0, dmx = 0;
  for (ValueProtocol* m : members_) {
    if (m->isHiddenMember()) continue;
    if (m->update(selection)) changed = true;
    const DValueStatus s = m->valueStatus();
    w |= s & kMemberBits;
    if (s & kStatusPassthroughAll) ++passing;
    auto* editor = dynamic_cast<ValueEditor*>(m);
    if (!editor || (editor->cueValueController() && editor->cueValueController()->hasDmxAddress)) ++dmx;
  }
  if (dmx != 0 && passing == dmx) w |= kStatusPassthroughAll;
  if (!passthrough_) w &= ~DValueStatus(kStatusPassthroughAll | kStatusPassthroughAny);
  status_ = w;
  if (((w ^ old) & (kStatusPassthroughAll | kStatusPassthroughAny)) != 0) changed = true;
  return changed;
}

}  // namespace zelo::values
