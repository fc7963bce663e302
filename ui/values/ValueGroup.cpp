#include "ui/values/ValueGroup.h"

#include <cmath>

#include "show/FixtureCell.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/values/EditorModel.h"
#include "ui/values/StatusMarks.h"
#include "ui/values/ValueEditor.h"

namespace zelo::values {

namespace {

QRect toQRect(const Rect2D& r) {
  return QRect(static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
               static_cast<int>(std::ceil(r.width)), static_cast<int>(std::ceil(r.height)));
}

constexpr DValueStatus kMemberBits = kStatusNonHomeVal | kStatusNonZeroTime | kStatusNonZeroDelay |
                                     kStatusPassthroughAny | kStatusPresetMask | kStatusPresetRefVal |
                                     kStatusPresetRefTime;

}  // namespace

ValueGroup::ValueGroup(PanelItem* item, QWidget* parent) : PseudoView(parent), item_(item) {
  setGeometry(toQRect(item->frame));
  label_ = new HudTextField(this);
  label_->setGeometry(4, 0, 90, 25);
  label_->setEditable(false);
  label_->setFrame(false);
  label_->setFont(ToQFont(SystemFontOfSize(kSystemFontSize + 2)));
  QPalette pal = label_->palette();
  pal.setColor(QPalette::Text, ToQColor(Color::dimTextColor()));
  label_->setPalette(pal);
  addSubview(label_);
  Rect2D r = ClearButtonRect();
  r.y -= 2;
  clear_ = new HudButton(this);
  clear_->setGeometry(toQRect(r));
  clear_->setProperty("tag", kTagClear);
  clear_->cell().setHudButtonType(4096);
  clear_->cell().setShowsBorderOnlyWhileMouseInside(true);
  SetPseudoToolTip(clear_, QString::fromUtf8(
                               "Clear All in group.  \xE2\x8C\x98-click clears time/delay only.  \xE2\x87\xA7-click "
                               "clears value only.\nWhite '\xE2\x80\xA2' indicates value not at default.  Green "
                               "'\xE2\x80\xA2' time.  Blue '\xE2\x80\xA2' delay."));
  addSubview(clear_);
  SetPseudoToolTip(this, QString::fromUtf8(kDragDropToolTip));
  setGroupTitle(item->title);
}

void ValueGroup::setGroupTitle(const std::string& title) {
  item_->title = title;
  std::string shown = title;
  if (shown.size() > 12) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"object ", "obj "}, {"Object ", "Obj "}})
      for (size_t at = shown.find(from); at != std::string::npos; at = shown.find(from, at + to.size()))
        shown.replace(at, from.size(), to);
  }
  label_->setText(QString::fromStdString(shown));
  if (title.size() > 10 && label_->width() < 10 * static_cast<int>(title.size())) {
    int w = 10 * static_cast<int>(title.size());
    if (label_->x() + w >= clear_->x()) w = clear_->x() - 1 - label_->x();
    label_->resize(w, label_->height());
  }
}

void ValueGroup::setExpanded(bool expanded) {
  if (expanded == item_->expanded) return;
  item_->expanded = expanded;
  resize(width(), static_cast<int>(item_->height()));
}

void ValueGroup::setVerticalPosition(double y, double x) {
  item_->setVerticalPosition(y, x);
  syncFromItem();
}

void ValueGroup::syncFromItem() {
  setGeometry(toQRect(item_->frame));
  setVisible(!item_->hidden);
  for (ValueProtocol* m : members_) m->syncFromItem();
}

void ValueGroup::valueCommand(int command) {
  if (command < 0 || command > 5) return;
  if (command == 0) passthrough_ = true;
  if (command == 1) passthrough_ = false;
  for (ValueProtocol* m : members_) m->valueCommand(command);
}

bool ValueGroup::update(const DSelection& selection) {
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
  if (w != old) {
    UpdateClearButton(clear_, w);
    if ((w ^ old) & (kStatusPassthroughAll | kStatusPassthroughAny)) {
      const ColorRef c = (w & kStatusPassthroughAll)   ? Color::brownPassthroughArtnetAllColor()
                         : (w & kStatusPassthroughAny) ? Color::brownPassthroughArtnetAnyColor()
                                                       : Color::defaultTextColor();
      QPalette pal = label_->palette();
      pal.setColor(QPalette::Text, ToQColor(c));
      label_->setPalette(pal);
      changed = true;
    }
  }
  return changed;
}

}  // namespace zelo::values
