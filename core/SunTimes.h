#pragma once
// Sun times and relative dates.
//
// Sunrise and sunset come from the low-precision solar position (good to a
// minute or two away from the poles): the Sun's ecliptic longitude from its
// mean anomaly, then right ascension and declination, then the hour angle at
// which its upper limb touches the horizon with standard refraction. All
// angles are degrees; longitude east and latitude north are positive.
#include <chrono>
#include <string>

namespace zelo {

// Standard altitude of sunrise and sunset: refraction, -35 arc minutes.
inline constexpr double kSunRiseSetAltitude = -35.0 / 60.0;

// How the Sun stands on that day.
enum class SunDay : int {
  kBelow = -1,  // never reaches the altitude: rise and set are local noon
  kRisesAndSets = 0,
  kAbove = 1,  // never goes below it: rise and set lie 12 h either side of noon
};

// Rise and set in hours UT of the date (they may lie outside 0 ... 24).
SunDay SunRiseSetHours(int year, int month, int day, double longitude, double latitude, double altitude,
                       bool upperLimb, double* rise, double* set);
// Hours the Sun's centre stays above the altitude (0 ... 24). Kept with its
// sibling for completeness.
double DayLengthHours(int year, int month, int day, double longitude, double latitude, double altitude,
                      bool upperLimb);

// Today's sunset for the place in local hours (fractional), and the sunrise
// when asked. Today and the local offset are worked out at most every 5 s.
// Any thread.
double SunsetForLongitude(double longitude, double latitude, double* sunrise);
// The same for a given local calendar date and offset from GMT in seconds.
double SunsetForDate(int year, int month, int day, long offsetSeconds, double longitude, double latitude,
                     double* sunrise);

// An English text for when a moment lies relative to now ("a minute ago",
// "3 days ago", "!n the future!").
std::string RelativeDateString(std::chrono::system_clock::time_point when,
                               std::chrono::system_clock::time_point now);
std::string RelativeDateString(std::chrono::system_clock::time_point when);

}  // namespace zelo
