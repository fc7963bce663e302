// The textual forms, the tables and key lists, UIDs and the shape checks.
#include <gtest/gtest.h>

#include "imageremap/RemapData.h"

namespace {

using namespace zelo;

// Each value goes through all three readers, since they do not agree with one another: "yes" is
// true to RemapBool though RemapInt gives 0, and ".5" is false though RemapReal gives 0.5.
TEST(RemapData, ReadersTakeStringsAndNumbersAlike) {
  struct Case {
    Value v;
    int32_t i;
    double d;
    bool b;
  };
  // Text is read from its start as far as it fits, after leading spaces, so "  -7abc" gives -7.
  // For "1e999" the integer reader stops at the e and gives 1, while the real reader gives 0
  // instead of infinity. An integer too large is clamped to INT32_MAX, and an array reads as zero
  // and false.
  const Case cases[] = {
      {"12", 12, 12, true},       {"  -7abc", -7, -7, true},    {"1.5", 1, 1.5, true},
      {"0005", 5, 5, true},       {"", 0, 0, false},            {"yes", 0, 0, true},
      {"no", 0, 0, false},        {42, 42, 42, true},           {2.75, 2, 2.75, true},
      {true, 1, 1, true},         {"99999999999", INT32_MAX, 99999999999.0, true},
      {Value::array({1}), 0, 0, false}, {"1e999", 1, 0, true},  {".5", 0, 0.5, false},
  };
  for (const Case& c : cases) {
    // The rows have no names, so a failure is identified by the value's type number and text.
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.v.type()) << " " << c.v.stringValue());
    EXPECT_EQ(RemapInt(c.v), c.i);
    EXPECT_DOUBLE_EQ(RemapReal(c.v), c.d);
    EXPECT_EQ(RemapBool(c.v), c.b);
  }
}

// Braces around a size are optional, and both spellings must give the same numbers.
TEST(RemapData, SizesRectanglesAndPoints) {
  const RemapSize plain = RemapSizeOf(Value("720,480")), braced = RemapSizeOf(Value("{720, 480}"));
  EXPECT_EQ(plain.width, 720);
  EXPECT_EQ(plain.height, 480);
  EXPECT_EQ(braced.width, plain.width);
  EXPECT_EQ(braced.height, plain.height);
  const RemapRect r = RemapRectOf(Value("{{-10, 20.5}, {300, 40}}"));
  EXPECT_EQ(r.x, -10);
  EXPECT_EQ(r.y, 20.5);
  EXPECT_EQ(r.width, 300);
  EXPECT_EQ(r.height, 40);
  const RemapPoint p = RemapPointOf(Value("{3, 4}"));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  // A value that is not text, here the number 7, gives zero and is not taken as a width.
  EXPECT_EQ(RemapSizeOf(Value(7)).width, 0);
  EXPECT_EQ(RemapPointOf(Value("{0, 0}")).y, 0);
  // What the writers give reads back.
  EXPECT_EQ(RemapRectText(1, 2, 3, 4), "{{1, 2}, {3, 4}}");
  EXPECT_EQ(RemapSizeOf(Value(RemapSizeText(64, 32))).height, 32);
  EXPECT_EQ(RemapVertexOf(Value(RemapVertexText(1, 2, 3, 4, 5))).count, 5);
  // A space before a number is accepted, but one before the comma is not. When either number
  // cannot be read both become -1, so "1 ,2" does not keep its 1.
  EXPECT_EQ(RemapKeyNumbers("3,4"), (std::pair<int, int>{3, 4}));
  EXPECT_EQ(RemapKeyNumbers(" 1, -2"), (std::pair<int, int>{1, -2}));
  EXPECT_EQ(RemapKeyNumbers("1 ,2"), (std::pair<int, int>{-1, -1}));
  EXPECT_EQ(RemapKeyNumbers("x"), (std::pair<int, int>{-1, -1}));
}

// The count is how many numbers were read before the text stopped fitting, and only 2, 3 or 5 make
// a usable vertex. With 2 or 3 numbers u and v repeat x and y, so "{12, 34}" gives u 12 and v 34;
// with 5 they are the last two. A sixth number is ignored, and without the opening brace nothing
// is read.
TEST(RemapData, VertexStringsByTheirCountOfNumbers) {
  struct Case {
    const char* text;
    int count;
    bool usable;
    double x, y, z, u, v;
  };
  const Case cases[] = {
      {"{12, 34}", 2, true, 12, 34, 0, 12, 34},
      {"{1,2,3}", 3, true, 1, 2, 3, 1, 2},
      {"{1,2,3,4,5}", 5, true, 1, 2, 3, 4, 5},
      {"{1,2,3,4}", 4, false, 1, 2, 0, 0, 0},
      {"{1 ,2}", 1, false, 1, 0, 0, 0, 0},
      {"12,34", 0, false, 0, 0, 0, 0, 0},
      {"{1,2,3,4,5,6}", 5, true, 1, 2, 3, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RemapVertexSpec s = RemapVertexOf(Value(c.text));
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.usable(), c.usable);
    // For unusable rows only the count and usable() are compared; their coordinates in the table
    // are not.
    if (!s.usable()) continue;
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
    EXPECT_EQ(s.z, c.z);
    EXPECT_EQ(s.u, c.u);
    EXPECT_EQ(s.v, c.v);
  }
  EXPECT_FALSE(RemapVertexOf(Value(3)).usable());
}

TEST(RemapData, OptionListsAndTables) {
  const auto& parameters = ImageRemapParameterOptions();
  // This has to be an ASSERT: a shorter list must end the test before the indexes up to 43 are
  // read.
  ASSERT_EQ(parameters.size(), 44u);
  EXPECT_EQ(parameters[40], "GlblOpacity");
  EXPECT_EQ(parameters[43], "Expand");
  EXPECT_EQ(parameters[0], "Texture_X");
  // Gaps are kept as empty strings so that the later names stay at their positions, such as
  // "Expand" at 43.
  for (int unassigned : {6, 7, 8, 9, 13, 15, 23, 36, 37, 38, 39}) EXPECT_EQ(parameters[unassigned], "") << unassigned;
  EXPECT_EQ(&ImageRemapParameterOptions(), &parameters);  // built once
  EXPECT_EQ(ImageRemapFormatOptions(), (std::vector<std::string>{"32_s", "16_o", "8_u", "8_128", "8_127", "16_u"}));
  EXPECT_EQ(ImageRemapScreenImportKeys().size(), 15u);
  EXPECT_EQ(ImageRemapControlImportKeys().back(), "max");
  EXPECT_EQ(ImageRemapScreenDictKeys().back(), "vertices");
  EXPECT_EQ(ImageRemapControlDictKeys().back(), "min_max");
  // Both arrays are indexed by format number, in the order of the format names above: index 3,
  // "8_128", has one channel and 128 as its no-data value. A new format needs an entry in each,
  // because the loop runs to kRemapFormatCount.
  const int channels[] = {4, 2, 1, 1, 1, 2};
  const int32_t noData[] = {0, 32512, 0, 128, 127, 0};
  for (int f = 0; f < kRemapFormatCount; ++f) {
    EXPECT_EQ(RemapFormatChannels(f), channels[f]) << f;
    EXPECT_EQ(RemapFormatNoDataValue(f), noData[f]) << f;
  }
}

// A UID is the path of zero-based positions down the tree, so control 1 of screen 1 in
// configuration 0 gets "[0.1.1]". The second configuration starts with its right UID and the
// others have none.
TEST(RemapData, UIDsFollowPositions) {
  Value data = Value::dictionary(
      {{"configurations",
        Value::array({Value::dictionary({{"screens", Value::array({Value::dictionary(), Value::dictionary(
                                                                                         {{"controls",
                                                                                           Value::array({Value::dictionary(),
                                                                                                         Value::dictionary()})}})})}}),
                      Value::dictionary({{"UID", "[1]"}})})}});
  EXPECT_TRUE(AssignRemapUIDs(data));
  EXPECT_EQ(data["configurations"][0]["UID"].stringValue(), "[0]");
  EXPECT_EQ(data["configurations"][0]["screens"][1]["UID"].stringValue(), "[0.1]");
  EXPECT_EQ(data["configurations"][0]["screens"][1]["controls"][1]["UID"].stringValue(), "[0.1.1]");
  // The result tells whether anything was changed, so a second pass over the same tree returns
  // false.
  EXPECT_FALSE(AssignRemapUIDs(data)) << "already right";
}

TEST(RemapData, DefaultsAndShape) {
  const Value d = DefaultRemapData();
  EXPECT_EQ(d["configurations"][0]["texSize"].stringValue(), "720,480");
  EXPECT_EQ(d["configurations"][0]["name"].stringValue(), "No Name");
  EXPECT_EQ(d["universes"][0].stringValue(), "0");
  EXPECT_EQ(d["texGain"].doubleValue(), 1.0);
  EXPECT_EQ(NewRemapEditorData()["configurations"].size(), 0u);
  std::string why;
  // The defaults must pass the same shape check that the trees below fail.
  EXPECT_TRUE(CheckRemapData(d, &why)) << why;
  struct Case {
    const char* what;
    Value data;
  };
  // Each tree has one wrong type at a different place, so the check has to descend through
  // configurations and screens to the controls to refuse them all.
  const Case bad[] = {
      {"top is a text", Value("x")},
      {"configurations a text", Value::dictionary({{"configurations", "x"}})},
      {"a configuration a number", Value::dictionary({{"configurations", Value::array({1})}})},
      {"screens of texts",
       Value::dictionary({{"configurations", Value::array({Value::dictionary({{"screens", Value::array({"s"})}})})}})},
      {"controls a dictionary",
       Value::dictionary({{"configurations",
                           Value::array({Value::dictionary(
                               {{"screens", Value::array({Value::dictionary({{"controls", Value::dictionary()}})})}})})}})},
      {"universes a text", Value::dictionary({{"universes", "0"}})},
  };
  for (const Case& c : bad) EXPECT_FALSE(CheckRemapData(c.data, &why)) << c.what;
}

}  // namespace
