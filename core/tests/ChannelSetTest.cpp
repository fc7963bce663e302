/*
 * Checks two fixed-size channel sets, DmxChannelSet with 512 channels and ConsoleChannelSet with
 * 2000. Calls take zero-based indexes, while printed text and error messages count from one, so
 * index 9 appears as 10. Many results are compared through print, because a run list shows at once
 * which channels are wrong. Reports of bad indexes go to the console log and are counted per
 * class, not per object, so the tests that read the log reset that count first.
 */
#include "core/ChannelSet.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/tests/RecordingConsoleLog.h"

namespace {

template <class Set>
std::string print(const Set& s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

TEST(ChannelSet, BitOrderIsTopBitFirst) {
  DmxChannelSet s;
  s.Set(0);
  s.Set(9);
  // Index 0 is the top bit of byte 0. Index 9 is one step down from the top of byte 1: 0x80 >> 1 =
  // 0x40.
  EXPECT_EQ(s.Bytes()[0], 0x80);
  EXPECT_EQ(s.Bytes()[1], 0x40);
  EXPECT_TRUE(s.Test(9));
  s.Toggle(9);
  EXPECT_FALSE(s.Test(9));
  s.ClearChannel(0);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(ChannelSet, PrintsRuns) {
  DmxChannelSet s;
  EXPECT_EQ(print(s), "Empty");
  for (int i : {0, 1, 2, 4, 9, 10, 11}) s.Set(i);
  EXPECT_EQ(print(s), "1-3, 5, 10-12");

  ConsoleChannelSet every;
  for (int i = 0; i < 40; i += 2) every.Set(i);
  const std::string text = print(every);
  // Sixteen numbers fit the first line, then the rest wrap under nine spaces.
  EXPECT_EQ(text,
            "1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31\n"
            "         33, 35, 37, 39");
}

TEST(ChannelSet, RangesInEitherOrder) {
  DmxChannelSet s;
  // The bounds may come in either order and both are included, so 10 and 5 set the six indexes 5
  // to 10.
  s.SetRange(10, 5, true);
  EXPECT_EQ(s.FirstChannel(), 5);
  EXPECT_EQ(s.LastChannel(), 10);
  EXPECT_EQ(s.Count(), 6);
  s.ClearRange(6, 9);
  EXPECT_EQ(print(s), "6, 11");
  // Indexes 5 and 10 are set here. Toggling 5 to 7 clears 5 and sets 6 and 7, which print as 7-8.
  s.ToggleRange(5, 7);
  EXPECT_EQ(print(s), "7-8, 11");
  EXPECT_TRUE(s.AnyInRange(7, 9));
  EXPECT_FALSE(s.AnyInRange(8, 9));
  EXPECT_FALSE(s.AnyInRange(0, 5));
  DmxChannelSet other;
  other.SetRange(0, 20, true);
  // Copies indexes 1 to 3, again with the bounds reversed, and leaves the rest of s as it was.
  s.CopyRange(other, 3, 1);
  EXPECT_EQ(print(s), "2-4, 7-8, 11");
}

TEST(ChannelSet, Searches) {
  ConsoleChannelSet s;
  EXPECT_EQ(s.FirstChannel(), -1);
  EXPECT_EQ(s.LastChannel(), -1);
  for (int i : {3, 64, 1999}) s.Set(i);
  EXPECT_EQ(s.FirstChannel(), 3);
  EXPECT_EQ(s.NextChannel(3), 64);
  EXPECT_EQ(s.NextChannel(64), 1999);
  EXPECT_EQ(s.NextChannel(1999), -1);
  EXPECT_EQ(s.PreviousChannel(1999), 64);
  EXPECT_EQ(s.PreviousChannel(64), 3);
  EXPECT_EQ(s.PreviousChannel(3), -1);
  // 2000 is accepted although it is one past the last index, so a backward search can start from
  // the end. 2001 is out of range.
  EXPECT_EQ(s.PreviousChannel(2000), 1999);
  EXPECT_EQ(s.PreviousChannel(2001), -1);
}

TEST(ChannelSet, CombiningAndComplement) {
  DmxChannelSet a, b;
  a.SetRange(0, 9, true);
  b.SetRange(5, 14, true);
  EXPECT_EQ(print(a & b), "6-10");
  EXPECT_EQ(print(a | b), "1-15");
  EXPECT_EQ(print(a ^ b), "1-5, 11-15");
  EXPECT_EQ(print(a.AndNot(b)), "1-5");
  EXPECT_TRUE((a & b) != a);
  EXPECT_EQ((~~a), a);

  ConsoleChannelSet empty;
  ConsoleChannelSet all = ~empty;
  EXPECT_EQ(all.Count(), 2000);
  EXPECT_EQ(all.LastChannel(), 1999);
  // 2000 channels fill bytes 0 to 249. Bytes 250 to 255 are padding that the complement has to
  // leave at zero.
  for (int i = 250; i < 256; ++i) EXPECT_EQ(all.Bytes()[i], 0) << i;
  ConsoleChannelSet setAll;
  setAll.SetAll();
  EXPECT_EQ(setAll, all);
  setAll.Invert();
  EXPECT_TRUE(setAll.IsEmpty());
}

TEST(ChannelSet, Shifts) {
  DmxChannelSet top;
  top.Set(511);
  EXPECT_TRUE((top << 1).IsEmpty());
  DmxChannelSet bottom;
  bottom.Set(0);
  EXPECT_TRUE((bottom >> 1).IsEmpty());

  ConsoleChannelSet s;
  s.Set(0);
  s.Set(13);
  s.Set(1990);
  // Eleven is one whole byte plus three bits, so bits must carry between bytes. Index 13 moves to
  // 24 and prints as 25.
  ConsoleChannelSet left = s << 11;
  EXPECT_EQ(print(left), "12, 25");  // 1990 + 11 is past the end
  for (int i = 250; i < 256; ++i) EXPECT_EQ(left.Bytes()[i], 0);
  EXPECT_EQ(print(left >> 11), "1, 14");
  EXPECT_TRUE((s << 2000).IsEmpty());
  EXPECT_TRUE((s >> 5000).IsEmpty());
  ConsoleChannelSet same = s;
  same <<= 0;
  EXPECT_EQ(same, s);
}

TEST(ChannelSet, RunLengthForm) {
  DmxChannelSet s;
  uint8_t buf[8];
  EXPECT_EQ(s.PackRuns(buf, sizeof buf), 0);
  s.Set(3);
  // Runs alternate between clear and set, starting with clear. Here they are 3 clear and 1 set;
  // the clear channels after the last set one are not written.
  ASSERT_EQ(s.PackRuns(buf, sizeof buf), 2);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(buf[1], 1);
  // Three bytes are refused although the result takes two, so a buffer needs more room than the
  // returned length.
  EXPECT_EQ(s.PackRuns(buf, 3), -1);

  ConsoleChannelSet big;
  big.SetRange(300, 700, true);
  big.Set(1999);
  uint8_t runs[32];
  int n = big.PackRuns(runs, sizeof runs);
  // 300 clear: 255, 0, 45; 401 set: 255, 0, 146; 1298 clear: five 255, 0
  // pairs and 23; 1 set.
  ASSERT_EQ(n, 18);
  // A run above 255 is split by a zero-length run of the other kind: 300 = 255 + 0 + 45.
  EXPECT_EQ(runs[0], 255);
  EXPECT_EQ(runs[1], 0);
  EXPECT_EQ(runs[2], 45);
  ConsoleChannelSet back;
  back.UnpackRuns(runs, n);
  EXPECT_EQ(back, big);
}

TEST(ChannelSet, RunsPastTheEndAreReportedAndIgnored) {
  RecordingConsoleLog log;
  DmxChannelSet::ResetBadIndexReports();
  const uint8_t runs[] = {255, 0, 250, 10, 5};  // 505 clear, then 10 set: 7 fit
  DmxChannelSet s;
  s.UnpackRuns(runs, sizeof runs);
  EXPECT_EQ(print(s), "506-512");
  // The last run reaches three channels past the end, but only the first of them, index 512, is
  // reported.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].second, "BITSERROR: Attempted access of invalid DMX channel 513");
}

TEST(ChannelSet, BadIndexReportsStopAfterOneHundred) {
  struct Case {
    bool dmx;
    const char* first;
    const char* last;
  } cases[] = {{true, "BITSERROR: Attempted access of invalid DMX channel 513",
                "No longer reporting reporting DMX channel errors to prevent flooding."},
               {false, "BITSERROR: Attempted access of invalid channel 2001",
                "No longer reporting reporting channel errors to prevent flooding."}};
  for (const auto& c : cases) {
    RecordingConsoleLog log;
    DmxChannelSet dmx;
    ConsoleChannelSet console;
    // The count outlives the sets, so reports from earlier tests would otherwise bring the cutoff
    // forward.
    c.dmx ? DmxChannelSet::ResetBadIndexReports() : ConsoleChannelSet::ResetBadIndexReports();
    auto bad = [&] { return c.dmx ? dmx.Test(512) : console.Test(2000); };
    EXPECT_FALSE(bad());
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0], (RecordingConsoleLog::Entry{66, c.first}));
    for (int i = 2; i <= 99; ++i) bad();
    EXPECT_EQ(log.Entries().size(), 99u);
    bad();  // the 100th
    // The 100th bad access adds two entries, its own report and the closing notice. Later ones add
    // nothing.
    ASSERT_EQ(log.Entries().size(), 101u);
    EXPECT_EQ(log.Entries()[99].second, c.first);
    EXPECT_EQ(log.Entries()[100], (RecordingConsoleLog::Entry{2, c.last}));
    bad();
    EXPECT_EQ(log.Entries().size(), 101u);
  }
}

TEST(ChannelSet, BadBoundsChangeNothing) {
  RecordingConsoleLog log;
  ConsoleChannelSet::ResetBadIndexReports();
  ConsoleChannelSet s;
  // One bad bound cancels the whole call, so the valid indexes from 5 up stay clear too.
  s.SetRange(5, 2000, true);
  // ToggleRange does not swap its bounds as SetRange does: 9 before 3 is reported as channel 10.
  s.ToggleRange(9, 3);
  s.Set(-1);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.NextChannel(-2), -1);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"BITSERROR: Attempted access of invalid channel 2001",
                                                   "BITSERROR: Attempted access of invalid channel 10",
                                                   "BITSERROR: Attempted access of invalid channel 0",
                                                   "BITSERROR: Attempted access of invalid channel -1"}));
}

}  // namespace
