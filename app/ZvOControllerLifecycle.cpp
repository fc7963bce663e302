// The document-side controller's lifecycle: waking, the start-up steps that
// end with the first show loaded and the play gate open, show files handed
// to the program, the quit questions, termination and the relaunch, and the
// console notifications other threads post for the periodic update.
// Main thread, except handleNotification.
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "app/Alerts.h"
#include "app/ShowEditUndo.h"
#include "app/StartupKeys.h"
#include "app/ZvOController.h"
#include "console/VLog.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/ProcessArguments.h"
#include "core/StringFormat.h"
#include "core/SystemLog.h"
#include "core/UserDefaults.h"
#include "show/ZvUndoManager.h"
#include "ui/toolkit/ZvDocument.h"

namespace zelo {
namespace {

// Levels passed to VLogFormat in this file.
constexpr int kVLogError = 2;
constexpr int kVLogDebug = 8;
// Set at most once, in BeforeAwakeFromNib, and kept for the rest of the run, because the defaults
// key it comes from is removed as soon as it is read.
std::atomic<bool> gFastRelaunchFlag{false};

bool ArgumentsContain(const std::string& arg) {
  for (const std::string& a : ProcessArguments())
    if (a == arg) return true;
  return false;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed: std::tolower is undefined for negative values other than
  // EOF, and a plain char can be negative for bytes above 127. Bytes are lowered one at a time.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool ZvOController::FastRelaunchFlag() {
  return gFastRelaunchFlag.load();
}

void ZvOController::BeforeAwakeFromNib(UserDefaults& defaults) {
  defaults.set("NSAutomaticWindowAnimationsEnabled", false);
  // applicationWillTerminate writes this key when the quit was a relaunch. Its presence is what
  // counts, not its value.
  if (defaults.contains("FastRelaunch")) {
    gFastRelaunchFlag = true;
    // Removed and flushed at once, so the flag covers one launch: if this run ends early, the next
    // ordinary start does not count as a relaunch.
    defaults.remove("FastRelaunch");
    defaults.synchronize();
  }
}

void ZvOController::awakeFromNib() {
  restoreMachineSettings();
  isInSceneMode_ = true;
  // The gate stays closed until the first show has loaded (the play side's
  // set-up made the queue, the location list and the lock).
  closeGate();
  showStartTime_ = TCValFromPacked(0x1000000);
  cueTime_ = kTCValInvalid;
  // The lambda holds a bare this, so the controller has to outlive the delayed call. Without the
  // hook the sync listener is not started from here.
  if (life_.runLater) life_.runLater(1000, [this] { startSyncListener(); });
}

void ZvOController::applicationWillFinishLaunching() {
  startupFlags_ |= kStartupWillFinishLaunching;
}

// Reached through documentIo's documentInitCalled. The bit decides who loads the first show: when
// it is set, applicationWillUpdate leaves the load to continueStartupIfNeeded.
void ZvOController::zvDocumentInitCalled() {
  startupFlags_ |= kStartupDocumentInitCalled;
}

void ZvOController::applicationWillUpdate() {
  if (!firstUpdate_) return;
  // Cleared before the work, so an update that arrives while a start-up alert is on screen returns
  // at once instead of starting the steps again.
  firstUpdate_ = false;
  finishWakingIfNeeded();
  // With no document created there is nothing for continueStartupIfNeeded to go on with, so the
  // show is loaded here.
  if (!(startupFlags_ & kStartupDocumentInitCalled)) finishLoadingShowData();
  if (life_.addDebugMenuIfNeeded) life_.addDebugMenuIfNeeded();
}

// Called from several start-up paths, whichever comes first. The started bit makes the later calls
// return, even during the alerts below; the done bit is set after the alerts have been answered,
// and applicationShouldOpenUntitledFile waits for that one.
void ZvOController::finishWakingIfNeeded() {
  if (startupFlags_ & kStartupWakingStarted) return;
  startupFlags_ |= kStartupWakingStarted;
  if (life_.installFileMenu) life_.installFileMenu();
  // Two questions in a row: the critical alert with reset and quit comes up when the first button
  // of the plain alert is chosen. Any other answer goes on with the normal start.
  if (life_.shiftCommandHeld && life_.shiftCommandHeld()) {
    const std::string held = StartupOptionKeysText() + " keys held down at startup.";
    if (RunAppAlert("Startup Options", held + "\nHit ESC to continue normal startup.", {"Startup Options", "Cancel"}) ==
        kAlertFirstButton)
      RunCriticalShowAlert(held + "\nWhat would you like to do?",
                           "Startup Options", "Cancel", kCriticalOptionReset | kCriticalOptionQuit);
  }
  startupFlags_ |= kStartupWakingDone;
}

// Returns whether a document exists, not whether the show loaded. Each step has its own bit, so
// repeated calls do what is left: a load that was stopped leaves kStartupShowLoaded clear and is
// tried again on the next call, while the launch-finished block runs once.
bool ZvOController::continueStartupIfNeeded() {
  const bool documentExists = startupFlags_ & kStartupDocumentInitCalled;
  if (!documentExists) return false;
  finishWakingIfNeeded();
  if (!(startupFlags_ & kStartupShowLoaded)) finishLoadingShowData();
  if (!(startupFlags_ & kStartupLaunchFinished)) {
    recordLastSaveURL();
    startupFlags_ |= kStartupLaunchFinished;
    ZvDocument::setFinishedLaunching();
    // After a relaunch the main window is brought up from here.
    if (FastRelaunchFlag() && life_.showMainWindow) life_.showMainWindow();
  }
  return true;
}

// The steps after the try block run whether or not the load threw. The loaded bit does depend on
// the outcome: with no quit wanted it is set as soon as loadShowData returns; with a quit wanted
// it is set when showData_ is a dictionary.
void ZvOController::finishLoadingShowData() {
  ++loadCount_;
  try {
    loadShowData();
    // A load that asked for a relaunch or a quit leaves the show unloaded.
    if (gWantsToQuit.load() == 0 || showData_.isDictionary()) startupFlags_ |= kStartupShowLoaded;
  } catch (const std::exception& e) {
    LogPrintf("ERROR: exception while loading the show: %s\n", e.what());
    // The exception stops here, so start-up goes on after the user has answered. The loaded bit
    // stays as it was, since the throw skipped the line that sets it.
    RunCriticalShowAlert("", "", "", kCriticalOptionReset | kCriticalOptionQuit);
  }
  // Opens the gate that awakeFromNib or copyShowFileToWorkingCopy closed. It stands outside the
  // try block so that a failed load does not leave it closed.
  setGate(true);
  setupRecentItemsMenu(std::nullopt, false);
  if (hooks_.finishLoadingShowData)
    hooks_.finishLoadingShowData();
  else
    LogPrintf("## the clip player is not connected to the loaded show\n");
  VLogFormat(kVLogDebug, "Finished Loading Show.");
  setWindowTitle();
}

// True asks for an empty document, which happens when waking is done, no critical alert is up and
// no last save URL is known. With a known URL the show is loaded here and the answer is false.
bool ZvOController::applicationShouldOpenUntitledFile() {
  if (CriticalAlertShowing()) return false;
  VLogFormat(kVLogError, "Unexpected applicationShouldOpenUntitledFile...");
  if (!(startupFlags_ & kStartupWakingDone)) return false;
  if (!lastSaveURL()) return true;
  loadShowData();
  return false;
}

// Puts a show file's contents into the working copy without loading them. Every failing exit comes
// before the first change, so on false the document, the gate and the working copy are as they
// were. On true the gate has been closed and is not reopened here; finishLoadingShowData is what
// opens it.
bool ZvOController::copyShowFileToWorkingCopy(const std::string& path) {
  std::string error;
  std::optional<Data> bytes = readFileBytes(path, &error);
  if (!bytes) {
    VLogFormat(kVLogError, "Unreadable Show File. %@", error);
    RunAppAlert("Unreadable Show File", error, {"OK"});
    return false;
  }
  // Bytes that do not parse as a show end the call with no alert from this method.
  std::optional<Value> show = dictFromShowData(*bytes);
  if (!show) return false;
  // A quit that came while the file was read: the working copy stays as it was.
  if (stopLoadingForQuit("while the show file was read")) return false;
  // The document takes the file before the show loads, so the title, the
  // recent record and the autosave names follow the new file.
  document_.setFilePath(std::filesystem::absolute(path).lexically_normal().string());
  closeGate();
  saveTemporaryShowData(*show);
  // The edited state is held twice, in the defaults for the next launch and in the document's
  // change count for this one. Both are cleared, since the working copy now equals the file.
  defaults_.set("isDocumentEdited", false);
  defaults_.synchronize();
  document_.updateChangeCount(ZvDocument::Change::Cleared);
  return true;
}

bool ZvOController::openShowFile(const std::string& path) {
  // Makes the path absolute and removes dot parts by text alone: "../b" from /shows/a becomes
  // /shows/b. Symbolic links are not resolved.
  const std::string file = std::filesystem::absolute(path).lexically_normal().string();
  std::string error;
  // The document reads the file; its read hands the show to
  // readShowDataIfWanted, which loads it (the document state says a switch
  // or a revert is under way).
  if (!ZvDocumentController::shared().openDocumentWithContentsOfFile(file, &error)) {
    // An empty error text means there is nothing to report, so the failure is passed on through
    // the result alone.
    if (!error.empty()) VLogFormat(kVLogError, "Could not open show file %@: %@", file, error);
    return false;
  }
  recordLastSaveURL();
  return true;
}

// Opens the document on the working copy while keeping the show file's name. An existing working
// copy wins over the show file, because it may hold edits that the file lacks.
void ZvOController::finishOpeningTempAutosaveURL() {
  const std::string file = document_.filePath();
  const std::string temp = tempAutosavePath();
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as no regular
  // file.
  if (!std::filesystem::is_regular_file(temp, ec) && !file.empty()) {
    // No working copy: the show file's show becomes it.
    if (std::optional<Data> bytes = readFileBytes(file))
      if (std::optional<Value> show = dictFromShowData(*bytes)) saveTemporaryShowData(*show);
  }
  // Tested a second time because the step above may have written nothing: no file name, an
  // unreadable file or one that does not parse.
  if (!std::filesystem::is_regular_file(temp, ec)) {
    VLogFormat(kVLogError, "finishOpeningTempAutosaveURL: no working copy and no show file to open");
    return;
  }
  // The reopen reads the working copy as restoring data (not loaded by the
  // read); the load below takes it from the working copy.
  const int state = ZvDocument::zvDocState();
  // The previous state is put back right after the reopen, before its result is looked at, so a
  // failure leaves the document in the state it had.
  ZvDocument::setZvDocState(ZvDocument::kStateReopeningWorkingCopy);
  std::string error;
  const bool reopened = ZvDocumentController::shared().reopenDocument(file, temp, &error);
  ZvDocument::setZvDocState(state);
  if (!reopened) {
    RunAppAlert("The show could not be opened", error, {"OK"});
    return;
  }
  cleanupAndLoadShowData();
}

bool ZvOController::openZvDocument(const std::string& path, bool isMenuAction) {
  return ZvDocument::openZvDocument(path, isMenuAction);
}

// Builds the callbacks through which the document reaches the controller. Most of them capture
// this, so the controller must outlive every copy of the returned Io.
ZvDocument::Io ZvOController::documentIo() {
  ZvDocument::Io io;
  io.dictFromShowData = [this](const Data& bytes) { return dictFromShowData(bytes); };
  io.readShowDataIfWanted = [this](Value show) { return readShowDataIfWanted(std::move(show)); };
  io.saveShowData = [this](const std::string& path) { return saveShowData(path); };
  io.runAppAlert = [](const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
    return RunAppAlert(title, message, buttons);
  };
  // The error text goes in as the alert's title, with an empty message.
  io.presentError = [](const std::string& error) { RunAppAlert(error, "", {"OK"}); };
  io.isFinishedLaunching = [this] { return isFinishedLaunching(); };
  io.finishWakingIfNeeded = [this] { finishWakingIfNeeded(); };
  io.profilesUpdatedWhileLoading = [] { return UpdatingShowProfiles(); };
  io.document = [this] { return &document_; };
  io.documentInitCalled = [this](ZvDocument*) { zvDocumentInitCalled(); };
  io.openShowFile = [this](const std::string& path) {
    // Opening another show replaces the working copy: keep the edited show.
    if (document_.isDocumentEdited()) autosaveShow("", true, nullptr);
    openShowFile(path);
  };
  io.finishOpeningTempAutosaveURL = [this] { finishOpeningTempAutosaveURL(); };
  io.lastSaveURL = [this] { return lastSaveURL(); };
  io.isDocumentEditedDefault = [this] { return defaults_.boolValue("isDocumentEdited"); };
  io.setIsDocumentEditedDefault = [this](bool edited) {
    defaults_.set("isDocumentEdited", edited);
    defaults_.synchronize();
  };
  io.windowShouldClose = [this] { return windowShouldClose(true); };
  // Any bit in gWantsToQuit counts, so a relaunch or a no-save quit forces the close as well.
  io.forcedClose = [] { return gWantsToQuit.load() != 0; };
  io.exitProcess = [this](int status) { exitProcess(status); };
  io.showMainWindow = [this] {
    if (life_.showMainWindow) life_.showMainWindow();
  };
  io.runOpenPanel = [this](const std::vector<std::string>&) -> std::optional<std::string> {
    // Without a panel hook the result is the same as for no file chosen.
    if (!hooks_.runOpenPanel) return std::nullopt;
    // The panel starts in the current show's folder: /shows/tour/a gives /shows/tour. An unnamed
    // show gives an empty folder.
    const std::string file = document_.filePath();
    return hooks_.runOpenPanel("Open Show",
                               file.empty() ? std::string() : std::filesystem::path(file).parent_path().string());
  };
  io.makeUndoManager = []() -> std::shared_ptr<UndoManager> { return MakeShowUndoManager(); };
  return io;
}

// Registers the document for undo grouping on the first successful request. A request made before
// the document has an undo manager returns null without setting the flag, so a later one still
// registers.
std::shared_ptr<UndoManager> ZvOController::undoManager() {
  if (!document_.undoManager()) return nullptr;
  if (!undoManagerHandedOut_) {
    undoManagerHandedOut_ = true;
    document_.registerForUndoGrouping();
  }
  return document_.sharedUndoManager();
}

bool ZvOController::applicationOpenFile(const std::string& path) {
  // A YES on the command line can arrive here as if it were a file name. It is reported as
  // handled, and no file is opened.
  if (path == "YES" && ArgumentsContain("YES")) return true;
  suggestLastLaunchPath(path);
  // Any one of the three is enough. The default counts by being present, whatever its value, and
  // the path is matched without regard to case, so /Shows/NoPrompt/a switches without asking.
  const bool noPrompt = ArgumentsContain("-noprompt") || defaults_.contains("NoPromptWhenSwitchingFiles") ||
                        Lower(path).find("noprompt") != std::string::npos;
  if (!noPrompt) return openZvDocument(path, false);
  SystemLog("openFile: switching %@", path);
  // Switching replaces the working copy: an edited show is kept first.
  if (document_.isDocumentEdited()) autosaveShow("", true, nullptr);
  ZvDocument::setZvDocState(ZvDocument::kStateSwitchingShow);
  const bool opened = openShowFile(path);
  // Reset whether or not the open worked, so a failed switch does not leave later reads looking
  // like part of a switch.
  ZvDocument::setZvDocState(ZvDocument::kStateIdle);
  return opened;
}

// ---- Quit ----

bool ZvOController::applicationShouldTerminate() {
  // The order matters. A quit already decided passes even while timecode is engaged; otherwise
  // engaged timecode refuses it. An unedited show goes without a question, and an edited one is
  // asked about. Once the user agrees, gWantsToQuit is nonzero and a repeated call passes here.
  if (gWantsToQuit.load() != 0 || quitWithoutAsking_) return true;
  if (life_.timecodeEngaged && life_.timecodeEngaged()) return false;
  if (!document_.isDocumentEdited()) return true;
  return windowShouldClose(true);
}

bool ZvOController::windowShouldClose(bool isMainWindow) {
  if (!isMainWindow) return true;
  // The empty string is a message that is present, not a missing one, so shouldExit skips its
  // silent branch and asks even when nothing is edited.
  const bool ok = shouldExit("Quit?", false, std::string());
  // Agreement is not enough while a save is still pending: the close is refused for now.
  return ok && !ExitSavePending();
}

bool ZvOController::mainWindowCloseRequested() {
  if (!windowShouldClose(true)) return false;
  // The question has been answered by now and gWantsToQuit is set, so applicationShouldTerminate
  // lets this request through without asking again.
  if (life_.terminate) life_.terminate();
  return true;
}

// Asks how to leave and records the answer in gWantsToQuit; true means the caller may go on.
// Cancel and engaged timecode return false with no bit set. The bits steer what follows:
// kQuitNoSave stops savePreferencesAndState from writing the show, and kQuitRelaunch makes
// applicationWillTerminate leave the relaunch key.
bool ZvOController::shouldExit(const std::string& title, bool relaunchWanted,
                               const std::optional<std::string>& msg) {
  if (gWantsToQuit.load() != 0) return true;
  if (life_.timecodeEngaged && life_.timecodeEngaged()) return false;
  const std::string verb = relaunchWanted ? "Relaunch" : "Quit";
  const int finalBit = relaunchWanted ? kQuitRelaunch : kQuitWanted;
  const bool hasFile = !document_.filePath().empty();
  std::vector<std::string> buttons = {verb};
  std::string text;
  // Positions in buttons, compared with the answer below. An edited show with a file gives quit 0,
  // save 1, discard 2, Cancel 3; without a file Cancel is 2; unedited, Cancel is 1. An index left
  // at -1 cannot match, since negative answers return first.
  int saveIndex = -1, discardIndex = -1;
  // A show without fixtures is not offered for saving, even when it is marked as edited.
  if (!fixtures_.empty() && document_.isDocumentEdited()) {
    buttons.push_back(StringWithFormat("Save & %@", verb));
    saveIndex = 1;
    if (hasFile) {
      buttons.push_back(StringWithFormat("Discard & %@", verb));
      discardIndex = 2;
      text = StringWithFormat(
          "There is unsaved show data.\n%@ - keep changes in temporary storage but don't save them to "
          "file\nSave - save changes to file\nDiscard - Revert to last saved file",
          verb);
    } else {
      text = StringWithFormat(
          "There is unsaved show data.\n%@ - keep changes in temporary storage but don't save them to "
          "file\nSave - save changes to file",
          verb);
    }
  } else if (!relaunchWanted && !msg) {
    // Nothing to ask: keep the show in the working copy and go.
    gWantsToQuit.fetch_or(kQuitNoSave);
    if (document_.isDocumentEdited()) {
      savePreferencesAndState();
      saveShowData(std::nullopt);
    }
    gWantsToQuit.fetch_or(kQuitWanted);
    return true;
  }
  buttons.push_back("Cancel");
  if (relaunchWanted) text += "\nHit ESC to Continue Anyway";
  if (msg && !msg->empty()) text = StringWithFormat("%@\n%@", text, *msg);
  AlertRequest r;
  r.message = title;
  r.informative = text;
  r.buttons = buttons;
  r.style = AlertStyle::Critical;
  // Turns the presenter's button code into a zero-based index into buttons.
  const int response = CurrentAlertPresenter().runAlert(r).response - kAlertFirstButton;
  // Cancel is pushed last, so its index is the size minus one whatever was added before it. A
  // negative answer, meaning none of the buttons, is treated the same way.
  if (response == static_cast<int>(buttons.size()) - 1 || response < 0) return false;  // Cancel
  if (response == 0) {
    gWantsToQuit.fetch_or(kQuitNoSave);
    if (document_.isDocumentEdited()) {
      // The working copy is written before the no-save bit blocks it.
      saveShowData(std::nullopt);
      savePreferencesAndState();
    }
  } else if (response == saveIndex) {
    gWantsToQuit.fetch_or(kQuitWanted);
    // A show without a file goes through the Save action, which may still be unfinished when it
    // returns. In that case kQuitNoSave is left clear, and windowShouldClose turns the true
    // returned here into a refusal until the save is over.
    if (!hasFile) {
      performActionWithTag(kActionSave);
      if (ExitSavePending()) {
        gWantsToQuit.fetch_or(finalBit);
        return true;
      }
    } else {
      saveShowData(document_.filePath());
      savePreferencesAndState();
    }
    // Set after the save, because savePreferencesAndState above writes the working copy only while
    // this bit is clear.
    gWantsToQuit.fetch_or(kQuitNoSave);
  } else if (response == discardIndex) {
    // showData_ in memory still holds the discarded edits. With this bit set,
    // savePreferencesAndState at termination does not write them over the working copy.
    gWantsToQuit.fetch_or(kQuitNoSave);
    // Revert: the working copy goes back to the saved file.
    const std::string file = document_.filePath();
    // The working copy and the edited marks change only if the file reads and parses; the exit
    // goes on in either case.
    if (std::optional<Data> bytes = readFileBytes(file))
      if (std::optional<Value> show = dictFromShowData(*bytes)) {
        saveTemporaryShowData(*show);
        defaults_.set("isDocumentEdited", false);
        document_.updateChangeCount(ZvDocument::Change::Cleared);
      }
  }
  // Reached by every answer except Cancel and a pending save. fetch_or adds the bit and keeps
  // those set above.
  gWantsToQuit.fetch_or(finalBit);
  return true;
}

void ZvOController::quitKeepingShow() {
  if (gWantsToQuit.load() != 0) return;  // leaving already: a load stopped, a question answered
  LogPrintf(
      "## quit without asking: the show is kept in the working copy %s, the show file is left as it was\n",
      tempAutosavePath().c_str());
  // The quit goes on as one nobody asked about: applicationWillTerminate
  // writes the working copy.
  quitWithoutAsking_ = true;
}

void ZvOController::promptForRelaunch() {
  // Done before the question, so the changed option is stored even if the user cancels.
  savePreferencesAndState();
  if (shouldExit("Relaunch required", true,
                 std::string("An option was changed which requires a relaunch to take effect.\n")))
    relaunch();
}

void ZvOController::applicationWillTerminate() {
  storeMachineSettings();
  // Read and removed by BeforeAwakeFromNib in the next launch.
  if (gWantsToQuit.load() & kQuitRelaunch) defaults_.set("FastRelaunch", "1");
  if (gWantsToQuit.load() == 0) {
    // A quit nobody asked about (a signal): the show stays in the working copy.
    saveShowData(std::nullopt);
    // Set between the two saves: the show has just been written, and the bit keeps
    // savePreferencesAndState from writing it a second time.
    gWantsToQuit.store(kQuitNoSave);
    savePreferencesAndState();
  } else {
    savePreferencesAndState();
  }
  defaults_.synchronize();
}

// The frame rate goes into both the show and the defaults. The defaults part runs in every case;
// the show part needs a loaded dictionary, and with kQuitNoSave set it changes showData_ in memory
// but leaves the working copy alone.
void ZvOController::savePreferencesAndState() {
  const FpsSetting fps = CurrentFpsSetting();
  if (showData_.isDictionary()) {
    showData_.set("FPS_Type", std::string(fps.nameView()));
    showData_.set("FPS_Setting", fps.rate);
    if (!(gWantsToQuit.load() & kQuitNoSave)) saveTemporaryShowData(showData_);
  }
  defaults_.set("FPS_Type", std::string(fps.nameView()));
  defaults_.set("FPS_Setting", fps.rate);
  defaults_.set("tc_source", static_cast<int64_t>(life_.timeCodeSource ? life_.timeCodeSource() : 0));
  defaults_.set("isDocumentEdited", document_.isDocumentEdited());
  defaults_.synchronize();
}

void ZvOController::relaunch() {
  // Set before terminate is called, so the termination passes without a question and leaves the
  // key for the next launch.
  gWantsToQuit.fetch_or(kQuitRelaunch);
  LogPrintf("Relaunching (gWantsToQuit %d)\n", gWantsToQuit.load());
  if (life_.setRelaunchWanted) life_.setRelaunchWanted();
  if (life_.terminate) life_.terminate();
}

void ZvOController::relaunchButtonText(const std::string& title, const std::string& button) {
  // The relaunch that finishes a reconfiguration or deletion is offered once.
  if (gWantsToQuit.load() != 0) return;
  if (RunAppAlert("Relaunch required", title, {button, "Later"}) != kAlertFirstButton) return;
  // Set before saving, but without kQuitNoSave, so savePreferencesAndState still writes the show
  // to the working copy. relaunch sets the same bit again, which changes nothing.
  gWantsToQuit.fetch_or(kQuitRelaunch);
  savePreferencesAndState();
  relaunch();
}

void ZvOController::exitProcess(int status) {
  if (life_.exitProcess)
    life_.exitProcess(status);
  else
    std::exit(status);
}

// ---- Console notifications ----

void ZvOController::handleNotification(const Value& userInfo, const Value& source) {
  // Works on its own copy. A userInfo that is not a dictionary becomes an empty one, has no type,
  // and is logged and dropped below.
  Value event = userInfo.isDictionary() ? userInfo : Value(Dictionary{});
  event.set("Source", source);
  const Value& type = event["NotificationType"];
  if (!type.isNumber()) {
    LogPrintf("## console notification without a NotificationType dropped: %s\n", writeJson(event).c_str());
    return;
  }
  // Show control events are carried out right here on the calling thread; all other types are
  // queued under the lock for the periodic update.
  if (type.intValue() != kEventShowControl) {
    std::lock_guard lock(consoleEventsLock_);
    // type refers into event, so it must not be used after this move.
    consoleEvents_.push_back(std::move(event));
    return;
  }
  const Value& ident = event["ControlIdent"];
  const Value& value = event["ControlValue"];
  // A missing or non-numeric ident becomes -1 and falls to the default case.
  switch (ident.isNumber() ? ident.intValue() : -1) {
    case 5:
      return;
    case 3:
      // A value of the wrong kind leaves the switch and is logged as unknown, the same as an
      // unknown ident.
      if (!value.isString()) break;
      LogPrintf("kConsoleLoadSequence '%s'\n", value.stringValue().c_str());
      currentShowSeqName_ = value.stringValue();
      setCurrentSequenceAndScenes(currentShowSeqName_);
      return;
    case 1:
      if (!value.isString()) break;
      if (life_.goToTime) life_.goToTime(TCValFromHexString(value.stringValue()), true, 9);
      return;
    default:
      break;
  }
  LogPrintf("unknown kShowControlNotification event\n%s\n", writeJson(event).c_str());
}

// The count is a snapshot: other threads may post more as soon as the lock is released.
size_t ZvOController::queuedConsoleEvents() const {
  std::lock_guard lock(consoleEventsLock_);
  return consoleEvents_.size();
}

}  // namespace zelo
