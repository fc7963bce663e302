#pragma once
// The UI draw throttle: window drawing shares the machine with the render
// thread, so while a window's display pass runs, every themed view calls
// ThrottleUIDraw first, and once the pass has drawn longer than its budget
// the main thread sleeps 33 ms, which yields the processor to rendering.
//
// The budget is p / 2 + 1 ms for the percentage p in force (1 to 99; 0 is
// off), and three times that while no more than four draws came since the
// pass started or the last pause. "ThrottlePercentage" (user defaults, 5 to
// 100, 100 meaning off) is what throttling windows put in force.
//
// Main thread only, no locks.
#include <cstdint>
#include <optional>

namespace zelo {

class UserDefaults;

// The percentage in force; 0 while throttling is off. Read by the
// application core's periodic update.
extern int32_t ThrottleActivePercentage;

inline constexpr uint64_t kThrottlePauseUs = 33000;
inline constexpr int kThrottleDefaultPercentage = 100;
inline constexpr int kThrottleMinPercentage = 5;

// The throttle's state, with its clock (wall-clock microseconds) and sleep
// injectable for tests.
class UiDrawThrottle {
 public:
  using Clock = uint64_t (*)();
  using Sleep = void (*)(uint64_t microseconds);

  UiDrawThrottle(Clock clock, Sleep sleep) : clock_(clock), sleep_(sleep) {}

  // A new budget: the last pause is now, no draws counted.
  void startPass();
  // One draw under percentage p: pauses when the budget is spent. True when
  // it paused.
  bool draw(int32_t p);

  uint64_t lastPauseMs() const { return lastPauseMs_; }
  int32_t drawCounter() const { return drawCounter_; }

 private:
  Clock clock_;
  Sleep sleep_;
  uint64_t lastPauseMs_ = 0;
  int32_t drawCounter_ = 0;
};

// The process's throttle, on GetWallClockMicroseconds and a real sleep.
UiDrawThrottle& ProcessUiDrawThrottle();

// First call of every themed view's drawing. Does nothing while the
// percentage in force is 0 (or above 99).
void ThrottleUIDraw();
// The start of a themed window's display pass.
void ThrottleStartPass();

// "ThrottlePercentage" as a whole number; a value below 5 or above 100, a
// missing one, or one that is no finite number is replaced by 100, which is
// stored, and returned.
int ThrottlePercentagePreference(UserDefaults& defaults);
// What a throttling window holding the value puts in force: the value when
// it is 1 to 99, else 0.
int32_t ThrottlePercentageInForce(std::optional<int> windowValue);

}  // namespace zelo
