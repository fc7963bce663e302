/*
 * Drives an AppController tick by tick, where one call of animationTimerFired() is one tick.
 * Commands go in through the command ring, time through two clocks set by hand, and effects come
 * out through hooks that count or record into the fixture. The tests compare those records, the
 * preferences and the captured log after each tick. Ring, quit flag and preferences provider are
 * shared by the whole process, so the fixture resets them around each of its tests. A derived
 * fixture adds a media folder with real scripts, which run as processes of their own.
 */
#include "app/AppController.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/Alerts.h"
#include "app/AppCommandRing.h"
#include "app/PrefStore.h"
#include "app/tests/AppTestSupport.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "testkit/TempDir.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/WindowAdditions.h"

namespace {

using namespace zelo;
using apptest::Count;
// The host clock counts nanoseconds, so kS / 5 is 200 ms, enough to outlast the 0.1 s full screen
// switch.
constexpr uint64_t kS = apptest::ManualHostClock::kSecond;

class AppControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    prefs.setUserDefaults(&defaults);
    SetPrefsProvider(&prefs);
    GetAppCommandRing().clear();
    controller.setWallClock([this] { return wall; });
    AppHooks h;
    h.sceneStart = [this] { ++sceneStarts; };
    h.terminate = [this] { ++terminates; };
    // The comma operator counts the scan, then returns 4 as the number of media errors, which the
    // rescan test finds again in the window's label.
    h.scanMediaLibrary = [this] { return ++scans, 4; };
    h.displayCount = [this] { return displays; };
    h.goFullscreenOnAllDisplays = [this](bool on) { fullscreenCalls.push_back(on); };
    h.setLivePreference = [this](const std::string& k, const std::string& v) { live.push_back(k + "=" + v); };
    h.globalMasterControlValue = [this] { return control; };
    controller.setHooks(h);
  }
  void TearDown() override {
    GetAppCommandRing().clear();
    gWantsToQuit.store(0);  // a Quit taken here must not reach the next test's controller
    // The global provider points at a member of this fixture, so it has to be dropped before the
    // fixture is destroyed.
    SetPrefsProvider(nullptr);
  }
  // Closes the splash and lets the rescan that follows it run.
  void pastStartUp() {
    // With wall at 1000 the release time becomes 999, already past, so the next tick closes the
    // splash without any waiting.
    controller.setSplashRelease(wall - 1);
    controller.animationTimerFired();
    clock.advance(kS / 5);
    controller.animationTimerFired();
  }

  // Member order matters: the temporary home must exist before the path of defaults is worked out,
  // and prefs before the controller that is built on it. Destruction runs the other way round.
  testkit::TempHome home;
  UserDefaults defaults{UserDefaults::pathForDomain(UserDefaults::kStandardDomain)};
  apptest::ManualHostClock clock;
  PrefStore prefs;
  AppController controller{prefs};
  double wall = 1000;
  int sceneStarts = 0, terminates = 0, scans = 0, displays = 1, control = 0;
  std::vector<bool> fullscreenCalls;
  std::vector<std::string> live;
};

TEST_F(AppControllerTest, SplashClosesAfterThreeSecondsAndStartsTheSceneOnce) {
  defaults.set("RestoredSettingsFromArchive", Value("Settings restored from archive"));
  controller.armSplash();
  EXPECT_DOUBLE_EQ(controller.splashRelease(), wall + 3);
  apptest::CaptureStdout out;
  // The release time is 1003: at 1002.9 the splash must stay, and at 1003.1 the next tick closes
  // it.
  wall += 2.9;
  controller.animationTimerFired();
  EXPECT_EQ(sceneStarts, 0);
  wall += 0.2;
  controller.animationTimerFired();
  // A further tick after the closing shows that neither the log line nor the scene start is
  // repeated.
  controller.animationTimerFired();
  const std::string log = out.take();
  EXPECT_EQ(Count(log, "closing splashScreen\n"), 1u) << log;
  EXPECT_EQ(sceneStarts, 1);
  EXPECT_EQ(controller.splashRelease(), 0);
  // Showing the notice also removes its key, so the next start does not show it again.
  EXPECT_FALSE(defaults.contains("RestoredSettingsFromArchive"));
  // The notice is a callout overlay under the first tab, with its OK button.
  OverlayView* overlay = nullptr;
  for (QWidget* child : ChildWindows(&controller.window()))
    if (auto* o = qobject_cast<OverlayView*>(ContentViewOf(child))) overlay = o;
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->messageText(), "Settings restored from archive");
  ASSERT_EQ(overlay->buttons().size(), 1u);
  EXPECT_EQ(overlay->buttons()[0]->text(), "OK");
  EXPECT_FALSE(controller.splash().isVisible());
  EXPECT_NE(log.find("Settings restored from archive"), std::string::npos);
  // "splash_time" replaces the three seconds.
  SetFloatPref("splash_time", 8);
  // Arming counts from the present wall time, here 1003.1, so the release time becomes 1011.1.
  controller.armSplash();
  EXPECT_DOUBLE_EQ(controller.splashRelease(), wall + 8);
}

TEST_F(AppControllerTest, FullScreenNeedsTwoDisplays) {
  pastStartUp();
  apptest::CaptureStdout out;
  controller.setFullScreenWanted(true);
  controller.animationTimerFired();
  EXPECT_FALSE(controller.isInFullScreenMode());
  // A request during the 0.1 s switch is ignored.
  controller.setFullScreenWanted(true);
  // The host clock has not moved since the first request, so the switch is still under way. The
  // request is cleared rather than kept for later, and the refusal is logged once only.
  controller.animationTimerFired();
  EXPECT_FALSE(controller.fullScreenWanted());
  EXPECT_EQ(Count(out.take(), "Zelo Player can't enter fullscreen mode, only one connected display!\n"), 1u);

  clock.advance(kS / 5);
  controller.animationTimerFired();  // the switch ends
  displays = 2;
  SetIntPref("content_group", 2);
  SetIntPref("zelo_is_backup", 1);
  controller.setFullScreenWanted(true);
  controller.animationTimerFired();
  EXPECT_TRUE(controller.isInFullScreenMode());
  EXPECT_EQ(controller.window().windowTitle(), "Zelo [2] FULLSCREEN [Backup]");
  // Outputs stay off while the switch runs and return on the first tick after its 0.1 s are over.
  EXPECT_FALSE(controller.outputsActive());
  clock.advance(kS / 5);
  controller.animationTimerFired();
  EXPECT_TRUE(controller.outputsActive());
  EXPECT_EQ(fullscreenCalls, (std::vector<bool>{false, true}));  // the refused switch ends windowed
}

TEST_F(AppControllerTest, OneCommandPerTick) {
  // Both words are waiting before the first tick, which may take only the older one. That is why
  // scans is still 0 after the quit.
  QueueAppCommand(kCmdQuit);
  QueueAppCommand(kCmdRescanMedia);
  apptest::CaptureStdout out;
  controller.animationTimerFired();
  EXPECT_EQ(terminates, 1);
  EXPECT_EQ(scans, 0);
  controller.animationTimerFired();
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(controller.window().mediaErrors()->text(), "Media Errors:4");
  // An empty ring still saves the preferences when due.
  RequestPrefsSave();
  controller.animationTimerFired();
  const std::string log = out.take();
  EXPECT_NE(log.find("  received Quit command...\n"), std::string::npos);
  EXPECT_NE(log.find("Rescan Media Command\n"), std::string::npos);
  EXPECT_NE(log.find("Saving preferences"), std::string::npos);
}

TEST_F(AppControllerTest, BackupRoleWordSetsTheGroupsThatChanged) {
  // The low byte of the word is the command, bits 8 to 15 carry content_group2 and the bits from
  // 16 up carry content_group. This word therefore asks for groups 3 and 2.
  QueueAppCommand(kCmdBackupRoleOff | (3 << 16) | (2 << 8));
  controller.animationTimerFired();
  EXPECT_EQ(GetPrefString("zelo_is_backup"), "0");
  EXPECT_EQ(GetPrefString("content_group"), "3");
  EXPECT_EQ(GetPrefString("content_group2"), "2");
  EXPECT_EQ(live, (std::vector<std::string>{"zelo_is_backup=0", "content_group=3", "content_group2=2"}));
  live.clear();
  // Group 3 is already set, so only the role and the second group, going from 2 to 5, reach the
  // live preference hook.
  QueueAppCommand(kCmdBackupRoleOn | (3 << 16) | (5 << 8));
  controller.animationTimerFired();
  EXPECT_EQ(live, (std::vector<std::string>{"zelo_is_backup=1", "content_group2=5"}));
  live.clear();
  QueueAppCommand(kCmdBackupRoleOn);  // zero groups leave them alone
  controller.animationTimerFired();
  EXPECT_EQ(live, (std::vector<std::string>{"zelo_is_backup=1"}));
  EXPECT_EQ(GetPrefString("content_group2"), "5");
}

TEST_F(AppControllerTest, MachineCommandsAndUnknownCodesOnlyLog) {
  control = 7;
  apptest::CaptureStdout out;
  // The unknown word has code 99 in its low byte and 0x1234 above it. The log must show the whole
  // word, 1193059, and not just the code.
  for (int32_t word : std::vector<int32_t>{kCmdRestartMachine, kCmdShutDownMachine, 0x1234 << 8 | 99,
                                           kCmdPixmapFileIndex, kCmdArtTimecodeStream, kCmdWhiteSquareOn})
    QueueAppCommand(word);
  // Six words need six ticks, as each tick takes one.
  for (int i = 0; i < 6; ++i) controller.animationTimerFired();
  const std::string log = out.take();
  EXPECT_NE(log.find("      Restarting!\n"), std::string::npos);
  EXPECT_NE(log.find("      Shutting Down!\n"), std::string::npos);
  EXPECT_NE(log.find("Unknown command: IssueCommand(" + std::to_string(0x1234 << 8 | 99) + ")\n"),
            std::string::npos);
  EXPECT_EQ(terminates, 0);
  // The value 7 comes from the master control hook, not from the command word, which has no
  // argument here.
  EXPECT_EQ(GetIntPref("pixmap_file_index"), 7);
  EXPECT_EQ(GetIntPref("arttimecode_stream"), 7);
  EXPECT_EQ(GetIntPref("death_to_the_white_square"), 1);
}

TEST(AppCommandRing, AWordFindingTheRingFullIsDroppedAndLogged) {
  AppCommandRing ring;
  for (int i = 0; i < AppCommandRing::kMaxPending; ++i) ASSERT_TRUE(ring.push(i));
  apptest::CaptureStdout out;
  // The 3 above the low byte is an argument. The log names the command alone, 45, and not 813,
  // which is 3 * 256 + 45.
  EXPECT_FALSE(ring.push(0x0300 | kCmdRescanMedia));
  EXPECT_NE(out.take().find("dropped command 45"), std::string::npos);
  // The refused word must leave the ring as it was: the older words come out in order and nothing
  // follows them.
  for (int i = 0; i < AppCommandRing::kMaxPending; ++i) EXPECT_EQ(ring.pop(), i);
  EXPECT_EQ(ring.pop(), std::nullopt);
  // Indices wrap.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 200; ++i) {
      // No more than one word is pending in these 600 rounds, so a failing push would point to the
      // indices and not to a full ring.
      ASSERT_TRUE(ring.push(i));
      ASSERT_EQ(ring.pop(), i);
    }
}

class MediaScriptTest : public AppControllerTest {
 protected:
  void SetUp() override {
    // The base must run first, since it installs the hooks that are copied and extended below.
    AppControllerTest::SetUp();
    std::filesystem::create_directories(media.path() / "media");
    AppHooks h = controller.hooks();
    h.localMediaFolder = [this] { return (media.path() / "media").string(); };
    // Number 1 gives the script inside the media folder, number 2 the one beside it, and any other
    // number an empty path.
    h.mediaFilePath = [this](int kind, int n) {
      EXPECT_EQ(kind, AppController::kScriptMediaKind);
      return n == 1 ? script.string() : n == 2 ? outside.string() : std::string();
    };
    controller.setHooks(h);
    output = media.path() / "ran.txt";
    // The script writes its first argument to the output file, which shows what path it was given.
    // The output path has to be set before this line builds it into the text.
    script = media.write("media/001.run.sh", "#!/bin/sh\necho \"$1\" > '" + output.string() + "'\n");
    outside = media.write("002.run.sh", "#!/bin/sh\ntouch '" + output.string() + "'\n");
    chmod(script.c_str(), 0755);
    // This one is executable too, so its place outside the folder is what sets it apart from the
    // first script.
    chmod(outside.c_str(), 0755);
  }
  // Polls for up to 5 seconds (500 times 10 ms). It waits for content and not just for the file,
  // because the shell creates the file before echo fills it.
  bool waitForOutput() {
    for (int i = 0; i < 500 && testkit::readFile(output).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !testkit::readFile(output).empty();
  }
  testkit::TempDir media;
  std::filesystem::path script, outside, output;
};

TEST_F(MediaScriptTest, RunsOwnScriptsInsideTheMediaFolderWithoutAShell) {
  // The master control value picks the media number, so 1 selects the script inside the folder.
  control = 1;
  QueueAppCommand(kCmdRunScript);
  apptest::CaptureStdout out;
  controller.animationTimerFired();
  ASSERT_TRUE(waitForOutput());
  // The script receives its path with symbolic links resolved, while the first log line shows the
  // path as the hook gave it. The two can differ when the temporary folder lies behind a link.
  const std::string real = std::filesystem::canonical(script).string();
  EXPECT_EQ(testkit::readFile(output), real + "\n");
  const std::string log = out.take();
  EXPECT_NE(log.find("Running script at path " + script.string()), std::string::npos);
  EXPECT_NE(log.find("  issuing command: " + real), std::string::npos);
}

TEST_F(MediaScriptTest, RefusesScriptsItCannotTrust) {
  const std::filesystem::path link = media.path() / "media/003.link.sh";
  // The link lies inside the media folder but leads to the script outside, so a check of the
  // unresolved path alone would accept it.
  std::filesystem::create_symlink(outside, link);
  const std::filesystem::path scpt = media.write("media/004.run.scpt", "display dialog");
  const std::filesystem::path open =
      media.write("media/005.open.sh", "#!/bin/sh\ntouch '" + output.string() + "'\n");
  // Mode 0777 lets every user rewrite the script, and that alone must get it refused, although its
  // place and ending are fine.
  chmod(open.c_str(), 0777);
  apptest::CaptureStdout out;
  for (const auto& p : {outside, link, scpt, open, media.path() / "media/missing.sh"})
    EXPECT_EQ(controller.runMediaScript(p.string()), -1) << p;
  // A script started by mistake runs in its own process, so it gets 100 ms to create the output
  // before its absence counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(output));
  const std::string log = out.take();
  // All five paths return -1, but only four of them log this line.
  EXPECT_EQ(Count(log, "### script refused"), 4u) << log;
  EXPECT_NE(log.find("'scpt'"), std::string::npos);
}

}  // namespace
