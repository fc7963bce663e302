// The pixel mapper's transmission of 64 changed Art-Net universes to a
// loopback receiver against plain sendto of the same 64 x 530 bytes on the
// same socket.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchPrefs.h"
#include "app/AppController.h"
#include "control/DmxInputReceiver.h"
#include "core/PropertyList.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/ZeloPixelMapper.h"

namespace {

using namespace zelo;

constexpr int kUniverses = 64;
constexpr size_t kPacketBytes = 530;

// A receiver nobody reads: the datagrams it cannot hold are dropped.
struct Sink {
  int fd = -1;
  uint16_t port = 0;
  Sink() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, which asks bind for any free one. getsockname then reads back the one
    // chosen, and ntohs turns it into host order for the settings and the plain benchmark.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Sink() { close(fd); }
};

// The sink is a member declared ahead of the constructor body's work, so its port is known when
// the network settings are filled in below.
struct Setup {
  std::unique_ptr<PrefStore> prefs = ThrowAwayBenchPrefs("/tmp/pixelmap_send_XXXXXX", 3);
  Sink sink;
  std::vector<ZeloPixelMapUniverse*> universes;
  Setup() {
    GetAppMirrors().pixmapEnable.store(1);
    DmxInputSettings dmx;
    dmx.bindAddress = "127.0.0.1";
    dmx.artNetPort = 0;
    SetDmxInputSettings(dmx);
    // The plain benchmark takes its descriptor from ArtNetSocket() and opens nothing itself, so
    // the socket has to be opened here.
    OpenArtNetSocket();
    PixelMapNetSettings net;
    // Both benchmarks aim at this port, so their datagrams meet the same unread receiver.
    net.artNetPort = sink.port;
    SetPixelMapNetSettings(net);
    Value dest(Dictionary{});
    Value list(Dictionary{});
    Array fixtures;
    // Each universe gets a loopback destination and one fixture of three channels. The destination
    // key and "fix_univ" are the same string, such as "63" for the last.
    for (int u = 0; u < kUniverses; ++u) {
      list.set(std::to_string(u), Value("127.0.0.1"));
      fixtures.push_back(Value::dictionary({{"fix_addr", 1}, {"fix_univ", std::to_string(u)}, {"fix_cnt", 3},
                                            {"fix_protocol", "Art-Net"}, {"fix_level", 1.0},
                                            {"pixels", Value::array({Value::dictionary({{"pix_type", 1}})})}}));
    }
    dest.set("Art-Net", list);
    Value context = Value::dictionary({{"context", Value::dictionary({{"context_size", "{4, 4}"}})},
                                       {"fixtures", Value(fixtures)}});
    Value file = Value::dictionary({{"pmap_version", 3950}, {"interPacketDelay", 0}, {"profiles", Value(Array{})},
                                    {"destinations", dest}, {"contexts", Value::array({context})}});
    const std::string path = std::string(getenv("HOME")) + "/send.pmap";
    writePropertyListFile(file, path, PlistFormat::Binary);
    ZeloPixelMapper::initWithFileAtPath(&path);
    // These are borrowed pointers: the universe map keeps ownership, so its entries must stay in
    // place while the benchmark runs. Collecting them here keeps the walk through the map out of
    // the timing.
    for (auto& [key, u] : PixelMapUniverses()) universes.push_back(u.get());
  }
};

Setup& Shared() {
  // Never deleted, so the sink's socket stays open until the process ends.
  static Setup* s = new Setup;
  return *s;
}

void BM_PixelMapSend(benchmark::State& state) {
  Setup& s = Shared();
  // A plain counter stands in for the clock. It is raised before use, so the first pass runs with
  // 2 and no pass repeats an earlier value, which a real clock could not promise for very short
  // passes.
  uint64_t run = 1;
  for (auto _ : state) {
    ++run;
    // Stored before the sends, so the run's start and each universe's time stamp are equal when
    // send is called.
    PM().runStartNs.store(run);
    for (ZeloPixelMapUniverse* u : s.universes) {
      *u->timeStampPtr() = run;  // changed in this run, as the sampling marks it
      benchmark::DoNotOptimize(u->send(PixelMapTxSocket()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kUniverses);
}
BENCHMARK(BM_PixelMapSend);

void BM_PlainSendto(benchmark::State& state) {
  Setup& s = Shared();
  // The packets are filled once and kept in separate buffers, so the loop measures the system
  // calls over 64 different blocks of memory and no packet building.
  std::vector<std::vector<uint8_t>> packets(kUniverses, std::vector<uint8_t>(kPacketBytes, 1));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // The sink keeps its port in host order, so it is converted back here.
  to.sin_port = htons(s.sink.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ArtNetSocket();
  for (auto _ : state) {
    for (auto& p : packets)
      benchmark::DoNotOptimize(sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
  }
  state.SetItemsProcessed(state.iterations() * kUniverses);
}
BENCHMARK(BM_PlainSendto);

}  // namespace
