/*
 * Tracks how long drawing has gone on since the last pause and sleeps once that exceeds a budget.
 * ThrottleStartPass resets the process's throttle, and ThrottleUIDraw then passes the percentage
 * in force to draw, which pauses and starts a new budget. The other functions check the stored
 * percentage and map it to the value to put in force.
 */
#include "ui/toolkit/UIDrawThrottle.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/Clocks.h"
#include "core/UserDefaults.h"
#include "ui/toolkit/ColorMath.h"

namespace zelo {

int32_t ThrottleActivePercentage = 0;

namespace {

constexpr int32_t kFewDraws = 4;  // this many draws or fewer get three budgets

void SleepMicroseconds(uint64_t us) {
  timespec t{time_t(us / 1000000), long(us % 1000000) * 1000};
  // An interrupted nanosleep writes the remaining time back into t, so the loop sleeps only the
  // rest.
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

void UiDrawThrottle::startPass() {
  lastPauseMs_ = clock_() / 1000;
  drawCounter_ = 0;
}

bool UiDrawThrottle::draw(int32_t p) {
  const uint64_t budget = uint64_t(p / 2 + 1);
  const uint64_t elapsed = clock_() / 1000 - lastPauseMs_;
  // The count excludes the current draw, so the first five after a reset get the longer limit. At
  // 50 percent that is 78 ms instead of 26.
  const int32_t before = drawCounter_++;
  if (elapsed <= budget) return false;
  if (before <= kFewDraws && elapsed <= 3 * budget) return false;
  sleep_(kThrottlePauseUs);
  // The clock is read again after the sleep, so the pause is not charged to the next budget.
  lastPauseMs_ = clock_() / 1000;
  drawCounter_ = 0;
  return true;
}

UiDrawThrottle& ProcessUiDrawThrottle() {
  static UiDrawThrottle throttle(GetWallClockMicroseconds, SleepMicroseconds);
  return throttle;
}

void ThrottleUIDraw() {
  const int32_t p = ThrottleActivePercentage;
  if (p == 0 || p > 99) return;
  ProcessUiDrawThrottle().draw(p);
}

void ThrottleStartPass() { ProcessUiDrawThrottle().startPass(); }

int ThrottlePercentagePreference(UserDefaults& defaults) {
  // Truncation comes before the range check: 100.9 passes as 100, while 4.9 becomes 4 and is
  // replaced.
  const double whole = std::trunc(FiniteNumberSetting(defaults, "ThrottlePercentage"));
  if (whole < kThrottleMinPercentage || whole > kThrottleDefaultPercentage) {
    defaults.set("ThrottlePercentage", Value(kThrottleDefaultPercentage));
    return kThrottleDefaultPercentage;
  }
  return int(whole);
}

int32_t ThrottlePercentageInForce(std::optional<int> v) {
  if (!v || *v < 1 || *v > 99) return 0;
  return *v;
}

}  // namespace zelo
