// The row fill, the DMX mastering line and the destination pass of the
// outputs editors: the plain formulas of RowFill.h and DestinationPopups.h
// put on a row's controls.
#include <QAbstractButton>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QStandardItemModel>

#include "core/UserDefaults.h"
#include "outputs/model/MixRectangle.h"
#include "ui/outputs/DestinationPopups.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/OutputsMonitor.h"
#include "ui/outputs/RowFill.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/StringImages.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/VEditableTextField.h"

namespace zelo {

namespace {

// This helper and the three after it accept a null control and do nothing, so the row fill can
// pass on whatever a row returns.
void SetText(QLineEdit* field, const std::string& text) {
  if (!field) return;
  field->setText(QString::fromStdString(text));
  // A text longer than the field shows its start, not its end.
  if (!field->hasFocus()) field->setCursorPosition(0);
}

// Works on a copy of the field's palette, so the roles other than the two text colours keep their
// values.
void SetFieldColor(QLineEdit* field, const ColorRef& color) {
  if (!field) return;
  QPalette pal = field->palette();
  pal.setColor(QPalette::Text, ToQColor(color));
  pal.setColor(QPalette::WindowText, ToQColor(color));
  field->setPalette(pal);
}

void SetEditable(QLineEdit* field, bool on) {
  if (!field) return;
  // The two settings move together: a field that is switched off is also read-only, and switching
  // it on clears both.
  field->setEnabled(on);
  field->setReadOnly(!on);
}

void SetVisible(QWidget* w, bool on) {
  if (w) w->setVisible(on);
}

// The default branch also takes tones without a case of their own, so a new tone shows in the
// normal text colour until it gets one.
ColorRef ToneColor(TitleTone tone) {
  switch (tone) {
    case TitleTone::kGray:
      return Color::grayColor();
    case TitleTone::kRed:
      return Color::redColor();
    default:
      return Color::defaultTextColor();
  }
}

ColorRef StatusColor(StatusTone tone) {
  switch (tone) {
    case StatusTone::kYellow:
      return Color::yellowColor();
    case StatusTone::kDim:
      return Color::dimTextColor();
    default:
      return Color::defaultTextColor();
  }
}

ColorRef FromQColor(const QColor& c) {
  return Color::colorWithCalibratedRed(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

// The casts cut towards zero, so 10.9 becomes 10 and -0.5 becomes 0.
QRect ToQRect(const Rect2D& r) { return QRect(int(r.x), int(r.y), int(r.width), int(r.height)); }

// The bottom edge of a control, in the row's coordinates.
double BottomOf(const QWidget* w) { return w ? w->y() + w->height() : 0; }

// Puts the entries into a pop-up: tags as item data, separators, disabled
// entries, each title in the colour of its distinguishing run.
void FillPopUp(QComboBox& popup, const std::vector<DestinationEntry>& entries) {
  // Adds exactly one item per entry, separators included. An index into the entries is thus also
  // an index into the pop-up, which setupDisplayPopup relies on when it selects.
  popup.clear();
  // Single items can be disabled only through a QStandardItemModel, which QComboBox uses by
  // default. With another model the entries would stay enabled.
  auto* model = qobject_cast<QStandardItemModel*>(popup.model());
  for (const DestinationEntry& e : entries) {
    if (e.separator) {
      popup.insertSeparator(popup.count());
      continue;
    }
    popup.addItem(QString::fromStdString(e.text()), e.tag);
    // An item has one colour for its whole title, so the last run with a tone other than the
    // default decides. Runs of default, red and gray give gray.
    TitleTone tone = TitleTone::kDefault;
    for (const TitleRun& r : e.title)
      if (r.tone != TitleTone::kDefault) tone = r.tone;
    const int at = popup.count() - 1;
    popup.setItemData(at, ToQColor(ToneColor(tone)), Qt::ForegroundRole);
    if (model && !e.enabled)
      if (QStandardItem* item = model->item(at)) item->setEnabled(false);
  }
}

}  // namespace

// ===================== The row fill =====================

void ZvMixBaseUI::setupMapViewItem(ZvOutputsMapViewItem& item, MixItemView& row,
                                   const std::shared_ptr<MixRectangle>& mix) {
  // Fills the map item first and the row after it, because the later steps read the item's fresh
  // geometry and colour. Sizes and visibility come late, since the row's height depends on which
  // controls are shown, and the reflow of all rows comes last.
  MixRectangles& model = MixRectangles::shared();
  // This is a copy of the settings, so a later change to the mix does not show in it.
  MixSettings s = mix->settings();
  // 1.
  item.unique_ui_color_id = s.unique_ui_color_id;
  // An id below 1 counts as not yet assigned. updateUnique_ui_color_ids changes the mix and not
  // the copy in s, which is why the settings are read again.
  if (item.unique_ui_color_id < 1) {
    updateUnique_ui_color_ids();
    s = mix->settings();
    item.unique_ui_color_id = s.unique_ui_color_id;
  }
  const MixColor custom = mix->customColor();
  item.customColor = Color::colorWithCalibratedRed(custom.r, custom.g, custom.b, custom.a);
  item.customColorEnable = s.customColorEnable;
  // 2.
  const std::shared_ptr<MixRectangle> parent =
      s.parent != 0 ? model.mixRectangleAtIndex(static_cast<int32_t>(s.parent)) : nullptr;
  // Without a parent this is an empty rectangle; step 13 uses it only when there is one.
  item.mix_parent_worldrect = parent ? parent->worldrect() : MixRect{};
  item.mix_rect = s.rect;
  item.mix_worldrect = mix->worldrect();
  item.mix_world_bounds = mix->mixWorldBounds();
  item.mix_offset = s.mix_offset;
  item.mix_worldVerts = mix->worldVerts();
  item.isOutput = s.isOutput;
  // 3.
  SetText(row.toName(), mix->name());
  for (VEditableTextField* f : {row.toName(), row.toOriginX(), row.toOriginY(), row.toWidth(), row.toHeight(),
                                row.toRotation(), row.toOffsetX(), row.toOffsetY()})
    if (f) f->allowsCustomValueScrolling = false;
  // 4. and 5.
  const MixPoint origin = OriginShown(item.mix_worldVerts[0], {item.mix_worldrect.x, item.mix_worldrect.y});
  // numericEdit measures a typed origin from the same corner and world rectangle that OriginShown
  // receives. Changing the shown point here without changing it there would make a typed number
  // move the mix by the wrong distance.
  SetText(row.toOriginX(), TenthsText(origin.x));
  SetText(row.toOriginY(), TenthsText(origin.y));
  SetText(row.toWidth(), TenthsText(s.rect.width));
  SetText(row.toHeight(), TenthsText(s.rect.height));
  // 6.
  if (HudPopUpButton* orientation = row.toOrientation())
    if (s.screen_orientation >= 0 && s.screen_orientation < orientation->count())
      orientation->setCurrentIndex(s.screen_orientation);
  // Orientation and flip belong to outputs, so both controls disappear for any other mix.
  SetVisible(row.toOrientation(), s.isOutput);
  SetVisible(row.toFlipLabel(), s.isOutput);
  // 7.
  const RotationField rotation =
      RotationFieldFor(s.mix_rotation, parent ? std::optional<float>(parent->mixRotation()) : std::nullopt);
  // Whether the angle may be typed, its text and its colour are all decided by RotationFieldFor
  // from the mix's angle and, if there is a parent, the parent's.
  if (VEditableTextField* field = row.toRotation()) {
    SetEditable(field, rotation.enabled);
    SetFieldColor(field, rotation.yellow ? Color::yellowColor() : Color::defaultTextColor());
    SetText(field, rotation.text);
  }
  // 8.
  row.setMixIndex(s.mixIndex);
  // 9.
  const QColor wellColor = item.customColorEnable && item.customColor ? ToQColor(item.customColor)
                                                                      : colorForMix(item.unique_ui_color_id, nullptr);
  // The well shows the custom colour only when it is enabled and present, and otherwise the colour
  // that belongs to the mix's id. updateStrings below gets the same colour, so the row and the map
  // agree.
  if (MixItemColorWell* well = row.toColorWell()) {
    well->setColor(wellColor);
    well->setDelegate(this);
    well->setMixIndex(s.mixIndex);
    // An output's index can be changed only in the outputs editor; any other mix allows it in
    // both.
    well->setCanEditMixIndex(isOutputsUI_ || !s.isOutput);
  }
  // 10.
  item.updateStrings(FromQColor(wellColor), -s.mix_rotation);
  item.mix_flip_screen = s.flip_screen;
  item.mix_orientation = s.screen_orientation;
  if (QAbstractButton* hide = row.toMixHideCheckbox()) hide->setChecked(s.mix_hide);
  // 11.
  for (QAbstractButton* b : {row.toBMDGenlockSourceCheckbox(), row.toBMDGenlockLockCheckbox()}) {
    if (!b) continue;
    // Hidden and cleared on each fill, so nothing shown for an earlier destination or mix stays
    // behind.
    b->hide();
    b->setChecked(false);
  }
  if (HudPopUpButton* group = row.toBMDGenlockSyncGroupPopup()) {
    group->hide();
    if (group->count() > 0) group->setCurrentIndex(0);
  }
  // 12.
  row.resize(row.width(), int(BottomOf(row.toMasteringStatus()) + (s.screen_index < kFirstCaptureCardScreenIndex
                                                                         ? kRowBottomMargin
                                                                         : kCaptureCardRowBottomMargin)));
  // 13.
  const bool childOutput = s.isOutput && parent != nullptr;
  // The stored offset is the starting value; an output with a parent replaces it below.
  MixPoint offset = s.mix_offset;
  if (childOutput) {
    // An output with a parent shows the distance between the two world rectangles: 250 with a
    // parent at 100 gives 150. numericEdit turns a typed offset back into a move with the same
    // subtraction, so the two must stay alike.
    offset = {item.mix_worldrect.x - item.mix_parent_worldrect.x, item.mix_worldrect.y - item.mix_parent_worldrect.y};
    if (HudLabel* label = row.toOffsetLabel())
      label->setText(QString::fromStdString(StringWithFormat("offset from parent %03d:", s.parent)));
  }
  for (QWidget* w : {static_cast<QWidget*>(row.toOffsetX()), static_cast<QWidget*>(row.toOffsetY()),
                     static_cast<QWidget*>(row.toOffsetLabel2()), static_cast<QWidget*>(row.toOffsetLabel())})
    SetVisible(w, childOutput);
  SetText(row.toOffsetX(), OffsetText(offset.x));
  SetText(row.toOffsetY(), OffsetText(offset.y));
  // 14.
  updateMasteringForItem(&item, row, mix);
  // 15.
  if (isOutputsUI_) {
    // Only the gear is shown here. The genlock controls stay hidden from step 11, and nothing in
    // this branch brings them back.
    SetVisible(row.toGearButton(), true);
  } else {
    for (QWidget* w : {static_cast<QWidget*>(row.toBMDGenlockSourceCheckbox()),
                       static_cast<QWidget*>(row.toBMDGenlockLockCheckbox()),
                       static_cast<QWidget*>(row.toBMDGenlockSyncGroupPopup()), static_cast<QWidget*>(row.toGearButton())})
      SetVisible(w, false);
    // This has to follow the earlier steps, because SetEditable may have just switched the
    // rotation field on.
    if (s.isOutput) {
      // Outputs are read-only in the Mixes editor.
      for (QWidget* w : row.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Labels are passed over and keep their normal look, while the other direct children are
        // disabled. Text fields also become read-only and dimmed.
        if (qobject_cast<HudLabel*>(w)) continue;
        w->setEnabled(false);
        if (auto* field = qobject_cast<QLineEdit*>(w)) {
          field->setReadOnly(true);
          SetFieldColor(field, Color::veryDimTextColor());
        }
      }
      SetVisible(row.toMixHideCheckbox(), false);
    }
    // The row's height is set again here and replaces that of step 12: a multi-mix takes it from
    // its template, while any other mix ends below its lowest shown fields.
    if (s.multiMix) {
      row.resize(row.width(), toMultiMixTemplate_->height());
    } else {
      // isHidden() tells whether the field itself was hidden. isVisible() would also be false
      // while a parent is not on screen, and the row would come out too short during its first
      // fill.
      QWidget* reference = row.toOffsetX() && !row.toOffsetX()->isHidden() ? static_cast<QWidget*>(row.toOffsetX())
                                                                            : static_cast<QWidget*>(row.toWidth());
      const double bottom = BottomOf(reference);
      row.resize(row.width(), int(bottom + kMixesRowBottomMargin));
      // The box is placed by its lower edge, measured up from the bottom of the reference field,
      // so its own height is subtracted too.
      if (QAbstractButton* hide = row.toMixHideCheckbox())
        hide->move(hide->x(), int(bottom - kMixesHideBoxRise - hide->height()));
    }
  }
  // 16.
  if (auto* gear = qobject_cast<HudButton*>(row.toGearButton())) {
    // The picture is made in the button's own size. It therefore needs no scaling, and a gear of
    // another size has to be drawn anew.
    const StretchImage& image = GearWithDownArrow(Rect2D{0, 0, double(gear->width()), double(gear->height())});
    // Falls back on the second picture only when the first one is null.
    const QImage& picture = image.nsImage().isNull() ? image.cgImageRef() : image.nsImage();
    gear->setIcon(QIcon(QPixmap::fromImage(picture)));
    gear->setIconSize(gear->size());
    gear->cell().imageScaling = kScaleNone;
    gear->cell().imagePosition = kImageOnly;
    gear->cell().backgroundColor = Color::normalSolidFill();
    gear->cell().setShowsBorderOnlyWhileMouseInside(true);
    gear->setFlat(true);
  }
  // 17.
  reflowMixViewFrames();
}

// ===================== The mastering line =====================

void ZvMixBaseUI::updateMasteringForItem(ZvOutputsMapViewItem*, MixItemView& row,
                                         const std::shared_ptr<MixRectangle>& mix) {
  // The warning sign belongs to the destination pass, which also counts the
  // unpatched masters: this line only shows them.
  HudPopUpButton* popup = row.toMasteringPopup();
  HudLabel* status = row.toMasteringStatus();
  // Mastering is shown in the outputs editor only. Both controls are hidden and left unfilled
  // elsewhere.
  if (!isOutputsUI_) {
    SetVisible(popup, false);
    SetVisible(status, false);
    return;
  }
  const MixSettings s = mix->settings();
  const std::shared_ptr<MixRectangle> parent =
      s.parent != 0 ? MixRectangles::shared().mixRectangleAtIndex(static_cast<int32_t>(s.parent)) : nullptr;
  // Master number 0 stands for no master, so a parent counts only if it exists and has another
  // number.
  const bool parentMastered = parent && parent->masterNum() != 0;
  const MasteringLine line =
      MasteringLineFor(s.isOutput, s.master_num, parentMastered, ZvOutputsIFDEFs::masterCount(), DmxMasteringSources());
  if (popup) {
    // The entries are rebuilt each time, because the number of masters and the parent's state may
    // have changed since the last fill.
    popup->clear();
    for (const MasteringEntry& e : line.entries) popup->addItem(QString::fromStdString(e.title), e.tag);
    // findData gives -1 when no entry has the tag, and the pop-up is then left without a
    // selection. onEditMixField ignores a pop-up in that state.
    popup->setCurrentIndex(popup->findData(line.selectedTag));
  }
  if (status) {
    status->setTextColor(StatusColor(line.tone));
    status->setText(QString::fromStdString(line.status));
  }
}

// Does nothing until needsMasteringUpdate_ has been set, so several changes in between cost one
// pass. Only the mastering line is redone, not the whole row.
void ZvMixBaseUI::updateMastering() {
  if (!needsMasteringUpdate_) return;
  needsMasteringUpdate_ = false;
  const std::vector<std::shared_ptr<MixRectangle>> list = mixes();
  // Mixes and map items belong together by position. The loop ends with the shorter list, which
  // covers the time when the items have not caught up with the model.
  for (size_t i = 0; i < list.size() && i < mapViewItems_.size(); ++i) {
    ZvOutputsMapViewItem& item = *mapViewItems_[i];
    if (MixItemView* row = item.mixItemView()) updateMasteringForItem(&item, *row, list[i]);
  }
}

// ===================== The destination pass =====================

void ZvMixBaseUI::setupDisplayPopups(const std::vector<std::shared_ptr<MixRectangle>>& list) {
  // 1. and 2.
  const int previous = outputListErrorCount_;
  outputListErrorCount_ = 0;
  // Comes before the rows because setupDisplayPopup reads the monitor's cached display
  // environment.
  ZvOutputsLightweightMonitor::checkGraphicsEnvironment(true);
  // 3.
  if (list.empty()) ++outputListErrorCount_;
  // 4.
  MixRectangles& model = MixRectangles::shared();
  const int masters = ZvOutputsIFDEFs::masterCount();
  for (size_t i = 0; i < list.size() && i < mapViewItems_.size(); ++i) {
    const std::shared_ptr<MixRectangle>& mix = list[i];
    const uint32_t parentIndex = mix->parent();
    const std::shared_ptr<MixRectangle> parent =
        parentIndex != 0 ? model.mixRectangleAtIndex(static_cast<int32_t>(parentIndex)) : nullptr;
    if (MixItemView* row = mapViewItems_[i]->mixItemView()) setupDisplayPopup(*row, mix, parent);
    // Counted outside the test for a row view, so an unpatched master adds to the sum even where
    // the item has no row.
    if (MixOutputMasterUnpatched(mix->isOutput(), mix->masterNum(), masters)) ++outputListErrorCount_;
  }
  // 5. to 7.
  const bool warnings = outputListErrorCount_ != 0;
  for (HudButton* b : {toOutputListPrevError_.data(), toOutputListError_.data(), toOutputListNextError_.data()})
    if (b) b->setEnabled(warnings);
  // The title is saved once, before the button text is first replaced by the sign below. Saving it
  // on a later pass could store the sign as the title.
  if (!savedErrorButtonTitle_) savedErrorButtonTitle_ = toOutputListError_->text();
  if (warnings) {
    toOutputListError_->setText(*savedErrorButtonTitle_);
    SetFieldColor(toOutputListErrorLabel_, Color::yellowColor());
    toOutputListErrorLabel_->setText(QString::number(outputListErrorCount_));
  } else {
    toOutputListError_->setText(QString::fromUtf8("\u26A0"));
    // Takes the colour from the label's own theme, which undoes the yellow of an earlier pass with
    // warnings.
    SetFieldColor(toOutputListErrorLabel_, toOutputListErrorLabel_->cell().cellTheme()->textColor());
    toOutputListErrorLabel_->setText("no warnings");
  }
  // 8.
  if (ZvOutputsLightweightMonitor* monitor = ZvOutputsLightweightMonitor::instance())
    if (outputListErrorCount_ != previous || outputListErrorCount_ != monitor->outputListErrorCount())
      monitor->delayedUpdate();
}

// Collects the facts about the displays, the cards and this mix, lets BuildDestinationRow decide,
// and puts the result on the controls. It adds to outputListErrorCount_, so it should run once per
// row and only after setupDisplayPopups has reset the count; an extra call would count the same
// warnings twice.
void ZvMixBaseUI::setupDisplayPopup(MixItemView& row, const std::shared_ptr<MixRectangle>& mix,
                                    const std::shared_ptr<MixRectangle>& parentMix) {
  MixRectangles& model = MixRectangles::shared();
  const OutputsEditorCaches& caches = ZvOutputsLightweightMonitor::caches();
  const MixSettings s = mix->settings();

  DestinationContext context;
  // The two index sets are passed as pointers to the editor's members, so the builder works with
  // the sets themselves and not with copies.
  context.screenIndexSet = &screenIndexSet_;
  context.screenUidIndexSet = &screen_uidIndexSet_;
  context.displays = DisplaysOfEnvironment(caches.sharedGraphicsEnvironment);
  // While no interfaces are cached the card list stays empty.
  if (caches.sharedDeckLinkInterfaces) context.cards = CardInterfacesOf(Value(*caches.sharedDeckLinkInterfaces));
  context.history = CardHistoryOf(UserDefaults::standard().value("decklinkHistory"));
  // A card id of 0 means that a mix has no card. If this mix alone has one, anyHasCard is true and
  // otherHasCard stays false.
  bool otherHasCard = false, anyHasCard = false;
  for (const auto& screen : model.screenMixes()) {
    if (screen->settings().decklink_uid == 0) continue;
    anyHasCard = true;
    if (screen != mix) otherHasCard = true;
  }
  // Cards are also offered when none is present but some mix still has one stored, so that its
  // destination does not vanish from the list.
  context.cardsOffered = !context.cards.empty() || anyHasCard;
  context.defaultFrame = defaultDestinationPopupFrame();
  context.outputsEditor = isOutputsUI_;
  context.cardInputInUse = DeckLinkInputInUse;

  DestinationMix m;
  m.name = mix->name();
  m.isOutput = s.isOutput;
  m.hasParent = parentMix != nullptr;
  m.parentScreenIndex = parentMix ? parentMix->screen_index() : 0;
  m.screenIndex = s.screen_index;
  m.screenType = s.screen_type;
  m.screenUid = s.screen_uid;
  m.screenRealUid = s.screen_real_uid;
  m.needScreenWarning = mix->needScreenWarning();
  m.decklinkUid = s.decklink_uid;
  m.decklinkFormat = s.decklink_format;
  m.otherScreenMixHasCard = otherHasCard;

  const DestinationRow r = BuildDestinationRow(m, context);
  for (const std::string& note : r.notes) tnLog_->w("%@", note);
  // Added before the early returns below, so a row without a pop-up, or with a hidden one, still
  // counts its warnings.
  outputListErrorCount_ += r.warnings;

  QLineEdit* sign = row.toOutputWarning();
  if (sign) {
    sign->setVisible(r.showWarning);
    sign->setToolTip(QString::fromStdString(r.warningToolTip));
  }
  HudPopUpButton* popup = row.toOutputPopup();
  if (!popup) return;
  FillPopUp(*popup, r.entries);

  HudPopUpButton* modes = row.toOutputDecklinkPopup();
  // The mode pop-up is made the first time a row needs it and then registered with the row. Later
  // passes find it there and neither build a second one nor connect it twice.
  if (r.needsModePopup && !modes) {
    // The row as parent owns the pop-up and deletes it with itself. onEditMixField also depends on
    // this parent to find the row from its sender.
    modes = new HudPopUpButton(&row);
    modes->setObjectName("toOutputDecklinkPopup");
    modes->setGeometry(ToQRect(context.defaultFrame));
    modes->setFont(popup->font());
    modes->cell().controlSize = popup->cell().controlSize;
    modes->cell().pullsDown = false;
    // activated is sent only when the user picks an item, so filling and selecting in code below
    // does not start an edit.
    connect(modes, &QComboBox::activated, this, [this, modes] { onEditMixField(modes); });
    row.setToOutputDecklinkPopup(modes);
  }
  // Without titles from the builder the old items are left as they are. A missing selection
  // becomes -1, which shows no mode.
  if (modes && r.modeTitles) {
    modes->clear();
    for (const std::string& title : *r.modeTitles) modes->addItem(QString::fromStdString(title));
    modes->setCurrentIndex(r.selectedMode ? static_cast<int>(*r.selectedMode) : -1);
  }
  // Hidden first in every case; only the end of the method shows it again. A row whose destination
  // is not shown therefore cannot keep an old mode pop-up on screen.
  if (modes) modes->hide();

  if (!r.showDestination) {
    popup->hide();
    return;
  }
  // Needed because step 15 of the row fill disables the direct children of an output's row in the
  // Mixes editor.
  popup->setEnabled(true);
  // One pop-up item per entry, separators included.
  popup->setCurrentIndex(r.selected ? static_cast<int>(*r.selected) : -1);
  popup->setGeometry(ToQRect(r.destinationFrame));
  if (modes && r.showModePopup) {
    modes->setGeometry(ToQRect(r.modeFrame));
    modes->setEnabled(true);
    modes->show();
  }
}

}  // namespace zelo
