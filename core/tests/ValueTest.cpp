/*
 * Checks the variant type that holds null, flags, numbers, texts, data, dates, arrays,
 * dictionaries and uids. Reading with the wrong type gives a fallback, a null pointer or an empty
 * optional, so lookups can be chained without tests in between. Copies own their whole content,
 * and changes go through find, set, append and remove, which report by their result whether they
 * applied.
 */
#include "core/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelo {
namespace {

TEST(Value, AccessorsGiveTheFallbackForOtherTypes) {
  // No sample may itself read as 42 or "fb", because the checks below take those answers to mean
  // that the fallback was used.
  const Value values[] = {Value(),        Value(true),     Value(-7),
                          Value(2.75),    Value("x"),      Value(Data{1}),
                          Value(Date{5}), Value(Array{1}), Value(Dictionary{{"k", 1}}),
                          Value(Uid{3})};
  for (const Value& v : values) {
    SCOPED_TRACE(Value::typeName(v.type()));
    const bool number = v.isBool() || v.isNumber();
    EXPECT_EQ(v.intValue(42) == 42, !number);
    EXPECT_EQ(v.stringValue("fb") == "fb", !v.isString());
    EXPECT_EQ(v.asString() == nullptr, !v.isString());
    EXPECT_EQ(v.asData() == nullptr, !v.isData());
    EXPECT_EQ(v.asArray() == nullptr, !v.isArray());
    EXPECT_EQ(v.asDictionary() == nullptr, !v.isDictionary());
    EXPECT_EQ(v.dateValue().has_value(), v.isDate());
    EXPECT_EQ(v.uidValue().has_value(), v.isUid());
    // Lookups on anything never throw and chain to null.
    EXPECT_TRUE(v["missing"]["deeper"][3].isNull());
  }
}

TEST(Value, NumbersConvertLikeNumberObjects) {
  struct Case {
    Value v;
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 99 is the fallback and marks conversions that have no answer: NaN as an integer, or a negative
  // number as unsigned. Fractions are cut toward zero, so -2.9 gives -2, and numbers too large
  // stop at the limit.
  const Case cases[] = {
      {Value(true), true, 1, 1, 1.0},
      {Value(-2.9), true, -2, 99, -2.9},
      {Value(1e300), true, INT64_MAX, UINT64_MAX, 1e300},
      {Value(-1e300), true, INT64_MIN, 99, -1e300},
      {Value(nan), false, 99, 99, nan},
      {Value(-1), true, -1, 99, -1.0},
      {Value(UINT64_MAX), true, INT64_MAX, UINT64_MAX, 18446744073709551615.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(c.v.boolValue(false), c.b);
    EXPECT_EQ(c.v.intValue(99), c.i);
    EXPECT_EQ(c.v.uintValue(99), c.u);
    // NaN is not equal to itself, so it needs its own check.
    if (std::isnan(c.d)) {
      EXPECT_TRUE(std::isnan(c.v.doubleValue()));
    } else {
      EXPECT_EQ(c.v.doubleValue(), c.d);
    }
  }
  // Only values above INT64_MAX are held unsigned; equality is mathematical.
  EXPECT_FALSE(Value(std::uint64_t{5}).isBigUnsigned());
  EXPECT_EQ(Value(std::uint64_t{5}), Value(5));
  EXPECT_TRUE(Value(UINT64_MAX).isBigUnsigned());
  // Both hold the same 64 bits, so comparing bits alone would wrongly call them equal.
  EXPECT_NE(Value(UINT64_MAX), Value(-1));
}

TEST(Value, EqualityIsDeepAndTypeStrict) {
  const Value a(Dictionary{{"list", Array{1, "two", Dictionary{{"x", 1.5}}}}, {"when", Date{10}}});
  Value b = a;
  EXPECT_EQ(a, b);
  // find gives access to the stored item itself, so this changes b deep inside; a must keep its
  // 1.5.
  b.find("list")->asArray()->at(2).set("x", 1.25);
  EXPECT_NE(a, b);
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(Value(Data{}), Value(Array{}));
  EXPECT_EQ(Value(), Value(nullptr));
}

TEST(Value, CopiesAreDeep) {
  Value original(Dictionary{{"inner", Array{1, 2}}});
  Value copy = original;
  copy.find("inner")->append(3);
  copy.set("added", true);
  EXPECT_EQ(original, Value(Dictionary{{"inner", Array{1, 2}}}));
  EXPECT_EQ(copy["inner"].size(), 3u);
  original = copy;  // assignment copies too
  // Clearing the list in copy after the assignment shows that original received its own list.
  copy.find("inner")->asArray()->clear();
  EXPECT_EQ(original["inner"].size(), 3u);
}

TEST(Value, SetRemoveAndAppend) {
  Value v;
  EXPECT_TRUE(v.set("b", 2));  // null becomes a dictionary
  EXPECT_TRUE(v.set("a", "one"));
  EXPECT_TRUE(v.set("b", 3));  // replaces
  EXPECT_EQ(v, Value::dictionary({{"a", "one"}, {"b", 3}}));
  // Setting null removes the key and still reports success, whereas appending null to an array
  // below stores an element.
  EXPECT_TRUE(v.set("a", Value()));  // null removes
  EXPECT_FALSE(v.contains("a"));
  EXPECT_FALSE(v.remove("a"));
  EXPECT_TRUE(v.remove("b"));
  EXPECT_EQ(v.size(), 0u);
  EXPECT_FALSE(v.append(1));  // a dictionary is not an array

  Value list;
  EXPECT_TRUE(list.append("x"));
  EXPECT_TRUE(list.append(Value()));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(list.set("k", 1));
  Value text("t");
  EXPECT_FALSE(text.set("k", 1));
  EXPECT_FALSE(text.append(1));
  EXPECT_EQ(text, Value("t"));
}

TEST(Value, DictionariesIterateInKeyOrder) {
  Value v;
  // Keys sort by their bytes: capitals (C is 0x43) come before small letters (a is 0x61), and é
  // starts with 0xC3 in UTF-8. The order of insertion has no effect.
  for (const char* k : {"b", "a", "C", "\u00e9", "aa"}) v.set(k, 1);
  std::string order;
  for (const auto& [key, item] : *v.asDictionary()) order += key + ",";
  EXPECT_EQ(order, "C,a,aa,b,\u00e9,");
}

TEST(Value, DatesConvertToUnixTime) {
  // Dates count from the start of 2001 UTC, which is 978307200 s in Unix time.
  EXPECT_EQ(Date::fromUnixTime(978307200.0).sinceReference, 0.0);
  EXPECT_EQ(Date{-978307200.0}.unixTime(), 0.0);
  const double before = Date::now().unixTime();
  // If the offset were left out, the result would be about 978 million too small and fall below
  // this bound.
  EXPECT_GT(before, 1.7e9);
}

}  // namespace
}  // namespace zelo
