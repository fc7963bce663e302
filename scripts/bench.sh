#!/usr/bin/env bash
# Builds the optimised tree (build/rel: RelWithDebInfo, no sanitizers, no
# tests), runs the benchmarks of every row below with repetitions, counts the
# instructions of the rows that have a count under callgrind, prints each
# row with its figures, the load and whether its goal is met, and writes the
# table into docs/performance.md. Exits non-zero when a goal is missed.
#
#   scripts/bench.sh                      every row
#   BENCH_ROWS='Hap|frame' scripts/bench.sh   the rows whose name matches
#   BENCH_REPETITIONS=9 BENCH_CPU=3 BENCH_JOBS=4 scripts/bench.sh
#   BENCH_DOC=/tmp/perf.md scripts/bench.sh   the table written elsewhere
#
# Figures. "wall" is the ratio of the medians of the row's benchmark and its
# reference (or a counter one benchmark reports), both run in one process
# with their repetitions interleaved at random, so both see the same load;
# single-threaded rows run pinned to one CPU (BENCH_CPU, default 1). Wall
# time moves with the machine and its load, which is printed with it.
# "instructions" are counted by `valgrind --tool=callgrind` over each
# benchmark's timed loop alone (bench/InstructionCount.h), per item of the
# row; they are the same for the same binary and inputs on any machine, and
# where a row has them its goal is read on them.
#
# Adding a row: one `Row(...)` line in ROWS below, naming the benchmark
# program (bench/<program>.cpp), the benchmark and its reference as their
# names print (without /real_time and the like) and the goal, e.g.
#   Row("CITP location message vs memcpy", "citp_bench", "BM_Location", "BM_Memcpy", goal=("wall", "<=", 2)),
# A goal on instructions needs a bench::CountedLoop around both loops and
# count=True; a figure a benchmark computes itself is counter="name".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BENCH_ROOT="$root"
export BENCH_BUILD="${BENCH_BUILD:-$root/build/rel}"
cmake -S "$root" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELO_SANITIZE=OFF \
  -DZELO_TESTS=OFF -DZELO_BENCH=ON >/dev/null
exec python3 - "$@" <<'EOF'
import datetime, glob, json, os, re, shutil, statistics, subprocess, sys, tempfile

root, build = os.environ["BENCH_ROOT"], os.environ["BENCH_BUILD"]
reps = int(os.environ.get("BENCH_REPETITIONS", "10"))
cpu = os.environ.get("BENCH_CPU", "1")
jobs = os.environ.get("BENCH_JOBS", str(os.cpu_count() or 4))
only = os.environ.get("BENCH_ROWS")
doc = os.environ.get("BENCH_DOC", os.path.join(root, "docs", "performance.md"))


class Row:
    """One line of the table.

    name       what the row measures, as the table prints it
    program    the benchmark program, bench/<program>.cpp
    measured   the benchmark whose figure the row is
    reference  the benchmark it is divided by (None: a counter of `measured`)
    goal       (figure, "<=" or ">=", value): figure "wall", "instructions"
               (the instruction ratio), "instructions per item" or "counter";
               None: reported without a goal
    count      also count both benchmarks' instructions under callgrind
    counter    the counter of `measured` that is the row's figure
    pinned     run on one CPU (single-threaded rows)
    unit       how the figure reads ("x", "frames", "per second")
    note       a text after the figure
    flip       the figure is reference / measured (times faster)
    cg_time    --benchmark_min_time of the callgrind run (seconds)
    args       further arguments of the benchmark program
    reps       repetitions, where not BENCH_REPETITIONS (long benchmarks)
    collect    count only inside the functions of this pattern (the measured
               thread's work, where other threads' backlog is not the row's)
    """

    def __init__(self, name, program, measured, reference=None, goal=None, count=False, counter=None,
                 pinned=False, unit="x", note="", flip=False, cg_time=0.2, args=(), reps=None, collect=None):
        self.name, self.program, self.measured, self.reference = name, program, measured, reference
        self.goal, self.count, self.counter, self.pinned = goal, count, counter, pinned
        self.unit, self.note, self.flip, self.cg_time, self.args = unit, note, flip, cg_time, tuple(args)
        self.reps, self.collect = reps, collect


ROWS = [
    # Single-threaded CPU rows: goals on instruction counts, wall beside them.
    Row("parameter tick, 1,000 parameters", "console_param_bench", "BM_ParamTick", "BM_ReferenceStep",
        goal=("instructions per item", "<=", 100), count=True, pinned=True,
        note="no allocation in the loop"),
    Row("Hap decode, one thread", "hap_bench", "BM_HapFrameDecode/8/1", "BM_PlainSnappy/8/1",
        goal=("instructions", "<=", 1.08), count=True, pinned=True),
    Row("meshbake, 100,000 triangles", "meshbake_bench", "BM_CompileObj100kTriangles",
        "BM_TinyObjAndGluReference100kTriangles", goal=("instructions", "<=", 2), count=True, pinned=True,
        cg_time=0.01),
    Row("play-thread queue", "play_tick", "BM_PlaythreadQueuePostAndDrain", "BM_MutexDequePostAndDrain",
        goal=("instructions", "<=", 1.2), count=True, pinned=True),
    Row("show write, 200,000 vs 100,000 scenes", "show_save_bench", "BM_WriteShow/200000", "BM_WriteShow/100000",
        goal=("instructions", "<=", 2.5), count=True, pinned=True, cg_time=0.01),
    Row("show write vs memcpy and sort", "show_save_bench", "BM_WriteShow/100000",
        "BM_CopyAndSortReference/100000", goal=("instructions", "<=", 3), count=True, pinned=True,
        cg_time=0.01),
    # The 8 chunks on 8 threads against the same chunks on bare spinning
    # threads of the same binary: the share of the machine's speed-up.
    Row("Hap decode, 8 chunks: share of bare threads' speed-up", "hap_bench", "BM_HapFrameDecode/8/8",
        "BM_SpinningThreadsSnappy/8/8", goal=("wall", ">=", 0.9), flip=True),
    Row("  Hap decode, 8 chunks, times faster than serial", "hap_bench", "BM_HapFrameDecode/8/8",
        "BM_PlainSnappy/8/8", flip=True),
    Row("  the same chunks on bare spinning threads", "hap_bench", "BM_SpinningThreadsSnappy/8/8",
        "BM_PlainSnappy/8/8", flip=True, note="this machine's ceiling"),
    # The whole frame against the minimal GL program, both counted with
    # llvmpipe's threads.
    Row("whole frame, 3 layers 1080p", "frame_path", "BM_FramePathStillHapGenerator",
        "BM_MinimalGLStillHapGenerator", goal=("wall", "<=", 1.25), count=True, cg_time=5),
    Row("whole frame, 3 layers 1080p (instructions)", "frame_path", "BM_FramePathStillHapGenerator",
        "BM_MinimalGLStillHapGenerator", goal=("instructions", "<=", 1.25), count=True, cg_time=5),
    Row("  the same frame without its shortcuts", "frame_path", "BM_FramePathWithoutShortcuts",
        "BM_MinimalGLStillHapGenerator"),
    # Where the frame's time goes (bench/WholeFrame.h), each required: the
    # movie's frame decoded and the generator drawn (the minimal program
    # does the same), the control update, the media update of the layers
    # with the Hap frame unpacked into its BGRA texture, the layers pass
    # until the GPU has drawn it, the surface copied into the output.
    Row("  frame: movie decoded, generator drawn", "frame_path", "BM_FramePathStillHapGenerator",
        counter="movie_ms", unit="ms"),
    Row("  minimal program: movie decoded", "frame_path", "BM_MinimalGLStillHapGenerator", counter="movie_ms",
        unit="ms"),
    Row("  frame: control update", "frame_path", "BM_FramePathStillHapGenerator", counter="control_ms", unit="ms"),
    Row("  frame: media update until the layers pass", "frame_path", "BM_FramePathStillHapGenerator",
        counter="media_ms", unit="ms"),
    Row("  frame: layers pass, the Hap unpack drawn with it", "frame_path", "BM_FramePathStillHapGenerator",
        counter="layers_ms", unit="ms"),
    Row("  frame: output, the surface copied and waited for", "frame_path", "BM_FramePathStillHapGenerator",
        counter="output_ms", unit="ms"),
    # The take, counted in frames published to "Output" by the program
    # itself (medians of 12 takes in each run).
    Row("take of a preloaded scene, frames after its tick", "take_frames", "BM_TakePreloadedScene",
        counter="frames_after_tick", goal=("counter", "<=", 2), unit="frames", reps=1),
    Row("  the same take, frames after the datagram", "take_frames", "BM_TakePreloadedScene",
        counter="frames_after_datagram", unit="frames", reps=1),
    Row("/zp/go of a still, frames after its tick", "take_frames", "BM_GoStill", counter="frames_after_tick",
        unit="frames", reps=1),
    Row("  the same go, frames after the datagram", "take_frames", "BM_GoStill", counter="frames_after_datagram",
        unit="frames", reps=1),
    Row("  the same go, ms from the datagram", "take_frames", "BM_GoStill", counter="ms_after_datagram",
        unit="ms", reps=1),
    Row("demo show, frames rendered in 20 s from the start", "take_frames", "BM_DemoShowFrames", counter="frames",
        unit="frames", reps=3, note="median of 3 runs"),
    # GPU rows on llvmpipe: wall time.
    Row("scene frame, three stills", "scene_bench", "BM_SceneFrameThreeStills", "BM_PlainQuadsThreeStills",
        goal=("wall", "<=", 1.3)),
    Row("Hap1 frame to image vs BGRA quad", "hap_image_bench", "BM_HapToImage/0", "BM_BgraQuad",
        goal=("wall", "<=", 2)),
    Row("HapY frame to image vs BGRA quad", "hap_image_bench", "BM_HapToImage/1", "BM_BgraQuad",
        goal=("wall", "<=", 3)),
    Row("HapM frame to image vs BGRA quad", "hap_image_bench", "BM_HapToImage/2", "BM_BgraQuad",
        goal=("wall", "<=", 3)),
    Row("ISF load after prewarm vs cold load", "isf_bench", "BM_ISFLoadAfterPrewarm", "BM_ISFColdLoad",
        goal=("wall", "<=", 0.2)),
    Row("ISF generator vs plain program", "isf_bench", "BM_ISFOverPlain", counter="ratio",
        goal=("counter", "<=", 1.2)),
    Row("ISF pass-through effect slot vs renderer", "isf_effect", "BM_ISFSlotAgainstRenderer/1",
        counter="ratio", goal=("counter", "<=", 1.2)),
    Row("  the same with its input drawn first", "isf_effect", "BM_ISFSlotAgainstRenderer/0", counter="ratio"),
    Row("deck slot's library filter vs the filter between the slot's colour matchings", "layerfx_slot", "BM_DeckSlotAgainstFilter",
        counter="wall_ratio", goal=("counter", "<=", 1.05)),
    Row("ZEQuickBlur2 1080p vs ZEDummy", "effects_mirrors", "BM_QuickBlur2AgainstDummy", counter="wall_ratio",
        goal=("counter", "<=", 2.5)),
    Row("  the same, counted one after the other", "effects_mirrors", "BM_QuickBlur2", "BM_DummyReference",
        count=True, cg_time=0.5),
    Row("ZEMirrors quarter vs ZEDummy", "effects_mirrors", "BM_MirrorsQuarterAgainstDummy", counter="wall_ratio",
        goal=("counter", "<=", 2)),
    Row("ZE_Spin_Z 4096 x 2160 vs ZEDummy", "effects_mirrors", "BM_SpinLargeAgainstDummy",
        counter="wall_ratio", goal=("counter", "<=", 4)),
    Row("ZEDecay vs ZEDummy", "effects_decay", "BM_DecayAgainstDummy", counter="wall_ratio",
        goal=("counter", "<=", 4)),
    Row("ZEFreeze capture vs plain GL copy", "effects_decay", "BM_FreezeCapture", "BM_PlainCopyReference",
        goal=("wall", "<=", 2)),
    Row("timecode burn-in vs ZEDummy", "effects_burnin", "BM_TimecodeBurninAgainstDummy", counter="wall_ratio",
        goal=("counter", "<=", 2)),
    Row("whole frame, windows shown vs hidden", "windows_frame", "BM_WindowsShownAgainstHidden",
        counter="wall_ratio", goal=("counter", "<=", 1.1)),
    Row("'v0a8' frame wrapped and drawn vs BGRA", "media_item_bench", "BM_WrapAndDrawV0a8", "BM_WrapAndDrawBGRA",
        goal=("wall", "<=", 1.5)),
    Row("'b64a' frame wrapped and drawn vs 'l64r'", "media_item_bench", "BM_WrapAndDrawB64a",
        "BM_WrapAndDrawL64r", goal=("wall", "<=", 1.1), count=True, cg_time=0.5),
    Row("frame presented into a window vs plain blit", "present_bench", "BM_WindowPresent", "BM_PlainBlit",
        goal=("wall", "<=", 1.3)),
    Row("'2vuy' read-back vs plain read", "output_bench", "BM_VideoTextureTo2vuy", "BM_PlainReadIntoPackBuffer",
        goal=("wall", "<=", 2)),
    Row("outputs map replayed vs recorded", "outputs_map_bench", "BM_OutputsMapReplay", "BM_OutputsMapRecord",
        goal=("wall", "<=", 0.5)),
    # Other CPU rows.
    Row("OSC receive path, datagrams/s on one core", "control_osc", "BM_ReceivePathInboxToDispatch",
        counter="datagrams_per_second", goal=("counter", ">=", 200000), unit="per second", pinned=True),
    Row("value-editor refresh, unchanged", "value_editor_refresh", "BM_UnchangedPanelRefresh",
        "BM_ReferenceReadControllers", goal=("wall", "<=", 3), count=True, pinned=True),
    Row("patch detail row from cached numbers vs drawn text", "patch_detail", "BM_DetailRowFromCachedNumbers",
        "BM_DetailRowWithDrawText", goal=("wall", "<=", 0.5), pinned=True),
    Row("capture 4:2:2 to BGRA vs swscale", "capture422", "BM_Convert422ChromaFirst", "BM_SwscaleUyvyToBgra",
        goal=("wall", "<=", 1.5), pinned=True),
    Row("scene list per-tick entry, 1000 scenes", "scene_timecode_exec", "BM_ExecuteCueForTime",
        "BM_BinarySearchOfCueTimes", goal=("wall", "<=", 3), pinned=True),
    Row("audio graph, 8 slots of 512 frames", "audio_bench", "BM_GraphRenderRate1", "BM_SumEightArrays",
        goal=("wall", "<=", 3), pinned=True),
    Row("audio graph at rate 1.005 vs rate 1", "audio_bench", "BM_GraphRenderTrimmed", "BM_GraphRenderRate1",
        goal=("wall", "<=", 2), pinned=True),
    Row("channel-set walk vs plane pointers", "channel_set_walk", "BM_WalkPatchedSet", "BM_ReferencePlaneVector",
        goal=("wall", "<=", 3), pinned=True),
    Row("layer cell OSC feedback pass, unchanged", "show_osc_feedback", "BM_UnchangedLayerFeedback",
        "BM_CompareCachedValues", goal=("wall", "<=", 3), pinned=True),
    Row("pixel mapper send, 64 universes vs sendto", "pixelmap_send", "BM_PixelMapSend", "BM_PlainSendto",
        goal=("wall", "<=", 1.3), pinned=True),
    Row("CITP announcement of a new name, 5,000 vs 300 servers heard", "control_citp_flood",
        "BM_NewServerName/5000", "BM_NewServerName/300", goal=("instructions", "<=", 1.2), count=True, pinned=True,
        collect="*MeasuredNewName*",
        note="the server list capped"),
    Row("still on the output, 8192 x 8192 vs 1920 x 1080", "still_frame", "BM_StillOnTheOutput8192x8192",
        "BM_StillOnTheOutput1920x1080", goal=("wall", "<=", 1.5), note="uploaded once"),
    Row("pixel mapper sampling, 28,900 pixels", "pixelmap_sample", "BM_ProcessPixels", "BM_PlainSampleLoop",
        goal=("wall", "<=", 2.5), pinned=True),
]

# ---------------------------------------------------------------------------

SUFFIXES = re.compile(r"/(real_time|process_time|manual_time|iterations:\d+)")


def key(name):
    return SUFFIXES.sub("", name)


def log(text):
    print(text, file=sys.stderr, flush=True)


rows = [r for r in ROWS if not only or re.search(only, r.name)]
programs = sorted({r.program for r in rows})
targets = ["bench_" + p for p in programs] + (["ZeloPlayer"] if "take_frames" in programs else [])
subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", *targets], check=True)
out = os.path.join(build, "bench-results")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
load_before = open("/proc/loadavg").read().split()[:3]
pin = ["taskset", "-c", cpu] if shutil.which("taskset") else []

# Wall time: one run per program and pinning, every benchmark of its rows.
median, counters, failed = {}, {}, set()
groups = {}
for r in rows:
    names = groups.setdefault((r.program, r.pinned, r.args, r.reps or reps), [])
    for b in (r.measured, r.reference):
        if b and b not in names:
            names.append(b)
for (program, pinned, args, runs), names in groups.items():
    pattern = "^(" + "|".join(re.escape(n) for n in names) + ")(/|$)"
    path = os.path.join(out, f"{program}-{'pinned' if pinned else 'all'}-{runs}.json")
    log(f"bench: {program} {pattern}")
    cmd = (pin if pinned else []) + [os.path.join(build, "bench", "bench_" + program),
                                     "--benchmark_filter=" + pattern, f"--benchmark_repetitions={runs}",
                                     "--benchmark_report_aggregates_only=true",
                                     "--benchmark_enable_random_interleaving=true", "--benchmark_out=" + path,
                                     "--benchmark_out_format=json", *args]
    with open(path + ".log", "w") as err:
        status = subprocess.run(cmd, cwd=build, stdout=subprocess.DEVNULL, stderr=err).returncode
    # A benchmark that fails loses its rows ("not run"), not the others'.
    if status != 0 or not os.path.exists(path):
        log(f"bench: {program} failed with status {status}; its output: {path}.log")
        failed.update(names)
        continue
    for b in json.load(open(path))["benchmarks"]:
        if b.get("error_occurred"):
            log(f"bench: {b['name']}: {b.get('error_message')}")
            failed.add(key(b["run_name"]))
            continue
        # The median of the repetitions; a single run's own figures.
        if b.get("aggregate_name") != "median" and not (runs == 1 and b.get("run_type") == "iteration"):
            continue
        name = key(b["run_name"])
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        median[name] = b["real_time"] * unit
        counters[name] = b

# Instructions: each benchmark of a counted row alone under callgrind, one
# dump for each run of its timed loop. The figure is what an item adds
# between its two longest runs (their difference in instructions over their
# difference in items), so that what a run pays once (a cold first pass,
# the loop's start and end) does not weigh in by how many items valgrind's
# speed let the run take; a benchmark run once gives its one run's
# instructions over its items. The worker pool's spinning waits are left
# out of the count (they spin as long as the machine lets them, not as the
# work needs).
instructions = {}
valgrind = shutil.which("valgrind")
if not valgrind:
    log("bench: no valgrind: instruction counts not taken")
for r in rows:
    if not (r.count and valgrind):
        continue
    for b in (r.measured, r.reference):
        if b in instructions:
            continue
        tmp = tempfile.mkdtemp(prefix="cg-", dir=out)
        log(f"callgrind: {r.program} {b}")
        cmd = [valgrind, "--tool=callgrind", "--dump-before=none", "--dump-instr=no", "--dump-line=no",
               *(["--collect-atstart=no", "--toggle-collect=" + r.collect] if r.collect else
                 ["--toggle-collect=*WorkerPoolSpin*", "--collect-atstart=yes"]),
               "--callgrind-out-file=" + os.path.join(tmp, "cg.%p"),
               os.path.join(build, "bench", "bench_" + r.program),
               "--benchmark_filter=^" + re.escape(b) + "(/|$)", f"--benchmark_min_time={r.cg_time}", *r.args]
        subprocess.run(cmd, cwd=build, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        loops = {}
        for dump in glob.glob(os.path.join(tmp, "cg.*.*")):
            items = total = None
            for line in open(dump):
                m = re.match(r"desc: Trigger: Client Request: zelo-items-(\d+)", line)
                if m:
                    items = int(m.group(1))
                elif line.startswith("totals:"):
                    total = int(line.split()[1])
            if items and total is not None:
                loops[items] = total
        longest = sorted(loops.items())[-2:]
        if len(longest) == 2:
            (i1, t1), (i2, t2) = longest
            instructions[b] = (t2 - t1) / (i2 - i1)
        elif longest:
            instructions[b] = longest[0][1] / longest[0][0]
        else:
            log(f"callgrind: {b}: no count")
        shutil.rmtree(tmp, ignore_errors=True)

load_after = open("/proc/loadavg").read().split()[:3]


def wall(r):
    if r.counter:
        c = counters.get(r.measured, {})
        return c.get(r.counter)
    if r.measured in median and r.reference in median and median[r.reference] > 0:
        ratio = median[r.measured] / median[r.reference]
        return 1 / ratio if r.flip else ratio
    return None


def fmt(v, unit="x"):
    if v is None:
        return "-"
    if unit == "per second":
        return f"{v:,.0f}"
    if unit == "ms" and abs(v) < 10:
        return f"{v:.2f}"
    if unit in ("frames", "ms"):
        return f"{v:.1f}"
    return f"{v:.2f}" if abs(v) >= 0.1 else f"{v:.4f}"


table, missed = [], 0
for r in rows:
    w = wall(r)
    im = instructions.get(r.measured) if r.count else None
    ir = instructions.get(r.reference) if r.count and r.reference else None
    iratio = im / ir if im is not None and ir else None
    figure = {"wall": w, "counter": w, "instructions": iratio, "instructions per item": im}
    status, goal_text = "", ""
    if r.goal:
        which, op, value = r.goal
        goal_text = f"{op} {value:g}" + ("" if which in ("wall", "counter") else f" ({which})")
        v = figure[which]
        if v is None:
            status = "not run"
            missed += 1
        else:
            ok = v <= value if op == "<=" else v >= value
            status = "met" if ok else "MISSED"
            missed += not ok
    def n(v):
        return f"{v:,.0f}" if v >= 1000 else f"{v:,.1f}"
    counts = f"{n(im)} / {n(ir)}" if im is not None and ir is not None else (n(im) if im else "")
    table.append((r.name, fmt(w, r.unit) if not r.counter else fmt(w, r.unit) + ("" if r.unit == "x" else " " + r.unit),
                  counts, fmt(iratio) if iratio is not None else "", goal_text, status, r.note))

load = f"load average {' '.join(load_before)} before, {' '.join(load_after)} after, {os.cpu_count()} CPUs"
print(load)
widths = [max(len(t[i]) for t in table + [("row", "wall", "instructions/item", "instr. ratio", "goal", "", "")])
          for i in range(6)]
print(f"{'row':{widths[0]}}  {'wall':>{widths[1]}}  {'instructions/item':>{widths[2]}}  "
      f"{'instr. ratio':>{widths[3]}}  {'goal':{widths[4]}}")
for t in table:
    print(f"{t[0]:{widths[0]}}  {t[1]:>{widths[1]}}  {t[2]:>{widths[2]}}  {t[3]:>{widths[3]}}  "
          f"{t[4]:{widths[4]}}  {t[5]}{'  (' + t[6] + ')' if t[6] else ''}")

# docs/performance.md: the table of this run, with how it was taken.
try:
    commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
except OSError:
    commit = "?"
model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
lines = ["# Performance", "",
         "Written by `scripts/bench.sh` (RelWithDebInfo, llvmpipe, no GPU): every speed goal of the",
         "program with its figures from one run. *wall* is the ratio of the medians of the benchmark",
         f"and its reference ({reps} repetitions each, interleaved at random; single-threaded rows",
         "pinned to one CPU), or the figure the benchmark reports itself; it moves with the",
         "machine and its load. *instructions/item* are counted by callgrind over each benchmark's",
         "timed loop (the benchmark / its reference, llvmpipe's threads included, the worker",
         "pool's spinning waits left out; what an item adds between the loop's two longest runs):",
         "they are the same for the same binary on any machine, and a goal marked",
         "\"(instructions)\" is read on them.", "",
         f"Run of {datetime.date.today().isoformat()}, commit {commit}, {model}, {load}.", "",
         "| row | wall | instructions/item | instr. ratio | goal | |", "|---|---:|---:|---:|---|---|"]
for t in table:
    name = t[0].strip()
    name = ("&nbsp;&nbsp;" + name) if t[0].startswith("  ") else name
    lines.append(f"| {name}{' (' + t[6] + ')' if t[6] else ''} | {t[1]} | {t[2]} | {t[3]} | {t[4]} | {t[5]} |")
lines.append("")
notes = os.path.join(root, "docs", "performance-notes.md")
if os.path.exists(notes):
    lines += [open(notes).read().rstrip(), ""]
if not only:
    os.makedirs(os.path.dirname(doc), exist_ok=True)
    with open(doc, "w") as f:
        f.write("\n".join(lines))
    log(f"bench: wrote {doc}")
sys.exit(1 if missed else 0)
EOF
