/*
 * Checks FormatLocalTime patterns against fixed instants, with the time zone set to UTC so that
 * local time is predictable.
 */
#include "core/DateFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "testkit/TempDir.h"

using namespace std::chrono;

TEST(DateFormat, PatternsInUse) {
  testkit::ScopedEnv tz("TZ", "UTC");
  // Makes the C library pick up the changed TZ.
  tzset();
  // 2026-03-07 14:05:09.042 UTC
  const auto when = sys_days{year{2026} / 3 / 7} + hours{14} + minutes{5} + seconds{9} + milliseconds{42};
  // For AAA, 14:05:09.042 is 50,709 seconds and 42 ms into the day: 50709042.
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"HH:mm:ss", "14:05:09"},
      {"HH:mm:ss.AAA", "14:05:09.50709042"},  // milliseconds of the whole day
      {"MMMdd_hh_mm_ss", "Mar07_02_05_09"},
      {"yyyy-MM-dd_HH.mm.ss", "2026-03-07_14.05.09"},
      {"HH:mm:ss z", "14:05:09 UTC"},
      {"HH:mm:ss.SSS 'at' yy", "14:05:09.042 at 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(zelo::FormatLocalTime(c.pattern, when), c.text) << c.pattern;

  const auto midnight = sys_days{year{2026} / 1 / 1} + milliseconds{7};
  // AAA pads to three digits.
  EXPECT_EQ(zelo::FormatLocalTime("HH:mm:ss.AAA", midnight), "00:00:00.007");
  EXPECT_EQ(zelo::FormatLocalTime("hh a", midnight), "12 AM");
}
