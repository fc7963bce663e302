// OSC show control: reading a three-message bundle against liblo's reader
// of the same messages, the receive path (datagrams on a loopback socket,
// through the endpoint's bounded inbox, to the main thread's dispatch), and
// the converter's frame step with 32 unchanged tasks against a bare compare
// and copy of the frame.
//
// The receive path must keep up with 200,000 small datagrams a second on
// one core: run BM_ReceivePathInboxToDispatch pinned (taskset -c N) and read
// its datagrams_per_second counter, and its time per datagram against
// BM_LibloDeserialiseThree's per message. BM_ReceivePathSmallDatagrams adds
// the system's sockets.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "control/Dmx2Osc.h"
#include "control/OscDevice.h"
#include "control/OscPacket.h"
#include "control/OscPlaythreadMgr.h"
#include "control/OscPrefs.h"
#include "core/OscSender.h"
#include "platform/ServiceDiscovery.h"

namespace {

std::vector<std::vector<uint8_t>> threeMessages() {
  zelo::OscArgument f;
  f.type = zelo::kOscFloat;
  f.floatValue = 0.5f;
  zelo::OscArgument i;
  i.type = zelo::kOscInt;
  i.intValue = 1;
  zelo::OscArgument s;
  s.type = zelo::kOscString;
  std::strcpy(s.text, "label");
  return {zelo::EncodeOscMessage("/zp/take", std::span(&i, 1)),
          zelo::EncodeOscMessage("/zh/server1/layer1/xposition", std::span(&f, 1)),
          zelo::EncodeOscMessage("/zh/server1/layer1/label", std::span(&s, 1))};
}

void BM_ParseBundle(benchmark::State& state) {
  std::vector<uint8_t> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const auto& m : threeMessages()) {
    const uint32_t n = uint32_t(m.size());
    const uint8_t size[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    bundle.insert(bundle.end(), size, size + 4);
    bundle.insert(bundle.end(), m.begin(), m.end());
  }
  const std::optional<std::string> client = std::string("127.0.0.1");
  size_t seen = 0;
  for (auto _ : state) {
    auto outcome =
        zelo::ParseOscPacket(bundle, client, [&](const zelo::OscMessage& m) { seen += m.path.size(); });
    benchmark::DoNotOptimize(outcome);
  }
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_ParseBundle);

void BM_LibloDeserialiseThree(benchmark::State& state) {
  auto messages = threeMessages();
  for (auto _ : state) {
    for (auto& m : messages) {
      int result = 0;
      lo_message msg = lo_message_deserialise(m.data(), m.size(), &result);
      benchmark::DoNotOptimize(msg);
      lo_message_free(msg);
    }
  }
}
BENCHMARK(BM_LibloDeserialiseThree);

// The program's receive path without the system's socket: bursts of 64
// small datagrams handed to the endpoint's inbox as its receive thread does,
// then drained and dispatched by the main thread (the benchmark's thread
// plays both). Its datagrams_per_second is the figure the goal reads.
void BM_ReceivePathInboxToDispatch(benchmark::State& state) {
  zelo::UseServiceDiscoveryStandIn(true);
  auto& mgr = zelo::OscPlaythreadMgr::instance();
  mgr.reset();
  std::deque<std::function<void()>> mainQueue;
  const std::thread::id main = std::this_thread::get_id();
  zelo::OscHooks hooks;
  hooks.isMainThread = [main] { return std::this_thread::get_id() == main; };
  hooks.runOnMainThread = [&](std::function<void()> fn) { mainQueue.push_back(std::move(fn)); };
  size_t dispatched = 0;
  hooks.synchronizedCmd = [&](const std::string&) { ++dispatched; };
  mgr.setHooks(hooks);
  const auto dev = mgr.deviceForInfo(zelo::OscSettings{true, 0, 0, false, true}.toDictionary());
  zelo::OscArgument one;
  one.type = zelo::kOscInt;
  one.intValue = 1;
  const std::vector<uint8_t> datagram = zelo::EncodeOscMessage("/zp/take", std::span(&one, 1));
  constexpr int kBurst = 64;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) dev->postDatagram(datagram, "192.168.1.20", 53000);
    while (!mainQueue.empty()) {
      std::function<void()> fn = std::move(mainQueue.front());
      mainQueue.pop_front();
      fn();
    }
  }
  if (dispatched != size_t(state.iterations()) * kBurst) state.SkipWithError("datagrams were not dispatched");
  state.SetItemsProcessed(int64_t(state.iterations()) * kBurst);
  state.counters["datagrams_per_second"] =
      benchmark::Counter(double(state.iterations()) * kBurst, benchmark::Counter::kIsRate);
  mgr.reset();
}
BENCHMARK(BM_ReceivePathInboxToDispatch)->UseRealTime();

// The same through the system: datagrams sent in bursts of 64 from a
// loopback socket to the endpoint's port, received by its thread; the
// benchmark's thread sends and is the main thread. With both on one core
// (taskset) the sending and the system's receive share it too.
void BM_ReceivePathSmallDatagrams(benchmark::State& state) {
  zelo::UseServiceDiscoveryStandIn(true);
  auto& mgr = zelo::OscPlaythreadMgr::instance();
  mgr.reset();
  std::mutex lock;
  std::deque<std::function<void()>> mainQueue;
  const std::thread::id main = std::this_thread::get_id();
  zelo::OscHooks hooks;
  hooks.isMainThread = [main] { return std::this_thread::get_id() == main; };
  hooks.runOnMainThread = [&](std::function<void()> fn) {
    std::lock_guard guard(lock);
    mainQueue.push_back(std::move(fn));
  };
  size_t dispatched = 0;
  hooks.synchronizedCmd = [&](const std::string&) { ++dispatched; };
  mgr.setHooks(hooks);
  const auto dev = mgr.deviceForInfo(zelo::OscSettings{true, 0, 0, false, true}.toDictionary());
  const uint16_t port = dev->listeningPort();
  if (!port) {
    state.SkipWithError("the endpoint does not listen");
    return;
  }
  const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  zelo::OscArgument one;
  one.type = zelo::kOscInt;
  one.intValue = 1;
  const std::vector<uint8_t> datagram = zelo::EncodeOscMessage("/zp/take", std::span(&one, 1));
  constexpr int kBurst = 64;
  size_t lost = 0;
  for (auto _ : state) {
    const uint32_t before = dev->packetsReceived();
    for (int i = 0; i < kBurst; ++i)
      ::sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (dev->packetsReceived() - before < uint32_t(kBurst) && std::chrono::steady_clock::now() < end) {
      std::function<void()> fn;
      {
        std::lock_guard guard(lock);
        if (!mainQueue.empty()) {
          fn = std::move(mainQueue.front());
          mainQueue.pop_front();
        }
      }
      if (fn)
        fn();
      else
        std::this_thread::yield();
    }
    lost += size_t(kBurst) - std::min<size_t>(kBurst, dev->packetsReceived() - before);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBurst);
  state.counters["datagrams_per_second"] =
      benchmark::Counter(double(state.iterations()) * kBurst, benchmark::Counter::kIsRate);
  state.counters["lost"] = double(lost);
  benchmark::DoNotOptimize(dispatched);
  ::close(tx);
  mgr.reset();
}
BENCHMARK(BM_ReceivePathSmallDatagrams)->UseRealTime();

zelo::Dmx2OscTable thirtyTwoTasks() {
  std::string text;
  for (int t = 0; t < 32; ++t) {
    text += "artnet:0." + std::to_string(1 + t * 8) + " dest:127.0.0.1:9 type:f range:1 path:/t" +
            std::to_string(t) + "\n";
  }
  return zelo::ParseDmx2OscTasks(text);
}

void BM_ConverterStepUnchanged(benchmark::State& state) {
  zelo::Dmx2OscTable table = thirtyTwoTasks();
  zelo::DmxFrame frame;
  uint64_t now = 1'000'000'000;
  size_t sent = 0;
  const zelo::Dmx2OscSend send = [&](uint32_t, uint16_t, const std::vector<uint8_t>&) { ++sent; };
  zelo::Dmx2OscStep(table, frame, now, true, send);  // every task sent once; later frames are unchanged
  for (auto _ : state) {
    now += 1000;
    zelo::Dmx2OscStep(table, frame, now, true, send);
  }
  benchmark::DoNotOptimize(sent);
}
BENCHMARK(BM_ConverterStepUnchanged);

void BM_CompareAndCopyFrame(benchmark::State& state) {
  std::array<uint8_t, 512> frame{}, previous{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(frame.data(), previous.data(), 512));
    std::memcpy(previous.data(), frame.data(), 512);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CompareAndCopyFrame);

}  // namespace
