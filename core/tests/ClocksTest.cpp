/*
 * Checks the uptime, wall clock, host time and OS version functions, first against the real system
 * and then with replaced sources. A replacement applies to the whole process, so a test either
 * puts the default back or works inside RunInChild. The child's body returns 0 for success, and
 * another number tells which check failed.
 */
#include "core/Clocks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/HostTime.h"
#include "core/tests/LogTestSupport.h"

using logtest::RunInChild;

namespace {

TEST(Clocks, UptimeAndMarks) {
  const auto r = RunInChild([] {
    // The first call of the process initialises the units.
    const uint64_t ms = GetUptimeMilliseconds();
    // The first field of /proc/uptime is seconds since boot, hence the factor of 1000. Five
    // seconds of slack cover the gap between the two readings.
    double procUptime = 0;
    std::ifstream("/proc/uptime") >> procUptime;
    const double diff = static_cast<double>(ms) - procUptime * 1000;
    return (diff > -5000 && diff < 5000) ? 0 : 2;
  });
  EXPECT_EQ(r.exitCode, 0);

  // The result is dropped; this call just starts the interval that the next one measures.
  MicrosecondsSinceLastMark();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t us = MicrosecondsSinceLastMark();
  EXPECT_GE(us, 20000u);
  EXPECT_LT(us, 2000000u);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(GetUptimeMicroseconds31() & 0x80000000u, 0u);
  EXPECT_EQ(AbsoluteToMilliseconds(DurationToAbsolute(1500)), 1500u);
  // Positive durations are milliseconds and negative ones microseconds, so -250 is 250,000 ns.
  EXPECT_EQ(DurationToAbsolute(-250), 250000u);
  EXPECT_EQ(AbsoluteToDuration(DurationToAbsolute(-250)), -250);
  // 3,000,000,000 microseconds exceed a signed 32-bit integer, so the result switches to positive
  // milliseconds.
  EXPECT_EQ(AbsoluteToDuration(3'000'000'000'000ULL), 3'000'000);  // too many microseconds: milliseconds
}

TEST(Clocks, WallClockAndItsReplacement) {
  const uint64_t us = GetWallClockMicroseconds();
  const uint64_t ms = GetWallClockMilliseconds();
  EXPECT_GT(us, 1'600'000'000'000'000ULL);
  EXPECT_NEAR(static_cast<double>(ms), us / 1000.0, 1000);
  SetWallClockSource([](WallClockTime& t) {
    t.seconds = 12;
    t.microseconds = 345678;
    return true;
  });
  EXPECT_EQ(GetWallClockMicroseconds(), 12'345'678u);
  // 12,345.678 ms is cut, not rounded.
  EXPECT_EQ(GetWallClockMilliseconds(), 12'345u);
  SetWallClockSource([](WallClockTime&) { return false; });
  EXPECT_EQ(GetWallClockMicroseconds(), 0u);
  EXPECT_EQ(GetWallClockMilliseconds(), 0u);
  SetWallClockSource(nullptr);
}

uint64_t gTicks = 0;

TEST(HostTime, TimebaseIsLoggedOnceAndConverts) {
  const auto r = RunInChild([] {
    const uint64_t a = HostTimeNs();
    const uint64_t b = HostTimeNs();
    if (b < a) return 2;
    SetHostClockSource([] { return HostTimebase{125, 3}; }, [] { return gTicks; });
    gTicks = 3000;
    // 3000 ticks * 125 / 3 = 125,000 ns.
    if (HostTimeNs() != 125000u) return 3;
    gTicks = 300'000'000'000ULL;
    if (HostTimeNs() != 12'500'000'000'000ULL) return 4;
    SetHostClockSource(nullptr, nullptr);
    return 0;
  });
  ASSERT_EQ(r.exitCode, 0);
  const auto lines = logtest::Lines(r.out);
  // HostTimeNs ran twice under each timebase, yet each timebase is logged once. A fresh child
  // keeps earlier calls from using up the first line.
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].substr(13), "mach_timebase_info: 1 / 1 (0)");
  EXPECT_EQ(lines[1].substr(13), "mach_timebase_info: 125 / 3 (1)");
}

TEST(HostTime, WaitNeverReturnsEarly) {
  for (uint64_t delay : {0ULL, 1'000'000ULL, 15'000'000ULL}) {
    const uint64_t until = HostTimeNs() + delay;
    WaitUntilHostTimeNs(until);
    EXPECT_GE(HostTimeNs(), until);
  }
  WaitUntilHostTimeNs(0);  // long past: returns at once
}

TEST(HostTime, OSVersionAnswers) {
  struct Case {
    OSVersion version;
    bool atLeast10_14, major14, major11;
  };
  // 11.2 counts as at least 10.14 although its minor number is smaller, so the major number must
  // decide first.
  const Case cases[] = {
      {{14, 0}, true, true, true},    {{10, 13}, false, false, false}, {{10, 14}, true, false, false},
      {{10, 15}, true, false, false}, {{11, 2}, true, false, true},    {{15, 1}, true, true, true},
  };
  for (const Case& c : cases) {
    SetOSVersion(c.version);
    EXPECT_EQ(OSVersionAtLeast10_14(), c.atLeast10_14) << c.version.major << "." << c.version.minor;
    EXPECT_EQ(OSMajorAtLeast14(), c.major14) << c.version.major;
    EXPECT_EQ(OSMajorAtLeast11(), c.major11) << c.version.major;
  }
  // An empty version brings back the default, 14.0.
  SetOSVersion({});
  EXPECT_EQ(CurrentOSVersion().major, 14);
  EXPECT_EQ(CurrentOSVersion().minor, 0);
}

}  // namespace
