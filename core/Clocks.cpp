/*
 * Reads the monotonic and real-time clocks and converts between nanoseconds, microseconds and
 * milliseconds. The uptime getters divide by unit sizes kept in atomics and filled on first use
 * through ensureUnits. Both wall-clock getters go through ReadWallClock, so a replaced source
 * reaches them too. The mark is one per process, so callers of MicrosecondsSinceLastMark shorten
 * each other's intervals.
 */
#include "core/Clocks.h"

#include <atomic>
#include <ctime>

namespace {

constexpr uint64_t kNsPerUs = 1000;
constexpr uint64_t kNsPerMs = 1000000;

std::atomic<uint64_t> gUnitsPerMicrosecond{0};
std::atomic<uint64_t> gUnitsPerMillisecond{0};
std::atomic<uint64_t> gMark{0};
std::atomic<WallClockSource> gWallClockSource{nullptr};

void ensureUnits() {
  if (gUnitsPerMicrosecond.load(std::memory_order_relaxed) == 0) InitUptimeUnits();
}

}  // namespace

uint64_t UpTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t DurationToAbsolute(int32_t duration) {
  // Widened before negating, since the lowest int32_t has no positive counterpart in 32 bits. So
  // -5 gives 5000 units and 5 gives 5000000.
  if (duration < 0) return static_cast<uint64_t>(-static_cast<int64_t>(duration)) * kNsPerUs;
  return static_cast<uint64_t>(duration) * kNsPerMs;
}

int32_t AbsoluteToDuration(uint64_t absolute) {
  const uint64_t us = absolute / kNsPerUs;
  // 1500000 units give -1500; 3000 seconds are too many microseconds for 31 bits and give 3000000
  // milliseconds.
  if (us <= 0x7FFFFFFFULL) return -static_cast<int32_t>(us);
  const uint64_t ms = absolute / kNsPerMs;
  return ms > 0x7FFFFFFFULL ? 0x7FFFFFFF : static_cast<int32_t>(ms);
}

void InitUptimeUnits() {
  // Two threads may both get here; they store the same values.
  gMark.store(UpTime(), std::memory_order_relaxed);
  gUnitsPerMillisecond.store(DurationToAbsolute(1), std::memory_order_relaxed);
  gUnitsPerMicrosecond.store(DurationToAbsolute(-1), std::memory_order_release);
}

uint64_t GetUptimeMilliseconds() {
  ensureUnits();
  return UpTime() / gUnitsPerMillisecond.load(std::memory_order_relaxed);
}

uint64_t AbsoluteToMilliseconds(uint64_t absolute) {
  ensureUnits();
  return absolute / gUnitsPerMillisecond.load(std::memory_order_relaxed);
}

uint32_t GetUptimeMicroseconds31() {
  ensureUnits();
  return static_cast<uint32_t>((UpTime() / gUnitsPerMicrosecond.load(std::memory_order_relaxed)) &
                               0x7FFFFFFFULL);
}

uint64_t MicrosecondsSinceLastMark() {
  if (gMark.load(std::memory_order_relaxed) == 0) InitUptimeUnits();
  ensureUnits();
  const uint64_t now = UpTime();
  // The exchange reads and replaces the mark in one step, so no stretch of time is counted by two
  // callers.
  const uint64_t mark = gMark.exchange(now, std::memory_order_relaxed);
  // Another thread may have stored a later mark after now was read; the test keeps the unsigned
  // difference from wrapping.
  return (now > mark ? now - mark : 0) / gUnitsPerMicrosecond.load(std::memory_order_relaxed);
}

bool ReadWallClock(WallClockTime& t) {
  // An installed source has the last word: when it fails, the system clock is not tried.
  if (WallClockSource source = gWallClockSource.load(std::memory_order_acquire)) return source(t);
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  t.seconds = ts.tv_sec;
  t.microseconds = static_cast<int32_t>(ts.tv_nsec / 1000);
  return true;
}

void SetWallClockSource(WallClockSource source) {
  gWallClockSource.store(source, std::memory_order_release);
}

uint64_t GetWallClockMicroseconds() {
  WallClockTime t;
  if (!ReadWallClock(t)) return 0;
  return static_cast<uint64_t>(t.seconds) * 1000000ULL + static_cast<uint64_t>(t.microseconds);
}

uint64_t GetWallClockMilliseconds() {
  WallClockTime t;
  if (!ReadWallClock(t)) return 0;
  return static_cast<uint64_t>(t.seconds) * 1000ULL + static_cast<uint64_t>(t.microseconds) / 1000ULL;
}
