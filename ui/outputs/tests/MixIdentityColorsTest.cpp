// Mix colour identities: the assignment of unique identities and the colour
// table, its fixed entries and the generations derived from them.
#include <gtest/gtest.h>

#include <vector>

#include "ui/outputs/MixIdentityColors.h"

namespace {

using zelo::AssignUniqueColorIds;
using zelo::MixIdentityColor;

TEST(MixIdentityColors, AssignmentGivesTheLeastFreeNumber) {
  struct Case {
    const char* what;
    std::vector<int32_t> in, out;
  };
  std::vector<int32_t> full;
  for (int i = 1; i <= 254; ++i) full.push_back(i);
  std::vector<int32_t> fullPlusTwo = full, fullPlusTwoOut = full;
  fullPlusTwo.insert(fullPlusTwo.end(), {0, -4});
  fullPlusTwoOut.insert(fullPlusTwoOut.end(), {255, 255});
  const Case cases[] = {
      {"the second of two 3s", {3, 3}, {3, 1}},
      {"0 with 1, 2 and 4 taken", {1, 0, 2, 4}, {1, 3, 2, 4}},
      {"a duplicate before the free one", {2, 2, 0}, {2, 1, 3}},
      {"1..254 taken: 255 for all the rest", fullPlusTwo, fullPlusTwoOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AssignUniqueColorIds(c.in), c.out);
  }
}

TEST(MixIdentityColors, TheFirstNineAreTheTableColours) {
  const float table[9][3] = {{0.047f, 0.212f, 0.337f},        {65 / 255.f, 42 / 255.f, 70 / 255.f},
                             {0.09f, 0.173f, 0.122f},         {37 / 255.f, 41 / 255.f, 70 / 255.f},
                             {77 / 255.f, 42 / 255.f, 58 / 255.f}, {0.137f, 0.29f, 0.259f},
                             {0.031f, 0.133f, 0.212f},        {82 / 255.f, 42 / 255.f, 52 / 255.f},
                             {0.353f, 0.239f, 0.114f}};
  for (int id = 1; id <= 9; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(MixIdentityColor(id), QColor::fromRgbF(table[id - 1][0], table[id - 1][1], table[id - 1][2], 1));
  }
  // Outside 1..255: identity 1's colour (not the red fallback entry).
  EXPECT_EQ(MixIdentityColor(0), MixIdentityColor(1));
  EXPECT_EQ(MixIdentityColor(300), MixIdentityColor(1));
  EXPECT_EQ(MixIdentityColor(-7), MixIdentityColor(1));
}

TEST(MixIdentityColors, LaterIdentitiesShiftTheirBaseByGeneration) {
  // Hand-computed from the bases' exact components.
  struct Case {
    int identity;
    const char* what;
    double hue, saturation, brightness;
  };
  const Case cases[] = {
      // Base 2 (hue 0.80357, saturation 0.4, brightness 0.27451), generation 1.
      {10, "base 2, generation 1", 0.82357, 0.44, 0.25451},
      // Base 3 (0.39759, 0.47977, 0.173), generation 2: brightness 0.133 is
      // below 0.18 and gets 0.1 more.
      {20, "base 3, generation 2", 0.43759, 0.55977, 0.233},
      // Base 1 (hue 0.57184, saturation 0.86053): the saturation is clamped to 0.8.
      {18, "base 1, generation 1", 0.59184, 0.8, 0.317},
      // Base 5 (hue 0.92381), generation 2: above 0.95, back by 0.8.
      {22, "base 5, generation 2", 0.16381, 0.53455, 0.26196},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QColor color = MixIdentityColor(c.identity);
    EXPECT_NEAR(color.hsvHueF(), c.hue, 2e-4);
    EXPECT_NEAR(color.hsvSaturationF(), c.saturation, 2e-4);
    EXPECT_NEAR(color.valueF(), c.brightness, 2e-4);
  }
  // 19 is base 2 of generation 1 as well.
  EXPECT_EQ(MixIdentityColor(19), MixIdentityColor(10));
}

}  // namespace
