// The controller window's limits, about box and tab change; its menus and
// developer keys; the help panel; the screen index overlays; the Edit
// menu's undo plumbing. Real widgets under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/Alerts.h"
#include "app/AppCommandRing.h"
#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/ControllerKeys.h"
#include "app/DocumentPlumbing.h"
#include "app/HelpText.h"
#include "app/PrefStore.h"
#include "app/RenderDebugState.h"
#include "app/ScreenIndexOverlays.h"
#include "app/StatusLine.h"
#include "app/WindowMenu.h"
#include "app/tests/AppTestSupport.h"
#include "core/HostTime.h"
#include "core/Prefs.h"
#include "core/UndoManager.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;
using apptest::Count;

// ---- Plain rules ----

TEST(ControllerWindowRules, ResizesBelowTheTabsMinimumAreRaised) {
  // Width and height are limited separately. At 500 x 100 the outputs tab gives 770 x 160, Image
  // Remap 770 x 420 and General 700 x 420, while 900 x 600 on Mixes passes unchanged. NaN compares
  // false with every number, so a plain less-than test would let it through; here it has to become
  // the tab's minimum, as with the 160 for Outputs, which is not the 420 of the start size.
  const SizeD start{700, 420};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* tab;
    SizeD proposed, expected;
  } cases[] = {
      {"Outputs & Mixes", {500, 100}, {770, 160}},
      {"Mixes", {900, 600}, {900, 600}},
      {"Image Remap", {500, 100}, {770, 420}},
      {"General", {500, 100}, {700, 420}},
      {"Log", {nan, 500}, {700, 500}},
      {"Outputs", {800, nan}, {800, 160}},
  };
  for (const Case& c : cases) {
    const SizeD got = ControllerWindowWillResize(c.tab, start, c.proposed);
    EXPECT_EQ(got, c.expected) << c.tab << " " << got.width << " x " << got.height;
  }
}

TEST(ControllerWindowRules, ComboItemsInterfaceNamesAndDebugCycles) {
  // The result is a position in the combo, one less than the division. A division with no item
  // gives nothing rather than a nearest match.
  EXPECT_EQ(FrameDivisionComboItem(1), 0);
  EXPECT_EQ(FrameDivisionComboItem(2), 1);
  EXPECT_EQ(FrameDivisionComboItem(3), std::nullopt);
  EXPECT_EQ(FrameDivisionComboItem(0), std::nullopt);
  // The name is the text before the colon. A title without a colon is taken whole, and an empty
  // one gives no name.
  EXPECT_EQ(InterfaceNameFromTitle("en0: 192.168.1.4"), "en0");
  EXPECT_EQ(InterfaceNameFromTitle("Local"), "Local");
  EXPECT_EQ(InterfaceNameFromTitle(""), std::nullopt);
  // A cycle from a value outside it starts at its first value.
  EXPECT_EQ(NextKeyDebugValue(DebugKey::F4, 50), 70);
  std::vector<int> f9;
  // The assignment inside push_back feeds each result into the next step, so six steps from 0 walk
  // the whole cycle and end at 0 again.
  for (int v = 0, i = 0; i < 6; ++i) f9.push_back(v = NextKeyDebugValue(DebugKey::F9, v));
  EXPECT_EQ(f9, (std::vector<int>{20, 22, 24, 26, 28, 0}));
  // The last value of a cycle wraps to 0, as 30 does for F6 and 118 for F10, and a step from 0
  // gives the first value, 42 for F12.
  EXPECT_EQ(NextKeyDebugValue(DebugKey::F6, 30), 0);
  EXPECT_EQ(NextKeyDebugValue(DebugKey::F12, 0), 42);
  EXPECT_EQ(NextKeyDebugValue(DebugKey::F10, 118), 0);
}

TEST(HelpPanel, SizeFollowsTheLinesAndTheMainScreen) {
  auto lines = [](int n) {
    std::string t;
    // The break goes before every line except the first, so n lines hold n - 1 breaks and no empty
    // last line is added to the count.
    for (int i = 0; i < n; ++i) t += (i ? "\n" : "") + std::string("line");
    return t;
  };
  // The height is 20 per line, held between 200 and 800: 3 lines would need 60 and get 200, 23
  // lines get 460, and 100 lines would need 2000 and get 800.
  EXPECT_EQ(HelpPanelSizeFor(lines(3), 1920).height, 200);
  EXPECT_EQ(HelpPanelSizeFor(lines(100), 1920).height, 800);
  EXPECT_EQ(HelpPanelSizeFor(lines(23), 1920).height, 460);
  EXPECT_EQ(HelpPanelSizeFor("x", 1920).width, 1500);
  EXPECT_EQ(HelpPanelSizeFor("x", 1920).x, 200);
  EXPECT_EQ(HelpPanelSizeFor("x", 900).width, 1500);
  EXPECT_EQ(HelpPanelSizeFor("x", 700).width, 700);
  // With no main screen to measure, the width is 0.
  EXPECT_EQ(HelpPanelSizeFor("x", std::nullopt).width, 0);
}

TEST(HelpPanel, OpensAtTheMainWindowWhenThatIsOnAnotherDisplay) {
  const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
  // The usable area of the main screen starts 25 pixels down, so the panel's usual corner is (200,
  // 25): 200 in from the left edge and level with the top of that area.
  const QRect main = screens[0].adjusted(0, 25, 0, 0);
  // The window at x = 2100 lies on the second screen, which starts at 1920. The panel takes over
  // the window's corner but not its size: two lines still give 1500 x 200.
  const QRect onSecond = HelpPanelFrame("a\nb", main, QRect(2100, 300, 800, 600), screens);
  EXPECT_EQ(onSecond.topLeft(), QPoint(2100, 300));
  EXPECT_EQ(onSecond.size(), QSize(1500, 200));
  const QRect onFirst = HelpPanelFrame("a\nb", main, QRect(100, 300, 800, 600), screens);
  EXPECT_EQ(onFirst.topLeft(), QPoint(200, 25));
}

TEST(HelpPanel, EachCallOpensAPanelOfItsOwn) {
  QWidget* a = ShowHelpText("one\ntwo", "Acknowledgements");
  QWidget* b = ShowHelpText("three", "Acknowledgements");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->isVisible() && b->isVisible());
  EXPECT_EQ(a->windowTitle(), "Acknowledgements");
  EXPECT_EQ(a->height(), 200);
  auto* text = a->findChild<QPlainTextEdit*>("mTextView");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->toPlainText(), "one\ntwo");
  // The font may be marked as fixed pitch itself, or the font that the platform matched to the
  // request may be. QFontInfo reports the matched one, so either is accepted.
  EXPECT_TRUE(text->font().fixedPitch() || QFontInfo(text->font()).fixedPitch());
  a->close();
  b->close();
}

// ---- The controller ----

class ControllerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    prefs.setUserDefaults(&defaults);
    SetPrefsProvider(&prefs);
    // The command ring, the debug value and the test modes are shared by the whole process, so a
    // value left by an earlier test would show up in this one.
    GetAppCommandRing().clear();
    ClearKeyDebugValue();
    ClearKeyboardTestModes();
    // The controller reads its time from this member, so a test sets the interval between two key
    // releases by adding to it and does not have to sleep.
    controller.setWallClock([this] { return wall; });
    AppHooks h;
    h.terminate = [this] { ++terminates; };
    h.setDisplayStartupCountdown = [this](int frames) { countdowns.push_back(frames); };
    h.modalWindowOpen = [this] { return modal; };
    controller.setHooks(h);
    SetAlertPresenter(&alerts);
  }
  void TearDown() override {
    SetAlertPresenter(nullptr);
    // Removed before the modes are cleared, so that clearing them cannot reach a hook that a test
    // installed.
    SetKeyboardTestModesChangedHook(nullptr);
    ClearKeyDebugValue();
    ClearKeyboardTestModes();
    GetAppCommandRing().clear();
    SetPrefsProvider(nullptr);
  }
  // Reading empties the ring, so a call reports the commands queued since the previous one, oldest
  // first. A test that drains twice checks two separate stretches.
  std::vector<int> drainRing() {
    std::vector<int> words;
    while (auto w = GetAppCommandRing().pop()) words.push_back(*w);
    return words;
  }

  struct Presenter : AlertPresenter {
    AlertAnswer runAlert(const AlertRequest& r) override {
      shown.push_back(r);
      return {answer, false};
    }
    std::optional<std::string> runSavePanel(const std::string&) override { return std::nullopt; }
    std::vector<AlertRequest> shown;
    // Alerts are answered with their first button by default, which is OK in the device reset
    // question. Tests add 1 for the second button.
    int answer = kAlertFirstButton;
  };

  // The temporary home is set up before the path of the defaults is asked for, and the store
  // exists before the controller that is built from it. Members are destroyed in reverse, so the
  // controller goes before both.
  testkit::TempHome home;
  UserDefaults defaults{UserDefaults::pathForDomain(UserDefaults::kStandardDomain)};
  PrefStore prefs;
  AppController controller{prefs};
  Presenter alerts;
  double wall = 1000;
  int terminates = 0;
  bool modal = false;
  std::vector<int> countdowns;
};

TEST_F(ControllerWindowTest, LeavingTheOutputsTabResetsTheStartupCountAndSetsTheMinimum) {
  // Tabs are found by identifier and not by position, so the test does not depend on the order in
  // which the window adds them.
  ControllerWindow& w = controller.window();
  int outputs = -1, general = -1;
  for (int i = 0; i < w.tabs()->count(); ++i) {
    if (w.tabIdentifier(i) == 3) outputs = i;
    if (w.tabIdentifier(i) == 0) general = i;
  }
  ASSERT_GE(outputs, 0);
  w.tabs()->setCurrentIndex(outputs);
  // Entering the outputs tab leaves the countdown alone and just lowers the minimum height; it is
  // leaving the tab that asks for a countdown of 2 frames.
  EXPECT_TRUE(countdowns.empty());
  EXPECT_EQ(w.minimumSize(), QSize(770, 160));
  w.tabs()->setCurrentIndex(general);
  EXPECT_EQ(countdowns, std::vector<int>{2});
  EXPECT_EQ(w.minimumSize(), QSize(ControllerWindow::kBaseWidth, ControllerWindow::kBaseHeight));
  // Both sides are bad here, one too small and one not a number, and both come back as the base
  // minimum of the General tab that is now current.
  const QSizeF raised = controller.windowWillResize(QSizeF(100, std::nan("")));
  EXPECT_EQ(raised, QSizeF(ControllerWindow::kBaseWidth, ControllerWindow::kBaseHeight));
}

TEST_F(ControllerWindowTest, FrameDivisionComboShowsTheValueRead) {
  // Pairs of stored division and expected combo position. In a Qt combo box -1 means that no item
  // is current, which is what a division without an item must show.
  for (auto [stored, item] : {std::pair{1, 0}, {2, 1}, {4, -1}, {0, -1}}) {
    SetIntPref("frame_div", stored);
    controller.setFrameDivision();
    EXPECT_EQ(controller.window().updateCombo()->currentIndex(), item) << stored;
  }
  // The combo follows the value as it was read, so it shows no item for 0 even though the
  // preference reads 2 afterwards.
  EXPECT_EQ(GetIntPref("frame_div"), 2);  // 0 was out of range
}

TEST_F(ControllerWindowTest, AboutBoxShowsNameAndVersionAndGoesWhenItLosesKey) {
  // The version is set through a static call before the box is opened, and it is expected in the
  // name label. A separate version label may be missing or hidden, but must not show the version a
  // second time.
  ZeloSplashScreen::setBundleShortVersionString("3.2.1");
  controller.showAboutBox();
  ZeloSplashScreen* box = controller.aboutBox();
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible());
  auto* name = box->findChild<QLabel*>("toAboutProgramName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text().toStdString(), BundleName() + " 3.2.1");
  EXPECT_TRUE(!box->versionText() || !box->versionText()->isVisible());
  auto* legal = qobject_cast<QTextEdit*>(controller.legalText());
  ASSERT_TRUE(legal);
  EXPECT_TRUE(legal->isReadOnly());
  controller.windowDidResignKey(&controller.window());  // another window: nothing
  EXPECT_TRUE(box->isVisible());
  // When the box itself loses key it is hidden, and the legal text stops being read-only along
  // with it.
  controller.windowDidResignKey(box);
  EXPECT_FALSE(box->isVisible());
  EXPECT_FALSE(legal->isReadOnly());
}

TEST_F(ControllerWindowTest, MousePositionsOutsideThePreviewAreMinusOne) {
  controller.window().resize(800, 500);
  controller.window().show();
  QWidget* view = controller.window().previewView();
  // The controller takes positions in window coordinates. A point 5, 7 inside the preview is
  // mapped out to the window here, and the controller has to map it back to the same 5, 7. The
  // window is sized and shown first so that the preview has its place in the layout.
  const QPoint inside = view->mapTo(&controller.window(), QPoint(5, 7));
  EXPECT_EQ(controller.mousePositionInScene(inside), QPointF(5, 7));
  EXPECT_EQ(controller.mousePositionInScene(QPointF(-50, -50)), QPointF(-1, -1));
  EXPECT_EQ(AppController::getInterfaceNameFromTitle("Wi-Fi: en1"), "Wi-Fi");
}

TEST_F(ControllerWindowTest, ServicePublicationLines) {
  apptest::CaptureStdout out;
  controller.netServiceDidPublish(true);
  controller.netServiceDidPublish(false);
  const std::string log = out.take();
  // Both outcomes were reported, so a count of one for each text shows that neither outcome also
  // prints the other's line.
  EXPECT_EQ(Count(log, "Bonjour service publication successful"), 1u);
  EXPECT_EQ(Count(log, "## Warning - Bonjour service publication failed!"), 1u);
}

// On a Mac, Qt reports the Command key as ControlModifier and the Control key as MetaModifier, so
// this stands for Command and Control held together.
constexpr Qt::KeyboardModifiers kCommandControl = Qt::ControlModifier | Qt::MetaModifier;

TEST_F(ControllerWindowTest, FunctionKeysCycleTheDebugValueOnlyOnceArmed) {
  // Before arming, the key is reported as not handled and the value stays 0. F1 with both
  // modifiers then arms the keys.
  EXPECT_FALSE(controller.keyDown(Qt::Key_F2, {}));
  EXPECT_EQ(KeyDebugValue(), 0);
  EXPECT_TRUE(controller.keyDown(Qt::Key_F1, kCommandControl));
  EXPECT_TRUE(controller.debugKeysArmed());
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    controller.keyDown(Qt::Key_F2, {});
    seen.push_back(KeyDebugValue());
  }
  // The third press wraps to 0, which leaves the value at the start for the F8 checks that follow.
  EXPECT_EQ(seen, (std::vector<int>{50, 55, 0}));
  // Command held: the keys do nothing.
  controller.keyDown(Qt::Key_F8, Qt::ControlModifier);
  EXPECT_EQ(KeyDebugValue(), 0);
  controller.keyDown(Qt::Key_F8, {});
  EXPECT_EQ(KeyDebugValue(), 10);
  // Escape clears the value and the mix modes.
  controller.keyDown(Qt::Key_F7, {});
  // F7 has just switched a mix mode on, so Escape has a mode to clear as well as the value.
  controller.keyDown(Qt::Key_Escape, {});
  EXPECT_EQ(KeyDebugValue(), 0);
  EXPECT_FALSE(ZeloKeyboardTestModes().any());
}

// A global, since the hook that counts with it captures nothing. The test sets it to 0 before
// installing the hook.
int gRecalculations = 0;

TEST_F(ControllerWindowTest, F7StepsTheMixModesAndTheStepToNoneRecalculatesNothing) {
  gRecalculations = 0;
  SetKeyboardTestModesChangedHook([] { ++gRecalculations; });
  controller.keyDown(Qt::Key_F1, kCommandControl);
  std::vector<std::string> modes;
  for (int i = 0; i < 4; ++i) {
    // A real key press reaching the window.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F7, Qt::NoModifier);
    // sendEvent delivers the press before it returns, so the modes can be read straight away.
    QApplication::sendEvent(&controller.window(), &press);
    const KeyboardTestModes& m = ZeloKeyboardTestModes();
    modes.push_back(std::string(m.mode[0] ? "A" : "") + (m.mode[1] ? "B" : "") + (m.mode[2] ? "C" : ""));
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"A", "B", "C", ""}));
  // Four presses give A, B, C and none. The hook runs for the first three, which switch a mode on,
  // and not for the fourth.
  EXPECT_EQ(gRecalculations, 3);
}

TEST_F(ControllerWindowTest, TwoQuickCommandQReleasesQuitThroughTheRing) {
  apptest::CaptureStdout out;
  // Switched on beforehand, so that the check below can see the quit switch it off.
  controller.setFullScreenWanted(true);
  controller.keyUp(Qt::Key_Q, Qt::ControlModifier);
  wall += 0.3;
  controller.keyUp(Qt::Key_Q, Qt::ControlModifier);
  // Releases 0.3 s apart count as a pair and queue one quit command; the controller does not
  // terminate directly.
  EXPECT_EQ(drainRing(), std::vector<int>{kCmdQuit});
  EXPECT_FALSE(controller.fullScreenWanted());
  // 0.7 s apart: no quit; a third release starts a new pair.
  controller.keyUp(Qt::Key_Q, Qt::ControlModifier);
  wall += 0.7;
  controller.keyUp(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(drainRing().empty());
  wall += 5;
  controller.keyUp(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(drainRing().empty());
  wall += 0.2;
  controller.keyUp(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(drainRing(), std::vector<int>{kCmdQuit});
  // Other key-ups and a modal window: nothing.
  controller.keyUp(Qt::Key_W, Qt::ControlModifier);
  modal = true;
  controller.keyUp(Qt::Key_Q, Qt::ControlModifier);
  // The two releases fall at the same clock time, so the open modal window is what keeps them from
  // quitting.
  controller.keyUp(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(drainRing().empty());
  const std::string log = out.take();
  // The interval is printed with two decimals, and one line is expected for each of the three
  // timed pairs.
  EXPECT_EQ(Count(log, "upInterval = 0.30\n"), 1u);
  EXPECT_EQ(Count(log, "upInterval = 0.70\n"), 1u);
  EXPECT_EQ(Count(log, "upInterval = 0.20\n"), 1u);
}

TEST_F(ControllerWindowTest, MenuTagsActOrLog) {
  apptest::CaptureStdout out;
  controller.menuAction(AppController::kTagFullScreen);
  EXPECT_TRUE(controller.fullScreenWanted());
  controller.menuAction(AppController::kTagRescanMedia);
  controller.menuAction(AppController::kTagArtNetCapture);
  // Both items work by queueing a command, and the commands come out in the order in which the
  // items were chosen.
  EXPECT_EQ(drainRing(), (std::vector<int>{kCmdRescanMedia, kCmdArtNetCapture}));
  controller.menuAction(8);
  controller.menuAction(51);
  // The layer peek: a 6 x 6 square at (200, 50), for half a second.
  std::vector<float> peek;
  uint64_t expiry = 0;
  // Starting from the hooks already set keeps the fixture's own ones, as setHooks is given the
  // whole set and not a single hook.
  AppHooks h = controller.hooks();
  h.armLayerPeek = [&](const float rect[4], uint64_t at) {
    peek.assign(rect, rect + 4);
    expiry = at;
  };
  controller.setHooks(h);
  // Host time is taken on both sides of the call. The expiry has to lie between the two readings,
  // each plus 500,000,000 ns, however long the call itself takes.
  const uint64_t before = HostTimeNs();
  controller.menuAction(AppController::kTagLayerPeek);
  const uint64_t after = HostTimeNs();
  EXPECT_EQ(peek, (std::vector<float>{200, 50, 6, 6}));
  EXPECT_GE(expiry, before + 500'000'000u);
  EXPECT_LE(expiry, after + 500'000'000u);
  const std::string log = out.take();
  EXPECT_EQ(Count(log, "menu tag 51\n"), 1u);
  // The shorter text also matches the line for tag 51, so a total of one proves that none of the
  // other tags chosen here was logged, tag 8 included.
  EXPECT_EQ(Count(log, "menu tag"), 1u);
}

// The Help menu's "Keyboard Shortcuts" shows the hot-key summary in a help
// panel of that title.
TEST_F(ControllerWindowTest, KeyboardShortcutsOpensAHelpPanelOfTheSummary) {
  AppHooks h = controller.hooks();
  h.hotKeySummary = [] { return std::string("Action\tKey Equivalent\tDescription\nQuit\tCmd-Q\t\n"); };
  controller.setHooks(h);
  controller.installControllerMenus();
  QAction* shortcuts = nullptr;
  for (QAction* menu : controller.window().menuBar()->actions())
    if (menu->menu() && menu->text() == "Help")
      for (QAction* a : menu->menu()->actions())
        if (a->text() == "Keyboard Shortcuts") shortcuts = a;
  ASSERT_TRUE(shortcuts);
  shortcuts->trigger();
  QWidget* panel = nullptr;
  // Triggering the item returns nothing, so the panel is looked up among the application's
  // top-level windows by its object name and title.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "CHelpText" && w->windowTitle() == "Keyboard Shortcuts") panel = w;
  ASSERT_TRUE(panel);
  auto* text = panel->findChild<QPlainTextEdit*>("mTextView");
  ASSERT_TRUE(text);
  EXPECT_NE(text->toPlainText().indexOf("Cmd-Q"), -1);
  // Escape orders the panel out, with the focus in its text.
  QPointer<QWidget> open(panel);
  panel->activateWindow();
  text->setFocus();
  QTest::keyClick(text, Qt::Key_Escape);
  EXPECT_TRUE(testkit::WaitFor([&] { QApplication::processEvents(); return !open || !open->isVisible(); }));
  if (open) open->close();
}

TEST_F(ControllerWindowTest, HoldCommandQItemStoresItsState) {
  controller.installControllerMenus();
  QAction* hold = nullptr;
  for (QAction* a : controller.window().appMenu()->actions())
    if (a->text().startsWith("Hold")) hold = a;
  ASSERT_TRUE(hold);
  // It names the quit key as this platform's keyboard has it.
  EXPECT_EQ(hold->text(), "Hold Ctrl+Q to Quit");
  hold->trigger();
  // The state is stored as the text 1 or 0, and the controller's own answer has to change together
  // with the preference.
  EXPECT_EQ(GetPrefString("mustHoldCommandQEnabled"), "1");
  EXPECT_TRUE(controller.holdCommandQ());
  hold->trigger();
  EXPECT_EQ(GetPrefString("mustHoldCommandQEnabled"), "0");
  EXPECT_FALSE(controller.holdCommandQ());
}

// The application menu's Quit asks the show's question first (the
// controller's terminate path) and quits only on its yes.
TEST_F(ControllerWindowTest, QuitItemQuitsThroughTheTerminatePath) {
  bool answer = false;
  int asked = 0;
  AppHooks h = controller.hooks();
  // The comma expression counts the question and then returns the current answer, so a test can
  // tell "asked and refused" from "never asked".
  h.shouldTerminate = [&] { return ++asked, answer; };
  controller.setHooks(h);
  controller.installControllerMenus();
  QAction* quit = nullptr;
  for (QAction* a : controller.window().appMenu()->actions())
    if (a->text().startsWith("Quit")) quit = a;
  ASSERT_TRUE(quit);
  quit->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(terminates, 0);
  answer = true;
  quit->trigger();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(terminates, 1);
}

// The Window menu, before Help, lists the controller window even while it
// is ordered out, and choosing it brings it back; a second bar mirrors the
// controller's menus, those added later included.
TEST_F(ControllerWindowTest, WindowMenuBringsTheOrderedOutControllerWindowBack) {
  controller.installControllerMenus();
  ControllerWindow& w = controller.window();
  // The title has runs of spaces and a character outside ASCII. The menu entry is compared with
  // the whole title, so it has to carry it unaltered.
  w.setWindowTitle("Show   \u2015   v1");
  w.hide();
  QStringList titles;
  QMenu* windows = nullptr;
  for (QAction* a : w.menuBar()->actions()) {
    titles << a->text();
    if (a->text() == "Window") windows = a->menu();
  }
  ASSERT_TRUE(windows);
  // One position apart means that Window stands directly before Help, with nothing between them.
  EXPECT_EQ(titles.indexOf("Window") + 1, titles.indexOf("Help")) << titles.join(",").toStdString();
  // The list is filled when the menu is about to open. Emitting the signal does that without
  // putting a menu on the screen.
  emit windows->aboutToShow();
  QAction* item = nullptr;
  for (QAction* a : windows->actions())
    if (a->text() == w.windowTitle()) item = a;
  ASSERT_TRUE(item);
  item->trigger();
  EXPECT_TRUE(w.isVisible());

  QWidget main;
  auto* mirror = new QMenuBar(&main);
  MirrorMenuBar(w.menuBar(), mirror);
  // The comparison is by pointer: the second bar shows the very same actions in the same order,
  // not copies of them. It has to stay equal after a menu is inserted in the middle and after that
  // menu is removed.
  EXPECT_EQ(mirror->actions(), w.menuBar()->actions());
  QMenu* later = new QMenu("Playback", w.menuBar());
  w.menuBar()->insertMenu(windows->menuAction(), later);
  EXPECT_EQ(mirror->actions(), w.menuBar()->actions());
  w.menuBar()->removeAction(later->menuAction());
  EXPECT_EQ(mirror->actions(), w.menuBar()->actions());
  w.hide();
}

// The output side's windows follow the application's in the Window menu,
// with their key equivalents, however often the menu is filled: opening
// the menu keeps them, and their keys work with the menu closed.
TEST_F(ControllerWindowTest, WindowMenuKeepsTheOutputWindowsAndTheirKeys) {
  controller.installControllerMenus();
  ControllerWindow& w = controller.window();
  w.setWindowTitle("Show");
  int brought = 0;
  // The provider is process-wide and holds a reference to a local counter, so it is replaced with
  // an empty one before the test ends.
  SetWindowMenuExtras([&brought] {
    WindowMenuExtras extras;
    // This gives a key to an entry the menu already lists, matched by window title, whereas the
    // entries below add lines of their own.
    extras.keysByTitle.emplace_back("Show", QKeySequence(Qt::CTRL | Qt::Key_0));
    extras.entries.push_back({"Output 1", QKeySequence(Qt::CTRL | Qt::Key_1), [&brought] { ++brought; }});
    return extras;
  });
  QMenu* windows = nullptr;
  for (QAction* a : w.menuBar()->actions())
    if (a->text() == "Window") windows = a->menu();
  ASSERT_TRUE(windows);
  ASSERT_TRUE(IsWindowMenu(windows));
  // Looked up afresh for each check, since filling the menu again may replace its actions and
  // leave an old pointer dangling.
  const auto find = [windows](const QString& title) -> QAction* {
    for (QAction* a : windows->actions())
      if (a->text() == title) return a;
    return nullptr;
  };
  RefreshWindowMenus();
  // The first round checks the menu as the refresh filled it, never opened; the second checks it
  // after an opening. The counter goes up by one per round, so a doubled connection would show.
  for (int opened = 0; opened < 2; ++opened) {
    if (opened) emit windows->aboutToShow();
    QAction* output = find("Output 1");
    ASSERT_TRUE(output) << "opened " << opened;
    EXPECT_EQ(output->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_1));
    ASSERT_TRUE(find("Show"));
    EXPECT_EQ(find("Show")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    EXPECT_LT(windows->actions().indexOf(find("Show")), windows->actions().indexOf(output));
    output->trigger();
    EXPECT_EQ(brought, opened + 1);
  }
  SetWindowMenuExtras({});
  RefreshWindowMenus();
  EXPECT_FALSE(find("Output 1"));
}

TEST_F(ControllerWindowTest, BringingTheKeyWindowToItsOwnDisplayDoesNothing) {
  QWidget key;
  key.setGeometry(300, 200, 200, 100);
  key.show();
  QApplication::setActiveWindow(&key);
  AppHooks h = controller.hooks();
  // The hook names the screen the window is already on, so the move has nowhere to go and the
  // position must not change.
  h.screenUnderMouse = [&key] { return key.screen(); };
  controller.setHooks(h);
  const QPoint before = key.pos();
  controller.moveKeyWindow(true);
  EXPECT_EQ(key.pos(), before);
}

// "Send Window Home" with an output window (a plain window, not a widget's)
// as the key window asks the output screens where it belongs; already
// there, it stays.
TEST_F(ControllerWindowTest, SendWindowHomeAsksWhereTheKeyOutputWindowBelongs) {
  QWindow output;
  output.setGeometry(300, 200, 200, 100);
  output.show();
  output.requestActivate();
  // Activation arrives through the event loop, so events are processed until the window has the
  // focus, for at most 50 rounds. The assertion after the loop stops the test if it never came.
  for (int i = 0; i < 50 && QGuiApplication::focusWindow() != &output; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(QGuiApplication::focusWindow(), &output);
  const QWindow* asked = nullptr;
  AppHooks h = controller.hooks();
  // The hook answers with the window's present screen and keeps the pointer, which shows both that
  // it was asked about the right window and that a window already at home is left in place.
  h.screenOfOutputWindow = [&](const QWindow* w) {
    asked = w;
    return w->screen();
  };
  controller.setHooks(h);
  const QPoint before = output.position();
  controller.menuAction(AppController::kTagSendKeyWindowHome);
  EXPECT_EQ(asked, &output);
  EXPECT_EQ(output.position(), before);
}

TEST_F(ControllerWindowTest, DeviceHistoryResetEmptiesTheHistoryAndQuitsOnlyOnOk) {
  // Sets up both histories and four inputs. It is run again before the second reset, because the
  // first one removes entries that the later checks need.
  auto seed = [this] {
    defaults.set("decklinkHistory", Value::array({Value("card")}));
    defaults.set("avkitHistory", Value::array({Value("camera")}));
    SetPrefObject("VideoInput241", Value::dictionary({{"SourceType", Value("Blackmagic")}}));
    SetPrefObject("VideoInput242", Value::dictionary({{"SourceType", Value("AVFoundation")}}));
    SetPrefObject("VideoInput248", Value::dictionary({{"SourceType", Value("Blackmagic")}}));
    // It has the same source type as 241 and 248, so its number alone is what keeps it from being
    // removed.
    SetPrefObject("VideoInput249", Value::dictionary({{"SourceType", Value("Blackmagic")}}));
  };
  seed();
  alerts.answer = kAlertFirstButton + 1;  // Cancel
  controller.menuAction(AppController::kTagResetDecklinkHistory);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].message, "Are you sure you want to reset the Blackmagic device history?");
  EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(terminates, 0);
  // Cancel must leave everything as it was: no termination, the history still with its one entry,
  // and the input still stored.
  EXPECT_EQ(defaults.value("decklinkHistory").asArray()->size(), 1u);
  EXPECT_TRUE(GetPrefObject("VideoInput241").isDictionary());

  // With OK, the reset empties its own history, removes the inputs of its source type and
  // terminates without asking for a relaunch.
  alerts.answer = kAlertFirstButton;
  controller.menuAction(AppController::kTagResetDecklinkHistory);
  EXPECT_EQ(terminates, 1);
  EXPECT_FALSE(controller.relaunchRequested());
  EXPECT_TRUE(defaults.value("decklinkHistory").asArray()->empty());
  EXPECT_EQ(defaults.value("avkitHistory").asArray()->size(), 1u);
  EXPECT_FALSE(GetPrefObject("VideoInput241").isDictionary());
  EXPECT_FALSE(GetPrefObject("VideoInput248").isDictionary());
  EXPECT_TRUE(GetPrefObject("VideoInput242").isDictionary());  // another source type
  EXPECT_TRUE(GetPrefObject("VideoInput249").isDictionary());  // outside the range

  seed();
  controller.menuAction(AppController::kTagResetAvkitHistory);
  EXPECT_EQ(alerts.shown.back().message, "Are you sure you want to reset the AVCapture device history?");
  EXPECT_TRUE(defaults.value("avkitHistory").asArray()->empty());
  // The second reset is the mirror image: it removes 242 and leaves 241, which the first one had
  // removed.
  EXPECT_FALSE(GetPrefObject("VideoInput242").isDictionary());
  EXPECT_TRUE(GetPrefObject("VideoInput241").isDictionary());
}

// ---- Screen index overlays ----

Value Display(int displayIndex, int screenIndex, const char* bounds, bool mirrored = false) {
  return Value::dictionary({{"display_index", Value(int64_t(displayIndex))},
                            {"screen_index", Value(int64_t(screenIndex))},
                            {"display_bounds", Value(bounds)},
                            {"display_name", Value("Panel " + std::to_string(screenIndex))},
                            {"display_mirrored", Value(mirrored)}});
}

// The overlays are one shared object for the whole process, so its state has to be put back after
// every test. The displays are read through a hook at the time of the call, which lets a test swap
// the list between two calls.
class ScreenOverlaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenOverlayHooks h;
    h.displays = [this] { return displays; };
    h.arrangeScreensWithTopLeftOrigin = [this](int32_t group, double x, double y) {
      arranged.push_back({double(group), x, y});
    };
    h.showOverlayOnAllScreens = [this](bool on) { overlayCalls.push_back(on); };
    o.setHooks(h);
  }
  void TearDown() override {
    // The overlays go while the hooks are still in place; then the hooks are dropped, because they
    // point into this test object.
    o.hideScreenOverlays();
    o.setHooks({});
  }
  ScreenIndexOverlays& o = ScreenIndexOverlays::shared();
  Value displays = Value::array({Display(0, 1, "{{0, 0}, {1920, 1080}}"), Display(1, 11, "{{1920, 0}, {1280, 720}}")});
  std::vector<std::vector<double>> arranged;
  std::vector<bool> overlayCalls;
};

TEST_F(ScreenOverlaysTest, EachScreenGetsItsColouredLabelForFiveSeconds) {
  ScreenIndexOverlays::performScreenOverlay({});
  ASSERT_EQ(o.windowCount(), 2u);
  EXPECT_TRUE(o.timed());
  QWidget* grey = o.window(11);
  ASSERT_TRUE(grey);
  EXPECT_TRUE(grey->isVisible());
  EXPECT_EQ(grey->geometry(), QRect(1920, 0, 1280, 720));
  // The timed overlays are half transparent, with an alpha of 0.5; the untimed ones are opaque.
  // Screen 1 is red and screen 11 grey.
  EXPECT_EQ(grey->property("overlayColour").value<QColor>(), QColor::fromRgbF(0.5, 0.5, 0.5, 0.5));
  EXPECT_EQ(o.window(1)->property("overlayColour").value<QColor>(), QColor::fromRgbF(1, 0, 0, 0.5));
  EXPECT_EQ(o.label(11, "screenIndexText")->text(), "11");
  EXPECT_EQ(o.label(11, "screenNameText")->text(), "Panel 11");
  EXPECT_EQ(o.label(11, "screenResolutionText")->text(), "1280 x 720");
  // A second perform while the timed overlays show adds and shows nothing.
  displays = Value::array({Display(2, 3, "{{0, 1080}, {800, 600}}")});
  ScreenIndexOverlays::performScreenOverlay({});
  EXPECT_EQ(o.windowCount(), 2u);
  // While a timed showing is running, another request is refused and reports false, so the third
  // display from the new list gets no window.
  EXPECT_FALSE(o.showScreenIndexForTime(-1, 5));
  EXPECT_TRUE(arranged.empty());
}

TEST_F(ScreenOverlaysTest, MirroredDisplaysAreReportedOnTheMainDisplaysRedOverlay) {
  displays = Value::array({Display(0, 4, "{{0, 0}, {1920, 1080}}"), Display(1, 2, "{{0, 0}, {1920, 1080}}", true),
                           Display(2, 1, "{{0, 0}, {1920, 1080}}", true)});
  ScreenIndexOverlays::performScreenOverlay({});
  EXPECT_EQ(o.windowCount(), 1u);
  // Three displays share one area, so a single window on the unmirrored one speaks for all. The
  // label lists the mirrored screens 2 and 1 in ascending order, not in the order given, and
  // leaves out the window's own index 4.
  EXPECT_EQ(o.label(4, "screenIndexText")->text(), "1 ,2");
  EXPECT_EQ(o.label(4, "screenNameText")->text(), "MIRRORED");
  EXPECT_EQ(o.window(4)->property("overlayColour").value<QColor>(), QColor::fromRgbF(1, 0, 0, 0.5));
}

TEST_F(ScreenOverlaysTest, ShiftArrangesTheScreensAndShowsNothing) {
  ScreenIndexOverlays::performScreenOverlay(Qt::ShiftModifier);
  ASSERT_EQ(arranged.size(), 1u);
  EXPECT_EQ(arranged[0], (std::vector<double>{-1, 0, 0}));
  for (int s : {1, 11}) {
    // It does not matter whether the windows were never made or are merely hidden, as long as none
    // is visible.
    if (QWidget* w = o.window(s)) {
      EXPECT_FALSE(w->isVisible());
    }
  }
  EXPECT_FALSE(o.timed());
}

TEST_F(ScreenOverlaysTest, UntimedOverlaysGoOnEscapeOnly) {
  ScreenIndexOverlays::performScreenOverlay(Qt::ControlModifier);
  EXPECT_FALSE(o.timed());
  EXPECT_TRUE(o.untimed());
  ASSERT_TRUE(o.window(1));
  EXPECT_EQ(o.window(1)->property("overlayColour").value<QColor>().alphaF(), 1.0);
  QWidget target;
  // The keys go to a widget that has nothing to do with the overlays, so they have to be noticed
  // across the whole application. Other keys must leave the overlays up.
  QTest::keyClick(&target, Qt::Key_A);
  EXPECT_EQ(o.windowCount(), 2u);
  QTest::keyClick(&target, Qt::Key_Escape);
  EXPECT_EQ(o.windowCount(), 0u);
  EXPECT_FALSE(o.untimed());
  // The hook is called once, with false, when Escape takes the overlays down; putting them up made
  // no call.
  EXPECT_EQ(overlayCalls, std::vector<bool>{false});
}

TEST_F(ScreenOverlaysTest, UnreadableBoundsGiveAnEmptyOverlay) {
  EXPECT_EQ(RectFromText("{{1, 2}, {3, 4}}"), QRectF(1, 2, 3, 4));
  EXPECT_EQ(RectFromText("garbage"), std::nullopt);
  // Bounds that cannot be read still give a window, with a size of 0 x 0. The second entry is no
  // dictionary and must be passed over without harm.
  displays = Value::array({Display(0, 2, "nonsense"), Value("not a display")});
  ScreenIndexOverlays::performScreenOverlay({});
  ASSERT_TRUE(o.window(2));
  EXPECT_EQ(o.label(2, "screenResolutionText")->text(), "0 x 0");
}

// ---- Edit menu undo ----

TEST(EditUndo, AFieldBeingEditedUndoesItsTypingNotTheShowEdit) {
  VTaskManager::instance();
  auto show = std::make_shared<UndoManager>();
  int value = 1;
  show->registerUndo(&value, "v", [&value] { value = 1; });
  show->setActionName("Set Level");
  value = 2;
  // Closing the event group completes the show's step, so that it can be undone.
  show->endEventGroup();
  ASSERT_TRUE(show->canUndo());
  QWidget window;
  auto* field = new QLineEdit(&window);
  window.show();
  field->setFocus();
  QTest::keyClicks(field, "42");
  // The focused field takes the undo: its typed 42 goes, while the show's value stays 2 and its
  // step remains available.
  PerformEditUndo(false, field, show.get());
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(value, 2);
  EXPECT_TRUE(show->canUndo());
  // Without a text field the show's edit goes.
  PerformEditUndo(false, nullptr, show.get());
  EXPECT_EQ(value, 1);
}

// The undo key in a text field with no typing to undo (a value field that
// kept the focus after its edit went in) undoes the show's step, the field
// untouched; with typing in the field it undoes that first.
TEST(EditUndo, TheUndoKeyInAFieldWithNothingTypedUndoesTheShow) {
  VTaskManager::instance();
  auto show = std::make_shared<UndoManager>();
  int value = 1;
  show->registerUndo(&value, "v", [&value] { value = 1; });
  value = 2;
  show->endEventGroup();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* bar = new QMenuBar(&window);
  layout->setMenuBar(bar);
  // The menu is given a function that returns the undo manager, so it can ask for the current one
  // when an undo is made.
  InstallEditMenu(bar, [show] { return show; });
  auto* field = new QLineEdit(&window);
  layout->addWidget(field);
  window.show();
  window.activateWindow();
  // Key shortcuts are matched against the active window, so the test cannot go on until the window
  // system has made this one active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  // QLineEdit drops its undo history when its text is set by a call, so the field has the focus
  // and a text but no typing to take back.
  field->setText("50.0");  // the value as the field shows it once taken
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(value, 1) << "the show's step is undone";
  EXPECT_EQ(field->text(), "50.0");
  EXPECT_EQ(QApplication::focusWidget(), field);
  // Typing is the field's own, undone first.
  show->registerUndo(&value, "v", [&value] { value = 2; });
  show->endEventGroup();
  // Now there is typing as well as a waiting show step. The undo key removes the 7 and leaves the
  // step for the next press.
  QTest::keyClicks(field, "7");
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(field->text(), "50.0");
  EXPECT_TRUE(show->canUndo()) << "the show's step waits";
}

TEST(EditUndo, AnUndoWhileAProgressHoldsTheStatusLineShowsNoUndoText) {
  VTaskManager::instance();
  QLabel field;
  StatusLine line(&field);
  // The line is a local that a process-wide pointer now refers to, so the pointer is cleared
  // before the test returns.
  SetStatusLine(&line);
  auto show = std::make_shared<UndoManager>();
  ObserveUndoForStatusLine(show);
  int value = 0;
  auto edit = [&] {
    show->registerUndo(&value, "v", [&value] { value = 0; });
    show->setActionName("Move Cue");
    show->endEventGroup();
  };
  edit();
  line.setShowProgress(true);
  // The undo itself still happens during the progress; it is just the text about it that must not
  // appear.
  show->undo();
  EXPECT_FALSE(field.text().contains("Undo"));
  line.setShowProgress(false);
  // The earlier edit has already been undone, so a new one is needed for the second undo to have a
  // step and an action name.
  edit();
  show->undo();
  EXPECT_EQ(field.text(), "Undo Move Cue");
  SetStatusLine(nullptr);
}

}  // namespace

namespace {

using namespace zelo;

void Touch(const std::filesystem::path& path) {
  std::ofstream(path) << "x";
}

TEST_F(ControllerWindowTest, HelpItemsOpenTheFirstManualFoundAndAreOffWithoutOne) {
  testkit::TempDir program, utilities;
  // The search should pass over the last two: one has the wrong extension, the other the wrong
  // start of the name.
  for (const char* name : {"Zelo v4 User Manual.pdf", "Zelo v3 User Manual.pdf", "Zelo v4 User Manual.txt",
                           "Other User Manual.pdf"})
    Touch(program.path() / name);
  controller.setManualFolders(program.path().string(), utilities.path().string());
  EXPECT_TRUE(controller.validateMenuItem(AppController::kTagZeloManual));
  EXPECT_FALSE(controller.validateMenuItem(AppController::kTagRemoteManual));
  // A tag that does not stand for a manual stays enabled, whatever the folders hold.
  EXPECT_TRUE(controller.validateMenuItem(7));
  // Of the two matching manuals the v3 one is taken although v4 was created first: the first by
  // name counts, not the highest version.
  EXPECT_EQ(controller.helpMenuAction(AppController::kTagZeloManual, false),
            (program.path() / "Zelo v3 User Manual.pdf").string());
  EXPECT_EQ(controller.helpMenuAction(AppController::kTagRemoteManual, false), "");
  // The file appears after the folders were set and after the item was found disabled, so the
  // folders have to be searched again for each question. It lies in the second folder, which is
  // searched too.
  Touch(utilities.path() / "Zelo Remote User Manual.pdf");
  EXPECT_TRUE(controller.validateMenuItem(AppController::kTagRemoteManual));
  EXPECT_EQ(controller.helpMenuAction(AppController::kTagRemoteManual, false),
            (utilities.path() / "Zelo Remote User Manual.pdf").string());
}

}  // namespace
