#include "inputs/ClickOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zelo;

namespace {

TEST(InputsClickOutput, NullDevicePullsBuffersInStep) {
  auto output = inputs::MakeNullClickOutput();
  std::atomic<int> buffers{0};
  std::atomic<uint64_t> first{0}, last{0};
  ASSERT_TRUE(output->start([&](float* out, uint32_t frames, uint64_t t) {
    EXPECT_EQ(frames, inputs::kClickBufferFrames);
    out[0] = out[2 * frames - 1] = 0;  // the whole buffer is ours
    if (buffers++ == 0) first = t;
    last = t;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  output->stop();
  const int n = buffers.load();
  EXPECT_GE(n, 5);  // 10.7 ms a buffer
  EXPECT_LE(n, 14);
  EXPECT_GT(last.load(), first.load());
  const int after = buffers.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(buffers.load(), after);  // stopped means stopped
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
