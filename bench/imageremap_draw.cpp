// One frame of the remap drawing (operation 18) of a configuration of 256
// rectangle screens with four DMX controls each (positions, opacity and a
// 16-bit texture offset), filled into the render core's vertex buffer,
// against a plain loop writing the same 1024 quads (4 x 48 bytes and 6
// indices each) into a reused buffer. Goal: within 3x.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "imageremap/RemapDrawing.h"
#include "render/gpu/RenderContext.h"

namespace {

using namespace zelo;

// Measures rebuilding the remap geometry while a DMX universe changes every frame. The static
// Setup builds the configuration and makes a first draw into the slot that the timed draws reuse;
// its host callback hands over the universe bytes when DrawImageRemap asks for them. BM_PlainQuads
// reads no configuration or DMX data and only writes vertices and indices, which makes it the
// floor for the same number of quads.
constexpr int kScreens = 256;
constexpr int kQuads = 1024;  // four copies of each screen

// Numbers travel as text. std::to_string keeps six decimals, so a scale of 1.0 / 255 is stored as
// "0.003922".
Value Control(int parameter, int format, int address, double scale) {
  return Value::dictionary({{"parameter", std::to_string(parameter)}, {"format", std::to_string(format)},
                            {"address", std::to_string(address)}, {"scale", std::to_string(scale)},
                            {"universe", "0"}, {"offset", "0"}, {"layerstride", "0"}, {"min_max", "{0, 0}"}});
}

struct Setup {
  std::array<uint8_t, 512> universe{};
  RemapDrawRequest request;
  std::shared_ptr<RemapInstance> slot;
  // Captures this, so a Setup must stay where it was built: the callback of a copy would still
  // point at the first object's universe.
  RemapHostCallback host = [this](void*, void* record, int query, RemapInstance*) {
    if (query == kRemapHostUniverse) static_cast<RemapUniverseSlot*>(record)->data = universe.data();
    return 0;
  };
  Setup() {
    ZeloInitRenderContext();  // the vertex buffer is the GPU's when there is one
    // Never 0, so that no screen's opacity hides it.
    for (size_t i = 0; i < universe.size(); ++i) universe[i] = uint8_t(i * 37 | 1);
    universe[511] = 4;  // every screen four times: 1024 quads
    Array screens;
    for (int s = 0; s < kScreens; ++s) {
      char active[64], tex[64];
      // Sixteen screens to a row, 110 x 60 apart: screen 17 falls in column 1, row 1 and gives
      // {{110, 60}, {100, 50}}. Braces mean nothing to printf, so both opening ones are printed.
      std::snprintf(active, sizeof active, "{{%d, %d}, {100, 50}}", (s % 16) * 110, (s / 16) * 60);
      // The 16 x 16 cells of 20 x 10 tile the 320 x 160 texSize below exactly.
      std::snprintf(tex, sizeof tex, "{{%d, %d}, {20, 10}}", s % 16 * 20, s / 16 * 10);
      // The first three controls read bytes s to s + 2, at most 257, so none of them touches byte
      // 511, the repeat count all screens share.
      screens.push_back(Value::dictionary(
          {{"ortho", "1"}, {"activeRect", active}, {"texRect", tex},
           {"controls", Value::array({Control(kRemapPositionX, kRemapFormat8Unsigned, s % 500, 1),
                                      Control(kRemapPositionY, kRemapFormat8Minus128, (s + 1) % 500, 1),
                                      Control(kRemapOpacity, kRemapFormat8Unsigned, (s + 2) % 500, 1.0 / 255),
                                      Control(kRemapRepeatCount, kRemapFormat8Unsigned, 511, 1)})}}));
    }
    request.data = std::make_shared<const Value>(Value::dictionary(
        {{"universes", Value::array({"1"})},
         {"configurations", Value::array({Value::dictionary({{"texSize", "{320, 160}"},
                                                             {"displaySize", "{1920, 1080}"},
                                                             {"screens", Value(screens)}})})}}));
    request.dataVersion = 1;
    request.targetWidth = 1920;
    request.targetHeight = 1080;
    // Drawn once here so that the slot exists and first-time work stays outside the timed loop.
    DrawImageRemap(&request, slot, nullptr, host, kRemapOperationDraw);
  }
};

void BM_RemapDraw(benchmark::State& state) {
  static Setup setup;
  for (auto _ : state) {
    // Only screen 0 reads byte 0, as its X position. Opacities start at byte 2, so the wrap from
    // 255 to 0 here cannot hide a screen.
    setup.universe[0]++;
    DrawImageRemap(&setup.request, setup.slot, nullptr, setup.host, kRemapOperationDraw);
    benchmark::DoNotOptimize(setup.slot->vertices.data());
  }
  // 256 screens x 4 copies x 6 indices = 6144. With another count, the two benchmarks would not be
  // comparing equal work.
  if (setup.slot->listA.count != 6u * kQuads) state.SkipWithError("not 1024 quads");
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_RemapDraw);

void BM_PlainQuads(benchmark::State& state) {
  std::vector<RemapVertex> vertices(4 * kQuads);
  std::vector<uint32_t> indices(6 * kQuads);
  float shift = 0;
  for (auto _ : state) {
    shift += 1;
    for (uint32_t q = 0; q < kQuads; ++q) {
      // shift gives every frame new vertex values. Quad 65 sits at x = 30 + shift, y = 60.
      const float x = float(q % 64) * 30 + shift, y = float(q / 64) * 60;
      const float c[4] = {1, 1, 1, 0.5f};
      RemapVertex* v = &vertices[q * 4];
      const float corners[4][4] = {{x, y, 0, 10}, {x, y + 50, 0, 0}, {x + 100, y + 50, 20, 0}, {x + 100, y, 20, 10}};
      for (int k = 0; k < 4; ++k) {
        std::memcpy(v[k].colour, c, sizeof c);
        v[k].position[0] = corners[k][0];
        v[k].position[1] = corners[k][1];
        v[k].position[2] = v[k].position[3] = 0;
        v[k].texture[0] = corners[k][2];
        v[k].texture[1] = corners[k][3];
        // Written as well, so that the loop stores all 48 bytes of a vertex.
        v[k].unused[0] = v[k].unused[1] = 0;
      }
      uint32_t* i = &indices[q * 6];
      const uint32_t b = q * 4;
      // Two triangles sharing the diagonal from b to b + 2: quad 1 has b = 4 and gives 4, 5, 6 and
      // 4, 6, 7.
      i[0] = b, i[1] = b + 1, i[2] = b + 2, i[3] = b, i[4] = b + 2, i[5] = b + 3;
    }
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    // Makes the compiler assume the buffers are read here, so it cannot drop stores that the next
    // iteration overwrites.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_PlainQuads);

}  // namespace
