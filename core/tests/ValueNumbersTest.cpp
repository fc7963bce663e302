// Numbers and flags of stored values that may be texts or numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/ValueNumbers.h"

namespace {

using zelo::Value;

TEST(ValueNumbers, TextsReadTheirLeadingNumber) {
  // Leading spaces are skipped and reading stops at the first character that does not fit. Values
  // out of range stop at the limits, and text without digits gives no value.
  EXPECT_EQ(zelo::TextInt32(" 12abc"), 12);
  EXPECT_EQ(zelo::TextInt32("-7"), -7);
  EXPECT_EQ(zelo::TextInt32("99999999999"), INT32_MAX);
  EXPECT_EQ(zelo::TextInt32("-99999999999"), INT32_MIN);
  EXPECT_FALSE(zelo::TextInt32("abc"));
  EXPECT_FALSE(zelo::TextInt32("-"));
  EXPECT_EQ(zelo::TextInt64("-42"), -42);
  EXPECT_EQ(zelo::TextInt64("999999999999999999999"), INT64_MAX);
  EXPECT_EQ(zelo::TextUInt64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(zelo::TextUInt64("-1"), UINT64_MAX);  // the same bits
  // The exponent is read too: 12.5 times 10 is 125, and the x is ignored. Text that gives no
  // finite number has no value.
  EXPECT_EQ(zelo::TextDouble("12.5e1x"), 125.0);
  EXPECT_FALSE(zelo::TextDouble("nan"));
  EXPECT_FALSE(zelo::TextDouble("1e999"));
  EXPECT_FALSE(zelo::TextDouble(""));
}

TEST(ValueNumbers, TextFlags) {
  // Spaces, a sign and leading zeros are passed over, so " +007" is decided by its 7.
  for (const char* yes : {"1", "YES", "y", "true", "T", " +007", "9"})
    EXPECT_TRUE(zelo::TextBool(yes)) << yes;
  for (const char* no : {"0", "NO", "false", "", "  ", "000", "x1"}) EXPECT_FALSE(zelo::TextBool(no)) << no;
}

TEST(ValueNumbers, WholeNumbersAreAllDigits) {
  EXPECT_EQ(zelo::TextWholeNumber("007"), 7u);
  EXPECT_EQ(zelo::TextWholeNumber("4294967295"), 4294967295u);
  // Nothing is skipped or clamped here: one above the 32-bit maximum is refused.
  for (const char* bad : {"", "-1", "+1", "1x", " 1", "4294967296", "1.0"}) {
    EXPECT_FALSE(zelo::TextWholeNumber(bad)) << bad;
  }
}

TEST(ValueNumbers, ValuesOfEveryType) {
  EXPECT_EQ(zelo::ValueInt32(Value("12")), 12);
  EXPECT_EQ(zelo::ValueInt32(Value(12.9)), 12);
  EXPECT_EQ(zelo::ValueInt32(Value(true)), 1);
  EXPECT_EQ(zelo::ValueInt32(Value(int64_t{1} << 40)), INT32_MAX);
  EXPECT_EQ(zelo::ValueInt32(Value(std::nan("")), 5), 5);
  EXPECT_EQ(zelo::ValueInt32(Value::array(), 5), 5);
  EXPECT_EQ(zelo::ValueUInt64(Value(uint64_t{UINT64_MAX})), UINT64_MAX);
  EXPECT_EQ(zelo::ValueUInt64(Value(-1)), UINT64_MAX);
  // The bits are kept, so the largest unsigned value becomes -1, while Value::intValue stops at
  // INT64_MAX. The fallback is for values without a usable number, such as NaN, infinity or an
  // array.
  EXPECT_EQ(zelo::ValueInt64(Value(uint64_t{UINT64_MAX})), -1);
  EXPECT_EQ(zelo::ValueDouble(Value(std::numeric_limits<double>::infinity()), 3), 3);
  EXPECT_EQ(zelo::ValueDouble(Value("2.5")), 2.5);
  EXPECT_TRUE(zelo::ValueBool(Value("Yes")));
  EXPECT_TRUE(zelo::ValueBool(Value(2)));
  EXPECT_FALSE(zelo::ValueBool(Value::dictionary()));
}

}  // namespace
