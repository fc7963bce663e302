/*
 * Works out sunrise, sunset and day length for a date and place, and words the age of a past time.
 * A date becomes a day number, then the Sun's position, then the half arc between its highest
 * point and the horizon crossing. Clock results are decimal hours in UT until the sunset functions
 * add the zone offset. Today's date and offset sit in a small cache that threads share under a
 * lock.
 */
#include "core/SunTimes.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace zelo {

namespace {

constexpr double kRadiansPerDegree = M_PI / 180.0;
constexpr double kDegreesPerRadian = 180.0 / M_PI;
constexpr double kUpperLimbRadiusDegrees = 0.2666;  // the Sun's apparent radius at 1 AU
constexpr double kRecomputeSeconds = 5.0;

double sind(double x) {
  return std::sin(x * kRadiansPerDegree);
}
double cosd(double x) {
  return std::cos(x * kRadiansPerDegree);
}
double atan2d(double y, double x) {
  return kDegreesPerRadian * std::atan2(y, x);
}
double acosd(double x) {
  return kDegreesPerRadian * std::acos(x);
}
double NormaliseDegrees360(double a) {
  return a - 360.0 * std::floor(a / 360.0);
}
// Removes the nearest whole number of turns, leaving -180 up to but not including 180: 270 gives
// -90.
double NormaliseDegrees180(double a) {
  return a - 360.0 * std::floor(a / 360.0 + 0.5);
}

// Days since 2000 Jan 0.0 UT, in whole days (integer arithmetic as the
// formula needs).
long DaysSince2000(int y, int m, int d) {
  // The truncating divisions are part of the formula, so the terms must stay integers. 1 January
  // 2000 gives 734000 - 3500 + 30 + 1 - 730530 = 1.
  return 367L * y - (7L * (y + (m + 9) / 12)) / 4 + (275L * m) / 9 + d - 730530L;
}

double SiderealTimeGMST0(double d) {
  return NormaliseDegrees360(818.9874 + 0.985647352 * d);
}

// Ecliptic longitude and distance (AU) of the Sun.
void SunPosition(double d, double* longitude, double* r) {
  const double M = NormaliseDegrees360(356.0470 + 0.9856002585 * d);
  const double w = 282.9404 + 4.70935e-5 * d;
  const double e = 0.016709 - 1.151e-9 * d;
  // One correction step stands in for solving Kepler's equation by iteration, which works because
  // the orbit is nearly circular (e is about 0.017).
  const double E = M + e * kDegreesPerRadian * sind(M) * (1.0 + e * cosd(M));
  const double x = cosd(E) - e;
  const double y = sind(E) * std::sqrt(1.0 - e * e);
  *r = std::sqrt(x * x + y * y);
  double lon = atan2d(y, x) + w;
  if (lon >= 360.0) lon -= 360.0;
  *longitude = lon;
}

void SunRADec(double d, double* ra, double* dec, double* r) {
  double lon;
  SunPosition(d, &lon, r);
  double x = *r * cosd(lon);
  double y = *r * sind(lon);
  const double obliquity = 23.4393 - 3.563e-7 * d;
  // z needs the ecliptic y, so it is taken before y is overwritten with its equatorial value.
  const double z = y * sind(obliquity);
  y = y * cosd(obliquity);
  *ra = atan2d(y, x);
  *dec = atan2d(z, std::sqrt(x * x + y * y));
}

struct TodayCache {
  std::mutex lock;
  bool valid = false;
  time_t computedAt = 0;
  int year = 0, month = 0, day = 0;
  long offsetSeconds = 0;
};

TodayCache& todayCache() {
  static TodayCache cache;
  return cache;
}

}  // namespace

SunDay SunRiseSetHours(int year, int month, int day, double longitude, double latitude, double altitude,
                       bool upperLimb, double* rise, double* set) {
  // Moves the day number to local noon. East is positive, so 15 degrees east subtracts 1/24 of a
  // day.
  const double d = DaysSince2000(year, month, day) + 0.5 - longitude / 360.0;
  const double siderealTime = NormaliseDegrees360(SiderealTimeGMST0(d) + 180.0 + longitude);
  double ra, dec, r;
  SunRADec(d, &ra, &dec, &r);
  // Fifteen degrees make an hour, so a difference of 15 puts the highest point at 11.0 UT.
  const double tsouth = 12.0 - NormaliseDegrees180(siderealTime - ra) / 15.0;
  if (upperLimb) altitude -= kUpperLimbRadiusDegrees / r;
  const double cost = (sind(altitude) - sind(latitude) * sind(dec)) / (cosd(latitude) * cosd(dec));
  double halfArc;
  SunDay result;
  // These limits keep acos in its domain. If the Sun stays below, rise and set both equal tsouth;
  // if it stays above, they lie 24 hours apart.
  if (cost >= 1.0) {
    result = SunDay::kBelow;
    halfArc = 0.0;
  } else if (cost <= -1.0) {
    result = SunDay::kAbove;
    halfArc = 12.0;
  } else {
    result = SunDay::kRisesAndSets;
    halfArc = acosd(cost) / 15.0;
  }
  if (rise) *rise = tsouth - halfArc;
  if (set) *set = tsouth + halfArc;
  return result;
}

double DayLengthHours(int year, int month, int day, double longitude, double latitude, double altitude,
                      bool upperLimb) {
  const double d = DaysSince2000(year, month, day) + 0.5 - longitude / 360.0;
  const double obliquity = 23.4393 - 3.563e-7 * d;
  double lon, r;
  SunPosition(d, &lon, &r);
  const double sinDec = sind(obliquity) * sind(lon);
  const double cosDec = std::sqrt(1.0 - sinDec * sinDec);
  if (upperLimb) altitude -= kUpperLimbRadiusDegrees / r;
  const double cost = (sind(altitude) - sind(latitude) * sinDec) / (cosd(latitude) * cosDec);
  if (cost >= 1.0) return 0.0;
  if (cost <= -1.0) return 24.0;
  // Twice the half arc at 15 degrees an hour: a cost of 0 gives 90 degrees and so 12 hours.
  return 2.0 / 15.0 * acosd(cost);
}

double SunsetForDate(int year, int month, int day, long offsetSeconds, double longitude, double latitude,
                     double* sunrise) {
  double rise = 0, set = 0;
  SunRiseSetHours(year, month, day, longitude, latitude, kSunRiseSetAltitude, true, &rise, &set);
  // The sums aren't wrapped, so a result can fall below 0 or above 24 when it crosses midnight.
  const double offsetHours = offsetSeconds / 3600.0;
  if (sunrise) *sunrise = rise + offsetHours;
  return set + offsetHours;
}

double SunsetForLongitude(double longitude, double latitude, double* sunrise) {
  TodayCache& cache = todayCache();
  int year, month, day;
  long offset;
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    const time_t now = time(nullptr);
    // A negative difference means the clock was set back; without that test the old date would
    // stay until the clock caught up.
    if (!cache.valid || std::difftime(now, cache.computedAt) > kRecomputeSeconds ||
        std::difftime(now, cache.computedAt) < 0) {
      struct tm local {};
      localtime_r(&now, &local);
      cache.year = local.tm_year + 1900;
      cache.month = local.tm_mon + 1;
      cache.day = local.tm_mday;
      cache.offsetSeconds = local.tm_gmtoff;
      cache.computedAt = now;
      cache.valid = true;
    }
    year = cache.year;
    month = cache.month;
    day = cache.day;
    offset = cache.offsetSeconds;
  }
  return SunsetForDate(year, month, day, offset, longitude, latitude, sunrise);
}

namespace {

// The calendar difference from a to b (a <= b) in local time: whole years
// and months first, then days, hours, minutes and seconds of the rest.
struct CalendarDifference {
  long years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};

CalendarDifference calendarDifference(time_t a, time_t b) {
  CalendarDifference out;
  struct tm la {
  }, lb{};
  localtime_r(&a, &la);
  localtime_r(&b, &lb);
  // This count can be too high. From 31 January to 1 March it starts at 2, but even one month on
  // normalises to a day after 1 March, so it drops to 0 and the rest is 29 or 30 days.
  long months = (lb.tm_year - la.tm_year) * 12L + (lb.tm_mon - la.tm_mon);
  auto anchorAfter = [&](long m) {
    struct tm t = la;
    t.tm_mon += static_cast<int>(m);
    // Lets mktime decide on summer time for the shifted date instead of keeping the start's
    // setting.
    t.tm_isdst = -1;
    return mktime(&t);
  };
  while (months > 0 && anchorAfter(months) > b) --months;
  const time_t anchor = anchorAfter(months);
  out.years = months / 12;
  out.months = months % 12;
  // With no whole month the start itself is used, not its round trip through mktime, which can
  // differ in an hour that occurs twice.
  long rest = static_cast<long>(b - (months > 0 ? anchor : a));
  if (rest < 0) rest = 0;
  out.days = rest / 86400;
  rest %= 86400;
  out.hours = rest / 3600;
  rest %= 3600;
  out.minutes = rest / 60;
  out.seconds = rest % 60;
  return out;
}

std::string format(const char* pattern, long n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, static_cast<int>(n));
  return buffer;
}

}  // namespace

std::string RelativeDateString(std::chrono::system_clock::time_point when,
                               std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Negative for past times. The thresholds on d choose the wording, and the calendar difference
  // supplies the number.
  const double d = duration<double>(when - now).count();
  if (d > 0) return "!n the future!";
  const CalendarDifference diff =
      calendarDifference(system_clock::to_time_t(when), system_clock::to_time_t(now));
  if (d > -60) return diff.seconds == 1 ? "One second ago" : format("%d seconds ago", diff.seconds);
  if (d > -120) return "a minute ago";
  if (d > -2700) return format("%d minutes ago", diff.minutes);
  if (d > -5400) return "an hour ago";
  if (d > -86400) return format("%d hours ago", diff.hours);
  if (d > -172800) return "yesterday";
  if (d > -2592000) return format("%d days ago", diff.days);
  // The limits are fixed at 30 and 360 days while the counts follow the calendar, so months or
  // years can still be 0 here; testing for below 2 covers that.
  if (d > -31104000) return diff.months < 2 ? "one month ago" : format("%d months ago", diff.months);
  return diff.years < 2 ? "one year ago" : format("%d years ago", diff.years);
}

std::string RelativeDateString(std::chrono::system_clock::time_point when) {
  return RelativeDateString(when, std::chrono::system_clock::now());
}

}  // namespace zelo
