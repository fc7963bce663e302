/*
 * Checks the packed timecode value: conversion from seconds, hex strings, typed text and
 * dictionaries, arithmetic within a day, and display at the current frame rate. A packed value
 * holds hours as a plain binary byte, minutes and seconds as decimal digits in hex, and the
 * fraction in 1/256 s. Rounding, typed frame numbers and drop-frame labels depend on the
 * process-wide rate setting, so a test must apply a rate before it converts or shows anything at
 * that rate.
 */
#include "inputs/timecode/TCVal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "core/ConsoleLogSink.h"

namespace {

// Starts each test at the default rate, which the expectations take as 30 whole frames, and drops
// the save hook so that it does not fire in later tests.
class TCValTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFpsSetting(); }
  void TearDown() override {
    ResetFpsSetting();
    SetSaveFpsSettingHook(nullptr);
  }
};

TEST_F(TCValTest, PacksAndShowsAtEachRow) {
  const TCVal tc = TCValFromSeconds(3723.25);
  // 3723.25 s is 1 h 2 min 3 s and 0.25 * 256 = 64 = 0x40. At 30 frames that is 7.5, shown as 07;
  // at 25 it is 6.25, shown as 06.
  EXPECT_EQ(tc.packed, 0x01020340u);
  EXPECT_EQ(tc.seconds, 3723.25);
  EXPECT_EQ(TimecodeStringFromTCVal(tc.packed), "01:02:03:07");
  ApplyFpsSetting("25 fps");
  EXPECT_EQ(TimecodeStringFromTCVal(tc.packed), "01:02:03:06");
  ApplyFpsSetting("29.97 drop frame");
  EXPECT_EQ(TimecodeStringFromTCVal(tc.packed), "01:02:03;07");
  EXPECT_EQ(TimecodeStringWithRate(tc.packed), "01:02:03;07/29.970030");
  // 60 s at 30000/1001 is 1798.2 frames, and frame 1798 is still labelled 59;28. After ten minutes
  // the dropped labels have caught up: 17982 frames is exactly 10:00;00.
  EXPECT_EQ(TimecodeStringFromTCVal(TCValFromSeconds(60.0).packed), "00:00:59;28");
  EXPECT_EQ(TimecodeStringFromTCVal(TCValFromSeconds(600.0).packed), "00:10:00;00");
  EXPECT_EQ(HexStringFromTCVal(tc.packed), "01020340");
}

TEST_F(TCValTest, WholeRateCarriesThroughEveryDigit) {
  // 0.99 * 256 is 253 after truncation, or 29.65 frames, which is shown as frame 30 and so carries
  // into the seconds, the minutes and, below, the hours.
  EXPECT_EQ(TCValFromSeconds(59.99).packed & 0xFF, 253u);
  EXPECT_EQ(TimecodeStringFromTCVal(TCValFromSeconds(59.99).packed), "00:01:00:00");
  // 0x17 is hour 23 in binary while 0x59 is 59 in digits; the carry out of 23:59:59 wraps to
  // midnight.
  EXPECT_EQ(TimecodeStringFromTCVal(0x175959FD), "00:00:00:00");
  EXPECT_EQ(TimecodeStringFromTCVal(0x005959FD), "01:00:00:00");
  EXPECT_EQ(TimecodeStringFromTCVal(TCValFromSeconds(60.0).packed), "00:01:00:00");
}

TEST_F(TCValTest, InvalidValues) {
  // 921600 s is 256 hours, the first value whose hours no longer fit in a byte.
  for (double s :
       {5e9, 2147483647.0, std::nan(""), -1.0, 921600.0, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(TCValFromSeconds(s).packed, kTCValInvalidPacked);
    EXPECT_EQ(TCValFromSeconds(s).seconds, kTCValInvalidSeconds);
  }
  EXPECT_EQ(TCValFromSeconds(0).packed, 0u);
  EXPECT_EQ(TCValFromSecondsUnchecked(std::nan("")), kTCValInvalidPacked);
  // Hours are not reduced modulo 24.
  EXPECT_EQ(TCValFromSecondsUnchecked(25 * 3600.0), 0x19000000u);
  for (uint32_t p : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(TimecodeStringFromTCVal(p), "--:--:--:--");
    EXPECT_FALSE(HexStringFromTCVal(p).has_value());
  }
  EXPECT_EQ(TCValFromPacked(kTCValInvalidPacked), kTCValInvalid);
  EXPECT_EQ(TCValFromPacked(0x01020340).seconds, 3723.25);
}

TEST_F(TCValTest, HexStrings) {
  EXPECT_EQ(TCValFromHexString("01020340"), (TCVal{3723.25, 0x01020340}));
  // A minute or second byte of 5a is past 59, and the last string has nine digits, too many for 32
  // bits.
  for (const char* bad : {"", "015a0000", "01025a00", "7fffffff", "zz", "1ffffffff"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(TCValFromHexString(bad), kTCValInvalid);
  }
  // Hours and digits are not checked beyond the two bytes.
  EXPECT_EQ(TCValFromHexString("ff000000").packed, 0xFF000000u);
}

struct UserCase {
  const char* text;
  uint32_t packed;  // kTCValInvalidPacked for invalid
};

TEST_F(TCValTest, UserStrings) {
  // Text without colons is read in pairs from the right as frames, seconds, minutes and hours:
  // 12329 is 1 min 23 s and frame 29. A single digit is taken as hours instead, so 5 is five hours
  // while 10 is ten frames. Frame f becomes f * 256 / 30, rounded down.
  const UserCase cases[] = {
      {"01:02:03:04", 0x01020300 | (4 * 256 / 30)},
      {"01:02:03;04", 0x01020300 | (4 * 256 / 30)},
      {"1020304", 0x01020300 | (4 * 256 / 30)},
      {"5", 0x05000000},
      {"10", 0x00000000 | (10 * 256 / 30)},
      {"123", 0x00000100 | (23 * 256 / 30)},
      {"12329", 0x00012300 | (29 * 256 / 30)},
      {"23595929", 0x17595900 | (29 * 256 / 30)},
      {"0", kTCValInvalidPacked},
      {"123456789", kTCValInvalidPacked},
      {"12a4", kTCValInvalidPacked},
      {"25:00:00:00", kTCValInvalidPacked},
      {"00:60:00:00", kTCValInvalidPacked},
      {"00:0a:00:00", kTCValInvalidPacked},
      {"00:00:00:30", kTCValInvalidPacked},
      {"00:00:00:-1", kTCValInvalidPacked},
      {"1:2:3", kTCValInvalidPacked},
      {"1:2:3:4:5", kTCValInvalidPacked},
      {"x", kTCValInvalidPacked},
  };
  for (const UserCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TCValFromUserString(c.text).packed, c.packed);
  }
  // Frame 4 of 30 is 34 = 0x22, and the seconds are those of the packed value, not of the exact
  // frame time.
  EXPECT_EQ(TCValFromUserString("01:02:03:04").seconds, SecondsFromTCValPacked(0x01020322));

  ApplyFpsSetting("25 fps");
  // The frame limit follows the rate: at 25, frame 24 is the last one accepted.
  EXPECT_EQ(TCValFromUserString("00:00:00:25"), kTCValInvalid);
  EXPECT_EQ(TCValFromUserString("00:00:00:24").packed, static_cast<uint32_t>(24 * 256 / 25));

  // Drop frame: the typed label comes back when shown.
  ApplyFpsSetting("29.97 drop frame");
  EXPECT_EQ(TimecodeStringFromTCVal(TCValFromUserString("01:02:03;07").packed), "01:02:03;07");
  EXPECT_EQ(TimecodeStringFromTCVal(TCValFromUserString("00:10:00;00").packed), "00:10:00;00");
}

TEST_F(TCValTest, EmptyUserStringLogsOnce) {
  static std::string seen;
  seen.clear();
  SetConsoleLogSink([](int kind, const char* text) {
    EXPECT_EQ(kind & 0x1F, 0);
    // Appends rather than assigns, so a second message would make the comparison below fail.
    seen += text;
  });
  EXPECT_EQ(TCValFromUserString(""), kTCValInvalid);
  SetConsoleLogSink(nullptr);
  EXPECT_EQ(seen, "NULL Timecode string (in TCValFromUserString)");
}

TEST_F(TCValTest, Adders) {
  TCVal clamped = TCValFromSeconds(86390);
  // 86400 would be the next day, so the value stays at 86399 with a fraction of 0.
  TCValAddSecondsClamped(clamped, 10);
  EXPECT_EQ(clamped.seconds, 86399);
  EXPECT_EQ(clamped.packed, 0x17595900u);

  TCVal wrapped = TCValFromSeconds(86390);
  TCValAddSecondsWrapped(wrapped, 10);
  EXPECT_EQ(wrapped.seconds, 0);
  EXPECT_EQ(wrapped.packed, 0u);
  wrapped = TCValFromSeconds(86390);
  TCValAddSecondsWrapped(wrapped, 15);
  EXPECT_EQ(wrapped.seconds, 5);

  TCVal negative = TCValFromSeconds(5);
  // 5 - 10 gives 0; going below midnight does not wrap to the previous evening.
  TCValAddSecondsWrapped(negative, -10);
  EXPECT_EQ(negative.seconds, 0);
  negative = TCValFromSeconds(5);
  TCValAddSecondsClamped(negative, -2);
  EXPECT_EQ(negative.seconds, 3);

  // Out of the day, or a delta too large: untouched.
  for (TCVal tc : {TCVal{90000, 0x18000000}, kTCValInvalid, TCVal{-1, 0}}) {
    const TCVal before = tc;
    TCValAddSecondsClamped(tc, 1);
    TCValAddSecondsWrapped(tc, 1);
    EXPECT_EQ(tc, before);
  }
  TCVal tc = TCValFromSeconds(10);
  TCValAddSecondsWrapped(tc, 86400);
  TCValAddSecondsClamped(tc, std::nan(""));
  EXPECT_EQ(tc.seconds, 10);
}

TEST_F(TCValTest, SnapToFrame) {
  // 10.02 s is 300.6 frames and snaps to the nearest, 301. At 25, 10.05 s is 251.25 frames and
  // snaps down to 251, or 10.04 s.
  EXPECT_EQ(TCValSnapToFrame(10.02).seconds, 10.0 + 1.0 / 30);
  ApplyFpsSetting("25 fps");
  EXPECT_EQ(TCValSnapToFrame(10.05).packed, TCValFromSeconds(10.04).packed);
  ApplyFpsSetting("29.97 drop frame");
  const TCVal snapped = TCValSnapToFrame(60.0);
  EXPECT_EQ(TimecodeStringFromTCVal(snapped.packed), "00:00:59;28");
  // Snapping a snapped time must not move it, or repeated snapping would drift by frames.
  EXPECT_EQ(TCValSnapToFrame(snapped.seconds).packed, snapped.packed);
  EXPECT_EQ(TCValSnapToFrame(std::nan("")), kTCValInvalid);
}

TEST_F(TCValTest, DictionaryValues) {
  zelo::Dictionary d;
  d["t"] = zelo::Value(3723.25);
  d["s"] = zelo::Value(std::string("3723"));
  const zelo::Value dict{d};
  EXPECT_EQ(TCValFromDictionary(dict, "t").packed, 0x01020340u);
  EXPECT_EQ(TCValFromDictionary(dict, "s"), kTCValInvalid);
  EXPECT_EQ(TCValFromDictionary(dict, "missing"), kTCValInvalid);
  // The last frame at 30 is 29 * 256 / 30 = 247 = 0xF7. The seconds stay at the whole 86399, so
  // the two halves differ by that fraction.
  EXPECT_EQ(TCValMaxOfDay(), (TCVal{86399, 0x175959F7}));
}

TEST_F(TCValTest, ApplyFpsSettingRowsAndCustomRates) {
  static int saves;
  saves = 0;
  SetSaveFpsSettingHook([] { ++saves; });

  ApplyFpsSetting("25 fps");
  EXPECT_EQ(CurrentFpsSetting().rate, 25);
  EXPECT_EQ(CurrentFpsSetting().nameView(), "25 fps");
  EXPECT_EQ(saves, 0);

  // The name matches nothing, so the rate decides: 50 gives a setting named after it and is saved
  // once, whereas 30 below finds an existing one and saves nothing.
  ReadFpsSetting(50, "something else");
  FpsSetting s = CurrentFpsSetting();
  EXPECT_EQ(s.nameView(), "50 fps");
  EXPECT_EQ(s.rate, 50);
  EXPECT_EQ(s.actualRate, 50);
  EXPECT_DOUBLE_EQ(s.framePeriod, 0.02);
  EXPECT_EQ(saves, 1);

  ReadFpsSetting(30, "something else");
  EXPECT_EQ(CurrentFpsSetting().nameView(), "30 fps non-drop");
  EXPECT_EQ(saves, 1);

  // A stored rate of 25 with a row's name takes the row as it is.
  ReadFpsSetting(25.4, "29.97 drop frame");
  EXPECT_EQ(CurrentFpsSetting().dropFrame, 1);
  EXPECT_EQ(saves, 1);

  for (double bad : {0.4, -3.0, std::nan(""), 1e300}) {
    // Moves away from the default first, so that the expected name can come only from the call
    // under test.
    ApplyFpsSetting("24 fps");
    ReadFpsSetting(bad, "nothing");
    EXPECT_EQ(CurrentFpsSetting().nameView(), "30 fps non-drop");
  }
  EXPECT_EQ(saves, 1);
}

TEST_F(TCValTest, ReadersSeeWholeSettings) {
  std::atomic<bool> stop{false};
  ApplyFpsSetting("25 fps");
  std::thread writer([&] {
    while (!stop) {
      ApplyFpsSetting("25 fps");
      ApplyFpsSetting("29.97 drop frame");
    }
  });
  for (int i = 0; i < 20000; ++i) {
    // The two settings differ in rate, name and drop flag, so a copy mixed from both would fail
    // one of the checks.
    const FpsSetting s = CurrentFpsSetting();
    if (s.rate == 25) {
      ASSERT_EQ(s.nameView(), "25 fps");
      ASSERT_EQ(s.dropFrame, 0);
    } else {
      ASSERT_EQ(s.nameView(), "29.97 drop frame");
      ASSERT_EQ(s.dropFrame, 1);
    }
  }
  stop = true;
  // The writer refers to `stop` on this stack and changes the shared setting, so it has to end
  // before the test returns and TearDown resets the rate.
  writer.join();
}

}  // namespace
