// The row fill's formulas without a display: window scale texts, tenths,
// the origin shown, the rotation field of a family and the DMX mastering
// line with a fake patch and input store.
#include <gtest/gtest.h>

#include "ui/outputs/RowFill.h"

namespace {

using namespace zelo;

TEST(RowFill, WindowScaleTexts) {
  struct Case {
    float factor;
    const char* text;
  };
  // 0.29f is 28.999...%: the whole part of the text, not of the product.
  const Case cases[] = {{0.5f, "50"}, {0.333f, "33.30"}, {0, "100"}, {1.5f, "150"}, {0.29f, "29"}, {0.125f, "12.50"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    EXPECT_EQ(WindowScaleString(c.factor), c.text);
  }
}

TEST(RowFill, TenthsAndOrigins) {
  EXPECT_EQ(TenthsText(1920), "1920");
  EXPECT_EQ(TenthsText(12.34), "12.3");
  EXPECT_EQ(TenthsText(-0.04), "0");
  EXPECT_EQ(TenthsText(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(OffsetText(-20), "-20.0");
  // Unrotated: the corner is the world origin and shows as it is; rotated,
  // whole pixels (halves away from zero).
  EXPECT_EQ(OriginShown({10.25, 5.5}, {10.25, 5.5}), (MixPoint{10.25, 5.5}));
  EXPECT_EQ(OriginShown({10.5, -3.5}, {0, 0}), (MixPoint{11, -4}));
}

TEST(RowFill, RotationOfAChildTurnsWithItsParent) {
  struct Case {
    const char* what;
    float rotation;
    std::optional<float> parent;
    const char* text;
    bool yellow, enabled;
  };
  const Case cases[] = {
      {"no parent", 12.5f, std::nullopt, "12.50\u00B0", false, true},
      {"an unrotated parent", 45, 0.0f, "45.00\u00B0", false, true},
      {"the parent's rotation", 30, 30.0f, "30.00\u00B0", false, false},
      {"its own rotation", 45, 30.0f, "45.00\u00B0", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RotationField f = RotationFieldFor(c.rotation, c.parent);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.yellow, c.yellow);
    EXPECT_EQ(f.enabled, c.enabled);
  }
}

// Masters all on universe 3 at address 50 + n; a sender on universe 3 when
// fresh.
MasteringSources FakeSources(uint32_t sender) {
  MasteringSources s;
  s.masterAddress = [](int master, int* universe, int* address) {
    *universe = 3;
    *address = 50 + master;
    return master < 4;
  };
  s.universeSender = [sender](int universe) { return universe == 3 ? sender : 0u; };
  return s;
}

TEST(RowFill, MasteringLine) {
  const MasteringLine unpatched = MasteringLineFor(true, 5, false, 4, FakeSources(0));
  ASSERT_EQ(unpatched.entries.size(), 6u);
  EXPECT_EQ(unpatched.entries[0].title, "<no mastering>");
  EXPECT_EQ(unpatched.entries[1].title, "Output Master 1: universe 3 addr 50");
  EXPECT_EQ(unpatched.entries[4].title, "Output Master 4: universe 3 addr 53");
  EXPECT_EQ(unpatched.entries[5].tag, 5);
  EXPECT_EQ(unpatched.entries[5].title, "-1: <Output 5 not patched!>");
  EXPECT_EQ(unpatched.selectedTag, 5);
  EXPECT_TRUE(unpatched.unpatched);
  EXPECT_EQ(unpatched.tone, StatusTone::kYellow);
  EXPECT_EQ(unpatched.status, "DMX Output Master 5\nnot patched! ( only 4 master(s) )");

  const MasteringLine none = MasteringLineFor(true, -2, true, 4, FakeSources(0x7F000001));
  EXPECT_EQ(none.entries[0].title, "<mastering uses parent>");
  EXPECT_EQ(none.selectedTag, 0);
  EXPECT_EQ(none.status, "");
  EXPECT_FALSE(none.unpatched);

  const MasteringLine heard = MasteringLineFor(true, 2, false, 4, FakeSources(0x7F000001));
  EXPECT_EQ(heard.selectedTag, 2);
  EXPECT_EQ(heard.status, "control source IP 127.0.0.1");
  EXPECT_EQ(heard.tone, StatusTone::kDefault);
  const MasteringLine silent = MasteringLineFor(true, 2, false, 4, FakeSources(0));
  EXPECT_EQ(silent.status, "control universe not received");
  EXPECT_EQ(silent.tone, StatusTone::kDim);

  // A mix (not an output) beyond the masters is no warning.
  EXPECT_FALSE(MasteringLineFor(false, 9, false, 4, FakeSources(0)).unpatched);
  EXPECT_FALSE(MixOutputMasterUnpatched(true, 4, 4));
  EXPECT_TRUE(MixOutputMasterUnpatched(true, 1, 0));
}

}  // namespace
