// The output screens on real Qt screens: the offscreen platform reads its
// displays from a configuration file given when the application starts, so
// each layout runs in a child process of this test program.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

#include "app/PrefStore.h"
#include "app/ScreenInventory.h"
#include "core/Prefs.h"
#include "core/TnLog.h"
#include "core/tests/LogTestSupport.h"
#include "outputs/screens/ZeloScreen.h"
#include "render/windows/OutputWindow.h"
#include "testkit/TempDir.h"

// Runs the screen tests on Qt screens that a configuration file describes. Since Qt reads that
// file only when the application starts, the ConfigFileDisplays tests write a layout, start this
// same program again with a filter for the child suite, and check its exit status and log. The
// child suite reads the display count from an environment variable and skips itself when the
// variable is absent, as in the parent. In the child, the display table comes from Qt's own
// screens, and windows and full screen are compared with them.
extern char** environ;

namespace {

using namespace zelo;

// Marks a process as the child and carries the number of displays it should find.
constexpr const char* kChildVariable = "ZELO_SCREENS_CONFIGFILE_DISPLAYS";

// Places the displays side by side: for two of them the x values are 0 and 1920. The names "Stage
// 1", "Stage 2" are what the child looks for.
std::string Layout(int displays) {
  std::string screens;
  for (int i = 0; i < displays; ++i) {
    if (i) screens += ",";
    screens += "{\"name\": \"Stage " + std::to_string(i + 1) + "\", \"x\": " + std::to_string(1920 * i) +
               ", \"y\": 0, \"width\": 1920, \"height\": 1080, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, "
               "\"dpr\": 1}";
  }
  return "{\"synchronousWindowSystemEvents\": true, \"windowFrameMargins\": false, \"screens\": [" + screens +
         "]}";
}

// Runs this program's child tests on a platform of that many displays.
// Returns the exit status and fills the child's output.
int RunChild(int displays, const testkit::TempDir& dir, std::string* output) {
  const std::filesystem::path config = dir.write("screens.json", Layout(displays));
  const std::filesystem::path log = dir / "child.log";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // Inherited settings are left out so that each name appears once in the child's environment,
    // with the value added below.
    if (v.starts_with("QT_QPA_PLATFORM=") || v.starts_with(std::string(kChildVariable) + "=")) continue;
    env.push_back(v);
  }
  env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + config.string());
  env.push_back(std::string(kChildVariable) + "=" + std::to_string(displays));
  // Filled only once env is complete: the pointers lead into its strings, and a further push_back
  // could move them.
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=ConfigFileDisplaysChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: standard output goes to the log first, then standard error is made a copy
  // of it, so both land in one file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  *output = testkit::readFile(log);
  // A child ended by a signal has no exit status and gives -1, which the callers' check for 0
  // rejects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConfigFileDisplays, TwoDisplays) {
  testkit::TempDir dir;
  std::string out;
  EXPECT_EQ(RunChild(2, dir, &out), 0) << out;
  // The exit status alone is not enough: a run whose tests were all skipped also ends with 0, but
  // does not count them as passed.
  EXPECT_NE(out.find("[  PASSED  ] 3 tests"), std::string::npos) << out;
}

TEST(ConfigFileDisplays, OneDisplay) {
  testkit::TempDir dir;
  std::string out;
  EXPECT_EQ(RunChild(1, dir, &out), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 3 tests"), std::string::npos) << out;
}

// ---- In the child ----

class ConfigFileDisplaysChild : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the parent the variable is missing and home_ stays null, which TearDown uses.
    const char* n = std::getenv(kChildVariable);
    if (!n) GTEST_SKIP() << "runs in the child process of ConfigFileDisplays";
    displays_ = std::atoi(n);
    home_ = std::make_unique<testkit::TempHome>();
    SetPrefsProvider(&prefs_);
    if (!TnLog::allowFlood()) TnLog::toggleAllowFlood();
    InstallZeloScreens();
    ScanForScreens(ListQtDisplays(), "/nonexistent", "/nonexistent");
    ZeloScreen::prepareZeloScreens();
    ZeloScreen::setDefaultWindowScale(0.25f);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, when nothing was set up.
    if (!home_) return;
    ZeloScreen::shutdownAll();
    ZeloDestroyAllOutputWindows();
    SetPrefsProvider(nullptr);
  }
  static ZeloScreenPtr screenFor(int mix) {
    for (const ZeloScreenPtr& s : ZeloScreen::zeloScreens())
      if (s->mixIndex() == mix) return s;
    return nullptr;
  }
  static Value output(int screenIndex) {
    return Value::dictionary({{"rect", "0,0,1280,720"},
                              {"is_output", "1"},
                              {"screen_index", std::to_string(screenIndex)}});
  }

  int displays_ = 0;
  std::unique_ptr<testkit::TempHome> home_;
  PrefStore prefs_;
};

TEST_F(ConfigFileDisplaysChild, TheDisplayTableIsQtsScreens) {
  ASSERT_EQ(QGuiApplication::screens().size(), displays_);
  const ScreenInventory& inv = CurrentScreenInventory();
  ASSERT_EQ(static_cast<int>(inv.displays.size()), displays_);
  for (int i = 0; i < displays_; ++i) {
    EXPECT_EQ(inv.displays[i].name, "Stage " + std::to_string(i + 1));
    bool first = false;
    // The flag is true just for the first screen in Qt's list.
    EXPECT_EQ(ZeloScreen::FindNSScreenForDisplayID(inv.displays[i].displayId, &first),
              QGuiApplication::screens()[i]);
    EXPECT_EQ(first, i == 0);
  }
  // The ids stay the same on a rescan.
  const uint32_t id = inv.displays[0].displayId;
  ScanForScreens(ListQtDisplays(), "/nonexistent", "/nonexistent");
  EXPECT_EQ(CurrentScreenInventory().displays[0].displayId, id);
}

TEST_F(ConfigFileDisplaysChild, DefaultConfigurationAndAMissingDisplay) {
  MixRectangles::shared().configureWithDictionary(MixRectangles::defaultConfiguration());
  ZeloScreenPtr s = screenFor(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->fsDisplayID(), CurrentScreenInventory().displays[0].displayId);
  EXPECT_EQ(s->metalWindow()->autosaveName(), "zelo_metal_window_001");
  // The display's 1920 x 1080 at the window scale of 0.25.
  EXPECT_EQ(s->metalWindow()->Size(), QSize(480, 270));
  EXPECT_TRUE(s->windowTitle().ends_with("(1920 x 1080)")) << s->windowTitle();
  EXPECT_EQ(s->metalWindow()->Window()->title().toStdString(), s->windowTitle());
  EXPECT_TRUE(s->isSyncScreen());

  // Index 7 exists in neither layout, so the screen is built without a display, and the sync
  // display falls back to the first one.
  MixRectangles::shared().configureWithDictionary(Value::dictionary({{"002", output(7)}}));
  ZeloScreenPtr missing = screenFor(2);
  ASSERT_TRUE(missing);
  EXPECT_EQ(MixRectangles::shared().mixRectangleAtIndex(2)->settings().screen_errors, -1);
  EXPECT_TRUE(missing->not_connected());
  EXPECT_EQ(missing->displayName(), "Missing Display [-1]");
  EXPECT_EQ(ZeloScreen::syncDisplay(), CurrentScreenInventory().displays[0].displayId);
}

TEST_F(ConfigFileDisplaysChild, FullScreenTakesTheDisplaysGeometry) {
  const ScreenInventory& inv = CurrentScreenInventory();
  // The last display: with two it starts at x 1920, so a window left on the first display would
  // fail the geometry check.
  const int last = displays_ - 1;
  MixRectangles::shared().configureWithDictionary(
      Value::dictionary({{"001", output(inv.displays[last].screenIndex)}}));
  ZeloScreenPtr s = screenFor(1);
  ASSERT_TRUE(s);
  logtest::CaptureStdout out;
  ZeloScreen::goFullscreenOnAllDisplays(true);
  // The one-display run ends here, since full screen is refused and there is no geometry to
  // compare.
  if (displays_ < 2) {
    EXPECT_NE(out.take().find("Zelo Player only has 1 display, cannot enter fullscreen!"), std::string::npos);
    EXPECT_FALSE(s->fullScreen());
    return;
  }
  QWindow* w = s->metalWindow()->Window();
  EXPECT_TRUE(s->fullScreen());
  EXPECT_EQ(w->geometry(), QGuiApplication::screens()[last]->geometry());
  EXPECT_TRUE(w->flags() & Qt::FramelessWindowHint);
  EXPECT_EQ(s->metalWindow()->FitMode(), 0);
  ZeloScreen::goFullscreenOnAllDisplays(false);
  EXPECT_FALSE(s->fullScreen());
  // Back in a window, the size is the mix's 1280 x 720 at a scale of 0.25.
  EXPECT_EQ(w->size(), QSize(320, 180));
  EXPECT_EQ(s->metalWindow()->FitMode(), -1);
}

}  // namespace
