// The clip player's per-frame record work against a plain copy of the same
// 252 bytes: mapping the two decks' 81-byte channel blocks into layer
// records, and a whole player tick (layer statuses decoded, the program
// state step, the three records built) with the play tick itself left out.
// Goal: the mapping and record building within 10x of the memcpy. The tick
// reports its heap allocations per iteration (goal: none).
#include <benchmark/benchmark.h>

#include <cstring>

#include "AllocationCounter.h"
#include "app/ZeloPlayerController.h"
#include "control/LayerProgress.h"
#include "core/VTaskManager.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"

namespace {

void BM_Memcpy252(benchmark::State& state) {
  uint8_t source[252], dest[252];
  for (int i = 0; i < 252; ++i) source[i] = static_cast<uint8_t>(i * 3);
  uint8_t* from = source;
  uint8_t* to = dest;
  for (auto _ : state) {
    // Through opaque pointers, so the copy is made every time.
    benchmark::DoNotOptimize(from);
    benchmark::DoNotOptimize(to);
    std::memcpy(to, from, 252);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy252);

void BM_MapBothChannelBlocks(benchmark::State& state) {
  uint8_t block[162];
  for (int i = 0; i < 162; ++i) block[i] = static_cast<uint8_t>(i * 7);
  uint8_t records[3][84] = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(block);
    zelo::MapPlayerChannelBlock(block, records[0]);
    zelo::MapPlayerChannelBlock(block + 81, records[1]);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MapBothChannelBlocks);

// A tick with a program on air (scene 100 on layer 2, a 10 s clip playing),
// a preview scene and the three layer statuses refreshed.
void BM_PlayerTickRecords(benchmark::State& state) {
  VTaskManager::instance();
  zelo::control::InstallLayerStatusServices();
  zelo::DScenesPlaythread& engine = zelo::DScenesPlaythread::instance();
  std::vector<std::shared_ptr<DScene>> scenes;
  for (int n = 0; n < 2; ++n) {
    auto s = std::make_shared<DScene>();
    s->setUniqueID(100 + n);
    s->setSortIndex(n);
    s->setCueNum(static_cast<uint32_t>((n + 1) * 100));
    s->setFilenum(0x0101 + n);
    s->setClipLengthFrames(300);
    s->setOutFrameDmx(65535);
    s->setLoopEnable(n == 0);
    scenes.push_back(s);
  }
  engine.initScenes(scenes);
  engine.setLastRecalledSceneKey(101);

  zelo::ZeloPlayerController controller;
  uint64_t us = 1'000'000'000;
  controller.setClocks({[&us] { return us += 16'667; }, [&us] { return us * 1000; }});
  controller.setPreviewActive(true);
  controller.manualTake(0);
  std::lock_guard<std::recursive_mutex> held(controller.playthreadLock());
  controller.runController(0);
  engine.setLastRecalledSceneKey(101);

  uint8_t details[3][192] = {};
  const uint8_t* d[3] = {details[0], details[1], details[2]};
  for (int i = 0; i < 3; ++i) {
    zelo::control::LayerDetail detail;
    detail.texlib = 1;
    detail.texnum = static_cast<uint8_t>(i == 0 ? 2 : 1);
    zelo::control::PutStatusBE32(detail.length, 2560);
    zelo::control::PutStatusBE32(detail.posn, 512);
    zelo::control::PutStatusBE32(detail.out_pt, 2560);
    zelo::control::PutStatusBE16(detail.file_fps, 30 * 256);
    std::memcpy(details[i], &detail, sizeof detail);
  }
  controller.updateLayerStatus(d, nullptr);
  // The decks' channels as the play tick leaves them: level and clip.
  uint8_t* dmx = controller.playerDmxBlock();
  dmx[0] = dmx[81] = 255;
  dmx[6] = dmx[81 + 6] = 1;
  dmx[7] = 2;
  dmx[81 + 7] = 1;

  const long before = benchalloc::gAllocations.load();
  for (auto _ : state) {
    controller.runController(0);
    benchmark::DoNotOptimize(controller.layerBlock());
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(benchalloc::gAllocations.load() - before) /
                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PlayerTickRecords);

}  // namespace
