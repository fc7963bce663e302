#pragma once
// What the panels' edits ask of the layers above them: the scene list's
// edit guards and programme follow-ups, the application's preview and
// programme fixtures, the patch's selection of fixture cells and the
// player's in/out-frame change counts. The program registers them at
// start-up (app/main.cpp); an unset entry answers as a show with no scene
// list would: every edit is accepted, the cell alone is selected, nothing is
// the preview or programme fixture.
//
// The application's own edit bracket (the play side's prepare and apply)
// is the cue model's (CueModelHooks::prepareForApplyEdits/applyEdits), and
// the undo bracket ZvUndoManager's. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "show/LayerProgress.h"

class DScene;
class PlayFixture;

namespace zelo {
class FixtureCell;
}

namespace zelo::values {

struct PanelEditHooks {
  // ---- Scene list ----
  // prepareForApplyEdits: of the scene list for a deck; false refuses the
  // edit (the list has then released its locks). Unset: the undo bracket
  // opens and the edit is accepted.
  std::function<bool(bool isPreview)> prepareSceneEdits;
  std::function<void(bool isPreview)> captureScenesToBeEdited;
  // Unset: the cue model's abortEditingIncrement, else 0.
  std::function<int()> abortEditingIncrement;
  // Unset: true.
  std::function<bool()> isAutoApplyingEdits;
  std::function<void(int fadeCode, bool isFadeOut, bool isPreview)> setFadeTime;
  std::function<void(const Value& edit)> applyEditToProgramScene;
  std::function<void()> setNeedsToRetakeProgram;
  // ---- Application ----
  std::function<FixtureCell*()> previewFixture;
  std::function<FixtureCell*()> programFixture;
  // The player's in/out-frame change count of the programme or preview deck.
  std::function<int32_t(bool program)> inOutFrameIncrement;
  // The cells selected together with this one (unset: the cell alone).
  std::function<std::vector<FixtureCell*>(FixtureCell& cell)> selectedFixtureCells;
};
void SetPanelEditHooks(PanelEditHooks hooks);
void EditPanelEditHooks(const std::function<void(PanelEditHooks&)>& edit);
const PanelEditHooks& GetPanelEditHooks();

// ---- What the editors call (through the hooks, with their defaults) ----
bool PrepareSceneEdits(bool isPreview);
void CaptureSceneEdits(bool isPreview);
int SceneAbortEditingIncrement();
bool IsPreviewFixture(const FixtureCell* cell);
bool IsProgramFixture(const FixtureCell* cell);
std::vector<FixtureCell*> SelectedFixtureCells(FixtureCell& cell);
// The application's edit bracket (the play side's prepare and apply).
void AppPrepareForApplyEdits();
void AppApplyEdits(const std::optional<std::string>& name);
// The status line.
void ShowPanelStatusText(const std::string& text);

// ---- What the program's shell calls for the decks ----
// The deck's fixture cell (none for another kind of play fixture).
FixtureCell* DeckCell(PlayFixture* deck);
// FixtureCell::updateDisplay (the panel refreshes every eighth count).
void UpdateDeckDisplay(PlayFixture* deck, int64_t updateCount);
// FixtureCell::updateLayerProgress with the record the player read.
void UpdateDeckLayerProgress(PlayFixture* deck, const LayerProgress& progress);
// The deck panel's value editor of a parameter takes an absolute value (the
// player's handle drags); the editor's title, none without the editor.
std::optional<std::string> EditDeckValue(PlayFixture* deck, const std::string& name, int value);

}  // namespace zelo::values
