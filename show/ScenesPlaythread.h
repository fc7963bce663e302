#pragma once
// The playback engine of the scene list.
//
// DScenesPlaythread keeps a compact copy of every scene (the scene map: one
// plain record per scene, in table order, with a row-to-position index) so
// that the play tick can walk it without touching the scene objects. It
// recalls scenes by cue number (clip player, OSC), triggers scenes into the
// preview, sends the preview clip's OSC feedback, and runs the eight
// submasters: submaster 1 feeds the preview, 2 ... 8 play scenes of their
// own. Each submaster keeps an auto-follow countdown that runs on timecode
// or, while timecode is stopped, on a virtual clock of the play ticks, and
// moves on through links and loops.
//
// Threads: the play tick (render thread) and the scene table (main thread);
// the map, the keys and every countdown change under the play-thread lock,
// which the scene list hands in. Upward calls (recalls, submaster release,
// play head, timing range, scene table, OSC feedback, notifications) go
// through ScenesPlaythreadHooks, registered at start-up.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "inputs/timecode/TCVal.h"
#include "show/PlayerRec.h"
#include "show/SceneIDs.h"

class DScene;

namespace zelo {

// "No row", "no scene" (the platform's not-found value).
inline constexpr int64_t kSceneNotFound = INT64_MAX;
inline constexpr uint64_t kNoSceneID = static_cast<uint64_t>(INT64_MAX);
// The scene that marks manual changes (kManualChangeSceneID is their pseudo scene).
inline constexpr uint64_t kManualChangeMarkSceneID = 1234567891;
inline constexpr int kSubmasterSlots = 9;  // 1 ... 8 used
inline constexpr int kSceneSubmasters = 8;
inline constexpr double kNoAutoFollowSeconds = 5e9;
inline constexpr double kMaxAutoFollowSeconds = 86399;
inline constexpr int kSceneTriggeredNotification = 12;
inline constexpr const char* kConsoleFixtureControllerNotification =
    "TolvaneConsoleFixtureControllerNotification";

// Recall modes the engine sends.
inline constexpr uint32_t kSceneListRecall = 0x20;
inline constexpr uint32_t kSubmasterSceneRecall = 0x1000020;
inline constexpr uint32_t kTickJumpFlag = 0x80;

struct DSceneMapEntry {
  enum Flag : uint16_t {
    kOutOfOrder = 1 << 0,
    kHasAutoFollow = 1 << 1,
    kHasName = 1 << 2,
    kHasImage = 1 << 3,
    kIsAudioClip = 1 << 4,
    kNeedsRebuild = 1 << 5,
    kLinkEnable = 1 << 7,
    kLoopEnable = 1 << 8,
    kFreeze = 1 << 9,
  };

  uint64_t uniqueID = 0;
  TCVal cueTime = kTCValInvalid;  // scenes carry no timecode
  int64_t tableIndex = 0;
  int64_t mapIndex = 0;
  uint32_t cueNum = 0;
  uint16_t cueHigh = 0;
  char cueLowChars[5] = {};
  int32_t sameTimeOrdinal = 0;
  uint16_t entryFlags = 0;
  int32_t linkTime = 0, loopTime = 0, fadeInTime = 0, fadeOutTime = 0;
  float playSpeed = 0, fileFPS_float = 0;
  int32_t clipLengthFrames = 0, inFrameDmx = 0, outFrameDmx = 0, filenum = 0;
  double autoFollowSeconds = kNoAutoFollowSeconds;
  double maxSeconds = 0;
  double effectiveMaxSeconds = 0;
  int64_t linkUniqueID = 0;
  uint32_t loopCount = 0;

  bool has(Flag f) const { return (entryFlags & f) != 0; }
  void set(Flag f, bool on) { entryFlags = on ? (entryFlags | f) : (entryFlags & ~f); }
  std::string key() const { return std::to_string(static_cast<uint32_t>(uniqueID)); }
};

struct ScenesPlaythreadHooks {
  // The application controller's recall into the preview (no fixture).
  std::function<void(const std::string& key, uint32_t pbmode)> recallScene;
  std::function<bool(int sub, bool finishedSmartFadeOut)> stackSubmDeselect;
  std::function<TCVal()> safeReadPlayHeadTime;
  std::function<void(bool recalculating)> calculateTimingRange;
  // The current event holds the Option key (main thread only).
  std::function<bool()> optionKeyHeld;
  // The scene table's first and only selected scene; 0 for none.
  std::function<uint64_t()> firstAndOnlySelectedSceneID;
  std::function<void(const Value& userInfo)> postNotification;
  // OSC feedback: whether it is sent, and the two message forms.
  std::function<bool()> isOutputtingFeedback;
  std::function<void(const std::string& path, const std::string& number)> sendOscNumber;
  std::function<void(const std::string& path, const std::string& text)> sendOscString;
  // The timecode generator plays.
  std::function<bool()> timecodePlaying;

  // ---- Take side ----
  // The application controller's recall with a fade-in: into the program
  // (mode 0x2000020) or the preview (0x20); option 0 fades in from black, 1
  // from the current level, 2 not at all.
  std::function<void(const std::string& key, uint32_t pbmode, int32_t fadeInOption, float fadeInSeconds)>
      recallSceneFaded;
  std::function<void(float seconds)> snapToZeroThenFadeIn;
  std::function<void()> fullOpacityAndVolumeIfNeeded;
  std::function<void(const std::string& text)> showStatusText;
  // The player window's deck status counters.
  std::function<void()> incrementProgramStatus;
  std::function<void()> incrementPreviewStatus;
};

// Recall mode of a take into the program deck.
inline constexpr uint32_t kProgramSceneRecall = 0x2000020;
inline constexpr const char* kLastClipLinksToTopNote =
    "NOTE: Last clip at bottom of list will link to the top of the list";

class DScenesPlaythread;

// One of the scene list's submasters.
class DSubmaster {
 public:
  explicit DSubmaster(DScenesPlaythread& engine) : engine_(engine) {}

  int32_t subNumber() const { return subNumber_; }
  void setSubNumber(int32_t n) { subNumber_ = n; }
  bool selected() const { return selected_; }
  void setSelected(bool on);
  int32_t priority() const { return priority_; }
  // 0 ... 10 also become the engine layer of this submaster.
  void setPriority(int32_t priority);
  bool smartFadeOut() const { return smartFadeOut_; }
  void setSmartFadeOut(bool on) { smartFadeOut_ = on; }
  float smartFadeOutCountdown() const { return smartFadeOutCountdown_; }
  void setSmartFadeOutCountdown(float seconds) { smartFadeOutCountdown_ = seconds; }
  // Submaster 1: the scene table's selected scene (0 for none).
  uint32_t sceneUniqueID() const;
  void setSceneUniqueID(uint32_t id);
  uint32_t nextSceneUniqueID() const { return nextSceneUniqueID_; }
  void setNextSceneUniqueID(uint32_t id, bool resetLoop);
  void resetAutoFollow();

  // Auto-follow and loops.
  int64_t autoFollowSortIdx = kSceneNotFound;
  uint64_t autoFollowUniqueID = kNoSceneID;
  double autoFollowTimeLeft = 0;
  TCVal autoFollowCueTime = kTCValInvalid;
  bool autoFollowVirtualTC = false;
  bool mayNeedAutofollowKickstart = false;
  uint32_t loopCounter = 0;
  int64_t currentLoopIdx = -1;
  uint64_t prevLinkedSceneUniqueID = 0;

 private:
  DScenesPlaythread& engine_;
  int32_t subNumber_ = 0;
  bool selected_ = false;
  int32_t priority_ = 0;
  bool smartFadeOut_ = false;
  float smartFadeOutCountdown_ = 0;
  uint32_t nextSceneUniqueID_ = 0;
  uint32_t sceneUniqueID_ = 0;
};

// Bumped on every submaster selection, scene or go; the scene table redraws
// when it changes.
void BumpSubmasterChangeCount();
uint64_t GetSubmasterChangeCount();
// The preview file whose thumbnail the player should render; 0 none.
uint16_t PendingThumbnailFileNumber();
// The scene list's own request (an operator's preview update), or 0 once a
// thumbnail was delivered.
void SetPendingThumbnailFileNumber(uint16_t fileNumber);
// Raised by the scene list (main thread) whenever it gives the media library
// new paths for the preview or the program scene; the play tick may compare
// it with the copy it saw last.
uint32_t SceneMediaPathChangeCount();
void RaiseSceneMediaPathChangeCount();
// True for the audio extensions of a clip path (aac, aif, aiff, aifc, mp3, m4a, wav).
bool SceneClipIsAudioFile(const DScene& scene);

class DScenesPlaythread {
 public:
  DScenesPlaythread();
  DScenesPlaythread(const DScenesPlaythread&) = delete;
  DScenesPlaythread& operator=(const DScenesPlaythread&) = delete;

  static DScenesPlaythread& instance();
  // 0 ... 8 (entry 0 unused); nullptr outside.
  static DSubmaster* sub(int n);

  void setHooks(ScenesPlaythreadHooks hooks);
  // Changes some hooks, keeping the others.
  void editHooks(const std::function<void(ScenesPlaythreadHooks&)>& edit);
  const ScenesPlaythreadHooks& hooks() const { return hooks_; }
  // The show's play-thread lock (an own lock until one is set).
  void setPlaythreadLock(std::recursive_mutex* lock);
  std::recursive_mutex& playthreadLock() const;
  // Back to the state of a new engine (hooks and lock stay).
  void reset();

  // ---- Scene map ----
  // The scenes in table order (the scene list's sorted keys).
  void initScenes(const std::vector<std::shared_ptr<DScene>>& scenes);
  void update(const DScene* scene, const std::vector<std::shared_ptr<DScene>>& scenes);
  void updateEntry(DSceneMapEntry& entry, const DScene& scene) const;
  void sceneMapSort();
  int32_t sceneCount() const { return static_cast<int32_t>(map_.size()); }
  bool playthreadMapSorted() const { return mapSorted_; }
  // The entry at a map position (nullptr outside).
  const DSceneMapEntry* mapEntryAt(int64_t position) const;
  // The entry at a table row (nullptr outside).
  const DSceneMapEntry* entryForRow(int64_t row) const;

  int64_t findSortIdxByUniqueID(uint64_t id) const;
  const DSceneMapEntry* sceneMapEntry(const DScene& scene) const;
  const DSceneMapEntry* sceneMapEntryForUniqueID(uint64_t id) const;
  const DSceneMapEntry* sceneMapEntryForTime(uint32_t packed) const;
  const DSceneMapEntry* sceneMapEntryForCueSpec(uint32_t spec, int numFractionDigits) const;
  TCVal minTCVal() const { return minTCVal_; }
  TCVal maxTCVal() const { return maxTCVal_; }
  TCVal nextTCVal(const DSceneMapEntry& entry) const;
  TCVal nextCueTCVal() const { return nextTCVal_; }

  // ---- Recall and triggers ----
  void triggerScene(const DSceneMapEntry& entry);
  // A status text, or nothing when the scene already was the preview.
  std::optional<std::string> recallSceneByNumber(const std::string& text, int numFractionDigits);
  // The cue text after the command, else the first value.
  std::string oscMessage(const std::optional<std::string>& controlName, const std::vector<double>& values);
  void midiControlParam(const Value& params);

  void setLastRecalledSceneKey(uint64_t id);
  uint64_t previewSceneKey() const { return previewSceneKey_; }
  uint16_t previewSceneMedia() const { return previewSceneMedia_; }
  uint64_t previewSceneKeyIncrement() const { return previewSceneKeyIncrement_.load(); }
  bool previewSceneKeyMainThread() const { return previewSceneKeyMainThread_; }
  void setRecallingPreviewToProgram(bool on) { isRecallingPreviewToProgram_ = on; }
  uint64_t programSceneKey() const { return programSceneKey_; }
  void setProgramSceneKey(uint64_t id) { programSceneKey_ = id; }
  void sendOscFeedback();

  // ---- Auto-follow, links, loops ----
  void executeCueForTime(const TCVal& time, uint32_t pbmode);
  void executeAutoFollow(const TCVal& time, uint32_t pbmode, bool isPlaying, int sub);
  void setupAutoFollow(const DSceneMapEntry& entry, int sub);
  void resetAutoFollow(int sub);
  void setMayNeedAutofollowKickstart(int sub);
  double autoFollowTimeLeft(int sub) const;
  bool isAutoFollowEnabled() const;
  // Written on the main thread, read by the play tick.
  void setAutofollowCheckboxEnabled(bool on) { autofollowCheckboxEnabled_.store(on, std::memory_order_relaxed); }
  bool autofollowCheckboxEnabled() const { return autofollowCheckboxEnabled_.load(std::memory_order_relaxed); }
  void setRecallPreviousSceneOnTimecodeRestart(bool on) { recallPreviousSceneOnTimecodeRestart_ = on; }
  void timecodeRestarting(double seconds);
  double unstableStartTime() const { return unstableStartTime_; }
  void setUnstableStartTime(double seconds) { unstableStartTime_ = seconds; }
  bool recallPreviousSceneOnTimecodeRestart() const { return recallPreviousSceneOnTimecodeRestart_; }
  int64_t advance(bool forward, int64_t row, int sub);
  int64_t findNext(int64_t row, int sub, bool forward) const;
  void resetLoopCounter(int sub);
  void updateCurrentLoopIdx(int sub, uint64_t sceneKey);
  bool isLoopStillActive(uint64_t id, uint32_t sceneLoopCount) const;
  int64_t searchBackForLoopStart(int64_t row, double* afDelta) const;

  // ---- Preview and program take (the clip player) ----
  // Takes scene id into the program; with adjust, the next preview follows
  // (the next row when the scene links on, else an empty preview).
  void takePreviewToProgram(uint64_t id, bool adjustNextPreview);
  // Option 0 fades in from black, 1 from the current level, 2 without fade.
  void recallProgramScene(const DSceneMapEntry* entry, int32_t fadeInOption);
  void fadeInProgram();
  void retakeProgram(int32_t fadeInOption);
  void retakePreview();
  void previewNextScene();
  // The program scene goes back onto the preview when the preview is empty.
  void killProgram();
  void snapToZeroThenFadeIn(float seconds);
  void fullOpacityAndVolumeIfNeeded();
  void resetPreviewAndProgramSceneKeys();
  void resetPreviewSceneKey();
  void resetProgramSceneKey();
  uint64_t previewSceneUniqueID() const { return previewSceneKey_; }
  uint64_t programSceneUniqueID() const { return programSceneKey_; }
  int32_t programSceneMedia() const { return programSceneMedia_; }
  // Once per tick while the program deck is active: how the program clip
  // ends, and what is due now.
  void driveStateMachine(PlayerRec& rec);
  // The program scene's fades and clip length (entry null: the program
  // scene's); fades longer than the clip are shortened to fit it.
  void calculateClipTimes(PlayerRec& rec, const DSceneMapEntry* entry);
  void checkForMovieEnd(PlayerRec& rec, int32_t blackoutDurationDmx, int32_t fadeOutTimeDmx);

  // ---- Submasters ----
  // Actions: 0 the current scene again, 3 the one before, 4 the next one.
  void submasterGo(int sub, int action);
  void updateSubmaster(int sub, const DSceneMapEntry& entry);

 private:
  bool rowInMap(int64_t row) const { return row >= 0 && row < static_cast<int64_t>(map_.size()); }
  DSceneMapEntry* mutableEntryForRow(int64_t row);
  void recallInto(int sub, const DSceneMapEntry& entry);
  void postTriggered(const DSceneMapEntry& entry);
  void postNullPreview();
  void privateSubmasterGo(int sub, int action);

  ScenesPlaythreadHooks hooks_;
  mutable std::recursive_mutex ownLock_;
  std::atomic<std::recursive_mutex*> lock_{nullptr};

  TCVal prevTCVal_ = kTCValInvalid;
  int32_t prevTCValIdx_ = -1;
  uint64_t prevTCValUniqueID_ = kNoSceneID;
  TCVal nextTCVal_ = kTCValInvalid;
  int32_t nextTCValIdx_ = -1;
  uint64_t nextTCValUniqueID_ = kNoSceneID;
  std::array<std::unique_ptr<DSubmaster>, kSubmasterSlots> submasters_;
  // The part of a tick's step for a selected sub (kept out of line: most
  // subs are not selected).
  [[gnu::noinline]] void runSelectedAutoFollow(const TCVal& time, bool isPlaying, DSubmaster& s, int n);
  std::atomic<bool> autofollowCheckboxEnabled_{false};
  std::vector<DSceneMapEntry> map_;
  std::vector<int32_t> sortIndices_;
  int32_t lastSceneIdxWithTimecode_ = -1;
  bool mapSorted_ = false;
  uint64_t previewSceneKey_ = 0;
  uint16_t previewSceneMedia_ = 0;
  std::atomic<uint64_t> previewSceneKeyIncrement_{0};
  bool previewSceneKeyMainThread_ = false;
  bool isRecallingPreviewToProgram_ = false;
  uint64_t programSceneKey_ = 0;
  uint16_t programSceneMedia_ = 0;
  bool recallPreviousSceneOnTimecodeRestart_ = false;
  double unstableStartTime_ = -1;
  TCVal minTCVal_;
  TCVal maxTCVal_;
  bool minMaxChanged_ = false;
  uint32_t lastFeedbackCue_ = 0;
};

}  // namespace zelo
