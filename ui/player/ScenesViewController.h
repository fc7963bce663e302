#pragma once
// The scene list's controller, as far as the play side needs it: the
// selection the table reports, the edit transactions it ends, the preview
// key it forwards to the scene-list engine, the auto-follow check box, and
// the per-tick cue step in scene mode. The table itself is not here.
//
// Main thread, except executeCueForTime and timecodeRestarting (the play
// tick, under playthreadLock).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "inputs/timecode/TCVal.h"

class DScene;

namespace zelo {

class PlaySide;
class ZeloTimeCodeInput;

class DScenesViewController {
 public:
  static DScenesViewController& instance();

  // The scenes of the show dictionary (key -> scene show data), in table
  // order; the lock guards every later edit.
  void setScenes(const Value& scenes, std::recursive_mutex* lock);
  const std::vector<std::shared_ptr<DScene>>& scenes() const { return scenes_; }
  // The table's selection (rows of the scene list).
  void setSelectedRows(std::vector<int64_t> rows);
  std::shared_ptr<DScene> firstAndOnlySelectedSceneInTable() const;
  bool isAutoApplyingEdits() const { return true; }
  // Applies the pending scene edits and releases the edit locks.
  void applyEdits(const std::optional<std::string>& actionName);
  bool applyEditsDataChanged() const { return applyEditsDataChanged_; }
  void setApplyEditsDataChanged() { applyEditsDataChanged_ = true; }

  void setLastRecalledSceneKey(uint64_t id);
  uint64_t lastRecalledSceneKey() const;

  // ---- What the cells' undo asks of the list ----
  // The scene to take again when the undo ends; the manual-change and blind
  // pseudo scenes are ignored.
  void setSceneToRecall(const std::shared_ptr<DScene>& scene);
  const std::shared_ptr<DScene>& sceneToRecall() const { return sceneToRecall_; }
  // The scene the manual-change scene's undo refers to (0 none).
  uint64_t manualUndoRefSceneKey() const { return manualUndoRefSceneKey_; }
  void setManualUndoRefSceneKey(uint64_t id) { manualUndoRefSceneKey_ = id; }
  // The undo and redo buttons follow the application's undo stack.
  void updateUndoButtons();
  bool undoButtonEnabled() const { return undoEnabled_; }
  bool redoButtonEnabled() const { return redoEnabled_; }
  // Raised while a scene-list undo (or a cell's update by parameter values)
  // runs.
  void setUndoInProgress(bool raised) { undoInProgress_ = raised; }
  bool undoInProgress() const { return undoInProgress_; }

  // Timecode plays: the check box reads "AF Play", is on and disabled, and
  // submaster 1 arms from the preview; paused: "AF\nPaused", enabled, off.
  void setIsPlaying(bool playing);
  void setAutoFollowCheckbox(bool on);
  const std::string& autoFollowTitle() const { return afTitle_; }
  bool autoFollowCheckboxOn() const { return afOn_; }
  bool autoFollowCheckboxEnabled() const { return afEnabled_; }

  void executeCueForTime(const TCVal& time, uint32_t pbmode, bool isPlaying);
  void timecodeRestarting(double seconds);
  TCVal minTCVal() const;
  TCVal maxTCVal() const;

  // ---- Selection the play side moved (main thread) ----
  // A scene-triggered message: selects the triggered scene, or clears the
  // selection when a take emptied the preview. A message the playback has
  // moved on from selects the playback's current preview instead, or
  // nothing when that preview was chosen here.
  void handleSceneTriggeredNotification(const Value& event);
  // Selects the scene's row without recalling it; false for an unknown key.
  bool selectSceneWithKey(const std::string& key);
  void deselectRow();
  const std::vector<int64_t>& selectedRows() const { return selectedRows_; }
  // The row of the clip the next take applies to (kNotFound: the preview).
  void updateTakeManualRow();
  int64_t takeManualRow() const { return takeManualRow_; }

  // ---- Periodic display (main thread, scene mode) ----
  // The program row follows the clip player's program scene, the take row
  // its take clip, the submaster rows the submasters' change count.
  void updateDisplay();
  int64_t programRow() const { return programRow_; }
  struct SubmasterRow {
    bool selected = false;
    int64_t row = kNotFound;
  };
  // Submasters 2 to 8.
  SubmasterRow submasterRow(int sub) const;

  static constexpr int64_t kNotFound = INT64_MAX;

  void setPlaySide(PlaySide* side) { side_ = side; }
  // Back to an empty list (tests, a new show).
  void reset();

 private:
  DScenesViewController() = default;
  // The row of a scene's unique ID; kNotFound for 0 or an unknown one.
  int64_t rowForUniqueID(uint64_t id) const;

  PlaySide* side_ = nullptr;
  std::vector<std::shared_ptr<DScene>> scenes_;
  std::vector<int64_t> selectedRows_;
  bool applyEditsDataChanged_ = false;
  std::shared_ptr<DScene> sceneToRecall_;
  uint64_t manualUndoRefSceneKey_ = 0;
  bool undoEnabled_ = false, redoEnabled_ = false, undoInProgress_ = false;
  std::string afTitle_ = "AF\nPaused";
  bool afOn_ = false, afEnabled_ = true;
  int64_t takeManualRow_ = kNotFound;
  int64_t programRow_ = kNotFound;
  int32_t programIncrement_ = -1;
  int32_t takeManualIncrement_ = -1;
  uint64_t submasterIncrement_ = UINT64_MAX;
  SubmasterRow submasterRows_[8];
};

// Start-up: the play side, the scene-list engine and the generator learn the
// scene list; the engine's recalls and questions go to the play side.
void InstallSceneListController(PlaySide& side, ZeloTimeCodeInput* generator);

}  // namespace zelo
