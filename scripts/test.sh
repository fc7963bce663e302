#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# every test through CTest, then runs each benchmark once, briefly.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=$(date +%s)
bash "$root/scripts/setup.sh" test
built=$(date +%s)

build="$root/build/test"
export QT_QPA_PLATFORM=offscreen EGL_PLATFORM=surfaceless
export ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
ctest --test-dir "$build" --no-tests=error --output-on-failure -j "$(nproc)" --timeout 600 || status=$?
tested=$(date +%s)

bench_status=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "bench: $(basename "$b")"
  "$b" --benchmark_min_time=0.01 >/dev/null || { echo "bench failed: $b"; bench_status=1; }
done
done_at=$(date +%s)

echo "wall time: build $((built - start)) s, tests $((tested - built)) s, benchmarks $((done_at - tested)) s"
if [ "$status" -ne 0 ] || [ "$bench_status" -ne 0 ]; then
  exit 1
fi
