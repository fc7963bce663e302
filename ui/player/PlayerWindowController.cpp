/*
 * Turns button tags, key presses, typed clip numbers and slider moves into calls on the player,
 * and shows the state of its two decks, preview and program, in the view. Input arrives through
 * actionProc, handleKeyDown and the slider methods; state comes back through the hooks set in
 * attachToPlayer, the scene selection calls and periodicUpdate. Deck state is shared with the play
 * tick, so code that reads and then changes it holds the player's recursive lock, and slider moves
 * started by a goto or scrub are passed to the main thread. Much of the code tolerates a missing
 * view or service, so the player's state is still updated without a window.
 */
#include "ui/player/PlayerWindowController.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "control/LayerProgress.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "media/MediaRec.h"
#include "media/MediaStore.h"
#include "show/FadeCode.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZvUndoManager.h"
#include "ui/player/ScenesViewController.h"

namespace zelo {

namespace {

// The controller built last. It is atomic so that instance() can be read while another thread
// builds or destroys a controller.
std::atomic<PlayerWindowController*> gInstance{nullptr};

// A deck's media (library and file) is a still image of the media library
// with no audio twin to give it a length: the layer runs it on a stand-in
// length, so it has no time left. Scenes that name their clip by path are
// known by its extension; this covers the library's own stills.
bool IsStillWithoutAudio(int64_t media) {
  // Zero or less means the deck has no library file to look up. A number without a record is
  // likewise not taken for a still.
  if (media <= 0) return false;
  const MediaRec* rec = FindMediaRec(static_cast<MediaNumber>(media), 1);
  return rec && rec->type == kTypeStill && !rec->audioTwin;
}

constexpr int kTagTake = 1, kTagKill = 2;
constexpr const char* kPreviewTitle = "PREVIEW";
constexpr int kTitlePointSize = 15, kTypingPointSize = 22;
constexpr const char* kIgnoreTakeText = "automatic link in progress, ignore manual take";
constexpr const char* kCancelEditText = "NOTE: cancelling edit due to switch to another clip";

// Converts the layer's status time to frames at the file's own rate. bumpFrame compares the result
// with the number of DMX steps.
int32_t FrameCount(const LayerProgressInfo& p) {
  return control::FramesFromStatusTime(p.length, p.fileFPS_float);
}

}  // namespace

// Registers the instance at once, but the player cannot call back until attachToPlayer has
// installed the hooks.
PlayerWindowController::PlayerWindowController(ZeloPlayerController& player, PlayerWindowServices services)
    : player_(player), services_(std::move(services)) {
  gInstance.store(this);
}

// The exchange clears the instance pointer only while it still names this object, so a controller
// built later stays registered. It takes a local copy because a failed exchange overwrites its
// first argument. The hooks capture this and must be gone before the object is, so a hook added in
// attachToPlayer needs its line here too.
PlayerWindowController::~PlayerWindowController() {
  PlayerWindowController* self = this;
  gInstance.compare_exchange_strong(self, nullptr);
  player_.editWindowHooks([](PlayerWindowHooks& h) {
    h.updateProgressTimes = nullptr;
    h.setInFrameDMX = h.setOutFrameDMX = nullptr;
    h.programScrubSliderExists = nullptr;
    h.updateScrubSlider = nullptr;
    h.recallNumericHotkeys = nullptr;
    h.resetNumericHotkeys = nullptr;
    h.deckFixtureSuperview = nullptr;
    h.finishLoadingShowData = nullptr;
  });
}

PlayerWindowController* PlayerWindowController::instance() {
  return gInstance.load();
}

// Both callables are captured by reference and moved from inside the edit, so the edit has to run
// before this call returns.
void PlayerWindowController::attachToPlayer(std::function<void*(bool)> fixtureHolder,
                                            std::function<void()> finishLoadingShowData) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  player_.editWindowHooks([this, &fixtureHolder, &finishLoadingShowData](PlayerWindowHooks& h) {
    h.deckFixtureSuperview = std::move(fixtureHolder);
    h.finishLoadingShowData = std::move(finishLoadingShowData);
    h.updateProgressTimes = [this](bool isPreview, const LayerProgressInfo& p, DeckTransport& deck) {
      updateProgressTimes(isPreview, p, deck);
    };
    // Without a view the answer is false, the same as for a frame that did not change.
    h.setInFrameDMX = [this](bool isPreview, int32_t dmx) { return view_ && view_->setScrubInFrame(isPreview, dmx); };
    h.setOutFrameDMX = [this](bool isPreview, int32_t dmx) {
      return view_ && view_->setScrubOutFrame(isPreview, dmx);
    };
    h.programScrubSliderExists = [this] { return view_ != nullptr; };
    // The tick's go-to moves the program slider: on the main thread.
    h.updateScrubSlider = [this](bool isPreview) {
      if (services_.isMainThread && services_.isMainThread())
        mainThreadSlider(isPreview);
      else if (services_.runOnMain)
        services_.runOnMain([this, isPreview] { mainThreadSlider(isPreview); });
    };
    // With nothing typed the hook does nothing, so the forced road cannot recall an empty number.
    h.recallNumericHotkeys = [this](bool force) {
      if (hotkeys_.pending()) recallClipFromNumericHotkeys(force);
    };
    h.resetNumericHotkeys = [this] { resetNumericHotkeys(); };
  });
}

// Puts the controls at their starting values: no crossfade or delay, no take fade-out and a kill
// fade of one second. The selection of a null program scene at the end hides the override group
// and clears the override in the player.
void PlayerWindowController::awake() {
  takeFadeOutTime_ = 0;
  updateTakeFadeOut(true);
  takeXfadeOrDelayDmxVal_ = 0;
  updateTakeSlider();
  if (view_) view_->setSliderValue(PlayerSliderId::kTakeXfadeOrDelay, 0);
  killFadeOutTime_ = 1.0f;
  updateKillFadeOut(true);
  player_.setTakeSliders(takeXfadeOrDelayDmxVal_, takeFadeOutTime_, killFadeOutTime_);
  // A temporary speed of -1 means none is set, so the scene's own speed counts.
  for (bool preview : {true, false}) player_.setPlaySpeedTemp(preview, -1);
  player_.setPreviewActive(false);
  programSceneSelected(nullptr, false, false);
}

// ---- Clocks and small helpers ----

double PlayerWindowController::hostNow() const {
  // The host clock counts nanoseconds, while the stamps and the time guards compare seconds.
  return services_.hostSeconds ? services_.hostSeconds() : static_cast<double>(HostTimeNs()) * 1e-9;
}

// Typed digits are added and checked for being due with this same clock. Mixing it with hostNow
// would compare unrelated times when a wall clock service is set.
double PlayerWindowController::wallNow() const {
  return services_.wallSeconds ? services_.wallSeconds() : hostNow();
}

// Records when an action came and for which clip: the one the take action names, or else the scene
// now in preview. Since the preview is read here, it matters whether a caller stamps before or
// after it changes the selection.
void PlayerWindowController::stamp(ClipHistory& h) {
  h.timestamp = hostNow();
  const uint64_t specific = player_.takeActionSpecificClip();
  h.uniqueID = specific ? specific : DScenesPlaythread::instance().previewSceneUniqueID();
}

void PlayerWindowController::stampArrowKey() {
  stamp(lastUserArrowKey_);
}

// The preview is read from layer 0, the program from the slot the player names as its program
// slot.
const LayerProgressInfo& PlayerWindowController::deckProgress(bool isPreview) const {
  return isPreview ? player_.layerStatus(0).windowProgress : player_.programSlot().windowProgress;
}

uint64_t PlayerWindowController::deckSceneUniqueID(bool isPreview) const {
  const DScenesPlaythread& engine = DScenesPlaythread::instance();
  return isPreview ? engine.previewSceneUniqueID() : engine.programSceneUniqueID();
}

void PlayerWindowController::status(const std::string& text, PlayerStatusColor color) {
  if (view_) view_->showStatusText(text, color);
}

void PlayerWindowController::sendOsc(const char* path, const std::string& text) {
  const ScenesPlaythreadHooks& h = DScenesPlaythread::instance().hooks();
  if (h.sendOscString) h.sendOscString(path, text);
}

// ---- Dispatch ----

void PlayerWindowController::actionProc(int tag, bool fromMouseUp) {
  if (fromMouseUp) return;  // those buttons acted on their mouse-down
  const double now = hostNow();
  // Tags 10 to 17 serve the preview deck and 21 to 29 the program deck. Cases that break out reach
  // the reset of typed digits at the end; those that return keep the digits.
  switch (tag) {
    case kTagTake:
      // The same key press may arrive by the key handler too.
      if (now - lastUserEnterKey_.timestamp < kMenuRoadSeconds || now - lastMenuHotKey_.timestamp < kMenuRoadSeconds)
        return;
      takeButtonPress(false);
      // Stamped after the press, because CheckManualTake inside takeButtonPress must see the
      // previous Enter and not this one.
      stamp(lastUserEnterKey_);
      break;
    case kTagKill: player_.requestKill(); break;
    case 3: player_.requestGoto(10); break;
    case 4: player_.requestGoto(20); break;
    case 5: player_.requestGoto(30); break;
    case 6: player_.requestGoto(kGotoInFrame); break;
    case 10: gotoInFrame(true); break;
    case 11: gotoOutFrame(true); break;
    case 21: gotoInFrame(false); break;
    case 22: gotoOutFrame(false); break;
    case 12:
    case 23: {
      const bool preview = tag == 12;
      // The lock spans the test and the command, so the tick cannot start or stop the deck between
      // them.
      std::lock_guard<std::recursive_mutex> guard(lock());
      if (player_.deck(preview).playing)
        player_.pause(preview);
      else
        player_.play(preview);
      break;
    }
    case 13: {
      const LayerProgressInfo& p = deckProgress(true);
      // A playhead on the out point already counts as ended: with both at 250 the clip restarts,
      // at 249 it just plays on.
      if (p.outPoint <= p.playHead) {
        // An ended preview starts again from its in frame.
        gotoInFrame(true);
        delayedPlay(true);
      } else {
        player_.play(true);
      }
      break;
    }
    case 24: {
      const LayerProgressInfo& p = deckProgress(false);
      if (p.outPoint <= p.playHead) {
        // What play does on an ended program depends on how the clip ends. In link mode it takes
        // the preview as the automatic link would, and does nothing when the preview is empty; in
        // the other modes the clip starts again from its in frame.
        const int32_t mode = EffectiveEndMode(overrideMode_, origProgramSceneMode_);
        if (mode == kOverrideLink) {
          if (DScenesPlaythread::instance().previewSceneUniqueID() != 0) player_.linkTakePreview();
        } else {
          gotoInFrame(false);
          delayedPlay(false);
        }
      } else {
        player_.play(false);
      }
      break;
    }
    case 14: player_.pause(true); break;
    case 25: player_.pause(false); break;
    case 15: bumpFrame(-1, true); break;
    case 16: bumpFrame(1, true); break;
    case 26: bumpFrame(-1, false); break;
    case 27: bumpFrame(1, false); break;
    case 17:
    case 28:
      // The temporary speed goes first, because resetPlayspeed ends by marking the clear button
      // according to whether one is still set.
      player_.setPlaySpeedTemp(tag == 17, -1);
      resetPlayspeed(tag == 17);
      break;
    case 29:
      programMute_ = !programMute_;
      player_.setProgramMute(programMute_);
      if (view_) view_->setMuteLook(programMute_);
      break;
    // These tags have no action of their own, but they still drop a half-typed number below.
    case 7:
    case 8:
    case 9: break;
    default:
      // Returns before the reset below, which would otherwise wipe the number after each digit.
      if (tag >= kFirstHotkeyTag && tag <= kLastHotkeyTag) {
        hotkeys_.add(tag, wallNow());  // an eighth character is ignored
        return;
      }
      LogPrintf("actionProc %d\n", tag);
      break;
  }
  // Another command drops a half-typed number. A take has used it by now, since takeButtonPress
  // recalls the typed clip first.
  resetNumericHotkeys();
}

// Follows a goto, which has just parked the deck, and starts it kDelayedPlaySeconds later. Without
// a timer service it plays at once.
void PlayerWindowController::delayedPlay(bool isPreview) {
  auto play = [this, isPreview] { player_.play(isPreview); };
  if (services_.runLater)
    services_.runLater(kDelayedPlaySeconds, play);
  else
    play();
}

// ---- Take ----

void PlayerWindowController::takeButtonPress(bool fromClick) {
  // Zero names no particular clip. A click passes on the scene that was clicked and throws typed
  // digits away, so they cannot replace it.
  uint64_t clip = 0;
  if (fromClick) {
    clip = player_.lastUserClick().uniqueID;
    resetNumericHotkeys();
  }
  // Forced, without waiting for the typing pause to run out, so that the typed clip is in preview
  // before the take. The number is used up even if the guard below then ignores the take.
  if (hotkeys_.pending()) recallClipFromNumericHotkeys(true);
  // Weighs this press against the last automatic link, click, arrow and Enter, so that a press
  // meant for a clip the link has just taken does not take the next one. A surprised answer shows
  // its message but the take still goes ahead.
  switch (CheckManualTake(hostNow(), fromClick, player_.lastAutoLinkSelectTaken(), player_.lastUserClick(),
                          lastUserArrowKey_, lastUserEnterKey_, lastMenuHotKey_)) {
    case ManualTakeGuard::kIgnore: status(kIgnoreTakeText, PlayerStatusColor::kGreen); return;
    case ManualTakeGuard::kProceedSurprised: status("what?", PlayerStatusColor::kRed); break;
    case ManualTakeGuard::kProceed: break;
  }
  // Dropping the older commands and asking for the take are one step under the lock, so the tick
  // cannot run an old command in between.
  std::lock_guard<std::recursive_mutex> guard(lock());
  player_.resetPendingCommands();
  player_.manualTake(clip);
}

// ---- Keys ----

void PlayerWindowController::handleKeyDown(int character, bool option, bool command) {
  const double now = hostNow();
  switch (ClassifyPlayerKey(character, option, command)) {
    case PlayerKey::kTake:
      // One Enter press can arrive both here and as a button action. This road stamps
      // lastMenuHotKey_, the button road stamps lastUserEnterKey_, and both roads test both
      // stamps, so whichever comes second within the time limit is dropped.
      if (now - lastUserEnterKey_.timestamp >= kKeyRoadSeconds && now - lastMenuHotKey_.timestamp >= kKeyRoadSeconds) {
        takeButtonPress(false);
        stamp(lastMenuHotKey_);
      }
      break;
    case PlayerKey::kKill: player_.requestKill(); break;
    case PlayerKey::kGoto10: player_.requestGoto(10); break;
    case PlayerKey::kGoto20: player_.requestGoto(20); break;
    case PlayerKey::kGoto30: player_.requestGoto(30); break;
    case PlayerKey::kGotoIn: player_.requestGoto(kGotoInFrame); break;
    case PlayerKey::kToggleLoop: {
      const int now_segment = view_ ? view_->overrideSegment() : EffectiveEndMode(overrideMode_, origProgramSceneMode_);
      // Switches between loop and the scene's own end mode. If the scene ends in a freeze, the
      // first press gives loop and the second gives freeze again.
      const int segment = now_segment == kOverrideLoop ? origProgramSceneMode_ : kOverrideLoop;
      if (view_) view_->setOverrideSegment(segment);
      overrideOptions(segment);
      break;
    }
    case PlayerKey::kAudioReport:
      if (services_.audioReport) services_.audioReport();
      break;
    case PlayerKey::kAdvanceUp:
    case PlayerKey::kAdvanceDown:
      // Stamped before the advance, so unless a take names a clip, the stamp holds the scene that
      // was in preview before the key moved the selection.
      stampArrowKey();
      DScenesViewController::instance().advance(ClassifyPlayerKey(character, option, command) ==
                                                PlayerKey::kAdvanceDown);
      break;
    case PlayerKey::kDeselect: DScenesViewController::instance().deselectRow(); break;
    case PlayerKey::kNone: break;
  }
}

// ---- Typed clip numbers ----

void PlayerWindowController::recallClipFromNumericHotkeys(bool force) {
  const std::string text = hotkeys_.text();
  // periodicUpdate comes here on its calls while digits are pending. Until the typing pause is
  // over this just shows the digits, so that 1 followed by 2 recalls clip 12 and not clip 1.
  if (!force && !hotkeys_.due(wallNow())) {
    setPreviewLabel(text);
    return;
  }
  // An answer from the recall goes to the status line. The digits are cleared either way, so a
  // number that fails is not tried again on the next call.
  if (std::optional<std::string> answer = DScenesPlaythread::instance().recallSceneByNumber(text, 2))
    status(*answer);
  resetNumericHotkeys();
}

// Pending is read before the reset, which would lose it. The label is left alone when nothing was
// typed and the title is already the plain one.
void PlayerWindowController::resetNumericHotkeys() {
  const bool had = hotkeys_.pending();
  hotkeys_.reset();
  if (had || !view_ || view_->previewTitle() != kPreviewTitle) setPreviewLabel(std::nullopt);
}

// Runs directly on the main thread, and also when there is no way to ask or no way to hop. The
// queued call keeps its own copy of the text, since the caller's string may be gone by then.
void PlayerWindowController::setPreviewLabel(const std::optional<std::string>& text) {
  if (!services_.isMainThread || services_.isMainThread() || !services_.runOnMain) {
    setPreviewLabelMainThread(text);
    return;
  }
  services_.runOnMain([this, text] { setPreviewLabelMainThread(text); });
}

void PlayerWindowController::setPreviewLabelMainThread(const std::optional<std::string>& text) {
  if (!view_) return;
  // Digits 12 give the title "PREVIEW 12" in the larger type. Without text the plain title is put
  // back, but just when it differs.
  if (text) {
    view_->setPreviewTitle(std::string(kPreviewTitle) + " " + *text, kTypingPointSize, true);
  } else if (view_->previewTitle() != kPreviewTitle) {
    view_->setPreviewTitle(kPreviewTitle, kTitlePointSize, false);
  }
}

// ---- Transport ----

void PlayerWindowController::gotoFrame(bool isPreview, bool outFrame) {
  // Held to the end, also while mainThreadSlider locks again on this thread; that works because
  // the mutex is recursive.
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeckTransport& d = player_.deck(isPreview);
  if (d.playing) player_.pause(isPreview);
  // The deck's own frame: a clip just chosen has not had its frames mapped.
  player_.parkAtDeckFrame(isPreview, outFrame);
  if (!services_.isMainThread || services_.isMainThread() || !services_.runOnMain)
    mainThreadSlider(isPreview);
  else
    services_.runOnMain([this, isPreview] { mainThreadSlider(isPreview); });
}

void PlayerWindowController::gotoInFrame(bool isPreview) {
  gotoFrame(isPreview, false);
}

void PlayerWindowController::gotoOutFrame(bool isPreview) {
  gotoFrame(isPreview, true);
}

// Steps a deck by frames. It needs valid times and a frame rate to turn the deck's DMX position
// into a frame, and scrubPlayhead turns the result back into DMX.
void PlayerWindowController::bumpFrame(int direction, bool isPreview) {
  player_.safeReadLayerStats();
  const LayerProgressInfo& p = deckProgress(isPreview);
  // Written as a negated comparison so that a rate that is not a number is refused as well.
  if (!p.validProgTimes || !(p.fileFPS_float >= 1)) return;
  const int d = direction < 0 ? -1 : 1;
  if (d < 0 && p.playHead == 0) return;
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeckTransport& deck = player_.deck(isPreview);
  if (deck.playing) player_.pause(isPreview);
  const bool shift = view_ && view_->shiftHeld(), command = view_ && view_->commandHeld();
  const int step = shift && command ? 300 : command ? 30 : shift ? 10 : 1;
  // Starts from the deck's own park position and not from the playhead the layer last reported.
  int64_t frame = control::PlayheadFromDmx16(ParkDmxOf(deck), p) + int64_t{step} * d;
  // On a clip of more frames than DMX steps, one step's worth more.
  const int32_t frames = FrameCount(p);
  // Neighbouring frames of a long clip can share one DMX value, and a single step might then not
  // move. With 100000 frames a DMX step spans about 1.53 frames; the cast cuts that to 1, so a
  // bump of one frame moves two and reaches another value.
  if (frames > 65536) frame += static_cast<int64_t>(d * static_cast<double>(frames - 1) / 65535.0);
  // Stepping back past the start stops at frame 0: 300 back from frame 120 gives 0, not -180.
  scrubPlayhead(static_cast<int32_t>(std::max<int64_t>(frame, 0)), false, isPreview, true);
}

// The value is already DMX and the user is holding the knob, so the slider is not moved again.
void PlayerWindowController::scrubSlider(bool isPreview, int32_t dmx) {
  scrubPlayhead(dmx, true, isPreview, false);
}

void PlayerWindowController::scrubPlayhead(int32_t value, bool isDMX, bool isPreview, bool adjustSlider) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  // The park position is kept in DMX steps, so a frame number is first mapped through the deck's
  // current clip.
  if (!isDMX) value = control::PlayheadToDmx16(value, deckProgress(isPreview));
  player_.scrub(isPreview, value);
  if (!adjustSlider) return;
  if (!services_.isMainThread || services_.isMainThread() || !services_.runOnMain)
    mainThreadSlider(isPreview);
  else
    services_.runOnMain([this, isPreview] { mainThreadSlider(isPreview); });
}

void PlayerWindowController::mainThreadSlider(bool isPreview) {
  if (!view_) return;
  // The values are copied under the lock, so that one consistent set reaches the view and the view
  // calls need no lock of their own.
  int32_t value, in, out;
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    const DeckTransport& d = player_.deck(isPreview);
    const LayerProgressInfo& p = deckProgress(isPreview);
    // A deck that is not parked shows the frame last put on screen, provided its times are valid.
    // Otherwise the park position is shown, which needs no clip length.
    value = d.parkMode == 0 && p.validProgTimes ? control::PlayheadToDmx16(d.shownFrame, p) : ParkDmxOf(d);
    in = d.inFrameDmx;
    out = d.outFrameDmx;
  }
  view_->setScrubValue(isPreview, value);
  // The view answers true when the handle really moved, and just then is the in and out frame
  // counter raised.
  if (view_->setScrubInFrame(isPreview, in)) player_.raiseInOutFrameIncrement(isPreview);
  if (view_->setScrubOutFrame(isPreview, out)) player_.raiseInOutFrameIncrement(isPreview);
}

// Handles one move of a dragged in or out handle as an undoable edit. Both ways out close the edit
// that was prepared: an abort when the scene changed, an apply otherwise. False ends the drag.
bool PlayerWindowController::scrubInOrOutFrame(bool isPreview, bool isInFrame, int32_t dmx, uint64_t sceneID) {
  ZvUndoManager::safePrepareForApplyEdits();
  // The drag remembers the scene it began on. If the deck has since moved to another clip, writing
  // the value would change the wrong scene.
  if (deckSceneUniqueID(isPreview) != sceneID) {
    ZvUndoManager::safeAbortEdits();
    status(kCancelEditText);
    return false;
  }
  // 1 stands for the in handle and 2 for the out handle. previewSceneSelected tests for 2 to keep
  // the deck at its out frame.
  player_.setScrubTarget(isPreview, isInFrame ? 1 : 2);
  const char* name = isInFrame ? "In Frame" : "Out Frame";
  std::optional<std::string> title;
  if (services_.editDeckValue) title = services_.editDeckValue(isPreview, name, dmx);
  bool playing;
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    playing = player_.deck(isPreview).playing != 0;
  }
  // The edit moves the deck's own park as well (a playing program plays on).
  if (!playing || isPreview) {
    if (isInFrame)
      gotoInFrame(isPreview);
    else
      gotoOutFrame(isPreview);
  }
  player_.safeReadLayerStats();
  // Without a title from the edit service the undo entry reads, for example, Manual Change 'In
  // Frame'.
  ZvUndoManager::safeApplyEdits("Manual Change '" + title.value_or(name) + "'");
  return true;
}

void PlayerWindowController::endScrubbing() {
  player_.endScrubbing();
}

// ---- Play speed ----

void PlayerWindowController::playSpeedSlider(bool isPreview, int32_t value) {
  // Stored before the display is updated, because updatePlayspeed asks the player whether a
  // temporary speed is set.
  player_.setPlaySpeedTemp(isPreview, value);
  updatePlayspeed(value, isPreview);
}

void PlayerWindowController::updatePlayspeed(int32_t value, bool isPreview) {
  if (!view_) return;
  std::string hint;
  const std::string title = PlaySpeedTitle(value, &hint);
  const PlayerSliderId id = isPreview ? PlayerSliderId::kPreviewSpeed : PlayerSliderId::kProgramSpeed;
  view_->setSliderTitle(id, title, hint);
  view_->setClearPlaySpeedMarked(isPreview, player_.playSpeedTemp(isPreview) != -1);
}

void PlayerWindowController::resetPlayspeed(bool isPreview) {
  // A negative scene speed means none was given, and the slider then rests at neutral. The
  // temporary speed is not cleared here; callers that want it gone set it to -1 first.
  int32_t speed = player_.scenePlaySpeed(isPreview);
  if (speed < 0) speed = kControlNeutral8;
  if (view_) view_->setSliderValue(isPreview ? PlayerSliderId::kPreviewSpeed : PlayerSliderId::kProgramSpeed, speed);
  updatePlayspeed(speed, isPreview);
}

// ---- Take and kill controls ----

void PlayerWindowController::takeSlider(int32_t value) {
  // Limited to -255 to 255, so 300 becomes 255. Below zero, updateTakeSlider hides the take
  // fade-out slider.
  takeXfadeOrDelayDmxVal_ = std::clamp(value, -255, 255);
  player_.setTakeSliders(takeXfadeOrDelayDmxVal_, takeFadeOutTime_, killFadeOutTime_);
  updateTakeSlider();
}

void PlayerWindowController::updateTakeSlider() {
  if (!view_) return;
  view_->setSliderTitle(PlayerSliderId::kTakeXfadeOrDelay, TransitionTitle("take", takeXfadeOrDelayDmxVal_), "");
  view_->setSliderShown(PlayerSliderId::kTakeFadeOut, takeXfadeOrDelayDmxVal_ >= 0);
}

void PlayerWindowController::takeFadeOutTimeSlider(int32_t code) {
  // The low byte is the fade code, so 300 would be read as 44. The knob is not set again, since
  // the value came from it.
  takeFadeOutTime_ = FadeCodeToSeconds(static_cast<FadeCode>(code & 0xFF));
  player_.setTakeSliders(takeXfadeOrDelayDmxVal_, takeFadeOutTime_, killFadeOutTime_);
  updateTakeFadeOut(false);
}

// With set the knob is moved to match the stored time as well; without it just the title changes.
void PlayerWindowController::updateTakeFadeOut(bool set) {
  if (!view_) return;
  view_->setSliderTitle(PlayerSliderId::kTakeFadeOut, FadeOutTitle("take", takeFadeOutTime_), "");
  if (set) view_->setSliderValue(PlayerSliderId::kTakeFadeOut, SecondsToFadeCode(takeFadeOutTime_));
}

void PlayerWindowController::killFadeOutTimeSlider(int32_t code) {
  killFadeOutTime_ = FadeCodeToSeconds(static_cast<FadeCode>(code & 0xFF));
  player_.setTakeSliders(takeXfadeOrDelayDmxVal_, takeFadeOutTime_, killFadeOutTime_);
  updateKillFadeOut(false);
}

void PlayerWindowController::updateKillFadeOut(bool set) {
  if (!view_) return;
  view_->setSliderTitle(PlayerSliderId::kKillFadeOut, FadeOutTitle("kill", killFadeOutTime_), "");
  if (set) view_->setSliderValue(PlayerSliderId::kKillFadeOut, SecondsToFadeCode(killFadeOutTime_));
}

// ---- Deck clip selection ----

void PlayerWindowController::previewSceneSelected(const DScene* scene, bool isStillImage) {
  // A still that takes its length from its audio does have time left, so it does not count as
  // held. updateProgressTimes reads this flag, at index 0 for the preview and 1 for the program.
  deckHoldsStill_[0] = scene && isStillImage && !scene->useAudioDuration();
  if (view_ && (scene != nullptr) != view_->deckShown(true)) view_->setDeckShown(true, scene != nullptr);
  player_.setPreviewActive(scene != nullptr);
  std::string text;
  // Choosing the previous scene again keeps its temporary speed and its position; just the handles
  // and the name are refreshed.
  if (scene && scene->uniqueID() == prevPreviewScene_) {
    if (view_) view_->hideInFrame(true, isStillImage);
  } else {
    if (scene) {
      prevPreviewScene_ = scene->uniqueID();
      if (view_) view_->hideInFrame(true, isStillImage);
    }
    player_.setPlaySpeedTemp(true, -1);
    resetPlayspeed(true);
    {
      // A new clip waits parked at its in frame (at its out frame while
      // the out handle is dragged).
      std::lock_guard<std::recursive_mutex> guard(lock());
      // Cleared directly, so the goto below finds no playing deck to pause and simply parks it.
      player_.deck(true).playing = 0;
      if (player_.deck(true).scrubTarget == 2)
        gotoOutFrame(true);
      else
        gotoInFrame(true);
    }
    if (!scene) {
      if (view_) view_->setClipName(true, std::nullopt);
      sendOsc("/zp/previewclip", "PREVIEW: <clear>");
      return;
    }
  }
  // The scene cannot be null here: the branch for a repeated scene requires one, and the other
  // branch has returned without one.
  const std::string title = DeckSceneTitle(*scene);
  if (view_) view_->setClipName(true, scene->name().value_or(""));
  sendOsc("/zp/previewclip", "PREVIEW: " + title);
}

void PlayerWindowController::programSceneSelected(const DScene* scene, bool force, bool isStillImage) {
  deckHoldsStill_[1] = scene && isStillImage && !scene->useAudioDuration();
  if (view_ && (scene != nullptr) != view_->deckShown(false)) view_->setDeckShown(false, scene != nullptr);
  player_.setPlaySpeedTemp(false, -1);
  resetPlayspeed(false);
  if (!scene) {
    // Forgotten, so that the same scene counts as new when it comes back to program.
    prevProgramScene_ = 0;
    if (view_) {
      view_->setOverrideGroupShown(false);
      view_->setOverrideSegment(-1);
      view_->setClipName(false, std::nullopt);
    }
    overrideMode_ = origProgramSceneMode_ = kOverrideNone;
    applyOverride();
    sendOsc("/zp/programclip", "PROGRAM: <clear>");
    return;
  }
  // A repeat of the same scene keeps the operator's override, unless the caller forces a reload or
  // the override group is hidden.
  const bool isNew = scene->uniqueID() != prevProgramScene_ || force || (view_ && !view_->overrideGroupShown());
  if (isNew) {
    prevProgramScene_ = scene->uniqueID();
    if (view_) view_->setOverrideGroupShown(true);
    const SceneEndMode m =
        EndModeOfScene(scene->linkEnable(), scene->linkTime(), scene->freeze(), scene->loopEnable(), scene->loopTime());
    {
      std::lock_guard<std::recursive_mutex> guard(lock());
      overrideMode_ = kOverrideNone;
      origProgramSceneMode_ = m.mode;
      // A scene that sets no link or loop time leaves the earlier value in place, ready for when
      // the operator picks that mode.
      if (m.linkSet) origProgramSceneLinkDmxVal_ = overrideLinkDmxVal_ = m.linkDmx;
      if (m.loopSet) origProgramSceneLoopDmxVal_ = overrideLoopDmxVal_ = m.loopDmx;
      applyOverride();
    }
    if (view_) {
      // Loop is tested before freeze and freeze before link, which settles what is shown for a
      // scene with several of them enabled.
      if (scene->loopEnable()) {
        view_->setOverrideSegment(kOverrideLoop);
        view_->setSliderShown(PlayerSliderId::kOverride, true);
        // The end mode must already be stored, as above: updateOverrideSlider picks link or loop
        // from it and not from the segment in the view.
        updateOverrideSlider(overrideLoopDmxVal_, true);
      } else if (scene->freeze()) {
        view_->setOverrideSegment(kOverrideFreeze);
        view_->setSliderShown(PlayerSliderId::kOverride, false);
      } else if (scene->linkEnable()) {
        view_->setOverrideSegment(kOverrideLink);
        view_->setSliderShown(PlayerSliderId::kOverride, true);
        updateOverrideSlider(overrideLinkDmxVal_, true);
      } else {
        view_->setOverrideSegment(-1);
        view_->setSliderShown(PlayerSliderId::kOverride, false);
      }
    }
  }
  if (view_) {
    view_->hideInFrame(false, isStillImage);
    view_->setClipName(false, scene->name().value_or(""));
  }
  sendOsc("/zp/programclip", "PROGRAM: " + DeckSceneTitle(*scene));
}

void PlayerWindowController::applyOverride() {
  // The play tick reads the choice and its values under the lock.
  player_.setOverride(overrideMode_, overrideLoopDmxVal_, overrideLinkDmxVal_);
}

void PlayerWindowController::overrideOptions(int segment) {
  // Set before the switch, because updateOverrideSlider looks at it to decide which of the two
  // values it is changing.
  overrideMode_ = segment;
  switch (segment) {
    case kOverrideLink:
      if (view_) {
        view_->setSliderShown(PlayerSliderId::kOverride, true);
        view_->setSliderValue(PlayerSliderId::kOverride, overrideLinkDmxVal_);
      }
      // A link needs a scene to go to.
      if (!DScenesViewController::instance().previewScene()) {
        if (services_.previewNextScene)
          services_.previewNextScene();
        else
          DScenesPlaythread::instance().previewNextScene();
      }
      updateOverrideSlider(overrideLinkDmxVal_, true);
      break;
    case kOverrideFreeze:
      if (view_) view_->setSliderShown(PlayerSliderId::kOverride, false);
      break;
    case kOverrideLoop:
      if (view_) {
        view_->setSliderShown(PlayerSliderId::kOverride, true);
        view_->setSliderValue(PlayerSliderId::kOverride, overrideLoopDmxVal_);
      }
      updateOverrideSlider(overrideLoopDmxVal_, true);
      break;
    default: break;
  }
  // Comes last, so the player gets the mode together with the value the switch may have updated.
  applyOverride();
}

void PlayerWindowController::overrideSlider(int32_t value) {
  // After a scene is selected the segment shows the scene's own mode while no override is set.
  // Moving the slider takes that segment over as an explicit override.
  if (view_) overrideMode_ = view_->overrideSegment();
  updateOverrideSlider(value, false);
  applyOverride();
}

// Link and loop keep separate values, so going from one to the other and back brings the earlier
// setting back. In other modes the slider has no meaning and the value is dropped.
void PlayerWindowController::updateOverrideSlider(int32_t value, bool set) {
  const char* word = nullptr;
  switch (EffectiveEndMode(overrideMode_, origProgramSceneMode_)) {
    case kOverrideLink:
      overrideLinkDmxVal_ = value;
      word = "link";
      break;
    case kOverrideLoop:
      overrideLoopDmxVal_ = value;
      word = "loop";
      break;
    default: return;
  }
  if (!view_) return;
  if (set) view_->setSliderValue(PlayerSliderId::kOverride, value);
  view_->setSliderTitle(PlayerSliderId::kOverride, TransitionTitle(word, value), "");
}

// ---- Display ----

void PlayerWindowController::periodicUpdate() {
  // A countdown of -1 asks for the GL view's frame to be updated once. The zero set afterwards
  // also lets this call go on to a full refresh.
  if (updateTimerCountdown_ == -1) {
    if (view_) view_->updateOpenGLViewFrame();
    updateTimerCountdown_ = 0;
  }
  if (hotkeys_.pending()) recallClipFromNumericHotkeys(false);
  if (updateTimerCountdown_ > 0) --updateTimerCountdown_;
  bool refreshNow = false;
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    const PlayerLayerStatus& slot = player_.programSlot();
    const float remaining = player_.programTimeRemainingInClip();
    if (remaining != mainThreadProgramTimeRemaining_) {
      mainThreadProgramTimeRemaining_ = remaining;
      const float fps = slot.progress.fileFPS_float;
      // Keeps n below at 1 or more, since a remainder by zero is undefined, and leaves out absurd
      // rates.
      if (fps >= 1 && fps < 1000) {
        // The remaining time changes at frames 0, 10, 20 ... of each second.
        const int n = static_cast<int>(fps + 0.1f);
        // The added 0.1 turns 29.97 into 30. With 12.34 seconds left that is frame 370, which is
        // 10 within its second, so a refresh is due; 12.5 seconds gives 15 and no refresh.
        if (static_cast<int>(remaining * static_cast<float>(n)) % n % 10 == 0) updateTimerCountdown_ = 0;
      }
    }
    // The clip jumped back: refresh at once.
    const uint32_t detailPosition = uint32_t(slot.detail[layer_detail::kPlayhead]) << 24 |
                                    uint32_t(slot.detail[layer_detail::kPlayhead + 1]) << 16 |
                                    uint32_t(slot.detail[layer_detail::kPlayhead + 2]) << 8 |
                                    slot.detail[layer_detail::kPlayhead + 3];
    // The window's copy is older than the layer's two positions, so it should not be ahead of
    // them. If it stands at 900 and the layer reports 30, the clip was restarted or moved back.
    // The detail position is assembled from four bytes, highest first.
    refreshNow = slot.windowProgress.playHead > slot.progress.playHead || slot.windowProgress.playHead > detailPosition;
  }
  if (!refreshNow) {
    bool parking;
    {
      std::lock_guard<std::recursive_mutex> guard(lock());
      parking = player_.deck(true).parkCountdown > 0 || player_.deck(false).parkCountdown > 0;
    }
    // Shortens the wait while a slider is dragged or a deck is parking: a countdown of 4 becomes
    // 1, and the next call brings it to 0 and refreshes.
    if (updateTimerCountdown_ > 1 && ((view_ && view_->isTracking()) || parking)) {
      updateTimerCountdown_ = 1;
      return;
    }
    if (updateTimerCountdown_ != 0) return;
  }
  updateTimerCountdown_ = kRefreshTicks;
  player_.safeReadLayerStats();
  float level = kSilenceDb;
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    const uint8_t* record = player_.layerBlock().layers[player_.activeProgramLayer()].bytes;
    // A program layer with its volume at zero shows silence, whatever the output level is.
    if (record[layer_field::kVolume] != 0 && services_.audioOutputLevel) level = services_.audioOutputLevel();
  }
  if (level != audioLevel_) {
    audioLevel_ = level;
    if (view_) view_->setAudioLevel(level);
  }
  player_.advanceParkCountdowns();
  // The scene's speed changed elsewhere, so the slider and title follow it. A temporary speed
  // stays set.
  if (player_.takePlayspeedChanged(true)) resetPlayspeed(true);
  if (player_.takePlayspeedChanged(false)) resetPlayspeed(false);
}

// Shows a deck's time texts and acts on what ComputeDeckProgress reports. It touches the view
// without a hop, unlike gotoFrame, so the caller must be on the main thread.
void PlayerWindowController::updateProgressTimes(bool isPreview, const LayerProgressInfo& p, DeckTransport& deck) {
  const DScenesPlaythread& engine = DScenesPlaythread::instance();
  // A local copy goes to the computation, for the program deck alone. The player's own mark is
  // cleared afterwards if it was set, so a goto is reported once.
  int32_t gotoSucceeded = isPreview ? 0 : player_.programGotoSucceeded();
  const bool hadGoto = gotoSucceeded != 0;
  const int64_t media = isPreview ? engine.previewSceneMedia() : engine.programSceneMedia();
  const bool holdsStill = deckHoldsStill_[isPreview ? 0 : 1] || IsStillWithoutAudio(media);
  const DeckProgressTexts t =
      ComputeDeckProgress(p, deck, media, isPreview ? nullptr : &gotoSucceeded, holdsStill);
  if (hadGoto) player_.clearProgramGotoSucceeded();
  if (t.moveSlider) mainThreadSlider(isPreview);
  if (t.checkFileExists) DScenesViewController::instance().checkFileExists(isPreview);
  const int deckIndex = isPreview ? 0 : 1;
  // The texts last shown are kept per deck, and the view is left alone while they stay the same.
  if (t.left != shownText_[deckIndex][0]) {
    shownText_[deckIndex][0] = t.left;
    if (view_) view_->setProgressText(isPreview, false, t.left, {});
  }
  // The end-of-clip warning is worked out below just when the right-hand text changes. It uses the
  // remaining time that periodicUpdate stored.
  if (t.right == shownText_[deckIndex][1]) return;
  shownText_[deckIndex][1] = t.right;
  EndOfClipWarning warning;
  if (!isPreview) {
    const int warnIndex = services_.endOfClipWarnIndex ? services_.endOfClipWarnIndex() : 0;
    warning = ComputeEndOfClipWarning(mainThreadProgramTimeRemaining_, warnIndex, t.right.size());
    if (warning.active && warning.shortText)
      LogPrintf("attrStr1 length less than 12!!: %i\n", static_cast<int>(t.right.size()));
  }
  if (view_) view_->setProgressText(isPreview, true, t.right, warning);
}

// ---- Media rescan hand-shake ----

void PlayerWindowController::setTempReset(bool isPreview) {
  bool& flag = isPreview ? tempResetPreview_ : tempResetProgram_;
  // The event loop turned below can lead back here. The raised flag makes such a nested call
  // return at once.
  if (flag) return;
  flag = true;
  if (isPreview)
    player_.setTempResetPreviewLibFile(true);
  else
    player_.setTempResetProgramLibFile(true);
  // While the scene list's undo holds the lock the tick cannot run: the
  // request stays pending for the tick instead.
  if (!DScenesViewController::instance().isUndoPlaythreadLocked() && view_)
    view_->runEventLoopFor(kRescanStepSeconds);
  // Read after the wait, because a rescan may have started or ended while the loop ran. During a
  // rescan the request stays up until setRescanInProgress(false) lowers it.
  flag = rescanInProgress_;
  if (isPreview)
    player_.setTempResetPreviewLibFile(flag);
  else
    player_.setTempResetProgramLibFile(flag);
}

void PlayerWindowController::setTempResetPreviewLibFile() {
  setTempReset(true);
}

void PlayerWindowController::setTempResetProgramLibFile() {
  setTempReset(false);
}

void PlayerWindowController::setRescanInProgress(bool on) {
  rescanInProgress_ = on;
  // rescanInProgress_ is already set, so setTempReset leaves the preview request raised when it
  // returns.
  if (on && !tempResetPreview_) setTempResetPreviewLibFile();
  // Tests the member and not the argument, since the event loop run above may have ended the
  // rescan meanwhile.
  if (rescanInProgress_) return;
  tempResetPreview_ = tempResetProgram_ = false;
  player_.setTempResetPreviewLibFile(false);
  player_.setTempResetProgramLibFile(false);
}

// Takes the decks off their media, asks for a rescan and waits for it to be acknowledged. The
// program is let go just when clearProgram is set, so a rescan can otherwise run while the program
// stays on air.
void PlayerWindowController::resetMediaLibAndClearProgram(bool clearProgram) {
  // The waits turn the main loop, inside an undo with its hold let go.
  const auto turnLoopFor = [this](double seconds) {
    if (view_) DScenesViewController::instance().runWithUndoHoldReleased([&] { view_->runEventLoopFor(seconds); });
  };
  const bool previewActive = player_.isPreviewActive();
  if (previewActive || (clearProgram && player_.isProgramActive())) {
    tempResetPreview_ = true;
    player_.setTempResetPreviewLibFile(true);
    if (clearProgram || !previewActive) {
      tempResetProgram_ = true;
      player_.setTempResetProgramLibFile(true);
    }
    {
      std::lock_guard<std::recursive_mutex> guard(lock());
      // All under one lock, so the tick cannot run an older command or see the preview half
      // cleared.
      player_.resetPendingCommands();
      player_.setPreviewActive(false);
      DScenesViewController::instance().deselectRow();
      if (clearProgram) player_.clearProgramForRescan();
    }
    // Gives the tick time to act on the raised requests before the rescan is queued.
    turnLoopFor(kRescanStepSeconds);
  }
  // Read before the request is queued; otherwise a quick answer would already be in the number and
  // the wait would miss it.
  const int32_t before = services_.rescanMediaIncrement ? services_.rescanMediaIncrement() : 0;
  if (services_.queueRescanMedia) services_.queueRescanMedia();
  bool acknowledged = services_.rescanMediaIncrement && services_.rescanMediaIncrement() != before;
  // A changed counter is the acknowledgement. Without the counter service none can come, so the
  // steps run out and the timeout is logged.
  for (int i = 0; i < kRescanWaitSteps && !acknowledged; ++i) {
    turnLoopFor(kRescanWaitStepSeconds);
    acknowledged = services_.rescanMediaIncrement && services_.rescanMediaIncrement() != before;
  }
  if (!acknowledged) LogAtLevel(4, "ERROR: timeout waiting for gRescanMediaIncrement\n");
  // A rescan still running keeps the requests raised, and setRescanInProgress(false) lowers them
  // when it ends.
  if (rescanInProgress_) return;
  tempResetPreview_ = false;
  player_.setTempResetPreviewLibFile(false);
  if (clearProgram) {
    tempResetProgram_ = false;
    player_.setTempResetProgramLibFile(false);
  }
}

}  // namespace zelo
