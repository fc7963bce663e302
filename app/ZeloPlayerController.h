#pragma once
// The clip player's deck core. Two decks: the preview (layer 1) and the
// program, played alternately on layers 2 and 3 so that the next program
// clip can be preloaded on the idle layer and crossfaded in.
//
// Once per control update the render thread calls RunPlayerControllerTick,
// which under playthreadLock runs runController: the program deck's state
// machine (take, kill, crossfade, blackout, cut, goto), the scene-list
// playback's end-of-clip step, the play tick (which fills the 162-byte
// player DMX block from the preview and program fixtures), and the mapping
// of that block into the three layer control records.
//
// User actions (take, kill, goto, play, pause, scrub, synchronized commands)
// only set request fields under the same lock; the next tick consumes them.
// The player window attaches later through PlayerWindowHooks; until then
// its calls do nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/ControlRecords.h"
#include "app/PlayerLayerStatus.h"
#include "core/Value.h"
#include "show/PlayerRec.h"

class PlayFixture;

namespace zelo {

enum ProgramState : int32_t {
  kProgramIdle = 0,
  kProgramLoading = 1,
  kProgramPlaying = 2,
  kProgramKilling = 3,
  kProgramBlackout = 4,
  kProgramCutting = 5,
  kProgramManualFadeOut = 6,
  kProgramDelayedTake = 7,
};

enum TakeAction : int32_t {
  kTakeNormal = 0,
  kTakeCut = 1,
  kTakeManualFadeOut = 2,
  kTakeAfterBlackout = 3,
  kTakeCrossfade = 4,
};

enum LayerPhase : int32_t {
  kLayerPhaseIdle = 0,
  kLayerPhasePreloading = 1,
  kLayerPhasePreloaded = 2,
  kLayerPhaseWaiting = 3,
  kLayerPhaseCrossfading = 4,
};

inline constexpr int kPlayerLayers = 3;  // preview, program A, program B
inline constexpr int kGotoInFrame = 250;

// One deck's transport, written by the window's play, pause, scrub and goto
// actions (whole 32-bit values, under playthreadLock) and read by the tick.
// A park request (requestedParkMode) takes effect when the display timer has
// run parkCountdown down, unless the deck plays again.
struct DeckTransport {
  int32_t statusCount = 0;  // raised for each new layer status of the deck
  int32_t statusSeen = 0;   // the count the window showed
  uint8_t playing = 0;
  int32_t playMode = 0;     // preview only: play mode while playing, 0 none
  int32_t inFrameDmx = 0;   // copied by the tick for the window
  int32_t outFrameDmx = 0;
  int32_t parkMode = 0;     // 1: hold at parkDmx as in frame (mode 80), 2: as out frame (90)
  int32_t shownFrame = 0;   // frame the scrub slider last showed
  int32_t parkCountdown = 0;  // display-timer ticks before requestedParkMode applies
  int32_t requestedParkMode = 0;
  int32_t scrubTarget = 0;  // handle being dragged: 0 none, 1 in frame, 2 out frame
  int32_t parkDmx = 0;      // 16-bit DMX playhead the deck holds at, or kParkAtInFrame/kParkAtOutFrame
};

// parkDmx values that follow the deck's own in or out frame (a clip just
// chosen is parked before the tick has mapped its frames).
inline constexpr int32_t kParkAtInFrame = -1, kParkAtOutFrame = -2;
inline int32_t ParkDmxOf(const DeckTransport& d) {
  return d.parkDmx == kParkAtInFrame ? d.inFrameDmx : d.parkDmx == kParkAtOutFrame ? d.outFrameDmx : d.parkDmx;
}

struct ClipHistory {
  double timestamp = 0;  // host seconds
  uint64_t uniqueID = 0;
};

struct TransitionCommand {
  int32_t programXfadeTimeDmx = 0;  // fade code of the program transition
  int32_t takeXfadeCountdown = 0;   // ticks
};

// One player layer's status slot.
struct PlayerLayerStatus {
  uint8_t detail[kLayerDetailBytes] = {};       // written by the render side every frame
  uint8_t shownDetail[kLayerDetailBytes] = {};  // the window reader's last copy
  uint8_t mediaInfo[kLayerMediaInfoBytes] = {};
  LayerProgressInfo windowProgress{};  // for the window
  LayerProgressInfo progress{};        // decoded by the tick
  int32_t expectedMedia = -1;          // media shown at the last take; -1 none pending
};

// The window side, attached by ui/player; every unset entry does nothing.
struct PlayerWindowHooks {
  // Progress texts and scrub slider of a deck (main thread).
  // Called with playthreadLock held: it may move the deck's shown frame and
  // clear its park mode.
  std::function<void(bool isPreview, const LayerProgressInfo& progress, DeckTransport& deck)> updateProgressTimes;
  // The scrub slider's in and out handles; true when the slider changed.
  std::function<bool(bool isPreview, int32_t dmx)> setInFrameDMX;
  std::function<bool(bool isPreview, int32_t dmx)> setOutFrameDMX;
  std::function<void(const LayerProgressInfo& progress, bool isPreview)> updateSceneStats;
  // The deck fixture's panel shows the layer's progress.
  std::function<void(bool isPreview, const LayerProgressInfo& progress)> updateLayerProgress;
  std::function<bool()> programScrubSliderExists;
  // Moves a deck's slider to its scrub frame (called on the render thread:
  // hand it to the main thread).
  std::function<void(bool isPreview)> updateScrubSlider;
  // The scene list's clip-change counter (rises when a scene's file changes).
  std::function<int32_t()> clipChangeCounter;
  std::function<void()> nextScene;
  std::function<void()> previousScene;
  // The window's typed clip number: recalled (force: at once) or forgotten.
  std::function<void(bool force)> recallNumericHotkeys;
  std::function<void()> resetNumericHotkeys;
  // The window's holder of a deck's fixture panel (a QWidget; none: the
  // value editors' own holder) and its part of a show load.
  std::function<void*(bool isPreview)> deckFixtureSuperview;
  std::function<void()> finishLoadingShowData;
};

// The wall and host clocks the tick reads (microseconds, nanoseconds).
struct PlayerClocks {
  std::function<uint64_t()> wallMicroseconds;
  std::function<uint64_t()> hostNanoseconds;
};

class ZeloPlayerController {
 public:
  ZeloPlayerController();
  ZeloPlayerController(const ZeloPlayerController&) = delete;
  ZeloPlayerController& operator=(const ZeloPlayerController&) = delete;
  ~ZeloPlayerController();

  // The process's controller (nullptr until start-up made one).
  static ZeloPlayerController* instance();
  static void setInstance(ZeloPlayerController* controller);
  // The initial contents of a player layer block.
  static void fillBlockDefaults(LayerControlBlock& block);

  void setWindowHooks(PlayerWindowHooks hooks);
  // Changes some window hooks, keeping the others.
  void editWindowHooks(const std::function<void(PlayerWindowHooks&)>& edit) { edit(window_); }
  void setClocks(PlayerClocks clocks);
  // Where the status-line texts go (the application's status line unless
  // set).
  void setStatusTextSink(std::function<void(const std::string& text)> sink);

  // Show loaded: the play-thread lock the tick takes (the process's lock
  // until then); re-reads the take trace setting.
  void finishLoadingShowData(std::recursive_mutex* playthreadLock);
  std::recursive_mutex& playthreadLock() const { return *playthreadLock_.load(); }

  // ---- The tick (render thread, lock held) ----
  void runController(uint64_t arg);
  void setProgramState(int32_t state);

  // ---- Requests (any thread; they take the lock) ----
  // Sets up a take of a scene (0: the preview scene).
  void manualTake(uint64_t clip);
  void takePreviewOrKill();
  void requestKill();
  void requestGoto(int32_t seconds);
  void resetPendingCommands();
  void setTakeActionSpecificClip(uint64_t clip);
  void setTakeSliders(int32_t xfadeOrDelayDmx, float fadeOutSeconds, float killFadeOutSeconds);
  void setOverride(int32_t mode, int32_t loopDmx, int32_t linkDmx);
  void setPreviewActive(bool on);
  void setProgramMute(bool on);
  void setProgramPlaySpeed(float speed);
  // A deck's temporary play speed (the play-speed slider's DMX value; -1
  // none): the tick uses it in place of the scene's.
  void setPlaySpeedTemp(bool isPreview, int32_t value);
  int32_t playSpeedTemp(bool isPreview) const { return isPreview ? previewPlaySpeedTemp_ : programPlaySpeedTemp_; }
  // True once after the tick saw the deck's scene play speed change (the
  // window then shows the scene's speed again).
  bool takePlayspeedChanged(bool isPreview);
  // The play speed of the deck's scene as the tick last mapped it (-1 before
  // the first tick).
  int32_t scenePlaySpeed(bool isPreview) const {
    return isPreview ? previewPrevCuePlaySpeed_ : programPrevCuePlaySpeed_;
  }
  // The scrub slider's handles moved.
  void raiseInOutFrameIncrement(bool isPreview) {
    (isPreview ? previewInOutFrameIncrement_ : programInOutFrameIncrement_).fetch_add(1);
  }
  // The display timer's tick of both decks' park countdowns.
  void advanceParkCountdowns();
  void setTempResetPreviewLibFile(bool on);
  void setTempResetProgramLibFile(bool on);
  void play(bool isPreview);
  void pause(bool isPreview);
  // Holds the deck at a 16-bit DMX playhead value: as its out frame while
  // the out handle is dragged, else as its in frame.
  void scrub(bool isPreview, int32_t dmx);
  // Holds the deck at its own in or out frame, as scrub does.
  void parkAtDeckFrame(bool isPreview, bool outFrame);
  // Marks the handle being dragged (0 none, 1 in, 2 out).
  void setScrubTarget(bool isPreview, int32_t target);
  // The drag ended: only the drag marks are cleared.
  void endScrubbing();
  void previewMouseClickSelect(uint64_t clip);
  // A synchronized or OSC player command ({"cmd": "take"} and friends; main
  // thread).
  void synchronizedCmd(const Value& command);

  // ---- Called inside the tick ----
  void programGotoTime(int32_t gotoTime, PlayerRec& rec);
  // DMX playhead steps per second of a clip; 0 without a usable clip.
  static float frameFactor(const LayerProgressInfo& progress);

  // ---- Layer status ----
  // The render side, once per frame: the three layer details and media
  // infos (either may be null to keep a slot's old bytes).
  void updateLayerStatus(const uint8_t* const details[kPlayerLayers],
                         const uint8_t* const mediaInfos[kPlayerLayers]);
  // The window reader (main thread).
  void safeReadLayerStats();
  void incrementPreviewStatus();
  void incrementProgramStatus();
  int32_t getPreviewInOutFrameIncrement() const { return previewInOutFrameIncrement_.load(); }
  int32_t getProgramInOutFrameIncrement() const { return programInOutFrameIncrement_.load(); }
  bool progressDisplay() const { return progressDisplay_.load(); }
  void setProgressDisplay(bool on) { progressDisplay_ = on; }

  // ---- State the window and the tests read ----
  int32_t programState() const { return programState_; }
  int32_t programStateTicks() const { return programStateTicks_; }
  int32_t activeProgramLayer() const { return activeProgramLayer_; }
  int32_t layerPhase() const { return toggleProgramLayerPhase_; }
  bool isProgramActive() const { return isProgramActive_; }
  bool isPreviewActive() const { return isPreviewActive_; }
  bool isTakePending() const { return takePreview_; }
  bool isKillPending() const { return killProgram_; }
  bool programMute() const { return programMute_; }
  int32_t overrideMode() const { return overrideMode_; }
  int32_t overrideLoopDmxVal() const { return overrideLoopDmxVal_; }
  int32_t overrideLinkDmxVal() const { return overrideLinkDmxVal_; }
  int32_t takeXfadeOrDelayDmxVal() const { return takeXfadeOrDelayDmxVal_; }
  float takeFadeOutTime() const { return takeFadeOutTime_; }
  float killFadeOutTime() const { return killFadeOutTime_; }
  bool tempResetPreviewLibFile() const { return tempResetPreviewLibFile_; }
  bool tempResetProgramLibFile() const { return tempResetProgramLibFile_; }
  const ClipHistory& lastAutoLinkSelectTaken() const { return lastAutoLinkSelectTaken_; }
  const ClipHistory& lastUserClick() const { return lastUserClick_; }
  // The program deck's slot (layer 2 or 3) the program shows now.
  PlayerLayerStatus& programSlot() { return slots_[activeProgramLayer_]; }
  // The link take of a program play on an ended clip whose end mode links
  // (the preview scene becomes the program; lock held).
  void linkTakePreview();
  // Ends the program deck for a rescan that clears it (lock held).
  void clearProgramForRescan();
  int32_t takeAction() const { return takeAction_; }
  int32_t programIncrement() const { return programIncrement_; }
  int32_t takeManualIncrement() const { return takeManualIncrement_; }
  uint64_t takeActionSpecificClip() const { return takeActionSpecificClip_; }
  int32_t pendingGotoTime() const { return pendingGotoTime_; }
  int32_t pendingGotoPlaymode() const { return pendingGotoPlaymode_; }
  int32_t programGotoSucceeded() const { return programGotoSucceeded_; }
  void clearProgramGotoSucceeded() { programGotoSucceeded_ = 0; }
  float programTimeRemainingInClip() const { return programTimeRemainingInClip_; }
  float otherLayerXfadeCountdown() const { return otherLayerXfadeCountdown_; }
  bool useBlackoutOutFrame() const { return useBlackoutOutFrame_; }
  int32_t blackoutOutFrame() const { return blackoutOutFrame_; }
  const PlayerRec& lastRecord() const { return lastRec_; }
  double lastStepSeconds() const { return dt_; }
  uint64_t lastTickMilliseconds() const { return tickMs_; }
  PlayerLayerStatus& layerStatus(int layer) { return slots_[layer]; }
  DeckTransport& deck(bool isPreview) { return isPreview ? previewDeck_ : programDeck_; }
  LayerControlBlock& layerBlock() { return PlayerLayerControlBlock(); }
  uint8_t* playerDmxBlock() { return dmxBlock_; }
  // The synchronized start time (host ns, 0 none) and its remaining ticks.
  uint64_t syncedClipStartTime() const { return syncedClipStartTime_.load(); }
  int32_t syncedClipStartTicks() const { return syncedClipStartTicks_; }

 private:
  std::shared_ptr<PlayFixture> programFixture() const;
  uint8_t* record(int n) { return PlayerLayerControlBlock().layers[n].bytes; }
  void decodeSlot(int layer);
  bool layerReady(int layer);
  void frameTime();
  void takeTrace();
  void handleState(PlayerRec& rec);
  void processTake(PlayerRec& rec, bool& took);
  void transitionToBlackout();
  void fadeInProgramWithoutBurpingLastFrame(PlayerRec& rec);
  void finishKillProgram();
  void timestamp(ClipHistory& history);
  void buildRecords(PlayerRec& rec, bool took, int32_t stateAtStart);
  bool takesTextureTransition(const uint8_t* incoming, int32_t stateAtStart);
  void setDeckPlaying(DeckTransport& deck, bool isPreview);
  void programFadeOut(double seconds);

  std::atomic<std::recursive_mutex*> playthreadLock_;
  PlayerWindowHooks window_;
  PlayerClocks clocks_;
  std::function<void(const std::string&)> statusText_;
  double takeTraceTime_ = 0;

  // The tick's program state machine.
  int32_t programState_ = kProgramIdle;
  int32_t programStateTicks_ = 0;
  uint8_t takePreview_ = 0;
  uint8_t killProgram_ = 0;
  int32_t takeAction_ = kTakeNormal;
  uint64_t takeActionSpecificClip_ = 0;
  int32_t takeManualIncrement_ = 0;
  float takeFadeOutTime_ = 0;
  int32_t takeXfadeOrDelayDmxVal_ = 0;
  float killFadeOutTime_ = 1.0f;
  int32_t takeFileIncrement_ = 0;
  uint8_t isProgramActive_ = 0;
  uint8_t isPreviewActive_ = 0;
  int32_t programIncrement_ = 0;
  float prevProgramLinkCountdown_ = 0;
  int32_t pendingGotoTime_ = 0;
  int32_t pendingGotoPlaymode_ = 0;
  int32_t programGotoSucceeded_ = 0;
  float programTimeRemainingInClip_ = 0;
  float programPlaySpeed_ = 0;
  int32_t overrideMode_ = -1;
  int32_t overrideLoopDmxVal_ = 0;
  int32_t overrideLinkDmxVal_ = 0;
  uint8_t useBlackoutOutFrame_ = 0;
  int32_t blackoutOutFrame_ = 0;
  TransitionCommand newCommand_;
  TransitionCommand capturedCommand_;
  uint8_t assertProgramXfadeTypeAlso_ = 0;
  ClipHistory lastAutoLinkSelectTaken_, lastUserSelectTaken_, lastUserClick_;
  uint64_t lastTakeNs_ = 0;

  // Frame time.
  uint64_t lastWallUs_ = 0;
  int64_t subMsCarryUs_ = 0;
  double dt_ = 0;
  uint64_t tickMs_ = 0;
  PlayerRec lastRec_;

  // Records and A/B layers.
  uint8_t dmxBlock_[162] = {};
  LayerControlRecord savedProgramRecord_;
  int32_t activeProgramLayer_ = 1;
  int32_t toggleProgramLayerPhase_ = kLayerPhaseIdle;
  float otherLayerXfadeCountdown_ = 0;
  int32_t programActualOutFrame_ = 0;
  int32_t programXfadeLoopAdjustedOutFrame_ = 0;
  // A take whose scene brings a texture transition (type 1-249 with a time)
  // changes the clip on the program layer that shows the outgoing one, so
  // that layer's transition slot runs the effect between the two pictures;
  // the A/B crossfade cannot, its pictures being on two layers. The record
  // keeps the scene's type and time until the layer shows the new clip (its
  // deck switch picks the effect). layer 0: none.
  struct TextureTake {
    int32_t layer = 0;
    uint8_t type = 0, time = 0;
  } textureTake_;
  uint8_t programMute_ = 0;
  int32_t previewPrevCuePlaySpeed_ = -1, previewPlaySpeedTemp_ = -1;
  int32_t programPrevCuePlaySpeed_ = -1, programPlaySpeedTemp_ = -1;
  uint8_t previewPlayspeedChanged_ = 0, programPlayspeedChanged_ = 0;
  uint8_t tempResetPreviewLibFile_ = 0, tempResetPreviewLibFilePending_ = 0;
  uint8_t tempResetProgramLibFile_ = 0, tempResetProgramLibFilePending_ = 0;

  PlayerLayerStatus slots_[kPlayerLayers];
  std::atomic<uint32_t> layerStatusWriteCount_{0};
  DeckTransport previewDeck_, programDeck_;
  std::atomic<int32_t> previewInOutFrameIncrement_{0}, programInOutFrameIncrement_{0};
  std::atomic<bool> progressDisplay_{false};
  std::atomic<uint64_t> syncedClipStartTime_{0};
  int32_t syncedClipStartTicks_ = 0;
};

// The render side's entry, once per control update: without a controller
// it leaves size and destination alone; otherwise it runs the tick under
// playthreadLock, sets *size to 252 (when given) and copies the block.
void RunPlayerControllerTick(uint64_t arg, int* size, uint8_t* destination);

// The 81-byte channel block of one deck into an 84-byte layer record.
void MapPlayerChannelBlock(const uint8_t* block81, uint8_t* record84);

// Synchronized and OSC player commands (main thread): {"cmd": "take"},
// "load", "kill", "GoIn"/"gotoin", "Go10"/"goto10", "Go20", "Go30", "next",
// "prev".
void ZeloSynchronizedCmd(const Value& command);
// The same for an OSC command text ("take", "kill", ...).
void ZeloSynchronizedCmdText(const std::string& command);

class PlaySide;
// Joins the scene-list playback's take side to the play side (program
// recalls, deck fades, status line) and to the controller's deck status.
void InstallPlayerTakeHooks(PlaySide& side, ZeloPlayerController& controller);

}  // namespace zelo
