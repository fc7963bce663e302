#include <benchmark/benchmark.h>

#include <string>

// Keeps the benchmark tree building before the first real measurement lands.
static void BM_StringCopy(benchmark::State& state) {
  std::string src(256, 'x');
  for (auto _ : state) {
    std::string copy = src;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StringCopy);
