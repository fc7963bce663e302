#include "inputs/ClickOutput.h"
#include "testkit/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zelo;

namespace {

TEST(InputsClickOutput, NullDevicePullsBuffersInStep) {
  using Clock = std::chrono::steady_clock;
  auto output = inputs::MakeNullClickOutput();
  std::atomic<int> buffers{0}, afterStop{0};
  std::atomic<bool> stopped{false};
  std::atomic<uint64_t> first{0}, last{0};
  const auto began = Clock::now();
  ASSERT_TRUE(output->start([&](float* out, uint32_t frames, uint64_t t) {
    EXPECT_EQ(frames, inputs::kClickBufferFrames);
    out[0] = out[2 * frames - 1] = 0;  // the whole buffer is ours
    if (stopped) ++afterStop;
    if (buffers++ == 0) first = t;
    last = t;
  }));
  constexpr int kWanted = 6;
  testkit::WaitFor([&] { return buffers >= kWanted; });
  output->stop();
  stopped = true;
  const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  const int n = buffers.load();
  EXPECT_GE(n, kWanted);
  // Paced at 10.7 ms a buffer, never faster (a loaded machine only slows it).
  EXPECT_LE(n, static_cast<int>(elapsedMs / 10.7) + 2) << elapsedMs << " ms";
  EXPECT_GT(last.load(), first.load());
  EXPECT_EQ(afterStop.load(), 0) << "stopped means stopped";
  EXPECT_EQ(buffers.load(), n);
}

// The click track on the null device renders through the shared generator;
// on the real default output it either plays or stays silent, never fails.
TEST(InputsClickOutput, ClickTrackRunsOnTheRegisteredDevice) {
  inputs::RegisterClickAudioOutput(inputs::kNullClickDevice);
  media::SetClickTrackMode(media::kClickModeSecond);
  auto track = media::ClickTrack();
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->running());
  EXPECT_EQ(track->volume(), 1.0);
  media::SetClickTrackMode(0);
  EXPECT_FALSE(media::ClickTrack());
  track.reset();

  inputs::RegisterClickAudioOutput("Default");
  {
    media::MrClicky real;
    if (!real.running()) {
      EXPECT_EQ(real.volume(), 0.0);
    }
  }
  media::SetClickOutputFactory(nullptr);
}

}  // namespace
