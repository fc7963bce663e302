// The design's fonts in the widgets on machines whose fontconfig prefers
// other faces for "monospace" and "sans-serif": the styled text's fonts, the
// help panel's fixed-pitch font and what the panel shows. Each case runs in
// a child of its own, whose FONTCONFIG_FILE is set before fontconfig starts.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/HelpText.h"
#include "testkit/FontConfigs.h"
#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/FontStandIns.h"
#include "ui/toolkit/TextDrawing.h"

namespace {

using namespace zelo;

std::string Family(const QFont& font) {
  return QFontInfo(font).family().toStdString();
}

double Width(const QFont& font, const char* text) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

// The right end of the ink of each of the first two lines the text view
// shows, in pixels of its viewport (-1 for no ink).
std::pair<int, int> InkEndsOfTwoLines(QPlainTextEdit* view) {
  const QImage image = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
  int ends[2] = {-1, -1};
  for (int line = 0; line < 2; ++line) {
    const QRect band = view->cursorRect(QTextCursor(view->document()->findBlockByNumber(line)));
    for (int y = std::max(band.top(), 0); y <= std::min(band.bottom(), image.height() - 1); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (std::abs(qGray(image.pixel(x, y)) - qGray(background)) > 60) ends[line] = std::max(ends[line], x);
  }
  return {ends[0], ends[1]};
}

// Run by WidgetFonts.OnMachinesWhoseFontsDiffer.
TEST(WidgetFontsChild, DISABLED_GenericFamiliesElsewhere) {
  // The configuration holds: the generic families are DejaVu Serif, and the
  // platform's fixed font is then not fixed-pitch.
  ASSERT_EQ(Family(QFont("sans-serif")), testkit::kOtherFamily);
  ASSERT_FALSE(QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).fixedPitch());

  for (const FontSpec& spec : {SystemFontOfSize(13), LabelFontOfSize(10), MenuFontOfSize(9),
                               FontSpec{"LucidaGrande", 12}, BoldSystemFontOfSize(11)}) {
    const QFont font = ToQFont(spec);
    EXPECT_EQ(Family(font), "DejaVu Sans") << spec.family << " " << spec.pointSize;
    QFont dejaVu("DejaVu Sans");
    dejaVu.setPointSizeF(QtPointSize(spec.pointSize));
    dejaVu.setBold(spec.bold);
    EXPECT_EQ(Width(font, "Layer 1 Opacity"), Width(dejaVu, "Layer 1 Opacity")) << spec.pointSize;
  }
  for (const char* family : {"Menlo", "Monaco"}) {
    const QFont font = ToQFont(FontSpec{family, 18});
    EXPECT_EQ(Family(font), "DejaVu Sans Mono") << family;
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << family;
  }

  QWidget* panel = ShowHelpText("iiiiiiiiiiiiiiii\nWWWWWWWWWWWWWWWW", "Keyboard Shortcuts");
  ASSERT_TRUE(panel);
  auto* view = panel->findChild<QPlainTextEdit*>("mTextView");
  ASSERT_TRUE(view);
  const QFontInfo info(view->font());
  EXPECT_EQ(info.family().toStdString(), "DejaVu Sans Mono");
  EXPECT_TRUE(info.fixedPitch());
  EXPECT_EQ(info.weight(), QFont::Normal);
  EXPECT_DOUBLE_EQ(view->font().pointSizeF(), QtPointSize(12));
  // What the panel shows: a line of narrow letters ends where one of wide
  // letters does, within one character cell.
  const auto [narrow, wide] = InkEndsOfTwoLines(view);
  ASSERT_GT(narrow, 0);
  ASSERT_GT(wide, 0);
  EXPECT_LT(std::abs(wide - narrow), QFontMetricsF(view->font()).horizontalAdvance('W'))
      << narrow << " " << wide;
  panel->close();
}

// Run by WidgetFonts.OnMachinesWhoseFontsDiffer: DejaVu Serif is the
// only font.
TEST(WidgetFontsChild, DISABLED_OnlyOtherFamily) {
  EXPECT_EQ(Family(ToQFont(SystemFontOfSize(13))), testkit::kOtherFamily);
  EXPECT_EQ(Family(ToQFont(FontSpec{"Menlo", 18})), testkit::kOtherFamily);
  EXPECT_GT(Width(ToQFont(SystemFontOfSize(13)), "Cue"), 0);
  EXPECT_EQ(Family(FixedPitchFont(12)), testkit::kOtherFamily);
}

TEST(WidgetFonts, OnMachinesWhoseFontsDiffer) {
  testkit::RunFontConfigChildren("WidgetFontsChild");
}

}  // namespace
