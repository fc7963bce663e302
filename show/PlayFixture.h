#pragma once
// What the play side asks of a fixture cell: run it every tick, recall and
// take scenes, and the few reads the scene-wide questions fan out over. The
// fixture cell implements it; the controller holds its cells through it.
//
// Every call comes under the play-thread lock, on the render thread (the
// play tick) or the main thread (recalls, edits, fan-outs).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/Value.h"
#include "inputs/timecode/TCVal.h"
#include "show/CueRecord.h"

class DScene;

// The 256 control idents 0 ... 255 as bits (ident n is bit n%8 of byte n/8).
using ParamIdentSet = std::array<uint8_t, 32>;

class PlayFixture {
 public:
  virtual ~PlayFixture() = default;

  virtual std::string fixtureName() const = 0;

  // ---- The tick ----
  // Runs the cell's parameters through the engine and writes its DMX.
  virtual void runFixture(const TCVal& playHead, uint32_t pbmode) = 0;
  // Cue-list mode: the cues due at the play head.
  virtual void executeCueAtPlayhead(const TCVal& playHead, uint32_t pbmode) = 0;
  // Writes every channel again at the next run.
  virtual void forceDmxOutput() = 0;
  // The cell's channels within its location's 512-slot frame: from its first
  // channel to the end of the frame; empty without a frame.
  virtual std::span<const uint8_t> dmxBuffer() const = 0;
  // A server's backup servers, and a backup copying its primary's Art-Net.
  virtual std::vector<std::shared_ptr<PlayFixture>> backupServerCells() const { return {}; }
  virtual void copyArtnetFromPrimary(PlayFixture& /*primary*/) {}

  // ---- Edit transactions ----
  virtual void prepareForApplyEdits(bool autoApply, const std::shared_ptr<DScene>& scene, bool sceneMode) = 0;
  virtual void keyframeApplyEditsDataChanged() = 0;

  // ---- Scenes ----
  // A server's layer n (1-based), or nullptr.
  virtual std::shared_ptr<PlayFixture> layerForNum(int n) const = 0;
  virtual void recallScene(const std::string& key, uint32_t pbmode) = 0;
  // The play thread's copy of the scene's cue record, or nullptr.
  virtual std::shared_ptr<const CueBytes> sceneDataForKey(const std::string& key) const = 0;
  // The program side of a take: the preview's data with its fade-in.
  virtual void executeProgramScene(int32_t fadeInOption, const std::shared_ptr<ZvCueData>& cueData,
                                   uint32_t pbmode, float fadeInSeconds) = 0;
  virtual void executeData(const std::shared_ptr<ZvCueData>& cueData, bool selectedOnly, uint32_t pbmode) = 0;
  virtual void fullOpacityAndVolumeIfNeeded() = 0;
  virtual void snapToZeroThenFadeIn(float seconds) = 0;
  // The clip player's deck fades of opacity and volume (a layer cell); a
  // cell without them ignores the calls.
  virtual void fadeIn(double /*seconds*/) {}
  virtual void fadeOut(double /*seconds*/) {}
  virtual bool isFadingOut() const { return false; }
  virtual bool isFadingOutAndNotAtFull() const { return false; }
  // Starts the fade-out of what submaster sub set; the seconds it takes, 0
  // when nothing fades.
  virtual float smartFadeOutIfNeeded(int sub) = 0;
  virtual void stackSubmDeselect(int sub, bool finished) = 0;

  // ---- Reads of the scene-wide questions ----
  // The duration of the cell's record of the scene; 0 s without a record.
  virtual TCVal getSceneDuration(const std::string& key) const = 0;
  // A copy of the stored record of the scene, or nullptr.
  virtual std::shared_ptr<ZvCueData> autoreleasedCopyScene(const std::string& key) const = 0;
  // The cell holds a manual-change scene entry.
  virtual bool hasManualUndo() const = 0;
  // The idents whose parameter the scene set last.
  virtual ParamIdentSet preCheckUpdateSubmaster(uint64_t sceneUniqueID) const = 0;

  // ---- Scene edits (main thread) ----
  // The scene list's drop or store onto the scene (drag type, update
  // dictionary, create when missing).
  virtual void updateScene(const DScene& /*scene*/, int32_t /*dragType*/, const zelo::Value& /*dict*/,
                           bool /*createNew*/) {}
  // Drops the manual-change scene entry.
  virtual void discardManualEdits() {}

  // Before the patch is cleared: the cell lets go of its engine binding and
  // its children.
  virtual void cleanupForRemoval() = 0;
};
