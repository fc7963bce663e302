// The themed window offscreen: Esc and overlays, Tab, pinning and its user
// defaults, panel levels, zoom keys, frames restored onto a visible screen,
// the display pass and the throttle it puts in force, the info-bar tool tip.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "core/UserDefaults.h"
#include "core/tests/LogTestSupport.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/PseudoViews.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/WindowAdditions.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace {

using namespace zelo;

// One store serves all the tests here, so a value set by one is still there for the next unless it
// is removed.
UserDefaults& Defaults() { return UserDefaults::standard(); }

// A window under 50 points in either direction gets 200 by 120 first; larger ones keep their size.
// The helper returns void because gtest's fatal asserts demand it, and a failed one leaves only
// this function, not the calling test.
void Show(QWidget& w) {
  if (w.width() < 50 || w.height() < 50) w.resize(200, 120);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
}

// Reads the colour from the palette, so the window need not be painted.
QColor Background(const QWidget& w) { return w.palette().color(QPalette::Window); }

// Esc works in stages: the first press is used up by the overlays, and only a press with no
// overlay left can hide the panel, unless a flag forbids it.
TEST(ZeloHudWindow, EscClosesOverlaysFirstThenHidesThePanel) {
  ZeloHudWindow w;
  w.resize(300, 200);
  w.setIsPanel(true);
  Show(w);
  // An overlay, and one inside a child window that is no overlay itself.
  OpenOverlayChildWindow(&w, new OverlayView);
  // Places the second overlay one level deeper, so closing has to descend through a child window
  // that is no overlay and must itself be left in place.
  auto* plainChild = new QWidget(&w, Qt::Tool);
  new QWidget(plainChild);  // its content
  OpenOverlayChildWindow(plainChild, new OverlayView);
  EXPECT_TRUE(HasOverlayView(&w));
  // One key press has to clear both overlays and still leave the panel showing.
  QTest::keyClick(&w, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(HasOverlayView(&w));
  EXPECT_FALSE(HasOverlayView(plainChild));
  EXPECT_TRUE(w.isVisible());
  // No overlay is left at this point, so this flag alone decides whether Esc hides the panel.
  w.setEscKeyDoesNotCancelPanel(true);
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_TRUE(w.isVisible());
  w.setEscKeyDoesNotCancelPanel(false);
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
}

TEST(ZeloHudWindow, TabDoesNotMoveFocusAndKeysReachTheHook) {
  ZeloHudWindow w;
  auto* layout = new QVBoxLayout(w.contentView());
  auto* first = new QLineEdit;
  auto* second = new QLineEdit;
  layout->addWidget(first);
  layout->addWidget(second);
  Show(w);
  first->setFocus();
  // Qt would move focus to the second field here; the window has to keep Tab from doing so.
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), first);
  std::vector<int> hooked;
  // The hook is static, shared by all windows, and captures a local by reference. It is therefore
  // cleared below before that local goes away.
  ZeloHudWindow::setKeyDownHook([&](QKeyEvent* e) { hooked.push_back(e->key()); });
  QTest::keyClick(&w, Qt::Key_F5);
  QTest::keyClick(first, Qt::Key_A);  // taken by the field
  ZeloHudWindow::setKeyDownHook({});
  EXPECT_EQ(hooked, std::vector<int>{Qt::Key_F5});
}

// Follows one stored flag through its life: absent, true, false, true again, read by a new window,
// and finally of the wrong type.
TEST(ZeloHudWindow, PinningANamedWindowIsRemembered) {
  Defaults().remove("isAlwaysOnTop Patch");
  {
    ZeloHudWindow w;
    w.resize(300, 200);
    // The name has to come before setPinnable(), which reads the stored state under it. A window
    // without a name would come up pinned instead.
    w.setFrameAutosaveName("Patch");
    EXPECT_EQ(w.alwaysOnTopAutosaveName(), "isAlwaysOnTop Patch");
    w.setPinnable(true);
    EXPECT_TRUE(w.isPinnable());
    EXPECT_FALSE(w.isAlwaysOnTop());  // nothing stored reads as NO
    ZvThumbTackButtonView* tack = w.thumbTackButtonView();
    ASSERT_TRUE(tack);
    EXPECT_EQ(tack->toolTip(), "Pin window so that the window is always on top");
    const int h = w.heightOfTitleBar();
    // The button is a square as high as the title bar, its right edge 5 points in from the 300
    // wide window.
    EXPECT_EQ(tack->geometry(), QRect(300 - (h + 5), 0, h, h));
    // The pinned picture is the tack tinted white.
    const QImage on = tack->icon().pixmap(QSize(32, 32), QIcon::Normal, QIcon::On).toImage();
    const QImage off = tack->icon().pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off).toImage();
    // The point (22, 10) lies on the tack in the 32 by 32 picture. The alpha check on the unpinned
    // picture proves that, so its colour differs from white because it is untinted and not because
    // it is empty.
    const QColor head = on.pixelColor(22, 10);
    EXPECT_EQ(head, QColor(Qt::white));
    EXPECT_NE(off.pixelColor(22, 10), QColor(Qt::white));
    EXPECT_GT(off.pixelColor(22, 10).alpha(), 0);

    // A single click has to change four things together: the state, the stored value, the
    // background colour and the stay-on-top flag.
    tack->click();
    EXPECT_TRUE(w.isAlwaysOnTop());
    EXPECT_TRUE(Defaults().boolValue("isAlwaysOnTop Patch"));
    EXPECT_EQ(Background(w), ToQColor(Color::floatingWindowColor()));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    tack->click();
    EXPECT_FALSE(w.isAlwaysOnTop());
    // Unpinning stores a real false and does not remove the key. Reading with a default of true
    // and still getting false confirms it.
    EXPECT_TRUE(Defaults().value("isAlwaysOnTop Patch").isBool());
    EXPECT_FALSE(Defaults().boolValue("isAlwaysOnTop Patch", true));
    EXPECT_EQ(Background(w), ToQColor(Color::headerFillColor()));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    // Leaves the window pinned as it is destroyed, so the next window of this name has a true
    // value to find.
    tack->click();
  }
  ZeloHudWindow again;
  again.setFrameAutosaveName("Patch");
  again.setPinnable(true);
  EXPECT_TRUE(again.isAlwaysOnTop());
  EXPECT_TRUE(again.thumbTackButtonView()->isChecked());
  // A stored value that is no boolean reads as NO.
  Defaults().set("isAlwaysOnTop Patch", Value("yes"));
  ZeloHudWindow textual;
  textual.setFrameAutosaveName("Patch");
  textual.setPinnable(true);
  EXPECT_FALSE(textual.isAlwaysOnTop());
  Defaults().remove("isAlwaysOnTop Patch");
}

// Without an autosave name there is no stored value to consult, so the window starts pinned, and
// the button must show that state and still switch it both ways.
TEST(ZeloHudWindow, AnUnnamedWindowComesUpPinnedAndCanBeUnpinned) {
  ZeloHudWindow w;
  w.setPinnable(true);
  EXPECT_TRUE(w.isAlwaysOnTop());
  ZvThumbTackButtonView* tack = w.thumbTackButtonView();
  ASSERT_TRUE(tack);
  EXPECT_TRUE(tack->isChecked());
  tack->click();
  EXPECT_FALSE(w.isAlwaysOnTop());
  EXPECT_FALSE(tack->isChecked());
  EXPECT_TRUE(w.isPinnable());
  tack->click();
  EXPECT_TRUE(w.isAlwaysOnTop());
  w.setPinnable(false);
  EXPECT_FALSE(w.isPinnable());
  // The window was never shown, so isVisible() would be false in any case. isHidden() tells that
  // the strip itself was hidden.
  EXPECT_TRUE(w.titleStrip()->isHidden());
}

// Calls the activation handlers directly, so the test does not depend on the platform really
// switching applications.
TEST(ZeloHudWindow, PanelsDropTheirLevelWhileTheApplicationIsInactive) {
  ZeloHudWindow main;
  // Sets a static pointer to a local window, which is why it is reset to null at the end of the
  // test.
  ZeloHudWindow::setZvWindow(&main);
  ZeloHudWindow panel;
  panel.setIsPanel(true);
  Show(main);
  Show(panel);
  panel.appDeactivating();
  EXPECT_FALSE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
  // Having lost its stay-on-top flag, the panel must still be ordered above the main window.
  EXPECT_EQ(panel.orderedAbove(), &main);
  EXPECT_TRUE(panel.isVisible());
  panel.appActivating();
  EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
  // Qt hides a window when its flags change, so it has to be shown again after the switch; the
  // same goes for the check above.
  EXPECT_TRUE(panel.isVisible());
  // A window that is no panel takes no part in this, even with a main window set.
  ZeloHudWindow plain;
  plain.appDeactivating();
  EXPECT_EQ(plain.orderedAbove(), nullptr);
  ZeloHudWindow::setZvWindow(nullptr);
}

// Each flag decides whether the delegate answers that key. The && stops before the increment when
// the flag is off, so only answered calls are counted, and a count just raised from zero converts
// to true.
struct Zoom : QObject, PreviewZoomDelegate {
  bool in = false, fit = false, out = false;
  int ins = 0, fits = 0, outs = 0;
  bool zoomPreviewIn() override { return in && ++ins; }
  bool zoomPreviewToFit() override { return fit && ++fits; }
  bool zoomPreviewOut() override { return out && ++outs; }
};

// A zoom key passes through a chain: the delegate first, and if that answers false or is gone, the
// menu shortcut. The focused field must not get it as text.
TEST(ZeloHudWindow, ZoomKeysGoToTheDelegateBeforeTheMenus) {
  ZeloHudWindow w;
  auto* layout = new QVBoxLayout(w.contentView());
  auto* field = new QLineEdit;
  layout->addWidget(field);
  int menuEquals = 0, menuPlus = 0;
  // Declared after the window, so the actions are destroyed before it and take themselves out of
  // it.
  QAction equals("Zoom", &w), plus("Zoom too", &w);
  equals.setShortcut(QKeySequence("Ctrl+="));
  plus.setShortcut(QKeySequence("Ctrl++"));
  QObject::connect(&equals, &QAction::triggered, [&] { ++menuEquals; });
  QObject::connect(&plus, &QAction::triggered, [&] { ++menuPlus; });
  w.addAction(&equals);
  w.addAction(&plus);
  Show(w);
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  field->setFocus();
  Zoom zoom;
  zoom.in = zoom.fit = zoom.out = true;
  // This delegate answers all three keys, so the shortcut for Ctrl+= must stay silent although it
  // is registered on the window.
  w.setPreviewZoomDelegate(&zoom);
  QTest::keyClick(field, Qt::Key_Equal, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_0, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(zoom.ins, 1);
  EXPECT_EQ(zoom.fits, 1);
  EXPECT_EQ(zoom.outs, 1);
  EXPECT_EQ(menuEquals, 0);
  EXPECT_EQ(field->text(), "");
  Zoom deaf;  // answers none of them
  w.setPreviewZoomDelegate(&deaf);
  // The delegate declines, so the key goes on to the second action.
  QTest::keyClick(field, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(menuPlus, 1);
  {
    // Would answer if asked, but is destroyed at the end of the block while still set. The key
    // after it therefore has to reach the menu.
    Zoom gone;
    gone.in = true;
    w.setPreviewZoomDelegate(&gone);
  }
  QTest::keyClick(field, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(menuEquals, 1);  // a delegate that is gone is never asked
}

// Restores a frame that no screen shows, then checks that the window is moved but not resized,
// that the move is logged, and that a window already visible is left where it is.
TEST(ZeloHudWindow, FramesOffEveryScreenComeBack) {
  QScreen* screen = MenuBarScreen();
  ASSERT_TRUE(screen);
  const QRect visible = screen->availableGeometry();
  // The stored text is x, y, width and height, here a 300 by 200 window at (5000, 5000).
  Defaults().set("Window Frame Editor", Value("5000 5000 300 200"));
  ZeloHudWindow onScreen;
  onScreen.move(visible.topLeft() + QPoint(50, 60));
  onScreen.resize(100, 100);
  Show(onScreen);
  // Read after showing, so that any placement by the platform is already part of the position
  // compared later.
  const QPoint kept = onScreen.pos();
  // Capturing starts before the restore, since the message is written in the course of it.
  logtest::CaptureStdout out;
  ZeloHudWindow restored;
  // The object name is set because the log message is searched for it below.
  restored.setObjectName("Editor");
  restored.setFrameAutosaveName("Editor");
  Show(restored);
  const std::string log = out.take();
  EXPECT_EQ(restored.size(), QSize(300, 200));
  EXPECT_TRUE(visible.contains(restored.frameGeometry().topLeft())) << restored.frameGeometry().x();
  EXPECT_NE(log.find("moving window <zelo::ZeloHudWindow Editor"), std::string::npos) << log;
  EXPECT_NE(log.find("to visible screen"), std::string::npos) << log;
  MoveWindowsToVisibleScreen(nullptr, true);
  EXPECT_EQ(onScreen.pos(), kept);
  // Moving and resizing keep the frame under the name.
  restored.move(visible.topLeft() + QPoint(10, 10));
  // rfind() with position 0 can only match at the start, so this asks whether the stored text
  // begins with the window's new x and a space.
  EXPECT_EQ(Defaults().stringValue("Window Frame Editor").rfind(std::to_string(restored.frameGeometry().x()) + " ", 0),
            0u);
  // A stored frame that is no frame is left alone.
  Defaults().set("Window Frame Broken", Value("garbage"));
  ZeloHudWindow broken;
  broken.resize(120, 90);
  broken.setFrameAutosaveName("Broken");
  EXPECT_FALSE(broken.setFrameUsingName("Broken"));
  EXPECT_EQ(broken.size(), QSize(120, 90));
}

// A view that draws its dirty rectangles itself.
class DirtyView : public QWidget, public DirtyRectProtocol {
 public:
  using QWidget::QWidget;
  // Lets a test hold the view back: the window must keep it queued until this turns true.
  bool canDraw() const override { return ready; }
  bool drawDirtyRects() override {
    ++draws;
    return false;
  }
  bool hasSuperPseudoRootView() const override { return false; }
  bool ready = false;
  int draws = 0;
};

// Runs the event loop in steps of 10 ms, at most 200 times, so it gives up after about two
// seconds. The condition is asked once more at the end, so a change during the last step still
// counts.
bool WaitFor(const std::function<bool()>& done) {
  for (int k = 0; k < 200 && !done(); ++k) QTest::qWait(10);
  return done();
}

// Queues three views that must not be drawn, each for a reason of its own: not ready, hidden, or
// belonging to another window.
TEST(ZeloHudWindow, DisplayPassDrawsQueuedViewsAndRetriesThoseNotReady) {
  ZeloHudWindow w;
  w.resize(200, 100);
  auto* view = new DirtyView(w.contentView());
  view->resize(50, 50);
  auto* hidden = new DirtyView(w.contentView());
  hidden->ready = true;
  hidden->hide();
  ZeloHudWindow other;
  auto* foreign = new DirtyView(other.contentView());
  foreign->ready = true;
  Show(w);
  w.addViewNeedingDisplay(view);
  w.addViewNeedingDisplay(hidden);
  w.addViewNeedingDisplay(foreign);
  EXPECT_TRUE(w.displayPassPending());
  // The hidden view leaving the queue is the sign that a pass has run, and only then do the checks
  // below mean anything.
  ASSERT_TRUE(WaitFor([&] { return !w.isViewNeedingDisplay(hidden); }));
  EXPECT_TRUE(w.isViewNeedingDisplay(view));  // cannot draw yet: kept, another pass asked
  EXPECT_EQ(hidden->draws + foreign->draws, 0);
  // The view is not queued again. The retry that the window asked for by itself has to pick it up
  // and draw it exactly once.
  view->ready = true;
  ASSERT_TRUE(WaitFor([&] { return !w.isViewNeedingDisplay(view); }));
  EXPECT_EQ(view->draws, 1);
  // A view that goes away leaves the queue.
  auto* doomed = new DirtyView(w.contentView());
  w.addViewNeedingDisplay(doomed);
  delete doomed;
  EXPECT_FALSE(w.isViewNeedingDisplay(doomed));
}

TEST(ZeloHudWindow, ThrottlingWindowsPutTheirPercentageInForce) {
  // Pairs a stored value with the one in force: 100 means no throttling and gives 0, 4 is not
  // accepted and turns into 100, and 50 is kept and applied.
  for (const auto& [stored, inForce] : {std::pair{Value(100), 0}, std::pair{Value(4), 0}, std::pair{Value(50), 50}}) {
    Defaults().set("ThrottlePercentage", stored);
    // Cleared in each round, so that a value found afterwards can only come from this window's
    // display pass.
    ThrottleActivePercentage = 0;
    ZeloHudWindow w(nullptr, true);
    const int expected = stored.intValue() == 50 ? 50 : 100;
    EXPECT_EQ(w.throttlePercentage(), expected);
    // The corrected number is also written back, so a stored 4 reads as 100 from then on.
    EXPECT_EQ(Defaults().intValue("ThrottlePercentage"), expected);
    Show(w);
    // Sent directly, the update request runs the display pass at once, with no need to wait for
    // the event loop.
    QEvent pass(QEvent::UpdateRequest);
    QApplication::sendEvent(&w, &pass);
    EXPECT_EQ(ThrottleActivePercentage, inForce);
  }
  ThrottleActivePercentage = 0;
  ZeloHudWindow plain;  // not throttling: leaves the value as it is
  EXPECT_FALSE(plain.throttlePercentage());
}

TEST(ZeloHudWindow, InfoBarToolTipGoesThroughTheDelegate) {
  ZeloHudWindow w;
  int refreshes = 0;
  {
    // Checks that the callback is given the window it was set on, and counts the calls so that a
    // missing or repeated refresh shows up.
    InfoBarDelegateFunction d([&](ZeloHudWindow* win) {
      EXPECT_EQ(win, &w);
      ++refreshes;
    });
    w.setDelegate(&d);
    const ColorRef blue = Color::colorWithCalibratedRed(0, 0, 1, 1);
    w.setToolTipInfo(QString("Layer 2 opacity"), blue);
    ColorRef got;
    EXPECT_EQ(w.toolTipInfo(&got), QString("Layer 2 opacity"));
    EXPECT_EQ(got, blue);
    EXPECT_EQ(refreshes, 1);
  }
  // Clears the tip after the delegate has been destroyed at the end of the block. The window has
  // to update its own state and make no call.
  w.setToolTipInfo(std::nullopt, nullptr);  // the delegate is gone: not called
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(w.toolTipInfo());
}

TEST(ZeloHudWindow, AppearanceTitleAndFieldEditors) {
  ZeloHudWindow w;
  EXPECT_EQ(w.heightOfTitleBar(), ZeloHudWindow::kTitleStripHeight);
  EXPECT_EQ(HeightOfTitleBar(&w), ZeloHudWindow::kTitleStripHeight);
  EXPECT_EQ(w.titleBarColour(), Color::defaultTextColor());
  EXPECT_FALSE(PseudoViewsActive);
  QPalette dark;
  dark.setColor(QPalette::Base, QColor(25, 25, 25));
  // A static setting, so it is made before the window that should pick it up is constructed.
  ZeloHudWindow::setDarkAppearance(dark);
  ZeloHudWindow darkWindow;
  EXPECT_TRUE(ZeloHudWindow::isUsingDarkAppearance());
  EXPECT_EQ(darkWindow.palette().color(QPalette::Base), QColor(25, 25, 25));
  // The dark palette supplies the base colour, but the window background is still the header fill.
  EXPECT_EQ(Background(darkWindow), ToQColor(Color::headerFillColor()));
  auto* layout = new QVBoxLayout(darkWindow.contentView());
  auto* themed = new QLineEdit;
  // The field names its theme through this property, and on getting focus it must take that
  // theme's editing fill as its base colour.
  themed->setProperty("themeKey", "gradientTheme");
  layout->addWidget(themed);
  Show(darkWindow);
  themed->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(themed->palette().color(QPalette::Inactive, QPalette::Base),
            ToQColor(ZeloHudTheme::instance()->cellEditingFillColor()));
  auto* label = new QWidget;
  // Adding a view has to bring up the strip and stretch the view to the strip's height.
  AddViewToTitleBar(&darkWindow, label, 10);
  EXPECT_TRUE(darkWindow.titleStrip()->isVisible());
  EXPECT_EQ(label->height(), ZeloHudWindow::kTitleStripHeight);
}

}  // namespace
