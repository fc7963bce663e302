// The themed cells drawn by their widgets offscreen: what each look draws
// (read back from grab() where the pixels are the point, else from the
// cell's record of its last drawing) and how the look caches fill.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "testkit/WaitFor.h"
#include "ui/toolkit/HudBox.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudSegmentedCell.h"
#include "ui/toolkit/HudSliderCell.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/TextDrawing.h"

namespace {

using namespace zelo;

// Compares colours by value, where EXPECT_EQ on two references asks for the same object. A null on
// either side counts as different, so a colour that was never recorded fails the check instead of
// crashing it.
bool Same(const ColorRef& a, const ColorRef& b) { return a && b && a->isEqual(*b); }

// ZeloHudTheme is stored last and so becomes the default theme, which is why the tests below take
// their expected colours from its shared instance.
void RegisterThemes() {
  auto& themes = HudThemeManager::keyedManager();
  themes.setTheme(ZeloHudPanelTheme::instance(), "flatTheme");
  themes.setTheme(ZeloHudTheme::instance(), "gradientTheme");
}

// Stores the themes before each test and offers ways to make a widget or its cell draw at once. A
// test usually sets a state, draws, and then reads lastDraw(), which tells of the latest drawing
// only; after a change of state it has to draw again before reading.
class ThemedCells : public ::testing::Test {
 protected:
  void SetUp() override { RegisterThemes(); }
  // Rendering the widget is what refreshes the cell's record, so many callers ignore the returned
  // picture. The conversion gives pixel() plain, not premultiplied, colour values to compare.
  static QImage Grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32); }
  // Delivers an enter event directly, without a real pointer. No leave event follows, so the
  // widget counts as hovered for the rest of the test.
  static void Hover(QWidget& w) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&w, &e);
  }
  // The cell's own pixels, on a clear canvas (grab() paints the window
  // background under a widget).
  template <typename B>
  static QImage DrawOnClear(B& button) {
    // The widget's paint event is bypassed here, so the button's present state has to be brought
    // into the cell first.
    SyncButtonCell(button.cell(), button);
    QImage canvas(button.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    button.cell().drawWithFrame(p, ToRect2D(QRectF(button.rect())), CellViewOf(&button));
    return canvas;
  }
  // A picture of one colour, so that it does not matter which of its pixels is read back.
  static QImage Solid(int w, int h, QColor c) {
    QImage i(w, h, QImage::Format_ARGB32_Premultiplied);
    i.fill(c);
    return i;
  }
};

// ---- Buttons ----

TEST_F(ThemedCells, ADisabledButtonFadesItsImageAndGreysItsTitle) {
  HudButton b("Save");
  b.resize(90, 24);
  b.cell().imagePosition = kImageLeft;
  b.cell().setImage(Solid(12, 12, Qt::white));
  b.cell().setAttributedColor(Color::colorWithCalibratedRed(0.9, 0.1, 0.1, 1));  // a title colour of its own
  Grab(b);
  EXPECT_EQ(b.cell().lastDraw().imageFraction, 1.0);
  b.setEnabled(false);
  Grab(b);
  // Taken after the second drawing: the first, enabled one had the image at full strength, this
  // one has it at the theme's disabled alpha.
  const ButtonDrawTrace& t = b.cell().lastDraw();
  EXPECT_TRUE(t.imageDrawn);
  EXPECT_EQ(t.imageFraction, double(ZeloHudTheme::instance()->disabledAlphaValue()));
  EXPECT_TRUE(Same(t.titleColor, ZeloHudTheme::instance()->disabledTextColor())) << "whatever colour it had";
}

// The expected place is worked out again here from the measured text, so the test holds for
// whatever font the machine supplies. The title colour must be the very default text colour
// object, not just an equal one.
TEST_F(ThemedCells, AOneCharacterSymbolTitleIsCentredInTheDefaultTextColour) {
  HudButton b(QString::fromUtf8("\u25B6"));
  b.resize(40, 30);
  Grab(b);
  const ButtonDrawTrace& t = b.cell().lastDraw();
  ASSERT_TRUE(t.symbolTitle);
  EXPECT_EQ(t.titleColor, Color::defaultTextColor());
  // Centred in the bezel's title frame, 2 higher because the frame is taller.
  auto text = std::make_shared<MutableAttributedString>("\u25B6");
  text->setFont(AttributedString::titleFont());
  const Size2D s = SizeOfText(*text);
  const Rect2D frame{0, 0, 40, 30};
  Rect2D expect = CenterSizeInRect(s.width, s.height, {frame.x, frame.y - 2, frame.width, frame.height});
  // Only x is rounded, to the nearest whole point: 13.6 becomes trunc(14.1) = 14, and 13.4 becomes
  // trunc(13.9) = 13. The y value keeps its fraction.
  expect.x = std::trunc(expect.x + 0.5);
  EXPECT_EQ(t.titleRect.x, expect.x);
  EXPECT_EQ(t.titleRect.y, expect.y);
}

// An image of exactly the button's size counts as fitting. Released, it is laid over the
// background; pressed, its colours are added to it.
TEST_F(ThemedCells, AnImageOnlyButtonThatFitsDrawsNoBezelAndBrightensOverItsBackground) {
  HudButton b;
  b.resize(24, 24);
  b.cell().setButtonType(kMomentaryChangeButton);  // shows no state, highlights by contents
  b.cell().imagePosition = kImageOnly;
  b.cell().backgroundColor = Color::colorWithCalibratedRed(1, 0, 0, 1);
  QImage half(24, 24, QImage::Format_ARGB32_Premultiplied);
  half.fill(Qt::transparent);
  // The left 12 columns are blue and the rest stays clear, which gives one spot with image and one
  // without. The unnamed painter ends with this statement, before the picture is handed to the
  // cell.
  QPainter(&half).fillRect(0, 0, 12, 24, QColor(0, 0, 255));
  b.cell().setImage(half);
  Grab(b);
  EXPECT_EQ(b.cell().lastDraw().path, ButtonDrawTrace::kImageOnly);
  EXPECT_EQ(b.cell().lastDraw().imageOp, kCompositeSourceOver);
  b.setDown(true);
  const QImage pressed = Grab(b);
  EXPECT_EQ(b.cell().lastDraw().path, ButtonDrawTrace::kImageOnly);
  EXPECT_EQ(b.cell().lastDraw().imageOp, kCompositePlusLighter);
  EXPECT_EQ(QColor(pressed.pixel(18, 12)), QColor(255, 0, 0)) << "the background colour under the image";
  // Adding blue (0, 0, 255) to the red background (255, 0, 0) gives (255, 0, 255). Drawn over it
  // in the normal way the pixel would be plain blue, so this tells the two operations apart.
  EXPECT_EQ(QColor(pressed.pixel(6, 12)), QColor(255, 0, 255)) << "the image added onto it";
  // A frame larger than the image has a bezel and draws the image normally.
  b.resize(40, 30);
  b.setDown(false);
  Grab(b);
  EXPECT_EQ(b.cell().lastDraw().path, ButtonDrawTrace::kBezel);
  EXPECT_EQ(b.cell().lastDraw().imageOp, kCompositeSourceOver);
}

TEST_F(ThemedCells, PushOnPushOffAndTexturedHoverLooks) {
  HudButton b("Toggle");
  b.resize(80, 24);
  b.setPushOnPushOffButton();
  b.setChecked(true);
  Grab(b);
  // The record names the gradient used for the fill, so the pushed look can be checked without
  // comparing shaded pixels.
  EXPECT_EQ(b.cell().lastDraw().fill, "pushedComplexGradient");
  b.setChecked(false);
  Grab(b);
  EXPECT_EQ(b.cell().lastDraw().fill, "controlGradient");

  // Bordered only while hovered: nothing until the pointer comes in.
  HudButton hover("Hover");
  hover.resize(80, 24);
  hover.cell().setShowsBorderOnlyWhileMouseInside(true);
  // Needs the clear canvas: in a grabbed picture the window background would fill the top edge and
  // hide that no bezel was drawn.
  const QImage before = DrawOnClear(hover);
  EXPECT_FALSE(hover.cell().lastDraw().bezelShown);
  EXPECT_EQ(qAlpha(before.pixel(40, 3)), 0) << "no bezel at the top edge";
  Hover(hover);
  Grab(hover);
  EXPECT_TRUE(hover.cell().lastDraw().bezelShown);
  EXPECT_EQ(hover.cell().lastDraw().outline, "rowOutlineColor");

  // A flat button without image, not hovered: only its outline.
  HudButton flat("Flat");
  flat.resize(80, 24);
  flat.setHudButtonType(HudButtonFlat);
  const QImage outline = DrawOnClear(flat);
  EXPECT_TRUE(flat.cell().lastDraw().outlineOnly);
  EXPECT_EQ(flat.cell().lastDraw().fill, "");
  // A pixel well inside the outline must still be transparent, which again shows only on a clear
  // canvas.
  EXPECT_EQ(qAlpha(outline.pixel(6, 12)), 0) << "no fill inside";
  Hover(flat);
  Grab(flat);
  EXPECT_EQ(flat.cell().lastDraw().fill, "controlGradient");
}

// This title with bezel style 10 and no border puts the cell into a mode of its own, where the
// oval replaces the bezel.
TEST_F(ThemedCells, ASquareButtonTitledCircledPlusDrawsABlackOvalOnly) {
  HudButton b(QString::fromUtf8("\u2295"));
  b.resize(30, 20);
  b.cell().bezelStyle = 10;
  b.cell().bordered = false;
  const QImage img = Grab(b);
  const ButtonDrawTrace& t = b.cell().lastDraw();
  EXPECT_TRUE(t.circleMode);
  EXPECT_FALSE(t.bezelShown);
  // The title frame is 9 wider on each side than the 30 wide button: it starts at -9, is 30 + 18 =
  // 48 wide and ends at 39.
  EXPECT_EQ(t.circleTitleFrame.width, 30 + 18);
  EXPECT_EQ(t.circleTitleFrame.x, -9);
  EXPECT_EQ(QColor(img.pixel(3, 10)), QColor(0, 0, 0)) << "the oval";
}

TEST_F(ThemedCells, TheButtonCacheSharesOneEntryAmongAlikeButtons) {
  // Other tests may have left entries in this cache and it is not emptied here, so the checks
  // count from the size found at the start.
  const size_t before = ButtonImageCache().size();
  const ColorRef ownColour = Color::colorWithCalibratedRed(0.2, 0.3, 0.4, 1);  // a key no other test uses
  // Equal in value to the colour above but a separate object. The cache tells colours apart by
  // object, so this one leads to a second entry.
  const ColorRef sameValue = Color::colorWithCalibratedRed(0.2, 0.3, 0.4, 1);
  HudButton a("A"), b("B"), c("C"), tiny("T");
  a.resize(80, 22);
  b.resize(120, 26);
  c.resize(80, 22);
  tiny.resize(15, 22);
  // The three buttons share one colour object, which lets them meet in the same cache entry
  // despite their different sizes.
  a.cell().backgroundColor = b.cell().backgroundColor = tiny.cell().backgroundColor = ownColour;
  c.cell().backgroundColor = sameValue;
  Grab(a);
  EXPECT_TRUE(a.cell().lastDraw().drewCacheImage);
  Grab(b);
  EXPECT_TRUE(b.cell().lastDraw().cached);
  EXPECT_FALSE(b.cell().lastDraw().drewCacheImage) << "the larger one stretches the first image";
  EXPECT_EQ(ButtonImageCache().size(), before + 1);
  // At 15 wide the button is drawn directly: it neither uses the cached image nor adds one, so the
  // count stays as it was.
  Grab(tiny);
  EXPECT_FALSE(tiny.cell().lastDraw().cached);
  EXPECT_EQ(ButtonImageCache().size(), before + 1);
  Grab(c);
  EXPECT_EQ(ButtonImageCache().size(), before + 2) << "an equal colour object of its own is another key";
  // Going from 80 to 60 makes the button smaller than the stored image. An image is stretched for
  // larger buttons but drawn afresh for a smaller one.
  a.resize(60, 22);
  Grab(a);
  EXPECT_TRUE(a.cell().lastDraw().drewCacheImage) << "a smaller one redraws at its size";
}

// ---- Check boxes, radios, symbols, title images ----

TEST_F(ThemedCells, CheckBoxAndRadioIndicators) {
  HudCheckBox box("Loop");
  box.resize(120, 20);
  box.setChecked(true);
  Grab(box);
  EXPECT_EQ(box.cell().lastDraw().indicatorBox.y, 4.5);
  EXPECT_EQ(box.cell().lastDraw().indicatorBox.width, 13);
  EXPECT_EQ(box.cell().lastDraw().mark, "check");
  EXPECT_EQ(box.cell().lastDraw().markWidth, 2);
  // The control size travels as a dynamic property of the widget and takes effect at the next
  // drawing, where the mark's line goes from 2 to 1.5.
  box.setProperty("controlSize", kControlSizeMini);
  Grab(box);
  EXPECT_EQ(box.cell().lastDraw().markWidth, 1.5);
  box.setProperty("controlSize", kControlSizeRegular);
  box.setTristate(true);
  // A partly checked box is the mixed state, which has its own mark in place of the tick.
  box.setCheckState(Qt::PartiallyChecked);
  Grab(box);
  EXPECT_EQ(box.cell().lastDraw().mark, "mixed");

  HudRadioButton radio("One");
  radio.resize(120, 20);
  radio.setChecked(true);
  radio.setEnabled(false);
  Grab(radio);
  const ButtonDrawTrace& r = radio.cell().lastDraw();
  EXPECT_TRUE(r.indicatorRadio);
  EXPECT_EQ(r.mark, "dot");
  // Disabled, the dot and the ring take two different theme colours, so both are checked.
  EXPECT_TRUE(Same(r.markColor, ZeloHudTheme::instance()->disabledTextColor()));
  EXPECT_TRUE(Same(r.ringColor, ZeloHudTheme::instance()->grayCellHighlightColor()));
  // A mixed radio shows the line too.
  HudButtonCell cell;
  cell.setButtonType(kRadioButton);
  // State -1 is the mixed state, set here on a cell that has no widget. The view is made up by
  // hand, and the canvas is not cleared because no pixel of it is read.
  cell.state = -1;
  QImage canvas(40, 20, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&canvas);
  cell.drawWithFrame(p, {0, 0, 40, 20}, CellView{CellViewKind::kButton, {0, 0, 40, 20}});
  EXPECT_EQ(cell.lastDraw().mark, "mixed");
}

TEST_F(ThemedCells, SymbolButtons) {
  HudButton minus(QString::fromUtf8("\uFF0D"));
  minus.resize(24, 20);
  minus.setHudButtonType(HudButtonSymbolSquare);
  const QImage img = Grab(minus);
  const ButtonDrawTrace& t = minus.cell().lastDraw();
  EXPECT_EQ(t.path, ButtonDrawTrace::kSymbol);
  EXPECT_EQ(t.shape, "square");
  // The full-width minus is not drawn as text: the cell draws a bar over the square instead.
  EXPECT_TRUE(t.bar) << "a bar in place of the minus sign";
  ASSERT_TRUE(t.shapeFill);
  EXPECT_NEAR(t.shapeFill->whiteComponent(), 188 / 255.0, 1e-6);
  // The square is light grey beside the bar.
  const QColor square(img.pixel(8, 4));
  // Checked loosely, as light and without a colour cast; the exact fill, 188 of 255, is checked in
  // the record above.
  EXPECT_GT(square.red(), 150);
  EXPECT_EQ(square.red(), square.blue());

  // The glyph is drawn for a single character only. With two, the circle still appears but stays
  // empty.
  HudButton two(QString::fromUtf8("\uFF0B\uFF0B"));
  two.resize(24, 20);
  two.setHudButtonType(HudButtonSymbolCircle);
  Grab(two);
  EXPECT_FALSE(two.cell().lastDraw().titleDrawn) << "two characters: no glyph";
  EXPECT_EQ(two.cell().lastDraw().shape, "circle");
}

// Calling initImages() draws the title into an image and then empties it, so the title must be set
// before the call. One character gets a circle, a longer title a pill.
TEST_F(ThemedCells, TitleImageBadges) {
  HudButtonCell one;
  one.setHudButtonType(HudButtonTitleImage);
  one.setTitle("3");
  one.initImages({0, 0, 30, 22});
  EXPECT_TRUE(one.lastDraw().badgeCircle);
  EXPECT_EQ(one.title(), "") << "the title lives in the image now";
  EXPECT_FALSE(one.image().isNull());

  HudButtonCell more;
  more.setHudButtonType(HudButtonTitleImage);
  more.setTitle("Add");
  more.initImages({0, 0, 50, 22});
  EXPECT_FALSE(more.lastDraw().badgeCircle);
  auto text = AttributedString::attrStringWithColor("Add", Color::headerFillColor());
  text->setFontSize(10);
  const Size2D s = SizeOfText(*text);
  // The text is centred in a frame that starts at 0.5 and is 47 wide, 3 less than the 50 wide
  // button, and then moved down by 1.
  const Rect2D centred = CenterSizeInRect(s.width, s.height, {0.5, 0, 47, 22});
  EXPECT_EQ(more.lastDraw().badgeTextRect.y, centred.y + 1) << "a pill's text sits 1 lower";
}

// ---- Sliders ----

TEST_F(ThemedCells, SliderTracksAndKnobs) {
  // Emptied first because the count below is absolute: earlier sliders would have left their
  // entries in it.
  SliderImageCache().clearForTesting();
  HudSlider narrow;
  narrow.resize(19, 22);
  Grab(narrow);
  // At 19 wide the track is drawn directly and leaves no cache entry, while the knob is cached all
  // the same.
  EXPECT_TRUE(narrow.cell().lastDraw().trackDirect);
  EXPECT_EQ(SliderImageCache().size(), 1u) << "only the knob's entry";

  HudSlider a, b;
  a.resize(200, 22);
  b.resize(300, 22);
  Grab(a);
  // The first slider has stored its images by now, so the wider second one must find everything it
  // needs and add nothing.
  const size_t afterA = SliderImageCache().size();
  Grab(b);
  EXPECT_EQ(SliderImageCache().size(), afterA) << "alike sliders share images whatever their width";
  EXPECT_TRUE(b.cell().lastDraw().trackCached);

  HudSlider offset;
  offset.resize(200, 30);
  // The rectangles are asked for before any drawing, so the widget's state must be brought into
  // the cell by hand.
  SyncSliderCell(offset.cell(), offset);
  const Rect2D bar0 = offset.cell().barRect(), knob0 = offset.cell().knobRect();
  // An offset of 3 moves the bar's top down by 3 and takes 3 off its height, so its lower edge
  // stays where it was. The knob moves by twice the offset, 6.
  offset.cell().barYoffset = 3;
  EXPECT_EQ(offset.cell().barRect().y, bar0.y + 3);
  EXPECT_EQ(offset.cell().barRect().height, bar0.height - 3);
  EXPECT_EQ(offset.cell().knobRect().y, knob0.y + 6);
  // Back to 0, so that the next check sees the sideways shift of the knob alone.
  offset.cell().barYoffset = 0;
  offset.cell().thumbOffsetX = 5;
  Grab(offset);
  EXPECT_TRUE(offset.cell().lastDraw().knobCached);
  EXPECT_EQ(offset.cell().lastDraw().knobRect.width, 19) << "drawn at the full knob width";
  EXPECT_EQ(offset.cell().lastDraw().knobRect.x, knob0.x + 5);

  HudSlider above;
  above.resize(200, 30);
  above.setTickPosition(QSlider::TicksAbove);
  above.setTickInterval(25);
  Grab(above);
  // The side of the ticks decides the knob's form: with ticks above it is a pointer of 15 by 19,
  // with ticks below a rounded one of 7 by 18.
  EXPECT_EQ(above.cell().lastDraw().knobForm, "pointer");
  EXPECT_EQ(above.cell().lastDraw().knobShape.width, 15);
  EXPECT_EQ(above.cell().lastDraw().knobShape.height, 19);
  EXPECT_GT(above.cell().lastDraw().ticksDrawn, 0);
  above.setTickPosition(QSlider::TicksBelow);
  Grab(above);
  EXPECT_EQ(above.cell().lastDraw().knobForm, "rounded");
  EXPECT_EQ(above.cell().lastDraw().knobShape.width, 7);
  EXPECT_EQ(above.cell().lastDraw().knobShape.height, 18);

  HudSlider disabledH, disabledV(Qt::Vertical);
  disabledH.resize(200, 22);
  disabledV.resize(22, 200);
  disabledH.setEnabled(false);
  disabledV.setEnabled(false);
  Grab(disabledH);
  Grab(disabledV);
  EXPECT_EQ(disabledH.cell().lastDraw().trackFill, ZeloHudTheme::instance()->disabledSliderTrackColor());
  // A disabled vertical slider keeps the normal track colour; the disabled one is used for the
  // horizontal slider.
  EXPECT_EQ(disabledV.cell().lastDraw().trackFill, ZeloHudTheme::instance()->sliderTrackColor());

  HudSlider circular;
  circular.resize(40, 40);
  // A circular slider draws neither the straight track nor the knob, so both flags stay off.
  circular.setSliderType(kCircularSlider);
  Grab(circular);
  EXPECT_FALSE(circular.cell().lastDraw().trackDrawn);
  EXPECT_FALSE(circular.cell().lastDraw().knobDrawn);
}

// ---- Box and tabs ----

TEST_F(ThemedCells, BoxBackgroundImageAndPanelColour) {
  HudBox box("Settings");
  box.resize(200, 120);
  // Qt ignores repaint() on a hidden widget, so without this the partial repaint below would test
  // nothing.
  box.show();
  Grab(box);
  ASSERT_NE(box.backgroundImage(), nullptr);
  const StretchImage* first = box.backgroundImage();
  // Painting a part must not lead to an image of that part's size: the one made for the whole box
  // is kept, and the count stays at 1.
  box.repaint(QRect(10, 30, 40, 20));  // only a part of it
  EXPECT_EQ(box.backgroundImage(), first);
  EXPECT_EQ(box.backgroundImagesMade(), 1);
  box.resize(220, 120);
  Grab(box);
  // A new width makes the old image useless, so a second one is made at 220.
  EXPECT_EQ(box.backgroundImagesMade(), 2);
  EXPECT_EQ(box.backgroundImage()->width(), 220);
  EXPECT_EQ(box.panelColor(), Color::boxFillColor());
  EXPECT_TRUE(box.isOpaque());
  // With this title position the box no longer claims to cover its whole area, though its colour
  // has not changed.
  box.setTitlePosition(3);
  EXPECT_FALSE(box.isOpaque());

  // The box looks at the window it sits in: inside a tool window it takes the darker colour. The
  // panel owns the box and deletes it.
  QWidget panel(nullptr, Qt::Tool);
  auto* inPanel = new HudBox("Panel", &panel);
  EXPECT_EQ(inPanel->panelColor(), Color::darkerStrokeColor());
}

// Supplies a tab's label and image in place of the item's own. It hands out its label object
// itself, not a copy, so the test can see what drawing does to it.
class ValueTabStandIn : public TabViewItemColorProtocol {
 public:
  // The trailing underscores are there to be cut off when the label is drawn.
  MutableAttributedStringRef label = AttributedString::attrStringWithColor("Pan____", Color::redColor());
  QImage image;
  MutableAttributedStringRef attributedLabel(HudTabViewItem*) override { return label; }
  QImage tabImage(HudTabViewItem*) override { return image; }
};

TEST_F(ThemedCells, TabLabelsThroughTheColourProtocol) {
  // Declared before the item, so it outlives the item that is given its address.
  ValueTabStandIn tab;
  tab.image = Solid(12, 10, Qt::green);
  HudTabViewItem item(QVariant(), "ignored");
  item.setColorIdentifier(&tab);
  QImage canvas(300, 40, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::black);
  QPainter p(&canvas);
  item.drawLabel(p, false, {100, 5, 80, 20});
  EXPECT_EQ(item.lastDraw().text, "Pan");
  EXPECT_EQ(tab.label->string(), "Pan") << "the identifier's string changed with it";
  EXPECT_TRUE(item.lastDraw().imageDrawn);
  // The image stands at the right end of the label: 100 + 80 = 180, less its width of 12 and a gap
  // of 2, gives 166.
  EXPECT_EQ(item.lastDraw().imageRect.x, 166);
  EXPECT_EQ(QColor(canvas.pixel(170, 8)), QColor(Qt::green));
  EXPECT_EQ(item.lastKnownLabelRect(), (Rect2D{100, 5, 80, 20}));
  // This item has an empty label and no colour object, yet drawing it must still record the
  // rectangle.
  HudTabViewItem plain(QVariant(7), "");
  plain.drawLabel(p, false, {10, 0, 50, 20});
  EXPECT_EQ(plain.lastKnownLabelRect(), (Rect2D{10, 0, 50, 20})) << "also when nothing was drawn";
  EXPECT_FALSE(plain.lastDraw().styled);

  HudTabView view;
  view.addItem(new QWidget, std::make_unique<HudTabViewItem>(QVariant(3), "Log"));
  // A tab added the plain Qt way gets an item too, with the tab's text as its label.
  view.addTab(new QWidget, "Other");
  ASSERT_NE(view.item(1), nullptr);
  EXPECT_EQ(view.item(1)->label(), "Other");
  EXPECT_EQ(view.indexOfIdentifier(QVariant(3)), 0);
  // Removing the first tab must remove its item as well, so that the items keep matching the tab
  // indexes.
  view.removeTab(0);
  EXPECT_EQ(view.item(0)->label(), "Other");

  // Each tab is wide enough for its label in the font it is drawn in (the
  // label sits 6 points in from each side), whatever Qt's font measures.
  HudTabView tabs;
  for (const char* label : {"Outputs", "Preferences", "Image Remap", "Patch"}) tabs.addTab(new QWidget, label);
  tabs.resize(900, 200);
  tabs.show();
  // The 12 is the label's 6 points on both sides, so a label 50 wide needs a tab of at least 63.
  for (int i = 0; i < tabs.count(); ++i)
    EXPECT_GE(tabs.tabBar()->tabRect(i).width() - 1 - 12, tabs.item(i)->labelWidth()) << tabs.tabText(i).toStdString();
}

// ---- Pop-ups ----

TEST_F(ThemedCells, PopUpsShareTheirLookAndKeepTheirCaps) {
  // Both later size checks are absolute and need an empty cache to start from.
  PopUpImageCache().clearForTesting();
  HudPopUpButton a, b, narrow;
  for (HudPopUpButton* p : {&a, &b, &narrow}) p->addItems({"One", "Two"});
  a.resize(120, 26);
  b.resize(200, 26);
  narrow.resize(39, 26);
  const QImage ia = Grab(a);
  EXPECT_TRUE(a.cell().lastDraw().drewImage);
  // The wider button reuses the image made for the 120 wide one and only stretches its middle.
  const QImage ib = Grab(b);
  EXPECT_TRUE(b.cell().lastDraw().cached);
  EXPECT_FALSE(b.cell().lastDraw().drewImage);
  EXPECT_EQ(PopUpImageCache().size(), 1u);
  // The caps are the first image's, unstretched: the left 8 and right 30
  // columns match (outside the title).
  for (int y = 0; y < 26; ++y) {
    for (int x = 0; x < 4; ++x) ASSERT_EQ(ia.pixel(x, y), ib.pixel(x, y)) << x << "," << y;
    // Columns are counted from each button's own right edge: for x = 30, column 90 of the first is
    // compared with column 170 of the second.
    for (int x = 1; x <= 30; ++x) ASSERT_EQ(ia.pixel(120 - x, y), ib.pixel(200 - x, y)) << x << "," << y;
  }
  Grab(narrow);
  // A pop-up 39 wide is drawn without the cache, so the one shared entry remains the only one.
  EXPECT_FALSE(narrow.cell().lastDraw().cached);
  EXPECT_EQ(PopUpImageCache().size(), 1u);

  EXPECT_EQ(a.cell().lastDraw().arrows, 2);
  // Two arrows mark a pop-up and one a pull-down menu; switching the mode changes the look at the
  // next drawing.
  a.setPullsDown(true);
  Grab(a);
  EXPECT_EQ(a.cell().lastDraw().arrows, 1);
}

// A title colour set by the program wins over the state colours, disabled and highlighted alike,
// while the arrows follow the state.
TEST_F(ThemedCells, PopUpTitleColourAndLength) {
  PopUpImageCache().clearForTesting();
  HudPopUpButton p;
  p.addItem("Timecode");
  p.resize(140, 26);
  const QColor orange(255, 128, 0);
  p.setAttributedColor(orange);
  p.setEnabled(false);
  Grab(p);
  EXPECT_EQ(ToQColor(p.cell().lastDraw().titleColor), orange) << "kept when disabled";
  EXPECT_TRUE(Same(p.cell().lastDraw().arrowColor, ZeloHudTheme::instance()->disabledTextColor()));
  p.setEnabled(true);
  // The cell is drawn directly below, not through the widget, so its state is set on the cell
  // itself.
  p.cell().enabled = true;
  p.cell().highlighted = true;
  HudPopUpButtonCell& cell = p.cell();
  QImage canvas(140, 26, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&canvas);
  cell.drawWithFrame(painter, {0, 0, 140, 26}, CellViewKind::kButton);
  EXPECT_EQ(ToQColor(cell.lastDraw().titleColor), orange) << "kept when highlighted";
  // Emptied so that the next drawing has to make the button's picture anew, arrows included,
  // before their colour is read.
  PopUpImageCache().clearForTesting();
  cell.drawWithFrame(painter, {0, 0, 140, 26}, CellViewKind::kButton);
  EXPECT_TRUE(Same(cell.lastDraw().arrowColor, ZeloHudTheme::instance()->selectionTextActiveColor()));
  EXPECT_FALSE(Same(cell.lastDraw().arrowColor, cell.lastDraw().titleColor));

  HudPopUpButton longTitle;
  longTitle.addItem(QString(200, 'W'));
  longTitle.resize(100, 26);
  Grab(longTitle);
  EXPECT_TRUE(longTitle.cell().lastDraw().titleShortened);
  // The room for the title is the width less 15 and 8, here 77. Right-aligned, 10 takes the place
  // of the 8 and leaves 75.
  EXPECT_EQ(longTitle.cell().lastDraw().titleLimit, 100 - 15 - 8);
  longTitle.cell().rightAligned = true;
  Grab(longTitle);
  EXPECT_EQ(longTitle.cell().lastDraw().titleLimit, 100 - 15 - 10);
}

// A pop-up's disabled entries (the layer counts a profile does not allow)
// are drawn dim in its open menu, not as the enabled ones are, under the
// application's dark look.
TEST_F(ThemedCells, APopUpsDisabledEntriesLookDisabled) {
  // The program's dark look: light text, grey when disabled.
  const QPalette before = QApplication::palette();
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(38, 38, 38));
  dark.setColor(QPalette::Base, QColor(25, 25, 25));
  dark.setColor(QPalette::Text, QColor(220, 220, 220));
  dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
  dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
  dark.setColor(QPalette::Button, QColor(38, 38, 38));
  // These must come after the calls without a group, which set a role for all groups and would
  // overwrite the disabled greys.
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
  dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
  QApplication::setPalette(dark);
  QWidget window;
  auto* p = new HudPopUpButton(&window);
  for (int i = 1; i <= 6; ++i) p->addItem(QString::number(i) + "  WWWW");
  auto* items = qobject_cast<QStandardItemModel*>(p->model());
  ASSERT_NE(items, nullptr);
  // Rows 3 to 5, the entries numbered 4 to 6, are switched off in the model, from which the open
  // list takes its entries.
  for (int i = 3; i < 6; ++i) items->item(i)->setEnabled(false);
  p->resize(140, 26);
  window.resize(200, 60);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  p->showPopup();
  QAbstractItemView* view = p->view();
  // The list opens as a window of its own, so events are processed until it is visible; only then
  // is there something to grab.
  ASSERT_TRUE(testkit::WaitFor([&] { QApplication::processEvents(); return view->isVisible(); }));
  const QImage shot = view->grab().toImage();
  // The brightest text pixel of a row.
  const auto brightest = [&](int row) {
    const QRect r = view->visualRect(items->index(row, 0));
    // The text is lighter than its background, so the highest grey in a row belongs to the text.
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, qGray(shot.pixel(x, y)));
    return best;
  };
  // Row 0 is enabled and row 4 disabled. Their text colours are 220 and 120, and the limit of 40
  // leaves room for thin strokes that smoothing darkens.
  const int enabled = brightest(0), disabled = brightest(4);
  EXPECT_GT(enabled - disabled, 40) << "enabled " << enabled << ", disabled " << disabled;
  p->hidePopup();
  // The palette belongs to the whole application, so it is put back for the tests that follow.
  QApplication::setPalette(before);
}

// ---- Segmented controls ----

TEST_F(ThemedCells, SegmentedControls) {
  HudSegmentedControl c;
  c.setSegments({"A", "B", "C"});
  // Style 3 is not accepted and leaves the style as it was.
  c.cell().setSegmentStyle(3);
  EXPECT_EQ(c.cell().segmentStyle(), kSegmentStyleRounded) << "only rounded and small square are taken";
  c.cell().setSegmentStyle(kSegmentStyleSmallSquare);
  EXPECT_EQ(c.cell().segmentStyle(), kSegmentStyleSmallSquare);
  c.cell().setSegmentStyle(kSegmentStyleRounded);
  c.resize(300, 24);
  c.setSelectedSegment(0);
  // One colour for three segments: the first takes it, and those beyond the end of the list keep
  // the theme's text colour.
  c.setSegmentTextColors({Color::redColor()});
  Grab(c);
  const SegmentDrawTrace& t = c.cell().lastDraw();
  ASSERT_EQ(t.segments.size(), 3u);
  // An end segment is rounded on its outer side only, and the middle one, selected further down,
  // on neither.
  EXPECT_TRUE(t.segments[0].path.roundLeft);
  EXPECT_FALSE(t.segments[0].path.roundRight);
  EXPECT_TRUE(t.segments[0].separator);
  EXPECT_TRUE(t.segments[1].separator);
  EXPECT_FALSE(t.segments[2].separator) << "none after the last";
  EXPECT_EQ(t.segments[0].textColor, Color::redColor());
  EXPECT_EQ(t.segments[1].textColor, ZeloHudTheme::instance()->textColor());
  c.setSelectedSegment(1);
  Grab(c);
  EXPECT_FALSE(c.cell().lastDraw().segments[1].path.roundLeft || c.cell().lastDraw().segments[1].path.roundRight);

  // Emptied so that the body widths checked below come from these controls and not from an earlier
  // one.
  SegCellImageCache().clearForTesting();
  HudSegmentedControl small;
  small.setSegments({"x"});
  small.resize(15, 24);
  Grab(small);
  EXPECT_FALSE(small.cell().lastDraw().bodyCached);
  HudSegmentedControl sized;
  sized.setSegments({"1", "2"});
  sized.resize(100, 24);
  Grab(sized);
  EXPECT_EQ(sized.cell().lastDraw().bodyImageWidth, 100);
  sized.resize(80, 24);
  Grab(sized);
  // Narrower than the stored 100 wide body, so a new one is drawn at 80. The 120 wide control
  // after it stretches that one.
  EXPECT_TRUE(sized.cell().lastDraw().bodyDrawnNow);
  EXPECT_EQ(sized.cell().lastDraw().bodyImageWidth, 80);
  sized.resize(120, 24);
  Grab(sized);
  EXPECT_FALSE(sized.cell().lastDraw().bodyDrawnNow) << "the 80-point image stretches";
  EXPECT_EQ(sized.cell().lastDraw().bodyImageWidth, 80);
}

// ---- Bad input ----

TEST_F(ThemedCells, EmptyLongAndDegenerateInputDrawNothingAndNeverCrash) {
  const QString longTitle(5000, QChar(0x25B6));
  // An empty title, one of 5000 symbols and a single bullet, each drawn by five kinds of widget at
  // four sizes. There is no check inside the loops: getting through all 60 drawings is the test.
  for (const QString& title : {QString(), longTitle, QString::fromUtf8("\u2022")}) {
    HudButton b(title);
    HudCheckBox box(title);
    HudPopUpButton pop;
    pop.addItem(title);
    HudSegmentedControl seg;
    seg.setSegments({title.toStdString(), ""});
    HudBox group(title);
    for (QSize size : {QSize(0, 0), QSize(1, 1), QSize(3000, 8), QSize(80, 22)}) {
      for (QWidget* w : std::initializer_list<QWidget*>{&b, &box, &pop, &seg, &group}) {
        w->resize(size);
        Grab(*w);
      }
    }
  }
  HudButtonCell cell;
  QImage canvas(10, 10, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&canvas);
  // A negative width is refused before anything is drawn, and the record says so.
  cell.drawWithFrame(p, {0, 0, -5, 10}, CellView{});
  EXPECT_EQ(cell.lastDraw().path, ButtonDrawTrace::kNothing);
  HudSliderCell slider;
  // Negative bounds must likewise leave the track undrawn.
  slider.bounds = {0, 0, -1, -1};
  slider.draw(p);
  EXPECT_FALSE(slider.lastDraw().trackDrawn);
}

}  // namespace
