// What happens when the operator works a value editor: typed values and
// relative changes, bumps, the slider, pop-ups, clearing, command-clicks
// and the keyboard between fields. Every change becomes a value edit event
// handed to each selected cell of the panel, inside the scene list's edit
// guard and the undo bracket. Main thread.
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/UserDefaults.h"
#include "platform/NotificationCenter.h"
#include "show/CueRecordBytes.h"
#include "show/FadeCode.h"
#include "show/FixtureCell.h"
#include "show/ParamScale.h"
#include "show/ZvUndoManager.h"
#include "ui/values/PanelEditHooks.h"
#include "ui/values/PanelRules.h"
#include "ui/values/ValueEditor.h"
#include "ui/values/ValueGroup.h"

namespace zelo::values {

namespace {

// The two modes below keep the bits of this one and add a single bit each: 0x4000 for library and
// file edits, 0x2000 for relative ones.
constexpr uint32_t kModeEdit = 6;
constexpr uint32_t kModeLibFile = 0x4006;
constexpr uint32_t kModeRelative = 0x2006;

// A null object and a widget without the property both give 0, which lies outside the tags that
// actionProc brackets for undo.
int tagOf(const QObject* o) {
  return o ? o->property("tag").toInt() : 0;
}

// A typed relative change ("+5", "-2") in a field's text, as the editor's
// formatter reads it.
std::optional<float> typedDelta(const std::string& text) {
  // A throwaway formatter does the parse, so the delta flags of the editor's own formatters stay
  // as they are.
  ValueEditorFormatter probe;
  std::optional<double> v;
  probe.getObjectValue(&v, text);
  if (!probe.isDelta) return std::nullopt;
  return probe.delta;
}

}  // namespace

int CurrentModifierFlags() {
  return static_cast<int>(QGuiApplication::keyboardModifiers());
}

void ValueEditor::connectActions() {
  // QComboBox emits activated when the user picks an item, not when code sets the index, so
  // refreshing the pop-up does not start an edit.
  if (popUp_) connect(popUp_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { actionProc(popUp_); });
  if (slider_) connect(slider_, &ValueEditorSlider::valueAction, this, [this](ValueEditorSlider* s) { actionProc(s); });
  for (HudButton* b : {clear_, bumpLeft_, bumpRight_, bumpLeftLibrary_, bumpRightLibrary_, mediaPicker_})
    if (b) connect(b, &QPushButton::clicked, this, [this, b] { actionProc(b); });
  // The field's own action carries no delta. Typed relative changes reach actionProc through
  // commitField, which doCommand calls for the keys seen by the event filter.
  for (VNumericTextField* f : {value_, library_, time_}) {
    if (!f) continue;
    f->setNumericDelegate(this);
    f->setFieldDelegate(this);
    f->setAction([this](VEditableTextField* field) { actionProc(field); });
    f->installEventFilter(this);
  }
}

// ---- New values and events ----

void ValueEditor::setNewValue(const std::string& text, bool send, uint32_t pbmode) {
  model_.markChanged();
  model_.currentValue = text;
  // Integer and yes/no parameters hand showValue the whole part as the number, so "12.7" gives 12;
  // the text itself is passed on unchanged.
  const double n = std::trunc(FieldTextFloatValue(text));
  if (model_.isCustomValue)
    setCustomValue(text);
  else
    showValue(text, model_.isInteger || model_.valueType == kCueValueYesNo ? n : FieldTextFloatValue(text));
  model_.updateSliderAndSummaryString();
  CueValueController* c = model_.controller;
  // Callers pass send as false when the controller already holds the value and the widgets just
  // have to follow it. Custom values are shown but not sent from here.
  if (send && c && !model_.isCustomValue) {
    ValueEditEvent e;
    e.setEditValue(true);
    e.setAbsoluteValue(static_cast<float>(FieldTextFloatValue(text)));
    buildAndSendEditEvent(e, pbmode);
  }
  // This comes after the send, so the pop-up follows the controller's text rather than the text
  // passed in. Without such a text, or without a matching item, the selection stays. Yes/no
  // pop-ups are left out.
  if (popUp_ && c && model_.valueType != kCueValueYesNo) {
    if (const std::string* shown = c->ValueText()) {
      const int index = popUp_->findText(QString::fromStdString(*shown));
      if (index >= 0) {
        // Keeps currentIndexChanged from reaching listeners while the selection is brought into
        // line with the controller.
        popUp_->blockSignals(true);
        popUp_->setCurrentIndex(index);
        popUp_->blockSignals(false);
      }
    }
  }
  if (c && model_.hasActiveSetMods && model_.fixture) {
    // The group gets the result either way: the warning's text, or an empty optional when there is
    // none.
    const std::optional<EffectControlLabel> warning = model_.fixture->updateActiveSetMods(c, send);
    if (auto* group = dynamic_cast<ValueGroup*>(parentWidget()))
      group->setSummaryWarning(warning ? std::optional<std::string>(warning->text) : std::nullopt);
  }
}

// An empty selection sends nothing, even though a fixture is given. With A and B selected and an
// editor on C, the list is replaced by C alone.
bool ValueEditor::buildAndSendEditEvent(ValueEditEvent& e, uint32_t pbmode, FixtureCell* fixture, int ident) {
  if (!fixture) return false;
  std::vector<FixtureCell*> cells = SelectedFixtureCells(*fixture);
  if (cells.empty()) return false;
  if (std::find(cells.begin(), cells.end(), fixture) == cells.end()) cells = {fixture};
  e.setPbmode(pbmode);
  e.setZvFixId(fixture->zvFixId());
  e.setControlIdent(ident);
  bool taken = false;
  for (FixtureCell* cell : cells) {
    // One event object serves all the cells, so the factor is set again before each send and
    // nothing left by the previous cell carries over.
    e.setFanFactor(1);
    if (cell && cell->sendEditEvent(e)) taken = true;
  }
  // The count is of cells addressed, not of cells that took the event: two cells with one taker
  // give true, a single cell gives true for a relative edit and false for an absolute one.
  return taken && (cells.size() >= 2 || (pbmode & ValueEditEvent::kModeRelative) != 0);
}

// The tool tip flag is raised here but not lowered; a caller that wants a fresh answer clears it
// first, as numericFieldApplyDelta does. The programme step runs whether or not a cell took the
// event.
void ValueEditor::buildAndSendEditEvent(ValueEditEvent& e, uint32_t pbmode) {
  CueValueController* c = model_.controller;
  if (!c) return;
  if (buildAndSendEditEvent(e, pbmode, model_.fixture, c->controlIdent)) model_.needsUpdateToolTip = true;
  postProcessZeloPlayerEdit();
}

void ValueEditor::postProcessZeloPlayerEdit() {
  // Other fixtures, and editors without a panel, have nothing to fold into the programme scene.
  if (!model_.fixture || !IsProgramFixture(model_.fixture) || !panel_) return;
  const PanelEditHooks& h = GetPanelEditHooks();
  std::shared_ptr<ZvCueData> data = panel_->getCueStoreData(0, {this}, nullptr);
  if (!data || !h.applyEditToProgramScene) return;
  // The preview fixture supplies the source index and name, while FixID below comes from the
  // edited fixture. Without a preview fixture the index is 0 and Source is left out.
  FixtureCell* preview = h.previewFixture ? h.previewFixture() : nullptr;
  Value d{Dictionary{}};
  d.set("SingleCueData", CueAsStoredValue(*data));
  d.set("dragSourceFixtureIndexes", Value(Array{Value(static_cast<int64_t>(preview ? preview->sibling() : 0))}));
  d.set("ZvDragDataType", Value(int64_t{1}));
  d.set("FixID", Value(static_cast<int64_t>(model_.fixture->zvFixId())));
  if (preview) d.set("Source", Value(preview->fixtureName()));
  h.applyEditToProgramScene(d);
}

// After the send the controller's value is read back and shown with send off, so the editor
// displays what the controller holds and no second event goes out.
void ValueEditor::zeloPlayerEditValue(int value) {
  ValueEditEvent e;
  e.setEditValue(true);
  e.setPbmode(kModeEdit);
  e.setAbsoluteValue(static_cast<float>(value));
  buildAndSendEditEvent(e, e.pbmode());
  if (model_.controller) setNewValue(StringWithFormat("%f", static_cast<double>(model_.controller->CurrentValue())),
                                     false, 0);
}

// ---- Actions ----

bool ValueEditor::prepareEdit(QWidget* sender) {
  // The panel gets the address of the model's abort counter, so it can change the counter itself.
  // A false result makes actionProc stop before anything is edited.
  if (panel_) return panel_->prepareForApplyEdits(sender, &model_.abortEditingIncrement);
  return PrepareSceneEdits(IsPreviewFixture(model_.fixture));
}

void ValueEditor::sendLibFile(bool library) {
  ValueEditEvent e;
  e.setEditValue(true);
  if (library)
    e.setEditLib(true);
  else
    e.setEditFile(true);
  // Both numbers travel in one value, library in the high part and file in the low: library 3 and
  // file 20 give 3 * 256 + 20 = 788. The flag above says which of them was edited, and a field
  // that does not exist counts as 0.
  const double lib = library_ ? std::trunc(FieldTextFloatValue(library_->text().toStdString())) : 0;
  const double file = value_ ? std::trunc(FieldTextFloatValue(value_->text().toStdString())) : 0;
  e.setAbsoluteValue(static_cast<float>(lib * 256 + file));
  buildAndSendEditEvent(e, kModeLibFile);
}

// Just the value field with a numeric formatter and the time field are tested; for other tags the
// answer is false and the edit goes ahead.
bool ValueEditor::refusesTypedText(int tag) {
  ValueEditorFormatter* f = nullptr;
  VNumericTextField* field = nullptr;
  if (tag == kTagValue && value_ && model_.hasNumericFormatter()) {
    f = &model_.numericFormatter();
    field = value_;
  } else if (tag == kTagTime && time_) {
    f = &model_.timeFormatter();
    field = time_;
  }
  if (!f) return false;
  // A parse only sets its flags: they are cleared first, as for an edit.
  f->isDelta = false;
  f->delta = 0;
  f->isOnlyDelta = false;
  std::optional<double> v;
  return !f->getObjectValue(&v, field->text().trimmed().toStdString());
}

// The common path of the controls: refuse unreadable text, open the edit bracket, run the case for
// the tag, then close the bracket under an undo name. It can be entered again through
// numericFieldApplyDelta, which calls it with pendingObjectValue_ set.
void ValueEditor::actionProc(QWidget* sender, std::optional<float> delta) {
  const int tag = tagOf(sender);
  // For these tags prepareEdit opens the edit and safeApplyEdits at the end closes it. The cases
  // below therefore leave with break; a return inside the switch would skip the closing call.
  const bool bracket = tag >= 101 && tag <= 115;
  // A delta was already parsed from the text, and a pending number replaces the text, so neither
  // needs this test.
  if (!delta && !pendingObjectValue_ && refusesTypedText(tag)) {
    // The field's formatter cannot read the typed text: the edit is
    // cancelled, nothing is sent and the field shows its value again.
    if (auto* field = qobject_cast<VEditableTextField*>(sender)) field->cancelEditing();
    if (tag == kTagTime)
      model_.setFadeTimeToStore(model_.fadeTimeToStore);
    else
      showValue(model_.currentValue, FieldTextFloatValue(model_.currentValue));
    // Leaving here is balanced, because prepareEdit has not run yet.
    return;
  }
  if (bracket && !prepareEdit(sender)) return;
  CueValueController* c = model_.controller;
  const double controllerValue = c ? (c->IsFading() ? c->CurrentValue() : c->CurrentValue()) : 0;
  // A typed relative change in progress: mod 1 for the call.
  auto withTypedMod = [this](const std::function<void()>& step) {
    // Mod 1 makes numericFieldApplyDelta send a relative event; a mode of 2 is kept. The old mode
    // comes back after the step, so later bumps follow the mode set through setEditingFadeMode
    // again.
    const uint8_t saved = editingMode_.mod;
    if (editingMode_.mod != 1 && editingMode_.mod != 2) editingMode_.mod = 1;
    step();
    editingMode_.mod = saved;
  };
  switch (tag) {
    case kTagPopUp: {
      if (!popUp_ || !c) break;
      const std::string title = popUp_->currentText().toStdString();
      // The sort entries are commands inside the list, not values. The setting is flipped and the
      // list sorted again, then the controller's present value is set so that the pop-up leaves
      // the command and returns to the value's item.
      if (title == kSortAlphabetically || title == kSortAlphabeticallyMarked) {
        UserDefaults& d = UserDefaults::standard();
        d.set(kSortEffectsDefault, Value(!d.boolValue(kSortEffectsDefault)));
        AdvanceEffectSortGeneration();
        model_.sortEffects();
        setNewValue(StringWithFormat("%f", controllerValue), true, kModeEdit);
        break;
      }
      bool isMacro = false;
      // A macro entry adds 256 to the edit mode, giving 262 instead of 6.
      const std::string text = c->LabelForValue(popUp_->currentData().toInt(), &isMacro);
      setNewValue(text, true, kModeEdit + (isMacro ? 256 : 0));
      break;
    }
    case kTagValue: {
      if (delta) {
        withTypedMod([&] { bumpDelta(*delta, false); });
        break;
      }
      std::string text;
      // The pending number is taken before the field's text, which may have been formatted with
      // units. It is rounded and kept at zero or above: 12.6 becomes "13", -3 becomes "0".
      if (value_ && pendingObjectValue_) {
        text = StringWithFormat("%d", static_cast<int>(std::max(0.0, std::round(*pendingObjectValue_))));
      } else if (value_ && model_.hasNumericFormatter()) {
        // The field's text read back through its formatter (units shown).
        std::optional<double> v;
        ValueEditorFormatter& f = model_.numericFormatter();
        // A parse sets this flag but does not clear it, so a leftover from an earlier text has to
        // go first. If no number comes out, the raw text is used.
        f.isDelta = false;
        if (f.getObjectValue(&v, value_->text().toStdString()) && v)
          text = StringWithFormat("%d", static_cast<int>(std::max(0.0, std::round(*v))));
        else
          text = value_->text().toStdString();
      } else if (value_) {
        text = value_->text().toStdString();
      } else if (customText_) {
        text = customText_->text().toStdString();
      }
      setNewValue(text, true, kModeEdit);
      break;
    }
    case kTagLibrary:
    case kTagFile: {
      const bool library = tag == kTagLibrary;
      if (delta) {
        // The controller's value holds the library in bits 8 to 15 and the file in the low byte:
        // 788 splits into library 3 and file 20.
        const int v = c ? c->CurrentValue() : 0;
        withTypedMod([&] {
          numericFieldApplyDelta(library ? library_ : value_, *delta,
                                 static_cast<float>(library ? (v >> 8) & 0xFF : v & 0xFF), 0x4000);
        });
        break;
      }
      sendLibFile(library);
      break;
    }
    case kTagSlider:
      if (slider_) setNewValue(std::to_string(slider_->value()), true, kModeEdit);
      break;
    case kTagTime: {
      if (!time_) break;
      const double t = FieldTextFloatValue(time_->text().toStdString());
      ValueEditEvent e;
      // The present value goes along, but the flags set below mark just the time and the ease as
      // edited.
      e.setAbsoluteValue(static_cast<float>(FieldTextFloatValue(model_.currentValue)));
      if (delta) {
        withTypedMod([&] { bumpDelta(*delta, false); });
        break;
      }
      e.setEditTime(true);
      e.setEditEaseInEaseOut(true);
      // Starts from a copy of the stored timing, so its other parts survive a new time. The event
      // then takes the timing from the model, after the model has accepted it.
      FadeTiming stored = model_.fadeTimeToStore;
      stored.time = t;
      model_.setFadeTimeToStore(stored);
      e.setFadeTiming(model_.fadeTimeToStore);
      buildAndSendEditEvent(e, kModeEdit);
      break;
    }
    case kTagClear:
      clear(CurrentModifierFlags());
      break;
    case kTagYesNo:
      // The first item stands for "0" and later ones for "1"; an index of -1, no selection, also
      // gives "0".
      if (popUp_) setNewValue(popUp_->currentIndex() > 0 ? "1" : "0", true, kModeEdit);
      break;
    case kTagBumpLeft:
    case kTagBumpRight:
      bumpDelta(tag == kTagBumpLeft ? -1 : 1, true);
      break;
    case kTagBumpLeftLibrary:
    case kTagBumpRightLibrary: {
      const int v = c ? c->CurrentValue() : 0;
      // The starting number is the library byte alone, since the bump applies to the library field
      // and not to the packed value.
      numericFieldApplyDelta(library_, tag == kTagBumpLeftLibrary ? -1.0f : 1.0f, static_cast<float>((v >> 8) & 0xFF),
                             0x4000);
      break;
    }
    case kTagMediaPicker:
      break;
    default:
      LogPrintf("actionProc %d\n", tag);
      break;
  }
  if (!bracket) return;
  // The name depends on the control, the value type and whether the change was relative. There may
  // be none; the edit is still closed below.
  std::optional<std::string> name = EditorUndoName(tag, model_.valueType, delta.has_value());
  if (name) name = ExpandUndoName(*name, model_.rawTitle);
  if (model_.formula == kScaleFrames && IsProgramFixture(model_.fixture)) {
    if (const auto& h = GetPanelEditHooks(); h.setNeedsToRetakeProgram) h.setNeedsToRetakeProgram();
  }
  ZvUndoManager::safeApplyEdits(name);
}

// ---- Deltas and bumps ----

void ValueEditor::numericFieldApplyDelta(VNumericTextField* field, float delta, float origValue, int pbmode) {
  if (!field) return;
  CueValueController* c = model_.controller;
  // Two routes follow. In mode 1 the editor's own fields send the delta itself to the selected
  // cells; otherwise the delta is added to origValue here and the sum becomes an absolute edit.
  const bool ours = field == value_ || field == time_ || field == library_;
  if (editingMode_.mod == 1 && ours && c) {
    // Cleared before the send, so that afterwards it tells whether this very event raised it.
    model_.needsUpdateToolTip = false;
    ValueEditEvent e;
    e.setEditValue(true);
    if (field == library_) e.setEditLib(true);
    if (field == fileField()) e.setEditFile(true);
    e.setDelta(delta);
    ZvUndoManager::safePrepareForApplyEdits();
    // The caller's bits are combined with the relative mode: 0x4000 gives 0x6006.
    buildAndSendEditEvent(e, static_cast<uint32_t>(pbmode) | kModeRelative);
    // The result is known once the event has been handled, so it is read from the controller and
    // shown without sending it again.
    setNewValue(StringWithFormat("%f", static_cast<double>(c->CurrentValue())), false, 0);
    ZvUndoManager::safeApplyEdits(StringWithFormat("Manual Change '%@'", model_.rawTitle));
    return;
  }
  // The sum stays within the field's limits: in a field from 0 to 255, 250 plus 10 gives 255.
  const double v = std::clamp(static_cast<double>(origValue) + static_cast<double>(delta), field->minVal, field->maxVal);
  if (field == value_ && field != fileField()) {
    // Printed through the editor's own formatter.
    pendingObjectValue_ = v;
    showValue(StringWithFormat("%f", v), v);
    actionProc(value_);
    pendingObjectValue_.reset();
    return;
  }
  if (field == time_) {
    // actionProc reads the time back from this text, so the time sent has two decimals: 2.346 goes
    // out as 2.35.
    time_->setText(QString::fromStdString(StringWithFormat("%0.2f", v)));
    actionProc(time_);
    return;
  }
  field->changeNumericValue(v);
}

void ValueEditor::bumpDelta(double delta, bool isBumpButton) {
  CueValueController* c = model_.controller;
  if (!c) return;
  if (model_.valueType == kCueValueTime) {
    if (!time_) return;
    const FadeTiming old = model_.fadeTimeToStore;
    if (isBumpButton) {
      // The stored time is what the field shows (the refresh may have put
      // the controller's rounded time into the field meanwhile).
      const float t = static_cast<float>(old.time);
      // The button walks along the fade codes; just the sign of delta matters here, not its size.
      const FadeCode next = StepFadeCode(SecondsToFadeCode(t), t, delta >= 0);
      FadeTiming stored = old;
      stored.time = FadeCodeToSeconds(next);
      model_.setFadeTimeToStore(stored);
      const double change = model_.fadeTimeToStore.time - old.time;
      // The difference between the stored times is applied to the old time, so the step is not
      // counted twice: 2.0 to 2.5 passes 0.5 on top of 2.0. When the code step changes less than
      // 0.01, delta itself is used; the small tolerance lets a step of exactly 0.01 through
      // despite rounding.
      numericFieldApplyDelta(time_, static_cast<float>(std::fabs(change) >= 0.01 - 1e-6 ? change : delta),
                             static_cast<float>(old.time), 0x4000);
      return;
    }
    // A typed change is added in seconds, without going through the fade codes.
    numericFieldApplyDelta(time_, static_cast<float>(delta), static_cast<float>(old.time), 0x4000);
    return;
  }
  if (!value_ || value_->isHidden()) return;
  double orig = c->CurrentValue();
  // A file field shows the low byte, so a controller value of 788 is bumped from 20.
  if (value_ == fileField()) orig = static_cast<int>(orig) & 0xFF;
  const int flags = CurrentModifierFlags();
  BumpInput in;
  in.delta = delta;
  in.multiplier = BumpMultiplier(flags & kModifierShift, flags & kModifierCommand);
  in.factor = model_.hasNumericFormatter() ? model_.numericFormatter().inFrameOutFrameFactor() : 0;
  in.fps = model_.hasNumericFormatter() ? model_.numericFormatter().fileFPS_float : 0;
  in.scaleKind = model_.formula;
  in.origValue = orig;
  in.typedFrame = static_cast<int64_t>(FieldTextFloatValue(value_->text().toStdString()));
  in.controllerValue = c->CurrentValue();
  const double step = BumpStep(in, model_.encoderRemainder);
  // The scaled bump mode is state outside this editor. It is switched on for single steps of a
  // parameter with a formula and must go off again right after the call, or later edits would run
  // under it.
  const bool scaled = model_.formula != 0 && (step == 1 || step == -1);
  if (scaled) SetScaledValueBumpMode(true);
  numericFieldApplyDelta(value_, static_cast<float>(step), static_cast<float>(orig), 0x4000);
  if (scaled) SetScaledValueBumpMode(false);
}

// ---- Clearing ----

void ValueEditor::clear(int flags) {
  CueValueController* c = model_.controller;
  if (!c) return;
  // Shift and Command choose between resetting the value, resetting the timing and clearing the
  // parameter.
  switch (ClearModeFor(flags & kModifierShift, flags & kModifierCommand)) {
    case ClearMode::kValueOnly:
      clearValueOnly();
      break;
    case ClearMode::kTimingOnly:
      sendFadeTime(0, 0);
      break;
    case ClearMode::kClear:
      if (!model_.fixture) return;
      // A full clear goes straight to the selected cells, without an edit event. The controller's
      // timing and value are read afterwards and shown with send off.
      for (FixtureCell* cell : SelectedFixtureCells(*model_.fixture))
        if (cell) cell->clearControlIdent(c->controlIdent);
      model_.setFadeTimeToStore(c->LiveFadeTiming());
      setNewValue(model_.isCustomValue ? std::string() : StringWithFormat("%f", static_cast<double>(c->CurrentValue())),
                  false, kModeEdit);
      break;
  }
  // Needed for the full clear, which does not pass through buildAndSendEditEvent and its programme
  // step.
  postProcessZeloPlayerEdit();
}

// The default goes out as an ordinary absolute edit, so it reaches the same cells as a typed
// value, and the fade time is not touched.
void ValueEditor::clearValueOnly() {
  if (CueValueController* c = model_.controller)
    setNewValue(StringWithFormat("%f", static_cast<double>(c->defaultValue)), true, kModeEdit);
}

void ValueEditor::sendFadeTime(double time, double delay) {
  if (!model_.controller) return;
  ValueEditEvent e;
  e.setEditTime(true);
  e.setEditDelay(true);
  // Time and delay are both flagged as edited, so zeros reset them. The model's stored fade time
  // is not changed here.
  e.setFadeTiming(FadeTiming{0, time, delay});
  buildAndSendEditEvent(e, kModeEdit);
}

// ---- Command-click ----

bool ValueEditor::processCommandClick() {
  CueValueController* c = model_.controller;
  if (!c || !model_.fixture) return false;
  const CueModelHooks& hooks = GetCueModelHooks();
  // The mark needs exactly one selected scene; a hook that is not installed counts as no scene.
  if (!hooks.firstAndOnlySelectedSceneInTable || !hooks.firstAndOnlySelectedSceneInTable()) {
    ShowPanelStatusText("Warning: Select a scene before selecting a parameter for update");
    return false;
  }
  const std::vector<FixtureCell*> cells = SelectedFixtureCells(*model_.fixture);
  if (cells.empty()) return false;
  int marks = 0;
  // The marks of the selected cells are joined, so one marked cell is enough to make this click
  // clear them all. With marks of 0 and 63 the result is 63, and flags stays 0.
  for (FixtureCell* cell : cells)
    if (cell) marks |= cell->preEditFlagsForControlIdent(c->controlIdent);
  int flags = 0;
  if (marks == 0) {
    const auto& h = GetPanelEditHooks();
    // This blocks setting a mark, not clearing one. A missing hook is treated as auto apply being
    // on.
    if (!h.isAutoApplyingEdits || h.isAutoApplyingEdits()) {
      ShowPanelStatusText(
          "Warning: 'auto apply edits' is enabled.  Selecting a parameter for update has no effect.");
      return false;
    }
    flags = 63;
  }
  ValueEditEvent e;
  e.setSetPreEditFlags(true);
  e.setPreEditFlags(static_cast<uint32_t>(flags));
  // A command-click does not come through actionProc, so it opens and closes its own undo bracket.
  ZvUndoManager::safePrepareForApplyEdits();
  buildAndSendEditEvent(e, kModeEdit);
  ZvUndoManager::safeApplyEdits(StringWithFormat("Manual Change '%@' toggle select for update", model_.rawTitle));
  return true;
}

// ---- Keyboard ----

bool ValueEditor::eventFilter(QObject* watched, QEvent* event) {
  auto* field = qobject_cast<VEditableTextField*>(watched);
  if (field && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int type = CommandTypeForKey(key->key(), key->modifiers() & Qt::ShiftModifier);
    // Returning true keeps a handled key from the field; type 0 means an ordinary key, which goes
    // on to the field.
    if (type != 0 && doCommand(field, type)) return true;
  }
  // Focus also moves while the field editor is being set up; that is not the end of an edit.
  if (field && event->type() == QEvent::FocusOut && !field->isSettingUpFieldEditor()) keyFocusEnding();
  return PseudoView::eventFilter(watched, event);
}

void ValueEditor::commitField(VEditableTextField* field) {
  std::optional<float> delta;
  // Relative text has to be recognised before the field's action runs, since that action calls
  // actionProc without a delta. "+5" takes the first path, "5" the second.
  if (field == value_ || field == time_ || field == library_) delta = typedDelta(field->text().toStdString());
  if (delta) {
    actionProc(field, delta);
  } else {
    field->sendAction();
  }
}

bool ValueEditor::doCommand(VEditableTextField* field, int type) {
  // Escape drops the typed text, so it must leave before the commit below.
  if (type == 4) {
    field->cancelEditing();
    return true;
  }
  // The commit reads the field's text and therefore comes before the editing is ended.
  commitField(field);
  field->abortEditing();
  if (type == 1) return true;
  const bool next = type == 3;
  // Within one editor the order is library, then file or value; the block below is the way back.
  // Just when there is no such neighbour does the focus move to another editor.
  if (next && field == library_ && value_ && value_->isEnabled() && !value_->isHidden()) {
    value_->setIsEditing(true);
    value_->setFocus();
    return true;
  }
  if (!next && field == fileField() && library_ && library_->isEnabled() && !library_->isHidden()) {
    library_->setIsEditing(true);
    library_->setFocus();
    return true;
  }
  if (!panel_) return true;
  const std::vector<ValueEditor*> loop = panel_->calculateKeyViewLoopForView(this);
  const auto self = std::find(loop.begin(), loop.end(), this);
  // An editor missing from the loop passes -1 as its position. The test skips hidden editors and
  // those without a usable field; if none is left, the key still counts as taken.
  const int index = NextInKeyLoop(static_cast<int>(loop.size()), self == loop.end() ? -1 : int(self - loop.begin()),
                                  next, [&](int i) {
                                    ValueEditor* e = loop[static_cast<size_t>(i)];
                                    return e && !e->isHidden() && e->getEditField(type) != nullptr;
                                  });
  if (index >= 0) loop[static_cast<size_t>(index)]->edit(type);
  return true;
}

// Going forward an editor is entered at its library field, going back at its value or file field,
// which matches the order used in doCommand. Null makes the key loop pass the editor by.
VEditableTextField* ValueEditor::getEditField(int type) const {
  if (model_.valueType == kCueValueTime && time_ && time_->isEnabled()) return time_;
  if (value_ && value_->isEnabled()) {
    if (type == 3 && library_) return library_;
    return value_;
  }
  return nullptr;
}

void ValueEditor::edit(int type) {
  // Anything but 2 counts as forward, so command 1 starts at the same field as 3.
  if (VEditableTextField* f = getEditField(type == 2 ? 2 : 3)) {
    f->setIsEditing(true);
    f->setFocus();
  }
}

void ValueEditor::keyFocusEnding() {
  // An editor without a controller, or with a control number of 0, posts nothing.
  if (model_.controller && model_.controller->controlIdent != 0)
    NotificationCenter::defaultCenter().post("kValueEditorKeyboardFocus");
}

}  // namespace zelo::values
