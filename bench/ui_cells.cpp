// The themed cells' look caches.
// - A cached 80 x 22 button look painted by its cell against
//   QPainter::drawImage of a ready 80 x 22 picture. Goal: within 1.5x.
// - Finding a look among 200 cached entries against a linear scan of 200
//   plain integer keys. Goal: within 3x.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <vector>

#include "bench/BenchGuiApplication.h"
#include "ui/toolkit/CellLooks.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/StretchImage.h"

namespace {

constexpr int kWidth = 80, kHeight = 22;

void BM_DrawReadyImage(benchmark::State& state) {
  QImage target = zelo::MakeCanvas(200, 60);
  QImage ready = zelo::MakeCanvas(kWidth, kHeight);
  ready.fill(QColor(60, 60, 60, 230));
  QPainter p(&target);
  for (auto _ : state) p.drawImage(QPointF(10, 10), ready);
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_DrawReadyImage);

void BM_CachedButtonLook(benchmark::State& state) {
  bench::EnsureGuiApplication();
  QImage target = zelo::MakeCanvas(200, 60);
  QPainter p(&target);
  zelo::HudButtonCell cell;  // textured rounded, bordered, no title or image
  const zelo::Rect2D frame{10, 10, kWidth, kHeight};
  const zelo::CellView view{zelo::CellViewKind::kButton, {0, 0, kWidth, kHeight}};
  cell.drawWithFrame(p, frame, view);  // draws the look once into the cache
  if (!cell.lastDraw().cached) state.SkipWithError("the look was not cached");
  for (auto _ : state) cell.drawWithFrame(p, frame, view);
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_CachedButtonLook);

// 200 distinct looks; the one looked for is the last.
void BM_LookupAmong200Looks(benchmark::State& state) {
  auto& cache = zelo::ButtonImageCache();
  cache.clearForTesting();
  zelo::ButtonState key;
  key.cache = 1;
  key.isEnabled = 1;
  key.isBordered = 1;
  key.bezelStyle = 11;
  for (int i = 0; i < 200; ++i) {
    key.hudButtonType = uint32_t(i);
    cache.entryFor(key);
  }
  zelo::ButtonState wanted = key;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wanted);
    benchmark::DoNotOptimize(&cache.entryFor(wanted));
  }
}
BENCHMARK(BM_LookupAmong200Looks);

void BM_LinearScan200Ints(benchmark::State& state) {
  std::vector<int> keys(200);
  for (int i = 0; i < 200; ++i) keys[size_t(i)] = i * 7 + 3;
  int wanted = keys.back();
  for (auto _ : state) {
    benchmark::DoNotOptimize(wanted);
    const int* found = nullptr;
    for (const int& k : keys)
      if (k == wanted) {
        found = &k;
        break;
      }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LinearScan200Ints);

}  // namespace
