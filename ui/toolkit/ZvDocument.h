#pragma once
// The show document: the one-show shell of "zeloplayer" files that gives
// Open, Save, Save As, Revert and open requests their usual behaviour. The
// program keeps exactly one show open, has no document windows (everything
// lives in the main window) and does all reading and writing through the
// document-side controller of the application core, which fills the calls
// of ZvDocument::Io at start-up (the toolkit links nothing above it).
//
// ZvDocumentController is our own document controller over
// std::filesystem: it refuses documents before start-up has woken and a
// second document during launch. The program has one document object for
// the run; opening or reverting a file reads it into that object again.
//
// zvDocState: 0 idle, 1 restoring the show from the working copy (data
// read then is not loaded again), 2 reverting to the saved file, 3
// switching to another show file. Main thread only (the state is atomic
// for the few readers on other threads).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/UndoManager.h"
#include "core/Value.h"

namespace zelo {

class ZvDocument {
 public:
  // zvDocState values.
  static constexpr int kStateIdle = 0;
  static constexpr int kStateReopeningWorkingCopy = 1;
  static constexpr int kStateReverting = 2;
  static constexpr int kStateSwitchingShow = 3;

  static constexpr const char* kDocumentType = "zeloplayer";
  // Launch flag: start-up has finished waking.
  static constexpr uint32_t kWakingDoneFlag = 0x4;
  // Responses of the core's alert: the first, second and third button.
  static constexpr int kFirstButton = 1000, kSecondButton = 1001, kThirdButton = 1002;

  // The calls of the application core. Unset ones do nothing or answer
  // nothing (false, none, 0).
  struct Io {
    // The show file's bytes as a show, or none (the core alerts itself).
    std::function<std::optional<Value>(const Data& bytes)> dictFromShowData;
    // The document read a show: the core loads it when it wants it. False
    // makes the read fail.
    std::function<bool(Value show)> readShowDataIfWanted;
    // Writes the show to the path; false when that failed (logged and
    // alerted by the core).
    std::function<bool(const std::string& path)> saveShowData;
    // RunAppAlert: kFirstButton for the first button, and so on.
    std::function<int(const std::string& title, const std::string& message, const std::vector<std::string>& buttons)>
        runAppAlert;
    // The platform's presentation of an error.
    std::function<void(const std::string& error)> presentError;
    // The core's launch flags (isFinishedLaunching) and its waking step.
    std::function<uint32_t()> isFinishedLaunching;
    std::function<void()> finishWakingIfNeeded;
    // The show's fixture profiles were updated while it loaded.
    std::function<bool()> profilesUpdatedWhileLoading;
    // The core's current document, and what it does when one is made.
    std::function<ZvDocument*()> document;
    std::function<void(ZvDocument* document)> documentInitCalled;
    std::function<void(const std::string& path)> openShowFile;
    std::function<void()> finishOpeningTempAutosaveURL;
    std::function<std::optional<std::string>()> lastSaveURL;
    // The user default "isDocumentEdited".
    std::function<bool()> isDocumentEditedDefault;
    std::function<void(bool edited)> setIsDocumentEditedDefault;
    // The quit question of the main window; true when it may close.
    std::function<bool()> windowShouldClose;
    // The core's forced-close flags are set (non-zero).
    std::function<bool()> forcedClose;
    std::function<void(int status)> exitProcess;
    // Brings the main window to the front and makes it key.
    std::function<void()> showMainWindow;
    // The open panel for the types; the chosen path or none.
    std::function<std::optional<std::string>(const std::vector<std::string>& types)> runOpenPanel;
    // A new undo manager of the show's kind (task coalescing, 1000 levels),
    // one for each document; unset, the document has none.
    std::function<std::shared_ptr<UndoManager>()> makeUndoManager;
  };
  static void setIo(Io io);
  static const Io& io();

  static int zvDocState();
  static void setZvDocState(int state);

  // ---- Launch ----
  // Start-up has completed: the launch time is now.
  static void setFinishedLaunching();
  // Seconds since the reference date; 0 until set.
  static double launchTime();
  // Within 2 s of the launch (or before it).
  static bool isJustLaunched();
  // The clock of the launch time (seconds since the reference date);
  // nullptr: the wall clock. Also clears the launch time and the
  // asked-before flag (tests).
  static void resetForTesting(std::function<double()> clock = nullptr);

  static bool autosavesDrafts() { return false; }
  static bool autosavesInPlace() { return false; }

  // What opening a show file means while one is open: switch, revert or
  // keep, asking the operator. Files of another extension change nothing
  // (true); false where there is no document to answer for.
  static bool openZvDocument(const std::string& path, bool isMenuAction);

  ZvDocument() = default;
  ~ZvDocument();
  ZvDocument(const ZvDocument&) = delete;
  ZvDocument& operator=(const ZvDocument&) = delete;

  // The document is made: it gets its undo manager, and the core makes it
  // its current document.
  void init();
  bool isMade() const { return made_; }

  // Empty for an untitled show.
  const std::string& filePath() const { return filePath_; }
  void setFilePath(std::string path) { filePath_ = std::move(path); }

  // ---- Undo ----
  // The document's undo manager; none before init (or without a factory).
  UndoManager* undoManager() const { return undoManager_.get(); }
  const std::shared_ptr<UndoManager>& sharedUndoManager() const { return undoManager_; }
  // Once the core hands the undo manager out: every top-level group the
  // undo manager opens clears isManualChange (beginUndoGroup), and so does
  // this call.
  void registerForUndoGrouping();
  void beginUndoGroup();

  // ---- Changes ----
  // Undone and Redone come from the undo manager: an undo takes a change
  // back (the count can go below 0, which is edited too), a redo makes one.
  // A top-level undo group that closes with actions in it is a change done.
  enum class Change { Done, Undone, Redone, Cleared };
  // A change done inside a top-level undo group while isManualChange is
  // set is not counted (the scene list counts its own edits); any change
  // clears isManualChange.
  void updateChangeCount(Change change);
  int changeCount() const { return changeCount_; }
  bool isDocumentEdited() const { return changeCount_ != 0; }
  bool isManualChange() const { return isManualChange_; }
  void setIsManualChange(bool on) { isManualChange_ = on; }

  // ---- Reading and writing ----
  // Reads show data of the type; false for another type or data the core
  // refuses.
  bool readFromData(const Data& data, const std::string& type, std::string* error = nullptr);
  // Reads a show file (its type by its extension); the path is not taken.
  bool readFromFile(const std::string& path, std::string* error = nullptr);
  // Writes the show; false with an error when the writer failed.
  bool writeToURL(const std::string& path, const std::string& type, std::string* error = nullptr);
  // Save and Save As: writes, and on success takes the path and is clean;
  // a failed save leaves the document as it was (still edited).
  bool saveToFile(const std::string& path, std::string* error = nullptr);

  // ---- Revert ----
  // Asks "Revert To Saved?", and reverts on "Revert to Saved".
  void revertDocumentToSaved();
  // Reverts to the saved file; continueRunning false ends the process.
  void revertShowData(bool continueRunning);
  // The revert menu item: enabled while the document is edited.
  bool validateRevertItem() const { return isDocumentEdited(); }

  // ---- Closing ----
  // The core's quit logic decides: without forced-close flags the main
  // window's quit question is asked, and a yes closes the delegate; the
  // delegate then hears whether the document should close (the flags are
  // set), and a document that should is closed.
  void canCloseDocument(const std::function<void()>& closeDelegate,
                        const std::function<void(ZvDocument* document, bool shouldClose)>& shouldClose);
  // Only the first call closes; true when this call closed.
  bool close();
  bool isZvDocClosed() const { return closed_; }

  void showWindows();

 private:
  std::string filePath_;
  int changeCount_ = 0;
  bool isManualChange_ = false;
  bool closed_ = false;
  bool made_ = false;
  std::shared_ptr<UndoManager> undoManager_;
  // The observer counting the undo manager's changes, and the one of
  // registerForUndoGrouping (0: none).
  int changeObserver_ = 0;
  int groupingObserver_ = 0;
  // The top-level group now being built has an action.
  bool groupHasAction_ = false;
};

class ZvDocumentController {
 public:
  static ZvDocumentController& shared();

  // The program's document when it has been made; none before.
  ZvDocument* currentDocument() const;
  // The document of the file when it is the open one.
  ZvDocument* documentForFile(const std::string& path) const;

  // Reads the file into the program's document, which takes the path before
  // the read (a failed read gives it back its old one). None before
  // start-up has woken: waking is finished first if it can be.
  ZvDocument* makeDocumentWithContentsOfFile(const std::string& path, std::string* error = nullptr);
  // The same, the document taking path and reading contentsPath.
  ZvDocument* makeDocumentForFile(const std::string& path, const std::string& contentsPath,
                                  std::string* error = nullptr);
  // Opens a show file (Open..., open requests): the made document or none.
  ZvDocument* openDocumentWithContentsOfFile(const std::string& path, std::string* error = nullptr);
  // Reopens the program's document for path with the contents of another
  // file; the system's reopen at launch: a second document before the
  // launch has finished is refused with a log line.
  bool reopenDocumentForFile(const std::string& path, const std::string& contentsPath, std::string* error = nullptr);
  // The same without the launch check (the core's own reopens).
  bool reopenDocument(const std::string& path, const std::string& contentsPath, std::string* error = nullptr);
  // The open panel for the types; the chosen path or none.
  std::optional<std::string> runModalOpenPanel(const std::vector<std::string>& types);
};

}  // namespace zelo
