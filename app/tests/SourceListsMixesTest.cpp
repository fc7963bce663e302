// Source lists, tabs and display descriptions; the mixes in the preferences;
// the capture-card driver check; preparing to quit and termination.
#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include "app/AppServices.h"
#include "app/ProcessLifecycle.h"
#include "app/ScreenInventory.h"
#include "app/tests/ControllerFixture.h"
#include "platform/NotificationCenter.h"

namespace {

using namespace zelo;
using apptest::CaptureStdout;
using apptest::Count;

// The tests reach the program through the fixture's controller, prefs, defaults, alerts and hooks.
// A changed hook is followed by applyHooks() before the controller is called again. Hooks that
// capture a local by reference see its later values without another applyHooks().
class SourceListsTest : public apptest::ControllerFixture {};

TEST_F(SourceListsTest, EveryScanCountsWhileTheSchemaHasNoEntry) {
  std::vector<int> types;
  // Declared after types, which its lambda writes to, so it is destroyed before that vector.
  ScopedObserver watch(NotificationCenter::defaultCenter(),
                       NotificationCenter::defaultCenter().addObserver(
                           "kZeloPref_IncrNotification", [&](const Notification& n) {
                             // The pointer form of any_cast gives null for another payload type,
                             // so such a notification is skipped instead of throwing.
                             if (const Value* info = std::any_cast<Value>(&n.userInfo))
                               types.push_back(static_cast<int>((*info)["type"].intValue()));
                           }));
  std::optional<std::vector<std::string>> names = std::vector<std::string>{"CAM A", "CAM B"};
  hooks.listNdiSourceNames = [&] { return names; };
  applyHooks();
  controller.refreshNdiSourcesPref();
  controller.refreshNdiSourcesPref();
  // The counts are read after pumping, so notifications that arrive through the event loop are
  // included.
  pump();
  EXPECT_EQ(std::count(types.begin(), types.end(), 12), 2);
  // With an entry, an unchanged list is no change; no list at all neither.
  prefs.setSchemaEntry("NDI_sources", Value::dictionary({{"_type", "s_array"}}));
  // Drops the two reports from the first half. Of the next three refreshes just the first counts:
  // it puts two names where the new entry had no list, the second finds the same names, and the
  // third gets nullopt.
  types.clear();
  controller.refreshNdiSourcesPref();
  controller.refreshNdiSourcesPref();
  names.reset();
  controller.refreshNdiSourcesPref();
  pump();
  EXPECT_EQ(std::count(types.begin(), types.end(), 12), 1);
  // The refresh without a list must leave the stored names alone, so both cameras are still there.
  EXPECT_EQ(prefs.schemaEntry("NDI_sources")["_s_array_list"].size(), 2u);
}

TEST_F(SourceListsTest, TabsAndDisplays) {
  controller.tabManagement();
  std::vector<int> ids;
  for (int i = 0; i < controller.window().tabs()->count(); ++i)
    ids.push_back(controller.window().tabIdentifier(i));
  EXPECT_EQ(ids, (std::vector<int>{3}));
  controller.startUp();  // adds the "Image Remap" tab after its management step
  ids.clear();
  for (int i = 0; i < controller.window().tabs()->count(); ++i)
    ids.push_back(controller.window().tabIdentifier(i));
  EXPECT_EQ(ids, (std::vector<int>{3, 9}));
  // Each tab is a themed item that keeps its identifier.
  auto* hud = dynamic_cast<HudTabView*>(controller.window().tabs());
  ASSERT_TRUE(hud);
  // ids was rebuilt from these same tabs, one entry each, so index i stays in range even when the
  // comparison above has failed.
  for (int i = 0; i < hud->count(); ++i) {
    ASSERT_TRUE(hud->item(i));
    EXPECT_EQ(hud->item(i)->identifier().toInt(), ids[size_t(i)]);
    EXPECT_EQ(hud->item(i)->label(), hud->tabText(i));
  }
  // The first tab is selected shortly after start-up (a loaded machine may
  // take its time).
  for (int i = 0; i < 500 && controller.window().tabs()->currentIndex() != 0; ++i)
    pump(std::chrono::milliseconds(20));
  // The loop before this gives up after 500 pumps of 20 ms, about 10 s, so a selection that never
  // comes fails here instead of hanging.
  EXPECT_EQ(controller.window().tabs()->currentIndex(), 0);

  testkit::TempDir empty;
  std::vector<DisplayInfo> two(2);
  // "Left" has 0 where "Right" has 50, and its refresh is still expected to read "60.00". The
  // position and first size of "Right" become its bounds string, and its empty string reads as
  // false for the serial number.
  two[0] = {"Left", 0, 0, 1920, 1080, 1920, 1080, 0, "", false};
  two[1] = {"Right", 1920, 0, 1280, 720, 1280, 720, 50, "", true};
  ScanForScreens(two, empty.path().string(), empty.path().string());
  const Value displays = controller.describeDisplays();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0]["display_index"].intValue(), 0);
  EXPECT_EQ(displays[1]["display_index"].intValue(), 1);
  EXPECT_EQ(displays[0]["display_refresh"].stringValue(), "60.00");
  EXPECT_EQ(displays[1]["display_bounds"].stringValue(), "{{1920, 0}, {1280, 720}}");
  EXPECT_TRUE(displays[1]["display_mirrored"].boolValue());
  EXPECT_FALSE(displays[1]["display_serial_number"].boolValue());

  CaptureStdout out;
  // Both arguments are logged in hexadecimal without a prefix, so 0x1a and 0x10 appear as "1a:10".
  // The call must also leave a non-zero time in the mirrors.
  controller.onDisplayReconfiguration(0x1a, 0x10);
  EXPECT_NE(out.take().find("### display reconfigCallBack 1a:10 "), std::string::npos);
  EXPECT_NE(GetAppMirrors().displayReconfigurationNs.load(), 0u);
}

TEST_F(SourceListsTest, ReadMixesStoresTheDefaultAndSavesGoWhereTheyShould) {
  controller.readMixes();
  const Value mixes = GetPrefObject("mixes");
  ASSERT_EQ(mixes.size(), 1u);
  EXPECT_EQ(mixes["001"]["rect"].stringValue(), "0,0,1920,1080");
  EXPECT_EQ(mixes["001"]["name"].stringValue(), "Output 001");
  EXPECT_TRUE(called("configureMixes"));
  EXPECT_FALSE(prefs.schemaEntry("mixes")["_dflt"].stringValue().empty());

  const Value two = Value::dictionary({{"001", Value::dictionary({{"rect", "0,0,1280,720"}})},
                                       {"002", Value::dictionary({{"rect", "1280,0,1280,720"}})}});
  // Cleared first, so that a mark of 0 after the archiving save shows that this save set none.
  prefs.clearSaveMark();
  // Held in eight bits, where 255 is followed by 0, so the check below asks for a different value
  // and not a larger one.
  const uint8_t before = GetPrefsGeneration();
  controller.saveMixes(
      Value::dictionary({{"mixes", two}, {"_direct_summary", "2 mixes"}, {"archive", true}}));
  EXPECT_EQ(GetPrefObject("mixes"), two);
  EXPECT_NE(GetPrefsGeneration(), before);
  EXPECT_EQ(prefs.saveMark(), 0u);  // no delayed save
  EXPECT_EQ(prefs.schemaEntry("mixes")["_direct_summary"].stringValue(), "2 mixes");
  // With "archive" false the same call does leave a save mark, the opposite of the archiving save
  // above.
  controller.saveMixes(Value::dictionary({{"mixes", mixes}, {"archive", false}}));
  EXPECT_EQ(GetPrefObject("mixes"), mixes);
  EXPECT_NE(prefs.saveMark(), 0u);
  // A save without a mixes dictionary keeps what is held.
  controller.saveMixes(Value::dictionary({{"mixes", "nope"}}));
  // Here the whole argument is a string; the line before had a dictionary whose "mixes" is one.
  // Neither may replace the held mixes.
  controller.saveMixes(Value("nope"));
  EXPECT_EQ(GetPrefObject("mixes"), mixes);
}

TEST_F(SourceListsTest, CaptureCardDriverCheck) {
  // The version is part of the key, so a suppression holds for one version of the program and the
  // alert can come back with the next.
  const std::string key = "suppress_bmd_alert_" + ShortVersionString();
  struct Case {
    std::optional<CaptureCardVersion> card;
    bool suppressed;
    bool alert;
  } cases[] = {
      {std::nullopt, false, false},
      {CaptureCardVersion{"14.2", PackCaptureCardVersion(14, 2, 0, 0)}, false, true},
      {CaptureCardVersion{"14.2", PackCaptureCardVersion(14, 2, 0, 0)}, true, false},
      {CaptureCardVersion{"14.3.1", PackCaptureCardVersion(14, 3, 1, 0)}, false, false},
  };
  // The rows cover no card, an old driver, the same driver with the alert suppressed, and a newer
  // one. 14.2 raises the alert and 14.3.1 does not.
  for (const Case& c : cases) {
    alerts.shown.clear();
    // Written for each row, so the true of the third row does not carry over and hide an alert in
    // the fourth.
    defaults.set(key, c.suppressed ? Value(true) : Value());
    hooks.captureCardVersion = [&] { return c.card; };
    applyHooks();
    CaptureStdout out;
    controller.applicationWillFinishLaunching();
    const std::string log = out.take();
    EXPECT_EQ(alerts.shown.size(), c.alert ? 1u : 0u) << log;
    if (c.suppressed) {
      EXPECT_NE(log.find("SDK/Firmware alert suppressed"), std::string::npos);
    }
  }
  // Ticking the box keeps the alert away for this version; "Quit Now" quits.
  defaults.remove(key);
  hooks.captureCardVersion = [] { return CaptureCardVersion{"14.2", PackCaptureCardVersion(14, 2, 0, 0)}; };
  applyHooks();
  // Picks the second button, "Quit Now", with the suppression box ticked. The two effects are
  // independent: the key is stored and the terminate hook is called as well.
  alerts.answer = {kAlertFirstButton + 1, true};
  controller.applicationWillFinishLaunching();
  EXPECT_TRUE(defaults.boolValue(key));
  EXPECT_TRUE(called("terminate"));
  ASSERT_FALSE(alerts.shown.empty());
  EXPECT_EQ(alerts.shown.back().message, "Blackmagic Desktop Video Version Mismatch");
}

TEST_F(SourceListsTest, TerminationStoresStateRelaunchesAndLogsLast) {
  testkit::TempDir resources;
  const std::filesystem::path record = resources / "args.txt";
  resources.write("relauncher", "#!/bin/sh\necho \"$@\" > '" + record.string() + "'\n");
  chmod((resources / "relauncher").c_str(), 0755);
  testkit::ScopedEnv env("ZELO_RESOURCES_DIR", resources.path().c_str());
  controller.startUp();
  defaults.set("launch_time_array", Value::array({Value(1)}));
  // The saved "window_tdc" is the middle of the top edge: x is 100 + 800 / 2 = 500 and y stays
  // 200, hence "{500, 200}" below.
  controller.window().setGeometry(100, 200, 800, 400);
  controller.setRelaunchWanted(true);
  int released = 0;
  hooks.releaseLog = [&] { ++released; };
  applyHooks();
  CaptureStdout out;
  controller.applicationWillTerminate();
  controller.applicationWillTerminate();  // once only
  const std::string log = out.take();
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(IsQuitting());
  // A second object opened on the same path reads what termination wrote to disk, not what the
  // controller still holds in memory.
  UserDefaults saved(defaults.path());
  EXPECT_EQ(saved.intValue("pref_updates"), GetPrefsGeneration());
  EXPECT_EQ(saved.stringValue("window_tdc"), "{500, 200}");
  EXPECT_FALSE(saved.contains("launch_time_array"));
  EXPECT_NE(log.find("### Relaunching app now."), std::string::npos);
  const size_t last = log.rfind("ZeloPlayer shutdown complete (");
  ASSERT_NE(last, std::string::npos) << log;
  // The first line break after the last shutdown message must be the final character of the
  // output, so nothing was logged after it.
  EXPECT_EQ(log.find('\n', last), log.size() - 1) << log;
  // The relaunch replaces the process once the shutdown is over; an image
  // that cannot be replaced (none recorded here) falls back on the relauncher.
  ASSERT_TRUE(RelaunchInPlaceRequested());
  // With no image recorded the process cannot be replaced, which would otherwise end this test
  // program. RelaunchInPlace() then returns, with the request cleared.
  RecordProcessImage(0, nullptr, nullptr);
  RelaunchInPlace();
  EXPECT_FALSE(RelaunchInPlaceRequested());
  for (int i = 0; i < 500 && testkit::readFile(record).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The relauncher runs as its own process, so the loop above polls for up to about 10 s. It waits
  // for text and not for the file, because the shell creates the file empty before echo fills it.
  EXPECT_EQ(testkit::readFile(record), "-d 5 -p " + GetBundlePath() + "\n");
}

}  // namespace
