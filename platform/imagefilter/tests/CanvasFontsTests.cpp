// The canvas's text in the design's fonts on machines whose fontconfig
// prefers other faces: each case runs in a child of its own, whose
// FONTCONFIG_FILE is set before fontconfig starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/imagefilter/Canvas.h"
#include "testkit/FontConfigs.h"

using namespace zelo::ifx;

namespace {

std::string FileName(const std::string& family) {
  return std::filesystem::path(fontFileFor(family)).filename().string();
}

// Run by CanvasFonts.OnMachinesWhoseFontsDiffer: "monospace" and
// "sans-serif" are DejaVu Serif here.
TEST(CanvasFontsChild, DISABLED_GenericFamiliesElsewhere) {
  ASSERT_EQ(FileName("monospace"), "DejaVuSerif.ttf");  // the configuration holds
  ASSERT_EQ(FileName("sans-serif"), "DejaVuSerif.ttf");
  for (const char* family : {"Menlo", "Monaco"}) {
    EXPECT_EQ(FileName(family), "DejaVuSansMono.ttf") << family;
    EXPECT_EQ(measureText("00:00:00:00", family, 20).width,
              measureText("00:00:00:00", "DejaVu Sans Mono", 20).width);
    // Fixed pitch, the replacement character of a stray byte too.
    const double x = measureText("x", family, 20).width;
    EXPECT_EQ(x, 12) << family;
    EXPECT_EQ(measureText("WWii", family, 20).width, 4 * x) << family;
    EXPECT_EQ(measureText("a\xFFz", family, 20).width, 3 * x) << family;
  }
  for (const char* family : {"system font", "", "Lucida Grande", "LucidaGrande"}) {
    EXPECT_EQ(FileName(family), "DejaVuSans.ttf") << '"' << family << '"';
    EXPECT_EQ(measureText("Layer 1 Opacity", family, 13).width,
              measureText("Layer 1 Opacity", "DejaVu Sans", 13).width);
  }
}

// Run by CanvasFonts.OnMachinesWhoseFontsDiffer: DejaVu Serif is the
// only font.
TEST(CanvasFontsChild, DISABLED_OnlyOtherFamily) {
  for (const char* family : {"Menlo", "system font", "Lucida Grande"}) {
    EXPECT_EQ(FileName(family), "other.ttf") << family;
    EXPECT_GT(measureText("00:00", family, 20).width, 0) << family;
  }
}

TEST(CanvasFonts, OnMachinesWhoseFontsDiffer) {
  testkit::RunFontConfigChildren("CanvasFontsChild");
}

}  // namespace
