// The map overlay's stacking on an X display. The offscreen platform keeps
// no order of windows, so the case runs this program again as a child under
// an Xvfb of its own on Qt's xcb platform, where the X server's stacking
// order of the top-level windows (no window manager) shows what a raise did.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <functional>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testkit/Environment.h"
#include "testkit/TempDir.h"
#include "testkit/XChildRun.h"
#include "testkit/XInput.h"
#include "testkit/XServer.h"
#include "ui/outputs/GLOverlayView.h"

namespace {

using namespace zelo;

constexpr const char* kChildMode = "ZELO_GL_OVERLAY_ON_X";

TEST(GLOverlayOnX, ForcingAVisibleOverlayRaisesItAboveAWindowThatCoversIt) {
  testkit::XServer server("1024x768x24");
  if (!server.ready()) TESTKIT_SKIP_OR_FAIL(server.why());
  const testkit::ChildRun run = testkit::RunSelfOnXDisplay(server.display(), "GLOverlayOnXChild.*",
                                                           {std::string(kChildMode) + "=1"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[       OK ] GLOverlayOnXChild.DISABLED_ForcingRaisesAVisibleOverlay"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("[       OK ] GLOverlayOnXChild.DISABLED_AnOverlayStaysAboveItsRaisedParent"),
            std::string::npos)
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
  // A window with the view an overlay sits on, both shown, the overlay
  // above the window.
  void showOverlay() {
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(100, 100, 600, 400);
    auto* relative = new QWidget(window_.get());
    relative->setGeometry(50, 40, 300, 200);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    overlay_ = std::make_unique<GLOverlayView>(relative, QRect(0, 0, 120, 26), 3, false);
    auto* control = new QWidget(overlay_.get());
    control->setGeometry(10, 0, 40, 26);
    overlay_->updateVisible(true, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay_->childWindow()));
    ASSERT_TRUE(comesAbove(*overlay_->childWindow(), *window_));
  }
  std::unique_ptr<testkit::XClient> x;
  // The overlay goes before its window.
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<GLOverlayView> overlay_;
};

TEST_F(GLOverlayOnXChild, DISABLED_ForcingRaisesAVisibleOverlay) {
  ASSERT_NO_FATAL_FAILURE(showOverlay());
  QWidget& window = *window_;
  GLOverlayView& overlay = *overlay_;
  QWidget* child = overlay.childWindow();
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

// Without a window manager nothing keeps a tool window above its parent:
// the overlay must come back over its window whenever that window is raised,
// by its widget (the Window menu, an undo step) or by its platform window
// alone (the focus given back after the screens are rebuilt), and a hidden
// overlay stays hidden.
TEST_F(GLOverlayOnXChild, DISABLED_AnOverlayStaysAboveItsRaisedParent) {
  ASSERT_NO_FATAL_FAILURE(showOverlay());
  QWidget& window = *window_;
  GLOverlayView& overlay = *overlay_;
  QWidget* child = overlay.childWindow();
  const std::pair<const char*, std::function<void()>> raises[] = {
      {"the window's raise", [&] { window.raise(); }},
      {"its platform window's raise and activation",
       [&] {
         window.windowHandle()->raise();
         window.windowHandle()->requestActivate();
       }},
      {"an activation and a raise",
       [&] {
         window.activateWindow();
         window.raise();
       }},
  };
  for (const auto& [what, raise] : raises) {
    raise();
    EXPECT_TRUE(comesAbove(*child, window)) << "after " << what;
  }
  overlay.updateVisible(false, false);
  window.raise();
  QTest::qWait(200);
  EXPECT_FALSE(child->isVisible());
  EXPECT_EQ(stackIndex(*child), -1);
}

}  // namespace
