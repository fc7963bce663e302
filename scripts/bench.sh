#!/usr/bin/env bash
# Builds the optimised tree (build/rel: RelWithDebInfo, no sanitizers) and
# runs the benchmarks that carry speed goals, with repetitions, then prints
# each goal's ratio (medians of the repetitions) and whether it is met.
#
#   scripts/bench.sh               all goals
#   BENCH_REPETITIONS=9 BENCH_CPU=3 scripts/bench.sh
#
# Single-threaded rows run pinned to one CPU (BENCH_CPU, default 1) with
# taskset when it is there, so that a loaded machine moves them less; the
# parallel Hap row runs on every CPU. A row's two benchmarks run in one
# process with their repetitions interleaved at random, so both see the same
# load. The figures are only as steady as the machine is quiet: the load
# average is printed with them, and for single-threaded rows the ratio of
# CPU times too (on a loaded machine wall time also counts the waits for a
# CPU; the goals are read on wall time).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/rel"
reps="${BENCH_REPETITIONS:-10}"
cpu="${BENCH_CPU:-1}"
out="$build/bench-results"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELO_SANITIZE=OFF -DZELO_BENCH=ON \
  >/dev/null
benches=(console_param_bench hap_bench meshbake_bench frame_path scene_bench play_tick show_save_bench control_osc
  hap_image_bench isf_bench effects_mirrors effects_decay windows_frame media_item_bench present_bench
  outputs_map_bench)
targets=()
for b in "${benches[@]}"; do targets+=("bench_$b"); done
cmake --build "$build" -j "${BENCH_JOBS:-$(nproc)}" --target "${targets[@]}"
mkdir -p "$out"
rm -f "$out"/*.json
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi

# run <bench> <filter> <pinned: 1|0>
run() {
  local name="$1" filter="$2" pinned="$3" prefix=()
  [ "$pinned" = 1 ] && prefix=("${pin[@]}")
  echo "bench: $name ($filter)" >&2
  local json status=0
  json="$out/$name-$(echo "$filter" | tr -c 'A-Za-z0-9' _).json"
  (cd "$build" && "${prefix[@]}" "$build/bench/bench_$name" --benchmark_filter="$filter" \
    --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$json" --benchmark_out_format=json \
    >/dev/null) || status=$?
  # A benchmark that fails loses its rows ("not run"), not the others'.
  if [ "$status" != 0 ]; then
    echo "bench: $name failed with status $status" >&2
    rm -f "$json"
  fi
}

run console_param_bench 'BM_ParamTick|BM_ReferenceStep' 1
run hap_bench '/8/1/real_time$' 1
run hap_bench '/8/8/real_time$' 0
run meshbake_bench 'BM_CompileObj100kTriangles|BM_TinyObjAndGluReference100kTriangles' 1
run frame_path 'BM_FramePathStillHapGenerator|BM_MinimalGLStillHapGenerator' 0
run scene_bench 'BM_SceneFrameThreeStills|BM_PlainQuadsThreeStills' 0
run play_tick 'BM_PlaythreadQueuePostAndDrain|BM_MutexDequePostAndDrain' 1
run show_save_bench 'BM_WriteShow|BM_CopyAndSortReference' 1
run control_osc 'BM_ReceivePath|BM_LibloDeserialiseThree' 1
run hap_image_bench '^(BM_HapToImage/[0-2]|BM_BgraQuad)/real_time$' 0
run isf_bench '^(BM_ISFColdLoad|BM_ISFLoadAfterPrewarm)/real_time$' 0
# The filters take turns with ZEDummy inside one benchmark ("wall_ratio"),
# which a loaded machine's multi-threaded llvmpipe moves far less than two
# benchmarks run one after the other.
run effects_mirrors '^(BM_QuickBlur2AgainstDummy|BM_SpinLargeAgainstDummy/iterations:3)$' 0
run effects_decay '^(BM_FreezeCapture|BM_PlainCopyReference)$' 0
# The windows shown and hidden take turns inside one benchmark too.
run windows_frame '^BM_WindowsShownAgainstHidden/iterations:12/real_time$' 0
run media_item_bench '^BM_WrapAndDraw(BGRA|V0a8|L64r|B64a)/' 0
# Presents into a real output window under an Xvfb of its own (offscreen
# draws when no X server starts).
run present_bench '^(BM_WindowPresent|BM_PlainBlit)/' 0
run outputs_map_bench '^BM_OutputsMap(Replay|Record)$' 0

python3 - "$out" "$(nproc)" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'EOF'
import glob, json, sys
out, cpus = sys.argv[1], int(sys.argv[2])
print(f"load average {sys.argv[3]} before, {sys.argv[4]} after")
median, cpu, counters = {}, {}, {}
for path in glob.glob(out + "/*.json"):
    with open(path) as f:
        data = json.load(f)
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].replace("/real_time", "").replace("/process_time", "")
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        median[name] = b["real_time"] * unit
        cpu[name] = b["cpu_time"] * unit
        counters[name] = b
def ratio(a, b):
    return median[a] / median[b] if a in median and b in median else None
def counter(name, key):
    return counters[name][key] if name in counters and key in counters[name] else None
def cpu_ratio(a, b):
    return cpu[a] / cpu[b] if a in cpu and b in cpu and cpu[b] > 0 else None
# Rows of one thread on both sides, whose CPU-time ratio means something.
single = {"parameter tick, 1,000 parameters": ("BM_ParamTick", "BM_ReferenceStep"),
          "Hap decode, one thread": ("BM_HapFrameDecode/8/1", "BM_PlainSnappy/8/1"),
          "meshbake, 100,000 triangles": ("BM_CompileObj100kTriangles", "BM_TinyObjAndGluReference100kTriangles"),
          "play-thread queue": ("BM_PlaythreadQueuePostAndDrain", "BM_MutexDequePostAndDrain")}
rows = [
    ("parameter tick, 1,000 parameters", ratio("BM_ParamTick", "BM_ReferenceStep"), "<=", 12),
    ("Hap decode, one thread", ratio("BM_HapFrameDecode/8/1", "BM_PlainSnappy/8/1"), "<=", 1.08),
    ("Hap decode, 8 chunks (times faster)", ratio("BM_PlainSnappy/8/8", "BM_HapFrameDecode/8/8"), ">=",
     0.7 * min(8, cpus)),
    ("meshbake, 100,000 triangles", ratio("BM_CompileObj100kTriangles", "BM_TinyObjAndGluReference100kTriangles"),
     "<=", 2),
    ("whole frame, 3 layers 1080p", ratio("BM_FramePathStillHapGenerator", "BM_MinimalGLStillHapGenerator"), "<=",
     1.3),
    ("scene frame, three stills", ratio("BM_SceneFrameThreeStills", "BM_PlainQuadsThreeStills"), "<=", 1.3),
    ("play-thread queue", ratio("BM_PlaythreadQueuePostAndDrain", "BM_MutexDequePostAndDrain"), "<=", 1.2),
    ("show write, 200,000 vs 100,000 scenes", ratio("BM_WriteShow/200000", "BM_WriteShow/100000"), "<=", 2.5),
    ("show write vs memcpy and sort", ratio("BM_WriteShow/100000", "BM_CopyAndSortReference/100000"), "<=", 3),
    ("Hap1 frame to image vs BGRA quad", ratio("BM_HapToImage/0", "BM_BgraQuad"), "<=", 2),
    ("HapY frame to image vs BGRA quad", ratio("BM_HapToImage/1", "BM_BgraQuad"), "<=", 3),
    ("HapM frame to image vs BGRA quad", ratio("BM_HapToImage/2", "BM_BgraQuad"), "<=", 3),
    ("ISF load after prewarm vs cold load", ratio("BM_ISFLoadAfterPrewarm", "BM_ISFColdLoad"), "<=", 0.2),
    ("ZEQuickBlur2 1080p vs ZEDummy", counter("BM_QuickBlur2AgainstDummy", "wall_ratio"), "<=", 3),
    ("ZE_Spin_Z 4096 x 2160 vs ZEDummy", counter("BM_SpinLargeAgainstDummy/iterations:3", "wall_ratio"), "<=", 4),
    ("ZEFreeze capture vs plain GL copy", ratio("BM_FreezeCapture", "BM_PlainCopyReference"), "<=", 2),
    ("whole frame, windows shown vs hidden", counter("BM_WindowsShownAgainstHidden/iterations:12", "wall_ratio"), "<=", 1.1),
    ("'v0a8' frame wrapped and drawn vs BGRA", ratio("BM_WrapAndDrawV0a8", "BM_WrapAndDrawBGRA"), "<=", 1.5),
    ("'b64a' frame wrapped and drawn vs 'l64r'", ratio("BM_WrapAndDrawB64a", "BM_WrapAndDrawL64r"), "<=", 1.1),
    ("frame presented into a window vs plain blit", ratio("BM_WindowPresent", "BM_PlainBlit"), "<=", 1.3),
    ("outputs map replayed vs recorded", ratio("BM_OutputsMapReplay", "BM_OutputsMapRecord"), "<=", 0.5),
]
rate = counters.get("BM_ReceivePathInboxToDispatch", {}).get("datagrams_per_second")
missed = 0
print(f"{'path':44} {'ratio':>8}   goal")
for name, r, op, goal in rows:
    if r is None:
        print(f"{name:44} {'-':>8}   {op} {goal:g}  (not run)")
        missed += 1
        continue
    ok = r <= goal if op == "<=" else r >= goal
    missed += not ok
    c = cpu_ratio(*single[name]) if name in single else None
    note = f"  (CPU time {c:.2f})" if c is not None else ""
    shown = f"{r:8.2f}" if r >= 0.1 else f"{r:8.4f}"
    print(f"{name:44} {shown}   {op} {goal:g}  {'met' if ok else 'MISSED'}{note}")
ceiling = ratio("BM_PlainSnappy/8/8", "BM_SpinningThreadsSnappy/8/8")
if ceiling is not None:
    # Not a goal: how much faster the same 8 chunks decode on bare threads that
    # never sleep, which bounds the parallel Hap row on this machine.
    print(f"{'  the same 8 chunks on bare spinning threads':44} {ceiling:8.2f}   (this machine's ceiling, no goal)")
if rate is not None:
    liblo = median.get("BM_LibloDeserialiseThree")
    per = 1e9 / rate
    note = f", {per / (liblo / 3):.1f}x liblo's parse of a message" if liblo else ""
    ok = rate >= 200000
    missed += not ok
    print(f"{'OSC receive path, datagrams/s on one core':44} {rate:8.0f}   >= 200000  {'met' if ok else 'MISSED'}{note}")
sys.exit(1 if missed else 0)
EOF
