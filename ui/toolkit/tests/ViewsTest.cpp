// View helpers, the themed scroll and clip views and the header view,
// offscreen, read back from grab() where the look is the point.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "ui/toolkit/ContextualMenuCursor.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudHeaderView.h"
#include "ui/toolkit/HudScrollView.h"
#include "ui/toolkit/UIDrawThrottle.h"
#include "ui/toolkit/ViewHelpers.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace {

using namespace zelo;

// Fills the shared keyed manager with the two theme singletons. The registration outlasts the test
// that makes it, so each test that looks a theme up by key calls this first and does not lean on
// the order of tests.
void RegisterThemes() {
  auto& themes = HudThemeManager::keyedManager();
  themes.setTheme(ZeloHudPanelTheme::instance(), "flatTheme");
  themes.setTheme(ZeloHudTheme::instance(), "gradientTheme");
}

// A panel with a colour of its own.
class ColouredPanel : public QWidget, public BackgroundColorProtocol {
 public:
  using QWidget::QWidget;
  ColorRef backgroundColor() const override { return colour; }
  void setBackgroundColor(const ColorRef& c) override { colour = c; }
  // Fixed at true, and the setter below ignores its argument, so no call can switch this panel's
  // background off in the middle of a test.
  bool drawsBackground() const override { return true; }
  void setDrawsBackground(bool) override {}
  ColorRef colour;
};

// Checks the upward colour search in both outcomes: no ancestor has a colour and the theme
// supplies one, or a ColouredPanel further up supplies its own.
TEST(ViewHelpers, SuperviewColourAndLayout) {
  QWidget top;
  auto* middle = new QWidget(&top);
  auto* leaf = new QWidget(middle);
  EXPECT_EQ(GetSuperviewColor(leaf), ZeloHudTheme::instance()->headerFillColor());
  // The two lookups fall back to different fills: GetSuperviewColor gives the header fill,
  // UseSuperviewColor the solid fill, because a plain QWidget has no colour of its own to set.
  EXPECT_EQ(UseSuperviewColor(leaf), ZeloHudTheme::instance()->normalSolidFill());  // nothing to take it
  ColouredPanel panel;
  panel.colour = Color::colorWithCalibratedRed(0.5, 0, 0, 1);
  auto* inner = new QWidget(&panel);
  // The scroll view is a grandchild of the panel. The plain widget between them has no colour, so
  // the search has to go past it.
  auto* scroll = new HudScrollView(inner);
  EXPECT_EQ(GetSuperviewColor(scroll), panel.colour);
  EXPECT_EQ(UseSuperviewColor(scroll), panel.colour);
  EXPECT_TRUE(scroll->drawsBackground());
  EXPECT_EQ(scroll->backgroundColor(), panel.colour);
  // The viewport covers the inside of the scroll view, so the colour has to reach it as well. The
  // cast gives null for any other viewport class, hence the assert before it is used.
  auto* clip = qobject_cast<ClipView*>(scroll->viewport());
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->backgroundColor(), panel.colour);
  EXPECT_TRUE(clip->isOpaque());
  // Opacity follows the background flag: a bare ClipView starts see-through and turns opaque once
  // it draws a background, while HudClipView is opaque from construction.
  ClipView plain;
  EXPECT_FALSE(plain.isOpaque());
  plain.setDrawsBackground(true);
  EXPECT_TRUE(plain.isOpaque());
  EXPECT_TRUE(HudClipView().isOpaque());

  QWidget parent;
  auto* child = new QWidget(&parent);
  child->setGeometry(10, 20, 50, 50);
  auto* grandchild = new QWidget(child);
  grandchild->setGeometry(3, 4, 5, 5);
  // Only the direct child gets new coordinates, 20 - 5 = 15. The grandchild keeps y = 4 because
  // its geometry is relative to the child, which carries it along.
  AdjustYpositionRecursively(&parent, -5);
  EXPECT_EQ(child->geometry(), QRect(10, 15, 50, 50));
  EXPECT_EQ(grandchild->geometry(), QRect(3, 4, 5, 5));
}

TEST(ViewHelpers, DumpOfWidgets) {
  QWidget box;
  box.setGeometry(0, 0, 200, 100);
  for (int k = 0; k < 5; ++k) (new QWidget(&box))->setGeometry(k * 30, 0, 20, 20);
  // The limit bounds the output: of five children, a limit of 3 lets two through, and the limit of
  // 1 further down lets none through.
  const std::string dump = DoDump(&box, 3, "");
  EXPECT_NE(dump.find("class: 'QWidget' frame: {{0, 0}, {200, 100}} maxXY 200.0,100.0"), std::string::npos) << dump;
  size_t children = 0;
  // Each search resumes one character past the last hit, so a child line is counted once and npos
  // ends the loop.
  for (size_t at = dump.find(" - class:"); at != std::string::npos; at = dump.find(" - class:", at + 1)) ++children;
  EXPECT_EQ(children, 2u) << dump;
  EXPECT_EQ(RecursiveDumpViews(&box).find(" - class"), std::string::npos);  // limit 1: no children
  // A null widget yields a fixed message instead of being dereferenced.
  EXPECT_EQ(DoDump(nullptr, 3, ""), "!!! attempt to dump nil layer\n");
}

// Renders the widget through grab(), which needs no visible window. The centre is worked out from
// the image and not from the widget, so it stays right when the device pixel ratio is not 1, and
// it keeps clear of frames and focus rings at the edges.
QColor CentrePixel(QWidget& w) {
  const QImage img = w.grab().toImage();
  return img.pixelColor(img.width() / 2, img.height() / 2);
}

TEST(HudScrollView, BlendsWithItsPanelAndFrames) {
  RegisterThemes();
  ColouredPanel panel;
  panel.colour = Color::colorWithCalibratedRed(0.2, 0.4, 0.6, 1);
  panel.resize(120, 120);
  auto* scroll = new HudScrollView(&panel);
  scroll->setGeometry(10, 10, 100, 100);
  // With both bars off, the viewport fills the scroll view and nothing else can lie under the
  // sampled pixel.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(CentrePixel(*scroll), ToQColor(panel.colour));
  // The same scroll view under a parent without a colour has to paint the theme's header fill
  // instead.
  QWidget bare;
  bare.resize(120, 120);
  auto* plain = new HudScrollView(&bare);
  plain->setGeometry(0, 0, 100, 100);
  plain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  plain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(CentrePixel(*plain), ToQColor(ZeloHudTheme::instance()->headerFillColor()));
  EXPECT_EQ(plain->themeKey(), "gradientTheme");
  EXPECT_NE(plain->description().indexOf("{{0, 0}, {100, 100}}"), -1);
}

// Moves focus into the scroll view's content, out to a sibling and back, and checks that the
// ring's state and colour follow each time.
TEST(HudScrollView, FocusRingFollowsFocusInside) {
  RegisterThemes();
  ZeloHudWindow w;
  auto* layout = new QVBoxLayout(w.contentView());
  auto* scroll = new HudScrollView;
  auto* inside = new QLineEdit;
  scroll->setWidget(inside);
  auto* outside = new QLineEdit;
  layout->addWidget(scroll);
  layout->addWidget(outside);
  scroll->setEnableDrawFocusRing(true);
  w.show();
  w.activateWindow();
  // Qt hands out keyboard focus only in an active window, so the setFocus() calls below would have
  // no effect if this wait were skipped.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  const HudThemeRef t = HudThemeManager::keyedManager().theme("gradientTheme");
  inside->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(scroll->shouldDrawFocusRing());
  EXPECT_EQ(scroll->focusRingColor(), t->strokeColor());
  const QImage ring = scroll->grab().toImage();
  // Samples the left edge at half height, where the ring runs straight and no corner can blur the
  // colour.
  EXPECT_EQ(ring.pixelColor(0, ring.height() / 2), ToQColor(t->strokeColor()));
  outside->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(scroll->shouldDrawFocusRing());
  EXPECT_EQ(scroll->focusRingColor(), t->darkStrokeColor());
  inside->setFocus();
  QApplication::processEvents();
  // The field inside has focus again, which would give the normal stroke colour, so a dark result
  // can only come from this flag.
  scroll->setFocusRingAlwaysDark(true);
  EXPECT_EQ(scroll->focusRingColor(), t->darkStrokeColor());
}

// Delegate that counts what reaches it. Being a QObject, its destruction can be noticed, which the
// last part of the test below relies on.
struct Taker : QObject, MouseDownDelegate, DragDestinationDelegate {
  int downs = 0, enters = 0;
  void mouseDown(QMouseEvent*) override { ++downs; }
  // The returned action has to come back as the drop action of the event, where the test reads it.
  Qt::DropAction draggingEntered(QDragEnterEvent*) override {
    ++enters;
    return Qt::CopyAction;
  }
  bool prepareForDragOperation(QDropEvent*) override { return true; }
  bool performDragOperation(QDropEvent*) override { return true; }
};

// Runs the same events through three states: no delegate, a live one, and one destroyed while
// still set.
TEST(HudScrollView, EventDelegateTakesPressesAndDrops) {
  HudScrollView scroll;
  scroll.resize(100, 100);
  QMimeData mime;
  mime.setText("clip");
  // Events go to the viewport, since that is the widget under the pointer in a Qt scroll area.
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(scroll.viewport(), &enter);
  EXPECT_FALSE(enter.isAccepted());  // refused without a delegate
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(scroll.viewport(), &press);  // Qt's handling
  Taker taker;
  scroll.setEventDelegate(&taker);
  QDragEnterEvent again(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(scroll.viewport(), &again);
  EXPECT_TRUE(again.isAccepted());
  EXPECT_EQ(again.dropAction(), Qt::CopyAction);
  QMouseEvent press2(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
  QApplication::sendEvent(scroll.viewport(), &press2);
  EXPECT_EQ(taker.downs, 1);
  EXPECT_EQ(taker.enters, 1);
  {
    // Goes out of scope at the end of the block without being unset, so the scroll view has to
    // notice by itself that it is gone.
    Taker gone;
    scroll.setEventDelegate(&gone);
  }
  QDragEnterEvent afterwards(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(scroll.viewport(), &afterwards);
  EXPECT_FALSE(afterwards.isAccepted());  // a delegate that is gone is never asked
}

// The theme of a scroller depends on the window it sits in, so a panel and an ordinary window
// exist side by side and must give different answers.
TEST(HudScroller, AsksTheFlatThemeInPanels) {
  RegisterThemes();
  ZeloHudWindow panel;
  panel.setIsPanel(true);
  auto* inPanel = new HudScrollView(panel.contentView());
  ZeloHudWindow window;
  auto* inWindow = new HudScrollView(window.contentView());
  // The cast is unchecked and holds only as long as HudScrollView installs HudScroller objects as
  // its bars.
  EXPECT_EQ(static_cast<HudScroller*>(inPanel->verticalScrollBar())->theme(), ZeloHudPanelTheme::instance());
  EXPECT_EQ(static_cast<HudScroller*>(inWindow->verticalScrollBar())->theme(), ZeloHudTheme::instance());
  // The scroll view's target still answers the application theme.
  EXPECT_EQ(theme(), ZeloHudTheme::instance());
}

// ---- Header ----

struct HeaderDelegate : QObject, DragFromProtocol, RightClickMenuProtocol {
  // Keeps the start point of each call, so a test can check both how often a drag was reported and
  // where it began.
  std::vector<QPointF> drags;
  QMenu menu;
  int menus = 0;
  void dragFromView(HudHeaderView*, const QPointF& from, QMouseEvent*) override { drags.push_back(from); }
  // Hands out a menu that the delegate itself owns, so the delegate has to live for as long as the
  // menu is showing.
  QMenu* menuForEvent(QContextMenuEvent*, HudHeaderView*) override {
    ++menus;
    return &menu;
  }
};

// Sends a move straight to the widget, past Qt's hit testing. In a move no button changes, hence
// NoButton, while the held ones go in buttons. An event starts out accepted, so false means that
// the handler ignored it.
bool Move(QWidget* w, QPointF p, Qt::MouseButtons buttons) {
  QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
  return e.isAccepted();
}

void Press(QWidget* w, QPointF p) {
  QMouseEvent e(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The distance is the sum of the horizontal and vertical parts from the press at (20, 10). A move
// to (25, 12) gives 7 and does nothing, (26, 12) gives 8 and starts the drag.
TEST(HudHeaderView, DragsStartAfterEightPoints) {
  HudHeaderView header;
  header.resize(200, 24);
  HeaderDelegate d;
  header.setDelegate(&d);
  Press(&header, {20, 10});
  Move(&header, {25, 12}, Qt::LeftButton);  // 5 + 2
  EXPECT_TRUE(d.drags.empty());
  Move(&header, {26, 12}, Qt::LeftButton);  // 6 + 2
  ASSERT_EQ(d.drags.size(), 1u);
  // The delegate gets the point of the press, not the point at which the threshold was reached.
  EXPECT_EQ(d.drags[0], QPointF(20, 10));
  // Once past the threshold, a further move is reported as well.
  Move(&header, {27, 12}, Qt::LeftButton);
  EXPECT_EQ(d.drags.size(), 2u);
  // Measured from the old press, the next move would be 81 points away and count as a drag. From
  // the new one it is 1.
  Press(&header, {100, 10});  // a new press starts over
  Move(&header, {101, 10}, Qt::LeftButton);
  EXPECT_EQ(d.drags.size(), 2u);
  HudHeaderView alone;
  Press(&alone, {20, 10});
  EXPECT_FALSE(Move(&alone, {40, 10}, Qt::LeftButton));  // no delegate: left to Qt
}

// A label in the header must not swallow presses, while a control such as a line edit must keep
// its own.
TEST(HudHeaderView, PressesOnLabelsAreTheHeaders) {
  QWidget window;
  window.resize(300, 60);
  auto* header = new HudHeaderView(&window);
  header->setGeometry(0, 0, 300, 30);
  auto* title = new QLabel("Layer 1", header);
  title->setGeometry(10, 5, 80, 20);
  auto* field = new QLineEdit(header);
  field->setGeometry(150, 5, 80, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(header->hitTest({20, 10}), header);
  EXPECT_EQ(header->hitTest({160, 10}), field);
  // x = 400 lies outside the 300 wide header, so nothing is hit.
  EXPECT_EQ(header->hitTest({400, 10}), nullptr);
  // Goes through the window handle, so that Qt picks the receiving widget. Sending the event to
  // the header directly would skip the very choice under test.
  QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(20, 10));
  // The header sits at the window's origin, so window and header coordinates are the same here.
  EXPECT_EQ(header->startPoint(), QPointF(20, 10));
  QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(160, 10));
  QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(160, 10));
  EXPECT_EQ(header->startPoint(), QPointF(20, 10));  // the field took it
  EXPECT_EQ(QApplication::focusWidget(), field);
}

// Reads the frame at x = 0 and the fill at the centre of a 100 by 20 header, then changes one flag
// at a time to see which of the two follows.
TEST(HudHeaderView, DrawingFrameAndZeroOpacity) {
  RegisterThemes();
  ZeloHudWindow window;
  auto* header = new HudHeaderView(window.contentView());
  header->resize(100, 20);
  EXPECT_EQ(header->frameColor(), ZeloHudTheme::instance()->darkStrokeColor());
  const QImage normal = header->grab().toImage();
  EXPECT_EQ(normal.pixelColor(50, 10), ToQColor(ZeloHudTheme::instance()->headerFillColor()));
  EXPECT_EQ(normal.pixelColor(0, 10), ToQColor(ZeloHudTheme::instance()->darkStrokeColor()));
  window.setIsPanel(true);
  EXPECT_EQ(header->frameColor(), ZeloHudTheme::instance()->darkerStrokeColor());
  EXPECT_EQ(header->grab().toImage().pixelColor(0, 10), ToQColor(ZeloHudTheme::instance()->darkerStrokeColor()));
  // Without a border the fill reaches the edge, so the frame pixel now has the header colour.
  header->setIsBorderless(true);
  EXPECT_EQ(header->grab().toImage().pixelColor(0, 10), ToQColor(ZeloHudTheme::instance()->headerFillColor()));
  // Nothing drawn, and no throttle call either.
  HudHeaderView clear;
  clear.resize(40, 20);
  clear.setIsZeroOpacity(true);
  // The percentage is global. It is put in force here so that draws are counted, and has to go
  // back to 0 below or later tests would be throttled.
  ThrottleActivePercentage = 50;
  ThrottleStartPass();
  const int32_t before = ProcessUiDrawThrottle().drawCounter();
  const QImage none = clear.grab().toImage();
  EXPECT_EQ(ProcessUiDrawThrottle().drawCounter(), before);
  clear.setIsZeroOpacity(false);
  clear.grab();
  // The same view drawn normally counts exactly once, which shows that the unchanged counter above
  // was due to the zero opacity flag.
  EXPECT_EQ(ProcessUiDrawThrottle().drawCounter(), before + 1);
  ThrottleActivePercentage = 0;
  EXPECT_NE(none.pixelColor(20, 10), ToQColor(ZeloHudTheme::instance()->headerFillColor()));
}

// Hovering hands the tip to the window and leaving takes it back. With a delegate set, entering
// also changes the cursor and a context menu event opens the delegate's menu.
TEST(HudHeaderView, HoverTipCursorAndMenu) {
  ZeloHudWindow window;
  auto* header = new HudHeaderView(window.contentView());
  header->resize(100, 20);
  header->setInfoBarToolTip(QString("Drag to copy the layer"));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Move(header, {10, 10}, Qt::NoButton);
  // Starts with a colour that is not null, so the null read afterwards must have been written by
  // the call.
  ColorRef colour = Color::whiteColor();
  EXPECT_EQ(window.toolTipInfo(&colour), QString("Drag to copy the layer"));
  EXPECT_EQ(colour, nullptr);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(header, &leave);
  EXPECT_FALSE(window.toolTipInfo(&colour));
  EXPECT_EQ(colour, nullptr);

  HeaderDelegate d;
  header->setDelegate(&d);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), header->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(header, &enter);
  EXPECT_EQ(header->cursor().shape(), ContextualMenuCursor().shape());
  // All bitmap cursors share one shape value, so the pixmap's cache key is compared to show that
  // it is the same picture.
  EXPECT_EQ(header->cursor().pixmap().cacheKey(), ContextualMenuCursor().pixmap().cacheKey());
  EXPECT_EQ(ContextualMenuCursor().shape(), Qt::BitmapCursor);  // the picture of the resources
  QEvent leave2(QEvent::Leave);
  QApplication::sendEvent(header, &leave2);
  EXPECT_EQ(header->cursor().shape(), Qt::ArrowCursor);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), header->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(header, &menu);
  EXPECT_EQ(d.menus, 1);
  // The menu is open although sendEvent() has already returned, so it has to be shown without
  // blocking.
  EXPECT_TRUE(d.menu.isVisible());
  d.menu.close();
}

}  // namespace
