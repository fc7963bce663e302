/*
 * Checks the JSON reader and writer, using Python's json module as an independent peer and exact
 * text for the finer points. The fixture exists twice, in C++ and in the Python script, and both
 * must be changed together. Python compares types strictly, so an integer that turns into a real
 * is an error.
 */
#include "core/Json.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/tests/Interop.h"
#include "testkit/TempDir.h"

namespace zelo {
namespace {

// The integers sit at the edges of the 64-bit signed and unsigned ranges. The last character of
// the name lies beyond U+FFFF, so Python writes it as a surrogate pair.
Value fixture() {
  return Value(Dictionary{
      {"name", "Gr\u00f6\u00dfe \u2013 \u2713 \u65e5\u672c \U0001F39B"},
      {"ints",
       Array{0, -1, std::int64_t{4294967296}, std::int64_t{-5000000000}, INT64_MAX, INT64_MIN, UINT64_MAX}},
      {"reals", Array{0.1, -2.5e300, 1.0, 3.141592653589793, 1e-7}},
      {"flags", Array{true, false}},
      {"nothing", Value()},
      {"nested",
       Dictionary{{"mixes", Dictionary{{"main", Dictionary{{"layers", Array{1, Dictionary{}, Array{}}}}}}}}},
  });
}

// The first argument selects writing, checking or the special types. A mismatch raises SystemExit
// with a message, which gives a non-zero status and puts the reason in the captured output.
const std::string kPythonFixture = std::string(interop::kPythonStrictEqual) + R"(
import json, sys
mode, path = sys.argv[1:3]
fixture = {
  'name': 'Gr\u00f6\u00dfe \u2013 \u2713 \u65e5\u672c \U0001F39B',
  'ints': [0, -1, 4294967296, -5000000000, 2**63 - 1, -2**63, 2**64 - 1],
  'reals': [0.1, -2.5e300, 1.0, 3.141592653589793, 1e-7],
  'flags': [True, False],
  'nothing': None,
  'nested': {'mixes': {'main': {'layers': [1, {}, []]}}},
}
if mode == 'write':
    with open(path, 'w') as f: json.dump(fixture, f)  # ASCII with \u escapes, surrogate pairs included
elif mode == 'check':
    with open(path, encoding='utf-8') as f: same(json.load(f), fixture)
else:
    with open(path, encoding='utf-8') as f:
        same(json.load(f), {'data': 'AAEC/w==', 'empty': '', 'when': '2024-05-17T21:30:15.5Z',
                            'whole': '1999-12-31T23:59:59Z', 'ref': {'CF$UID': 4}, 'inf': None})
)";

TEST(Json, PythonReadsWhatWeWriteAndWeReadWhatPythonWrites) {
  testkit::TempDir dir;
  const auto ours = dir / "ours.json";
  ASSERT_TRUE(writeJsonFile(fixture(), ours));
  auto r = interop::run({"python3", "-c", kPythonFixture, "check", ours.string()}, dir);
  EXPECT_EQ(r.status, 0) << r.output;

  const auto theirs = dir / "python.json";
  r = interop::run({"python3", "-c", kPythonFixture, "write", theirs.string()}, dir);
  ASSERT_EQ(r.status, 0) << r.output;
  auto v = readJsonFile(theirs);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, fixture());
  EXPECT_TRUE((*v)["reals"][2].isReal());
  // 2^64 - 1 does not fit a signed 64-bit integer and must keep its unsigned form.
  EXPECT_TRUE((*v)["ints"][6].isBigUnsigned());
}

TEST(Json, TypesWithoutAJsonFormAreWrittenAsText) {
  testkit::TempDir dir;
  // Data becomes base64, dates become UTC text with a fraction when there is one, a Uid becomes a
  // CF$UID dictionary and infinity becomes null.
  const Value v(Dictionary{{"data", Data{0, 1, 2, 255}},
                           {"empty", Data{}},
                           {"when", Date::fromUnixTime(1715981415.5)},
                           {"whole", Date::fromUnixTime(946684799.0)},
                           {"ref", Uid{4}},
                           {"inf", std::numeric_limits<double>::infinity()}});
  const auto path = dir / "special.json";
  ASSERT_TRUE(writeJsonFile(v, path));
  auto r = interop::run({"python3", "-c", kPythonFixture, "special", path.string()}, dir);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(base64Decode("AAEC/w=="), (Data{0, 1, 2, 255}));
  // Padding may not stand in the middle.
  EXPECT_FALSE(base64Decode("AA=A"));
}

TEST(Json, RealsStayReals) {
  const Value v(Array{1.0, 0.1, 1e300, -0.0, 5});
  // The ".0" tells the reader that 1.0 is a real, unlike the integer 5.
  EXPECT_EQ(writeJson(v), "[1.0,0.1,1e+300,-0.0,5]");
  EXPECT_EQ(readJson(writeJson(v)), v);
}

TEST(Json, MalformedTextIsLoggedAndGivesNothing) {
  // The escape case is half a surrogate pair. The deep case is balanced, but 100,000 levels could
  // exhaust the stack of a recursive parser, so it must be refused.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"unclosed", "{\"a\": [1, 2"},
      {"trailing", "{} x"},
      {"bad escape", "\"\\uD800\""},
      {"deep", std::string(100000, '[') + std::string(100000, ']')},
      {"not UTF-8", "\"\xff\xfe\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(readJson(c.text, c.name));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(std::string("ERROR: JSON '") + c.name + "' unreadable: "), std::string::npos) << log;
  }
}

TEST(Json, InvalidUtf8IsReplacedWhenWriting) {
  // 0xFF cannot occur in UTF-8; U+FFFD, the bytes EF BF BD, takes its place.
  EXPECT_EQ(writeJson(Value("a\xff")), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace zelo
