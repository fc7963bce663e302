/*
 * Tests three small types: a C-style string class, the fallback from UTF-8 to Mac Roman, and a
 * ring buffer that dumps timed records to a file. The trace tests replace the host clock with a
 * counter they advance by hand, and they run inside a temporary folder because a dump goes to the
 * current one. Both are process-wide settings, so the fixture restores them after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <regex>

#include "core/HostTime.h"
#include "core/MacRoman.h"
#include "core/TnString.h"
#include "core/TraceBuffer.h"
#include "core/tests/LogTestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(TnString, BufferAlwaysHoldsATerminatedText) {
  TnString empty;
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_EQ(empty.BufferLength(), 1);
  TnString c('Q');
  EXPECT_STREQ(c.c_str(), "Q");
  EXPECT_EQ(c.BufferLength(), 2);

  TnString s;
  s.Append("layer");
  EXPECT_STREQ(s.c_str(), "layer");
  s.Append(nullptr);
  s.Append(" 3");
  EXPECT_STREQ(s.c_str(), "layer 3");
  // The buffer length includes the terminator: seven characters and a zero make 8.
  EXPECT_EQ(s.BufferLength(), 8);
  // The source lies in the buffer being changed, so the text must still be readable if that buffer
  // is replaced. The Assign below does the same with a pointer into the middle.
  s.Append(s.c_str());  // its own text
  EXPECT_STREQ(s.c_str(), "layer 3layer 3");
  s.Assign(s.c_str() + 5);
  EXPECT_STREQ(s.c_str(), " 3layer 3");
  s.Assign(nullptr);
  EXPECT_EQ(s.Length(), 0);
  EXPECT_EQ(s.BufferLength(), 1);

  // Sizes below 1 are raised to 1, because the terminator needs a place even in an empty string.
  for (int n : {0, -4, 1, 16}) {
    s.Reserve(n);
    EXPECT_EQ(s.BufferLength(), std::max(n, 1)) << n;
    EXPECT_STREQ(s.c_str(), "") << n;
  }

  const std::string longText(300, 'x');
  // The 300 characters are cut to 255 and the call still returns true. The next call returns false
  // because its result is empty.
  EXPECT_TRUE(s.Format("%s", longText.c_str()));
  EXPECT_EQ(s.Length(), 255);
  EXPECT_FALSE(s.Format("%s", ""));
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_TRUE(s.Format("%d%%", 50));
  EXPECT_STREQ(s.c_str(), "50%");

  TnString copy(s);
  TnString moved(std::move(copy));
  EXPECT_STREQ(moved.c_str(), "50%");
  EXPECT_STREQ(copy.c_str(), "");  // NOLINT: a moved-from string is empty, never null
}

// The text is judged as a whole: valid UTF-8 comes back unchanged, and otherwise the bytes are
// converted from Mac Roman.
TEST(MacRoman, InvalidUtf8IsReadAsMacRoman) {
  EXPECT_EQ(Utf8OrMacRoman("plain"), "plain");
  EXPECT_EQ(Utf8OrMacRoman("caf\xc3\xa9"), "caf\xc3\xa9");                            // already UTF-8
  EXPECT_EQ(Utf8OrMacRoman("caf\x8e"), "caf\xc3\xa9");                                // é
  EXPECT_EQ(Utf8OrMacRoman("\xa5\xdb\xf0"), "\xe2\x80\xa2\xe2\x82\xac\xef\xa3\xbf");  // • € Apple
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));                                              // overlong
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));                                          // surrogate
  EXPECT_FALSE(IsValidUtf8("\xe2\x82"));                                              // cut short
  EXPECT_TRUE(IsValidUtf8("\xf0\x9f\x8e\xad"));
}

// The clock lambda captures nothing, so its counter has to live outside the fixture. One tick is a
// nanosecond here: 300,000,000 ticks show up as 0.3 s in the dump.
uint64_t gTraceTicks = 0;

class TraceBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHostClockSource(nullptr, [] { return gTraceTicks; });
    gTraceTicks = 1'000'000'000;
    saved_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    // Leaves the folder before dir_ is destroyed, since TearDown runs ahead of the fixture's
    // destructor.
    fs::current_path(saved_);
    SetHostClockSource(nullptr, nullptr);
  }
  testkit::TempDir dir_;
  fs::path saved_;
};

TEST_F(TraceBufferTest, RingKeepsTheNewestAndDumpsThemOldestFirst) {
  logtest::CaptureStdout quiet;  // the timebase line
  TraceBuffer trace("Movie Trace", 3, true);
  // Five records go into a ring of three, so 1 and 2 are overwritten. Record 4 gets the value 0,
  // which the dump prints as blanks.
  for (int k = 1; k <= 5; ++k) {
    gTraceTicks += 300'000'000;  // 0.3 s apart
    trace.Add(k == 4 ? 0 : k * 10, ("record " + std::to_string(k)).c_str());
  }
  const std::string name = trace.Dump();
  quiet.take();
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(std::regex_match(
      name, std::regex(R"(Trace Dump  \d{4} [A-Z][a-z]{2} [ 1-3]\d [ 12]\d:[ 0-5]\d:[ 0-5]\d)")))
      << name;
  const std::string text = testkit::readFile(dir_ / name);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  std::vector<std::string> lines;
  size_t start = 0;
  // Lines end in a carriage return alone. Seven are expected: date, blank, column titles, three
  // records, blank.
  for (size_t at; (at = text.find('\r', start)) != std::string::npos; start = at + 1)
    lines.push_back(text.substr(start, at - start));
  ASSERT_EQ(lines.size(), 7u) << text;
  // "Trace Dump" and two spaces make 12 characters, so the rest of the name is the date.
  EXPECT_EQ(lines[0], name.substr(12) + "      time format = sss:mmm:uuu");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "   Abs Time    Delta Time   Value   Message");
  // Time in 20 columns, delta ("%7lld:%03lld") in 20, value in 15 or 8 blanks for 0.
  EXPECT_EQ(lines[3], "         000:900:000             900:000             30   record 3");
  EXPECT_EQ(lines[4], "         001:200:000             300:000           record 4");
  EXPECT_EQ(lines[5], "         001:500:000             300:000             50   record 5");
  EXPECT_EQ(lines[6], "");
  // The dump empties the ring.
  trace.Stop();
  EXPECT_EQ(trace.Dump(), "");
}

TEST_F(TraceBufferTest, DisabledEmptyBufferWritesNoFileAndLongTextsAreCut) {
  TraceBuffer off("off", 4, false);
  off.Add(1, "ignored while disabled");
  EXPECT_EQ(off.Dump(), "");
  EXPECT_TRUE(fs::is_empty(dir_.path()));

  TraceBuffer on("a name longer than thirty-one characters", 2, true);
  EXPECT_STREQ(on.name(), "a name longer than thirty-one c");
  on.Add(-7, std::string(100, 'z').c_str());
  const std::string text = testkit::readFile(dir_ / on.Dump());
  EXPECT_NE(text.find("-7   " + std::string(31, 'z') + "\r"), std::string::npos) << text;

  // There is nothing to assert: adding to a ring with no slots just has to return.
  TraceBuffer zero("zero", 0, true);
  zero.Add(1, "no records to hold it");
}

TEST_F(TraceBufferTest, UnwritableFolderIsLoggedNotFatal) {
  const fs::path blocked = dir_ / "gone";
  fs::create_directory(blocked);
  fs::current_path(blocked);
  // POSIX systems allow the current folder to be removed, after which no file can be created in
  // it. TearDown still works because saved_ is an absolute path.
  fs::remove(blocked);  // the current folder no longer exists
  TraceBuffer trace("t", 2, true);
  trace.Add(1, "x");
  logtest::CaptureStdout out;
  EXPECT_EQ(trace.Dump(), "");
  EXPECT_NE(out.take().find("can't write"), std::string::npos);
}

}  // namespace
