// One 512-frame render of the audio output graph with eight stereo player
// slots playing, at rate 1 and at a trimmed rate of 1.005, against a plain
// loop summing eight 512-float arrays. The graph is pulled by hand (no
// device thread); the slots are sent back to their start, outside the timed
// part, before their files run out.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inputs/ZeloAudioOutput.h"
#include "inputs/tests/AudioTestSupport.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo::audio;

constexpr uint32_t kFrames = 512;
constexpr double kClipSeconds = 20;

// A folder of the benchmark's own files, removed at the end.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string name = (std::filesystem::temp_directory_path() / "zelo-audio-bench-XXXXXX").string();
    if (mkdtemp(name.data())) path = name;
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

struct Bench {
  Folder dir;
  audiotest::ManualDevice device;
  std::unique_ptr<ZeloAudioOutput> out;
  AudioPlayerControls* slots[kGraphChains] = {};
  uint64_t now = 1'000'000'000'000;
  bool started = false;

  explicit Bench(double rate) {
    const std::string clip = (dir / "clip.wav").string();
    audiotest::WriteWav(clip, 2, 48000, size_t(kClipSeconds * 48000), audiotest::Signal);
    ZeloAudioOutput::Options o;
    o.clock = [this] { return now; };
    o.streams = device.factory();
    o.outputUID = PlugNullAudioDevice((dir / "out.wav").string());
    o.requestedChannels = 2;
    out = std::make_unique<ZeloAudioOutput>(o);
    out->setMasterVolume(1.0f);
    for (int i = 0; i < kGraphChains; ++i) {
      AudioPlayerControls r;
      r.refCon.store(&slots[i]);
      r.no_rate_adjust = true;
      slots[i] = out->playFileWithPath(clip, r);
      testkit::WaitFor(
          [&] { return slots[i] && !out->slot(int(slots[i]->channel_number.load())).pending.load(); });
    }
    restart(rate);
  }

  // Every slot from its start, read ahead, at this rate.
  void restart(double rate) {
    const bool first = !started;
    started = true;
    for (AudioPlayerControls* c : slots) {
      if (!c) continue;
      if (first) {
        // The first update schedules a just opened slot at full volume.
        c->playhead = 0;
        c->machtime = now;
        out->updateControls(c, false);
      } else {
        out->setPlaybackPosition(0, c);
      }
      out->graph().setPlaybackRate(int(c->channel_number.load()), rate);
    }
    for (AudioPlayerControls* c : slots)
      if (c)
        testkit::WaitFor([&] {
          bool complete = false;
          return out->graph().bufferedFrames(int(c->channel_number.load()), &complete) >= 48000 || complete;
        });
  }

  double played() const {
    return slots[0] ? out->graph().currentPlayTime(int(slots[0]->channel_number.load())) : 0;
  }
};

void RenderEightSlots(benchmark::State& state, double rate) {
  Bench b(rate);
  std::vector<float> buffer(size_t(kFrames) * 2);
  for (auto _ : state) {
    b.out->graph().renderInterleaved(buffer.data(), kFrames, 2, b.now);
    b.now += 10'666'667;
    benchmark::DoNotOptimize(buffer.data());
    // The ring holds two seconds: go back well before it or the file runs dry.
    if (b.played() > 48000.0 * 1.0) {
      state.PauseTiming();
      b.restart(rate);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_GraphRenderRate1(benchmark::State& state) {
  RenderEightSlots(state, 1.0);
}
BENCHMARK(BM_GraphRenderRate1);

void BM_GraphRenderTrimmed(benchmark::State& state) {
  RenderEightSlots(state, 1.005);
}
BENCHMARK(BM_GraphRenderTrimmed);

// The reference: eight 512-float arrays summed into one.
void BM_SumEightArrays(benchmark::State& state) {
  std::vector<std::vector<float>> in(8, std::vector<float>(kFrames));
  for (size_t a = 0; a < in.size(); ++a)
    for (uint32_t k = 0; k < kFrames; ++k) in[a][k] = audiotest::Signal(k, int(a));
  std::vector<float> sum(kFrames);
  for (auto _ : state) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (const auto& a : in)
      for (uint32_t k = 0; k < kFrames; ++k) sum[k] += a[k];
    benchmark::DoNotOptimize(sum.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_SumEightArrays);

}  // namespace
