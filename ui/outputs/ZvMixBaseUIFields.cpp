// The fields of a row: what each control of a MixItemView changes in its
// mix, the tenths of entered numbers, a turn that carries the mix's family
// round its centre, and the rows' multi-mix state.
#include <QAbstractButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/ValueNumbers.h"
#include "outputs/model/MixRectangle.h"
#include "outputs/screens/ZeloScreen.h"
#include "platform/NotificationCenter.h"
#include "ui/outputs/EditorCommands.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/OutputsMonitor.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudViews.h"

namespace zelo {

namespace {

// Both delays run through single-shot timers, so the handler returns to the event loop before the
// deferred step starts.
constexpr int kDestinationDelayMs = 200;
constexpr int kIdentityDelayMs = 500;
constexpr const char* kTooFarOutside =
    "Bounds are too far outside the global surface.  Try increasing your global surface size or moving the mix first.";
constexpr const char* kCardSizeMismatch = "Blackmagic output width/height must match the Blackmagic format chosen";

// The rectangle {0, 0, 100, 50} gives {50, 25}. This is the fixed point that the turning code
// below measures its vectors from.
MixPoint Centre(const MixRect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
MixPoint Minus(const MixPoint& a, const MixPoint& b) { return {a.x - b.x, a.y - b.y}; }
MixPoint Plus(const MixPoint& a, const MixPoint& b) { return {a.x + b.x, a.y + b.y}; }
Point2D P(const MixPoint& p) { return {p.x, p.y}; }

// The members of a multi-mix as numbers (stored as numbers or texts).
std::vector<int> MembersOf(const std::shared_ptr<MixRectangle>& mix) {
  // A missing mix or a stored value that is no array gives an empty list, so callers need no test
  // of their own. Text goes through atoi, which turns text without leading digits into 0.
  std::vector<int> out;
  if (!mix) return out;
  const Value list = mix->settings().multi_mix;
  if (const Array* a = list.asArray())
    for (const Value& v : *a) out.push_back(v.isString() ? std::atoi(v.stringValue().c_str()) : int(v.intValue()));
  return out;
}

// A null button, or one that does not implement the receiver, is skipped. Passing nullopt is how
// updateMultiMixState drops the green it set earlier.
void SetButtonColor(QAbstractButton* b, const std::optional<QColor>& color) {
  if (auto* receiver = dynamic_cast<AttributedColorReceiver*>(b)) receiver->setAttributedColor(color);
}

}  // namespace

// Works out which mix was edited from the sender alone: its parent must be the row, and comparing
// its pointer with the row's controls picks the branch. A control nested deeper than one level in
// the row would be ignored. The branches that run to the end share the addUndo call there, while
// number fields are handed to numericEdit.
void ZvMixBaseUI::onEditMixField(QObject* sender) {
  auto* S = qobject_cast<QWidget*>(sender);
  // 1. and 2.
  auto* row = S ? qobject_cast<MixItemView*>(S->parentWidget()) : nullptr;
  if (!row) return;
  const std::vector<std::shared_ptr<MixRectangle>> list = mixes();
  const int idx = row->listViewIdx();
  // The row remembers a list position that may be out of date. Both the range test here and the
  // index comparison below must pass, otherwise the edit would land on whichever mix now holds
  // that position.
  if (idx < 0 || idx >= int(list.size())) return;
  const std::shared_ptr<MixRectangle> M = list[size_t(idx)];
  if (M->mixIndex() != row->mixIndex()) return;
  MixRectangles& model = MixRectangles::shared();
  // 3. The start geometry of a move is the edited row's own item.
  markUndo();
  // Stays null when there are fewer map items than mixes; numericEdit then takes the start
  // geometry from the model.
  ZvOutputsMapViewItem* J = idx < int(mapViewItems_.size()) ? mapViewItems_[size_t(idx)].get() : nullptr;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // 4.
  if (S == row->toName()) {
    const std::string name = row->toName()->text().toStdString();
    // An empty name is refused: the field gets the stored name back and the mix is left alone.
    if (name.empty()) {
      row->toName()->setText(QString::fromStdString(M->name()));
      row->toName()->setCursorPosition(0);
      return;
    }
    M->setName(name);
    rereadMixes();
    center.post(kZeloScreenUpdateNameNotification);
  } else if (S == row->toOrientation()) {
    // The pop-up position itself is the stored orientation, and setupMapViewItem selects by the
    // same number, so reordering the items would change the meaning of saved mixes.
    M->setScreen_orientation(row->toOrientation()->currentIndex());
    model.updateConfiguration();
    rereadMixes();
    M->setNeedsSave(true);
  } else if (S == row->toMixHideCheckbox()) {
    M->setMix_hide(row->toMixHideCheckbox()->isChecked());
    rereadMixes();
    M->setNeedsSave(true);
  } else if (S == row->toOutputPopup()) {
    HudPopUpButton* popup = row->toOutputPopup();
    // Without a selection the item data is missing and toInt() would return 0, which would pass
    // for a chosen destination.
    if (popup->currentIndex() < 0) return;
    const int T = popup->currentData().toInt();
    if (T == M->screen_index()) return;
    const Value request = Value::dictionary(
        {{"mixIndex", int64_t(M->mixIndex())}, {"screen_index", int64_t(T)}, {"screen_uuid", "no uuid"}});
    // The request is captured by value and so does not depend on the row or the mix still being
    // there. With this as the context object, Qt drops the call if the editor is destroyed first.
    QTimer::singleShot(kDestinationDelayMs, this, [this, request] { delayedConfigureMix_screen_uid(request); });
    // Tags from 100 up are capture cards, counted from 100, so tag 102 is card 2. Any lower tag
    // clears the genlock settings; a card keeps them and has its controls set from the stored
    // values.
    if (T < 100) {
      M->setBmd_genlock_master(false);
      M->setBmd_genlock_lock_to_master(false);
      M->setBmd_sync_group(0);
    } else {
      const MixSettings s = M->settings();
      if (QAbstractButton* b = row->toBMDGenlockSourceCheckbox()) b->setChecked(s.bmd_genlock_master);
      if (QAbstractButton* b = row->toBMDGenlockLockCheckbox()) b->setChecked(s.bmd_genlock_lock_to_master);
      if (HudPopUpButton* p = row->toBMDGenlockSyncGroupPopup()) p->setCurrentIndex(s.bmd_sync_group);
    }
    M->setHide_in_fullscreen(false);
  } else if (row->toOutputDecklinkPopup() && S == row->toOutputDecklinkPopup()) {
    const int T = row->toOutputPopup() ? row->toOutputPopup()->currentData().toInt() : 0;
    const OutputsEditorCaches& caches = ZvOutputsLightweightMonitor::caches();
    const Array cards = caches.sharedDeckLinkInterfaces.value_or(Array{});
    // The lower bound is tested first because T - 100 is cast to an unsigned type, where a
    // negative result would wrap to a huge index. Tag 101 reads cards[1].
    if (T >= 100 && size_t(T - 100) < cards.size()) {
      const Value& card = cards[size_t(T - 100)];
      const uint32_t before = M->settings().decklink_format;
      M->setDecklink_uid(ValueUInt64(card["DeckLinkUID"]));
      const std::string chosen = row->toOutputDecklinkPopup()->currentText().toStdString();
      if (const Array* modes = card["display_modes"].asArray()) {
        // The items of the mode pop-up carry a title and no data, so the chosen mode is found
        // again by comparing its title with the card's mode names.
        for (const Value& mode : *modes) {
          if (mode["name"].stringValue() != chosen) continue;
          const uint32_t code = FourCCFromString(mode["mode"].stringValue());
          if (code == before) return;
          M->setDecklink_format(code);
          M->setScreen_type(kScreenTypeCaptureCard);
          setSizeForDecklinkFormat(M);
          M->forceUpdate();
          break;
        }
      }
    }
    model.updateConfiguration();
    const int index = M->mixIndex();
    // Only the index is captured, so the delayed step has to look the mix up again when it runs.
    QTimer::singleShot(kIdentityDelayMs, this, [this, index] { delayedUpdateMix_screen_uid(index); });
  } else if (S == row->toGearButton()) {
    gearMenuMixIndex_ = M->mixIndex();
    popUp(gearMenu(), row->toGearButton());
  } else if (S == row->toMultiMixEditButton()) {
    // A click on an edit button while the mode is on ends it, whichever row the button is in. When
    // the mode starts, the item is selected before updateMultiMixState runs, because that method
    // finds the row to dress up through the selection.
    if (multiMixEditMode_) {
      multiMixEditMode_ = false;
    } else {
      multiMixEditMode_ = true;
      multiMixSelected_ = M->mixIndex();
      setSelectedItem(J);
    }
    updateMultiMixState();
  } else if (S == row->toMultiMixList()) {
    // The parser is given a test for whether a number belongs to an existing mix. The result is
    // stored as an array of integers, one of the two forms MembersOf reads.
    const std::vector<int> members = editorcmd::ParseMultiMixList(
        row->toMultiMixList()->text().toStdString(), [&model](int n) { return model.mixRectangleAtIndex(n) != nullptr; });
    Array stored;
    for (int n : members) stored.push_back(Value(int64_t(n)));
    M->setMulti_mix(Value(std::move(stored)));
    M->forceUpdate();
    model.updateConfiguration();
    updateMultiMixState();
  } else if (S == row->toMasteringPopup()) {
    // The index is tested as well as the tag: with nothing selected the data reads as 0, and that
    // would be stored as "no master".
    const int tag = row->toMasteringPopup()->currentData().toInt();
    if (row->toMasteringPopup()->currentIndex() < 0 || tag < 0) return;
    M->setMaster_num(uint32_t(tag));
    center.post(kZeloScreenUpdateNameNotification);
    RequestPrefsSave();
  } else if (auto* field = qobject_cast<VEditableTextField*>(S)) {
    if (field == row->toOriginX() || field == row->toOriginY() || field == row->toWidth() ||
        field == row->toHeight() || field == row->toRotation() || field == row->toOffsetX() ||
        field == row->toOffsetY()) {
      // numericEdit ends with its own addUndo, so returning here keeps the edit from reaching the
      // second one below.
      numericEdit(*row, M, field, J);
      return;
    }
  }
  addUndo("Change Output", S);  // nothing when nothing changed
}

// Handles one field per call. An origin, or the offset of a mix with a parent, becomes a distance
// for applyDeltasToMix; a size replaces the rectangle after a range check; a rotation takes the
// family into account. Each path that gets a number and is not refused ends in rereadMixes and
// addUndo.
void ZvMixBaseUI::numericEdit(MixItemView& row, const std::shared_ptr<MixRectangle>& M, VEditableTextField* S,
                              ZvOutputsMapViewItem* J) {
  MixRectangles& model = MixRectangles::shared();
  // 1. Text that is no number leaves the model as it is.
  const std::optional<double> V = editorcmd::NumberFromText(S->text().toStdString());
  if (!V) {
    tnLog_->w("not a number: '%@'", S->text().toStdString());
    rereadMixes();
    return;
  }
  // Only the origin and size fields use this rounded value, so 12.34 becomes 12.3. Rotation and
  // offsets read the unrounded number.
  const double value = editorcmd::RoundToTenth(*V);
  // 2.
  MixRect R = M->rect();
  // A typed origin is measured from the first corner, not from the box round the mix. When the two
  // differ the corner is rounded to whole units: with corner x 100.4 and box x 80, Pv.x is 100,
  // and typing 150 gives dx = 50.
  MixPoint Pv = M->worldVerts()[0];
  const MixRect W0 = M->worldrect();
  if (Pv.x != W0.x || Pv.y != W0.y) Pv = {editorcmd::RoundHalfAway(Pv.x), editorcmd::RoundHalfAway(Pv.y)};
  // 3.
  double dx = 0, dy = 0;
  if (S == row.toOriginX()) {
    // The change to R only makes it differ from the mix's rectangle, which opens step 5; the move
    // itself uses dx and dy. Typing the value Pv already has gives 0 and moves nothing.
    dx = value - Pv.x;
    R.x += dx;
  } else if (S == row.toOriginY()) {
    dy = value - Pv.y;
    R.y += dy;
  } else if (S == row.toWidth()) {
    R.width = value;
  } else if (S == row.toHeight()) {
    R.height = value;
  }
  // 4.
  if (S == row.toRotation()) {
    // An entry of 400 is taken as 360. The comparison below is between floats, so entering the
    // present angle changes nothing.
    const float A = std::clamp(float(*V), -360.0f, 360.0f);
    if (A != M->mixRotation()) {
      // A mix with children or a parent cannot just take the new angle, because its relatives'
      // places depend on it. A mix on its own turns directly.
      if (!M->children().empty() || M->parent() != 0) {
        rotateAndPreserveChildren(A, M, S);
      } else {
        M->setMix_rotation(A);
        M->recalculate();
        M->forceUpdate();
      }
      S->setText(QString::fromStdString(StringWithFormat("%.2f\u00B0", A)));
    }
  }
  // The item holds the geometry of the last row fill, which serves as the start of the move;
  // without an item the model's present values stand in.
  const MixRect Wj = J ? J->mix_worldrect : M->worldrect();
  const MixRect Bj = J ? J->mix_world_bounds : M->mixWorldBounds();
  const MixPoint Oj = J ? J->mix_offset : M->settings().mix_offset;
  // 5.
  if (!(R == M->rect())) {
    if (S == row.toOriginX() || S == row.toOriginY()) {
      applyDeltasToMix(M, {dx, dy}, 0, Wj, Bj, Oj, M->worldVerts(), nullptr, kMainMapType);
    } else {
      // The allowed area is the global surface widened by the mix's bounds on every side. With a
      // surface of {0, 0, 1920, 1080} and bounds of 400 by 300 it runs from -400 to 2320 across
      // and from -300 to 1380 down, so a mix may sit just outside an edge.
      const MixRect ui = model.uiMaxRect();
      const MixRect b = M->mixWorldBounds();
      const MixRect allowed =
          ui.unionWith({-b.width, -b.height, b.width, b.height}).unionWith({ui.width, ui.height, b.width, b.height});
      // The check comes before setRect, so a refused size leaves the model untouched, and
      // rereadMixes puts the old numbers back into the fields.
      if (const std::optional<std::string> error = MixRectangles::isRectInvalid(R, MixRectangles::minSize(), allowed)) {
        showOverlayMessage(kTooFarOutside, S);
        tnLog_->w("%@", *error);
        rereadMixes();
        return;
      }
      M->setRect(R);
      M->recalculate();
      M->forceUpdate();
      // On a capture card the format decides the size and may override what was typed. The
      // rectangle is read again afterwards and the user is told when it differs from the entry.
      if (M->settings().screen_type == kScreenTypeCaptureCard) {
        setSizeForDecklinkFormat(M);
        const MixRect after = M->rect();
        if (after.width != R.width || after.height != R.height) showOverlayMessage(kCardSizeMismatch, S);
      }
    }
  }
  // 6.
  if (S == row.toOffsetX() || S == row.toOffsetY()) {
    const bool isX = S == row.toOffsetX();
    // For a mix with a parent the field means the distance between the two world rectangles. With
    // the parent at x 100 and the mix at 250, O.x is 150; typing 200 moves the mix by 50 and
    // leaves y alone. Without a parent the number replaces the stored offset directly.
    if (M->parent() != 0) {
      const MixRect pw = J ? J->mix_parent_worldrect : MixRect{};
      const MixPoint O{Wj.x - pw.x, Wj.y - pw.y};
      MixPoint O2 = O;
      (isX ? O2.x : O2.y) = *V;
      applyDeltasToMix(M, P(Minus(O2, O)), 0, Wj, Bj, Oj, M->worldVerts(), nullptr, kSelectedOutputMapType);
    } else {
      MixPoint offset = Oj;
      (isX ? offset.x : offset.y) = *V;
      mixAdjustOffset(M, offset, {0, 0}, false);
    }
  }
  // 7.
  rereadMixes();
  addUndo("Change Output", S);  // nothing when nothing changed
}

// ===================== Turning a family =====================

void ZvMixBaseUI::rotateAndPreserveChildren(float theta, const std::shared_ptr<MixRectangle>& M, QObject* sender) {
  // Every member gets the angle theta itself, not theta added to its own. Its first corner is then
  // put where the turn about C carries it, in two moves: first to C - t, with t the
  // corner-to-centre vector taken out of the mix's old transform, then to C plus the new transform
  // of -t.
  if (!M) return;
  (void)sender;
  // 1.
  const MixPoint C = M->parent() != 0 ? Centre(M->mixWorldBounds()) : Centre(M->worldrect());
  // Kept for step 6, where a mix that has a parent must start its own turn from the old angle.
  const float theta0 = M->mixRotation();
  // 2.
  std::vector<std::shared_ptr<MixRectangle>> F;
  // The family goes two levels deep, and each child stands before its own children. In step 5 a
  // grandchild's corner is therefore read after its parent has been moved.
  for (const auto& child : M->children()) {
    F.push_back(child);
    for (const auto& grandchild : child->children()) F.push_back(grandchild);
  }
  struct Member {
    std::shared_ptr<MixRectangle> f;
    MixPoint V0, B;
  };
  std::vector<Member> members;
  // 3.
  if (!F.empty()) {
    snapMode_ = 1;
    for (const auto& f : F) {
      // The corner and the transform must be taken while M still has its old angle. After step 4
      // transformFromWorld would use the new one and B would be wrong.
      Member m{f, f->worldVerts()[0], {}};
      const MixPoint W = Minus(C, m.V0);
      MixPoint t = W;
      M->transformFromWorld(t);
      m.B = Minus(W, t);
      f->setMix_rotation(theta);
      members.push_back(m);
    }
  }
  // 4.
  M->setMix_rotation(theta);
  // The members are corrected against the mix's new transform, so it has to be recalculated before
  // the loop below.
  M->recalculate();
  M->forceUpdate();
  // 5.
  const auto moveBy = [this](const std::shared_ptr<MixRectangle>& f, const MixPoint& d, OutputsMapViewOps* view) {
    applyDeltasToMix(f, P(d), 0, f->worldrect(), f->mixWorldBounds(), f->settings().mix_offset, f->worldVerts(), view,
                     kMainMapType);
  };
  for (const Member& m : members) {
    m.f->recalculate();
    m.f->forceUpdate();
    const MixPoint V1 = m.f->worldVerts()[0];
    // V0 - V1 undoes the shift caused by the new angle, and B adds the correction for the old
    // transform. Since B = (C - V0) - t, the corner lands on C - t.
    moveBy(m.f, Plus(Minus(m.V0, V1), m.B), nullptr);
    m.f->recalculate();
    const MixPoint V2 = m.f->worldVerts()[0];
    // Measured again instead of computed, so the second move starts from where the first one
    // really left the corner.
    const MixPoint U = Minus(V2, C);
    MixPoint t = U;
    M->transformToWorld(t);
    moveBy(m.f, Minus(t, U), toMapView());
    m.f->recalculate();
    m.f->forceUpdate();
  }
  // 6.
  if (M->parent() != 0) {
    // rotateChild records the start corner and the old transform itself, so the old angle has to
    // be back in place before the call.
    M->setMix_rotation(theta0);
    M->recalculate();
    M->forceUpdate();
    rotateChild(theta, M, sender);
  }
  // 7.
  if (!members.empty() && updateShouldSnapState(false, false)) {
    // A move of zero length in mode 2 lets each member go through applyDeltasToMix once more with
    // the map view. The mode is set anew here because rotateChild leaves it at 0.
    snapMode_ = 2;
    for (const Member& m : members) {
      moveBy(m.f, {0, 0}, toMapView());
      m.f->recalculate();
      m.f->forceUpdate();
    }
  }
  // 8.
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()})
    if (map) map->clearSnapLines();
  updateShouldSnapState(true, false);
  // The mode is a member of the editor, so a value left over from the turn would also govern the
  // next ordinary move.
  snapMode_ = 0;
}

// Turns one mix about the centre of its own world bounds with the same two moves as its family
// gets. The mix must still have its old angle on entry, and its children are not touched here.
void ZvMixBaseUI::rotateChild(float theta, const std::shared_ptr<MixRectangle>& M, QObject* sender) {
  if (!M) return;
  (void)sender;
  const MixPoint C = Centre(M->mixWorldBounds());
  snapMode_ = 1;
  const MixPoint V0 = M->worldVerts()[0];
  const MixPoint W = Minus(C, V0);
  MixPoint t = W;
  M->transformFromWorld(t);
  // The part of the vector that the old transform accounts for. It is 0 when that transform leaves
  // the vector as it is.
  const MixPoint B = Minus(W, t);
  M->setMix_rotation(theta);
  M->recalculate();
  M->forceUpdate();
  const auto moveBy = [this, &M](const MixPoint& d, OutputsMapViewOps* view) {
    applyDeltasToMix(M, P(d), 0, M->worldrect(), M->mixWorldBounds(), M->settings().mix_offset, M->worldVerts(), view,
                     kMainMapType);
  };
  const MixPoint V1 = M->worldVerts()[0];
  // Brings the corner to C - t; the second move below then applies the new transform to that
  // vector about C.
  moveBy(Plus(Minus(V0, V1), B), nullptr);
  M->recalculate();
  M->forceUpdate();
  const MixPoint V2 = M->worldVerts()[0];
  const MixPoint U = Minus(V2, C);
  MixPoint u = U;
  M->transformToWorld(u);
  moveBy(Minus(u, U), toMapView());
  M->recalculate();
  M->forceUpdate();
  if (updateShouldSnapState(false, false)) {
    snapMode_ = 2;
    moveBy({0, 0}, toMapView());
    M->recalculate();
    M->forceUpdate();
  }
  for (OutputsMapViewOps* map : {toMapView(), toSelectedOutputMapView()})
    if (map) map->clearSnapLines();
  updateShouldSnapState(true, false);
  snapMode_ = 0;
}

// ===================== The multi-mix state of the rows =====================

void ZvMixBaseUI::updateMultiMixState() {
  MixRectangles& model = MixRectangles::shared();
  std::shared_ptr<MixRectangle> S;
  ZvOutputsMapViewItem* selected = selectedItem(&S);
  MixItemView* selectedRow = selected ? selected->mixItemView() : nullptr;
  const ColorRef green = Color::colorWithCalibratedRed(0, 1, 0, 1);
  // 1.
  if (multiMixEditMode_ && selectedRow) {
    if (QAbstractButton* b = selectedRow->toMultiMixEditButton()) {
      b->setChecked(true);
      SetButtonColor(b, QColor(Qt::green));
    }
    if (HudLabel* l = selectedRow->toMultiMixLabel()) {
      l->setText("editing mode: click on other mixes\nto add/remove them from this Multi Mix");
      l->setTextColor(green);
    }
    if (VEditableTextField* f = selectedRow->toMultiMixList()) f->setEnabled(true);
  }
  // S was filled in by selectedItem above. Without a selected mix the list is empty and no row is
  // marked as a member.
  const std::vector<int> selectedMembers = MembersOf(S);
  // 2.
  for (const auto& item : mapViewItems_) {
    MixItemView* row = item->mixItemView();
    if (!row) continue;
    const std::shared_ptr<MixRectangle> X = model.mixRectangleAtIndex(row->mixIndex());
    row->setIsMultiMixMember(X && std::find(selectedMembers.begin(), selectedMembers.end(), X->mixIndex()) !=
                                      selectedMembers.end());
    // Numbers of mixes that no longer exist are left out of the shown text only; the stored list
    // keeps them.
    if (X && X->multiMix()) {
      std::vector<int> present;
      for (int n : MembersOf(X))
        if (model.mixRectangleAtIndex(n)) present.push_back(n);
      if (VEditableTextField* f = row->toMultiMixList()) f->setText(QString::fromStdString(editorcmd::MultiMixListText(present)));
    }
    if (multiMixEditMode_) {
      row->setIsMultiMixEditMode(true);
      // A row that is itself a multi-mix is not selectable, so it is not offered as a member of
      // another one.
      row->setIsMultiMixSelectable(X && !X->multiMix());
    } else {
      row->setIsMultiMixEditMode(false);
      row->setIsMultiMixSelectable(false);
      if (X && X->multiMix()) {
        if (QAbstractButton* b = row->toMultiMixEditButton()) {
          b->setChecked(false);
          SetButtonColor(b, std::nullopt);
        }
        if (HudLabel* l = row->toMultiMixLabel()) {
          l->setText("<-- click edit to add/remove mixes");
          l->setTextColor(Color::veryDimTextColor());
        }
        if (VEditableTextField* f = row->toMultiMixList()) f->setEnabled(false);
      }
    }
  }
  // 3.
  if (toOutputList_) toOutputList_->update();
  if (OutputsMapViewOps* map = toMapView()) {
    map->setNeedsFullRedraw();
    map->setNeedsDisplay(true);
  }
}

}  // namespace zelo
