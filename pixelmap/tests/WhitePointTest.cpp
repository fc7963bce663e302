// White points: the global setters (clamps, wrong counts written back) and
// the per-fixture parser.
#include "pixelmap/WhitePoints.h"
#include "pixelmap/tests/PixmapTestKit.h"

namespace pmtest {
namespace {

// Inherits the fresh preference store, which the setters write a corrected text back to.
class WhitePoints : public PixmapTest {};

// Each component leaves 255 minus itself: 0, 63 and 255 leave 255, 192 and 0. The first three
// values are the gains (255/192 = 1.328125) and the last three the fractions (192/255 =
// 0.7529412). With nothing left the gain is 255, not infinite.
TEST_F(WhitePoints, GainsAndFractionsOfAText) {
  const std::string text = "0,63,255";
  zelo::SetAmberWhitePoint(&text);
  const zelo::WhitePointArray& a = zelo::AmberWhitePoint();
  EXPECT_FLOAT_EQ(a.v[0], 1.0f);
  EXPECT_FLOAT_EQ(a.v[1], 1.328125f);
  EXPECT_FLOAT_EQ(a.v[2], 255.0f);
  EXPECT_FLOAT_EQ(a.v[3], 1.0f);
  EXPECT_NEAR(a.v[4], 0.7529412f, 1e-7);
  EXPECT_FLOAT_EQ(a.v[5], 0.0f);
}

// 300 becomes 255 and -5 becomes 0, giving gains 255, 1, 1 and fractions 0, 1, 1. The log shows
// the value before clamping, and the valid middle component must leave no line.
TEST_F(WhitePoints, ComponentsOutsideTheRangeAreClampedAndLogged) {
  const std::string text = "300,0,-5";
  testing::internal::CaptureStdout();
  zelo::SetLimeWhitePoint(&text);
  const std::string log = testing::internal::GetCapturedStdout();
  const zelo::WhitePointArray& l = zelo::LimeWhitePoint();
  EXPECT_EQ(std::vector<float>(l.v, l.v + 6), (std::vector<float>{255, 1, 1, 0, 1, 1}));
  EXPECT_NE(log.find("# rgbLime value 0 is 300.0! Set to 255\n"), std::string::npos) << log;
  EXPECT_NE(log.find("# rgbLime value 2 is -5.0! Set to 0\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("value 1 is"), std::string::npos) << log;
}

// The preference starts with the same two-part text, so the final "0,0,0" can only come from the
// setter. Zeros leave the full 255, hence ones throughout.
TEST_F(WhitePoints, AWrongPartCountAppliesAndStoresTheDefault) {
  SetPrefString("pixmap_rgbw2_whiteVal", "1,2");
  const std::string text = "1,2";
  testing::internal::CaptureStdout();
  zelo::SetRgbw2WhiteTuning(&text);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("rgbw2_white_tuningVal elements != 3: (2). Force to 0,0,0"), std::string::npos) << log;
  EXPECT_NE(log.find("rgbw2_white_tuningVal set to: 1.00, 1.00, 1.00"), std::string::npos) << log;
  EXPECT_EQ(GetPrefString("pixmap_rgbw2_whiteVal"), "0,0,0");
  const zelo::WhitePointArray& t = zelo::Rgbw2WhiteTuning();
  EXPECT_EQ(std::vector<float>(t.v, t.v + 6), (std::vector<float>{1, 1, 1, 1, 1, 1}));
  // No text: nothing changes.
  zelo::SetRgbw2WhiteTuning(nullptr);
  EXPECT_FLOAT_EQ(t.v[0], 1);
}

// Gives fractions alone: 128 leaves 127/255 = 0.4980392. A wrong part count yields ones, and "abc"
// counts as 0, so its fraction is 1.
TEST_F(WhitePoints, PerFixtureParser) {
  struct Case {
    const char* text;
    float a, b, c;
  } cases[] = {{"128,128,128", 0.4980392f, 0.4980392f, 0.4980392f},
               {"", 1, 1, 1},
               {"1,2,3,4", 1, 1, 1},
               {"255,0,abc", 0, 1, 1}};
  for (const Case& c : cases) {
    float out[3];
    zelo::ParseWhiteTuningFractions(c.text, out);
    EXPECT_NEAR(out[0], c.a, 1e-6) << c.text;
    EXPECT_NEAR(out[1], c.b, 1e-6) << c.text;
    EXPECT_NEAR(out[2], c.c, 1e-6) << c.text;
  }
}

}  // namespace
}  // namespace pmtest
