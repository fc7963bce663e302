#pragma once
// Instructions of a timed loop, counted under callgrind: figures that do not
// move with the machine's load or clock. `scripts/bench.sh` runs a row's
// benchmarks under `valgrind --tool=callgrind --dump-before=none`; a loop
// marked with a CountedLoop zeroes the counts as it starts and dumps them as
// it ends, with the number of items it handled in the dump's name, so each
// dump holds the loop's own instructions (those of every thread, llvmpipe's
// and the pool's among them; the pool's spinning waits are kept out by
// bench.sh's --toggle-collect). Outside valgrind the two requests cost a
// few instructions each.
//
//   bench::CountedLoop counted;
//   for (auto _ : state) Work();
//   counted.done(state.iterations() * kItemsPerIteration);
#include <cstdint>
#include <cstdio>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(text) (void)(text)
#define RUNNING_ON_VALGRIND 0
#endif

namespace bench {

// Whether the benchmark runs under valgrind, where its frames take seconds.
inline bool UnderInstructionCount() {
  return RUNNING_ON_VALGRIND != 0;
}

class CountedLoop {
 public:
  CountedLoop() { CALLGRIND_ZERO_STATS; }
  CountedLoop(const CountedLoop&) = delete;
  CountedLoop& operator=(const CountedLoop&) = delete;

  // The loop has ended, having handled `items` items (iterations times the
  // items of one): bench.sh divides the dump's instructions by them.
  void done(int64_t items) const {
    char text[48];
    std::snprintf(text, sizeof text, "zelo-items-%lld", static_cast<long long>(items));
    CALLGRIND_DUMP_STATS_AT(text);
  }
};

}  // namespace bench
