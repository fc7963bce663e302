#pragma once
// The nanosecond host clock of frame timing, sleeping until a host time, and
// the operating-system version answers.
//
// Host ticks are CLOCK_MONOTONIC nanoseconds with a timebase of 1/1; the
// timebase and tick counter can be replaced (SetHostClockSource) so the
// conversion path is exercised too.
#include <cstdint>

uint64_t HostTimeNs();
// Sleeps the calling thread until the host clock reaches ns (at once when it
// already has).
void WaitUntilHostTimeNs(uint64_t ns);
// Reads the timebase and logs "mach_timebase_info: N / D (flag)" once.
void InitHostTimebase();

struct HostTimebase {
  uint32_t numer = 1;
  uint32_t denom = 1;
};
using HostTimebaseReader = HostTimebase (*)();
using HostTickReader = uint64_t (*)();
// Replaces the timebase and/or the tick counter (nullptr: the system's) and
// makes the next host-clock call read and log the timebase again.
void SetHostClockSource(HostTimebaseReader timebase, HostTickReader ticks);

struct OSVersion {
  int major = 0;
  int minor = 0;
};
// Reads the running system's version (fixed 14.0 here unless injected).
void ReadOSVersion();
// Replaces the version the answers below use ({0, 0} restores the default).
void SetOSVersion(OSVersion version);
OSVersion CurrentOSVersion();
bool OSVersionAtLeast10_14();
bool OSMajorAtLeast14();
bool OSMajorAtLeast11();
