// Separable panels offscreen: detaching into a pinnable window (its first
// display, its pinned state from the user defaults), attaching into a root
// that shows another panel of the kind, the size limits, hiding the header
// inline and detached, content views and the inset drawing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSplitter>
#include <QtTest/QTest>

#include "core/UserDefaults.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudHeaderView.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/SeparablePanelGeometry.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/VSeparableController.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace {

using namespace zelo;

// The store is shared by the whole process, so a pin written by one test is visible to the next.
// Tests that depend on a pin's absence remove its key first, and each key carries the panel's
// title.
UserDefaults& Defaults() { return UserDefaults::standard(); }

// Two distinct types stand for two kinds of panel. Attaching compares kinds, and the tests below
// tell them apart by the content type alone, since the titles differ in either case.
class MixesContent : public QWidget {};
class PatchContent : public QWidget {};

// A controller titled `title` holding a content view of type T.
template <typename T>
std::unique_ptr<VSeparableController> Panel(const std::string& title) {
  // The content starts without a parent and is handed over through addContentView, which places it
  // in the container view. The controller itself is owned by the caller.
  std::unique_ptr<VSeparableController> c = VSeparableController::create();
  c->setHeaderTitleString(title);
  auto* content = new T;
  // The mask travels as a dynamic property, so a plain QWidget can carry it. It is set before the
  // view is added, so it is already there when the container takes the view in.
  content->setProperty("zeloAutoresizingMask", uint32_t(kViewWidthSizable | kViewHeightSizable));
  c->addContentView(content);
  return c;
}

TEST(SeparablePanelGeometry, SizeLimitsAndContentFrames) {
  // The least height is the header plus 40, or the given minimum if that is larger. Asking for 10
  // with a header of 20 gives 60, and without a header 40; asking for 70 with a minimum of 80
  // gives 80, while 100 clears both limits and stays.
  EXPECT_EQ(SeparableViewHeight(10, 20.0, 0), 60);
  EXPECT_EQ(SeparableViewHeight(10, std::nullopt, 0), 40);
  EXPECT_EQ(SeparableViewHeight(70, 20.0, 80), 80);
  EXPECT_EQ(SeparableViewHeight(100, 20.0, 80), 100);
  EXPECT_EQ(SeparableViewWidth(50, 0), 50);
  EXPECT_EQ(SeparableViewWidth(50, 120), 120);
  const Size2D container{300, 200};
  const Rect2D view{10, 20, 100, 50};
  EXPECT_EQ(ContentFrameInContainer(container, view, 0), view);
  // Sizable both ways takes the container's size but keeps the view's own origin, so the result is
  // 300 x 200 at (10, 20) and not a frame fitted to the edges.
  EXPECT_EQ(ContentFrameInContainer(container, view, kViewWidthSizable | kViewHeightSizable),
            (Rect2D{10, 20, 300, 200}));
  // The margins are flexible on the right and below, with y counted from the bottom. The view
  // therefore sits at the top left: x = 0 and y = 200 - 50 = 150.
  EXPECT_EQ(ContentFrameInContainer(container, view, kViewMaxXMargin | kViewMinYMargin), (Rect2D{0, 150, 100, 50}));
}

TEST(SeparablePanel, DescriptionGivesHeaderTitleAndContainer) {
  auto c = Panel<MixesContent>("Mixes");
  ASSERT_TRUE(c->getBaseView());
  EXPECT_EQ(c->getBaseView()->getController(), c.get());
  EXPECT_EQ(c->getHeaderView()->parentWidget(), c->getBaseView());
  EXPECT_EQ(c->getContainerView()->parentWidget(), c->getBaseView());
  EXPECT_TRUE(c->headerTitle()->ignoreMouseEvents());
  EXPECT_EQ(c->headerTitleText(), "Mixes");
  EXPECT_TRUE(dynamic_cast<MixesContent*>(c->getContentView()));
  // The content fills the container (sizable both ways).
  EXPECT_EQ(c->getContentView()->geometry(), c->getContainerView()->rect());
  // The window is made on the first detach. Until then there is none, and the panel can't be
  // pinned.
  EXPECT_EQ(c->separateWindow(), nullptr);
  EXPECT_FALSE(c->isPinnable());
}

TEST(SeparablePanel, DetachingUnderAStoredPinMakesAFloatingPanel) {
  // The key is "isAlwaysOnTop " followed by the title, and it must be stored before the detach
  // that reads it. The detach passes false as its default, so a pinned result proves that the
  // stored value wins.
  Defaults().set("isAlwaysOnTop Mixes", Value(true));
  auto c = Panel<MixesContent>("Mixes");
  c->showInSeparateWindow(QSize(100, 100), false);
  ZeloHudWindow* w = c->separateWindow();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isPanel());
  EXPECT_TRUE(c->isAlwaysOnTop());
  // Header and container both take the floating colour while pinned, so the panel looks like one
  // surface.
  EXPECT_EQ(c->getHeaderView()->backgroundColor(), Color::floatingWindowColor());
  EXPECT_EQ(c->getContainerView()->backgroundColor(), Color::floatingWindowColor());
  EXPECT_EQ(w->windowTitle(), "Mixes");
  EXPECT_EQ(w->frameAutosaveName(), "Mixes");
  EXPECT_EQ(c->alwaysOnTopAutosaveName(), "isAlwaysOnTop Mixes");
  EXPECT_TRUE(c->isPinnable());
  EXPECT_TRUE(c->thumbTackButtonView()->isChecked());
  // Detaching moves the base view itself into the new window, so its top-level widget is now that
  // window.
  EXPECT_EQ(c->getBaseView()->window(), w);
  // Unpinning is stored and gives the header its own colour back.
  c->thumbTackButtonView()->click();
  EXPECT_FALSE(c->isAlwaysOnTop());
  // The fallback passed here is true, so a missing key would read as true and fail. False shows
  // that the click really wrote the new state.
  EXPECT_FALSE(Defaults().boolValue("isAlwaysOnTop Mixes", true));
  EXPECT_EQ(c->getHeaderView()->backgroundColor(), c->nonPanelBackgroundColor());
  Defaults().remove("isAlwaysOnTop Mixes");
}

TEST(SeparablePanel, WithoutAStoredPinTheDefaultDecides) {
  // With both keys gone, the second argument of showInSeparateWindow decides: true floats the
  // first panel, false leaves the second one plain.
  Defaults().remove("isAlwaysOnTop Cue List");
  Defaults().remove("isAlwaysOnTop Patch");
  auto floating = Panel<MixesContent>("Cue List");
  floating->showInSeparateWindow(QSize(), true);
  EXPECT_TRUE(floating->isAlwaysOnTop());
  EXPECT_EQ(floating->getHeaderView()->backgroundColor(), Color::floatingWindowColor());
  auto plain = Panel<PatchContent>("Patch");
  plain->showInSeparateWindow(QSize(), false);
  EXPECT_FALSE(plain->isAlwaysOnTop());
  EXPECT_NE(plain->getHeaderView()->backgroundColor(), Color::floatingWindowColor());
  // Falling back to the default must not store it, or a later change of the default would have no
  // effect on this title.
  EXPECT_FALSE(Defaults().contains("isAlwaysOnTop Cue List"));
}

TEST(SeparablePanel, FirstDetachGrowsToTheSmallestSizeAndShowsAfterItsFirstDisplay) {
  // A stored pin or a saved frame from an earlier run would decide the window's state or size in
  // place of the arguments, so both keys go first.
  Defaults().remove("isAlwaysOnTop Outputs");
  Defaults().remove("Window Frame Outputs");
  auto c = Panel<MixesContent>("Outputs");
  // The panel starts smaller than 480 x 360 in both directions, so the size found later can come
  // from the smallest size alone.
  c->getBaseView()->resize(200, 120);
  c->showInSeparateWindow(QSize(480, 360), false);
  ZeloHudWindow* w = c->separateWindow();
  ASSERT_TRUE(w);
  // The first display happens in the event loop. The window is transparent during it (0.0 is
  // recorded) and opaque afterwards, so both values can be checked once the events have run.
  QApplication::processEvents();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->contentView()->size(), QSize(480, 360)) << "the content keeps the size under the title strip";
  ASSERT_TRUE(c->opacityAtFirstDisplay());
  EXPECT_EQ(*c->opacityAtFirstDisplay(), 0.0);
  EXPECT_EQ(w->windowOpacity(), 1.0);
  // Detaching again reuses the window.
  QWidget root;
  root.resize(600, 400);
  c->showInRootView(&root, QPoint(0, 0));
  // Attaching hides the window but keeps it alive, which is why the same pointer can still be used
  // and compared after the second detach.
  EXPECT_FALSE(w->isVisible());
  c->showInSeparateWindow(QSize(10, 10), false);
  EXPECT_EQ(c->separateWindow(), w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(c->getBaseView()->window(), w);
}

TEST(SeparablePanel, DetachingEndsEditingInTheWindowItLeaves) {
  auto c = Panel<MixesContent>("Editing");
  QWidget host;
  host.resize(400, 300);
  c->showInRootView(&host, QPoint(0, 0));
  auto* field = new QLineEdit(c->getContentView());
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  // Without an active window and a focused field there would be no edit to end, so the focus is
  // asserted before the key is typed.
  host.activateWindow();
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  QTest::keyClick(field, Qt::Key_7);
  int finished = 0;
  // Connected after the typing, so the counter sees what the detach causes. Exactly one signal is
  // expected: the edit is neither dropped nor ended twice.
  QObject::connect(field, &QLineEdit::editingFinished, [&] { ++finished; });
  c->showInSeparateWindow(QSize(), false);
  EXPECT_EQ(finished, 1) << "the edit ended as the panel left the window";
  Defaults().remove("isAlwaysOnTop Editing");
}

TEST(SeparablePanel, AttachingReplacesAPanelOfTheSameKind) {
  auto first = Panel<MixesContent>("Mixes A");
  auto second = Panel<MixesContent>("Mixes B");
  auto other = Panel<PatchContent>("Patch");
  QWidget root;
  root.resize(600, 400);
  // The return value is the content view of the panel that gave way, or null if none did.
  EXPECT_EQ(first->showInRootView(&root, QPoint(10, 20)), nullptr);
  // The panel fills the root from the given origin to the far corner: 600 - 10 = 590 wide and 380
  // high.
  EXPECT_EQ(first->getBaseView()->geometry(), QRect(10, 20, 590, 380));
  EXPECT_EQ(other->showInRootView(&root, QPoint(0, 0)), nullptr) << "another kind stays";
  EXPECT_EQ(first->getBaseView()->parentWidget(), &root);
  EXPECT_EQ(second->showInRootView(&root, QPoint(0, 0)), first->getContentView());
  // The replaced panel's base view leaves the root without being destroyed; it is attached again
  // to the splitter further down.
  EXPECT_EQ(first->getBaseView()->parentWidget(), nullptr);
  EXPECT_EQ(second->getBaseView()->parentWidget(), &root);
  EXPECT_EQ(other->getBaseView()->parentWidget(), &root);
  // Attached again where it is, nothing gives way.
  EXPECT_EQ(second->showInRootView(&root, QPoint(0, 0)), nullptr);
  // A split view keeps its own layout.
  QSplitter split;
  split.resize(300, 200);
  // The point (50, 50) has no say here, because a splitter places its children itself. Being its
  // first entry is what counts.
  first->showInRootView(&split, QPoint(50, 50));
  EXPECT_EQ(split.indexOf(first->getBaseView()), 0);
}

TEST(SeparablePanel, PanelViewsKeepTheirLeastSize) {
  auto c = Panel<MixesContent>("Sizes");
  VSeparableView* v = c->getBaseView();
  // The heights below build on a header of 20, which gives the panel a least height of 20 + 40 =
  // 60.
  ASSERT_EQ(c->getHeaderView()->height(), VSeparableController::kHeaderHeight);
  v->setFrame(QRect(0, 0, 200, 100));
  EXPECT_EQ(v->height(), 100);
  v->setFrame(QRect(0, 0, 200, 10));
  EXPECT_EQ(v->height(), 60);
  // The explicit minimum of 80 now outranks the built-in 60, so a request for 70 gives 80.
  v->setMinHeight(80);
  v->setFrameSize(QSize(200, 70));
  EXPECT_EQ(v->height(), 80);
  v->setMinWidth(250);
  // Each direction is limited on its own: the width 100 rises to 250, while the height 100 is
  // above its limit and stays.
  v->setFrameSize(QSize(100, 100));
  EXPECT_EQ(v->size(), QSize(250, 100));
  v->setFrame(QRect(0, 0, 300, 90));
  EXPECT_EQ(v->size(), QSize(300, 90));
  // Any resize keeps the least height.
  v->resize(300, 5);
  EXPECT_EQ(v->height(), 80);
}

TEST(SeparablePanel, HidingTheHeaderInlineAndDetached) {
  auto inlinePanel = Panel<MixesContent>("Inline");
  VSeparableView* base = inlinePanel->getBaseView();
  base->resize(300, 200);
  // Inline, the base view gives up the header's 20 (200 to 180) and the container keeps its height
  // of 180, moving up to y = 0.
  inlinePanel->hideHeaderView(true);
  EXPECT_TRUE(inlinePanel->getHeaderView()->isHidden());
  EXPECT_EQ(base->height(), 180);
  EXPECT_EQ(inlinePanel->getContainerView()->geometry(), QRect(0, 0, 300, 180));
  // Showing the header again doesn't grow the base view back. It stays at 180 and the container
  // pays for the header: y = 20, height 160.
  inlinePanel->hideHeaderView(false);
  EXPECT_FALSE(inlinePanel->getHeaderView()->isHidden());
  EXPECT_EQ(base->height(), 180);
  EXPECT_EQ(inlinePanel->getContainerView()->geometry(), QRect(0, 20, 300, 160));

  Defaults().remove("isAlwaysOnTop Detached");
  auto detached = Panel<MixesContent>("Detached");
  detached->showInSeparateWindow(QSize(320, 240), false);
  ZeloHudWindow* w = detached->separateWindow();
  ASSERT_TRUE(w);
  QApplication::processEvents();
  // Both sizes are taken after the first display has settled. In a window, unlike inline, hiding
  // the header changes no outer size and the container grows over the whole content instead.
  const QSize window = w->size();
  const QSize content = w->contentView()->size();
  detached->hideHeaderView(true);
  QApplication::processEvents();
  EXPECT_EQ(w->size(), window);
  EXPECT_EQ(detached->getBaseView()->size(), content);
  EXPECT_EQ(detached->getContainerView()->geometry(), QRect(QPoint(0, 0), content));
  // A window made later takes the hidden header too.
  auto later = Panel<MixesContent>("Detached later");
  // No window exists yet, so the hidden state has to outlast the detach and must not be reset by
  // the window's setup.
  later->hideHeaderView(true);
  later->showInSeparateWindow(QSize(200, 150), false);
  EXPECT_TRUE(later->getHeaderView()->isHidden());
  Defaults().remove("isAlwaysOnTop Detached later");
}

TEST(SeparablePanel, InsetViewDrawsItsBoxOnceAndPartsInsideTheBorder) {
  auto c = Panel<MixesContent>("Inset");
  c->setIsInsetView();
  VSeparableView* v = c->getBaseView();
  v->resize(200, 120);
  // Content and header are hidden so that they don't paint over the box under test.
  c->getContentView()->hide();
  c->getHeaderView()->hide();
  (void)v->grab();
  EXPECT_EQ(v->lastDraw(), "inset-cached");
  ASSERT_TRUE(v->backgroundImg());
  // The image is kept as a pointer so that the partial draw can be shown to reuse it and not to
  // build a new one.
  const StretchImage* cached = v->backgroundImg();
  QImage part(v->size(), QImage::Format_ARGB32_Premultiplied);
  // The region from (20, 20) to (60, 50) lies well inside the 200 x 120 view and touches no
  // border, which selects the partial path.
  v->render(&part, QPoint(), QRegion(20, 20, 40, 30));
  EXPECT_EQ(v->lastDraw(), "inset-part");
  EXPECT_EQ(v->backgroundImg(), cached);
  v->resize(220, 120);
  (void)v->grab();
  // A new size makes the cached image stale, so the next full draw must replace it. The width is
  // compared and not the pointer, since a new image may get the old address.
  EXPECT_NE(v->backgroundImg()->width(), 200);
}

}  // namespace
