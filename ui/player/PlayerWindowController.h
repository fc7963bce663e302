#pragma once
// The clip player window's controller: its commands (the control tags 1 to
// 41, the take button, the key handler, typed clip numbers, scrubbing and
// bumping, play-speed overrides, the take and kill fades), the display
// timer's tick that refreshes the decks, the decks' scene selection with its
// end-mode override and OSC feedback, the preview title and the media-rescan
// hand-shake.
//
// Commands never drive a layer: they leave requests in the deck core
// (ZeloPlayerController) under its playthreadLock, which the next play tick
// carries out. What the window shows goes through PlayerWindowView, which
// the Qt window implements; without a view the commands still work. Main
// thread, except setPreviewLabel.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ZeloPlayerController.h"
#include "ui/player/PlayerWindowLogic.h"

class DScene;

namespace zelo {

enum class PlayerSliderId { kTakeFadeOut, kKillFadeOut, kTakeXfadeOrDelay, kOverride, kPreviewSpeed, kProgramSpeed };
enum class PlayerStatusColor { kDefault, kGreen, kRed };

// What the controller shows; every call is on the main thread.
class PlayerWindowView {
 public:
  virtual ~PlayerWindowView() = default;
  virtual void setProgressText(bool isPreview, bool right, const std::string& text,
                               const EndOfClipWarning& warning) = 0;
  virtual void setScrubValue(bool isPreview, int32_t dmx) = 0;
  // True when the handle moved.
  virtual bool setScrubInFrame(bool isPreview, int32_t dmx) = 0;
  virtual bool setScrubOutFrame(bool isPreview, int32_t dmx) = 0;
  virtual void hideInFrame(bool isPreview, bool hide) = 0;
  virtual void setPreviewTitle(const std::string& text, int pointSize, bool typing) = 0;
  virtual std::string previewTitle() const = 0;
  virtual void setClipName(bool isPreview, const std::optional<std::string>& name) = 0;  // none hides it
  virtual bool deckShown(bool isPreview) const = 0;
  virtual void setDeckShown(bool isPreview, bool shown) = 0;  // the fixture holder and the scrub row
  virtual bool overrideGroupShown() const = 0;
  virtual void setOverrideGroupShown(bool shown) = 0;
  virtual int overrideSegment() const = 0;  // -1 none
  virtual void setOverrideSegment(int segment) = 0;
  virtual void setSliderShown(PlayerSliderId slider, bool shown) = 0;
  virtual void setSliderValue(PlayerSliderId slider, int32_t value) = 0;
  virtual void setSliderTitle(PlayerSliderId slider, const std::string& title, const std::string& toolTip) = 0;
  virtual void setClearPlaySpeedMarked(bool isPreview, bool marked) = 0;
  virtual void setMuteLook(bool muted) = 0;
  virtual void setAudioLevel(float db) = 0;
  virtual void showStatusText(const std::string& text, PlayerStatusColor color) = 0;
  // The preview box and the deck area follow the window (3.6 : 1 preview).
  virtual void updateOpenGLViewFrame() = 0;
  // Runs the main event loop for a while (the play tick sees the requests
  // meanwhile).
  virtual void runEventLoopFor(double seconds) = 0;
  // The operator is tracking a control (a mouse button is down).
  virtual bool isTracking() const = 0;
  // Shift and Command of the current event.
  virtual bool shiftHeld() const = 0;
  virtual bool commandHeld() const = 0;
};

// What the controller needs of the rest of the program, registered at
// start-up; every unset entry does nothing (answers nothing).
struct PlayerWindowServices {
  // The deck panel's value editor of a parameter takes an absolute value
  // (an edit of the deck's scene); its title, none without the editor.
  std::function<std::optional<std::string>(bool isPreview, const std::string& name, int32_t value)> editDeckValue;
  std::function<float()> audioOutputLevel;  // dB, -120 silence
  std::function<void()> audioReport;
  // The scene list's recall of the next scene onto the preview (a link
  // without a target).
  std::function<void()> previewNextScene;
  // Runs a job on the main thread later (seconds from now).
  std::function<void(double seconds, std::function<void()> job)> runLater;
  // Runs a job on the main thread from any thread (without waiting).
  std::function<void(std::function<void()> job)> runOnMain;
  std::function<bool()> isMainThread;
  // Host seconds (take stamps) and wall seconds (typed clip numbers).
  std::function<double()> hostSeconds;
  std::function<double()> wallSeconds;
  // The application's rescan counter and its media-rescan command.
  std::function<int32_t()> rescanMediaIncrement;
  std::function<void()> queueRescanMedia;
  // The "eoc_warntime" pop-up index.
  std::function<int()> endOfClipWarnIndex;
};

class PlayerWindowController {
 public:
  static constexpr double kKeyRoadSeconds = 0.05;   // Return by the key handler after the menu
  static constexpr double kMenuRoadSeconds = 0.1;   // the menu or a second click after the key
  static constexpr double kDelayedPlaySeconds = 0.067;
  static constexpr double kRescanStepSeconds = 0.2;
  static constexpr double kRescanWaitStepSeconds = 0.1;
  static constexpr int kRescanWaitSteps = 10;
  static constexpr int kRefreshTicks = 6;
  static constexpr int kWarnAttributeIndex = 7;

  PlayerWindowController(ZeloPlayerController& player, PlayerWindowServices services);
  ~PlayerWindowController();
  PlayerWindowController(const PlayerWindowController&) = delete;
  PlayerWindowController& operator=(const PlayerWindowController&) = delete;

  // The process's window controller (null until start-up made one).
  static PlayerWindowController* instance();

  void setView(PlayerWindowView* view) { view_ = view; }
  PlayerWindowView* view() const { return view_; }
  ZeloPlayerController& player() const { return player_; }
  // Joins the deck core's window hooks to this controller (and a show
  // load's fixture panels to the view's holders).
  void attachToPlayer(std::function<void*(bool isPreview)> fixtureHolder = {},
                      std::function<void()> finishLoadingShowData = {});
  // The set-up of awakeFromNib after the view exists: slider titles, the
  // empty program deck.
  void awake();

  // ---- Commands ----
  // fromMouseUp: the mouse-up of a button that acted on its mouse-down.
  void actionProc(int tag, bool fromMouseUp = false);
  void takeButtonPress(bool fromClick);
  // A key event of the application (the first character ignoring
  // modifiers: 13, 3, 27, letters, 0xF700 arrows ...).
  void handleKeyDown(int character, bool option, bool command);
  void recallClipFromNumericHotkeys(bool force);
  void resetNumericHotkeys();
  const NumericHotkeys& numericHotkeys() const { return hotkeys_; }

  // ---- Transport (the lock is taken) ----
  void gotoInFrame(bool isPreview);
  void gotoOutFrame(bool isPreview);
  void bumpFrame(int direction, bool isPreview);
  void scrubSlider(bool isPreview, int32_t dmx);
  void scrubPlayhead(int32_t value, bool isDMX, bool isPreview, bool adjustSlider);
  void mainThreadSlider(bool isPreview);
  // A handle drag of the scrub slider; false when the deck changed scene
  // (the drag is then cancelled).
  bool scrubInOrOutFrame(bool isPreview, bool isInFrame, int32_t dmx, uint64_t sceneUniqueID);
  void endScrubbing();
  // The deck's current scene (0 none).
  uint64_t deckSceneUniqueID(bool isPreview) const;

  // ---- Sliders ----
  void playSpeedSlider(bool isPreview, int32_t value);
  void updatePlayspeed(int32_t value, bool isPreview);
  void resetPlayspeed(bool isPreview);
  void takeSlider(int32_t value);
  void updateTakeSlider();
  void takeFadeOutTimeSlider(int32_t code);
  void updateTakeFadeOut(bool set);
  void killFadeOutTimeSlider(int32_t code);
  void updateKillFadeOut(bool set);
  int32_t takeXfadeOrDelayDmxVal() const { return takeXfadeOrDelayDmxVal_; }
  float takeFadeOutTime() const { return takeFadeOutTime_; }
  float killFadeOutTime() const { return killFadeOutTime_; }

  // ---- Deck clip selection and end-mode override ----
  void previewSceneSelected(const DScene* scene, bool isStillImage);
  void programSceneSelected(const DScene* scene, bool force, bool isStillImage);
  void overrideOptions(int segment);
  void overrideSlider(int32_t value);
  void updateOverrideSlider(int32_t value, bool set);
  int32_t overrideMode() const { return overrideMode_; }
  int32_t origProgramSceneMode() const { return origProgramSceneMode_; }
  int32_t overrideLoopDmxVal() const { return overrideLoopDmxVal_; }
  int32_t overrideLinkDmxVal() const { return overrideLinkDmxVal_; }
  bool programMute() const { return programMute_; }

  // ---- Display ----
  void periodicUpdate();
  int updateTimerCountdown() const { return updateTimerCountdown_; }
  void setUpdateTimerCountdown(int countdown) { updateTimerCountdown_ = countdown; }
  // A deck whose status changed (the deck core's hook, lock held).
  void updateProgressTimes(bool isPreview, const LayerProgressInfo& progress, DeckTransport& deck);
  // The preview title shows typed digits (any thread); none restores it.
  void setPreviewLabel(const std::optional<std::string>& text);

  // ---- Media rescan hand-shake ----
  void setRescanInProgress(bool on);
  bool rescanInProgress() const { return rescanInProgress_; }
  void resetMediaLibAndClearProgram(bool clearProgram);
  void setTempResetPreviewLibFile();
  void setTempResetProgramLibFile();

  // Stamps of the keys and clicks the take guard reads.
  void stampArrowKey();

 private:
  double hostNow() const;
  double wallNow() const;
  void stamp(ClipHistory& history);
  std::recursive_mutex& lock() const { return player_.playthreadLock(); }
  const LayerProgressInfo& deckProgress(bool isPreview) const;
  void gotoFrame(bool isPreview, bool outFrame);
  void delayedPlay(bool isPreview);
  void sendOsc(const char* path, const std::string& text);
  void status(const std::string& text, PlayerStatusColor color = PlayerStatusColor::kDefault);
  void applyOverride();
  void setTempReset(bool isPreview);
  void setPreviewLabelMainThread(const std::optional<std::string>& text);

  ZeloPlayerController& player_;
  PlayerWindowServices services_;
  PlayerWindowView* view_ = nullptr;

  ClipHistory lastUserArrowKey_, lastUserEnterKey_, lastMenuHotKey_;
  NumericHotkeys hotkeys_;
  float takeFadeOutTime_ = 0, killFadeOutTime_ = 1.0f;
  int32_t takeXfadeOrDelayDmxVal_ = 0;
  int32_t origProgramSceneMode_ = kOverrideNone, origProgramSceneLoopDmxVal_ = 0, origProgramSceneLinkDmxVal_ = 0;
  int32_t overrideMode_ = kOverrideNone, overrideLoopDmxVal_ = 0, overrideLinkDmxVal_ = 0;
  uint64_t prevPreviewScene_ = 0, prevProgramScene_ = 0;
  bool programMute_ = false;
  float mainThreadProgramTimeRemaining_ = 0;
  int updateTimerCountdown_ = -1;
  float audioLevel_ = kSilenceDb - 1;
  std::string shownText_[2][2];  // [preview][right]
  // The deck's scene is a still without a side-car audio length [preview, program].
  bool deckHoldsStill_[2] = {false, false};
  bool rescanInProgress_ = false;
  bool tempResetPreview_ = false, tempResetProgram_ = false;
};

}  // namespace zelo
