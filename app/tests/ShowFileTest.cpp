/*
 * Saves, reads, autosaves and imports shows through ZvOController on real files below a temporary
 * home. Alerts, clock, Save As and open panel are replaced by a recording presenter and by hooks,
 * so the tests can count calls and set the time. A show travels as a property list with the show
 * under "Data", and readBack returns a saved file through the controller's own reader for
 * comparison. Presenter, document state and time zone are shared by the process, so the fixture
 * and the tests set them and put them back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>

#include "app/Alerts.h"
#include "app/ZvOController.h"
#include "core/AtomicFile.h"
#include "core/PropertyList.h"
#include "core/UserDefaults.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;
namespace fs = std::filesystem;

// Records every alert and answers the first button.
class RecordingPresenter : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& request) override {
    alerts.push_back(request);
    return {};
  }
  std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
  // The message must match exactly, the informative text only in part. The default empty part is
  // found in every text, so then the message alone decides.
  bool saw(const std::string& message, const std::string& informativePart = "") const {
    for (const AlertRequest& a : alerts)
      if (a.message == message && a.informative.find(informativePart) != std::string::npos) return true;
    return false;
  }
  std::vector<AlertRequest> alerts;
};

// Counts years from 1900 and months from 0 as tm requires, so 2026 and 12 become 126 and 11.
// timegm reads the fields as UTC whatever the time zone setting.
std::chrono::system_clock::time_point Utc(int year, int month, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Returns the status of the shell command, 0 for success. A tool that is not installed gives a
// nonzero status and so fails the test that calls it.
int Shell(const std::string& command) {
  return std::system(command.c_str());
}

// Starts each test with an untitled document and no show loaded; a test that needs a show sets one
// itself.
class ShowFileTest : public ::testing::Test {
 protected:
  // The time zone is fixed to UTC so that file name stamps agree with times made by Utc on any
  // machine. Suppressed alerts are reset because that state outlives a single test and could hide
  // an alert expected here.
  ShowFileTest() : tz("TZ", "UTC"), defaults(home.config() / "ZeloPlayer.plist") {
    ResetSuppressedAlerts();
    SetAlertPresenter(&presenter);
    hooks.saveAs = [this] { ++saveAsCount; };
    hooks.finishLoadingShowData = [this] { ++loads; };
    // Reads the member at each call, so a test moves the clock by assigning to now.
    hooks.now = [this] { return now; };
    controller.setShowFileHooks(hooks);
  }
  ~ShowFileTest() override { SetAlertPresenter(nullptr); }

  // Mixes integers, a fraction, strings and nested dictionaries so that a round trip exercises
  // each kind. Its version 4033 is the one this program goes back to, so saving adds no extra key
  // and the result can be compared whole.
  Value sampleShow() const {
    return Value::dictionary(
        {{"kZvProfilesVersion", 4033},
         {"DataByFixtureName",
          Value::dictionary({{"Player", Value::dictionary({{"Name", "Player"}, {"FixID", 7}})}})},
         {"FPS_Setting", 29.97},
         {"kZvShowMode", "kZvShowSceneMode"}});
  }
  // Empty both when the file cannot be read and when the reader refuses it; in the second case the
  // presenter also records an alert.
  std::optional<Value> readBack(const fs::path& path) {
    std::optional<Data> bytes = readFileBytes(path);
    return bytes ? controller.dictFromShowData(*bytes) : std::nullopt;
  }
  fs::path autosaves() const { return home.home() / ".local/share/Zelo/Autosaves"; }

  testkit::TempHome home;
  testkit::ScopedEnv tz;
  testkit::TempDir dir;
  UserDefaults defaults;
  ZvDocument document;
  RecordingPresenter presenter;
  ShowFileHooks hooks;
  ZvOController controller{defaults, document};
  // Fixed start time, from which the stamp Dec14_07_33_00 in the expected file names follows.
  std::chrono::system_clock::time_point now = Utc(2026, 12, 14, 7, 33, 0);
  int saveAsCount = 0;
  int loads = 0;
};

TEST_F(ShowFileTest, SavedShowIsABinaryPlistWithOnlyDataThatOtherReadersAgreeWith) {
  controller.setShowData(sampleShow());
  const fs::path file = dir / "Show.zeloplayer";
  ASSERT_TRUE(controller.saveShowData(file.string()));

  std::optional<Data> bytes = readFileBytes(file);
  ASSERT_TRUE(bytes && isBinaryPropertyList(*bytes));
  std::optional<Value> top = readPropertyList(*bytes);
  ASSERT_TRUE(top);
  // The wrapper holds nothing besides "Data"; the show's own keys are not repeated beside it.
  EXPECT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)["Data"], sampleShow());

  // plistutil converts it to XML and back to the same show.
  const fs::path xml = dir / "show.xml", again = dir / "again.plist";
  // Going to XML and back to binary makes an outside tool both parse the saved file and write one
  // for our reader.
  ASSERT_EQ(Shell("plistutil -i '" + file.string() + "' -o '" + xml.string() + "' -f xml"), 0);
  ASSERT_EQ(Shell("plistutil -i '" + xml.string() + "' -o '" + again.string() + "' -f bin"), 0);
  EXPECT_EQ(readBack(again), sampleShow());

  // Python's plistlib sees the same values, and a show it writes in the older
  // layout (the show itself at the top) reads as the show.
  const fs::path old = dir / "old.zeloplayer";
  // The script takes the show out of its wrapper, checks two values and writes the bare show to
  // the second path. The frame rate is compared with a tolerance because it is a floating-point
  // number.
  const std::string script =
      "import plistlib,sys\n"
      "d=plistlib.load(open(sys.argv[1],'rb'))['Data']\n"
      "assert d['DataByFixtureName']['Player']['FixID']==7 and abs(d['FPS_Setting']-29.97)<1e-9\n"
      "plistlib.dump(d,open(sys.argv[2],'wb'),fmt=plistlib.FMT_BINARY)\n";
  const fs::path py = dir.write("check.py", script);
  ASSERT_EQ(Shell("python3 '" + py.string() + "' '" + file.string() + "' '" + old.string() + "'"), 0);
  EXPECT_EQ(readBack(old), sampleShow());
}

TEST_F(ShowFileTest, ReaderChoosesDataAndRefusesFilesWithoutAShow) {
  // Both layouts in one file: the value under "Data" has to win over the show keys at the top.
  Value both = Value::dictionary({{"Data", Value::dictionary({{"kZvShowMode", "fromData"}})},
                                  {"DataByFixtureName", Value::dictionary()}});
  std::optional<Data> bytes = writePropertyList(both, PlistFormat::Binary);
  ASSERT_TRUE(bytes);
  std::optional<Value> show = controller.dictFromShowData(*bytes);
  ASSERT_TRUE(show);
  EXPECT_EQ((*show)["kZvShowMode"].stringValue(), "fromData");

  struct Case {
    const char* what;
    Data bytes;
    const char* informative;
  };
  // Half of a valid binary property list still has the right header but lacks the trailer at its
  // end, without which it cannot be parsed.
  const std::string truncated(reinterpret_cast<const char*>(bytes->data()), bytes->size() / 2);
  // An empty informative text means that only the alert's title is checked for that case.
  std::vector<Case> cases = {
      {"neither key", *writePropertyList(Value::dictionary({{"Other", 1}}), PlistFormat::Binary),
       "No 'Data' in show file dictionary"},
      {"array at the top", *writePropertyList(Value::array({1, 2}), PlistFormat::Binary),
       "No 'Data' in show file dictionary"},
      {"Data is a string", *writePropertyList(Value::dictionary({{"Data", "x"}}), PlistFormat::Binary), ""},
      {"fixture table of the wrong kind",
       *writePropertyList(Value::dictionary({{"Data", Value::dictionary({{"DataByFixtureName", 3}})}}),
                          PlistFormat::Binary),
       ""},
      {"truncated", Data(truncated.begin(), truncated.end()), ""},
      {"not a plist", Data{'h', 'e', 'l', 'l', 'o'}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so an alert left over from the previous one cannot satisfy the check.
    presenter.alerts.clear();
    EXPECT_FALSE(controller.dictFromShowData(c.bytes));
    EXPECT_TRUE(presenter.saw("Unreadable Show File", c.informative));
  }

  // The document read fails and the loaded show stays as it was.
  controller.setShowData(sampleShow());
  const fs::path bad = dir / "bad.zeloplayer";
  // Uses the first case, a valid property list without a show, so the refusal comes from the
  // content and not from parsing.
  ASSERT_TRUE(writeFileAtomically(bad, cases[0].bytes));
  EXPECT_FALSE(document.readFromFile(bad.string()));
  EXPECT_EQ(controller.showData(), sampleShow());
  EXPECT_EQ(loads, 0);
  // A failed read must not leave the document pointing at the refused file.
  EXPECT_EQ(document.filePath(), "");
}

TEST_F(ShowFileTest, DocumentReadLoadsTheShowThroughTheWorkingCopy) {
  const fs::path file = dir / "Show.zeloplayer";
  Value show = sampleShow();
  ASSERT_TRUE(controller.saveShowData(file.string(), true, show));
  controller.setShowData(Value::dictionary({{"old", 1}}));
  // Before the launch has finished a read is ignored: the working copy loads.
  ASSERT_TRUE(document.readFromFile(file.string()));
  // The ignored read above still returned true, so its result does not tell whether a show was
  // loaded; this counter and the unchanged show do.
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(controller.showData(), Value::dictionary({{"old", 1}}));
  // A switch to another show loads it through the working copy.
  ZvDocument::setZvDocState(ZvDocument::kStateSwitchingShow);
  ASSERT_TRUE(document.readFromFile(file.string()));
  // The state is static and shared by all documents, so it goes back to idle at once and cannot
  // affect a later test.
  ZvDocument::setZvDocState(ZvDocument::kStateIdle);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(controller.readTemporaryShowData(), sampleShow());
  // Loading replaces the previous show and does not merge into it.
  EXPECT_FALSE(controller.showData().contains("old"));
  EXPECT_TRUE(controller.showData()["DataByFixtureName"].contains("Player"));
}

// Version 4100 is above 4033, so saving records 4033 as the version gone back to. A show that
// already carries the reverted-and-modified key does not get this mark.
TEST_F(ShowFileTest, NewerShowSavedHereRecordsTheVersionItGoesBackTo) {
  Value show = Value::dictionary({{"kZvProfilesVersion", 4100}});
  ASSERT_TRUE(controller.saveShowData((dir / "a.zeloplayer").string(), false, show));
  EXPECT_EQ(readBack(dir / "a.zeloplayer").value()["kZvProfilesVersionReverted"].intValue(), 4033);

  Value modified =
      Value::dictionary({{"kZvProfilesVersion", 4100}, {"kZvProfilesVersionRevertedAndModified", 4033}});
  ASSERT_TRUE(controller.saveShowData((dir / "b.zeloplayer").string(), false, modified));
  EXPECT_FALSE(readBack(dir / "b.zeloplayer").value().contains("kZvProfilesVersionReverted"));
}

TEST_F(ShowFileTest, FailedShowSaveAlertsOffersSaveAsAndKeepsWorkingCopyAndOldFile) {
  // Marks the document as edited first; the check after the failed save shows that the mark is
  // still there.
  document.updateChangeCount(ZvDocument::Change::Done);
  controller.setShowData(sampleShow());
  // A folder that cannot take the file (its "folder" is a plain file).
  const fs::path blocker = dir.write("blocker", "x");
  EXPECT_FALSE(controller.saveShowData((blocker / "Show.zeloplayer").string()));
  EXPECT_TRUE(presenter.saw("Error Saving Show", "Error Saving show file to disk:"));
  // The presenter answers with the first button, which here leads to Save As, so the hook runs
  // once.
  EXPECT_EQ(saveAsCount, 1);
  // The working copy is written even though the show file could not be, so the edits are not lost.
  EXPECT_EQ(controller.readTemporaryShowData(), sampleShow());
  EXPECT_TRUE(document.isDocumentEdited());

  // A show that cannot be serialized leaves the file on disk as it was.
  const fs::path file = dir / "Show.zeloplayer";
  // This successful save provides the old file whose bytes must survive the failing one.
  ASSERT_TRUE(controller.saveShowData(file.string()));
  const std::string before = testkit::readFile(file);
  controller.showData().set("broken", Value::array({Value(1)}));
  controller.showData().find("broken")->asArray()->push_back(Value());  // null: no plist type
  EXPECT_FALSE(controller.saveShowData(file.string()));
  // Serialization has to succeed before the target is touched; otherwise the last good show would
  // be lost.
  EXPECT_EQ(testkit::readFile(file), before);
  EXPECT_GE(saveAsCount, 2);
}

TEST_F(ShowFileTest, PlainAutosavesNeedAFolderWhileTheWorkingCopyAlwaysLands) {
  controller.setShowData(sampleShow());
  // With an untitled document and no autosave folder set, no path is returned, and the next check
  // shows that the default folder is not created as a side effect.
  EXPECT_FALSE(controller.autosaveShow("", false, nullptr));
  EXPECT_FALSE(fs::exists(autosaves()));

  Value show = sampleShow();
  // Needs no folder setting: the working copy has a fixed name and creates its folder itself.
  controller.saveTemporaryShowData(show);
  EXPECT_TRUE(fs::exists(autosaves() / "autosaveTemp.zeloplayer"));
  EXPECT_EQ(controller.tempAutosavePath(), (autosaves() / "autosaveTemp.zeloplayer").string());
  controller.deleteTemporaryShowData();
  EXPECT_FALSE(fs::exists(autosaves() / "autosaveTemp.zeloplayer"));
  EXPECT_FALSE(controller.readTemporaryShowData());
}

TEST_F(ShowFileTest, StampedNamesUseA24HourClockAndNeverReplaceAFile) {
  controller.setShowData(sampleShow());
  const fs::path folder = dir / "auto";
  // The folder is only named here, not created; the autosave has to make it.
  defaults.set("AutosaveDirectory", folder.string());
  // The name is base, dot, label, stamp and extension. Without a file path the base is "Untitled".
  EXPECT_EQ(controller.autosaveShow("corrupt", false, nullptr),
            (folder / "Untitled.corruptDec14_07_33_00.zeloplayer").string());
  // Exactly twelve hours later, when a twelve-hour clock would give the same name again.
  now = Utc(2026, 12, 14, 19, 33, 0);
  EXPECT_EQ(controller.autosaveShow("corrupt", false, nullptr),
            (folder / "Untitled.corruptDec14_19_33_00.zeloplayer").string());
  // The clock has not moved, so the stamp is taken already and the name gets "_2" instead of
  // replacing the file.
  EXPECT_EQ(controller.autosaveShow("corrupt", false, nullptr),
            (folder / "Untitled.corruptDec14_19_33_00_2.zeloplayer").string());
  EXPECT_TRUE(fs::exists(folder / "Untitled.corruptDec14_07_33_00.zeloplayer"));

  // The open file carries a stamp from the same day. It is replaced by the new one, so stamps do
  // not pile up in the name.
  document.setFilePath((dir / "Show.Dec14_09_00_00.zeloplayer").string());
  EXPECT_EQ(controller.autosaveShow("", false, nullptr),
            (folder / "Show.Dec14_19_33_00.zeloplayer").string());

  struct Case {
    const char* file;
    std::chrono::system_clock::time_point when;
    const char* base;
  };
  // The stamp passed in decides the cut: the same name loses its ending under a December stamp and
  // keeps it under a January one. A full stamp is not needed, as "My.Design" becomes "My" in
  // December, and a name without a dot stays whole.
  for (const Case& c : {Case{"Show.Dec14_09_00_00", Utc(2026, 12, 14, 9, 0, 0), "Show"},
                        Case{"Show.Dec14_09_00_00", Utc(2027, 1, 3, 9, 0, 0), "Show.Dec14_09_00_00"},
                        Case{"My.Design", Utc(2026, 12, 1, 0, 0, 0), "My"},
                        Case{"Plain", Utc(2026, 12, 1, 0, 0, 0), "Plain"}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ZvOController::AutosaveBase(c.file, ZvOController::AutosaveStamp(c.when)), c.base);
  }
}

TEST_F(ShowFileTest, RecentAutosavesKeepTenNewestFirstAndClear) {
  controller.setShowData(sampleShow());
  defaults.set("AutosaveDirectory", (dir / "auto").string());
  std::vector<std::string> paths;
  for (int i = 0; i < 11; ++i) {
    // One second per save gives each file its own stamp, so the eleven paths differ without a
    // numbered ending.
    now += std::chrono::seconds(1);
    paths.push_back(controller.autosaveShow("", false, nullptr).value());
  }
  Array list = defaults.arrayValue("AutosaveFiles");
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().stringValue(), paths.back());
  // Newest first, so the last of the ten is the second save; paths[0] has fallen off.
  EXPECT_EQ(list.back().stringValue(), paths[1]);  // the oldest dropped

  // Adding a path already in the list moves it to the front. The repeated call shows that it
  // neither grows the list nor drops another entry.
  controller.setupRecentItemsMenu(paths[5], true);
  controller.setupRecentItemsMenu(paths[5], true);
  list = defaults.arrayValue("AutosaveFiles");
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().stringValue(), paths[5]);
  EXPECT_EQ(std::count(list.begin(), list.end(), Value(paths[5])), 1);
  const auto& menu = controller.recentItemsMenu();
  // Ten files, a separator at index 10 and the clear item make 12.
  ASSERT_EQ(menu.size(), 12u);
  // The title is the file name without folder and extension.
  EXPECT_EQ(menu.front().title, fs::path(paths[5]).stem().string());
  EXPECT_TRUE(menu[10].separator);
  EXPECT_EQ(menu.back().title, "Clear Menu");
  EXPECT_EQ(menu.back().tag, -1);

  // -1 is the tag of the clear item, so it empties the list and opens no file.
  controller.openAutosaved(-1);
  EXPECT_TRUE(defaults.arrayValue("AutosaveFiles").empty());
  ASSERT_EQ(controller.recentItemsMenu().size(), 1u);
}

TEST_F(ShowFileTest, ShowDataStoreMarksChangesAndFallsBackToUserDefaults) {
  // An empty dictionary counts as a loaded show, unlike the unset value in the next test, so keys
  // may be added to it.
  controller.setShowData(Value::dictionary());
  defaults.set("kOscPrefsKey", Value::dictionary({{"port", 7000}}));
  // The key is missing from the show, so with true the user defaults supply it. It is then stored
  // in the show, which counts as the first change.
  EXPECT_EQ(controller.showDataDictForKey("kOscPrefsKey", true)["port"].intValue(), 7000);
  EXPECT_EQ(document.changeCount(), 1);
  // With false and no such key, an empty dictionary is stored and returned, which is the second
  // change.
  EXPECT_EQ(controller.showDataDictForKey("kOscMacros_ShowDataKey", false), Value::dictionary());
  EXPECT_EQ(document.changeCount(), 2);
  // A present key reads without a change; storing an equal one changes nothing.
  controller.showDataDictForKey("kOscPrefsKey", true);
  controller.setShowDataDict(Value::dictionary({{"port", 7000}}), "kOscPrefsKey", true);
  EXPECT_EQ(document.changeCount(), 2);
  // A different value is a real change: it raises the count and, with true, reaches the user
  // defaults as well.
  controller.setShowDataDict(Value::dictionary({{"port", 8000}}), "kOscPrefsKey", true);
  EXPECT_EQ(document.changeCount(), 3);
  EXPECT_EQ(defaults.value("kOscPrefsKey")["port"].intValue(), 8000);
}

// Between two shows, or after a load that ends in a relaunch, no show is
// loaded: reading or storing a key must not make a show of that one key (it
// would replace the working copy at quit) nor mark the document edited.
TEST_F(ShowFileTest, ShowDataStoreWithoutALoadedShowTouchesOnlyTheUserDefaults) {
  // This test never sets a show, so the controller's value is not a dictionary, and that is how it
  // tells that none is loaded.
  ASSERT_FALSE(controller.showData().isDictionary());
  defaults.set("kOscPrefsKey", Value::dictionary({{"port", 7000}}));
  // The lookup still answers from the user defaults, only without storing the result in a show.
  EXPECT_EQ(controller.showDataDictForKey("kOscPrefsKey", true)["port"].intValue(), 7000);
  EXPECT_EQ(controller.showDataDictForKey("kOscMacros_ShowDataKey", false), Value::dictionary());
  controller.setShowDataDict(Value::dictionary({{"port", 8000}}), "kOscPrefsKey", true);
  EXPECT_FALSE(controller.showData().isDictionary());
  EXPECT_EQ(document.changeCount(), 0);
  EXPECT_EQ(defaults.value("kOscPrefsKey")["port"].intValue(), 8000);
}

TEST_F(ShowFileTest, ImportAndWindowTitle) {
  const fs::path file = dir / "Other.zeloplayer";
  Value show = sampleShow();
  ASSERT_TRUE(controller.saveShowData(file.string(), true, show));
  std::string asked;
  // Stands in for the user's choice: keeps the prompt and returns the file saved above.
  hooks.runOpenPanel = [&](const std::string& message, const std::string&) {
    asked = message;
    return std::optional<std::string>(file.string());
  };
  std::string title;
  hooks.setMainWindowTitle = [&](const std::string& t) { title = t; };
  // The hooks were already handed over in the constructor, so they are set again after the two
  // additions.
  controller.setShowFileHooks(hooks);
  // The imported show comes back as the return value, for the caller to take from.
  EXPECT_EQ(controller.importShowData("Import cues from"), sampleShow());
  EXPECT_EQ(asked, "Import cues from");

  controller.setWindowTitle();
  // Only the beginning is compared, up to the "v", so the test does not depend on the program's
  // version number.
  EXPECT_TRUE(title.starts_with("Untitled   \u2015   v")) << title;
  document.setFilePath(file.string());
  controller.setWindowTitle();
  // The title follows the document's path once it has one, without folder and extension.
  EXPECT_TRUE(title.starts_with("Other   \u2015   v")) << title;
}

}  // namespace
