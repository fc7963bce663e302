// The DMX control path's per-frame and per-datagram work against plain
// copies of the same bytes: the block decoder against a memcpy of the 400
// bytes it writes (three layer records and the global record), the
// receiver's per-datagram step against a memcpy of a 530-byte ArtDmx packet.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "app/PrefStore.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/HostTime.h"
#include "core/Prefs.h"

namespace {

using namespace zelo;

constexpr size_t kDecodedBytes = kLayerBlockSize + kGlobalRecordSize;  // 400
constexpr size_t kArtDmxPacketBytes = 18 + 512;                        // 530

void BM_DecodeDmxControlBlocks(benchmark::State& state) {
  PrefStore prefs;
  SetPrefsProvider(&prefs);
  SetIntPref("layercount", 3);
  SetIntPref("DMX_MasterCount", 1);
  const int type = static_cast<int>(state.range(0));
  SelectDmxProfile(nullptr, type);
  AllocateDmxControlRecords();
  static std::array<std::array<uint8_t, 512>, 3> frames;
  for (auto& f : frames) {
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 13);
  }
  DmxInputPatch& patch = GetDmxInputPatch();
  for (int i = 0; i < 3; ++i) patch.inputs[i].data = frames[i].data();
  const DmxDecoderCase decoderCase = DmxProfileForType(type).decoderCase;
  DecodeDmxControlBlocks(0, decoderCase);  // the clearing pass after the selection
  for (auto _ : state) {
    DecodeDmxControlBlocks(0, decoderCase);
    benchmark::DoNotOptimize(DmxLayerControlBlock()->layers[2].bytes[83]);
    benchmark::ClobberMemory();
  }
  patch = DmxInputPatch{};
  SetPrefsProvider(nullptr);
}
BENCHMARK(BM_DecodeDmxControlBlocks)->Arg(16)->Arg(19)->Arg(22);

template <size_t N>
void CopyBytes(benchmark::State& state) {
  static uint8_t from[N], to[N];
  uint8_t* source = from;
  uint8_t* destination = to;
  for (auto _ : state) {
    benchmark::DoNotOptimize(source);
    benchmark::DoNotOptimize(destination);
    std::memcpy(destination, source, N);
    benchmark::ClobberMemory();
  }
}

void BM_Memcpy400(benchmark::State& state) {
  CopyBytes<kDecodedBytes>(state);
}
BENCHMARK(BM_Memcpy400);

// One stored datagram and the frame driver's queued read of it, so the
// queue never fills.
void BM_ReceiverStep(benchmark::State& state) {
  std::vector<uint8_t> packet(kArtDmxPacketBytes);
  std::memcpy(packet.data(), "Art-Net", 8);
  packet[9] = 0x50;
  packet[14] = 0x11;
  packet[16] = 0x02;  // 512 channels
  const uint64_t now = HostTimeNs();
  bool drained = false;
  for (auto _ : state) {
    StoreDmxDatagram(packet.data(), packet.size(), 0x0100007F, now);
    benchmark::DoNotOptimize(DmxInputUniverse(0x11, kDmxReadArtNet, nullptr, &drained, nullptr));
  }
}
BENCHMARK(BM_ReceiverStep);

void BM_Memcpy530(benchmark::State& state) {
  CopyBytes<kArtDmxPacketBytes>(state);
}
BENCHMARK(BM_Memcpy530);

}  // namespace
