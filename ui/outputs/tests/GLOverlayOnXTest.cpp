// The map overlay's stacking on an X display. The offscreen platform keeps
// no order of windows, so the case runs this program again as a child under
// an Xvfb of its own on Qt's xcb platform, where the X server's stacking
// order of the top-level windows (no window manager) shows what a raise did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testkit/Environment.h"
#include "testkit/TempDir.h"
#include "testkit/XInput.h"
#include "testkit/XServer.h"
#include "ui/outputs/GLOverlayView.h"

extern char** environ;

namespace {

using namespace zelo;

constexpr const char* kChildMode = "ZELO_GL_OVERLAY_ON_X";
constexpr auto kChildLimit = std::chrono::seconds(300);

struct ChildRun {
  int status = -1;
  std::string output;
};

ChildRun RunChild(const std::string& display) {
  ChildRun run;
  testkit::TempDir dir;
  const std::string out = (dir / "child.txt").string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind(kChildMode, 0) == 0)
      continue;
    // libxkbcommon-x11 (Qt's keyboard set-up on xcb) hands strndup a name
    // that is not NUL-terminated, which strndup allows but ASan's strict
    // string checks report.
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) entry += ":strict_string_checks=0";
    env.push_back(entry);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back(std::string(kChildMode) + "=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=GLOverlayOnXChild.*"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  if (pid <= 0) return run;
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + kChildLimit;
  bool done = false;
  while (!(done = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  run.status = done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = testkit::readFile(out);
  return run;
}

TEST(GLOverlayOnX, ForcingAVisibleOverlayRaisesItAboveAWindowThatCoversIt) {
  testkit::XServer server("1024x768x24");
  if (!server.ready()) TESTKIT_SKIP_OR_FAIL(server.why());
  const ChildRun run = RunChild(server.display());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[       OK ] GLOverlayOnXChild.DISABLED_ForcingRaisesAVisibleOverlay"), std::string::npos)
      << run.output;
}

// ---- The child ----

class GLOverlayOnXChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kChildMode)) GTEST_SKIP() << "runs as a child of GLOverlayOnX";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    x = std::make_unique<testkit::XClient>(std::getenv("DISPLAY"));
    ASSERT_TRUE(x->ready()) << x->why();
  }
  // Where the window stands among the mapped top-level windows, bottom
  // first; -1 while it is not mapped.
  int stackIndex(const QWidget& w) {
    const std::vector<testkit::XWindow> windows = x->windows();
    for (size_t i = 0; i < windows.size(); ++i)
      if (windows[i].id == uint32_t(w.winId())) return int(i);
    return -1;
  }
  // Whether `above` comes to stand above `below` within the time.
  bool comesAbove(const QWidget& above, const QWidget& below, int ms = 10000) {
    return QTest::qWaitFor(
        [&] {
          const int a = stackIndex(above), b = stackIndex(below);
          return a >= 0 && b >= 0 && a > b;
        },
        ms);
  }
  std::unique_ptr<testkit::XClient> x;
};

TEST_F(GLOverlayOnXChild, DISABLED_ForcingRaisesAVisibleOverlay) {
  QWidget window;
  window.setGeometry(100, 100, 600, 400);
  auto* relative = new QWidget(&window);
  relative->setGeometry(50, 40, 300, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  GLOverlayView overlay(relative, QRect(0, 0, 120, 26), 3, false);
  auto* control = new QWidget(&overlay);
  control->setGeometry(10, 0, 40, 26);
  overlay.updateVisible(true, false);
  QWidget* child = overlay.childWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(child));
  ASSERT_TRUE(comesAbove(*child, window));
  // Another tool window of the same window comes over it.
  QWidget cover(&window, Qt::Tool | Qt::FramelessWindowHint);
  cover.setGeometry(child->geometry().adjusted(-10, -10, 10, 10));
  cover.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
  cover.raise();
  ASSERT_TRUE(comesAbove(cover, *child));
  // Shown already and not forced: the overlay stays below.
  overlay.updateVisible(true, false);
  EXPECT_FALSE(comesAbove(*child, cover, 1000));
  // Forced: it comes to the top again.
  overlay.updateVisible(true, true);
  EXPECT_TRUE(comesAbove(*child, cover));
}

}  // namespace
