// The DMX control path's per-frame and per-datagram work against plain
// copies of the same bytes: the block decoder against a memcpy of the 400
// bytes it writes (three layer records and the global record), the
// receiver's per-datagram step against a memcpy of a 530-byte ArtDmx packet.
// Also against itself: the DMX step with seven unread frames on each of the
// nine slots against one frame on each (within 8x, the pass cap), and a
// multicast datagram's reception with 64 groups joined against 1 (within
// 1.1x), in a network namespace of the benchmark's own.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/PrefStore.h"
#include "control/DisplayObject.h"
#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "control/MulticastMemberships.h"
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
  SubscribeDmxInputUniverse(kDmxReaderDirect, kDmxProtocolArtNet, 0x11);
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

// The DMX step of one rendered frame, each of the nine slots with
// state.range(0) frames queued (stored in the iteration too).
void BM_DmxStepQueuedFrames(benchmark::State& state) {
  PrefStore prefs;
  SetPrefsProvider(&prefs);
  SetIntPref("layercount", 3);
  SetIntPref("DMX_MasterCount", 1);
  constexpr int kBase = 30500;
  SetDmxInputProtocol(0);
  SetDmxBaseUniverse(kBase);
  // Made here without the receiver: the benchmark stores the frames itself.
  static DisplayObject* display = GetDisplayObject() ? GetDisplayObject() : new DisplayObject();
  const DisplayHooks saved = GetDisplayHooks();
  DisplayHooks hooks;
  int updates = 0;
  hooks.updateControls = [&](uint64_t, uint64_t, int, bool) { ++updates; };
  SetDisplayHooks(hooks);
  SelectDmxProfile(display, 19);
  GetDmxInputPatch().highestSlot = kMaxDmxSlot;
  display->clearCountdown = 0;
  std::vector<std::vector<uint8_t>> packets;
  for (int slot = 0; slot <= kMaxDmxSlot; ++slot) {
    std::vector<uint8_t> p(kArtDmxPacketBytes);
    std::memcpy(p.data(), "Art-Net", 8);
    p[9] = 0x50;
    p[14] = static_cast<uint8_t>((kBase + slot) & 0xFF);
    p[15] = static_cast<uint8_t>((kBase + slot) >> 8);
    p[16] = 0x02;
    packets.push_back(std::move(p));
  }
  const int queued = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const uint64_t now = HostTimeNs();
    for (const auto& p : packets) {
      for (int i = 0; i < queued; ++i) StoreDmxDatagram(p.data(), p.size(), 0x0100007F, now);
    }
    ApplyDmxInputFrame(display);
  }
  state.counters["updates/frame"] = double(updates) / double(state.iterations());
  SetDisplayHooks(saved);
  SetDmxBaseUniverse(0);
  SetPrefsProvider(nullptr);
}
BENCHMARK(BM_DmxStepQueuedFrames)->Arg(1)->Arg(7);

// A network namespace for this thread, loopback up with multicast routed to
// it, so the benchmark's multicast stays inside; false where none can be made.
bool OwnNetworkNamespace() {
  static const bool made = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo") == 0;
  }();
  return made;
}

// One E1.31 datagram sent to universe 1's group and read by the socket bound
// to the port, with state.range(0) groups joined on membership sockets.
void BM_ReceiveWithGroupsJoined(benchmark::State& state) {
  if (!OwnNetworkNamespace()) {
    state.SkipWithError("no network namespace (needs CAP_SYS_ADMIN)");
    return;
  }
  constexpr uint16_t kPort = 25568;
  const int reader = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  bind(reader, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ReceiveAllJoinedGroups(reader);
  MulticastMemberships memberships;
  for (int u = 1; u <= state.range(0); ++u) memberships.join(SacnMulticastGroup(u), INADDR_LOOPBACK);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(SacnMulticastGroup(1));
  std::vector<uint8_t> packet(638, 0);
  uint8_t buffer[1024];
  for (auto _ : state) {
    sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    benchmark::DoNotOptimize(recv(reader, buffer, sizeof buffer, 0));
  }
  close(sender);
  close(reader);
}
BENCHMARK(BM_ReceiveWithGroupsJoined)->Arg(1)->Arg(64);

}  // namespace
