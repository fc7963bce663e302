/*
 * Supplies a nanosecond clock, a sleep on that clock and operating-system version tests, all held
 * in process-wide atomics. The clock calls load the timebase on first use through ensureTimebase,
 * then scale ticks to nanoseconds or back unless the ratio is 1/1. SetHostClockSource swaps the
 * readers and clears the flag, so the next clock call loads again. The version tests likewise fill
 * their stored numbers on first use, from an injected version if there is one.
 */
#include "core/HostTime.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "core/LogPrintf.h"

namespace {

constexpr OSVersion kRunningOSVersion{14, 0};  // the version this build answers for

std::atomic<bool> gInitialised{false};
std::atomic<bool> gConvert{false};
std::atomic<uint32_t> gNumer{1};
std::atomic<uint32_t> gDenom{1};
std::atomic<HostTimebaseReader> gTimebaseReader{nullptr};
std::atomic<HostTickReader> gTickReader{nullptr};

// Major 0 means that no version has been read yet; for the injected pair it means that none was
// injected.
std::atomic<int> gOSMajor{0};
std::atomic<int> gOSMinor{0};
std::atomic<int> gInjectedMajor{0};
std::atomic<int> gInjectedMinor{0};

inline uint64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

inline uint64_t readTicks() {
  HostTickReader reader = gTickReader.load(std::memory_order_relaxed);
  return reader ? reader() : monotonicNs();
}

inline void ensureTimebase() {
  // Pairs with the release store that ends InitHostTimebase: a thread that sees the flag set also
  // sees the ratio, although that is stored relaxed.
  if (!gInitialised.load(std::memory_order_acquire)) InitHostTimebase();
}

int osMajor() {
  if (gOSMajor.load(std::memory_order_relaxed) == 0) ReadOSVersion();
  return gOSMajor.load(std::memory_order_relaxed);
}

}  // namespace

void InitHostTimebase() {
  HostTimebase tb;
  if (HostTimebaseReader reader = gTimebaseReader.load(std::memory_order_acquire)) tb = reader();
  if (tb.numer == 0 || tb.denom == 0) tb = HostTimebase{};  // a broken timebase would divide by zero
  const bool convert = tb.numer != tb.denom;
  gNumer.store(tb.numer, std::memory_order_relaxed);
  gDenom.store(tb.denom, std::memory_order_relaxed);
  gConvert.store(convert, std::memory_order_relaxed);
  LogPrintf("mach_timebase_info: %d / %d (%d)\n", static_cast<int>(tb.numer), static_cast<int>(tb.denom),
            convert ? 1 : 0);
  // Must stay the last store, or another thread could convert with an old ratio.
  gInitialised.store(true, std::memory_order_release);
}

void SetHostClockSource(HostTimebaseReader timebase, HostTickReader ticks) {
  gTimebaseReader.store(timebase, std::memory_order_release);
  gTickReader.store(ticks, std::memory_order_release);
  // Cleared after both readers are in place, so a reload that this triggers finds the new ones.
  gInitialised.store(false, std::memory_order_release);
}

uint64_t HostTimeNs() {
  ensureTimebase();
  const uint64_t ticks = readTicks();
  if (!gConvert.load(std::memory_order_relaxed)) return ticks;
  // With a timebase of 125/3, 24 ticks are 24 * 125 / 3 = 1000 ns. Multiplying first keeps the
  // precision that an early division would lose.
  return ticks * gNumer.load(std::memory_order_relaxed) / gDenom.load(std::memory_order_relaxed);
}

void WaitUntilHostTimeNs(uint64_t ns) {
  ensureTimebase();
  uint64_t ticks = ns;
  if (gConvert.load(std::memory_order_relaxed)) {
    // The inverse ratio, since the waiting is done in ticks: 1000 ns at 125/3 is 24 ticks.
    ticks = ns * gDenom.load(std::memory_order_relaxed) / gNumer.load(std::memory_order_relaxed);
  }
  if (gTickReader.load(std::memory_order_relaxed)) {
    // A replaced tick counter has no kernel clock to sleep on: poll it.
    while (readTicks() < ticks) {
      timespec pause{0, 100000};
      nanosleep(&pause, nullptr);
    }
    return;
  }
  timespec until;
  until.tv_sec = static_cast<time_t>(ticks / 1000000000ULL);
  until.tv_nsec = static_cast<long>(ticks % 1000000000ULL);
  // The deadline is absolute, so starting again after a signal does not lengthen the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void ReadOSVersion() {
  int major = gInjectedMajor.load(std::memory_order_relaxed);
  int minor = gInjectedMinor.load(std::memory_order_relaxed);
  if (major == 0) {
    major = kRunningOSVersion.major;
    minor = kRunningOSVersion.minor;
  }
  gOSMinor.store(minor, std::memory_order_relaxed);
  gOSMajor.store(major, std::memory_order_relaxed);
}

void SetOSVersion(OSVersion version) {
  gInjectedMajor.store(version.major, std::memory_order_relaxed);
  gInjectedMinor.store(version.minor, std::memory_order_relaxed);
  ReadOSVersion();
}

OSVersion CurrentOSVersion() {
  const int major = osMajor();
  return OSVersion{major, gOSMinor.load(std::memory_order_relaxed)};
}

bool OSVersionAtLeast10_14() {
  const int major = osMajor();
  // The minor number counts only within major 10: 10.13 fails, while 11.0 passes although its
  // minor is 0.
  return major != 10 || gOSMinor.load(std::memory_order_relaxed) >= 14;
}

bool OSMajorAtLeast14() {
  return osMajor() >= 14;
}
bool OSMajorAtLeast11() {
  return osMajor() >= 11;
}
