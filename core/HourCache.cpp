/*
 * Splits wall-clock readings into time of day and calls localtime_r only when a reading falls
 * outside the cached hour. The mutex covers both the test and the refill, so threads can share one
 * cache.
 */
#include "core/HourCache.h"

namespace {
constexpr int64_t kSecondsPerHour = 3600;
}

TimeOfDay HourCache::timeOfDay(const WallClockTime& t) {
  TimeOfDay out;
  out.millisecond = t.microseconds / 1000;
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t d = t.seconds - hourStart_;
  // A clock set back before the cached hour also recomputes, so the minute
  // never goes negative.
  if (hourStart_ != 0 && d >= 0 && d < kSecondsPerHour) {
    out.hour = local_.tm_hour;
    out.minute = static_cast<int>(d / 60);
    out.second = static_cast<int>(d % 60);
    return out;
  }
  const time_t secs = static_cast<time_t>(t.seconds);
  localtime_r(&secs, &local_);
  // A reading at 14:25:10 puts the start 1510 s back; one 60 s later is 1570 s in, which gives
  // minute 26, second 10.
  hourStart_ = t.seconds - local_.tm_min * 60 - local_.tm_sec;
  out.hour = local_.tm_hour;
  out.minute = local_.tm_min;
  out.second = local_.tm_sec;
  return out;
}

TimeOfDay HourCache::now() {
  WallClockTime t;
  if (!ReadWallClock(t)) t = WallClockTime{};
  return timeOfDay(t);
}
