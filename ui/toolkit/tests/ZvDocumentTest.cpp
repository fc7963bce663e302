// The show document and its controller against a scripted core: opening a
// show while one is open (switch, revert, keep, quit), the launch rules of
// the document controller, saving that fails, reverting, closing. Show
// files are real files in a temporary folder.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "core/AtomicFile.h"
#include "core/tests/LogTestSupport.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;
namespace fs = std::filesystem;

// One recorded alert, with the button titles in the order they were passed, since the scripted
// answers name buttons by position.
struct AlertShown {
  std::string title, message;
  std::vector<std::string> buttons;
};

// The core as the document sees it: every call recorded, the answers given.
class ScriptedCore {
 public:
  // Resets the static document state to the fake clock, then installs fakes that all capture this.
  // The object must therefore stay at one address while it lives, and two of them at once would
  // overwrite each other's hooks.
  ScriptedCore() {
    ZvDocument::resetForTesting([this] { return now; });
    ZvDocument::Io io;
    // Only bytes that begin with 'S' count as a show: "Show" parses, "not a show" does not. Empty
    // input is turned away before bytes[0] is read.
    io.dictFromShowData = [this](const Data& bytes) -> std::optional<Value> {
      if (bytes.empty() || bytes[0] != 'S') return std::nullopt;
      return Value::dictionary({{"bytes", std::string(bytes.begin(), bytes.end())}});
    };
    // The document state is recorded together with the text, so a test can check that the read
    // happened inside the revert and not merely that it happened.
    io.readShowDataIfWanted = [this](Value show) {
      reads.push_back({show["bytes"].stringValue(), ZvDocument::zvDocState()});
      return true;
    };
    io.saveShowData = [this](const std::string& path) {
      saves.push_back(path);
      return saveWorks;
    };
    // Answers are used up from the front. With none queued the first button is pressed, which is
    // the button that discards or reverts, so a test that wants Cancel must queue it.
    io.runAppAlert = [this](const std::string& title, const std::string& message,
                            const std::vector<std::string>& buttons) {
      alerts.push_back({title, message, buttons});
      if (answers.empty()) return ZvDocument::kFirstButton;
      const int a = answers.front();
      answers.pop_front();
      return a;
    };
    io.presentError = [this](const std::string& e) { errors.push_back(e); };
    // This hands back the whole flags word, not a yes or no; tests put single bits into it to
    // place themselves before or after waking.
    io.isFinishedLaunching = [this] { return flags; };
    io.finishWakingIfNeeded = [this] { ++wakes; };
    io.profilesUpdatedWhileLoading = [this] { return profilesUpdated; };
    io.document = [this] { return &doc; };
    io.documentInitCalled = [this](ZvDocument*) { ++inits; };
    io.openShowFile = [this](const std::string& path) { opened.push_back({path, ZvDocument::zvDocState()}); };
    io.finishOpeningTempAutosaveURL = [this] { ++tempReopens; };
    io.lastSaveURL = [this] { return last; };
    io.isDocumentEditedDefault = [this] { return editedDefault; };
    io.setIsDocumentEditedDefault = [this](bool e) { editedDefault = e; };
    // An allowed quit also raises the forced flag that forcedClose reports. It stays raised, so
    // documents closed later in the same test see it too.
    io.windowShouldClose = [this] {
      ++quitQuestions;
      if (quitAllowed) forced = true;
      return quitAllowed;
    };
    io.forcedClose = [this] { return forced; };
    // Only records the status and returns, so code behind an exit still runs here.
    io.exitProcess = [this](int status) { exits.push_back(status); };
    io.showMainWindow = [this] { ++raised; };
    ZvDocument::setIo(io);
  }
  // The hooks go first because they point into this object. The destructor body runs before the
  // members are destroyed, so doc is destroyed with empty hooks already in place.
  ~ScriptedCore() {
    ZvDocument::setIo({});
    ZvDocument::resetForTesting();
  }

  // The default text starts with 'S' and so reads as a show. Pass other bytes to get a file that
  // exists but does not parse.
  fs::path writeShow(const std::string& name, const std::string& bytes = "Show") {
    const fs::path p = dir / name;
    EXPECT_TRUE(writeFileAtomically(p, Data(bytes.begin(), bytes.end())));
    return p;
  }

  testkit::TempDir dir;
  ZvDocument doc;
  double now = 1000;
  // Tests start after waking; those about start-up replace this value.
  uint32_t flags = ZvDocument::kWakingDoneFlag;
  bool profilesUpdated = false, saveWorks = true, editedDefault = false, quitAllowed = false, forced = false;
  std::optional<std::string> last;
  std::deque<int> answers;
  std::vector<AlertShown> alerts;
  // Each entry pairs the text or path with the document state at the moment of the call.
  std::vector<std::pair<std::string, int>> reads, opened;
  std::vector<std::string> saves, errors;
  std::vector<int> exits;
  int wakes = 0, inits = 0, tempReopens = 0, raised = 0, quitQuestions = 0;
};

TEST(ZvDocument, OpeningTheOpenUnchangedShowOnlyRaisesTheMainWindow) {
  ScriptedCore core;
  const fs::path show = core.writeShow("Gig.zeloplayer");
  core.doc.setFilePath(show.string());
  EXPECT_TRUE(ZvDocument::openZvDocument(show.string(), false));
  EXPECT_EQ(core.raised, 1);
  EXPECT_TRUE(core.alerts.empty());
  EXPECT_TRUE(core.opened.empty());
  // Edited, the same file asks to revert.
  core.doc.updateChangeCount(ZvDocument::Change::Done);
  // Cancel is chosen, so neither a read nor a second raise of the main window may follow.
  core.answers = {ZvDocument::kSecondButton};
  EXPECT_TRUE(ZvDocument::openZvDocument(show.string(), true));
  ASSERT_EQ(core.alerts.size(), 1u);
  EXPECT_EQ(core.alerts[0].title, "Revert To Saved?");
  EXPECT_EQ(core.raised, 1);
}

// profilesUpdated stays true through both calls, so the different outcome has to come from
// something ZvDocument itself remembers after the first open.
TEST(ZvDocument, UpdatedProfilesAskToRevertOnlyTheSecondTime) {
  ScriptedCore core;
  const fs::path show = core.writeShow("Gig.zeloplayer");
  core.doc.setFilePath(show.string());
  core.doc.updateChangeCount(ZvDocument::Change::Done);
  core.profilesUpdated = true;
  EXPECT_TRUE(ZvDocument::openZvDocument(show.string(), false));
  EXPECT_TRUE(core.alerts.empty());
  EXPECT_EQ(core.raised, 1);
  core.answers = {ZvDocument::kSecondButton};
  EXPECT_TRUE(ZvDocument::openZvDocument(show.string(), false));
  ASSERT_EQ(core.alerts.size(), 1u);
  EXPECT_EQ(core.alerts[0].title, "Revert To Saved?");
}

// The same edited document is switched away from at three distances from the launch. 1.9 s still
// blames the previously loaded show, 2.5 s speaks of the current one, so the limit lies between
// these two.
TEST(ZvDocument, SwitchingFromAnEditedShowNamesWhyByTheTimeSinceLaunch) {
  ScriptedCore core;
  core.doc.setFilePath("/shows/Current.zeloplayer");
  core.doc.updateChangeCount(ZvDocument::Change::Done);
  struct Case {
    const char* what;
    double launch;  // 0: not launched
    double now;
    const char* begins;
  };
  const Case cases[] = {
      {"before the launch has finished", 0, 1000, "The previously loaded show file has changes that were not saved."},
      {"1.9 s after the launch", 1000, 1001.9, "The previously loaded show file has changes that were not saved."},
      {"later", 1000, 1002.5, "The current show file has unsaved changes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the launch time of the case before; without this the cases would depend on their
    // order. The document stays edited, because the fake openShowFile only takes a note.
    ZvDocument::resetForTesting([&core] { return core.now; });
    if (c.launch != 0) {
      // The clock has to show the launch time before the launch is marked finished; only
      // afterwards does it move on to the time of the open.
      core.now = c.launch;
      ZvDocument::setFinishedLaunching();
    }
    core.now = c.now;
    core.alerts.clear();
    core.opened.clear();
    core.answers = {ZvDocument::kFirstButton};
    EXPECT_TRUE(ZvDocument::openZvDocument("/shows/Other.zeloplayer", true));
    ASSERT_EQ(core.alerts.size(), 1u);
    EXPECT_EQ(core.alerts[0].title, "Switch to Show File");
    // A result of 0 from rfind starting at 0 means the message begins with this text, whatever
    // follows it.
    EXPECT_EQ(core.alerts[0].message.rfind(c.begins, 0), 0u) << core.alerts[0].message;
    EXPECT_NE(core.alerts[0].message.find("\nDiscard changes and switch to show file '/shows/Other.zeloplayer'?"),
              std::string::npos);
    EXPECT_EQ(core.alerts[0].buttons, (std::vector<std::string>{"Discard & Switch", "Cancel"}));
    // The switch runs in state 3 and leaves state 0.
    ASSERT_EQ(core.opened.size(), 1u);
    EXPECT_EQ(core.opened[0], (std::pair<std::string, int>{"/shows/Other.zeloplayer", 3}));
    EXPECT_EQ(ZvDocument::zvDocState(), 0);
  }
}

// The document has no path, so the message calls it 'Untitled'. The question comes even without
// edits, but the button then reads "Switch", as nothing is discarded.
TEST(ZvDocument, SwitchingFromAnUnchangedShowAsksToSwitchAndCancelKeepsIt) {
  ScriptedCore core;
  core.answers = {ZvDocument::kSecondButton};
  EXPECT_TRUE(ZvDocument::openZvDocument("/shows/Other.zeloplayer", false));
  ASSERT_EQ(core.alerts.size(), 1u);
  EXPECT_EQ(core.alerts[0].message, "Switch to show file '/shows/Other.zeloplayer'?\n\nCurrent show file 'Untitled'");
  EXPECT_EQ(core.alerts[0].buttons, (std::vector<std::string>{"Switch", "Cancel"}));
  EXPECT_TRUE(core.opened.empty());
}

TEST(ZvDocument, OtherExtensionsChangeNothing) {
  ScriptedCore core;
  // The second path contains the show extension but ends in another one: only the last extension
  // counts.
  for (const char* path : {"/shows/notes.txt", "/shows/Show.zeloplayer.bak", "/shows/noextension"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(ZvDocument::openZvDocument(path, true));
  }
  EXPECT_TRUE(core.alerts.empty());
  EXPECT_TRUE(core.opened.empty());
  EXPECT_EQ(core.raised, 0);
}

// Walks through the three buttons from last to first, because Revert stores the show as clean and
// would leave nothing to ask about afterwards.
TEST(ZvDocument, DuringStartUpTheEditedLastShowOffersRevertKeepOrQuit) {
  ScriptedCore core;
  core.flags = 0x2;  // waking has not finished
  const fs::path show = core.writeShow("Last.zeloplayer");
  core.last = show.string();
  // Not edited: nothing to ask.
  EXPECT_TRUE(ZvDocument::openZvDocument(show.string(), false));
  EXPECT_TRUE(core.alerts.empty());

  core.editedDefault = true;
  core.answers = {ZvDocument::kThirdButton};
  // The return value is not checked for Quit; what matters is the recorded exit with status 0.
  ZvDocument::openZvDocument(show.string(), false);
  ASSERT_EQ(core.alerts.size(), 1u);
  EXPECT_EQ(core.alerts[0].title, "Revert Show File");
  EXPECT_EQ(core.alerts[0].message, "Revert to Saved?");
  EXPECT_EQ(core.alerts[0].buttons, (std::vector<std::string>{"Revert", "Keep Changes", "Quit"}));
  EXPECT_EQ(core.exits, std::vector<int>{0});

  // Keep Changes reopens the autosaved working copy, and the stored edited mark has to survive it.
  core.answers = {ZvDocument::kSecondButton};
  EXPECT_TRUE(ZvDocument::openZvDocument(show.string(), false));
  EXPECT_EQ(core.tempReopens, 1);
  EXPECT_TRUE(core.editedDefault);

  // Makes the document itself edited, so that the check for a clean document after the revert
  // proves something.
  core.doc.updateChangeCount(ZvDocument::Change::Done);
  core.answers = {ZvDocument::kFirstButton};
  EXPECT_TRUE(ZvDocument::openZvDocument(show.string(), false));
  // Reverted: the file read in state 2, the document clean, stored as such.
  ASSERT_EQ(core.reads.size(), 1u);
  // The file is read while the state is 2; the state must be back at 0 once the open returns.
  EXPECT_EQ(core.reads[0], (std::pair<std::string, int>{"Show", 2}));
  EXPECT_FALSE(core.editedDefault);
  EXPECT_FALSE(core.doc.isDocumentEdited());
  EXPECT_EQ(core.doc.filePath(), show.string());
  EXPECT_EQ(ZvDocument::zvDocState(), 0);
}

// Here the edited mark comes from the stored default, not from the document, which is itself
// unedited in this test.
TEST(ZvDocument, DuringStartUpAnotherShowOverAnEditedOneAsksFirst) {
  ScriptedCore core;
  core.flags = 0x2;
  core.last = "/shows/Last.zeloplayer";
  core.editedDefault = true;
  core.answers = {ZvDocument::kSecondButton};
  EXPECT_TRUE(ZvDocument::openZvDocument("/shows/New.zeloplayer", false));
  // at(0) throws when no alert came up, where plain indexing would be undefined.
  EXPECT_EQ(core.alerts.at(0).buttons, (std::vector<std::string>{"Discard & Switch", "Cancel"}));
  EXPECT_EQ(core.tempReopens, 1);
  EXPECT_TRUE(core.opened.empty());
  core.answers = {ZvDocument::kFirstButton};
  EXPECT_TRUE(ZvDocument::openZvDocument("/shows/New.zeloplayer", false));
  EXPECT_EQ(core.opened.size(), 1u);
  // Not edited: switched without a question.
  core.editedDefault = false;
  // The alert of the accepted switch must go, or the check for no question would fail on it.
  core.alerts.clear();
  EXPECT_TRUE(ZvDocument::openZvDocument("/shows/Third.zeloplayer", false));
  EXPECT_TRUE(core.alerts.empty());
  EXPECT_EQ(core.opened.size(), 2u);
}

// Follows one file through three phases: refused before waking, read once waking is done, and
// refused again as a second document until the launch has finished.
TEST(ZvDocument, NoDocumentBeforeWakingAndNoSecondOneDuringLaunch) {
  ScriptedCore core;
  const fs::path show = core.writeShow("A.zeloplayer");
  core.flags = 0x2;
  ZvDocumentController& dc = ZvDocumentController::shared();
  std::string error;
  // The fake only counts the wake request and leaves the flags alone, so waking is still
  // unfinished afterwards and no document is made.
  EXPECT_EQ(dc.makeDocumentWithContentsOfFile(show.string(), &error), nullptr);
  EXPECT_EQ(core.wakes, 1) << "waking is finished first when it can be";
  EXPECT_TRUE(core.reads.empty());
  EXPECT_EQ(core.inits, 0);
  EXPECT_EQ(dc.currentDocument(), nullptr);

  // Adds 0x4 to the earlier 0x2, which is enough for the document to be made.
  core.flags = 0x6;
  ASSERT_EQ(dc.makeDocumentWithContentsOfFile(show.string(), &error), &core.doc);
  EXPECT_EQ(core.inits, 1);
  EXPECT_EQ(core.reads.size(), 1u);
  EXPECT_EQ(dc.currentDocument(), &core.doc);
  EXPECT_EQ(dc.documentForFile(show.string()), &core.doc);

  // Both helpers must be in place before the reopen below, since they decide whether its log line
  // gets through and is caught.
  logtest::FloodFilterOff flood;
  logtest::CaptureStdout out;
  EXPECT_FALSE(dc.reopenDocumentForFile(show.string(), show.string(), &error));
  const std::string log = out.take();
  EXPECT_NE(log.find("ERROR: Ignoring attempt to open multiple documents at launch ( reopenDocumentForURL " +
                     show.string() + " " + show.string() + " )"),
            std::string::npos)
      << log;
  EXPECT_EQ(core.reads.size(), 1u);
  ZvDocument::setFinishedLaunching();
  // The same call that was refused now reads the file a second time, into the existing document:
  // inits stays at 1.
  EXPECT_TRUE(dc.reopenDocumentForFile(show.string(), show.string(), &error));
  EXPECT_EQ(core.reads.size(), 2u);
  EXPECT_EQ(core.inits, 1);
}

// Three ways to fail: a show extension with wrong content, good content with a wrong extension,
// and a missing file. None of them may reach readShowDataIfWanted or change the path.
TEST(ZvDocument, AFailedReadKeepsTheDocumentAsItWas) {
  ScriptedCore core;
  core.doc.setFilePath("/shows/Open.zeloplayer");
  const fs::path bad = core.writeShow("Bad.zeloplayer", "not a show");
  const fs::path other = core.writeShow("Show.txt");
  std::string error;
  ZvDocumentController& dc = ZvDocumentController::shared();
  EXPECT_EQ(dc.openDocumentWithContentsOfFile(bad.string(), &error), nullptr);
  EXPECT_EQ(dc.openDocumentWithContentsOfFile(other.string(), &error), nullptr);
  EXPECT_EQ(dc.openDocumentWithContentsOfFile((core.dir / "missing.zeloplayer").string(), &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(core.reads.empty());
  EXPECT_EQ(core.doc.filePath(), "/shows/Open.zeloplayer");
  // The bytes would parse; the type alone is the reason for the refusal.
  EXPECT_FALSE(core.doc.readFromData(Data{'S'}, "txt"));
}

// A save counts only once the core reports success: until then the path stays empty and the edited
// mark stays up.
TEST(ZvDocument, AFailedSaveLeavesTheDocumentEditedAndSaysSo) {
  ScriptedCore core;
  core.doc.updateChangeCount(ZvDocument::Change::Done);
  core.saveWorks = false;
  std::string error;
  EXPECT_FALSE(core.doc.saveToFile("/shows/Gig.zeloplayer", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(core.doc.isDocumentEdited());
  EXPECT_EQ(core.doc.filePath(), "");
  EXPECT_FALSE(core.doc.writeToURL("/shows/Gig.zeloplayer", ZvDocument::kDocumentType, &error));
  core.saveWorks = true;
  EXPECT_TRUE(core.doc.saveToFile("/shows/Gig.zeloplayer", &error));
  EXPECT_FALSE(core.doc.isDocumentEdited());
  EXPECT_EQ(core.doc.filePath(), "/shows/Gig.zeloplayer");
  // Two failed attempts and one good one make three. The "txt" write below is refused before it
  // gets to the core, so the count stays there.
  EXPECT_EQ(core.saves.size(), 3u);
  EXPECT_FALSE(core.doc.writeToURL("/shows/Gig.txt", "txt", &error));
  EXPECT_EQ(core.saves.size(), 3u);
}

TEST(ZvDocument, RevertToSavedAsksAndReadsTheFileAgain) {
  ScriptedCore core;
  const fs::path show = core.writeShow("Gig.zeloplayer");
  core.doc.setFilePath(show.string());
  core.doc.updateChangeCount(ZvDocument::Change::Done);
  EXPECT_TRUE(core.doc.validateRevertItem());
  core.answers = {ZvDocument::kSecondButton};
  core.doc.revertDocumentToSaved();
  ASSERT_EQ(core.alerts.size(), 1u);
  EXPECT_EQ(core.alerts[0].title, "Revert To Saved?");
  EXPECT_EQ(core.alerts[0].message, "The last time you quit Zelo Player, this show file had unsaved changes.\n"
                                    "Revert to saved show file '" + show.string() + "'?");
  EXPECT_EQ(core.alerts[0].buttons, (std::vector<std::string>{"Revert to Saved", "Cancel"}));
  EXPECT_TRUE(core.reads.empty());

  ZvDocument::setFinishedLaunching();
  // Moves well past the launch, so the sentence about the last quit disappears and only the plain
  // question is left.
  core.now += 5;
  core.answers = {ZvDocument::kFirstButton};
  core.doc.revertDocumentToSaved();
  EXPECT_EQ(core.alerts[1].message, "Revert to saved show file '" + show.string() + "'?");
  ASSERT_EQ(core.reads.size(), 1u);
  EXPECT_EQ(core.reads[0].second, 2);
  EXPECT_EQ(core.tempReopens, 1);
  EXPECT_FALSE(core.doc.isDocumentEdited());
  EXPECT_FALSE(core.doc.validateRevertItem());
  EXPECT_EQ(ZvDocument::zvDocState(), 0);
  EXPECT_TRUE(core.exits.empty());

  // The quit path's revert ends the process; a file gone is reported.
  core.doc.revertShowData(false);
  // The fake exit returns, so the test can go on; false selects the path that ends the process
  // after the revert.
  EXPECT_EQ(core.exits, std::vector<int>{0});
  fs::remove(show);
  // With the file gone the error is presented once, and the state has to return to 0 even though
  // the read failed.
  core.doc.revertShowData(true);
  EXPECT_EQ(core.errors.size(), 1u);
  EXPECT_EQ(ZvDocument::zvDocState(), 0);
  // Untitled: nothing to revert to, the working copy reopens.
  ZvDocument untitled;
  // No path means no question, so the alert count stays at the two from above.
  untitled.revertDocumentToSaved();
  EXPECT_EQ(core.alerts.size(), 2u);
  untitled.revertShowData(true);
  EXPECT_EQ(core.tempReopens, 2);
}

// Covers close() itself, then canCloseDocument with the quit refused, allowed, and already forced.
TEST(ZvDocument, CloseRunsOnceAndTheQuitLogicDecides) {
  ScriptedCore core;
  EXPECT_TRUE(core.doc.close());
  EXPECT_FALSE(core.doc.close());
  EXPECT_TRUE(core.doc.isZvDocClosed());

  // A fresh document is needed, as the one in core is closed by now.
  ZvDocument a;
  int delegateClosed = 0;
  std::vector<bool> replies;
  const auto reply = [&](ZvDocument*, bool should) { replies.push_back(should); };
  a.canCloseDocument([&] { ++delegateClosed; }, reply);
  EXPECT_EQ(core.quitQuestions, 1);
  EXPECT_EQ(delegateClosed, 0);
  EXPECT_EQ(replies, std::vector<bool>{false});
  EXPECT_FALSE(a.isZvDocClosed());
  // From here the fake also raises its forced flag, which the last part of the test relies on.
  core.quitAllowed = true;
  a.canCloseDocument([&] { ++delegateClosed; }, reply);
  EXPECT_EQ(delegateClosed, 1);
  EXPECT_EQ(replies.back(), true);
  EXPECT_TRUE(a.isZvDocClosed());
  // With the flags set already, nothing is asked.
  ZvDocument b;
  // An empty delegate callback is accepted, and the reply still comes. The question count stays at
  // 2 because the forced flag is already up.
  b.canCloseDocument({}, reply);
  EXPECT_EQ(core.quitQuestions, 2);
  EXPECT_TRUE(b.isZvDocClosed());
}

// The undo manager the core's factory makes, as the show's is: coalescing,
// 1000 levels, and no automatic groups (groups are opened here).
std::shared_ptr<UndoManager> ShowLikeUndoManager(int* made) {
  // Counts the managers made, which is how the test can tell one per document from one shared.
  ++*made;
  auto m = std::make_shared<UndoManager>();
  m->enableUndoTaskCoalescing();
  m->setLevelsOfUndo(1000);
  m->setGroupsByEvent(false);
  return m;
}

TEST(ZvDocument, EachDocumentGetsItsOwnUndoManagerWhoseGroupsMarkItEdited) {
  ScriptedCore core;
  int made = 0;
  // Starts from a copy of the installed hooks, because setIo replaces the whole set and the other
  // fakes would be lost.
  ZvDocument::Io io = ZvDocument::io();
  io.makeUndoManager = [&made] { return ShowLikeUndoManager(&made); };
  ZvDocument::setIo(io);
  EXPECT_EQ(core.doc.undoManager(), nullptr) << "none before init";
  core.doc.init();
  ASSERT_NE(core.doc.undoManager(), nullptr);
  EXPECT_EQ(core.inits, 1);
  UndoManager& undo = *core.doc.undoManager();
  EXPECT_TRUE(undo.isUndoTaskCoalescingEnabled());
  EXPECT_EQ(undo.levelsOfUndo(), 1000u);
  ZvDocument other;
  other.init();
  EXPECT_EQ(made, 2);
  EXPECT_NE(other.undoManager(), core.doc.undoManager()) << "one undo manager per document";

  // A group that closes empty is no change; one with an action is.
  int value = 0;
  undo.beginUndoGrouping();
  undo.endUndoGrouping();
  EXPECT_FALSE(core.doc.isDocumentEdited());
  // Setting the value registers setting it back, as editors do.
  std::function<void(int)> set = [&](int v) {
    const int before = value;
    // The action holds a reference to set, so set must outlive its use by the undo manager.
    // Undoing calls set(before), which registers the opposite step and so provides the redo.
    undo.registerUndo(&value, "set", [&set, before] { set(before); });
    value = v;
  };
  undo.beginUndoGrouping();
  set(5);
  undo.beginUndoGrouping();  // nested groups are one change
  undo.registerUndo(&value, "other", [] {});
  undo.endUndoGrouping();
  EXPECT_FALSE(core.doc.isDocumentEdited()) << "counted when the top-level group closes";
  undo.endUndoGrouping();
  EXPECT_EQ(core.doc.changeCount(), 1);
  // Here value goes from 5 back to 0 and the change count from 1 to 0, which makes the document
  // clean without a save.
  undo.undo();
  EXPECT_EQ(value, 0);
  EXPECT_EQ(core.doc.changeCount(), 0) << "undo takes the change back";
  EXPECT_FALSE(core.doc.isDocumentEdited());
  undo.redo();
  EXPECT_EQ(core.doc.changeCount(), 1);
  // Cleared stands in for a save. The undo after it leads away from the saved state, so the
  // document must count as edited.
  core.doc.updateChangeCount(ZvDocument::Change::Cleared);
  undo.undo();
  EXPECT_TRUE(core.doc.isDocumentEdited()) << "undoing past the save is an edit too";
}

TEST(ZvDocument, AManualChangeInsideATopLevelGroupIsNotCountedTheNextIs) {
  ScriptedCore core;
  int made = 0;
  ZvDocument::Io io = ZvDocument::io();
  io.makeUndoManager = [&made] { return ShowLikeUndoManager(&made); };
  ZvDocument::setIo(io);
  core.doc.init();
  // init alone already makes groups count, as the test above shows. Registering again must not
  // count a close twice: at the end of this test a second count would find the flag used up and
  // mark the document edited.
  core.doc.registerForUndoGrouping();
  UndoManager& undo = *core.doc.undoManager();

  // Outside any group the flag does not hold a change back.
  core.doc.setIsManualChange(true);
  core.doc.updateChangeCount(ZvDocument::Change::Done);
  EXPECT_EQ(core.doc.changeCount(), 1);
  EXPECT_FALSE(core.doc.isManualChange());
  // Back to a clean document, so that the next checks see only what happens inside the group.
  core.doc.updateChangeCount(ZvDocument::Change::Cleared);

  undo.beginUndoGrouping();
  core.doc.setIsManualChange(true);
  // The flag swallows exactly one change and is cleared by it, which is why the second Done below
  // gets through.
  core.doc.updateChangeCount(ZvDocument::Change::Done);
  EXPECT_FALSE(core.doc.isDocumentEdited()) << "the scene list counts its own edit";
  EXPECT_FALSE(core.doc.isManualChange());
  core.doc.updateChangeCount(ZvDocument::Change::Done);
  EXPECT_TRUE(core.doc.isDocumentEdited()) << "the next change counts";
  undo.endUndoGrouping();
  core.doc.updateChangeCount(ZvDocument::Change::Cleared);

  // A top-level group opening clears the flag; a nested one does not.
  core.doc.setIsManualChange(true);
  undo.beginUndoGrouping();
  EXPECT_FALSE(core.doc.isManualChange());
  // Raised again inside the open group. It survives the nested group and is still up when the
  // top-level one closes.
  core.doc.setIsManualChange(true);
  undo.beginUndoGrouping();
  EXPECT_TRUE(core.doc.isManualChange());
  undo.endUndoGrouping();
  // The scene list's own edit: its undo is registered with the flag set, so
  // the group's close is not counted.
  undo.registerUndo(&made, "scene", [] {});
  undo.endUndoGrouping();
  EXPECT_FALSE(core.doc.isDocumentEdited());
}

}  // namespace
