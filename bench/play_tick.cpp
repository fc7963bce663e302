// The play tick of the default show (a server, its global master, an output
// master and two layers; empty queue) against running the same cells
// directly: the tick's own share (gate, drain, play head, scene step, block
// copy) should stay within a tenth of the cells' work. And the play-thread
// queue's post-and-drain against a mutex-guarded deque.
#include <benchmark/benchmark.h>

#include <array>
#include <deque>
#include <memory>
#include <mutex>

#include "bench/InstructionCount.h"
#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "core/VTaskManager.h"
#include "platform/PlaythreadQueue.h"
#include "show/tests/QuietPlayFixture.h"

namespace {

// A cell whose run does about what an engine run of one layer does: every
// channel gets a new value from its goal and fade position.
class BenchCell final : public QuietPlayFixture {
 public:
  explicit BenchCell(size_t channels) : channels_(channels) {}
  void runFixture(const TCVal& head, uint32_t pbmode) override {
    const uint32_t step = static_cast<uint32_t>(head.packed) ^ pbmode;
    for (size_t i = 0; i < channels_; ++i) {
      goal_[i] = static_cast<uint16_t>(goal_[i] * 31 + i + step);
      frame_[i] = static_cast<uint8_t>((frame_[i] * 3 + (goal_[i] >> 8)) >> 2);
    }
    benchmark::DoNotOptimize(frame_.data());
  }
  std::span<const uint8_t> dmxBuffer() const override { return frame_; }

 private:
  size_t channels_;
  std::array<uint16_t, 512> goal_{};
  std::array<uint8_t, 512> frame_{};
};

struct DefaultShow {
  DefaultShow() {
    VTaskManager::instance();
    server = std::make_shared<BenchCell>(4);
    auto global = std::make_shared<BenchCell>(40);
    auto output = std::make_shared<BenchCell>(40);
    auto layer1 = std::make_shared<BenchCell>(81);
    auto layer2 = std::make_shared<BenchCell>(81);
    server->layers = {layer1, layer2};
    cells = {server, global, output, layer1, layer2};
    side.setUp(nullptr);
    side.setFixtures({server}, cells);
    side.runPlayThread(true);
  }
  ~DefaultShow() { side.tearDown(); }

  zelo::PlaySide side;
  std::shared_ptr<BenchCell> server;
  std::vector<std::shared_ptr<PlayFixture>> cells;
};

void BM_PlayTickDefaultShow(benchmark::State& state) {
  DefaultShow show;
  std::array<uint8_t, zelo::kPlayerDmxBlockBytes> block{};
  std::lock_guard<std::recursive_mutex> held(zelo::PlaythreadLock());  // as the player tick holds it
  for (auto _ : state) {
    show.side.playthreadTick(16, block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_PlayTickDefaultShow);

void BM_RunFixturesDirectly(benchmark::State& state) {
  DefaultShow show;
  const TCVal head = TCValFromSeconds(0);
  for (auto _ : state)
    for (const auto& c : show.cells) c->runFixture(head, 0x10);
}
BENCHMARK(BM_RunFixturesDirectly);

constexpr int kBurst = 64;

void BM_PlaythreadQueuePostAndDrain(benchmark::State& state) {
  zelo::PlaythreadQueue queue;
  zelo::PlaythreadMessage m;
  bench::CountedLoop counted;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) queue.post({2, static_cast<uintptr_t>(i), 0});
    while (queue.tryTake(m)) benchmark::DoNotOptimize(m.data2);
  }
  counted.done(state.iterations() * kBurst);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_PlaythreadQueuePostAndDrain);

void BM_MutexDequePostAndDrain(benchmark::State& state) {
  std::mutex lock;
  std::deque<zelo::PlaythreadMessage> queue;
  bench::CountedLoop counted;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      std::lock_guard<std::mutex> guard(lock);
      queue.push_back({2, static_cast<uintptr_t>(i), 0});
    }
    for (;;) {
      zelo::PlaythreadMessage m;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty()) break;
        m = queue.front();
        queue.pop_front();
      }
      benchmark::DoNotOptimize(m.data2);
    }
  }
  counted.done(state.iterations() * kBurst);
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_MutexDequePostAndDrain);

}  // namespace
