// Parameter controls: the control dictionary, default bytes, taking bytes
// and the values they give.
#include <gtest/gtest.h>

#include "layerfx/FilterControl.h"

namespace {

using zelo::Value;
using zelo::ZeloFilterControl;
namespace ifx = zelo::ifx;

std::shared_ptr<ZeloFilterControl> Make(const Value& dict) {
  return ZeloFilterControl::filterControlWithName("inputAmount", dict);
}

// get_if gives null when the variant holds another alternative, the empty one included. That is
// recorded as a failure without ending the test, and the -1 then misses the expected value instead
// of a null pointer being read.
double Number(const ifx::FilterValue& v) {
  const double* d = std::get_if<double>(&v);
  EXPECT_TRUE(d) << "not a number";
  return d ? *d : -1;
}

TEST(FilterControl, DefaultByteAndTheFirstValue) {
  auto c = Make(Value::dictionary({{"Min", 0}, {"Max", 100}, {"Default", 50}}));
  EXPECT_EQ(c->defaultDMX()[0], 128);  // integer part of 0.5 x 255 + 0.5
  EXPECT_TRUE(c->changed());
  // The value is rebuilt from the byte, so a default of 50 comes back as the nearest step the byte
  // can hold. Reading it also uses up the change that changed() has just reported.
  EXPECT_NEAR(Number(c->parameterValue(false)), 128 * 100.0 / 255, 1e-4);  // about 50.196
  // Taken: nothing until a byte changes, unless forced.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(c->parameterValue(false)));
  EXPECT_NEAR(Number(c->parameterValue(true)), 50.196, 1e-3);
  const uint8_t same[5] = {128, 0, 0, 0, 0};
  c->updateControlValues(same, 5);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(c->parameterValue(false)));
  const uint8_t full[5] = {255, 0, 0, 0, 0};
  c->updateControlValues(full, 5);
  EXPECT_NEAR(Number(c->parameterValue(false)), 100, 1e-4);
  EXPECT_EQ(c->rawParameterValue(), 255);
}

TEST(FilterControl, DefaultsRangesAndTheirFallbacks) {
  struct Case {
    const char* what;
    Value dict;
    std::array<uint8_t, 4> bytes;
  };
  // Plain Default fills all four bytes. Default_DMX 300 wraps to 300 - 256 = 44 and reaches only
  // the first. In the colour case G is 1 of 0..2, so 0.5 gives 128, while R takes DefaultR's 255
  // over DefaultX's 128. In the last case Min "3" is dropped, leaving 2 of 0..4; kept, it would
  // put the default below the range.
  const Case cases[] = {
      {"an empty range gives byte 0",
       Value::dictionary({{"Min", 5}, {"Max", 5}, {"Default", 9}}),
       {0, 0, 0, 0}},
      {"no default: the lower bound", Value::dictionary({{"Min", 0}, {"Max", 10}}), {0, 0, 0, 0}},
      {"clamped above the range", Value::dictionary({{"Max", 10}, {"Default", 99}}), {255, 255, 255, 255}},
      {"a string default reads as its number",
       Value::dictionary({{"Max", 10}, {"Default", "5"}}),
       {128, 128, 128, 128}},
      {"a default of the wrong type is absent: Default_DMX applies",
       Value::dictionary({{"Max", 10}, {"Default", Value::array({1})}, {"Default_DMX", 300}}),
       {44, 0, 0, 0}},
      {"Default_DMX only without any default key",
       Value::dictionary({{"Max", 10}, {"DefaultY", 10}, {"Default_DMX", 77}}),
       {0, 255, 0, 0}},
      {"components inherit ranges; colour names win",
       Value::dictionary({{"Type", "color"},
                          {"MinX", 0},
                          {"MaxX", 1},
                          {"MaxY", 2},
                          {"DefaultX", 0.5},
                          {"DefaultR", 1},
                          {"DefaultG", 1},
                          {"DefaultW", 2}}),
       {255, 128, 0, 255}},
      {"a range of the wrong type is absent",
       Value::dictionary({{"Min", "3"}, {"Max", 4}, {"Default", 2}}),
       {128, 128, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Make(c.dict)->defaultDMX(), c.bytes);
  }
}

TEST(FilterControl, TypesTargetsAndTheBytesEachReads) {
  struct Case {
    Value type;
    int expected, extra;
  };
  // Names match in any case, a string of digits reads as its number and an unusable value falls
  // back to 0. The last figure counts the bytes read beyond the first, so vec3 has 2.
  const Case types[] = {{"normal", 0, 0}, {"VEC2", 2, 1}, {"vec3", 3, 2}, {"Vec4", 4, 3},
                        {"Color", 5, 3},  {"7", 7, 0},    {1, 1, 1},      {Value::array({}), 0, 0}};
  for (const Case& t : types) {
    auto c = Make(Value::dictionary({{"Type", t.type}}));
    EXPECT_EQ(c->type(), t.expected) << t.type.stringValue();
    EXPECT_EQ(c->extraChannels(), t.extra) << t.type.stringValue();
  }
  EXPECT_EQ(Make(Value::dictionary({{"Target", "Extent"}}))->controlTarget(), 1);
  EXPECT_EQ(Make(Value::dictionary({{"Target", "testing"}}))->controlTarget(), -1);
  EXPECT_EQ(Make(Value::dictionary({{"Target", 3}}))->controlTarget(), 3);
  // Numbers outside 0..9 are pulled to the nearer end.
  EXPECT_EQ(Make(Value::dictionary({{"Number", -4}}))->modifierOffset(), 0);
  EXPECT_EQ(Make(Value::dictionary({{"Number", 40}}))->modifierOffset(), 9);

  // Number 9 with a colour: only byte 9 is read, the rest keep their defaults.
  auto colour = Make(Value::dictionary({{"Number", 9}, {"Type", "color"}, {"Max", 1}, {"DefaultG", 1}}));
  EXPECT_EQ(colour->extraChannels(), 0);
  // Offset 9 picks the last byte, 51, and 51 / 255 = 0.2 becomes red; green stays at its default
  // byte 255.
  uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 51};
  colour->updateControlValues(ten, 10);
  const ifx::FilterValue colourValue = colour->parameterValue(false);
  const auto* c = std::get_if<ifx::Colour>(&colourValue);
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->r, 0.2f);
  EXPECT_FLOAT_EQ(c->g, 1.0f);
  EXPECT_FLOAT_EQ(c->b, 0.0f);
  EXPECT_EQ(colour->rawParameterValue(), 0);  // not a number control

  // Count 5 with Number 7: the bytes are out of reach, the defaults stand.
  auto late = Make(Value::dictionary({{"Number", 7}, {"Max", 100}, {"Default", 50}}));
  (void)late->parameterValue(false);
  // The count, not the array's real length of ten, limits the read. The value was read just before
  // to clear the initial change, so changed() could only be true here if this call set it.
  late->updateControlValues(ten, 5);
  EXPECT_FALSE(late->changed());
  EXPECT_EQ(late->lastDMX()[0], 128);
  late->updateControl(nullptr);
  EXPECT_EQ(late->lastDMX()[0], 128);

  // A block: parameter k is byte 1 + k.
  auto vec = Make(Value::dictionary({{"Number", 3}, {"Type", "vec2"}, {"MinY", 10}, {"MaxY", 20}}));
  // With Number 3 the two components sit at 1 + 3 = 4 and 1 + 4 = 5. X stays 0 even at byte 255,
  // and Y at byte 0 gives its lower bound 10.
  const uint8_t block[6] = {99, 0, 0, 0, 255, 0};
  vec->updateControl(block);
  const ifx::FilterValue vecValue = vec->parameterValue(false);
  const auto* v = std::get_if<ifx::Vec>(&vecValue);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->v.size(), 2u);
  EXPECT_FLOAT_EQ(v->v[0], 0.0f);  // range 0..0 by default
  EXPECT_FLOAT_EQ(v->v[1], 10.0f);
}

TEST(FilterControl, FixedControlsGiveTheirLowerBoundEveryFrame) {
  auto c = Make(Value::dictionary({{"Type", 2},
                                   {"Target", "extent"},
                                   {"Min", 0.5},
                                   {"Max", 0.5},
                                   {"MinY", 1},
                                   {"MaxY", 1},
                                   {"fixed", true},
                                   {"Default", 0.7}}));
  ASSERT_TRUE(c->fixed());
  const uint8_t bytes[5] = {200, 200, 200, 200, 200};
  c->updateControlValues(bytes, 5);
  EXPECT_EQ(c->lastDMX(), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  // An ordinary control gives nothing after the first read; a fixed one must answer each time
  // without being forced.
  for (int frame = 0; frame < 3; ++frame) {
    const ifx::FilterValue value = c->parameterValue(false);
    const auto* v = std::get_if<ifx::Vec>(&value);
    ASSERT_TRUE(v) << frame;
    EXPECT_FLOAT_EQ(v->v[0], 0.5f);
    EXPECT_FLOAT_EQ(v->v[1], 1.0f);
  }
  // The target's name appears capitalised although the dictionary had it in lower case; without a
  // target, as below, the bracketed part is left out.
  EXPECT_EQ(c->description(),
            "<ZeloFilterControl: 'inputAmount' ch:0, (Extent) type:2, 0.500000 - 0.500000>");
  EXPECT_EQ(Make(Value::dictionary({{"Number", 2}, {"Max", 4}}))->description(),
            "<ZeloFilterControl: 'inputAmount' ch:2, type:0, 0.000000 - 4.000000>");
}

}  // namespace
