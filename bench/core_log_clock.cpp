// The host clock against a bare clock_gettime, and a flood-checked log line
// against one fprintf of the same formatted line, both into /dev/null.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>

#include "core/HostTime.h"
#include "core/TnLog.h"

namespace {

void BM_ClockGettimeMonotonic(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_ClockGettimeMonotonic);

void BM_HostTimeNs(benchmark::State& state) {
  HostTimeNs();  // the timebase is read once, outside the loop
  for (auto _ : state) benchmark::DoNotOptimize(HostTimeNs());
}
BENCHMARK(BM_HostTimeNs);

// Standard output goes to /dev/null (line-buffered, as the log makes it) for
// the life of one benchmark.
class StdoutToDevNull {
 public:
  StdoutToDevNull() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open("/dev/null", O_WRONLY);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  ~StdoutToDevNull() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

// Lines that differ in their first characters, so the flood filter passes
// them all and, once its slots are full, compares each against all 100.
constexpr int kDistinctLines = 1000;
char gLines[kDistinctLines][64];

void makeLines() {
  for (int k = 0; k < kDistinctLines; ++k)
    std::snprintf(gLines[k], sizeof gLines[k], "%04d layer 3 frame late by 2 ms on output 1", k);
}

void BM_FprintfLine(benchmark::State& state) {
  makeLines();
  StdoutToDevNull quiet;
  int k = 0;
  for (auto _ : state) {
    std::fprintf(stdout, "%02d:%02d:%02d.%03d %s%s\n", 12, 34, 56, 789, "-d [Zelo] ", gLines[k]);
    k = (k + 1) % kDistinctLines;
  }
}
BENCHMARK(BM_FprintfLine);

void BM_LogWriteLineFloodChecked(benchmark::State& state) {
  makeLines();
  StdoutToDevNull quiet;
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LogWriteLine("d", "Zelo", true, kLogDebug, gLines[k]));
    k = (k + 1) % kDistinctLines;
  }
}
BENCHMARK(BM_LogWriteLineFloodChecked);

}  // namespace
