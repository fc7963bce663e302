// A flood of CITP location messages with new names, as anyone on the
// network can send it: the status service's handling of one more new name
// once 5,000 names were heard (BM_NewServerName/5000) against once 300 were
// (BM_NewServerName/300). The server list holds at most 256, the forged
// names lose contact as the service ticks, and new ones take their places,
// so the cost must not grow with the names heard: the goal is a ratio of at
// most 1.2.
//
// Each iteration handles one location message of a new name from 127.0.0.2
// on the benchmark's thread (the service's main thread), the service
// ticking every 10 messages with its clock a half second on (20 names a
// second: each loses contact after 100 more were heard, so from the 257th
// on every new name takes the place of a lost one); the two rows run a
// fixed number of iterations so that each stays near its count of names
// heard. Product-name reads go to port 0 of 127.0.0.2 (loopback), which
// refuses at once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/InstructionCount.h"
#include "control/CitpBeacon.h"
#include "control/ServerClock.h"
#include "control/StatusService.h"
#include "platform/NetworkAddresses.h"

namespace {

using namespace zelo;

constexpr uint32_t kForger = 0x7F000002;
constexpr int kTickEvery = 10;

class Flood {
 public:
  Flood() {
    SetInterfaceAddressSource([] {
      return std::vector<InterfaceAddress>{{"eth0", 1, true, 0x7F000001, 0xFF000000}};
    });
    SetServerClockForTesting([this] { return now_; });
    ZvO_Control_Status::Options options;
    options.startTimer = false;
    options.startThreads = false;
    service_ = std::make_unique<ZvO_Control_Status>(options);
  }
  ~Flood() {
    service_.reset();
    SetServerClockForTesting({});
    SetInterfaceAddressSource({});
  }
  // One location message of a name never heard before.
  void hearNewName() {
    char name[40];
    std::snprintf(name, sizeof name, "Zelo Flood %07d", heard_++);
    const std::vector<uint8_t> m = CitpLocationMessage("MediaServer", name, "Running", 0);
    service_->handleMessage(m.data(), false, kForger, kForger, "lo", m.size());
    if (heard_ % kTickEvery == 0) {
      now_ += 0.5;
      service_->runStatus();
    }
  }
  size_t listed() const { return service_->zeloes().size(); }

 private:
  double now_ = 1'000'000;
  int heard_ = 0;
  std::unique_ptr<ZvO_Control_Status> service_;
};

// The measured message on the main thread: about 29,000 instructions in
// both, which scripts/bench.sh counts under callgrind inside this function
// alone (the product-name readers' backlog runs on threads of their own;
// 200 messages are too few for a steady wall time).
__attribute__((noinline)) void MeasuredNewName(Flood& flood) {
  flood.hearNewName();
}

void BM_NewServerName(benchmark::State& state) {
  Flood flood;
  for (int64_t i = 0; i < state.range(0); ++i) flood.hearNewName();
  bench::CountedLoop counted;
  for (auto _ : state) MeasuredNewName(flood);
  counted.done(state.iterations());
  state.counters["servers_listed"] = double(flood.listed());
}
BENCHMARK(BM_NewServerName)->Arg(300)->Arg(5000)->Iterations(200);

}  // namespace
