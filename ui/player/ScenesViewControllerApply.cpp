// The scene list's side of the edit protocol: the store of the preview's
// values into scenes, the clip fields read back from the stored cue, the
// apply of the selection, edits of the program scene, the discard of manual
// edits, the auto-apply box and the blind snapshot.
#include <QTimer>
#include <mutex>

#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/ZeloPlayerController.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "show/CueRecordBytes.h"
#include "show/FixtureCell.h"
#include "show/SceneIDs.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZvUndoManager.h"
#include "ui/player/ScenesViewController.h"

namespace zelo {

namespace {

// updateScene leaves the clip fields alone for this kind, so a caller that uses it must follow
// with updateSceneFrames itself, as the file drop does.
constexpr int32_t kStoreCurrentValues = 20;
// Stores no current value: only the update dictionary's values are merged.
constexpr int32_t kStoreParamValuesOnly = 10;
// An apply stores its leading scene with this kind and the further scenes of the multi-selection
// with kStoreTouchedParameters.
constexpr int32_t kStoreFirstScene = 22;
constexpr int32_t kStoreTouchedParameters = 23;
constexpr int32_t kStoreMergeCueData = 1;

// The cast gives null for a preview fixture of another class, so callers test a single null for
// both "no side" and "no cell".
std::shared_ptr<FixtureCell> PreviewCellOf(PlaySide* side) {
  return side ? std::dynamic_pointer_cast<FixtureCell>(side->previewFixture()) : nullptr;
}

}  // namespace

// Stores through the side and returns the scene's maximum time as text, "0.00" when there is no
// scene or side. Except for kStoreCurrentValues, the stored cue is then read back into the scene's
// clip fields, and a change found there records undo and updates playback.
std::string DScenesViewController::updateScene(const std::shared_ptr<DScene>& scene, int32_t kind, const Value& dict,
                                               bool createNew) {
  if (!scene || !side_) return "0.00";
  const std::string text = side_->updateScene(*scene, kind, dict, createNew);
  if (kind != kStoreCurrentValues) updateSceneFrames(scene, std::nullopt, text, false);
  return text;
}

// Brings speed, in frame, out frame and maximum time of the scene in line with its stored cue.
// orig is the scene's archive from before the edit and becomes the undo state; without it the
// archive is taken here. force writes and records even if nothing differs. record set to false
// writes the fields but leaves undo, playback and selection to the caller.
void DScenesViewController::updateSceneFrames(const std::shared_ptr<DScene>& scene, std::optional<Dictionary> orig,
                                              const std::string& maxTime, bool force, bool record) {
  if (!scene) return;
  const std::shared_ptr<FixtureCell> cell = PreviewCellOf(side_);
  // Without a preview cell the scene keeps its own clip fields.
  float speed = scene->playSpeed();
  int32_t in = scene->inFrameDmx(), out = scene->outFrameDmx();
  if (cell) {
    speed = cell->getPlayspeedForScene(*scene);
    in = cell->getDmxValueForScene("In Frame", *scene);
  }
  // This branch skips the test for unchanged fields, since a still with a non-zero in frame has to
  // be corrected in any case.
  if (in != 0 && SceneClipIsStillImage(*scene)) {
    // A still shows from its first frame. Only the in frame is merged into
    // the cue: storing every current value here would replace the cue with
    // whatever the preview holds (after a show load, its default state).
    in = 0;
    Value values;
    FixtureCell::addEntryForUpdate(values, 0, "In Frame");
    // The side is called directly, not through this class's updateScene, which would run the
    // readback again from inside itself.
    if (side_) side_->updateScene(*scene, kStoreParamValuesOnly, values, true);
    // Read only after the merge above, so the value comes from the cue as it is now stored.
    if (cell) out = cell->getDmxValueForScene("Out Frame", *scene);
  } else {
    if (cell) out = cell->getDmxValueForScene("Out Frame", *scene);
    // All four values must match for the early return. A scene without a maximum time counts as
    // having an empty text.
    if (!force && speed == scene->playSpeed() && in == scene->inFrameDmx() && out == scene->outFrameDmx() &&
        maxTime == scene->maxtime().value_or(""))
      return;
  }
  // applyEdits clears this flag before its stores and reads it afterwards to decide on undo, the
  // retake of the preview and the selection cleanup.
  applyEditsDataChanged_ = true;
  // Has to come before the setters below, or undo would bring back the new values.
  if (!orig) orig = scene->encodeKeys();
  scene->setPlaySpeed(speed);
  scene->setInFrameDmx(in);
  scene->setOutFrameDmx(out);
  scene->setText(DScene::kMaxtime, maxTime);
  if (!record) return;  // the load's check: its caller updates the playback once for all
  addCoalescedUndo(scene, *orig);
  DScenesPlaythread::instance().update(scene.get(), list_.sortedScenes());
  cleanupMultiSelection();
}

// Asks the side, for the main selection (1) and for each further submaster with a scene of its
// own, which parameters it owns. The result maps the submaster number as text to that dictionary
// plus the scene's ID. It is empty when nobody owns anything or only number 1 does; applyEdits
// takes a filled result as a reason not to store.
std::optional<Value> DScenesViewController::preCheckUpdateSubmasters() {
  if (!side_) return std::nullopt;
  const std::shared_ptr<DScene> selected = firstAndOnlySelectedSceneInTable();
  const uint64_t selectedID = selected ? selected->uniqueID() : 0;
  Value result = Value::dictionary();
  bool lastWasMain = false;
  for (int n = 1; n <= kSceneSubmasters; ++n) {
    uint64_t id = 0;
    if (n == 1) {
      id = selectedID;
    } else if (const DSubmaster* s = DScenesPlaythread::sub(n)) {
      // A submaster that holds the selected scene is passed over, because number 1 already stands
      // for that scene.
      if (s->selected() && s->sceneUniqueID() != 0 && s->sceneUniqueID() != selectedID) id = s->sceneUniqueID();
    }
    if (id == 0) continue;
    std::optional<Value> owned = side_->preCheckUpdateSubmaster(static_cast<uint32_t>(n));
    if (!owned || owned->size() == 0) continue;
    owned->set("kSubmasterSceneUniqueID", Value(std::to_string(static_cast<uint32_t>(id))));
    result.set(std::to_string(n), *owned);
    lastWasMain = n == 1;
  }
  // The loop runs upwards, so lastWasMain stays true only if no later submaster added an entry.
  // Owners 1 and 3 leave it false and the result is returned; owner 1 alone leaves it true and
  // nothing is returned.
  if (result.size() == 0 || lastWasMain) return std::nullopt;
  return result;
}

// Stores the pending edits into the selected scenes, or into a dummy scene for manual changes when
// no single scene is selected. The order matters: scenes are stored first, then the side is
// prepared, the decks are retaken, and the playthread locks are released last.
void DScenesViewController::applyEdits(const std::optional<std::string>&, ApplySender sender) {
  const std::shared_ptr<DScene> selected = firstAndOnlySelectedSceneInTable();
  // The ownership check is made for the apply button only; other senders go on to store.
  if (sender == ApplySender::kButton && preCheckUpdateSubmasters()) {
    // A submaster owns live parameters: nothing is stored. The locks the
    // edit took are released here too, so the play tick does not wait for
    // the periodic check to force them open.
    setUnsavedChanges(unsavedChanges_);
    if (side_) side_->unlockPlaythreadApplyEdits();
    return;
  }
  setUnsavedChanges(false);
  const bool manual = selected == nullptr;
  std::vector<std::shared_ptr<DScene>> scenes;
  if (manual) {
    scenes.push_back(DScene::dummySceneWithKey(std::to_string(kManualChangeSceneID)));
  } else {
    scenes.push_back(selected);
    for (uint64_t id : sceneSelectedUniqueIDs_) {
      // The selected scene is already at index 0, where the loop below gives it the first-scene
      // kind, so it must not be added twice.
      if (id == selected->uniqueID()) continue;
      const std::optional<std::string> key = DScene::keyFromUniqueID(id);
      std::shared_ptr<DScene> s = key ? list_.objectForKey(*key) : nullptr;
      if (!s) {
        LogAtLevel(kLogError, "Bad scene found in multiple selection");
        continue;
      }
      scenes.push_back(std::move(s));
    }
  }
  applyEditsDataChanged_ = false;
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // applyEditToProgramScene has already stored the edit. The flag is used up here, so only this
  // one apply skips the stores.
  if (appliedEditToProgramScene_) {
    appliedEditToProgramScene_ = false;
  } else {
    for (size_t i = 0; i < scenes.size(); ++i) {
      const std::shared_ptr<DScene>& s = scenes[i];
      const std::string text = updateScene(s, i == 0 ? kStoreFirstScene : kStoreTouchedParameters, Value(), true);
      if (applyEditsDataChanged_) manualUndoRefSceneKey_ = 0;
      // updateSceneFrames has normally written the new text into the scene by now, so equality is
      // the usual case. A manual change takes this path whatever its text, because its dummy scene
      // is no entry of the list.
      if (manual || text == s->maxtime().value_or("")) {
        if (applyEditsDataChanged_) addSceneUndo(15, manual ? s : selected, std::nullopt);
      } else {
        applyEditsDataChanged_ = true;
        // The archive is taken before setText so that undo returns to the old maximum time.
        const Dictionary archive = s->encodeKeys();
        s->setText(DScene::kMaxtime, text);
        addSceneUndo(14, s, archive);
        engine.update(s.get(), list_.sortedScenes());
      }
    }
  }
  if (side_) side_->prepareForApplyEdits(true, nullptr);
  if (applyEditsDataChanged_) engine.retakePreview();
  // A retake of the program is requested elsewhere through this flag and carried out once, while
  // the locks are still held.
  if (needsToRetakeProgram_) {
    engine.retakeProgram(1);
    needsToRetakeProgram_ = false;
  }
  if (side_) side_->unlockPlaythreadApplyEdits();
  if (applyEditsDataChanged_) {
    cleanupMultiSelection();
    if (selected) selectRow(selected->sortIndex(), 0.5f, false, false);
  }
}

void DScenesViewController::applyEditsFromButton() {
  if (side_) side_->prepareForApplyEdits();
  applyEdits(std::nullopt, ApplySender::kButton);
}

// Merges an edit into the program scene and, if that scene belongs to the multi-selection, into
// the other selected scenes too. The flag set here makes the next applyEdits skip its own stores.
void DScenesViewController::applyEditToProgramScene(const Value& edit) {
  const std::shared_ptr<DScene> program = programScene();
  if (!program) return;
  appliedEditToProgramScene_ = true;
  std::vector<std::shared_ptr<DScene>> scenes{program};
  if (sceneSelectedUniqueIDs_.count(program->uniqueID())) {
    for (uint64_t id : sceneSelectedUniqueIDs_) {
      if (id == program->uniqueID()) continue;
      const std::optional<std::string> key = DScene::keyFromUniqueID(id);
      std::shared_ptr<DScene> s = key ? list_.objectForKey(*key) : nullptr;
      if (!s) {
        LogAtLevel(kLogError, "Bad scene found in multiple selection");
        continue;
      }
      scenes.push_back(std::move(s));
    }
  } else if (sceneSelectedUniqueIDs_.size() > 1) {
    // The selection does not include the program scene, so it is left out and the edit goes to the
    // program scene alone.
    LogAtLevel(kLogError, "program scene not part of multi-selection!");
  }
  const uint64_t previewID = DScenesPlaythread::instance().previewSceneUniqueID();
  for (const std::shared_ptr<DScene>& s : scenes) {
    // The preview deck shows this scene as well, so a copy of the cue is run there before the
    // store; otherwise the deck would go on showing the values from before the edit.
    if (s->uniqueID() == previewID && edit.find("SingleCueData") && side_) {
      if (const std::shared_ptr<PlayFixture> preview = side_->previewFixture())
        if (auto cue = StoredCueCopy(edit.find("SingleCueData"))) preview->executeData(cue, false, 14);
      if (ZeloPlayerController* player = ZeloPlayerController::instance()) player->incrementPreviewStatus();
    }
    updateScene(s, kStoreMergeCueData, edit, false);
  }
  setFlashRow(program->sortIndex(), 0.2f);
}

// Drops the unsaved state after recording it for undo. While an undo or redo is being replayed, or
// its end is being handled, no entry is added, since the replay itself would then create new undo
// steps.
void DScenesViewController::discardManualEdits() {
  if (!unsavedChanges_) return;
  UndoManager* undo = ZvUndoManager::applicationUndoManager();
  const bool replaying = undo && (undo->isUndoing() || undo->isRedoing());
  if (!replaying && !isHandlingEndUndoNotify_) addSceneUndo(16, firstAndOnlySelectedSceneInTable(), std::nullopt);
  setUnsavedChanges(false);
}

// The setting is saved as the text "YES" or "NO", not as a boolean.
void DScenesViewController::autoApplyEditsChanged(bool on) {
  autoApplyEdits_ = on;
  if (defaults_) defaults_->set("AutoApplyEdits", Value(std::string(on ? "YES" : "NO")));
  cleanupMultiSelection();
}

// Switching on stores the preview's values in a dummy scene with a reserved key and remembers the
// selected scene for its cell's display. Switching off recalls that snapshot first and the
// selected scene after it. Without a single selected scene nothing is recalled, but the remembered
// key is still cleared.
void DScenesViewController::setBlind(bool on) {
  const std::shared_ptr<DScene> selected = firstAndOnlySelectedSceneInTable();
  if (on) {
    if (side_)
      side_->updateScene(*DScene::dummySceneWithKey(std::to_string(kReservedSceneID1)), kStoreFirstScene, Value(),
                         true);
    if (selected) {
      blindSceneKey_ = selected->key();
      if (observer_) observer_->tableCellNeedsDisplay(selected->sortIndex(), 0);
    }
    return;
  }
  if (selected) {
    if (side_) side_->recallScene(std::optional<std::string>(std::to_string(kReservedSceneID1)), nullptr, 0x8000E);
    recallScene(*selected);
  }
  if (blindSceneKey_) {
    // The scene is looked up by key because it may have left the list, or another may have been
    // selected, since blind was switched on.
    if (observer_)
      if (const std::shared_ptr<DScene> s = list_.objectForKey(*blindSceneKey_))
        observer_->tableCellNeedsDisplay(s->sortIndex(), 0);
    blindSceneKey_.reset();
  }
}

}  // namespace zelo
