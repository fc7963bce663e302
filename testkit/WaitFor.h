#pragma once
// Waiting for a condition, never for the clock: polls `done` until it holds
// or the deadline (generous: a loaded machine, the sanitizers) has passed.
#include <chrono>
#include <thread>

namespace testkit {

inline constexpr std::chrono::seconds kWaitDeadline{30};

// How long a child ZeloPlayer may take to start, to reach what a test waits
// for at start-up, or to quit: the sanitizers on a machine running many
// builds and tests at once make each several times slower than alone.
inline constexpr std::chrono::seconds kProgramDeadline{240};

// True when `done` held before the deadline.
template <typename Done>
bool WaitFor(Done&& done, std::chrono::milliseconds deadline = kWaitDeadline,
             std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace testkit
