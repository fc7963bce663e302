/*
 * Keeps one process-wide set of callbacks and routes the panels' edits through it, with a fallback
 * where an entry is unset. The application's edit bracket and the status line go to the cue
 * model's hooks instead and do nothing when those are unset. The deck functions at the end use no
 * hooks: they narrow a play fixture down to the cell, panel and editor they need.
 */
#include "ui/values/PanelEditHooks.h"

#include "show/CueValueController.h"
#include "show/FixtureCell.h"
#include "show/ZvUndoManager.h"
#include "ui/values/FixtureController.h"
#include "ui/values/ValueEditor.h"

namespace zelo::values {

namespace {
PanelEditHooks& hooksStore() {
  static PanelEditHooks hooks;
  return hooks;
}
}  // namespace

// Replaces the whole set, so an entry left empty in the argument becomes unset; EditPanelEditHooks
// changes single entries in place.
void SetPanelEditHooks(PanelEditHooks hooks) {
  hooksStore() = std::move(hooks);
}

void EditPanelEditHooks(const std::function<void(PanelEditHooks&)>& edit) {
  edit(hooksStore());
}

const PanelEditHooks& GetPanelEditHooks() {
  return hooksStore();
}

// A set hook decides alone: the undo bracket is then not opened here.
bool PrepareSceneEdits(bool isPreview) {
  const PanelEditHooks& h = GetPanelEditHooks();
  if (h.prepareSceneEdits) return h.prepareSceneEdits(isPreview);
  ZvUndoManager::safePrepareForApplyEdits();
  return true;
}

void CaptureSceneEdits(bool isPreview) {
  const PanelEditHooks& h = GetPanelEditHooks();
  if (h.captureScenesToBeEdited) h.captureScenesToBeEdited(isPreview);
}

int SceneAbortEditingIncrement() {
  const PanelEditHooks& h = GetPanelEditHooks();
  if (h.abortEditingIncrement) return h.abortEditingIncrement();
  const CueModelHooks& c = GetCueModelHooks();
  return c.abortEditingIncrement ? c.abortEditingIncrement() : 0;
}

// The null check comes first, so a null cell does not match a hook that returns null.
bool IsPreviewFixture(const FixtureCell* cell) {
  const PanelEditHooks& h = GetPanelEditHooks();
  return cell && h.previewFixture && h.previewFixture() == cell;
}

bool IsProgramFixture(const FixtureCell* cell) {
  const PanelEditHooks& h = GetPanelEditHooks();
  return cell && h.programFixture && h.programFixture() == cell;
}

std::vector<FixtureCell*> SelectedFixtureCells(FixtureCell& cell) {
  const PanelEditHooks& h = GetPanelEditHooks();
  if (!h.selectedFixtureCells) return {&cell};
  return h.selectedFixtureCells(cell);
}

void AppPrepareForApplyEdits() {
  const CueModelHooks& c = GetCueModelHooks();
  if (c.prepareForApplyEdits) c.prepareForApplyEdits();
}

void AppApplyEdits(const std::optional<std::string>& name) {
  const CueModelHooks& c = GetCueModelHooks();
  if (c.applyEdits) c.applyEdits(name);
}

void ShowPanelStatusText(const std::string& text) {
  const CueModelHooks& c = GetCueModelHooks();
  if (c.showStatusText) c.showStatusText(text, "");
}

FixtureCell* DeckCell(PlayFixture* deck) {
  return dynamic_cast<FixtureCell*>(deck);
}

void UpdateDeckDisplay(PlayFixture* deck, int64_t updateCount) {
  // The count wraps at 2^30 to fit an int. That is a multiple of 8, so an every-eighth-count
  // refresh keeps its rhythm: 1073741825 becomes 1.
  if (FixtureCell* cell = DeckCell(deck)) cell->updateDisplay(static_cast<int>(updateCount % 0x40000000));
}

void UpdateDeckLayerProgress(PlayFixture* deck, const LayerProgress& progress) {
  if (FixtureCell* cell = DeckCell(deck)) cell->updateLayerProgress(progress);
}

// Each cast gives null for a null input or another type, so a missing step ends in nullopt with
// nothing edited.
std::optional<std::string> EditDeckValue(PlayFixture* deck, const std::string& name, int value) {
  FixtureCell* cell = DeckCell(deck);
  auto* panel = cell ? dynamic_cast<FixtureController*>(cell->fixtureController()) : nullptr;
  auto* editor = panel ? dynamic_cast<ValueEditor*>(panel->findValueEditorByName(name)) : nullptr;
  if (!editor) return std::nullopt;
  editor->zeloPlayerEditValue(value);
  return editor->rawTitle();
}

}  // namespace zelo::values
