// The pixel mapper's sampling of 28,900 RGB pixels (170 universes) on a
// 1024 x 512 16-bit RGBA surface against a plain loop that reads the same
// positions and stores three truncated bytes each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchPrefs.h"
#include "app/AppController.h"
#include "core/PropertyList.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/ZeloPixelMapper.h"

namespace {

using namespace zelo;

constexpr int kWidth = 1024, kHeight = 512;
constexpr int kUniverses = 170;
// Three bytes a pixel make 170 the most that fit in 512 channels: a 171st would need channel 513.
constexpr int kPixelsPerUniverse = 170;  // 510 channels

// The members are initialised in the order they are declared, so the preferences exist before the
// constructor body reads HOME and writes the map file there.
struct Setup {
  std::unique_ptr<PrefStore> prefs = ThrowAwayBenchPrefs("/tmp/pixelmap_sample_XXXXXX", 3);
  std::vector<uint16_t> surface = std::vector<uint16_t>(size_t(kWidth) * kHeight * 4);
  std::shared_ptr<ZeloPixelMapper> mapper;
  std::vector<std::pair<int, int>> positions;
  std::vector<uint8_t> plainOut = std::vector<uint8_t>(size_t(kUniverses) * 512);
  Setup() {
    // The multiplication scatters neighbouring indices and bits 16 to 31 are kept: i = 1 gives
    // 40503, i = 2 gives 15470. The contents are the same in every run.
    for (size_t i = 0; i < surface.size(); ++i) surface[i] = uint16_t(i * 2654435761u >> 16);
    GetAppMirrors().pixmapEnable.store(1);
    Array fixtures;
    Value list(Dictionary{});
    for (int u = 0; u < kUniverses; ++u) {
      Array pixels;
      for (int i = 0; i < kPixelsPerUniverse; ++i) {
        // n counts on across universes, so the positions form one continuous walk.
        const int n = u * kPixelsPerUniverse + i;
        // Each pixel moves 7 to the right and the row goes up after 146 of them: n = 146 lands on
        // (1022, 1), n = 147 wraps to (5, 1). The last, n = 28899, is on row 197, so the height is
        // never reached.
        const int x = (n * 7) % kWidth, y = (n / 146) % kHeight;
        // Kept in the order the pixels enter the file, for the plain loop to read the same places.
        positions.emplace_back(x, y);
        pixels.push_back(Value::dictionary({{"pix_type", 1}, {"pix_cnt", 3}, {"pix_x", double(x)}, {"pix_y", double(y)}}));
      }
      fixtures.push_back(Value::dictionary({{"fix_addr", 1}, {"fix_univ", std::to_string(u)}, {"fix_cnt", 510},
                                            {"fix_protocol", "Art-Net"}, {"fix_level", 1.0}, {"pixels", Value(pixels)}}));
      list.set(std::to_string(u), Value("None"));
    }
    Value context = Value::dictionary(
        {{"context", Value::dictionary({{"context_size", "{1024, 512}"}})}, {"fixtures", Value(fixtures)}});
    Value file = Value::dictionary({{"pmap_version", 3950}, {"profiles", Value(Array{})},
                                    {"destinations", Value::dictionary({{"Art-Net", list}})},
                                    {"contexts", Value::array({context})}});
    const std::string path = std::string(getenv("HOME")) + "/sample.pmap";
    writePropertyListFile(file, path, PlistFormat::Binary);
    ZeloPixelMapper::initWithFileAtPath(&path);
    // front() needs a mapper in the list, so this can only follow the load above.
    mapper = ZeloPixelMapper::pixelMappers().front();
  }
};

Setup& Shared() {
  // Allocated and never deleted, so its destructor does not run at exit.
  static Setup* s = new Setup;
  return *s;
}

void BM_ProcessPixels(benchmark::State& state) {
  Setup& s = Shared();
  const uint8_t* base = reinterpret_cast<const uint8_t*>(s.surface.data());
  for (auto _ : state) {
    // The row stride is in bytes: four 16-bit components make 8 a pixel, 8192 a row.
    s.mapper->processPixelData(base, size_t(kWidth) * 8, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.positions.size()));
}
BENCHMARK(BM_ProcessPixels);

void BM_PlainSampleLoop(benchmark::State& state) {
  Setup& s = Shared();
  const uint16_t* px = s.surface.data();
  for (auto _ : state) {
    // Output starts over in each pass and is packed without gaps between universes: 86,700 bytes
    // of the 87,040 allocated.
    uint8_t* out = s.plainOut.data();
    for (const auto& [x, y] : s.positions) {
      const uint16_t* p = px + (size_t(y) * kWidth + x) * 4;
      // Dividing by 256 and truncating keeps the high byte: 65535 becomes 255.996, stored as 255.
      // The fourth component is not read.
      out[0] = uint8_t(p[0] / 256.0f), out[1] = uint8_t(p[1] / 256.0f), out[2] = uint8_t(p[2] / 256.0f);
      out += 3;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.positions.size()));
}
BENCHMARK(BM_PlainSampleLoop);

}  // namespace
