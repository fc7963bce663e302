// A stretch image drawn into a frame of a size it has cached (200 x 22)
// against QPainter::drawImage of a ready 200 x 22 picture into the same
// canvas. Goal: the stretch image within 1.3x of the plain draw.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/StretchImage.h"

namespace {

constexpr int kFrameWidth = 200, kFrameHeight = 22;

QImage Target() { return zelo::MakeCanvas(400, 100); }

void BM_DrawReadyImage(benchmark::State& state) {
  QImage target = Target();
  QImage ready = zelo::MakeCanvas(kFrameWidth, kFrameHeight);
  ready.fill(QColor(50, 50, 50));
  QPainter p(&target);
  for (auto _ : state) p.drawImage(QPointF(10, 10), ready);
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_DrawReadyImage);

void BM_StretchImageCachedFrame(benchmark::State& state) {
  zelo::StretchImage image(8, 8, 40, kFrameHeight);
  QPainter* canvas = image.lockFocusAndClear();
  canvas->setBrush(QColor(70, 70, 70));
  canvas->drawRoundedRect(QRectF(0.5, 0.5, 39, kFrameHeight - 1), 4, 4);
  image.unlockFocusAndDraw(false);
  QImage target = Target();
  QPainter p(&target);
  const zelo::Rect2D frame{10, 10, kFrameWidth, kFrameHeight};
  image.drawCGImageInFrame(frame, p);  // cuts the parts and caches the layer
  for (auto _ : state) image.drawCGImageInFrame(frame, p);
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_StretchImageCachedFrame);

}  // namespace
