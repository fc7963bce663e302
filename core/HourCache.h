#pragma once
// Time of day for log lines with the local time worked out at most once an
// hour: within the cached hour the minute and second come from the seconds
// since the hour start.
#include <ctime>
#include <mutex>

#include "core/Clocks.h"

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class HourCache {
 public:
  // The time of day of the wall-clock reading t.
  TimeOfDay timeOfDay(const WallClockTime& t);
  // Reads the wall clock (zero time when it cannot be read).
  TimeOfDay now();

 private:
  std::mutex mutex_;
  std::tm local_{};
  int64_t hourStart_ = 0;
};
