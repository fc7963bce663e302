#pragma once
// The program's time sources.
//
// Uptime: absolute time units since the machine started (here nanoseconds of
// CLOCK_MONOTONIC); GetUptimeMilliseconds is the application-wide
// millisecond clock. Wall clock: time since 1970 (CLOCK_REALTIME), which the
// log's time of day and flood filter, drawing statistics and time-outs use.
// The nanosecond host clock of frame timing is in core/HostTime.h.
#include <cstdint>

// Absolute time units of the uptime clock (1 unit = 1 ns here).
uint64_t UpTime();
// A duration (positive: milliseconds, negative: microseconds) in absolute units.
uint64_t DurationToAbsolute(int32_t duration);
// Absolute units as a duration: negative microseconds while they fit in 32
// bits, else positive milliseconds (saturating).
int32_t AbsoluteToDuration(uint64_t absolute);

// Sets the units (once per process is enough) and the mark.
void InitUptimeUnits();
uint64_t GetUptimeMilliseconds();
uint64_t AbsoluteToMilliseconds(uint64_t absolute);
// Microseconds of uptime kept to 31 bits (wraps about every 36 minutes).
uint32_t GetUptimeMicroseconds31();
// Microseconds since the previous call (the first: since initialisation).
uint64_t MicrosecondsSinceLastMark();

// Wall clock since 1970; 0 when the clock cannot be read.
uint64_t GetWallClockMicroseconds();
uint64_t GetWallClockMilliseconds();

struct WallClockTime {
  int64_t seconds = 0;
  int32_t microseconds = 0;
};
// Reads the wall clock into t; false when it cannot be read.
bool ReadWallClock(WallClockTime& t);

// Replaces the wall clock for everything above (the log included); nullptr
// restores the system's clock. Lets tests step time without sleeping.
using WallClockSource = bool (*)(WallClockTime& t);
void SetWallClockSource(WallClockSource source);
