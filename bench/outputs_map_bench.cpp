// The outputs map's frame: replayed from the kept surface and item lists
// (their vertex buffers recorded once; the main map's part of the frame, the
// same as the frame before, starts from its kept picture, and the mini-map
// replays the lists) against recorded afresh (the draw list built again from
// the items and recorded into new buffers), each drawn through the render
// core on the headless device and waited for, not read back. 64 items with
// labels, snap lines and the mini-map.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "bench/BenchGuiApplication.h"
#include "render/gpu/RenderContext.h"
#include "ui/outputs/OutputsMapDrawList.h"
#include "ui/outputs/OutputsMapRenderer.h"

namespace {

using namespace zelo;
using namespace zelo::outputsmap;

struct Scene {
  MapGeometry g;
  MapFrameInput in;
  Scene() {
    const Rect2D v{0, 0, 800, 500};
    LayoutPass(g, {800, 500}, v, {0, 0, 3840, 2160});
    CalculateDrawableRects(g);
    CalculateMiniMapRect(g, v);
    CalculateMiniMapRect(g, v);
    in.geometry = &g;
    in.visible = in.shown = v;
    in.worldRect = {0, 0, 3840, 2160};
    for (int i = 0; i < 64; ++i) {
      MapDrawItem item;
      const Rect2D r{double(i % 8) * 480, double(i / 8) * 270, 470, 260};
      item.mixIndex = i + 1;
      item.worldrect = item.worldBounds = r;
      item.worldVerts = {Point2D{r.x, r.y}, {r.x, r.maxY()}, {r.maxX(), r.maxY()}, {r.maxX(), r.y}};
      item.colour = {float(i % 3) / 2, float(i % 5) / 4, 0.5f, 1};
      item.colourId = i + 1;
      item.name = "output " + std::to_string(i + 1);
      in.items.push_back(item);
    }
    in.selected = 9;
    in.snapLines = {"{{480, 0}, {1, 2160}}", "{{0, 270}, {3840, 1}}"};
    in.snapOrangeLines = {"{{960, 0}, {1, 2160}}"};
  }
};

void Setup() {
  bench::EnsureGuiApplication();
  ZeloInitRenderContext();
}

// The CPU time of the whole process (every thread: the GPU thread and the
// rasteriser's among them), in milliseconds. On a loaded machine the wall
// time also counts the waits for a CPU; this counts the work.
double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

void CountProcessCpu(benchmark::State& state, double startMs) {
  state.counters["process_cpu_ms"] = benchmark::Counter(ProcessCpuMs() - startMs, benchmark::Counter::kAvgIterations);
}

void BM_OutputsMapReplay(benchmark::State& state) {
  Setup();
  if (!OutputsMapRenderer::available()) return state.SkipWithError("no render context");
  Scene scene;
  const MapFrame frame = BuildMapFrame(scene.in);
  OutputsMapRenderer renderer;
  renderer.draw(frame, 800, 500);  // labels uploaded, lists recorded once
  const double cpu = ProcessCpuMs();
  for (auto _ : state) benchmark::DoNotOptimize(renderer.draw(frame, 800, 500));
  CountProcessCpu(state, cpu);
}
BENCHMARK(BM_OutputsMapReplay)->Unit(benchmark::kMillisecond);

void BM_OutputsMapRecord(benchmark::State& state) {
  Setup();
  if (!OutputsMapRenderer::available()) return state.SkipWithError("no render context");
  Scene scene;
  OutputsMapRenderer renderer;
  renderer.draw(BuildMapFrame(scene.in), 800, 500);
  const double cpu = ProcessCpuMs();
  for (auto _ : state) {
    const MapFrame frame = BuildMapFrame(scene.in);
    benchmark::DoNotOptimize(renderer.draw(frame, 800, 500));
  }
  CountProcessCpu(state, cpu);
}
BENCHMARK(BM_OutputsMapRecord)->Unit(benchmark::kMillisecond);

}  // namespace
