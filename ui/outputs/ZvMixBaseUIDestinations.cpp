// Configuration of existing mixes that is not a plain field edit: a new
// destination with its conflict checks and the later display identity
// update, a capture-card output's size, the option menu behind a row's gear
// button, the global surface's size and window options, and the index and
// colour dialog.
#include <QAction>
#include <QTimer>
#include <algorithm>

#include "app/Alerts.h"
#include "core/StringFormat.h"
#include "core/ValueNumbers.h"
#include "outputs/model/MixRectangle.h"
#include "outputs/screens/ZeloScreen.h"
#include "platform/NotificationCenter.h"
#include "ui/outputs/EditorCommands.h"
#include "ui/outputs/EditorDialogs.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/OutputsMonitor.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"

namespace zelo {

namespace {

// Time between a change of destination and the comparison of the stored display identity with the
// real one.
constexpr int kIdentityDelayMs = 500;

// Editor-wide: the mix whose identity must follow even an absent display,
// and the second mix of a swap.
int gPendingScreenUidMix = 0;
int gPendingScreenUidSwapMix = 0;

// Gives an empty array when no card list has been cached. The list is returned by value, so a
// caller that points into it must keep the array alive, as delayedConfigureMix_screen_uid() does
// with its local copy.
Array Cards() { return ZvOutputsLightweightMonitor::caches().sharedDeckLinkInterfaces.value_or(Array{}); }

// The tick shows the setting at the time the menu is built. The tag goes back to onMixGearMenu(),
// which changes the model.
QAction* OptionItem(QMenu& menu, const char* title, int tag, const char* tip, bool checked, bool enabled) {
  QAction* a = menu.addAction(title);
  a->setData(tag);
  if (tip) a->setToolTip(tip);
  a->setCheckable(true);
  a->setChecked(checked);
  a->setEnabled(enabled);
  return a;
}

}  // namespace

int ZvMixBaseUI::pendingScreenUidMix() { return gPendingScreenUidMix; }
int ZvMixBaseUI::pendingScreenUidSwapMix() { return gPendingScreenUidSwapMix; }

// ===================== Destinations =====================

void ZvMixBaseUI::delayedConfigureMix_screen_uid(const Value& request) {
  // The destination number has ranges: below 1 is no display, 1 to 98 a display, 99 network video,
  // and from 100 on a capture card, with 100 as the first card.
  MixRectangles& model = MixRectangles::shared();
  const std::shared_ptr<MixRectangle> M = model.mixRectangleAtIndex(ValueInt32(request["mixIndex"]));
  // 1.
  if (!M) return;
  markUndo();
  // The number is compared with the mix's present one, so choosing the same display again takes
  // the short path in step 4, which only asks for the identity to be taken over anew.
  const int D = ValueInt32(request["screen_index"]);
  // 2.
  if (D == 99) gPendingScreenUidMix = M->mixIndex();
  if (D != M->screen_index()) {
    // 3.
    std::shared_ptr<MixRectangle> other;
    // Values of 0 and below can be shared by many mixes, so a conflict is looked for only among
    // real destinations.
    if (D > 0)
      for (const auto& m : mixes())
        if (m != M && m->screen_index() == D) other = m;
    // A capture card output is not swapped; the choice is refused and the rows are read again from
    // the model, which still holds the old destination.
    if (other && D >= 100) {
      AlertRequest alert;
      alert.message = "Already Assigned";
      alert.informative = StringWithFormat("Another output '%@' (%03d) is already assigned to this Blackmagic Output",
                                           other->name(), other->mixIndex());
      alert.buttons = {"OK"};
      CurrentAlertPresenter().runAlert(alert);
      rereadMixes();
      return;
    }
    if (other) {
      AlertRequest alert;
      alert.message = "Swap Displays?";
      alert.informative = StringWithFormat("Another output '%@' (%03d) is already assigned to display #%d",
                                           other->name(), other->mixIndex(), D);
      alert.buttons = {"Swap Displays", "Cancel"};
      alert.escapeButton = 1;
      // Cancelling leaves both mixes as they were, because nothing has been written yet.
      if (CurrentAlertPresenter().runAlert(alert).response != kAlertFirstButton) {
        rereadMixes();
        return;
      }
      // The settings of M are copied before step 5 overwrites them. With M on display 2 and the
      // other output on 3, choosing 3 moves the other to 2 and then M to 3.
      const MixSettings s = M->settings();
      other->setScreen_uuid(s.screen_uuid);
      // If M had no display to give away, the other output gets -1 when it is top-level and 0 when
      // it is a child.
      other->setScreen_index(s.screen_index >= 1 ? s.screen_index : (other->parent() == 0 ? -1 : 0));
      other->setScreen_type(s.screen_type);
      other->setDecklink_uid(s.decklink_uid);
      other->setDecklink_format(s.decklink_format);
      const int index = M->mixIndex();
      QTimer::singleShot(kIdentityDelayMs, this, [this, index] { delayedUpdateMix_screen_uid(index); });
      gPendingScreenUidMix = M->mixIndex();
      // The partner is noted so that the delayed run for M also updates its identity.
      gPendingScreenUidSwapMix = other->mixIndex();
    }
    // A display number that is not in the known set has no identity to offer yet. Marking the mix
    // lets the later run drop the old identity instead of keeping it.
    if (D >= 1 && D <= 98 && !screen_uidIndexSet_.count(D)) gPendingScreenUidMix = M->mixIndex();
  } else if (D > 0) {
    // 4.
    gPendingScreenUidMix = M->mixIndex();
  }
  // 5.
  M->setScreen_index(D);
  M->setScreen_uuid(request["screen_uuid"].stringValue());
  const Array cards = Cards();
  if (D < 100) {
    // 6.
    M->setDecklink_uid(0);
    // The card identity is cleared just above, so a mix that leaves a capture card keeps no link
    // to it.
    M->setScreen_type(D == 99 ? kScreenTypeNetworkVideo : kScreenTypeDisplay);
  } else if (size_t(D - 100) < cards.size()) {
    // 7.
    const Value& card = cards[size_t(D - 100)];
    // 100 is taken off to get the position in the card list, so 101 is the second card. A number
    // beyond the list skips this branch and leaves type and card identity unchanged.
    M->setDecklink_uid(ValueUInt64(card["DeckLinkUID"]));
    M->setScreen_type(kScreenTypeCaptureCard);
    const Array* modes = card["display_modes"].asArray();
    const uint32_t format = M->settings().decklink_format;
    // The present format is kept when the new card offers it as well; otherwise the card's first
    // mode is taken. A card without modes leaves the format alone.
    const bool known = modes && std::any_of(modes->begin(), modes->end(), [format](const Value& m) {
                         return FourCCFromString(m["mode"].stringValue()) == format;
                       });
    if (!known && modes && !modes->empty()) {
      M->setDecklink_format(FourCCFromString((*modes)[0]["mode"].stringValue()));
      M->forceUpdate();
    }
    // Called after the format is settled, because the size is looked up by card and format.
    setSizeForDecklinkFormat(M);
  }
  // 8.
  model.updateConfiguration();
  // The index is carried into the delayed call, which looks the mix up again and so copes with its
  // deletion in between.
  const int index = M->mixIndex();
  QTimer::singleShot(kIdentityDelayMs, this, [this, index] { delayedUpdateMix_screen_uid(index); });
  addUndo("Change Output", nullptr);  // nothing when nothing changed
}

void ZvMixBaseUI::delayedUpdateMix_screen_uid(std::optional<int> N) {
  MixRectangles& model = MixRectangles::shared();
  // 1.
  const std::shared_ptr<MixRectangle> M = N ? model.mixRectangleAtIndex(*N) : nullptr;
  // 2.
  if (M) {
    const MixSettings s = M->settings();
    const uint64_t R = s.screen_real_uid;
    if (R != s.screen_uid) {
      // The identity is replaced when a real display is present, when no display is wanted, or
      // when this mix was marked by a new choice. A mix on display 2 with stored identity 5 keeps
      // the 5 while the display is unplugged, unless the user has just chosen a destination.
      if (R != 0 || s.screen_index < 1 || M->mixIndex() == gPendingScreenUidMix ||
          M->mixIndex() == gPendingScreenUidSwapMix) {
        markUndo();
        M->setScreen_uid(R);
        tnLog_->i("updating mix %d screen_uid to %llu", M->mixIndex(), static_cast<unsigned long long>(R));
        // The error count belonged to the former display, so it starts again at 0.
        M->setScreen_errors(0);
        addUndo("Change Output", nullptr);
      } else {
        // A display that is merely absent is not forgotten.
        tnLog_->i("mix %d screen_uid %llu not found", M->mixIndex(), static_cast<unsigned long long>(s.screen_uid));
      }
    }
  }
  // 3.
  const int swap = gPendingScreenUidSwapMix;
  // The partner of a swap is handled by one nested call. There the swap index equals the mix
  // itself, which ends the recursion. The value was copied to a local first, as the nested call
  // clears the shared one.
  if (swap != 0 && M && M->mixIndex() != 0 && swap != M->mixIndex()) delayedUpdateMix_screen_uid(swap);
  // 4. A run for no mix (after a screen change) leaves a swap in flight
  // pending: its own run follows.
  if (N) {
    gPendingScreenUidMix = 0;
    gPendingScreenUidSwapMix = 0;
  }
  // The rows are read again even when no identity changed, so warnings follow the present state of
  // the displays.
  rereadMixes();
  if (ZvOutputsLightweightMonitor* monitor = ZvOutputsLightweightMonitor::instance()) monitor->delayedUpdate();
}

void ZvMixBaseUI::setSizeForDecklinkFormat(const std::shared_ptr<MixRectangle>& M) {
  if (!M) return;
  const MixSettings s = M->settings();
  // Other kinds of output keep the size the user gave them.
  if (s.screen_type != kScreenTypeCaptureCard) return;
  for (const Value& card : Cards()) {
    if (ValueUInt64(card["DeckLinkUID"]) != s.decklink_uid) continue;
    const Array* modes = card["display_modes"].asArray();
    if (!modes) continue;
    for (const Value& mode : *modes) {
      if (FourCCFromString(mode["mode"].stringValue()) != s.decklink_format) continue;
      const MixRect r = M->rect();
      // Only the size comes from the card's mode; the position is kept.
      M->setRect({r.x, r.y, double(ValueInt32(mode["deckLinkWidth"])), double(ValueInt32(mode["deckLinkHeight"]))});
    }
  }
  // Runs for a capture card output even if no mode matched; the rectangle is then unchanged.
  M->recalculate();
}

// ===================== The option menu =====================

std::unique_ptr<QMenu> ZvMixBaseUI::gearMenu() {
  auto menu = std::make_unique<QMenu>("Mix Menu");
  menu->setObjectName("Mix Menu");
  const std::shared_ptr<MixRectangle> M = MixRectangles::shared().mixRectangleAtIndex(gearMenuMixIndex_);
  // The mix editor and a mix that no longer exists both get an empty menu, not a null pointer.
  if (!isOutputsUI_ || !M) return menu;
  const MixSettings s = M->settings();
  OptionItem(*menu, "Show HUD", 200, nullptr, s.showHUD, true);
  menu->addSeparator();
  // Greyed unless the output is network video or a capture card; onMixGearMenu() applies the same
  // condition when it writes the flag.
  OptionItem(*menu, "Hide Output in Fullscreen Mode", 201,
             "Hide NDI or Blackmagic output window when Zelo is in fullscreen mode", s.hide_in_fullscreen,
             s.screen_type == kScreenTypeNetworkVideo || s.screen_type == kScreenTypeCaptureCard);
  OptionItem(*menu, "Force Update in Fullscreen Mode", 202,
             "Force video output with no associated display to update even when Zelo is in fullscreen mode",
             s.screen_update_fs, !ZvOutputsIFDEFs::isFullScreen());
  menu->addSeparator();
  menu->addAction("Full Screen Fit Mode:")->setEnabled(false);
  OptionItem(*menu, "Fit Mode Center (Default)", 0, "Don't adjust source dimensions, just center in output",
             s.fitMode == 0, true);
  OptionItem(*menu, "Fit Mode Underscan", 1, "Fit largest source dimension to output, letterbox or pillarbox as required",
             s.fitMode == 1, true);
  OptionItem(*menu, "Fit Mode Overscan", 2, "Fit smallest source dimension to output, image may be clipped",
             s.fitMode == 2, true);
  OptionItem(*menu, "Fit Mode Anamorphic", 3,
             "Scale both source dimensions to fit screen, image aspect ratio may be distorted", s.fitMode == 3, true);
  menu->addSeparator();
  QMenu* groups = menu->addMenu("Set Window Group");
  groups->setObjectName("Screen Group Sub Menu");
  groups->menuAction()->setToolTip("Add screen to a group of screens that are moved together on the desktop");
  OptionItem(*groups, "Off", 4, "Turn off display grouping for this desktop window", s.screen_group == 0, true);
  for (int g = 1; g <= 8; ++g) {
    const std::string title = StringWithFormat("Window Group %d", g);
    const std::string tip =
        StringWithFormat("Add this window to group %d. All windows in a group move together on the desktop", g);
    // Tag 4 is Off and 4 + g is group g, so group 3 has tag 7. onMixGearMenu() takes the 4 off
    // again.
    OptionItem(*groups, title.c_str(), 4 + g, tip.c_str(), s.screen_group == g, true);
  }
  // Only enabled actions are connected. The heading of the fit modes carries no tag, which would
  // read as 0 and be taken for the default fit mode. The group submenu is walked as well, since
  // its entries are not in the main list.
  for (QMenu* m : {menu.get(), groups})
    for (QAction* a : m->actions())
      if (!a->menu() && !a->isSeparator() && a->isEnabled())
        connect(a, &QAction::triggered, this, [this, a] { onMixGearMenu(a); });
  return menu;
}

void ZvMixBaseUI::onMixGearMenu(QAction* item) {
  if (!item) return;
  MixRectangles& model = MixRectangles::shared();
  // The mix is the one whose gear button was used, held in gearMenuMixIndex_; it need not be the
  // selected one.
  const std::shared_ptr<MixRectangle> M = model.mixRectangleAtIndex(gearMenuMixIndex_);
  // 1.
  if (!M) return;
  markUndo();
  const int T = item->data().toInt();
  // The toggles below invert the value read here from the model, not the tick of the menu entry.
  const MixSettings s = M->settings();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  if (T >= 0 && T <= 3) {
    // 2.
    M->setFitMode(T);
    M->forceUpdate();
    model.updateConfiguration();
  } else if (T >= 4 && T <= 12) {
    // 3.
    M->setScreen_group(T - 4);
    M->forceUpdate();
  } else if (T == 200) {
    // 4.
    M->setShowHUD(!s.showHUD);
    M->forceUpdate();
  } else if (T == 201) {
    // 5.
    const bool stream = s.screen_type == kScreenTypeNetworkVideo || s.screen_type == kScreenTypeCaptureCard;
    // For an output that is neither network video nor a capture card the flag is set to false and
    // not flipped.
    M->setHide_in_fullscreen(stream ? !s.hide_in_fullscreen : false);
    M->forceUpdate();
    // Posted after the flag is written, so that observers read the new value.
    center.post(kZeloScreenUpdateHideInFullscreenNotification);
  } else if (T == 202) {
    // 6.
    M->setScreen_update_fs(!s.screen_update_fs);
    M->forceUpdate();
    center.post(kZeloScreenUpdateForceUpdateInFullscreenNotification);
  }
  // 7.
  rereadMixes();
  addUndo("Change Output", nullptr);  // nothing when nothing changed
}

// ===================== The global surface =====================

void ZvMixBaseUI::onEditSurface(QObject* sender) {
  MixRectangles& model = MixRectangles::shared();
  auto* field = qobject_cast<VEditableTextField*>(sender);
  if (!field || (field != toSurfaceWidth_ && field != toSurfaceHeight_)) return;
  // 1.
  const MixRect world = model.worldRect();
  const std::optional<double> entered = editorcmd::NumberFromText(field->text().toStdString());
  // Text that is not a number is dropped; reading the rows again puts the present size back into
  // the field.
  if (!entered) {
    rereadMixes();
    return;
  }
  // Starts from the present surface, so only the edited side changes. The entry is bounded before
  // the cast to keep the conversion in range, and fractions are cut: "1920.7" gives 1920.
  MixRect r = world;
  (field == toSurfaceWidth_ ? r.width : r.height) = double(int64_t(std::clamp(*entered, -1e9, 1e9)));
  // 2.
  const MixRect limit{0, 0, 16384, 16384};
  r = model.constrainRectOrigin(r, MixRectangles::minSize(), limit);
  // The size is bounded after the origin, so both the smallest size and the limit of 16384 hold
  // for the rectangle that is compared and stored.
  r = MixRectangles::constrainRectSize(r, MixRectangles::minSize(), limit);
  // 3.
  if (r == world) {
    // Nothing is recorded when the bounded result equals the present surface, but the field may
    // still show the text as typed and is refreshed.
    rereadMixes();
    return;
  }
  // 4.
  markUndo();
  // On an error no undo step is added, and the configuration and the rows are brought back in line
  // with the model.
  if (const std::optional<std::string> error = model.setWorldRect(r)) {
    tnLog_->e("Cannot edit global surface size.  Error: %@", *error);
    model.updateConfiguration();
    rereadMixes();
    return;
  }
  model.updateConfiguration();
  rereadMixes();
  addUndo("Change Global Surface Size", sender);
  zoomToSurface(true);
}

void ZvMixBaseUI::onSurfaceOption(QObject* sender) {
  MixRectangles& model = MixRectangles::shared();
  markUndo();
  const std::shared_ptr<MixRectangle> surface = model.mixRectangleAtIndex(kGlobalSurfaceMix);
  std::string name;
  if (sender == toSurfaceWindow_) {
    // 1.
    if (!surface) return;
    // -1 shows the surface in a window without a display, and 0 shows none.
    surface->setScreen_index(toSurfaceWindow_->isChecked() ? -1 : 0);
    name = "Show Global Surface window";
  } else if (sender == toWindowScalePercent_surface_) {
    // 2.
    if (!surface) return;
    const std::optional<double> entered =
        editorcmd::NumberFromText(toWindowScalePercent_surface_->currentText().toStdString());
    if (!entered) {
      rereadMixes();
      return;
    }
    const float scale = editorcmd::SurfaceWindowScale(*entered);
    // Choosing the same scale again ends here, so no empty step reaches the undo list.
    if (scale == surface->settings().screen_wscale) return;
    surface->setScreen_wscale(scale);
    surface->forceUpdate();
    name = "surface window scale %";
  } else if (sender == toWindowScalePercent_default_) {
    // 3.
    const std::optional<double> entered =
        editorcmd::NumberFromText(toWindowScalePercent_default_->currentText().toStdString());
    if (!entered) {
      rereadMixes();
      return;
    }
    const int percent = editorcmd::DefaultWindowScale(int64_t(std::clamp(*entered, -1e9, 1e9)));
    // The value is unchanged, but the surface is still updated. No undo step follows.
    if (percent == ZvOutputsIFDEFs::win_scale()) {
      if (surface) surface->forceUpdate();
      return;
    }
    ZvOutputsIFDEFs::set_win_scale(percent);
    // The default scale is kept outside the mixes, so it can be changed without a global surface;
    // the surface is refreshed only if there is one.
    if (surface) surface->forceUpdate();
    name = "default window scale %";
  } else {
    // 5. The automatic resize: the model reads its setting before the update.
    if (sender == toAutoResizeSurface_) model.setUiAutoresizeSurface(toAutoResizeSurface_->isChecked());
    // This branch also serves senders not named above. They just bring the configuration up to
    // date, and the undo step gets an empty name.
    model.updateConfiguration();
    rereadMixes();
    addUndo("", sender);
    return;
  }
  // 4.
  ZvOutputsIFDEFs::updateConfiguration(true);
  rereadMixes();
  addUndo(name, sender);
}

// ===================== The index and colour dialog =====================

void ZvMixBaseUI::editMixIndexDialog() {
  std::shared_ptr<MixRectangle> M;
  // The dialog needs a selected mix other than the global surface. The mix editor also refuses
  // outputs, which can be renumbered only in their own editor.
  selectedItem(&M);
  // 1.
  if (!M || M->mixIndex() == kGlobalSurfaceMix || (!isOutputsUI_ && M->isOutput())) return;
  if (!indexDialog_) makeIndexDialog();
  IndexDialog& d = *indexDialog_;
  // 2.
  d.toNewMixIndex->setText(QString::number(M->mixIndex()));
  // 3.
  if (QWidget* base = getBaseView(); base && base->window() && outputListScrollView_) {
    // Same placement as the matrix dialog: the lower edges of dialog and row list meet, and the
    // top is kept at 0 or below it on the screen.
    const QPoint origin = outputListScrollView_->mapTo(base->window(), QPoint(0, outputListScrollView_->height()));
    const QPoint w = base->window()->geometry().topLeft();
    d.window->move(w.x() + origin.x(), std::max(0, w.y() + origin.y() - d.window->height()));
  }
  d.window->setWindowTitle(QString::fromStdString(StringWithFormat("Change Mix Index %03d", M->mixIndex())));
  // 4.
  const MixSettings s = M->settings();
  // A mix without a stored colour shows the default MixColor in the well. Nothing is written to
  // the mix by opening the dialog.
  const MixColor c = s.customColor.value_or(MixColor{});
  d.toCustomColorWell->setColor(QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)));
  d.toCustomColorEnableCheckbox->setChecked(s.customColorEnable);
  // 5.
  d.window->exec();
}

void ZvMixBaseUI::editMixIndex(QObject* sender) {
  // Only the OK button gets through, so the index is applied on confirmation, while the colour
  // controls act at once through customColorAction().
  if (!indexDialog_ || sender != indexDialog_->toOKChangeMixIndex) return;
  IndexDialog& d = *indexDialog_;
  MixRectangles& model = MixRectangles::shared();
  std::shared_ptr<MixRectangle> M;
  selectedItem(&M);
  const auto close = [&d] {
    d.window->done(QDialog::Accepted);
    d.window->hide();
  };
  // The selection may be gone by the time OK is pressed; the dialog then closes without a change.
  if (!M) {
    close();
    return;
  }
  // 1.
  const std::optional<double> entered = editorcmd::NumberFromText(d.toNewMixIndex->text().toStdString());
  // Text that is not a number is replaced by the present index and the dialog stays open for
  // another try.
  if (!entered) {
    d.toNewMixIndex->setText(QString::number(M->mixIndex()));
    return;
  }
  const int64_t A = int64_t(std::clamp(*entered, -1e9, 1e9));
  // 2.
  if (A < 1 || A == M->mixIndex()) {
    // With the index unchanged or below 1 nothing is renumbered. The model is still saved, because
    // customColorAction() changes the colour without saving it.
    model.saveToDisk(false);
    ZvOutputsIFDEFs::remoteUpdate();
    close();
    return;
  }
  // 3.
  markUndo();
  // changeIndex() does the renumbering as part of this test and reports whether it worked. Numbers
  // from 1000 on are refused before it is called, which keeps the index to three digits. After a
  // refusal the dialog stays open with the old index.
  if (A >= 1000 || !M->changeIndex(int32_t(A))) {
    AlertRequest alert;
    alert.message = "Mix Already Exists";
    alert.informative = StringWithFormat("Cannot change mix index. Mix %03d already exists", int(A));
    alert.buttons = {"OK"};
    CurrentAlertPresenter().runAlert(alert);
    d.toNewMixIndex->setText(QString::number(M->mixIndex()));
    return;
  }
  // 4.
  model.updateConfiguration();
  addUndo("Change Mix Index", nullptr);
  // The row is looked up by the new number, so this has to follow the configuration update.
  setSelectedItem(itemForMixIndex(int(A)));
  model.saveToDisk(false);
  // 5.
  close();
}

void ZvMixBaseUI::customColorAction(QObject* sender) {
  if (!indexDialog_) return;
  std::shared_ptr<MixRectangle> M;
  selectedItem(&M);
  if (!M) return;
  if (sender == indexDialog_->toCustomColorEnableCheckbox) {
    // Takes effect immediately, without waiting for OK. The colour and its switch are stored
    // separately, so switching it off keeps the chosen colour.
    M->setCustomColorEnable(indexDialog_->toCustomColorEnableCheckbox->isChecked());
  } else if (sender == indexDialog_->toCustomColorWell) {
    const QColor c = indexDialog_->toCustomColorWell->color();
    // Components are passed as fractions from 0 to 1, the same form editMixIndexDialog() uses to
    // fill the well.
    M->setCustomColor(MixColor{c.redF(), c.greenF(), c.blueF(), c.alphaF()});
  } else {
    return;
  }
  M->forceUpdate();
  rereadMixes();
}

}  // namespace zelo
