/*
 * Checks the way of a console line from the formatting helpers, through the flood filter, to
 * standard output, and apart from that the shortening of names. The formatting tests put a
 * RecordingConsoleLog in place and compare the level and text that arrive. The filter tests call
 * VLogCheckFlood directly, where true means that the text is held back. The filter remembers texts
 * between calls, so these tests reset it first and pass their own times in milliseconds.
 */
#include "core/VLogFrontEnds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ChannelSet.h"
#include "core/ConsoleLogSink.h"
#include "core/tests/RecordingConsoleLog.h"

namespace {

using Entry = RecordingConsoleLog::Entry;

TEST(VLogFrontEnds, FormattedTexts) {
  RecordingConsoleLog log;
  // A leading x is a mark, not text: it is dropped and the value is written as eight hex digits,
  // 42 becoming 0000002A.
  VLogValue(0, "x Code:", 42);
  VLogValue(1, "Level %d", 7);
  VLogValue(1, "mask %x!", 255);
  // The value goes to the first conversion only; %% becomes a single percent sign and the later %s
  // is copied as it stands.
  VLogValue(1, "100%% at %d %s", 3);  // a stray conversion reads nothing
  // Without a conversion the value is appended after a space.
  VLogValue(1, "Count", 12);
  VLogStrings(4, "Pan", "lost");
  VLogTwoValues(4, "Universe", 3, "channel", 17);
  VLogErrorPrintf("bad %s %d", "thing", 5);
  EXPECT_EQ(log.Entries(), (std::vector<Entry>{{0, " Code: 0000002A"},
                                               {1, "Level 7"},
                                               {1, "mask ff!"},
                                               {1, "100% at 3 %s"},
                                               {1, "Count 12"},
                                               {4, "Pan lost"},
                                               {4, "Universe 3 channel 17"},
                                               {2, "bad thing 5"}}));
}

TEST(VLogFrontEnds, TextLimits) {
  RecordingConsoleLog log;
  const std::string big(2000, 'a');
  // The joined text is cut at 99 characters, so the second string never shows, while the printf
  // form below keeps up to 1022.
  VLogStrings(0, big.c_str(), "b");
  VLogPrintf(0, "%s", big.c_str());
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(log.Entries()[0].second.size(), 99u);
  EXPECT_EQ(log.Entries()[1].second.size(), 1022u);
}

TEST(VLogFrontEnds, ChannelSetLines) {
  RecordingConsoleLog log;
  ConsoleChannelSet set;
  VLogChannelSet("Ch ", set, 3);
  EXPECT_TRUE(log.Entries().empty());
  // Channels are stored from 0 and shown from 1, so 0, 1, 2 and 6 print as 1-3 and 7.
  for (int i : {0, 1, 2, 6}) set.Set(i);
  VLogChannelSet("Ch ", set, 3);
  EXPECT_EQ(log.Entries(), (std::vector<Entry>{{3, "Ch 1-3, 7"}}));

  log.Clear();
  ConsoleChannelSet many;
  // Taking every second channel prevents ranges, so the 501 numbers from 1000 to 2000 are listed
  // singly and must run over several lines.
  for (int i = 999; i < 2000; i += 2) many.Set(i);
  VLogChannelSet("Ch ", many, 3);
  ASSERT_GT(log.Entries().size(), 2u);
  for (size_t k = 0; k < log.Entries().size(); ++k) {
    const std::string& line = log.Entries()[k].second;
    // A line is closed once it has reached 96 characters, and an item such as "1002, " adds six,
    // which bounds how far it can run over. Only the last line may be shorter.
    EXPECT_LE(line.size(), 96u + 6);
    if (k == 0) {
      EXPECT_EQ(line.rfind("Ch 1000, 1002, ", 0), 0u);
    } else {
      EXPECT_EQ(line.rfind("   1", 0), 0u) << line;
    }
    if (k + 1 < log.Entries().size()) {
      EXPECT_GE(line.size(), 96u);
    }
  }
  EXPECT_EQ(log.Entries().back().second.substr(log.Entries().back().second.size() - 4), "2000");
}

TEST(VLogFrontEnds, ShortFilterPassesATextOncePerWindow) {
  ResetVLogFlood();
  const uint64_t t0 = 1'000'000'000;  // well past any earlier window
  EXPECT_FALSE(VLogCheckFlood(0x82, "Lamp error on fixture 3", t0));
  EXPECT_TRUE(VLogCheckFlood(0x82, "Lamp error on fixture 3", t0 + 100));
  EXPECT_FALSE(VLogCheckFlood(0x82, "Other text", t0 + 200));
  // Texts equal in their first 29 characters count as the same.
  EXPECT_FALSE(VLogCheckFlood(0x82, "0123456789012345678901234567890", t0 + 300));
  // The two texts first differ at their 30th character, 9 against X, so the second counts as a
  // repeat.
  EXPECT_TRUE(VLogCheckFlood(0x82, "01234567890123456789012345678XYZ", t0 + 300));
  // Exactly 5000 ms is still inside the window, and the repeats held back in between have not
  // moved its start.
  EXPECT_TRUE(VLogCheckFlood(0x82, "Lamp error on fixture 3", t0 + 5000));
  // More than 5000 ms after the last clearing: cleared, passes again.
  EXPECT_FALSE(VLogCheckFlood(0x82, "Lamp error on fixture 3", t0 + 5001));
  // Without the filter bit nothing is held back.
  EXPECT_FALSE(VLogCheckFlood(0x02, "Lamp error on fixture 3", t0 + 5002));
  EXPECT_FALSE(VLogCheckFlood(0x02, "Lamp error on fixture 3", t0 + 5003));
}

TEST(VLogFrontEnds, ShortFilterStopsARepeatedStart) {
  ResetVLogFlood();
  const uint64_t t0 = 2'000'000'000;
  // This text has another beginning, so it adds nothing to the count for the one used in the loop.
  VLogCheckFlood(0x80, "reset", t0);
  // 200 distinct texts with the same first 14 characters: the first and 49
  // repeats of its start pass; from the 50th repeat on they are held back.
  int passed = 0;
  for (int i = 0; i < 200; ++i) {
    std::string text = "Same beginning " + std::to_string(i);
    // Adds one for each text let through: the first and 49 repeats make 50.
    passed += !VLogCheckFlood(0x80, text.c_str(), t0 + 1);
  }
  EXPECT_EQ(passed, 50);
}

TEST(VLogFrontEnds, LongFilterForMarkedTexts) {
  ResetVLogFlood();
  const uint64_t t0 = 3'000'000'000;
  const std::string longText = "\\F" + std::string(300, 'q');
  // The level has no filter bit here; the \F at the start of the text is enough to turn filtering
  // on.
  EXPECT_FALSE(VLogCheckFlood(0, "\\Fpatch lost", t0));
  EXPECT_TRUE(VLogCheckFlood(0, "\\Fpatch lost", t0 + 10));
  EXPECT_FALSE(VLogCheckFlood(0, "\\Fpatch lost again", t0 + 10));
  // At 302 characters the text is far longer than the short filter compares, and its repeat is
  // still recognised.
  EXPECT_FALSE(VLogCheckFlood(0, longText.c_str(), t0 + 10));
  EXPECT_TRUE(VLogCheckFlood(0, longText.c_str(), t0 + 10));
  EXPECT_FALSE(VLogCheckFlood(0, "\\Fpatch lost", t0 + 6000));
  ResetVLogFlood();
  // Only 2 ms have passed since the same text went through, so it is the reset that lets it pass,
  // not a new window.
  EXPECT_FALSE(VLogCheckFlood(0, "\\Fpatch lost", t0 + 6001));
}

// The clock is set as a plain function pointer, which cannot capture, so the fake time has to be a
// global.
uint64_t gFakeNow = 0;
uint64_t fakeClock() {
  return gFakeNow;
}

TEST(VLogFrontEnds, DefaultSinkWritesFilteredPlainLines) {
  SetConsoleLogSink(nullptr);
  SetConsoleLogClock(&fakeClock);
  ResetVLogFlood();
  gFakeNow = 4'000'000'000;
  testing::internal::CaptureStdout();
  ConsoleLog(0x80, "first text");
  ConsoleLog(0x80, "first text");  // a repeat in the same window
  ConsoleLog(0, "");
  ConsoleLog(2, nullptr);
  // 6000 ms is past the 5000 ms window, so the third identical text is written again, which makes
  // two hits in all.
  gFakeNow += 6000;
  ConsoleLog(0x80, "first text");
  const std::string out = testing::internal::GetCapturedStdout();
  // The fake time stands still, so leaving it installed would freeze the filter's window for later
  // tests.
  SetConsoleLogClock(nullptr);
  size_t hits = 0;
  for (size_t p = out.find("first text"); p != std::string::npos; p = out.find("first text", p + 1)) ++hits;
  EXPECT_EQ(hits, 2u) << out;
  EXPECT_EQ(out.find(" \n"), std::string::npos) << out;  // the empty text wrote no line
}

TEST(VLogFrontEnds, AbbreviateName) {
  // Spaces go first and the next letter becomes a capital, then vowels go from the end until the
  // name fits. "dimmer fine" to 8 runs dimmerFine, dimmerFin, dimmerFn. "colour wheel" to 4 has no
  // vowels left at clrWhl, so l and h go too, leaving clrW.
  struct Case {
    const char* in;
    int n;
    const char* out;
  } cases[] = {
      {"dimmer fine", 8, "dimmerFn"},
      {"dimmer fine", 11, "dimmer fine"},  // fits: unchanged
      {"dimmer fine", 0, ""},
      {"pan tilt speed", 6, "pnTltS"},  // vowels, then lower-case letters from the end
      {"colour wheel", 4, "clrW"},
      {"a.b-c d", 5, "a.b-D"},
      {"Strobe", 3, "Str"},
      {"ABCDEFG", 3, "ABC"},  // upper-case letters last
      {"A123456", 3, "A"},    // digits never go: the first character alone
      {"9123456", 3, ""},     // ... or nothing when that is a digit
      {"x y", 1, "x"},
  };
  for (const auto& c : cases) {
    char buf[64];
    // The name is shortened in place, so the literal is copied into a writable buffer first.
    std::strcpy(buf, c.in);
    AbbreviateName(buf, c.n);
    EXPECT_STREQ(buf, c.out) << c.in << " to " << c.n;
    EXPECT_LE(std::strlen(buf), static_cast<size_t>(c.n)) << c.in << " to " << c.n;
  }
}

}  // namespace
