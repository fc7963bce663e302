#include "media/MrClicky.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zelo::media;

namespace {

constexpr uint32_t kFrames = 512;
constexpr uint64_t kMs = 1000000;

struct Buffer {
  std::vector<float> samples;
  float left(uint32_t i) const { return samples[2 * i]; }
  float right(uint32_t i) const { return samples[2 * i + 1]; }
};

Buffer render(ClickGenerator& g, uint64_t hostTime, uint32_t frames = kFrames) {
  Buffer b{std::vector<float>(size_t(frames) * 2, 99.0f)};
  g.render(b.samples.data(), frames, hostTime);
  return b;
}

TEST(MediaClickTrack, FirstBufferIsSilent) {
  ClickGenerator g;
  g.setMode(kClickModeSecond);
  g.setVolume(1);
  const Buffer b = render(g, 999 * kMs);
  for (float s : b.samples) ASSERT_EQ(s, 0.0f);
}

TEST(MediaClickTrack, SecondModeClicksWhereTheSecondFalls) {
  ClickGenerator g;
  g.setMode(kClickModeSecond);
  g.setVolume(1);
  render(g, 990 * kMs);
  // Crosses 1 s: a positive click, then the hold and decay.
  render(g, 1995 * kMs);
  // 10 ms buffer crossing 2 s half-way: the old decay goes on for 256
  // frames, then the click of the other polarity.
  const Buffer b = render(g, 2005 * kMs);
  EXPECT_GT(b.left(0), 0.0f);
  for (uint32_t i = 1; i < 256; ++i) ASSERT_NEAR(b.left(i), b.left(i - 1) * 0.99f, 1e-6) << i;
  EXPECT_EQ(b.left(256), -1.0f);
  EXPECT_EQ(b.right(256), -1.0f);
  EXPECT_EQ(b.left(511), -1.0f);  // held for 256 frames
}

TEST(MediaClickTrack, FrameModeClicksOnceInsideItsBuffer) {
  ClickGenerator g;
  g.setMode(kClickModeFrame);
  g.setVolume(1);
  render(g, 1000 * kMs);
  g.setClickTime(1000 * kMs);  // the previous buffer's time: not inside the next
  Buffer b = render(g, 1010 * kMs);
  for (float s : b.samples) ASSERT_EQ(s, 0.0f);
  g.setClickTime(1015 * kMs);  // a quarter into the next buffer
  b = render(g, 1030 * kMs);
  EXPECT_EQ(b.left(127), 0.0f);
  EXPECT_EQ(b.left(128), 1.0f);
  EXPECT_EQ(b.left(128 + 127), 1.0f);
  EXPECT_LT(b.left(128 + 200), 0.01f);  // 0.8 per sample after the hold
  // The same click time does not click again.
  b = render(g, 1040 * kMs);
  EXPECT_LT(b.left(0), 0.01f);
}

TEST(MediaClickTrack, MaskedChannelsAndOddBuffers) {
  ClickGenerator g;
  g.setMode(kClickModeFrame);
  g.setVolume(1);
  g.setChannelMask(3);
  render(g, 1000 * kMs);
  g.setClickTime(1001 * kMs);
  Buffer b = render(g, 1010 * kMs);
  for (float s : b.samples) ASSERT_EQ(s, 0.0f);
  // The state went on under the mask: the held click is still there.
  g.setChannelMask(1);
  b = render(g, 1011 * kMs, 4);
  EXPECT_EQ(b.left(0), 0.0f);
  EXPECT_GT(b.right(0), 0.0f);
}

TEST(MediaClickTrack, BackwardAndLargeBuffers) {
  ClickGenerator g;
  g.setMode(kClickModeFrame);
  g.setVolume(1);
  render(g, 1000 * kMs);
  g.setClickTime(2000 * kMs);
  // A buffer not after the previous one clicks nowhere.
  Buffer b = render(g, 900 * kMs);
  for (float s : b.samples) ASSERT_EQ(s, 0.0f);
  // A request far above 512 frames is rendered whole, the click at its
  // proportional frame: 5000 x 1100 / 2100.
  b = render(g, 3000 * kMs, 5000);
  ASSERT_EQ(b.samples.size(), 10000u);
  EXPECT_EQ(b.left(2618), 0.0f);
  EXPECT_EQ(b.left(2619), 1.0f);
  EXPECT_LT(b.left(4999), 0.01f);
}

class NullOutput : public ClickAudioOutput {
 public:
  explicit NullOutput(int* stops) : stops_(stops) {}
  bool start(RenderFn render) override {
    render_ = std::move(render);
    return true;
  }
  void stop() override { ++*stops_; }
  RenderFn render_;
  int* stops_;
};

TEST(MediaClickTrack, PreferenceMakesAndReleasesTheTrack) {
  int stops = 0;
  SetClickOutputFactory(nullptr);
  SetClickTrackMode(1);
  ASSERT_TRUE(ClickTrack());
  EXPECT_FALSE(ClickTrack()->running());
  EXPECT_EQ(ClickTrack()->volume(), 0.0);  // no output: silent
  SetClickTrackMode(0);
  EXPECT_FALSE(ClickTrack());

  SetClickOutputFactory([&stops] { return std::make_unique<NullOutput>(&stops); });
  SetClickTrackMode(2);
  auto track = ClickTrack();
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->running());
  EXPECT_EQ(track->volume(), 1.0);
  EXPECT_EQ(track->clickMode(), 2);
  SetClickTrackMode(1);
  EXPECT_EQ(ClickTrack(), track);  // one per process
  EXPECT_EQ(ClickGenerator::shared().mode(), 1);
  SetClickTrackMode(3);
  EXPECT_FALSE(ClickTrack());
  EXPECT_EQ(stops, 0);  // our reference keeps it alive
  track.reset();
  EXPECT_EQ(stops, 1);
  SetClickOutputFactory(nullptr);
}

}  // namespace
