// The Patch tab's detail row: a full redraw of a row of 8 fixtures by 100
// parameters, every value 1000 or more, from its background picture and the
// cached number pictures, against the same background and QPainter::drawText
// of the same numbers into the same picture. Goal: at most half the time.
#include <benchmark/benchmark.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <array>

#include "bench/BenchGuiApplication.h"
#include "ui/player/PatchItems.h"
#include "ui/player/PatchViews.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"

namespace {

using zelo::Value;

constexpr int kFixtures = 8;
constexpr int kParams = 100;
constexpr int kChannels = 64;  // 8 fixtures fill the universe

// Both benchmarks share this one item, value block, background and target, so they draw the same
// cells over the same picture and differ only in how the numbers get there.
struct Row {
  zelo::PatchItemRef item;
  std::array<uint8_t, zelo::kPatchUniverseChannels> data{};
  QImage background, target;

  Row() {
    // Qt needs its application object before fonts are used or text is drawn, so this comes ahead
    // of everything below.
    bench::EnsureGuiApplication();
    zelo::Array params;
    // The addresses step by two and wrap at 63: k = 31 gives 63, k = 32 gives 2, k = 63 gives 1
    // again. They stay within 1 to 63, which leaves room for one more byte inside the fixture's 64
    // channels.
    for (int k = 0; k < kParams; ++k)
      params.push_back(Value::dictionary({{"Name", "Param " + std::to_string(k)},
                                          {"Type", 2},
                                          {"VDefault", 0},
                                          {"DmxAddressOneBased", 1 + (k * 2) % (kChannels - 1)}}));
    // The key "L" has to match the "Type" given to each fixture below.
    const Value flat = Value::dictionary({{"L", Value::dictionary({{"Channels", kChannels},
                                                                   {"suffix", "Layer"},
                                                                   {"Parameters", Value(params)}})}});
    zelo::Array fixtures;
    // Start addresses are 1, 65, 129 and so on to 449, so the last fixture ends exactly on channel
    // 512.
    for (int j = 0; j < kFixtures; ++j)
      fixtures.push_back(Value::dictionary({{"Type", "L"},
                                            {"suffix", "Layer " + std::to_string(j + 1)},
                                            {"UniverseOffsetV4", 1},
                                            {"DmxAddressOneBased", 1 + kChannels * j}}));
    item = zelo::PatchItem::withFixtures(std::move(fixtures), flat, 0, {});
    zelo::PatchParamCache& cache = item->makeCache(nullptr);
    // Coarse bytes of 4 and more: every 16-bit value is above 1000.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(4 + i % 200);
    const QSize size(static_cast<int>(zelo::PatchSectionTitleX(kFixtures)) + 80, zelo::PatchDetailRowHeight(kParams));
    background = zelo::MakePatchDetailBackground(size, 1, *item, cache, 0);
    // A QImage made from a size and a format has undefined pixels. That does no harm here, since
    // each timed pass begins by drawing the background.
    target = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // The cached pictures are made once, as a running program has them.
    QPainter p(&target);
    zelo::DrawPatchDetailCells(p, cache, data.data(), false, nullptr);
  }
};

Row& TheRow() {
  // Built on the first call, which both benchmarks make before their loops, so the setup is not
  // timed and does not run before main.
  static Row row;
  return row;
}

void BM_DetailRowFromCachedNumbers(benchmark::State& state) {
  Row& row = TheRow();
  zelo::PatchParamCache& cache = *row.item->cache;
  for (auto _ : state) {
    QPainter p(&row.target);
    p.drawImage(QPointF(0, 0), row.background);
    zelo::DrawPatchDetailCells(p, cache, row.data.data(), false, nullptr);
    // Ending the painter releases the target before its pixels are read and before the next pass
    // opens another painter on it.
    p.end();
    benchmark::DoNotOptimize(row.target.constBits());
  }
}

void BM_DetailRowWithDrawText(benchmark::State& state) {
  Row& row = TheRow();
  const zelo::PatchParamCache& cache = *row.item->cache;
  // The font and colours are looked up once, outside the loop, so that the comparison times
  // drawing and not theme access.
  const QFont font = zelo::PatchDetailFont();
  const QColor yellow = zelo::ToQColor(zelo::Color::yellowColor());
  const QColor fill = zelo::ToQColor(zelo::ZeloHudTheme::instance()->sliderTrackColor());
  for (auto _ : state) {
    QPainter p(&row.target);
    p.drawImage(QPointF(0, 0), row.background);
    // A new painter starts with default settings, so font and pen are set again in each pass.
    p.setFont(font);
    p.setPen(yellow);
    // With 100 parameters and 8 fixtures this makes 800 fills and 800 text draws in a pass.
    for (int k = 0; k < cache.paramCount; ++k)
      for (int j = 0; j < cache.fixtureCount; ++j) {
        const zelo::PatchParam& cell = cache.params[static_cast<size_t>(j)][static_cast<size_t>(k)];
        uint32_t v = 0;
        zelo::PatchCellValue(cell, row.data.data(), &v);
        const QRectF r = zelo::ToQRectF(cell.rect);
        p.fillRect(QRectF(r.x(), r.y(), r.width(), 13), fill);
        p.drawText(r, Qt::AlignLeft | Qt::AlignTop, QString::number(v));
      }
    p.end();
    benchmark::DoNotOptimize(row.target.constBits());
  }
}

BENCHMARK(BM_DetailRowFromCachedNumbers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailRowWithDrawText)->Unit(benchmark::kMicrosecond);

}  // namespace
