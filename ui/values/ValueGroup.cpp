/*
 * Draws the title row and box of a group of value members, passes group commands on to them, and
 * folds their statuses into one. Title, frame and expanded state live in the PanelItem, which is
 * changed first and then copied to the widget. Edits started here run between
 * AppPrepareForApplyEdits and AppApplyEdits. In the other direction, update() refreshes the
 * members first and then derives the clear button, color well and title color from them. Its test
 * for full passthrough relies on the count that valueCommand takes on commands 0 and 1.
 */
#include "ui/values/ValueGroup.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/toolkit/KeyNames.h"
#include "show/FixtureCell.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/values/EditorModel.h"
#include "ui/values/StatusMarks.h"
#include "ui/values/ValueEditor.h"
#include "ui/values/ValueTab.h"
#include "ui/values/PanelEditHooks.h"

namespace zelo::values {

namespace {

// Rounds the origin down and the size up, so a width of 90.2 gets 91 pixels.
QRect toQRect(const Rect2D& r) {
  return QRect(static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
               static_cast<int>(std::ceil(r.width)), static_cast<int>(std::ceil(r.height)));
}

// Status bits the group shows as soon as one visible member has them. kStatusPassthroughAll is
// missing because it needs every counted member, which update() checks separately.
constexpr DValueStatus kMemberBits = kStatusNonHomeVal | kStatusNonZeroTime | kStatusNonZeroDelay |
                                     kStatusPassthroughAny | kStatusPresetMask | kStatusPresetRefVal |
                                     kStatusPresetRefTime;

}  // namespace

// Keeps the item pointer and writes to it later, so the item must outlive the group's use of it.
// The child widgets are parented to the group and deleted with it.
ValueGroup::ValueGroup(PanelItem* item, QWidget* parent) : PseudoView(parent), item_(item) {
  setGeometry(toQRect(item->frame));
  // Without tracking, moves arrive only while a button is held and the open hand would not appear
  // on hover.
  setMouseTracking(true);
  menu_ = new QMenu(QString::fromUtf8(kValueTabMenuTitle), this);
  label_ = new HudTextField(this);
  // The title is the group's handle: its clicks, moves and right clicks are
  // the group's.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  label_->setContextMenuPolicy(Qt::NoContextMenu);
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
  // actionProc acts only on a sender with this tag.
  clear_->setProperty("tag", kTagClear);
  clear_->cell().setHudButtonType(4096);
  clear_->cell().setShowsBorderOnlyWhileMouseInside(true);
  // The clicks' modifiers as the clear reads them (kModifierCommand is Ctrl).
  SetPseudoToolTip(clear_, QString::fromUtf8("Clear All in group.  %1-click clears time/delay only.  %2-click "
                                             "clears value only.\nWhite '\xE2\x80\xA2' indicates value not at "
                                             "default.  Green '\xE2\x80\xA2' time.  Blue '\xE2\x80\xA2' delay.")
                               .arg(ModifierText(Qt::KeyboardModifiers(kModifierCommand)),
                                    ModifierText(Qt::KeyboardModifiers(kModifierShift))));
  addSubview(clear_);
  connect(clear_, &QPushButton::clicked, this, [this] { actionProc(clear_); });
  SetPseudoToolTip(this, QString::fromUtf8(kDragDropToolTip));
  // Comes last, because it reads the positions of both the label and the clear button.
  setGroupTitle(item->title);
}

void ValueGroup::setGroupTitle(const std::string& title) {
  item_->title = title;
  const std::string shown = GroupLabelText(title);
  label_->setText(QString::fromStdString(shown));
  // The width is worked out from the length of the full title, not the shown text, and from the
  // room up to the clear button.
  const double w = GroupLabelWidth(title.size(), label_->x(), label_->width(), clear_->x());
  if (w != label_->width()) label_->resize(static_cast<int>(w), label_->height());
  // The menu is filled again for each title. Its action names clear_ as the sender so that it
  // passes the tag test in actionProc.
  FillClearAllMenu(*menu_, title, [this] { actionProc(clear_); });
  // The well is made once, and a later title does not remove it. At 34 pixels left of the clear
  // button and 30 wide, it leaves a gap of 4.
  if (shown == "Color" && !colorWell_) {
    Rect2D r = ClearButtonRect();
    r.y -= 2;
    r.x -= 34;
    r.width = 30;
    r.y += 3;
    r.height -= 6;
    colorWell_ = new HudColorWell(this);
    colorWell_->setGeometry(toQRect(r));
    // Set before the signal is connected, so the starting white is not sent to the members as an
    // edit.
    colorWell_->setColor(Color::whiteColor());
    SetPseudoToolTip(colorWell_, QString::fromUtf8("open advanced color window"));
    connect(colorWell_, &HudColorWell::colorChanged, this, [this] { colorChanged(); });
    addSubview(colorWell_);
  }
}

QRect ValueGroup::summaryRect() const {
  const int x = clear_ ? static_cast<int>(std::floor(clear_->geometry().x() + clear_->geometry().width() + 6)) : 6;
  // The lower bound keeps the width from going negative when the group is narrower than the space
  // up to the clear button.
  return QRect(x, 4, std::max(0, width() - x), 25);
}

void ValueGroup::contextMenuEvent(QContextMenuEvent* event) {
  PopUpMenu(menu_, event->globalPos());
  event->accept();
}

void ValueGroup::hoverCursor(const QPointF& at, bool leftDown) {
  const Qt::CursorShape now = cursor().shape();
  // Only the three shapes used here are replaced; a cursor set for another purpose stays.
  if (now != Qt::OpenHandCursor && now != Qt::ClosedHandCursor && now != Qt::ArrowCursor) return;
  // QRect::right() is x + width - 1, so the 1 gives the real edge: 94 for a label at 4 that is 90
  // wide.
  const Qt::CursorShape want = at.x() <= label_->geometry().right() + 1
                                   ? (leftDown ? Qt::ClosedHandCursor : Qt::OpenHandCursor)
                                   : Qt::ArrowCursor;
  if (want != now) setCursor(want);
}

void ValueGroup::mouseMoveEvent(QMouseEvent* event) {
  // A move event reports no single button, so the held ones are read from buttons(); the press
  // handler can use button().
  hoverCursor(event->position(), event->buttons() & Qt::LeftButton);
  event->ignore();  // the drag is the tab's or the root view's
}

void ValueGroup::mousePressEvent(QMouseEvent* event) {
  hoverCursor(event->position(), event->button() == Qt::LeftButton);
  // Ignoring the event lets Qt offer it to the parent widget, which can start the drag.
  event->ignore();
}

void ValueGroup::mouseReleaseEvent(QMouseEvent* event) {
  hoverCursor(event->position(), false);
  event->ignore();
}

void ValueGroup::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRectF dirty(event->rect());
  // Inside a tab the page fills the background.
  if (dynamic_cast<ValueTab*>(parentWidget())) {
  } else if (!item_->expanded) {
    FillRect(p, dirty, Color::textFillColor());
  } else {
    FillRect(p, dirty, Color::textFillColor());
    // The members' area: a rounded box under a light shadow.
    const QRectF box = QRectF(rect()).adjusted(2, 24, 0, -1);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // The half pixel puts the one-pixel outline on pixel centers, and the larger inset at right
    // and bottom leaves room for the shadow, which is the same path moved by 2 and must be filled
    // first.
    path.addRoundedRect(box.adjusted(0.5, 0.5, -2.5, -2.5), 4, 4);
    p.fillPath(path.translated(2, 2), ToQColor(Color::colorWithCalibratedWhite(0.588, 1)));
    p.fillPath(path, ToQColor(Color::boxFillColor()));
    p.setPen(QPen(ToQColor(Color::darkStrokeColor()), 1));
    p.drawPath(path);
  }
  if (summaryWarning_ && dirty.intersects(summaryRect())) {
    p.setPen(ToQColor(Color::defaultTextColor()));
    p.setFont(ToQFont(SystemFontOfSize(kSystemFontSize)));
    p.drawText(summaryRect(), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(*summaryWarning_));
  }
}

bool ValueGroup::setSummaryWarning(const std::optional<std::string>& warning) {
  if (warning == summaryWarning_) return false;
  summaryWarning_ = warning;
  // Qualified because the group's own update(selection) hides the QWidget function that asks for a
  // repaint.
  QWidget::update();
  return true;
}

void ValueGroup::setExpanded(bool expanded) {
  if (expanded == item_->expanded) return;
  item_->expanded = expanded;
  // The height is asked for after the flag is stored, so the item can answer for the new state.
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
  if (command > 1) return;
  // Counted after the members have handled the command. An editor counts only if its controller
  // has a DMX address; members of other types count without a test. A change in members is not
  // noticed until the next command 0 or 1.
  memberDmxCount_ = 0;
  for (ValueProtocol* m : members_) {
    auto* e = dynamic_cast<ValueEditor*>(m);
    if (!e || (e->cueValueController() && e->cueValueController()->hasDmxAddress)) ++memberDmxCount_;
  }
}

// Hidden members are passed over here, while clearValueOnly reaches them as well.
void ValueGroup::clear(int flags) {
  for (ValueProtocol* m : members_)
    if (!m->isHiddenMember()) m->clear(flags);
}

void ValueGroup::clearValueOnly() {
  for (ValueProtocol* m : members_) m->clearValueOnly();
}

void ValueGroup::sendFadeTime(double time, double delay) {
  for (ValueProtocol* m : members_) m->sendFadeTime(time, delay);
}

void ValueGroup::setEditingFadeMode(EditingFadeMode mode) {
  for (ValueProtocol* m : members_) m->setEditingFadeMode(mode);
}

void ValueGroup::actionProc(QWidget* sender) {
  if (!sender || sender->property("tag").toInt() != kTagClear) return;
  AppPrepareForApplyEdits();
  clear(CurrentModifierFlags());
  AppApplyEdits(std::nullopt);
}

namespace {

// True for a default of 127, the middle of a 0-255 range. Both directions of the color well use it
// to choose how a component maps to a value.
bool halfRangeHome(const ValueEditor* e) {
  return e && e->cueValueController() && e->cueValueController()->defaultValue == 127;
}

}  // namespace

void ValueGroup::colorChanged() {
  if (!colorWell_ || !colorWell_->color()) return;
  // The color is converted before its components are read. The early returns come before
  // AppPrepareForApplyEdits, so no edit is opened without being applied.
  const ColorRef rgb = colorWell_->color()->colorUsingType();
  if (!rgb) return;
  double red = 0, green = 0, blue = 0, alpha = 0;
  rgb->getRed(&red, &green, &blue, &alpha);
  AppPrepareForApplyEdits();
  for (ValueProtocol* m : members_) {
    auto* e = dynamic_cast<ValueEditor*>(m);
    if (!e) continue;
    const std::string& t = e->rawTitle();
    // Members are matched by their exact raw title, and -1 marks one that is no color component.
    const double c = t == "Red" ? red : t == "Green" ? green : t == "Blue" ? blue : -1;
    if (c < 0) continue;
    e->setNewValue(std::to_string(PickedComponentValue(c, halfRangeHome(e))), true, 6);
  }
  AppApplyEdits(std::nullopt);
}

void ValueGroup::setPickedColorForTesting(const ColorRef& color) {
  if (colorWell_) colorWell_->setColor(color);
  colorChanged();
}

bool ValueGroup::update(const DSelection& selection) {
  const DValueStatus old = status_;
  // The bits derived from members start from zero on each pass, so one that no member has any more
  // disappears; other bits are carried over.
  DValueStatus w = old & ~(kMemberBits | kStatusPassthroughAll);
  bool changed = false;
  int passing = 0;
  for (ValueProtocol* m : members_) {
    if (m->isHiddenMember()) continue;
    // A member must be updated before its status is read, and each visible one is updated even
    // when a change was already found.
    if (m->update(selection)) changed = true;
    const DValueStatus s = m->valueStatus();
    w |= s & kMemberBits;
    if (s & kStatusPassthroughAll) ++passing;
  }
  if (colorWell_) {
    // A component without a member stays empty, which GroupWellColor can tell from a value of 0.
    std::optional<int> rgb[3];
    bool half = false;
    for (ValueProtocol* m : members_) {
      auto* e = dynamic_cast<ValueEditor*>(m);
      if (!e || !e->cueValueController()) continue;
      if (halfRangeHome(e)) half = true;
      const std::string& t = e->rawTitle();
      const int v = e->cueValueController()->CurrentValue();
      if (t == "Red") rgb[0] = v;
      if (t == "Green") rgb[1] = v;
      if (t == "Blue") rgb[2] = v;
    }
    const RGB8 now = GroupWellColor(rgb[0], rgb[1], rgb[2], half);
    if (!(now == shown_)) {
      shown_ = now;
      // Signals are blocked because colorChanged would otherwise send the displayed color back to
      // the members as a new edit.
      colorWell_->blockSignals(true);
      colorWell_->setColor(Color::colorWithCalibratedRed(now.red / 255.0, now.green / 255.0, now.blue / 255.0, 1));
      colorWell_->blockSignals(false);
    }
  }
  // With three counted members, three passing ones set the bit and two do not. The zero test keeps
  // a group with nothing counted from passing as complete.
  if (memberDmxCount_ != 0 && passing == memberDmxCount_) w |= kStatusPassthroughAll;
  // Must follow the line that sets the bit, so a group with passthrough off shows neither state.
  if (!passthrough_) w &= ~DValueStatus(kStatusPassthroughAll | kStatusPassthroughAny);
  status_ = w;
  if (w != old) {
    UpdateClearButton(clear_, w);
    // The exclusive or leaves the bits that differ, so the title is recolored only when a
    // passthrough state changed. Full passthrough wins over partial. Other status changes refresh
    // the clear button without making the result true.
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
