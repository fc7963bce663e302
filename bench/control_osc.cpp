// OSC show control: reading a three-message bundle against liblo's reader
// of the same messages, and the converter's frame step with 32 unchanged
// tasks against a bare compare and copy of the frame.
#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <cstring>

#include "control/Dmx2Osc.h"
#include "control/OscPacket.h"
#include "core/OscSender.h"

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
