// The document side's lifecycle over real parts: the bundled profiles, real
// fixture cells, show files written by Python's plistlib and by our writer
// in a temporary home, and a scripted alert presenter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "app/Alerts.h"
#include "app/AppController.h"
#include "app/DefaultProfiles.h"
#include "app/RenderDebugState.h"
#include "app/FixtureCells.h"
#include "app/ZvOController.h"
#include "app/tests/AppTestSupport.h"
#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/PropertyList.h"
#include "core/UserDefaults.h"
#include "profiles/ZVProfiles.h"
#include "show/DmxLocation.h"
#include "show/FixtureCell.h"
#include "show/ZvUndoManager.h"
#include "show/tests/SystemLogLines.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;
namespace fs = std::filesystem;

// Answers alerts from a script by message (the index of the button), else
// the first button; a critical show alert with a continue button continues.
class ScriptedPresenter : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& r) override {
    // Each request is recorded before it is answered, so a test can inspect the buttons and text
    // of an alert that the code under test has already dealt with.
    shown.push_back(r);
    int index = 0;
    // A scripted answer wins over the default rule. Without one, a critical show alert or an alert
    // with tags gets its last button, and any other alert gets button 0.
    if (auto it = answers.find(r.message); it != answers.end())
      index = it->second;
    else if (r.criticalShowAlert || !r.tags.empty())
      index = static_cast<int>(r.buttons.size()) - 1;
    // An answer past the end lands on the last button: index 3 stays 3 with four buttons but
    // becomes 2 with three. The request needs at least one button, or the upper bound would fall
    // below the lower.
    index = std::clamp(index, 0, static_cast<int>(r.buttons.size()) - 1);
    // Plain alerts answer with kAlertFirstButton plus the index. Alerts with tags answer with the
    // tag at that position, so tags must run parallel to buttons.
    const int response = r.tags.empty() ? kAlertFirstButton + index : r.tags[static_cast<size_t>(index)];
    return {response, false};
  }
  // Leaving savePath empty plays a panel that was dismissed without a choice. The panel is counted
  // either way, so tests can tell "not asked" from "asked and cancelled".
  std::optional<std::string> runSavePanel(const std::string&) override {
    ++savePanels;
    return savePath;
  }
  // Counts since the test last cleared shown, so an unchanged count after a second action proves
  // that no new alert came up.
  int count(const std::string& message) const {
    return static_cast<int>(std::count_if(shown.begin(), shown.end(),
                                          [&](const AlertRequest& r) { return r.message == message; }));
  }
  // Returns the earliest match, so a test that raises the same question twice must clear shown in
  // between to see the newer one. The pointer goes stale once shown is cleared or grows.
  const AlertRequest* find(const std::string& message) const {
    for (const AlertRequest& r : shown)
      if (r.message == message) return &r;
    return nullptr;
  }
  std::vector<AlertRequest> shown;
  // Answers stay in force until overwritten, across several launches in one test. The same index
  // can mean different buttons, because the button list of "Quit?" changes with the show's state.
  std::map<std::string, int> answers;
  std::optional<std::string> savePath;
  int savePanels = 0;
};

// A show file as another program writes it: Python's plistlib, binary.
void WriteWithPlistlib(const fs::path& path, const Value& show) {
  // The caller passes the bare show; the Python step wraps it under "Data". The show travels
  // through JSON, so it may hold just what JSON can carry. A failed ASSERT here leaves this helper
  // but not the calling test, which goes on without the file.
  fs::create_directories(path.parent_path());
  const fs::path json = path.string() + ".json";
  ASSERT_TRUE(writeJsonFile(show, json));
  // Both paths are put in single quotes for the shell, so names with spaces such as "Gig
  // NoPrompt.zeloplayer" work, while a path holding a single quote would break the command.
  const std::string cmd = "python3 -c 'import plistlib,json,sys; plistlib.dump({\"Data\": json.load(open(sys.argv[1]))}, "
                          "open(sys.argv[2], \"wb\"), fmt=plistlib.FMT_BINARY)' '" +
                          json.string() + "' '" + path.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fs::remove(json);
}

// One launch of the document side over a home folder.
struct Launch {
  // The constructor wires the hooks but starts nothing, so a test can write preferences, replace
  // hooks or run the start-up steps one by one. The hooks capture this, so a Launch must stay at
  // one address.
  explicit Launch(const fs::path& config) : defaults(config / "ZeloPlayer/ZeloPlayer.plist") {
    ShowFileHooks sh;
    // Acts as an exchange: it stores the new state and hands back the previous one, so a caller
    // can close the gate and later put back what it found.
    sh.runPlayThread = [this](bool run) {
      const bool old = gate;
      gate = run;
      return old;
    };
    sh.finishLoadingShowData = [this] { ++playerLoads; };
    sh.playthreadCanRun = [this] { return gate; };
    controller.setShowFileHooks(sh);
    PatchHooks ph;
    // Both Add calls fill ph before it goes to the controller. The library hook asks the
    // controller for its show data at the moment of use and keeps no pointer from set-up time.
    AddProfileLibraryHooks(ph, [this] { return &controller.showData(); });
    AddFixtureCellHooks(controller, ph, nullptr);
    controller.setPatchHooks(ph);
    controller.setLocations(&locations);
    LifecycleHooks lh;
    lh.terminate = [this] { ++terminates; };
    lh.setRelaunchWanted = [this] { ++relaunches; };
    // Exits, terminations and relaunches are recorded instead of carried out, so the test process
    // survives and can assert how often each was requested.
    lh.exitProcess = [this](int status) { exits.push_back(status); };
    // Delayed jobs are stored with their delay and do not run by themselves. A test checks the
    // milliseconds and calls the job when it wants it, so nothing has to wait.
    lh.runLater = [this](int ms, std::function<void()> job) { later.emplace_back(ms, std::move(job)); };
    lh.timecodeEngaged = [this] { return engaged; };
    lh.goToTime = [this](const TCVal& t, bool, int kind) { jumps.emplace_back(t.packed, kind); };
    lh.hasModalWindow = [this] { return modal; };
    lh.bundlePath = [] { return std::string("/opt/zelo/ZeloPlayer"); };
    // Two types are compatible when they lie on the same side of 16. For 23 and 8 the comparison
    // is true == false, giving 0, which the reconfiguration test relies on for its refusal; 23 and
    // 23 give 1.
    lh.profileIsCompatible = [](int a, int b) { return (a >= 16) == (b >= 16) ? 1 : 0; };
    controller.setLifecycleHooks(lh);
  }
  // These calls follow the order of a real start-up, and the closing update() is the one that
  // finishes it. A test that must act before the first load makes the calls itself and holds back
  // update().
  void start() {
    controller.awakeFromNib();
    controller.applicationWillFinishLaunching();
    controller.zvDocumentInitCalled();
    controller.applicationWillUpdate();
    controller.update();
  }
  // Declaration order matters: controller is built from defaults and document, so both must come
  // before it. They are then constructed earlier and destroyed later than the controller that
  // refers to them.
  UserDefaults defaults;
  ZvDocument document;
  DmxLocationList locations;
  ZvOController controller{defaults, document};
  // The hooks read these flags at each call, so a test can change gate, engaged or modal in the
  // middle of a run and the controller sees it at its next question.
  bool gate = false;
  bool engaged = false;
  bool modal = false;
  int playerLoads = 0, terminates = 0, relaunches = 0;
  std::vector<int> exits;
  std::vector<std::pair<int, std::function<void()>>> later;
  std::vector<std::pair<uint32_t, int>> jumps;
};

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() {
    // The quit flags, suppressed alerts, presenter, critical hooks and document state are
    // process-wide. They are set here and put back in the destructor, so that one test does not
    // decide how the next behaves.
    gWantsToQuit = 0;
    ResetSuppressedAlerts();
    SetAlertPresenter(&presenter);
    CriticalAlertHooks critical;
    critical.hasDocument = [] { return true; };
    critical.exitProcess = [this](int s) { criticalExits.push_back(s); };
    critical.relaunch = [] {};
    SetCriticalAlertHooks(critical);
    // The document's clock stands still, so "just launched" does not end
    // while a loaded machine is still running a test.
    ZvDocument::resetForTesting([this] { return documentClock; });
  }
  ~LifecycleTest() override {
    // The clock lambda, the presenter pointer and the critical exit hook all reach into this
    // fixture. They are replaced here, while its members still exist.
    ZvDocument::resetForTesting();
    SetAlertPresenter(nullptr);
    SetCriticalAlertHooks({});
    gWantsToQuit = 0;
  }
  // A default member initialiser runs before the constructor body, so the clock lambda installed
  // there finds this value already set.
  double documentClock = 800000000;
  fs::path autosaves() const { return home.home() / ".local/share/Zelo/Autosaves"; }
  fs::path workingCopy() const { return autosaves() / "autosaveTemp.zeloplayer"; }
  // Gives the show beneath the "Data" key, or nullopt when the file cannot be read as a property
  // list. Tests compare this copy on disk with the show in memory.
  std::optional<Value> readWorkingCopy() const {
    std::optional<Value> top = readPropertyListFile(workingCopy());
    if (!top) return std::nullopt;
    return (*top)["Data"];
  }
  // Stamped autosaves in the autosave folder (the working copy is not one).
  int stampedAutosaves(const std::string& tag = "") const {
    // With an error code the iterator becomes the end iterator when the folder does not exist, so
    // the count is 0 and nothing is thrown. An empty tag is found in every name and therefore
    // filters nothing.
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(autosaves(), ec))
      if (e.path().filename() != "autosaveTemp.zeloplayer" &&
          e.path().filename().string().find(tag) != std::string::npos)
        ++n;
    return n;
  }
  // Launches in one test share the same home folder, so a second one meets the preferences,
  // working copy and autosaves that the first left behind. The heap object keeps the address that
  // the hooks captured.
  std::unique_ptr<Launch> launch() {
    auto l = std::make_unique<Launch>(home.config());
    l->start();
    return l;
  }
  // Resets the default profiles first, so the table does not depend on what an earlier test did.
  // Without a table the result is an empty Value, which the caller must rule out before using it.
  static Value TempProfiles() {
    ResetDefaultProfiles(nullptr);
    return ZVProfiles::instance().tempUpdatedProfiles().value_or(Value());
  }

  testkit::TempHome home;
  ScriptedPresenter presenter;
  std::vector<int> criticalExits;
};

TEST_F(LifecycleTest, FirstLaunchBuildsThePlayerShowAndOpensTheGate) {
  // The log capture has to exist before the launch, because the "Finished Loading Show." line
  // counted below is written during it.
  SystemLogLines log;
  auto l = launch();
  // The working copy was written at once, with the version alone.
  EXPECT_EQ(readWorkingCopy(), Value::dictionary({{"kZvProfilesVersion", 4033}}));
  Value& show = l->controller.showData();
  std::vector<std::string> names;
  // The comparison below is by position, so it checks the order in which the dictionary hands out
  // its names as well as the names themselves.
  for (const auto& [name, entry] : *show["DataByFixtureName"].asDictionary()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Player", "Player Layer 1", "Player Layer 2", "Player Layer 3",
                                              "Player Master", "Player Output 1"}));
  const Value& server = show["DataByFixtureName"]["Player"]["Location"];
  EXPECT_EQ(server["Protocol"].stringValue(), "ArtNet");
  EXPECT_EQ(server["IP_addr"].stringValue(), "127.0.0.1");
  EXPECT_EQ(LocationNumber(server["Universe"]), 0);
  EXPECT_EQ(LocationNumber(server["DmxAddressOneBased"]), 1);
  EXPECT_EQ(show["kZvShowMode"].stringValue(), "kZvShowSceneMode");
  EXPECT_EQ(show["ScenesMain"], Value(Dictionary{}));
  // Real cells for the server and its five parts, the gate open.
  EXPECT_EQ(l->controller.fixtures().size(), 6u);
  // The six fixtures are one server, three layers, one master and one output. Only the server is a
  // root; the other five hang beneath it.
  EXPECT_EQ(l->controller.rootFixtures().size(), 1u);
  EXPECT_TRUE(l->gate);
  EXPECT_EQ(l->playerLoads, 1);
  EXPECT_EQ(log.count("Finished Loading Show."), 1);
  EXPECT_TRUE(l->controller.isFinishedLaunching() & kStartupLaunchFinished);
  EXPECT_EQ(l->document.filePath(), "");
  EXPECT_FALSE(l->document.isDocumentEdited());
  EXPECT_TRUE(presenter.shown.empty()) << presenter.shown[0].message;
  // Later updates load nothing again.
  l->controller.update();
  EXPECT_EQ(l->playerLoads, 1);
  // The sync listener is asked for one second after waking.
  ASSERT_FALSE(l->later.empty());
  EXPECT_EQ(l->later.back().first, 1000);
}

TEST_F(LifecycleTest, QuitKeepingChangesReopensTheEditedShowAtTheNextLaunch) {
  {
    // The inner scope ends the first launch before the second begins, so what the second one knows
    // must have come from disk.
    auto l = launch();
    l->controller.showData().set("Marker", "edited");
    // The edit and the change count are two separate steps in these tests: set() alters the data,
    // and this call marks the document as edited, which decides the buttons offered below.
    l->document.updateChangeCount(ZvDocument::Change::Done);
    // Index 0 is "Quit": no show file is written, and the edit has to survive by way of the
    // working copy.
    presenter.answers["Quit?"] = 0;
    EXPECT_TRUE(l->controller.windowShouldClose(true));
    const AlertRequest* quit = presenter.find("Quit?");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->buttons, (std::vector<std::string>{"Quit", "Save & Quit", "Cancel"}));
    EXPECT_TRUE(gWantsToQuit & kQuitNoSave);
    l->controller.applicationWillTerminate();
    // Reads the preferences back from disk instead of asking the defaults object, which proves
    // that terminating wrote them out.
    const Value saved = *readPropertyListFile(l->defaults.path());
    for (const char* key : {"sync_group", "sync_interface", "frame_div", "win_scale", "sync_delay", "audio_offset",
                            "clear_color", "volume_doubled", "eoc_warntime", "ndi_output_enable",
                            "ndi_output_format", "ndi_output_width", "ndi_output_height", "ndi_output_rate",
                            "audio_output_device", "audio_output_uid", "blackmagic_output_device",
                            "blackmagic_output_uid", "blackmagic_output_format", "blackmagic_output_mode", "FPS_Type",
                            "FPS_Setting", "tc_source", "isDocumentEdited"})
      EXPECT_TRUE(saved.contains(key)) << key;
    EXPECT_TRUE(saved["isDocumentEdited"].boolValue());
    // No relaunch was requested in this run, so the fast-relaunch mark must be absent. The next
    // test sets kQuitRelaunch and expects the opposite.
    EXPECT_FALSE(saved.contains("FastRelaunch"));
  }
  // The quit flags outlive the Launch object. Clearing them lets the second launch begin as a new
  // process would, with no quit already decided.
  gWantsToQuit = 0;
  auto next = launch();
  EXPECT_EQ(next->controller.showData()["Marker"].stringValue(), "edited");
  EXPECT_TRUE(next->document.isDocumentEdited());
  const std::optional<Value> copy = readPropertyListFile(home.home() / ".local/share/Zelo/UserPrefs.zeloplayer");
  ASSERT_TRUE(copy);
  // At launch the edited show is also copied to UserPrefs.zeloplayer, and that copy must hold the
  // same data as the working copy.
  EXPECT_EQ((*copy)["Data"], *readWorkingCopy());
  EXPECT_EQ(next->controller.fixtures().size(), 6u);
}

TEST_F(LifecycleTest, QuitQuestionsFollowTheShowsState) {
  auto l = launch();
  ZvOController& c = l->controller;
  // Refused without a word while timecode is engaged.
  l->engaged = true;
  EXPECT_FALSE(c.applicationShouldTerminate());
  // The direct question is refused as well as the terminate request, so timecode blocks the quit
  // on both routes.
  EXPECT_FALSE(c.shouldExit("Quit?", false, std::string()));
  EXPECT_TRUE(presenter.shown.empty());
  l->engaged = false;
  // Unedited: "Quit" and "Cancel"; Cancel keeps running.
  presenter.answers["Quit?"] = 1;
  EXPECT_FALSE(c.windowShouldClose(true));
  EXPECT_EQ(presenter.find("Quit?")->buttons, (std::vector<std::string>{"Quit", "Cancel"}));
  EXPECT_EQ(gWantsToQuit.load(), 0);
  // Edited with a file: the discard button too.
  const fs::path file = home.home() / "Show.zeloplayer";
  // The show is saved and the document is then given the path by hand. The edit marked afterwards
  // gives the state "edited, with a file", which is what adds the discard button.
  ASSERT_TRUE(c.saveShowData(file.string()));
  l->document.setFilePath(file.string());
  l->document.updateChangeCount(ZvDocument::Change::Done);
  // Without this the lookup below would return the earlier two-button "Quit?", because find()
  // stops at the first match.
  presenter.shown.clear();
  presenter.answers["Quit?"] = 3;
  EXPECT_FALSE(c.windowShouldClose(true));
  EXPECT_EQ(presenter.find("Quit?")->buttons,
            (std::vector<std::string>{"Quit", "Save & Quit", "Discard & Quit", "Cancel"}));
  // Edited untitled: "Save & Quit" runs the save panel and quits when it ends.
  l->document.setFilePath("");
  // The name has no extension on purpose; the file is expected as "Saved.zeloplayer", so the save
  // path must add it.
  presenter.savePath = (home.home() / "Saved").string();
  // Here index 1 means "Save & Quit", since an edited untitled show offers Quit, Save & Quit and
  // Cancel. For the unedited show above, the same index was Cancel.
  presenter.answers["Quit?"] = 1;
  EXPECT_TRUE(c.windowShouldClose(true));
  EXPECT_EQ(presenter.savePanels, 1);
  EXPECT_TRUE(fs::exists(home.home() / "Saved.zeloplayer"));
  EXPECT_TRUE(gWantsToQuit & kQuitWanted);
  // A quit already decided is not asked again.
  presenter.shown.clear();
  EXPECT_TRUE(c.applicationShouldTerminate());
  EXPECT_TRUE(presenter.shown.empty());
  // A relaunch marks the next launch as fast.
  gWantsToQuit |= kQuitRelaunch;
  c.applicationWillTerminate();
  EXPECT_EQ(l->defaults.stringValue("FastRelaunch"), "1");
}

// The main window's close button, offscreen: the quit question decides
// whether the window closes and the terminate path runs.
TEST_F(LifecycleTest, ClosingTheMainWindowAsksTheQuitQuestion) {
  auto l = launch();
  ControllerWindow window;
  // The handler's result decides whether close() goes through: false keeps the window visible,
  // true hides it.
  window.setCloseRequestHandler([&l] { return l->controller.mainWindowCloseRequested(); });
  window.show();
  presenter.answers["Quit?"] = 1;  // Cancel
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(presenter.count("Quit?"), 1);
  EXPECT_EQ(l->terminates, 0);
  EXPECT_EQ(gWantsToQuit.load(), 0);
  // Refused without a word while timecode is engaged.
  l->engaged = true;
  EXPECT_FALSE(window.close());
  // The count still stands at 1 from the first attempt, which shows that the engaged timecode
  // refused the close without a second alert.
  EXPECT_EQ(presenter.count("Quit?"), 1);
  l->engaged = false;
  presenter.answers["Quit?"] = 0;  // Quit
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(window.isVisible());
  // The two refused attempts added nothing to this counter, so terminate is requested once, for
  // the close that was accepted.
  EXPECT_EQ(l->terminates, 1);
  EXPECT_TRUE(gWantsToQuit & kQuitWanted);
}

TEST_F(LifecycleTest, ProfileVersionsDecideBetweenLoadingConvertingAndRefusing) {
  // The table is fetched before any launch so that the first show can embed the very profiles the
  // program will compare it with.
  const Value temp = TempProfiles();
  ASSERT_TRUE(temp.isDictionary());
  const Value emptyTable = Value(Dictionary{});
  {
    SCOPED_TRACE("4033 matching the profiles");
    Value show = Value::dictionary(
        {{"kZvProfilesVersion", 4033}, {"FixtureLibraryWithVProfiles", temp}, {"DataByFixtureName", emptyTable}});
    fs::create_directories(autosaves());
    ASSERT_TRUE(writePropertyListFile(Value::dictionary({{"Data", show}}), workingCopy()));
    auto l = launch();
    // Version and profile table both match, so there is nothing to convert: no stamped copy is
    // made and the document stays unedited.
    EXPECT_EQ(stampedAutosaves(), 0);
    EXPECT_FALSE(l->document.isDocumentEdited());
    EXPECT_EQ(l->controller.showData()["kZvProfilesVersion"].intValue(), 4033);
    EXPECT_TRUE(presenter.shown.empty());
  }
  {
    SCOPED_TRACE("4032: converted, autosaved once before, marked changed, saved as 4033");
    const fs::path file = home.home() / "Old.zeloplayer";
    WriteWithPlistlib(file, Value::dictionary({{"kZvProfilesVersion", 1}}));
    {
      // The bookmark is written through a separate defaults object and synchronised to disk before
      // the launch, because Launch opens its own object on the same file.
      UserDefaults d(home.config() / "ZeloPlayer/ZeloPlayer.plist");
      d.set("LastSaveBookmark", file.string());
      d.synchronize();
    }
    WriteWithPlistlib(workingCopy(), Value::dictionary({{"kZvProfilesVersion", 4032},
                                                        {"FixtureLibrary", Value::dictionary({{"X", 1}})},
                                                        {"DataByFixtureName", emptyTable}}));
    auto l = launch();
    // The first block left no stamped autosaves, so this 1 is the copy made for the conversion.
    EXPECT_EQ(stampedAutosaves(), 1);
    EXPECT_TRUE(l->document.isDocumentEdited());
    EXPECT_EQ((*readWorkingCopy())["kZvProfilesVersion"].intValue(), 4033);
    EXPECT_TRUE(l->defaults.boolValue("isDocumentEdited"));
  }
  // One refused show: what labels the failure trace, show becomes the working copy, and title is
  // the alert expected exactly once.
  struct Refusal {
    const char* what;
    Value show;
    const char* title;
  };
  const Refusal refusals[] = {
      {"4201", Value::dictionary({{"kZvProfilesVersion", 4201}}), "Show Data Cannot Be Read"},
      {"4100 not reverted", Value::dictionary({{"kZvProfilesVersion", 4100}}), "Running Old Software Version"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    gWantsToQuit = 0;
    presenter.shown.clear();
    WriteWithPlistlib(workingCopy(), r.show);
    // Raw bytes are kept, not parsed values, so that even a rewrite with equal content would show
    // up if it changed the encoding.
    const Data before = *readFileBytes(workingCopy());
    auto l = launch();
    EXPECT_EQ(presenter.count(r.title), 1);
    EXPECT_GE(l->terminates, 1);
    EXPECT_TRUE(gWantsToQuit & kQuitNoSave);
    // Not converted, not written, not saved on the way out.
    l->controller.applicationWillTerminate();
    EXPECT_EQ(*readFileBytes(workingCopy()), before);
    EXPECT_FALSE(l->controller.showData().contains("DataByFixtureName"));
  }
  {
    SCOPED_TRACE("a reverted 4100 warns once");
    gWantsToQuit = 0;
    presenter.shown.clear();
    // The same version 4100 that was refused above is accepted here, because the show also carries
    // the version it was reverted to, and the answer is to continue.
    WriteWithPlistlib(workingCopy(), Value::dictionary({{"kZvProfilesVersion", 4100},
                                                        {"kZvProfilesVersionReverted", 4033},
                                                        {"DataByFixtureName", emptyTable}}));
    presenter.answers["Running Old Software Version"] = 1;  // Continue Anyway
    auto l = launch();
    EXPECT_EQ(presenter.count("Running Old Software Version"), 1);
    EXPECT_EQ(l->controller.showData()["kZvProfilesVersionRevertedAndModified"].intValue(), 4033);
    EXPECT_TRUE(l->exits.empty());
    // Saving without a path stores the reverted-and-modified mark in the working copy. The next
    // launch reads it from there and therefore does not raise the alert again.
    l->controller.saveShowData(std::nullopt);
    presenter.shown.clear();
    auto again = launch();
    EXPECT_EQ(presenter.count("Running Old Software Version"), 0);
    EXPECT_EQ(again->terminates, 0);
  }
}

TEST_F(LifecycleTest, OldServerEntriesAreConverted) {
  // Universe and address are strings here, as the conversion must accept them. The check on
  // "Universe" below expects the text "3" to pass through unchanged.
  const Value loc = Value::dictionary({{"Protocol", "ArtNet"}, {"IP_addr", "127.0.0.2"}, {"Universe", "3"},
                                       {"DmxAddressOneBased", "1"}});
  // The four entries each take another route: a master with a prefix and children, a layer of
  // unknown type, an entry that refers to a collection, and one with nothing but a name.
  const Value table = Value::dictionary(
      {{"Old Master", Value::dictionary({{"Name", "Old Master"},
                                         {"fixtureNamePrefix", "Old"},
                                         {"Type", "Zelo Ostrel Master V3"},
                                         {"Children", Value::array({"Old Layer 1"})},
                                         {"Index", 2},
                                         {"Location", loc}})},
       {"Old Layer 1", Value::dictionary({{"Name", "Old Layer 1"}, {"Parent", "Old Master"}, {"Type", "Mystery"}})},
       {"Coll", Value::dictionary({{"Name", "Coll"}, {"FixtureLibraryWithVProfilesRef", ".Collection"}})},
       {"Bare", Value::dictionary({{"Name", "Bare"}})}});
  WriteWithPlistlib(workingCopy(), Value::dictionary({{"kZvProfilesVersion", 4032}, {"DataByFixtureName", table}}));
  // Both captures start before the launch, because the conversion reports its findings while the
  // show is being loaded.
  apptest::CaptureStdout out;
  SystemLogLines log;
  auto l = launch();
  const std::string printed = out.take();
  const Value& t = l->controller.showData()["DataByFixtureName"];
  // The master's children now belong to a server named by its prefix.
  ASSERT_TRUE(t.contains("Old"));
  EXPECT_EQ(t["Old"]["FixtureLibraryWithVProfilesRef"].stringValue(), ".Zelo with Layers");
  EXPECT_EQ(t["Old"]["FixID"].intValue(), 9185);
  EXPECT_EQ(t["Old"]["Location"]["Universe"].stringValue(), "3");
  EXPECT_EQ(t["Old Master"]["Parent"].stringValue(), "Old");
  // The link between parts now runs upward through "Parent", so the old list of children and the
  // index must be gone from the master.
  EXPECT_FALSE(t["Old Master"].contains("Children"));
  EXPECT_FALSE(t["Old Master"].contains("Index"));
  EXPECT_EQ(t["Old Layer 1"]["Parent"].stringValue(), "Old");
  // "Zelo Ostrel" gave way to "Zelo".
  EXPECT_EQ(t["Old Master"]["FixtureLibraryWithVProfilesRef"].stringValue(), "Zelo Master V3");
  // An entry that refers to a collection and one with no type at all both end as layered servers
  // with the same profile and FixID.
  for (const char* name : {"Coll", "Bare"}) {
    EXPECT_EQ(t[name]["FixtureLibraryWithVProfilesRef"].stringValue(), ".Zelo with Layers") << name;
    EXPECT_EQ(t[name]["FixID"].intValue(), 9185) << name;
  }
  EXPECT_EQ(log.count("fixture profile Mystery for Old Layer 1 not found!"), 1);
  EXPECT_EQ(log.count("fixture profile Zelo Master V3 for Old Master not found!"), 1);
  // The fixtures without a profile keep their entries (no cell, no crash).
  EXPECT_FALSE(l->controller.fixtureWithName("Old Layer 1"));
  EXPECT_NE(printed.find("keeps its old profile"), std::string::npos);
}

TEST_F(LifecycleTest, MachineSettingsAreRestoredWithinTheirRanges) {
  struct Case {
    Value width, scale, colour;
    int64_t wantWidth;
    double wantScale;
    std::array<float, 3> wantColour;
    const char* wantText;
    bool wrongCount;
  };
  // Out-of-range widths fall back to 1920: 8000 is too large and 15 too small, while 16 is
  // accepted. Scale 5 becomes 100, not the nearest limit, and 10 is accepted. Colour parts are
  // clamped, so "1.5,-1,0.5" gives 1, 0, 0.5; with two parts instead of three the whole colour
  // turns to 0, 0, 0.
  const Case cases[] = {
      {8000, 5, "1.5,-1,0.5", 1920, 100, {1, 0, 0.5f}, "1.0, 0.0, 0.5", false},
      {15, 50, "0.2,0.4", 1920, 50, {0, 0, 0}, "0.0, 0.0, 0.0", true},
      {16, 10, "0,0,1", 16, 10, {0, 0, 1}, "0.0, 0.0, 1.0", false},
  };
  for (const Case& c : cases) {
    // The launch is not started, so the settings are restored once, by the explicit call below,
    // and the list of delayed jobs holds that call's job alone.
    Launch l(home.config());
    l.defaults.set("ndi_output_width", c.width);
    l.defaults.set("win_scale", c.scale);
    l.defaults.set("clear_color", c.colour);
    l.defaults.set("ndi_output_rate", 25);
    // The outputs' clear colour is written, whatever it was.
    for (std::atomic<float>* c : {&ZeloClearColour().r, &ZeloClearColour().g, &ZeloClearColour().b}) c->store(0.25f);
    apptest::CaptureStdout out;
    l.controller.restoreMachineSettings();
    const MachineSettings& s = l.controller.machineSettings();
    // The 0.25 stored above occurs in none of the wanted colours, so a match in all three parts
    // proves that each was written, including the row whose result is black.
    EXPECT_EQ((std::array<float, 3>{ZeloClearColour().r.load(), ZeloClearColour().g.load(), ZeloClearColour().b.load()}),
              c.wantColour);
    EXPECT_EQ(s.ndiOutputWidth, c.wantWidth);
    EXPECT_DOUBLE_EQ(s.playerWindowScale, c.wantScale);
    EXPECT_EQ(s.clearColor, c.wantColour);
    EXPECT_EQ(s.clearColorText, c.wantText);
    // Comparing the two booleans checks both directions: the message must appear for the two-part
    // colour and must be absent for the others.
    EXPECT_EQ(out.take().find("# Wrong number of elements in clear_color pref!") != std::string::npos, c.wrongCount);
    // The network-video rate reaches the preferences two seconds later.
    ASSERT_EQ(l.later.size(), 1u);
    EXPECT_EQ(l.later[0].first, 2000);
    // The job is run by hand while the Launch still exists, as it was queued by that launch's
    // controller.
    l.later[0].second();
  }
}

TEST_F(LifecycleTest, ShowCommands) {
  auto l = launch();
  ZvOController& c = l->controller;
  // New Show on an unedited show asks nothing and leaves a clean untitled show.
  l->defaults.set("LastSaveFile", "x");
  l->defaults.set("LastSaveURL", "x");
  l->defaults.set("LastSaveBookmark", "x");
  c.performActionWithTag(kActionNewShow);
  EXPECT_EQ(presenter.count("Creating New Show..."), 0);
  // New Show keeps a stamped copy even when nothing was edited and nothing was asked.
  EXPECT_EQ(stampedAutosaves(), 1);
  EXPECT_EQ(l->document.filePath(), "");
  EXPECT_FALSE(l->document.isDocumentEdited());
  for (const char* k : {"LastSaveFile", "LastSaveURL", "LastSaveBookmark"}) EXPECT_FALSE(l->defaults.contains(k)) << k;
  EXPECT_EQ(c.fixtures().size(), 6u);
  // On an edited show it asks first; Cancel changes nothing.
  l->document.updateChangeCount(ZvDocument::Change::Done);
  c.showData().set("Marker", 1);
  presenter.answers["Creating New Show..."] = 1;
  c.performActionWithTag(kActionNewShow);
  EXPECT_EQ(presenter.count("Creating New Show..."), 1);
  EXPECT_TRUE(c.showData().contains("Marker"));
  // "Continue Anyway" keeps the abandoned show in a stamped autosave first.
  presenter.answers["Creating New Show..."] = 0;
  c.performActionWithTag(kActionNewShow);
  EXPECT_FALSE(c.showData().contains("Marker"));
  // The count goes 1, 1, 2: the first New Show made a copy, the cancelled one made none, and the
  // confirmed one added the second.
  EXPECT_EQ(stampedAutosaves(), 2);
  // Save of an untitled show runs the save panel.
  presenter.savePath = std::nullopt;
  c.performActionWithTag(kActionSave);
  EXPECT_EQ(presenter.savePanels, 1);
  // Unknown tags are logged.
  apptest::CaptureStdout out;
  c.performActionWithTag(999);
  EXPECT_NE(out.take().find("menuHandler 999\n"), std::string::npos);
  // "FPS_Setting" 29.97 gives 30 before the type lookup.
  c.showData().set("FPS_Setting", 29.97);
  // The type is one that the lookup cannot find, so the expected rate of 30 has to come from the
  // setting alone.
  c.showData().set("FPS_Type", "no such type");
  c.readFPS_Setting();
  EXPECT_DOUBLE_EQ(CurrentFpsSetting().rate, 30);
}

TEST_F(LifecycleTest, TimingRangeFromTheScenes) {
  Launch l(home.config());
  // The hooks below capture these by reference, so assigning new values later changes what the
  // scenes appear to report without installing the hooks again.
  TCVal first = kTCValInvalid, last = kTCValInvalid;
  std::vector<std::pair<uint32_t, uint32_t>> chased;
  LifecycleHooks& h = l.controller.lifecycleHooks();
  h.sceneMinTCVal = [&] { return first; };
  h.sceneMaxTCVal = [&] { return last; };
  h.allowChasing = [&](const TCVal& a, const TCVal& b) { chased.emplace_back(a.packed, b.packed); };
  l.controller.calculateTimingRange();
  // With both scene limits invalid the range falls back to a fixed default, given here in packed
  // form.
  EXPECT_EQ(l.controller.minTimelineValue().packed, 0x1000000u);
  EXPECT_EQ(l.controller.maxTimelineValue().packed, 0x1010000u);
  // Both limits are the same moment, which would make an empty range. The end is moved 60 seconds
  // on, so 7200 gives 7200 to 7260.
  first = last = TCValFromSeconds(7200);
  l.controller.calculateTimingRange();
  EXPECT_DOUBLE_EQ(l.controller.minTimelineValue().seconds, 7200);
  EXPECT_DOUBLE_EQ(l.controller.maxTimelineValue().seconds, 7260);
  EXPECT_EQ(l.controller.cueTime(), kTCValInvalid);
  // Each calculation passes its range to allowChasing once, including the one that used the
  // default, so two calls leave two entries.
  ASSERT_EQ(chased.size(), 2u);
  EXPECT_EQ(chased[1].second, l.controller.maxTimelineValue().packed);
}

// The scene refresh after a patch change: the cells re-read their scenes
// only on the main thread with the gate closed; the range follows on the
// main thread.
TEST_F(LifecycleTest, SceneRefreshReadsTheShowOnlyOnTheMainThreadWithTheGateClosed) {
  auto l = launch();
  std::shared_ptr<FixtureCell> cell;
  for (const auto& f : l->controller.fixtures())
    if (f->fixtureName() == "Player") cell = std::dynamic_pointer_cast<FixtureCell>(f);
  ASSERT_TRUE(cell);
  // The scene is put straight into the table entry behind the cell's back. The cell goes on
  // answering from what it read earlier, so finding "77" later proves a re-read.
  Dictionary* scenes = cell->entry()->find("ScenesMain")->asDictionary();
  ASSERT_TRUE(scenes);
  (*scenes)["77"] = Value(Data{8, 0, 1, 0, 0, 0, 0, 0});
  int chased = 0;
  l->controller.lifecycleHooks().allowChasing = [&](const TCVal&, const TCVal&) { ++chased; };

  ASSERT_TRUE(l->gate);
  l->controller.setCurrentSequenceAndScenes("");
  EXPECT_EQ(cell->sceneDataForKey("77"), nullptr) << "the gate is open";
  // An open gate holds back the cells but not the timing range, which is still calculated on this
  // call.
  EXPECT_EQ(chased, 1);
  l->gate = false;
  // The thread is joined at once, so the checks below cannot race with it. Off the main thread
  // neither the cells nor the range are touched, and chased stays at 1.
  std::thread([&] { l->controller.setCurrentSequenceAndScenes(""); }).join();
  EXPECT_EQ(cell->sceneDataForKey("77"), nullptr) << "not the main thread";
  EXPECT_EQ(chased, 1);
  l->controller.setCurrentSequenceAndScenes("");
  ASSERT_NE(cell->sceneDataForKey("77"), nullptr);
  EXPECT_EQ(cell->sceneDataForKey("77")->size(), 8u);
  EXPECT_EQ(chased, 2);
}

TEST_F(LifecycleTest, CommandLineShowsOpenWithoutPrompts) {
  auto l = launch();
  // The file name itself contains "NoPrompt" and no alert is expected. A plainly named show opened
  // in the same way further down does raise "Switch to Show File".
  const fs::path file = home.home() / "Gig NoPrompt.zeloplayer";
  WriteWithPlistlib(file, Value::dictionary({{"kZvProfilesVersion", 4033}, {"DataByFixtureName", Value(Dictionary{})},
                                             {"Marker", "gig"}}));
  // An edited show is kept before the working copy is replaced.
  l->document.updateChangeCount(ZvDocument::Change::Done);
  presenter.shown.clear();
  EXPECT_TRUE(l->controller.applicationOpenFile(file.string()));
  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_EQ(stampedAutosaves(), 1);
  EXPECT_EQ(l->controller.showData()["Marker"].stringValue(), "gig");
  EXPECT_EQ(l->document.filePath(), file.string());
  EXPECT_EQ(l->defaults.stringValue("LastSaveBookmark"), file.string());
  // The opened show has an empty fixture table, so the six cells of the previous show must be gone
  // and not carried over.
  EXPECT_TRUE(l->controller.fixtures().empty());
}

TEST_F(LifecycleTest, ReconfigurationRulesOnAPatch) {
  auto l = launch();
  ZvOController& c = l->controller;
  // The location is copied out of the table, so requests built from it later do not depend on
  // entries that an earlier step changed or deleted.
  const Value loc = c.fixtureTable()["Player"]["Location"];
  // Describes the server as it is now patched, so sending it unaltered changes nothing. The child
  // count covers every part: 3 layers, 1 output and 1 master make 5.
  const auto request = [&](const std::string& name) {
    return Value::dictionary({{"FixtureName", name}, {"Location", loc}, {"ZeloProfileType", 23},
                              {"NewLayerCount", 3}, {"NewOutputCount", 1}, {"NewChildCount", 5}});
  };
  // Names: "Layer" in it refused, a layer's refused, an unchanged request
  // only re-places.
  Value r = request("Player");
  r.set("NewFixtureName", "My Layer");
  // The call still succeeds: the unsuitable name is dropped with an alert, and the rest of the
  // request is carried out.
  EXPECT_TRUE(c.reconfigureFixture(r));
  EXPECT_EQ(presenter.count("Ignoring Name Change"), 1);
  EXPECT_FALSE(c.deferReconfig());
  r = Value::dictionary({{"FixtureName", "Player Layer 1"},
                         {"Location", c.fixtureTable()["Player Layer 1"]["Location"]},
                         {"NewFixtureName", "Stage"}});
  c.reconfigureFixture(r);
  EXPECT_EQ(presenter.count("Server Only"), 1);
  EXPECT_TRUE(c.fixtureTable().contains("Player Layer 1"));
  // Version 4 to 3 is refused.
  r = request("Player");
  // The server is patched as type 23. The compatibility hook answers 0 for 23 against 8, as they
  // lie on different sides of 16, and the request fails as a whole.
  r.set("ZeloProfileType", 8);
  EXPECT_FALSE(c.reconfigureFixture(r));
  EXPECT_EQ(presenter.count("Sorry!"), 1);
  // 3 -> 1 layers deletes layers 3 and 2.
  r = request("Player");
  r.set("NewLayerCount", 1);
  // The child count must follow the layer count: 1 layer, 1 output and 1 master make 3.
  r.set("NewChildCount", 3);
  ASSERT_TRUE(c.reconfigureFixture(r));
  EXPECT_FALSE(c.fixtureTable().contains("Player Layer 3"));
  EXPECT_FALSE(c.fixtureTable().contains("Player Layer 2"));
  EXPECT_TRUE(c.fixtureTable().contains("Player Layer 1"));
  EXPECT_TRUE(c.deferReconfig());
  // Deleting the server and its children offers one relaunch.
  presenter.shown.clear();
  presenter.answers["Relaunch required"] = 1;  // Later
  c.deleteFixture("Player", false);
  // One alert covers the server and the children deleted with it, where a prompt for each fixture
  // would raise the count above 1.
  EXPECT_EQ(presenter.count("Relaunch required"), 1);
  EXPECT_TRUE(c.fixtures().empty());
  EXPECT_TRUE(c.fixtureTable().asDictionary()->empty());
}

// A node standing in for a cell, reading its table entry.
class EntryNode : public FixtureNode {
 public:
  EntryNode(ZvOController& c, std::string name) : c_(c), name_(std::move(name)) {}
  // The entry is looked up by name at each call instead of being kept, so the node follows changes
  // made to the table after it was created.
  const Value& e() const { return c_.fixtureTable()[name_]; }
  std::string fixtureName() const override { return name_; }
  std::string fixtureNamePrefix() const override { return e()["fixtureNamePrefix"].stringValue(); }
  std::string parentName() const override { return e()["Parent"].stringValue(); }
  std::string primaryServerName() const override { return ""; }
  int zvFixId() const override { return static_cast<int>(e()["FixID"].intValue()); }
  uint32_t ipAddr() const override { return 0; }
  int64_t universe() const override { return 0; }
  // A fixed type below 16, which places this node on the version 3 side whatever its table entry
  // says.
  int patchedZeloProfileType() const override { return 8; }

 private:
  ZvOController& c_;
  std::string name_;
};

TEST_F(LifecycleTest, VersionThreeChildrenFillUniversesInTurn) {
  Launch l(home.config());
  ZvOController& c = l.controller;
  // These hooks replace the ones Launch installed, so the controller makes EntryNode objects and
  // the test needs no real profiles or cells.
  PatchHooks ph;
  ph.makeCell = [&c](const Value& entry, const Value&, const std::string&) {
    return std::make_shared<EntryNode>(c, entry["Name"].stringValue());
  };
  c.setPatchHooks(ph);
  const Value profiles = Value::dictionary({{"S", Value::dictionary({{"Channels", 0}})},
                                            {"L200", Value::dictionary({{"Channels", 200}})}});
  // The show profiles belong to a process-wide instance. The old value is kept here and put back
  // at the end of the test.
  const std::optional<Value> saved = ZVProfiles::instance().showVProfiles();
  ZVProfiles::instance().setShowVProfiles(profiles);
  c.setShowData(Value::dictionary({{"DataByFixtureName", Value(Dictionary{})}}));
  c.fixtureTable().set("S", Value::dictionary({{"Name", "S"}, {"FixtureLibraryWithVProfilesRef", "S"}, {"FixID", 9185}}));
  for (const char* n : {"S 1", "S 2", "S 3"})
    c.fixtureTable().set(n, Value::dictionary({{"Name", n}, {"Parent", "S"}, {"FixtureLibraryWithVProfilesRef", "L200"}}));
  // All nodes are added before the connections are updated, because a child can be linked to its
  // server once both exist.
  for (const char* n : {"S", "S 1", "S 2", "S 3"}) c.addFixtureWithName(n, profiles);
  c.updateFixtureConnections();
  std::shared_ptr<FixtureNode> server = c.fixtureWithName("S");
  ASSERT_TRUE(server && server->numChildren() == 3);
  // Each child takes 200 channels of a 512-channel universe. From address 1 the first fills 1 to
  // 200 and the second 201 to 400. The third would need 401 to 600, so it moves to universe 1,
  // address 1.
  c.oldZEloV3_finishUpdateProfileLocation(
      Value::dictionary({{"Location", Value::dictionary({{"Universe", 0}, {"DmxAddressOneBased", 1}})}}), server);
  std::vector<std::pair<int64_t, int64_t>> placed;
  for (size_t i = 0; i < 3; ++i) {
    const Value& loc = c.fixtureTable()[server->child(i)->fixtureName()]["Location"];
    placed.emplace_back(loc["Universe"].intValue(), loc["DmxAddressOneBased"].intValue());
  }
  // Sorting removes the order of the children from the check, as what matters is which places were
  // filled.
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(placed, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {0, 201}, {1, 1}}));
  ZVProfiles::instance().setShowVProfiles(saved);
}

TEST_F(LifecycleTest, PeriodicUpdateRunsConsoleEvents) {
  auto l = launch();
  ZvOController& c = l->controller;
  const Value loc = c.fixtureTable()["Player"]["Location"];
  // A type-4 notification acts at once.
  {
    apptest::CaptureStdout out;
    c.handleNotification(Value::dictionary({{"NotificationType", 4}, {"ControlIdent", 3}, {"ControlValue", "Main"}}),
                         Value());
    EXPECT_NE(out.take().find("kConsoleLoadSequence 'Main'\n"), std::string::npos);
    EXPECT_EQ(c.queuedConsoleEvents(), 0u);
  }
  // A reconfiguration needing no relaunch saves the show and rebuilds nothing.
  const auto cell = c.fixtureWithName("Player Layer 1");
  // The request repeats the present type and counts, so there is nothing to rebuild. It is queued
  // and takes effect at the next update().
  c.handleNotification(Value::dictionary({{"NotificationType", 2}, {"FixtureName", "Player"}, {"Location", loc},
                                          {"ZeloProfileType", 23}, {"NewLayerCount", 3}, {"NewOutputCount", 1},
                                          {"NewChildCount", 5}}),
                       Value());
  c.update();
  EXPECT_EQ(c.queuedConsoleEvents(), 0u);
  EXPECT_EQ(c.fixtureWithName("Player Layer 1"), cell);
  EXPECT_TRUE(l->document.isDocumentEdited());
  EXPECT_EQ(presenter.count("Relaunch required"), 0);
  EXPECT_TRUE(readWorkingCopy()->contains("DataByFixtureName"));
  // While a modal window is up nothing runs.
  const auto del = [](const char* name) {
    return Value::dictionary({{"NotificationType", 1}, {"FixtureName", name}});
  };
  c.handleNotification(del("Player Layer 3"), Value());
  c.handleNotification(del("Player Layer 2"), Value());
  l->modal = true;
  c.update();
  // Both events stay in the queue while the window is up; they are delayed, not lost.
  EXPECT_EQ(c.queuedConsoleEvents(), 2u);
  // Both deletions in one update, each with its forced autosave; malformed
  // events are dropped on the way.
  l->modal = false;
  // One event has a type but no fixture name, the other no type at all. They sit behind the two
  // deletions, and the same update must empty the queue without stopping at them.
  c.handleNotification(Value::dictionary({{"NotificationType", 1}}), Value());
  c.handleNotification(Value::dictionary({{"Time", 5}}), Value());
  presenter.answers["Relaunch required"] = 1;  // Later
  c.update();
  EXPECT_EQ(c.queuedConsoleEvents(), 0u);
  EXPECT_FALSE(c.fixtureWithName("Player Layer 3"));
  EXPECT_FALSE(c.fixtureWithName("Player Layer 2"));
  EXPECT_EQ(stampedAutosaves("preDeleteFixture"), 2);
  // The check before the deletions saw 0, so both offers come from this update, one for each
  // deleted layer.
  EXPECT_EQ(presenter.count("Relaunch required"), 2);
  // Accepting a relaunch drops a time event queued behind it.
  presenter.answers["Relaunch required"] = 0;
  c.handleNotification(del("Player Layer 1"), Value());
  c.handleNotification(Value::dictionary({{"NotificationType", 7}, {"Time", 0x1000000}}), Value());
  c.update();
  EXPECT_EQ(l->relaunches, 1);
  EXPECT_EQ(l->terminates, 1);
  // The time event was queued after the deletion whose relaunch was accepted. The queue is empty
  // and yet no jump was recorded, so it was discarded and not carried out.
  EXPECT_TRUE(l->jumps.empty());
  EXPECT_EQ(c.queuedConsoleEvents(), 0u);
}

}  // namespace

namespace {

// ---- The show document in the document side ----

Value GigShow(const std::string& marker) {
  // The current version and an empty table keep loading simple: no conversion and no cells. The
  // marker tells which show is loaded; the "Data" wrapper is added when the file is written.
  return Value::dictionary(
      {{"kZvProfilesVersion", 4033}, {"DataByFixtureName", Value(Dictionary{})}, {"Marker", marker}});
}

TEST_F(LifecycleTest, StartUpEndsWithTheDocumentsLaunchTime) {
  auto l = launch();
  EXPECT_NE(ZvDocument::launchTime(), 0);
  EXPECT_EQ(ZvDocumentController::shared().currentDocument(), nullptr) << "made by main, not here";
  EXPECT_EQ(l->controller.undoManager(), nullptr) << "no undo stack before the document";
  // The shared launch steps do not call init(), so the checks before this line see a controller
  // without a current document or an undo stack.
  l->document.init();
  EXPECT_EQ(ZvDocumentController::shared().currentDocument(), &l->document);
  EXPECT_EQ(l->controller.document(), &l->document);
  // The document's undo stack is a show-edit one, handed out by the core;
  // from then on a top-level group clears the manual-change flag.
  const std::shared_ptr<UndoManager> undo = l->controller.undoManager();
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(undo.get(), l->document.undoManager());
  EXPECT_NE(dynamic_cast<ZvUndoManager*>(undo.get()), nullptr);
  EXPECT_TRUE(undo->isUndoTaskCoalescingEnabled());
  EXPECT_EQ(undo->levelsOfUndo(), 1000u);
  // The flag is raised by hand first, so that finding it lowered after the group opens proves that
  // opening the group did it.
  l->document.setIsManualChange(true);
  undo->beginUndoGrouping();
  EXPECT_FALSE(l->document.isManualChange());
  undo->endUndoGrouping();
  EXPECT_EQ(l->controller.undoManager(), undo) << "one stack for the document";
}

TEST_F(LifecycleTest, OpeningAnotherShowSwitchesThroughTheDocument) {
  auto l = launch();
  const fs::path file = home.home() / "Shows" / "Gig.zeloplayer";
  WriteWithPlistlib(file, GigShow("gig"));
  l->document.updateChangeCount(ZvDocument::Change::Done);
  // Taken as a baseline, so the later check measures what the switch itself added.
  const int before = stampedAutosaves();
  EXPECT_TRUE(l->controller.openZvDocument(file.string(), true));
  const AlertRequest* ask = presenter.find("Switch to Show File");
  ASSERT_TRUE(ask);
  // A reverse search limited to position 0 is a prefix test: it gives 0 when the text starts with
  // the sentence, whatever follows it.
  EXPECT_EQ(ask->informative.rfind("The previously loaded show file has changes that were not saved.", 0), 0u)
      << ask->informative;
  // The edited show was kept; the new one is loaded, clean, its file recorded.
  EXPECT_EQ(stampedAutosaves(), before + 1);
  EXPECT_EQ(l->controller.showData()["Marker"].stringValue(), "gig");
  EXPECT_EQ(l->document.filePath(), file.string());
  EXPECT_FALSE(l->document.isDocumentEdited());
  EXPECT_EQ(l->defaults.stringValue("LastSaveBookmark"), file.string());
  EXPECT_EQ(readWorkingCopy().value()["Marker"].stringValue(), "gig");
  EXPECT_EQ(ZvDocument::zvDocState(), 0);
  // The same file again, unchanged: nothing is asked.
  presenter.shown.clear();
  EXPECT_TRUE(l->controller.openZvDocument(file.string(), true));
  EXPECT_TRUE(presenter.shown.empty());
}

TEST_F(LifecycleTest, AnUnreadableShowFileLeavesTheOpenShowAsItWas) {
  auto l = launch();
  const fs::path good = home.home() / "Good.zeloplayer";
  WriteWithPlistlib(good, GigShow("good"));
  ASSERT_TRUE(l->controller.openZvDocument(good.string(), true));
  // The bytes of a file known to load are kept, so the truncated case is a real show cut in half
  // and not arbitrary data.
  Data whole = readFileBytes(good).value();
  struct Case {
    const char* what;
    Data bytes;
  };
  const Case cases[] = {
      {"not a property list", Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}},
      {"truncated", Data(whole.begin(), whole.begin() + long(whole.size() / 2))},
      {"neither Data nor DataByFixtureName",
       serializePropertyList(Value::dictionary({{"Other", 1}}), PlistFormat::Binary, nullptr).value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path bad = home.home() / "Bad.zeloplayer";
    ASSERT_TRUE(writeFileAtomically(bad, c.bytes));
    presenter.shown.clear();
    // The call returns true even for a file that cannot be read, so the result does not tell
    // whether the show changed. The alert and the untouched state below do.
    EXPECT_TRUE(l->controller.openZvDocument(bad.string(), true));
    EXPECT_EQ(presenter.count("Unreadable Show File"), 1);
    EXPECT_EQ(l->controller.showData()["Marker"].stringValue(), "good");
    EXPECT_EQ(l->document.filePath(), good.string());
    EXPECT_EQ(l->defaults.stringValue("LastSaveBookmark"), good.string());
    EXPECT_EQ(readWorkingCopy().value()["Marker"].stringValue(), "good");
  }
}

// A folder whose files cannot be replaced: read-only for an ordinary user;
// as root (who writes anyway) the show file's name is taken by a folder.
void MakeUnwritable(const fs::path& file) {
  if (geteuid() != 0) {
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    return;
  }
  fs::remove(file);
  // A folder with something in it cannot be replaced by a file or removed like an empty one, so
  // the save fails even for a user whom permissions do not stop.
  fs::create_directories(file / "in the way");
}

TEST_F(LifecycleTest, SaveGoesThroughTheDocumentAndAFailedOneLeavesTheShowEdited) {
  auto l = launch();
  const fs::path file = home.home() / "Shows" / "Gig.zeloplayer";
  WriteWithPlistlib(file, GigShow("gig"));
  ASSERT_TRUE(l->controller.openZvDocument(file.string(), true));
  l->controller.showData().set("Marker", "edited");
  l->document.updateChangeCount(ZvDocument::Change::Done);
  l->defaults.set("isDocumentEdited", true);
  l->controller.performActionWithTag(kActionSave);
  EXPECT_EQ(readPropertyListFile(file).value()["Data"]["Marker"].stringValue(), "edited");
  EXPECT_FALSE(l->document.isDocumentEdited());
  // The fallback is true, so a missing key would fail this check too. The save must have stored
  // false.
  EXPECT_FALSE(l->defaults.boolValue("isDocumentEdited", true));
  EXPECT_EQ(presenter.savePanels, 0) << "a show with a file saves to it";

  l->controller.showData().set("Marker", "edited again");
  l->document.updateChangeCount(ZvDocument::Change::Done);
  l->defaults.set("isDocumentEdited", true);
  MakeUnwritable(file);
  presenter.shown.clear();
  l->controller.performActionWithTag(kActionSave);
  EXPECT_EQ(presenter.count("Error Saving Show"), 1);
  EXPECT_TRUE(l->document.isDocumentEdited());
  EXPECT_TRUE(l->defaults.boolValue("isDocumentEdited"));
  EXPECT_EQ(l->document.filePath(), file.string());
  // The working copy holds the edit all the same.
  EXPECT_EQ(readWorkingCopy().value()["Marker"].stringValue(), "edited again");
  // The folder gets its permissions back so that the temporary home can be cleared away
  // afterwards.
  fs::permissions(file.parent_path(), fs::perms::owner_all);
}

TEST_F(LifecycleTest, RevertToSavedReloadsTheFile) {
  auto l = launch();
  const fs::path file = home.home() / "Gig.zeloplayer";
  WriteWithPlistlib(file, GigShow("saved"));
  ASSERT_TRUE(l->controller.openZvDocument(file.string(), true));
  l->controller.showData().set("Marker", "edited");
  l->document.updateChangeCount(ZvDocument::Change::Done);
  // No answer is scripted for this question, so the presenter's default rule picks the button and
  // the revert goes ahead.
  l->document.revertDocumentToSaved();
  ASSERT_EQ(presenter.count("Revert To Saved?"), 1);
  EXPECT_EQ(l->controller.showData()["Marker"].stringValue(), "saved");
  EXPECT_EQ(readWorkingCopy().value()["Marker"].stringValue(), "saved");
  EXPECT_FALSE(l->document.isDocumentEdited());
  EXPECT_EQ(l->document.filePath(), file.string());
  EXPECT_EQ(ZvDocument::zvDocState(), 0);
  // Reloading must leave the gate open again, or playback would stay blocked after the revert.
  EXPECT_TRUE(l->gate);
}

// A show named on the command line, switched to before the first load, is
// the document's file afterwards: Save writes it, no Save As is asked.
TEST_F(LifecycleTest, AShowFromTheCommandLineIsSavedToItsOwnFile) {
  const fs::path file = home.home() / "Gig.zeloplayer";
  WriteWithPlistlib(file, GigShow("cli"));
  // The start-up is spelled out here so that the file can be opened before the first update(),
  // while the start-up is still unfinished.
  Launch l(home.config());
  l.controller.awakeFromNib();
  l.controller.applicationWillFinishLaunching();
  l.document.init();
  l.controller.applicationWillUpdate();
  EXPECT_TRUE(l.controller.applicationOpenFile(file.string()));
  ASSERT_TRUE(presenter.find("Switch to Show File"));
  l.controller.update();  // the start-up finishes
  EXPECT_TRUE(l.controller.isFinishedLaunching() & kStartupLaunchFinished);
  // Finishing the start-up must not put the working copy or a new default show over the one
  // already switched to.
  EXPECT_EQ(l.controller.showData()["Marker"].stringValue(), "cli");
  EXPECT_EQ(l.document.filePath(), file.string());
  EXPECT_EQ(l.defaults.stringValue("LastSaveBookmark"), file.string());
  l.controller.showData().set("Marker", "cli edited");
  l.document.updateChangeCount(ZvDocument::Change::Done);
  l.controller.performActionWithTag(kActionSave);
  EXPECT_EQ(presenter.savePanels, 0);
  EXPECT_EQ(readPropertyListFile(file).value()["Data"]["Marker"].stringValue(), "cli edited");
}

TEST_F(LifecycleTest, FinishOpeningTheWorkingCopyLoadsIt) {
  auto l = launch();
  Value working = GigShow("kept");
  // This writes the working copy and leaves the loaded show alone; the marker reaches the
  // controller with the next call.
  l->controller.saveTemporaryShowData(working);
  l->controller.finishOpeningTempAutosaveURL();
  EXPECT_EQ(l->controller.showData()["Marker"].stringValue(), "kept");
  EXPECT_EQ(ZvDocument::zvDocState(), 0);
  // Without a working copy the show file's show becomes it.
  const fs::path file = home.home() / "Gig.zeloplayer";
  WriteWithPlistlib(file, GigShow("file"));
  l->document.setFilePath(file.string());
  // With the working copy gone, the document's file path set just above is the remaining source,
  // and loading from it must also write the working copy anew.
  l->controller.deleteTemporaryShowData();
  l->controller.finishOpeningTempAutosaveURL();
  EXPECT_EQ(l->controller.showData()["Marker"].stringValue(), "file");
  EXPECT_EQ(readWorkingCopy().value()["Marker"].stringValue(), "file");
}

}  // namespace
