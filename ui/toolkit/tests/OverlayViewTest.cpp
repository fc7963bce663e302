// The callout overlay offscreen: where it opens, its message field and
// scroll view, the row of buttons, the suppression of a message for the
// run, the flash, Esc, and the layout formulas on their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudScrollView.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/WindowAdditions.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace {

using namespace zelo;

// A themed window with one control at (40, 30), 120 x 24.
struct Window {
  // Built afresh in each test that needs a parent. The wait uses EXPECT, because a constructor
  // cannot contain gtest's fatal ASSERT checks.
  Window() {
    w.setObjectName("overlayParent");
    w.resize(400, 300);
    control = new QWidget(w.contentView());
    control->setGeometry(40, 30, 120, 24);
    // Moved off the screen's origin, so that a mix-up of window and screen coordinates would show
    // in the positions.
    w.move(50, 60);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  }
  ZeloHudWindow w;
  QWidget* control;
};

TEST(OverlayLayout, ButtonsShareTheWidestWidthAndSpreadOverTheOverlay) {
  struct Case {
    const char* what;
    std::vector<double> widths;
    double overlay;
    double width;                 // every button's
    std::vector<double> xs;
    double overlayAfter;
  };
  // Every button takes the widest width, with 20 between buttons and 12 at both ends: three of 60
  // need 180 + 40 + 24 = 244. Spare room is split into one gap more than there are buttons. In the
  // first case the gap is 14, so x starts at 12 + 14 = 26 and moves on by 60 + 20 + 14 = 94.
  const Case cases[] = {
      {"three in 300: gap (300 - 244) / 4 = 14", {40, 60, 50}, 300, 60, {26, 120, 214}, 300},
      {"exactly fitting: no gap", {40, 60, 50}, 244, 60, {12, 92, 172}, 244},
      {"too wide: the overlay grows to the needed width", {100, 120}, 200, 120, {12, 152}, 284},
      {"one button: gap (100 - 64) / 2 = 18", {40}, 100, 40, {30}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Size2D> sizes;
    for (double w : c.widths) sizes.push_back({w, 40});
    const OverlayButtonRow row = LayoutOverlayButtons(sizes, c.overlay);
    EXPECT_EQ(row.overlayWidth, c.overlayAfter);
    // An exact fit does not count as widened; the flag is set just when the overlay's width has
    // changed.
    EXPECT_EQ(row.widened, c.overlayAfter != c.overlay);
    ASSERT_EQ(row.frames.size(), c.xs.size());
    for (size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_EQ(row.frames[i].x, c.xs[i]) << i;
      EXPECT_EQ(row.frames[i].y, 8);
      EXPECT_EQ(row.frames[i].width, c.width);
    }
  }
  // Both sides have a minimum of 40, and larger sizes are kept as they are.
  EXPECT_EQ(OverlayButtonSize({30, 22}), (Size2D{40, 40}));
  EXPECT_EQ(OverlayButtonSize({90, 44}), (Size2D{90, 44}));
}

TEST(OverlayLayout, MessageFieldWidensForLongTextsAndScrollsWhenTall) {
  // The second argument is the length of the text. With 81 characters a field of 300 is widened to
  // 500, and the overlay adds 24 to the width and 72 to the height.
  OverlayMessageGeometry g = LayoutOverlayMessage({300, 20}, 81);
  EXPECT_EQ(g.field, (Size2D{500, 20}));
  EXPECT_FALSE(g.scrolls);
  EXPECT_EQ(g.overlay, (Size2D{524, 92}));
  // 80 characters are still short enough to keep the natural width, and a long text already wider
  // than 500 is not narrowed.
  EXPECT_EQ(LayoutOverlayMessage({300, 20}, 80).field.width, 300);
  EXPECT_EQ(LayoutOverlayMessage({620, 20}, 120).field.width, 620);
  // A height of 480 is too tall, so the content is cut to 200 and scrolls. Its width grows by 50,
  // from 240 to 290, and the overlay is again 24 and 72 larger.
  g = LayoutOverlayMessage({240, 480}, 40);
  EXPECT_TRUE(g.scrolls);
  EXPECT_EQ(g.content, (Size2D{290, 200}));
  EXPECT_EQ(g.overlay, (Size2D{314, 272}));
}

TEST(OverlayLayout, OriginNextToAControlOrUnderATab) {
  OverlayAnchor a;
  // The overlay's x is the control's middle, 100 + 81 / 2 = 140.5, cut to 140, and its y is the
  // lower edge, 200 + 30 = 230. When just 12 of the control's height can be seen, y is 212.
  a.control = {100, 200, 81, 30};
  a.window = {50, 150, 400, 300};
  a.visibleHeight = 30;
  EXPECT_EQ(OverlayOriginNextTo(a), (Point2D{140, 230}));
  a.visibleHeight = 12;  // partly scrolled out of sight
  EXPECT_EQ(OverlayOriginNextTo(a), (Point2D{140, 212}));
  // For a hidden control the visible height is ignored and the full height of 30 counts again.
  a.hidden = true;
  EXPECT_EQ(OverlayOriginNextTo(a), (Point2D{140, 230}));
  // A control that nearly fills its window: 25 below its top.
  a.control = {52, 160, 395, 270};
  // 395 x 270 in a window of 400 x 300 counts as nearly filling it. The lower edge would leave no
  // room inside the window, so y is 160 + 25 = 185, while x is still the middle.
  EXPECT_EQ(OverlayOriginNextTo(a), (Point2D{52 + 197, 185}));
  // The tab's own x, 120, is used as given. The label height of 18 and 10 more are added to the y
  // found for the tab view: 170 + 100 = 270 in the first case, 160 + 25 = 185 in the second.
  EXPECT_EQ(OverlayOriginAtTab({60, 170, 300, 100}, {50, 150, 400, 300}, 120, 18), (Point2D{120, 270 + 28}));
  EXPECT_EQ(OverlayOriginAtTab({52, 160, 395, 270}, {50, 150, 400, 300}, 120, 18), (Point2D{120, 185 + 28}));
}

TEST(OverlayView, OpensUnderTheMiddleOfItsControlAsAChildWindow) {
  // Suppressed messages are remembered for the whole run, across tests, so tests that expect an
  // overlay begin with an empty table.
  OverlayView::resetSuppressionTable();
  Window win;
  OverlayView* o = OverlayView::addOverlayViewWithTitle(std::string("No outputs are configured."), win.control);
  ASSERT_TRUE(o);
  QWidget* child = o->overlayWindow();
  ASSERT_TRUE(child);
  // The overlay sits in a window of its own that still has the themed window as its parent.
  EXPECT_EQ(child->parentWidget(), &win.w);
  EXPECT_TRUE(child->isWindow());
  EXPECT_TRUE(child->isVisible());
  EXPECT_TRUE(HasOverlayView(&win.w));
  const QPoint control = win.control->mapToGlobal(QPoint(0, 0));
  // The control is 120 x 24, so the middle of its lower edge is 60 right of and 24 below its
  // origin. That origin is asked for in screen coordinates, since the window system may not place
  // the window exactly where it was told to.
  EXPECT_EQ(child->pos(), QPoint(control.x() + 60, control.y() + 24));
  // The message at (12, 56) above the bottom edge, the overlay 24 wider and
  // 72 higher than it.
  QLabel* field = o->messageField();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), "No outputs are configured.");
  EXPECT_EQ(o->width(), field->width() + 24);
  EXPECT_EQ(o->height(), field->height() + 72);
  // QRect::bottom() is the last row inside the rectangle, hence the 1 added to get the edge
  // itself.
  EXPECT_EQ(field->geometry().bottom() + 1, o->height() - 56);
  EXPECT_EQ(field->x(), 12);
  EXPECT_EQ(child->size(), o->size());
  EXPECT_EQ(o->scrollView(), nullptr);
  // The body is dark, the corner left of the pointer is clear.
  const QImage image = o->grab().toImage();
  // Read halfway across and 20 above the lower edge, a point inside the body.
  EXPECT_GT(image.pixelColor(o->width() / 2, o->height() - 20).alpha(), 150);
  EXPECT_LT(image.pixelColor(o->width() / 2, o->height() - 20).lightness(), 80);
  EXPECT_EQ(image.pixelColor(o->width() - 2, 2).alpha(), 0);
}

TEST(OverlayView, NoOverlayWithoutATitleOrAWindow) {
  Window win;
  // The two absent titles are spelled with their types to reach both overloads. Absent differs
  // from empty: an empty string does open an overlay, as a later test shows.
  EXPECT_EQ(OverlayView::addOverlayViewWithTitle(std::optional<std::string>(), win.control), nullptr);
  EXPECT_EQ(OverlayView::addOverlayViewWithTitle(AttributedStringRef(), win.control), nullptr);
  QWidget loose;
  // A widget without a parent and a null widget both give no overlay, so the result has to be
  // checked before use.
  EXPECT_EQ(OverlayView::addOverlayViewWithTitle(std::string("Hi"), &loose), nullptr);
  EXPECT_EQ(OverlayView::addOverlayViewWithTitle(std::string("Hi"), nullptr), nullptr);
  EXPECT_FALSE(HasOverlayView(&win.w));
}

TEST(OverlayView, LongAndTallMessages) {
  OverlayView::resetSuppressionTable();
  Window win;
  // 81 characters, one more than the limit of 80. The letter is narrow, so the text by itself
  // stays under 500 and the field is widened to exactly that.
  OverlayView* wide = OverlayView::addOverlayViewWithTitle(std::string("i") + std::string(80, 'i'), win.control);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->messageField()->width(), 500);
  EXPECT_EQ(wide->width(), 524);
  std::string tall;
  // 41 lines in all are taller than the 200 that can be shown, so the message moves into a scroll
  // view.
  for (int i = 0; i < 40; ++i) tall += "line " + std::to_string(i) + "\n";
  tall += "last line";
  OverlayView* scrolled = OverlayView::addOverlayViewWithTitle(tall, win.control);
  ASSERT_TRUE(scrolled);
  HudScrollView* scroll = scrolled->scrollView();
  ASSERT_TRUE(scroll);
  EXPECT_GT(scrolled->messageField()->height(), 200);
  EXPECT_EQ(scroll->widget(), scrolled->messageField());
  EXPECT_EQ(scroll->height(), 200);
  // The sums are those of the layout formulas: 50 more than the field for the scroll view, then 24
  // more for the overlay, and 200 + 72 = 272 for the height.
  EXPECT_EQ(scroll->width(), scrolled->messageField()->width() + 50);
  EXPECT_EQ(scrolled->height(), 272);
  EXPECT_EQ(scrolled->width(), scroll->width() + 24);
  // Peers and profiles name things: a title of any length is shown.
  EXPECT_TRUE(OverlayView::addOverlayViewWithTitle(std::string(20000, 'y'), win.control));
  EXPECT_TRUE(OverlayView::addOverlayViewWithTitle(std::string(), win.control));
}

TEST(OverlayView, ButtonRowAndTheSuppressionButtonFirst) {
  OverlayView::resetSuppressionTable();
  Window win;
  OverlayView* o = OverlayView::addOverlayViewWithTitle(std::string("Bounds are too far apart."), win.control);
  ASSERT_TRUE(o);
  int pressed = -1;
  // The number given here comes back as the button's tag property, so one action can serve several
  // buttons.
  HudButton* later = o->addButtonWithTitle("Later", 3, [&](HudButton* b) { pressed = b->property("tag").toInt(); });
  // Asked for after "Later" was added, yet the suppression button takes the first place in the
  // row.
  o->setShowsSuppressionButton(true);
  HudButton* ok = o->addOkButton();
  const std::vector<HudButton*> row = o->buttons();
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[0]->text(), OverlayView::kSuppressionTitle);
  EXPECT_EQ(row[1], later);
  EXPECT_EQ(row[2], ok);
  // Each button is dark, as wide as the widest, 40 high at least, 8 above
  // the bottom edge, the overlay widened to hold them with 20 between.
  for (HudButton* b : row) {
    EXPECT_EQ(b->hudButtonType(), uint32_t(HudButtonDark));
    // Adding a button lays out the whole row again, so buttons added earlier have changed size and
    // place by now.
    EXPECT_EQ(b->width(), row[0]->width());
    EXPECT_GE(b->height(), 40);
    EXPECT_EQ(b->geometry().bottom() + 1, o->height() - 8);
  }
  EXPECT_GE(row[0]->width(), row[2]->sizeHint().width());
  // The three buttons need more room than the short message, so there is no spare gap: the row
  // starts at the plain margin of 12 and the overlay ends 12 after the last button.
  EXPECT_EQ(row[0]->x(), 12);
  EXPECT_EQ(row[1]->x(), row[0]->x() + row[0]->width() + 20);
  EXPECT_EQ(o->width(), row[2]->geometry().right() + 1 + 12);
  // The window has to grow along with the overlay, or the widened row would be cut off.
  EXPECT_EQ(o->overlayWindow()->width(), o->width());
  // "Later" and "OK" answer Esc; a press reaches the action with the tag.
  EXPECT_EQ(later->shortcut(), QKeySequence(Qt::Key_Escape));
  EXPECT_EQ(ok->shortcut(), QKeySequence(Qt::Key_Escape));
  // pressed started at -1, so the 3 can come from nothing but this click.
  later->click();
  EXPECT_EQ(pressed, 3);
}

TEST(OverlayView, DontShowThisAgainSilencesTheMessageForTheRun) {
  OverlayView::resetSuppressionTable();
  Window win;
  std::string tall;
  // Tall enough for a scroll view, so suppression is tried with the message in both places.
  for (int i = 0; i < 40; ++i) tall += "row\n";
  for (const std::string& message : {std::string("Settings restored from archive"), tall}) {
    OverlayView* o = OverlayView::addOverlayViewWithTitle(message, win.control);
    ASSERT_TRUE(o);
    o->setShowsSuppressionButton(true);
    // The suppression button is the first in the row. The click closes the overlay, so o is not
    // used after it.
    o->buttons().front()->click();
    // Closing work that the click has put in the event queue gets its turn here, before the window
    // is asked about overlays.
    QApplication::processEvents();
    EXPECT_TRUE(OverlayView::isSuppressed(message));
    EXPECT_FALSE(HasOverlayView(&win.w));
    // The message text is the key: the same text is refused with a null result, while another one
    // still opens after the loop.
    EXPECT_EQ(OverlayView::addOverlayViewWithTitle(message, win.control), nullptr);
  }
  EXPECT_TRUE(OverlayView::addOverlayViewWithTitle(std::string("Another note"), win.control));
}

TEST(OverlayView, FlashesFiveTimesThenStaysWhite) {
  OverlayView::resetSuppressionTable();
  Window win;
  OverlayView* o = OverlayView::addOverlayViewWithTitle(std::string("Look here"), win.control);
  ASSERT_TRUE(o);
  o->setFlashCount(10);
  EXPECT_FALSE(o->flashTimerRunning()) << "the timer starts at the next draw";
  (void)o->grab();
  ASSERT_TRUE(o->flashTimerRunning());
  EXPECT_EQ(o->flashTimerInterval(), 200);
  int dim = 0, ticks = 0;
  // The ticks are called by hand and no events run in between, so the real timer cannot add any.
  // The limit of 20 ends the loop if the flash does not.
  while (o->flashTimerRunning() && ticks < 20) {
    o->flash();
    ++ticks;
    if (o->frameAlpha() == 0.5) ++dim;
  }
  // Each tick uses up one count and the frame changes between dim and bright, so a count of 10
  // gives five dim ticks and ends bright at 0.8.
  EXPECT_EQ(ticks, 10);
  EXPECT_EQ(dim, 5);
  EXPECT_EQ(o->flashCount(), 0);
  EXPECT_EQ(o->frameAlpha(), 0.8);
  // The real timer ends it too.
  o->setFlashCount(2);
  (void)o->grab();
  // Two ticks of 200 ms take about 0.4 s; the 10 s are just an upper limit for a slow machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !o->flashTimerRunning(); }, 10000));
  EXPECT_EQ(o->frameAlpha(), 0.8);
}

TEST(OverlayView, EscInTheParentWindowClosesTheOverlayAndNothingElse) {
  OverlayView::resetSuppressionTable();
  Window win;
  win.w.setIsPanel(true);  // a panel hides on Esc when no overlay is open
  OverlayView* o = OverlayView::addOverlayViewWithTitle(std::string("Note"), win.control);
  ASSERT_TRUE(o);
  o->addOkButton();
  // The key goes to the parent, which has to use it up on the overlay: if it were also taken as
  // the panel's own Esc, the window would hide.
  QTest::keyClick(&win.w, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(HasOverlayView(&win.w));
  EXPECT_TRUE(win.w.isVisible());
  // Esc in the overlay's own window presses its OK button.
  o = OverlayView::addOverlayViewWithTitle(std::string("Note"), win.control);
  ASSERT_TRUE(o);
  o->addOkButton();
  // Here the key reaches the overlay's window, where it is the shortcut of the OK button.
  QTest::keyClick(o->overlayWindow(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(HasOverlayView(&win.w));
  EXPECT_TRUE(win.w.isVisible());
}

TEST(OverlayView, UnderATabAndCentredInTheWindow) {
  OverlayView::resetSuppressionTable();
  ZeloHudWindow w;
  w.resize(500, 400);
  auto* layout = new QVBoxLayout(w.contentView());
  // Without margins the tab view fills the window's content, which leads to the placement for
  // views that nearly fill their window.
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tabs = new HudTabView;
  tabs->addItem(new QWidget, std::make_unique<HudTabViewItem>(QVariant(0), "General"));
  tabs->addItem(new QWidget, std::make_unique<HudTabViewItem>(QVariant(1), "Network"));
  // Adding the view to the layout gives it a parent, which then owns it.
  layout->addWidget(tabs);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The label's rectangle is known once the tab bar has drawn it, so a draw is forced before the
  // overlay is placed by it.
  tabs->tabBar()->repaint();
  OverlayView* o = OverlayView::addOverlayViewWithTitle(std::string("Settings restored"), tabs);
  ASSERT_TRUE(o);
  o->showAtTabViewItem(tabs, 1);
  const Rect2D label = tabs->item(1)->lastKnownLabelRect();
  ASSERT_FALSE(label.isEmpty());
  const QPoint bar = tabs->tabBar()->mapToGlobal(QPoint(0, 0));
  const QPoint view = tabs->mapToGlobal(QPoint(0, 0));
  // The label's rectangle is relative to the tab bar, so the bar's screen position is added. The
  // vertical position below starts from the tab view instead.
  EXPECT_EQ(o->overlayWindow()->x(), int(bar.x() + label.x + label.width / 2));
  // The tab view nearly fills its window: 25 below its top, then the
  // label's height and 10 more.
  EXPECT_EQ(o->overlayWindow()->y(), int(view.y() + 25 + label.height + 10));
  o->centerInWindow();
  EXPECT_TRUE(o->isCenteredInWindow());
  // Centring is measured against the window with its frame, not just its contents.
  const QRect f = w.frameGeometry();
  EXPECT_EQ(o->overlayWindow()->x(), f.x() + (f.width() - o->overlayWindow()->width()) / 2);
}

TEST(OverlayView, SetTitleReplacesTheMessageInWhite) {
  OverlayView::resetSuppressionTable();
  Window win;
  OverlayView* o = OverlayView::addOverlayViewWithTitle(std::string("First"), win.control);
  ASSERT_TRUE(o);
  o->setTitle("Second");
  EXPECT_EQ(o->messageText(), "Second");
  // The field is drawn once before its palette is read, so the colour checked is the one in place
  // after drawing.
  o->messageField()->grab();
  EXPECT_EQ(o->messageField()->palette().color(QPalette::WindowText), QColor(Qt::white));
}

}  // namespace
