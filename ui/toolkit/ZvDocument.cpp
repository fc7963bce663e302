/*
 * Manages a show document's life: reading, saving, reverting, closing and switching to another
 * file, with edits tracked as a change count. Alerts, show loading, saving and quitting go through
 * the hooks in gIo; each is tested before use, so an unset hook skips its step or yields a
 * default. Undo manager events feed updateChangeCount(), and a successful save or revert clears
 * the count. openZvDocument() decides what a request to open a file means, depending on whether
 * waking is done. The controller loads files into the document the hook supplies and creates none
 * itself.
 */
#include "ui/toolkit/ZvDocument.h"

#include <atomic>
#include <filesystem>

#include "core/AtomicFile.h"
#include "core/ConsoleLogSink.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"

namespace zelo {
namespace {

constexpr int kConsoleLogDebug = 8;
constexpr double kJustLaunchedSeconds = 2;

std::atomic<int> gZvDocState{ZvDocument::kStateIdle};
ZvDocument::Io gIo;
double gLaunchTime = 0;
// Set once the show already open has been requested again after waking; it makes openZvDocument()
// offer a revert even if profiles were updated while loading.
bool gAskedBefore = false;
std::function<double()> gClock;

// resetForTesting() can replace the clock, so time checks have to go through here.
double Now() { return gClock ? gClock() : Date::now().sinceReference; }

int Alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
  return gIo.runAppAlert ? gIo.runAppAlert(title, message, buttons) : 0;
}

void PresentError(const std::string& error) {
  if (gIo.presentError) gIo.presentError(error);
}

void ExitProcess(int status) {
  if (gIo.exitProcess) gIo.exitProcess(status);
}

void FinishOpeningTempAutosaveURL() {
  if (gIo.finishOpeningTempAutosaveURL) gIo.finishOpeningTempAutosaveURL();
}

uint32_t LaunchFlags() { return gIo.isFinishedLaunching ? gIo.isFinishedLaunching() : 0; }

// The extension without its dot: "tour.abc" gives "abc", and a name without an extension gives an
// empty string, which fails the type checks.
std::string TypeOfFile(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return ext;
}

// The reason an edited show is about to be left.
std::string DiscardMessage(const std::string& path) {
  const char* reason = ZvDocument::isJustLaunched() ? "The previously loaded show file has changes that were not saved."
                                                    : "The current show file has unsaved changes.";
  return StringWithFormat("%@\nDiscard changes and switch to show file '%@'?", reason, path);
}

// The state covers just the hook call, so code running inside it can see that a switch is under
// way. It returns to idle whether or not the show opened.
void SwitchTo(const std::string& path) {
  ZvDocument::setZvDocState(ZvDocument::kStateSwitchingShow);
  if (gIo.openShowFile) gIo.openShowFile(path);
  ZvDocument::setZvDocState(ZvDocument::kStateIdle);
}

}  // namespace

void ZvDocument::setIo(Io io) { gIo = std::move(io); }
const ZvDocument::Io& ZvDocument::io() { return gIo; }

int ZvDocument::zvDocState() { return gZvDocState.load(); }
void ZvDocument::setZvDocState(int state) { gZvDocState.store(state); }

void ZvDocument::setFinishedLaunching() { gLaunchTime = Now(); }
double ZvDocument::launchTime() { return gLaunchTime; }
// A launch time of 0 means launching has not finished, which also counts as just launched. With a
// launch time of 100, the answer is true at 101.9 and false from 102 on.
bool ZvDocument::isJustLaunched() { return gLaunchTime == 0 || Now() - gLaunchTime < kJustLaunchedSeconds; }

// The hooks set by setIo() stay in place; only the clock, launch time, asked flag and state are
// reset.
void ZvDocument::resetForTesting(std::function<double()> clock) {
  gClock = std::move(clock);
  gLaunchTime = 0;
  gAskedBefore = false;
  gZvDocState.store(kStateIdle);
}

// ---- The document ----

ZvDocument::~ZvDocument() {
  // Both observers capture a bare this, so they must be gone before the document is, or a later
  // undo event would use a destroyed object.
  if (!undoManager_) return;
  if (changeObserver_) undoManager_->removeObserver(changeObserver_);
  if (groupingObserver_) undoManager_->removeObserver(groupingObserver_);
}

// Calling this again adds no second observer, which would count each edit twice, but it does run
// the documentInitCalled hook again.
void ZvDocument::init() {
  made_ = true;
  if (!undoManager_ && gIo.makeUndoManager) undoManager_ = gIo.makeUndoManager();
  if (undoManager_ && !changeObserver_) {
    // The edited mark follows the undo manager: a top-level group that
    // closes with actions is a change, an undo takes one back, a redo
    // makes one again.
    changeObserver_ = undoManager_->addObserver([this](UndoManager& m, UndoManager::Event e) {
      // What an undo or redo records is counted by its DidUndo or DidRedo.
      const bool replaying = m.isUndoing() || m.isRedoing();
      // Without this test, the groups recorded while undoing would count as new edits on top of
      // the step taken by DidUndo.
      if (replaying && e != UndoManager::Event::DidUndo && e != UndoManager::Event::DidRedo) return;
      switch (e) {
        case UndoManager::Event::DidOpenUndoGroup:
          if (m.groupingLevel() == 1) groupHasAction_ = false;
          break;
        case UndoManager::Event::CheckPoint:
          if (m.groupingLevel() > 0) groupHasAction_ = true;
          break;
        // Only the outermost group counts, and only if a CheckPoint arrived in it. An outer group
        // holding a nested one with three actions adds 1, not 3: the nested group closes at level
        // 2 and is passed over.
        case UndoManager::Event::WillCloseUndoGroup:
          if (m.groupingLevel() == 1 && groupHasAction_) {
            groupHasAction_ = false;
            updateChangeCount(Change::Done);
          }
          break;
        case UndoManager::Event::DidUndo:
          updateChangeCount(Change::Undone);
          break;
        case UndoManager::Event::DidRedo:
          updateChangeCount(Change::Redone);
          break;
        default:
          break;
      }
    });
  }
  isManualChange_ = false;
  if (gIo.documentInitCalled) gIo.documentInitCalled(this);
}

void ZvDocument::registerForUndoGrouping() {
  if (undoManager_ && !groupingObserver_) {
    groupingObserver_ = undoManager_->addObserver([this](UndoManager&, UndoManager::Event e) {
      if (e == UndoManager::Event::DidOpenUndoGroup) beginUndoGroup();
    });
  }
  isManualChange_ = false;
}

// Only a new outermost group lowers the flag. A nested group opens at level 2 and leaves it alone,
// so a manual mark made earlier in the outer group still holds when that group closes.
void ZvDocument::beginUndoGroup() {
  if (undoManager_ && undoManager_->groupingLevel() == 1) isManualChange_ = false;
}

void ZvDocument::updateChangeCount(Change change) {
  // The flag is good for one call: it is read and lowered here whatever the change is, so it
  // cannot suppress a later, unrelated edit.
  const bool manual = isManualChange_;
  isManualChange_ = false;
  switch (change) {
    case Change::Cleared:
      changeCount_ = 0;
      return;
    case Change::Undone:
      // An undo after a save moves the count away from the saved 0, and the matching redo brings
      // it back to 0.
      --changeCount_;
      return;
    case Change::Redone:
      ++changeCount_;
      return;
    case Change::Done:
      // The scene list registers the undo of its own edits and counts them
      // itself.
      if (manual && undoManager_ && undoManager_->groupingLevel() == 1) return;
      ++changeCount_;
      return;
  }
}

// Checks the type, parses the bytes, then hands the result to the application. False can come with
// an empty error, when the parser hook is unset or the application turns the show down, so callers
// need their own wording for that case. The change count is left to the caller.
bool ZvDocument::readFromData(const Data& data, const std::string& type, std::string* error) {
  if (error) error->clear();
  if (type != kDocumentType) {
    if (error) *error = StringWithFormat("'%@' is not a show file type", type);
    return false;
  }
  if (!gIo.dictFromShowData) return false;
  std::optional<Value> show = gIo.dictFromShowData(data);
  if (!show) {
    if (error) *error = "The show file could not be read.";
    return false;
  }
  if (gIo.readShowDataIfWanted && !gIo.readShowDataIfWanted(std::move(*show))) return false;
  return true;
}

bool ZvDocument::readFromFile(const std::string& path, std::string* error) {
  std::string reason;
  std::optional<Data> bytes = readFileBytes(path, &reason);
  if (!bytes) {
    if (error) *error = StringWithFormat("%@: %@", path, reason);
    return false;
  }
  // The type comes from the extension of the file actually read, which may differ from the
  // document's own path when contents are loaded from elsewhere.
  return readFromData(*bytes, TypeOfFile(path), error);
}

bool ZvDocument::writeToURL(const std::string& path, const std::string& type, std::string* error) {
  if (error) error->clear();
  // The writer's own result: a failed save must not leave the show marked
  // clean (the core has logged and alerted it).
  if (type != kDocumentType || !gIo.saveShowData || !gIo.saveShowData(path)) {
    if (error) *error = StringWithFormat("The show could not be saved to %@.", path);
    return false;
  }
  return true;
}

bool ZvDocument::saveToFile(const std::string& path, std::string* error) {
  // The path and the change count change only after the write succeeded; a failed save leaves the
  // document tied to its old file and still edited.
  if (!writeToURL(path, kDocumentType, error)) return false;
  filePath_ = path;
  updateChangeCount(Change::Cleared);
  return true;
}

void ZvDocument::revertDocumentToSaved() {
  if (filePath_.empty()) return;
  const std::string message =
      isJustLaunched()
          ? StringWithFormat(
                "The last time you quit Zelo Player, this show file had unsaved changes.\nRevert to saved show file '%@'?",
                filePath_)
          : StringWithFormat("Revert to saved show file '%@'?", filePath_);
  if (Alert("Revert To Saved?", message, {"Revert to Saved", "Cancel"}) == kFirstButton) revertShowData(true);
}

// Reloads the document from its own file. With continueRunning false, the process is asked to exit
// with status 0 after a successful reload; a failed one presents the error and does not exit.
// Without a file there is nothing to reload, so only the exit or the autosave step happens.
void ZvDocument::revertShowData(bool continueRunning) {
  if (filePath_.empty()) {
    if (!continueRunning)
      ExitProcess(0);
    else
      FinishOpeningTempAutosaveURL();
    return;
  }
  setZvDocState(kStateReverting);
  std::string error;
  if (!readFromFile(filePath_, &error)) {
    PresentError(error.empty() ? StringWithFormat("The show file %@ could not be read.", filePath_) : error);
  } else {
    updateChangeCount(Change::Cleared);
    if (!continueRunning)
      ExitProcess(0);
    else
      FinishOpeningTempAutosaveURL();
  }
  setZvDocState(kStateIdle);
}

void ZvDocument::canCloseDocument(const std::function<void()>& closeDelegate,
                                  const std::function<void(ZvDocument*, bool)>& shouldClose) {
  // The core's quit logic decides; it sets the forced-close flags when the
  // show is to be closed.
  const bool forced = gIo.forcedClose && gIo.forcedClose();
  if (!forced && gIo.windowShouldClose && gIo.windowShouldClose() && closeDelegate) closeDelegate();
  // Read a second time because windowShouldClose() may have set the flags. The callback gets this
  // value, so a yes from the window alone does not close the document.
  const bool forcedNow = gIo.forcedClose && gIo.forcedClose();
  if (shouldClose) shouldClose(this, forcedNow);
  // The callback runs first and may have closed the document itself, hence the test.
  if (forcedNow && !closed_) close();
}

// Only the first call returns true. A closed document is no longer reported by currentDocument().
bool ZvDocument::close() {
  if (closed_) return false;
  closed_ = true;
  return true;
}

void ZvDocument::showWindows() {
  if (gIo.showMainWindow) gIo.showMainWindow();
}

// ---- Opening a show while one is open ----

bool ZvDocument::openZvDocument(const std::string& path, bool isMenuAction) {
  (void)isMenuAction;
  // A file of another type is passed over without an alert, and the result is still true.
  if (TypeOfFile(path) != kDocumentType) return true;
  ZvDocument* doc = gIo.document ? gIo.document() : nullptr;
  const std::string cur = doc ? doc->filePath() : std::string();
  const uint32_t flags = LaunchFlags();
  ConsoleLog(kConsoleLogDebug, StringWithFormat("Open %@ currShowPath %@ launchStatus %d", path, cur, int(flags)).c_str());

  if (flags & kWakingDoneFlag) {
    if (!cur.empty() && cur == path) {
      const bool profilesUpdated = gIo.profilesUpdatedWhileLoading && gIo.profilesUpdatedWhileLoading();
      // If profiles were updated while loading, the first request for the open show just brings up
      // its windows, even when it is marked edited. From the second request on, an edited show
      // gets the revert question.
      if (doc && doc->isDocumentEdited() && (!profilesUpdated || gAskedBefore))
        doc->revertDocumentToSaved();
      else if (doc)
        doc->showWindows();
      gAskedBefore = true;
      return doc != nullptr;
    }
    std::string message, button;
    if (doc && doc->isDocumentEdited()) {
      message = DiscardMessage(path);
      button = "Discard & Switch";
    } else {
      message = StringWithFormat("Switch to show file '%@'?\n\nCurrent show file '%@'", path,
                                 cur.empty() ? std::string("Untitled") : cur);
      button = "Switch";
    }
    if (Alert("Switch to Show File", message, {button, "Cancel"}) == kFirstButton) SwitchTo(path);
    // The result tells whether a document exists, not whether the user agreed to switch.
    return doc != nullptr;
  }

  // Still starting up.
  const bool edited = gIo.isDocumentEditedDefault && gIo.isDocumentEditedDefault();
  const std::optional<std::string> last = gIo.lastSaveURL ? gIo.lastSaveURL() : std::nullopt;
  if (last && *last == path) {
    // The requested show is the one last saved and has no pending edits, so there is nothing to
    // ask or switch.
    if (!edited) return doc != nullptr;
    switch (Alert("Revert Show File", "Revert to Saved?", {"Revert", "Keep Changes", "Quit"})) {
      case kFirstButton: {
        setZvDocState(kStateReverting);
        std::string error;
        // Calls reopenDocument() directly, because reopenDocumentForFile() refuses while the
        // launch time is 0 and a document is current. Both edited marks, the stored default and
        // the change count, are then cleared together.
        if (ZvDocumentController::shared().reopenDocument(*last, *last, &error)) {
          if (gIo.setIsDocumentEditedDefault) gIo.setIsDocumentEditedDefault(false);
          if (ZvDocument* now = gIo.document ? gIo.document() : nullptr) now->updateChangeCount(Change::Cleared);
        } else if (!error.empty()) {
          PresentError(error);
        }
        setZvDocState(kStateIdle);
        return doc != nullptr;
      }
      case kThirdButton:
        ExitProcess(0);
        return true;
      // Keep Changes loads nothing from the saved file and lets the autosaved show finish opening.
      default:
        FinishOpeningTempAutosaveURL();
        return true;
    }
  }
  // The alert appears only for an edited show; an unedited one is switched without a question.
  // Declining continues with the autosaved show.
  if (edited && Alert("Switch to Show File", DiscardMessage(path), {"Discard & Switch", "Cancel"}) != kFirstButton) {
    FinishOpeningTempAutosaveURL();
    return true;
  }
  SwitchTo(path);
  return true;
}

// ---- The document controller ----

ZvDocumentController& ZvDocumentController::shared() {
  static ZvDocumentController controller;
  return controller;
}

// Leaves out a document that is not yet made or already closed. The loading methods ask the hook
// directly instead, since they must be able to fill a document before its init().
ZvDocument* ZvDocumentController::currentDocument() const {
  ZvDocument* doc = gIo.document ? gIo.document() : nullptr;
  return doc && doc->isMade() && !doc->isZvDocClosed() ? doc : nullptr;
}

ZvDocument* ZvDocumentController::documentForFile(const std::string& path) const {
  ZvDocument* doc = currentDocument();
  // Paths are compared as plain strings, so two spellings of the same file do not match.
  return doc && !path.empty() && doc->filePath() == path ? doc : nullptr;
}

ZvDocument* ZvDocumentController::makeDocumentWithContentsOfFile(const std::string& path, std::string* error) {
  return makeDocumentForFile(path, path, error);
}

// The document is named after path while its bytes come from contentsPath, so a show can be loaded
// from a copy and keep its own file name. The returned pointer is the hook's existing document,
// not a new one.
ZvDocument* ZvDocumentController::makeDocumentForFile(const std::string& path, const std::string& contentsPath,
                                                      std::string* error) {
  // Waking gets its chance to finish first; the flags are read afterwards, so a wake completed
  // here lets the load go on.
  if (gIo.finishWakingIfNeeded) gIo.finishWakingIfNeeded();
  if (!(LaunchFlags() & ZvDocument::kWakingDoneFlag)) {
    if (error) *error = "Documents are not opened before start-up has finished waking.";
    return nullptr;
  }
  ZvDocument* doc = gIo.document ? gIo.document() : nullptr;
  if (!doc) {
    if (error) *error = "There is no show document.";
    return nullptr;
  }
  // The document takes the file before its show loads, so that the load's
  // title, recent record and autosave names follow the new file.
  const std::string before = doc->filePath();
  doc->setFilePath(path);
  if (!doc->readFromFile(contentsPath, error)) {
    // The path was changed ahead of the load, so a failure has to put the old one back, or the
    // next revert would read the wrong file.
    doc->setFilePath(before);
    return nullptr;
  }
  if (!doc->isMade()) doc->init();
  return doc;
}

ZvDocument* ZvDocumentController::openDocumentWithContentsOfFile(const std::string& path, std::string* error) {
  return makeDocumentWithContentsOfFile(path, error);
}

bool ZvDocumentController::reopenDocumentForFile(const std::string& path, const std::string& contentsPath,
                                                 std::string* error) {
  // Until setFinishedLaunching() has recorded a time, a second open would replace the show already
  // current, so it is refused.
  if (currentDocument() && ZvDocument::launchTime() == 0) {
    LogPrintf("ERROR: Ignoring attempt to open multiple documents at launch ( reopenDocumentForURL %s %s )\n",
              path.c_str(), contentsPath.c_str());
    if (error) *error = "A second document cannot be opened during launch.";
    return false;
  }
  return reopenDocument(path, contentsPath, error);
}

// Loads like makeDocumentForFile() but without the waking check, which lets openZvDocument()
// revert during start-up. Clearing the edited marks is left to the caller.
bool ZvDocumentController::reopenDocument(const std::string& path, const std::string& contentsPath,
                                          std::string* error) {
  ZvDocument* doc = gIo.document ? gIo.document() : nullptr;
  if (!doc) {
    if (error) *error = "There is no show document.";
    return false;
  }
  const std::string before = doc->filePath();
  doc->setFilePath(path);
  if (!doc->readFromFile(contentsPath, error)) {
    doc->setFilePath(before);
    return false;
  }
  if (!doc->isMade()) doc->init();
  return true;
}

std::optional<std::string> ZvDocumentController::runModalOpenPanel(const std::vector<std::string>& types) {
  return gIo.runOpenPanel ? gIo.runOpenPanel(types) : std::nullopt;
}

}  // namespace zelo
