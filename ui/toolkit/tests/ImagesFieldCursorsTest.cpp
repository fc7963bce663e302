// Text pictures and badges, the gears, the themed text field and the
// application cursors.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QtTest/QTest>
#include <filesystem>

#include "testkit/TempDir.h"
#include "ui/toolkit/AppCursors.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/StretchImage.h"
#include "ui/toolkit/StringImages.h"
#include "ui/toolkit/tests/FreshProcess.h"

namespace {

using namespace zelo;
namespace fs = std::filesystem;

TEST(StringImages, TextPicturesAndBadges) {
  // An empty text gives a null picture, so callers have to check before drawing it. Null
  // attributes are accepted, as the next call shows.
  EXPECT_TRUE(ImageWithString("", nullptr).isNull());
  const QImage text = ImageWithString("12", nullptr);
  ASSERT_FALSE(text.isNull());
  EXPECT_GT(text.width(), 4);

  // The plan holds the font, shape and colours chosen for a badge, so these can be checked without
  // reading pixels. One character gets a circle and the fixed font; two lose the circle and keep
  // the size asked for.
  const CircledStringPlan one = PlanCircledString(AttributedString("7"), 12);
  EXPECT_TRUE(one.layout.circle);
  ASSERT_TRUE(one.text->font());
  EXPECT_EQ(one.text->font()->pointSize, 11) << "one character: bold 11 whatever the size";
  EXPECT_TRUE(one.text->font()->bold);
  const CircledStringPlan two = PlanCircledString(AttributedString("12"), 12);
  EXPECT_FALSE(two.layout.circle);
  EXPECT_EQ(two.text->font()->pointSize, 12);
  EXPECT_TRUE(two.embossed);
  EXPECT_NE(two.outlineColor, Color::blackColor());

  TextAttributes black_;
  // A black foreground switches the plan to its black style: no embossing, and an outline in black
  // instead of the other colour used for the plain text above.
  black_.foreground = Color::blackColor();
  AttributedString blackText("5", black_);
  const CircledStringPlan black = PlanCircledString(blackText, 12);
  EXPECT_TRUE(black.black);
  EXPECT_FALSE(black.embossed);
  EXPECT_EQ(black.outlineColor, Color::blackColor());
  const QImage badge = ImageWithCircledString(blackText, 12, Color::whiteColor());
  ASSERT_FALSE(badge.isNull());
  // The outline is black at the circle's left edge, on the middle row.
  const int midY = int(black.layout.outline.y + black.layout.outline.height / 2);
  // (Its stroke may straddle two columns: the darker one is read.)
  const int edgeX = int(black.layout.outline.x + 0.5);
  // The search starts at the computed column and then moves to a neighbour if that one is darker.
  QColor edge = QColor::fromRgba(badge.pixel(edgeX, midY));
  for (int x : {edgeX - 1, edgeX + 1}) {
    // The clamp keeps the read inside the picture: with an outline starting at 0, edgeX - 1 would
    // be -1, and the pixel at column 0 is read instead.
    const QColor c = QColor::fromRgba(badge.pixel(std::clamp(x, 0, badge.width() - 1), midY));
    // The alpha condition matters because a fully transparent pixel also reads red 0 and would
    // otherwise pass for the black outline.
    if (c.alpha() > 150 && c.red() < edge.red()) edge = c;
  }
  EXPECT_LT(edge.red(), 60);
  // Checked along with the red, since a transparent starting pixel would satisfy the test for
  // darkness on its own.
  EXPECT_GT(edge.alpha(), 150);

  // The flag outlives this call and changes how later badges are planned, so it is set back before
  // the test ends. The same text and size gave an embossed plan above.
  SetSuppressFlipImageWithCircledString(true);
  EXPECT_FALSE(PlanCircledString(AttributedString("12"), 12).embossed) << "unflipped badges draw plainly";
  SetSuppressFlipImageWithCircledString(false);
}

TEST(StringImages, TheGearIsMadeOnceSizedByItsFirstRectangle) {
  // The later rectangle is ignored: both calls return one object, still 30 wide after a request
  // for 80. The test relies on being the first in its process to ask for this gear, as an earlier
  // caller would have fixed another size.
  StretchImage& first = GearWithDownArrow({0, 0, 30, 16});
  StretchImage& second = GearWithDownArrow({0, 0, 80, 40});
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.width(), 30);
  const QImage& small = GearWithDownArrowSmall();
  EXPECT_EQ(small.width(), 15);
  EXPECT_EQ(small.height(), 18);
  EXPECT_EQ(&small, &GearWithDownArrowSmall());
}

TEST(HudTextFieldTest, CopyOnlyModeOpensTheCopyMenuInsteadOfEditing) {
  HudTextField field("plain text");
  field.resize(120, 22);
  field.show();
  // The click further down needs a window that is really on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  field.setAttributedStringValue(AttributedString::attrStringWithColor("styled text", Color::redColor()));
  EXPECT_TRUE(field.hasCustomAttributedStringValue());
  field.allowCopyToClipboardOnly();
  // The caret is put at the start so that an ordinary click in the middle of the field, at x 60,
  // would visibly move it.
  field.setCursorPosition(0);
  QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(60, 10));
  EXPECT_EQ(field.cursorPosition(), 0) << "the click did not place a caret";
  // Fatal, because the menu is used through this pointer in the lines that follow.
  ASSERT_TRUE(field.openMenu());
  EXPECT_EQ(field.openMenu()->title(), "Table Menu");
  ASSERT_EQ(field.openMenu()->actions().size(), 1);
  QAction* copy = field.openMenu()->actions().front();
  EXPECT_EQ(copy->text(), "Copy To Clipboard");
  EXPECT_TRUE(copy->shortcut().isEmpty());
  field.openMenu()->close();
  // The action came from the menu just closed, so the pointer is dropped before a second menu is
  // made.
  copy = nullptr;
  // The caller owns the menu it gets here, hence the unique_ptr. Triggering its action tests the
  // copying without a popup on screen.
  std::unique_ptr<QMenu> menu(field.menuForEvent());
  menu->actions().front()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "styled text");
  // A null value removes the styled text, after which copying falls back to the field's plain
  // text.
  field.setAttributedStringValue(nullptr);
  EXPECT_FALSE(field.hasCustomAttributedStringValue());
  field.setText("only plain");
  field.copyToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text(), "only plain");

  HudTextField plain;
  EXPECT_EQ(plain.menuForEvent(), nullptr) << "a field that is not copy-only has the usual menu";
}

TEST(HudTextFieldTest, BackgroundWhenMadeEditableAndIgnoredClicks) {
  HudTextField field;
  field.setDrawsBackground(false);
  field.setBackgroundColor(Color::redColor());
  // The field is first made not editable, so that the next call really turns editing on. That step
  // switches the background on and replaces the red with the fill colour of the cell's theme.
  field.setEditable(false);
  field.setEditable(true);
  EXPECT_TRUE(field.drawsBackground());
  ASSERT_TRUE(field.backgroundColor());
  EXPECT_TRUE(field.backgroundColor()->isEqual(*field.cell().cellTheme()->textFillColor()));
  HudTextField drawing;
  drawing.setBackgroundColor(Color::redColor());
  drawing.setEditable(true);
  EXPECT_EQ(drawing.backgroundColor(), Color::redColor()) << "a field with a background keeps its colour";
  // Ignoring the mouse has three effects together: the field is disabled, a drag on it may move
  // the window, and Qt passes mouse events through to what lies beneath.
  drawing.setIgnoreMouseEvents(true);
  EXPECT_FALSE(drawing.isEnabled());
  EXPECT_TRUE(drawing.mouseDownCanMoveWindow());
  EXPECT_TRUE(drawing.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The largest alpha of a picture.
int MaxAlpha(const QImage& image) {
  // Starting from 0 means that a picture without pixels gives 0.
  int a = 0;
  // The conversion gives every pixel a plain alpha byte for qAlpha, whatever format the pixmap
  // came back in.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) a = std::max(a, qAlpha(argb.pixel(x, y)));
  return a;
}

TEST(AppCursorsTest, SharedCursorsWithTheirHotSpotsAndFades) {
  // Equal addresses show that the cursor is made once and shared, so references to it can be kept.
  EXPECT_EQ(&ScrubCursor(), &ScrubCursor());
  EXPECT_EQ(&LockPlayCursor(), &LockPlayCursor());
  ASSERT_TRUE(CursorHasPicture(ScrubCursor())) << "ZELO_RESOURCES_DIR must name the resources";
  EXPECT_EQ(ScrubCursor().hotSpot(), QPoint(10, 8));
  EXPECT_EQ(ZvCrosshairCursor().hotSpot(), QPoint(12, 12));
  EXPECT_EQ(CanDropCursor().hotSpot(), QPoint(7, 0));
  EXPECT_EQ(NorthSouthArrowsCursor().hotSpot(), QPoint(7, 7));
  EXPECT_EQ(CopyCursor().hotSpot(), QPoint(4, 1));
  // The opaque parts of the pictures come out at 60 % and 20 %.
  EXPECT_NEAR(MaxAlpha(ScrubCursor().pixmap().toImage()), 0.6 * 255, 2);
  // 0.2 * 255 is 51, as 0.6 * 255 is 153 for the cursor above. The copy cursor is not faded and
  // keeps 255.
  EXPECT_NEAR(MaxAlpha(EastWestResizeCursor().pixmap().toImage()), 0.2 * 255, 2);
  EXPECT_EQ(MaxAlpha(CopyCursor().pixmap().toImage()), 255);
  LoadApplicationCursors();
  for (const QCursor* c : {&ZoomInCursor(), &ZoomOutCursor(), &NoDropCursor(), &ZvCrosshairAddCursor()})
    EXPECT_TRUE(CursorHasPicture(*c));
}

// With one picture missing: the arrow stands in and one line names it.
const toolkit_test::RegisterScenario kMissingCursor("missing-cursor", [] {
  // This runs in a process of its own because a cursor is made once per process: in the test
  // process the scrub cursor may already exist with its picture.
  const QCursor& first = ScrubCursor();
  SCENARIO_CHECK(!CursorHasPicture(first));
  SCENARIO_CHECK(first.shape() == Qt::ArrowCursor);
  // The arrow is kept like any other cursor. Asking again gives the same object, and loading all
  // cursors below must not add a second log line either.
  SCENARIO_CHECK(&ScrubCursor() == &first);
  SCENARIO_CHECK(CursorHasPicture(CopyCursor()));
  LoadApplicationCursors();
  // The parent reads this process's output, so buffered text is pushed out before the scenario
  // returns.
  std::fflush(stdout);
  return 0;
});

TEST(AppCursorsTest, AMissingPictureIsLoggedOnceAndTheArrowStandsIn) {
  // A temporary folder receives the PNG files of the real resources except one, and the child
  // process is pointed at it through its environment.
  testkit::TempDir resources;
  const fs::path source = std::getenv("ZELO_RESOURCES_DIR");
  for (const auto& e : fs::directory_iterator(source))
    if (e.path().extension() == ".png" && e.path().filename() != "Scrub Cursor.png")
      fs::copy_file(e.path(), resources / e.path().filename());
  const auto result = toolkit_test::RunScenario("missing-cursor", {"ZELO_RESOURCES_DIR=" + resources.path().string()});
  EXPECT_EQ(result.status, 0) << result.output;
  size_t lines = 0;
  // The search resumes one character past each hit and counts occurrences of the name, so a single
  // line naming the file twice would count as two.
  for (size_t at = result.output.find("Scrub Cursor.png"); at != std::string::npos;
       at = result.output.find("Scrub Cursor.png", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << result.output;
}

}  // namespace
