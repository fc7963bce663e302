#include "core/SunTimes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace std::chrono;
using zelo::RelativeDateString;
using zelo::SunDay;
using zelo::SunRiseSetHours;

namespace {

// Hours apart on the clock face, -12 ... 12 (reference times wrap at midnight).
double clockDifference(double a, double b) {
  return std::fmod(a - b + 36.0, 24.0) - 12.0;
}

}  // namespace

// Reference sunrise and sunset in UT from python3-astral 1.6.1 (its
// Location.sun with local=False); ours must agree within 3 minutes.
TEST(SunTimesTest, AgreesWithAstralWithinThreeMinutes) {
  struct Case {
    const char* place;
    double latitude, longitude;
    int y, m, d;
    double rise, set;
  };
  const Case cases[] = {
      {"London", 51.5074, -0.1278, 2024, 3, 20, 6.0475, 18.2172},
      {"Sydney", -33.8688, 151.2093, 2024, 12, 21, 18.6833, 9.0914},
      {"New York", 40.7128, -74.0060, 2024, 6, 21, 9.4169, 0.5106},
      {"Reykjavik", 64.1466, -21.9426, 2024, 1, 15, 10.9519, 16.275},
      {"Quito", -0.1807, -78.4678, 2024, 9, 1, 11.1769, 23.2858},
  };
  for (const Case& c : cases) {
    double rise = 0, set = 0;
    EXPECT_EQ(
        SunRiseSetHours(c.y, c.m, c.d, c.longitude, c.latitude, zelo::kSunRiseSetAltitude, true, &rise, &set),
        SunDay::kRisesAndSets)
        << c.place;
    EXPECT_LT(std::fabs(clockDifference(rise, c.rise)), 3.0 / 60) << c.place << " rise " << rise;
    EXPECT_LT(std::fabs(clockDifference(set, c.set)), 3.0 / 60) << c.place << " set " << set;
  }
}

TEST(SunTimesTest, PolarDaysAndNights) {
  double rise = 0, set = 0;
  // Midsummer at 80 N: the Sun never sets, half arc 12 h around local noon.
  EXPECT_EQ(SunRiseSetHours(2024, 6, 21, 15.0, 80.0, zelo::kSunRiseSetAltitude, true, &rise, &set),
            SunDay::kAbove);
  EXPECT_NEAR(set - rise, 24.0, 1e-9);
  const double noon = (rise + set) / 2;
  EXPECT_NEAR(noon, 12.0 - 15.0 / 15.0, 0.3);  // 1 h east of Greenwich, give or take the equation of time
  EXPECT_DOUBLE_EQ(zelo::DayLengthHours(2024, 6, 21, 15.0, 80.0, zelo::kSunRiseSetAltitude, true), 24.0);
  // Midwinter there: it never rises.
  EXPECT_EQ(SunRiseSetHours(2024, 12, 21, 15.0, 80.0, zelo::kSunRiseSetAltitude, true, &rise, &set),
            SunDay::kBelow);
  EXPECT_DOUBLE_EQ(rise, set);
  EXPECT_DOUBLE_EQ(zelo::DayLengthHours(2024, 12, 21, 15.0, 80.0, zelo::kSunRiseSetAltitude, true), 0.0);
}

TEST(SunTimesTest, LocalOffsetMovesBothTimes) {
  double riseUt = 0, riseLocal = 0;
  const double setUt = zelo::SunsetForDate(2024, 3, 20, 0, -0.1278, 51.5074, &riseUt);
  const double setLocal = zelo::SunsetForDate(2024, 3, 20, 3600, -0.1278, 51.5074, &riseLocal);
  EXPECT_NEAR(setLocal - setUt, 1.0, 1e-12);
  EXPECT_NEAR(riseLocal - riseUt, 1.0, 1e-12);
  // Today's sun for the same place: a plausible evening, and a repeat call
  // within 5 s gives the same answer from the cached date.
  double rise = 0;
  const double set = zelo::SunsetForLongitude(-0.1278, 51.5074, &rise);
  EXPECT_LT(rise, set);
  EXPECT_DOUBLE_EQ(zelo::SunsetForLongitude(-0.1278, 51.5074, nullptr), set);
}

TEST(SunTimesTest, RelativeDates) {
  const system_clock::time_point now = system_clock::now();
  struct Case {
    seconds offset;
    const char* text;
  };
  const Case cases[] = {
      {seconds(3600), "!n the future!"},         {seconds(-1), "One second ago"},
      {seconds(-30), "30 seconds ago"},          {seconds(-90), "a minute ago"},
      {seconds(-600), "10 minutes ago"},         {seconds(-3000), "an hour ago"},
      {seconds(-3 * 3600 - 5), "3 hours ago"},   {seconds(-100000), "yesterday"},
      {seconds(-2 * 86400 - 100), "2 days ago"},
  };
  for (const Case& c : cases) EXPECT_EQ(RelativeDateString(now + c.offset, now), c.text) << c.offset.count();
  EXPECT_EQ(RelativeDateString(now - hours(24 * 40), now), "one month ago");
  EXPECT_EQ(RelativeDateString(now - hours(24 * 100), now), "3 months ago");
  EXPECT_EQ(RelativeDateString(now - hours(24 * 400), now), "one year ago");
  EXPECT_EQ(RelativeDateString(now - hours(24 * 365 * 5 + 48), now), "5 years ago");
}
