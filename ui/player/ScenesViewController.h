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

  void setPlaySide(PlaySide* side) { side_ = side; }
  // Back to an empty list (tests, a new show).
  void reset();

 private:
  DScenesViewController() = default;

  PlaySide* side_ = nullptr;
  std::vector<std::shared_ptr<DScene>> scenes_;
  std::vector<int64_t> selectedRows_;
  bool applyEditsDataChanged_ = false;
  std::string afTitle_ = "AF\nPaused";
  bool afOn_ = false, afEnabled_ = true;
};

// Start-up: the play side, the scene-list engine and the generator learn the
// scene list; the engine's recalls and questions go to the play side.
void InstallSceneListController(PlaySide& side, ZeloTimeCodeInput* generator);

}  // namespace zelo
