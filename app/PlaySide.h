#pragma once
// The document-side controller's play side: the play gate and the edit
// transactions, the play tick with its message queue and play head, the
// timecode services, and the scene recalls on the preview and program
// fixtures with the scene-wide fan-outs over every cell.
//
// Threads: the tick runs on the render thread, called by the clip player's
// tick under playthreadLock once a show is loaded. Gate changes, transactions
// and recalls from the scene table run on the main thread. Other threads
// reach the tick only through the play-thread queue.
//
// Upward and sideways calls (scene list, OSC layer, run-loop pump, alerts)
// go through PlayHooks, registered at start-up; an unset hook does nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Value.h"
#include "inputs/timecode/TCVal.h"
#include "platform/PlaythreadQueue.h"
#include "show/DmxLocation.h"
#include "show/PlayFixture.h"

class DScene;

namespace zelo {

class ZeloTimeCodeInput;
class UserDefaults;

// Message kinds of the play-thread queue.
enum PlaythreadKind : uintptr_t {
  kPlayThreadTime = 2,
  kPlayThreadOutOfWindow = 3,
  kPlayThreadTimeBack = 4,
  kPlayThreadTimeCodeStarted = 5,
  kPlayThreadTimeCodeLost = 6,
  kPlayThreadDragTime = 7,
  kPlayThreadScrubEnded = 8,
  kPlayThreadJumpTime = 9,
  kPlayThreadSync = 10,
  // data2: a Value* of device settings (or 0), data3: a std::vector<uint8_t>*
  // packet (or 0); both owned by the message until handled or dropped.
  kPlayThreadOsc = 11,
};

// Playback-mode bits the tick sets.
enum PlayTickMode : uint32_t {
  kPbPlaying = 0x1,
  kPbStopped = 0x10,
  kPbJumped = 0x80,
  kPbCueList = 0x200,
};

// Recall bits the scene recalls interpret.
enum SceneRecallMode : uint32_t {
  kRecallFromSceneList = 0x20,
  kRecallSubmaster = 0x1000000,
  kRecallTakeToProgram = 0x2000000,
};

inline constexpr size_t kPlayerDmxBlockBytes = 162;
inline constexpr size_t kPlayerDeckBytes = 81;  // one layer's channels

struct PlayHooks {
  // ---- Scene list ----
  std::function<std::shared_ptr<DScene>()> firstAndOnlySelectedSceneInTable;
  std::function<bool()> isAutoApplyingEdits;  // unset: true
  // Applies the scene edits and releases the locks (unlockPlaythreadApplyEdits).
  std::function<void(const std::optional<std::string>& actionName)> sceneListApplyEdits;
  std::function<void(uint64_t key)> setLastRecalledSceneKey;
  std::function<void(const TCVal& time, uint32_t pbmode, bool isPlaying)> executeCueForTime;
  std::function<void(double seconds)> timecodeRestarting;
  // ---- OSC layer ----
  // Takes ownership of both payloads.
  std::function<void(uintptr_t kind, Value* settings, std::vector<uint8_t>* packet)> oscHandleMsg;
  std::function<void()> oscPeriodicUpdate;
  std::function<bool()> oscIsEnabled;
  // The render thread's input sources; may throw.
  std::function<void()> runLoopPump;
  // ---- Main thread ----
  // No modal loop and no event tracking (unset: true).
  std::function<bool()> runLoopInDefaultMode;
};

class PlaySide {
 public:
  PlaySide();
  ~PlaySide();
  PlaySide(const PlaySide&) = delete;
  PlaySide& operator=(const PlaySide&) = delete;

  // The one the program runs (nullptr before start-up).
  static PlaySide* instance();
  static void setInstance(PlaySide* side);

  // Start-up: gate closed, a new queue, the location list emptied with
  // generation 1 and registered with the queue, the queue handed to the
  // generator (when there is one); the play-thread lock is the process's.
  void setUp(ZeloTimeCodeInput* tcInput);
  // Leaves the registered queue and list (before destruction).
  void tearDown();

  void setHooks(PlayHooks hooks);
  // Changes some hooks, keeping the others (each subsystem adds its own).
  void editHooks(const std::function<void(PlayHooks&)>& edit);
  PlaythreadQueue& queue() { return *queue_; }
  DmxLocationList& locations() { return locations_; }
  ZeloTimeCodeInput* tcInput() const { return tcInput_; }

  // The fixture table (gDataByFixtureName) the gate walks when it opens.
  void setFixtureTableSource(std::function<const Value*()> source) { fixtureTable_ = std::move(source); }
  // The patch in play order and its servers; under playthreadLock.
  void setFixtures(std::vector<std::shared_ptr<PlayFixture>> roots,
                   std::vector<std::shared_ptr<PlayFixture>> all);
  const std::vector<std::shared_ptr<PlayFixture>>& fixtures() const { return fixtures_; }
  const std::vector<std::shared_ptr<PlayFixture>>& rootFixtures() const { return rootFixtures_; }
  void setSceneMode(bool on) { isInSceneMode_ = on; }
  bool isInSceneMode() const { return isInSceneMode_; }
  // The patch asks for a full DMX output at the next tick.
  void requestForcedDmxOutput() { forceDmxOutputIncrement_ = 0; }

  // ---- Gate ----
  // Answers the gate before the call. Closing returns once no tick that saw
  // the gate open is still running.
  bool runPlayThread(bool run);
  bool playthreadCanRun() const { return canRun_.load(); }
  bool playthreadRunning() const { return running_.load(); }
  // The calling thread is inside the play tick.
  bool isPlayThread() const;

  // ---- Edit transactions (main thread) ----
  void prepareForApplyEdits();
  void prepareForApplyEdits(bool autoApply, const std::shared_ptr<DScene>& scene);
  int32_t isPreparedForApplyEdits();
  void applyEdits(const std::optional<std::string>& actionName);
  void unlockPlaythreadApplyEdits();
  void sanityCheckPlaythreadLock();
  TCVal editAtPlaythreadTime() const { return editTime_; }
  static bool editsAppliedFlag();
  static bool takeEditsAppliedFlag();

  // ---- The tick (render thread) ----
  void playthreadTick(uint64_t tickMs, uint8_t* dmxBuffer, size_t dmxBufferSize);
  // Any thread: the play head, never half of one copy and half of another.
  TCVal safeReadPlayHeadTime();
  bool allowTriggerOnPlayThread(bool* running);
  double calculateMicroSleep(uint64_t startNs, bool ranFixtures, bool recalculating);

  // ---- Timecode services ----
  bool goToTime(const TCVal& time, int32_t kind);
  TCVal currTCEntry() const { return currTCEntry_; }
  void playPause();
  void setUserDefaults(UserDefaults* defaults) { defaults_ = defaults; }
  Value getTimeCodePrefForKey(const std::string& key) const;
  void setTimeCodePref(const Value& value, const std::string& key);
  void removeTimeCodePref(const std::string& key);

  // ---- Scene recall ----
  std::shared_ptr<PlayFixture> previewFixture() const;
  std::shared_ptr<PlayFixture> programFixture() const;
  void recallScene(const std::optional<std::string>& key, uint32_t pbmode, int32_t fadeInOption,
                   float fadeInSeconds);
  // With no fixture: the preview (or, for a take, the program).
  void recallScene(const std::optional<std::string>& key, const std::shared_ptr<PlayFixture>& fixture,
                   uint32_t pbmode);
  void recallScene(const DScene& scene, const std::shared_ptr<PlayFixture>& fixture, uint32_t pbmode);
  std::string updateScene(const DScene& scene, int32_t dragType, const Value& dict, bool createNew);
  void fullOpacityAndVolumeIfNeeded();
  void snapToZeroThenFadeIn(float seconds);
  bool stackSubmDeselect(int sub, bool finishedSmartFadeOut);
  TCVal getSceneDuration(const std::string& key) const;
  // "0.00" for no valid duration, "12.0" for whole seconds, "12.25" otherwise.
  static std::string sceneDurationText(const TCVal& duration);
  Value autoreleasedCopyScene(const std::optional<std::string>& key) const;
  bool hasManualUndo() const;
  void discardManualEdits();
  std::optional<Value> preCheckUpdateSubmaster(uint32_t sub) const;
  bool cleanupFixtures();

  // What the tick last handed to the scene list and the cells (for the
  // status display).
  TCVal playHeadTime() const { return safeCopy(); }

 private:
  // A recall on the preview, or (take to program) the preview's record taken
  // onto the program fixture by take.
  void recallOnPreviewOrProgram(
      const std::string& key, uint32_t pbmode,
      const std::function<void(PlayFixture& program, const std::shared_ptr<ZvCueData>& cue)>& take);
  struct TickState;
  TCVal safeCopy() const;
  void publishPlayHead(const TCVal& t);
  // Takes playthreadLock, giving up when the gate closes meanwhile.
  bool lockWhileGateOpen();
  void handleMessage(const PlaythreadMessage& m, TickState& s, bool& timeArrived, bool& dragOrJump);
  void copyPlayerBlock(uint8_t* dmxBuffer, size_t size) const;
  static void releaseOscPayload(uintptr_t data2, uintptr_t data3);

  PlayHooks hooks_;
  std::unique_ptr<PlaythreadQueue> queue_;
  DmxLocationList locations_;
  ZeloTimeCodeInput* tcInput_ = nullptr;
  const std::atomic<bool>* isPlaying_ = nullptr;
  UserDefaults* defaults_ = nullptr;
  std::function<const Value*()> fixtureTable_;

  std::atomic<bool> canRun_{false};
  std::atomic<bool> running_{false};
  // Odd while a tick runs: bumped on entry, before the gate is read, and on
  // exit.
  std::atomic<uint64_t> tickPhase_{0};
  std::atomic<std::thread::id> tickThread_{};

  int32_t applyEditsLocked_ = 0;
  TCVal editTime_ = kTCValInvalid;
  bool isInSceneMode_ = true;
  std::vector<std::shared_ptr<PlayFixture>> fixtures_;
  std::vector<std::shared_ptr<PlayFixture>> rootFixtures_;
  int32_t forceDmxOutputIncrement_ = 0;

  TCVal actualTime_ = kTCValFromPackedZero();
  // The play head as a sequence lock: written by the tick only.
  std::atomic<uint32_t> playHeadSequence_{0};
  std::atomic<double> playHeadSeconds_{0};
  std::atomic<uint32_t> playHeadPacked_{0};
  mutable std::mutex lastGoodLock_;
  mutable std::optional<TCVal> lastGood_;
  TCVal currTCEntry_ = kTCValFromPackedZero();
  std::atomic<uint64_t> lastRunNs_{0};
  std::unique_ptr<TickState> tick_;

  static constexpr TCVal kTCValFromPackedZero() { return TCVal{0, 0}; }
};

// The plain entry of the clip player's tick: the play tick of the running
// play side (nothing before start-up).
void PlaythreadTick(uint64_t tickMs, uint8_t* dmxBuffer, size_t dmxBufferSize);
// The play head of the running play side (0 s before start-up).
TCVal SafeReadPlayHeadTime();
// The scale the fixtures' mastered parameters are read back with; no master
// scales them in this server, so it is 1.
float GetMasteredParamScale();

}  // namespace zelo
