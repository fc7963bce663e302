// Engine set-up, preferences and the per-frame tick.
#include <gtest/gtest.h>

#include <atomic>

#include "core/Prefs.h"
#include "inputs/timecode/NetworkTimecode.h"
#include "media/PlayerMovie.h"
#include "media/tests/MediaTestSupport.h"
#include "media/tests/PlayerTestSupport.h"

namespace {

using namespace playertest;

// Engine state outlasts a single test, so the jump-point test calls this first to start from known
// values and last to leave them for later tests.
void ResetJumpPoints() {
  const int d[5] = {5, 10, 15, 20, 30};
  for (int i = 0; i < 5; ++i) Engine().jumpPoints[i].store(d[i]);
}

// Results stay within 37 to 141 MiB here: 0 and -5 both give 37 MiB (38797312 bytes), and 500
// gives 141 MiB. A preference of 37 gives 38 MiB, so the value is not simply taken as a size in
// MiB.
TEST(PlayerEngine, StillBufferSizes) {
  EXPECT_EQ(StillBufferSizeForPref(0), 38797312u);
  EXPECT_EQ(StillBufferSizeForPref(37), 38u << 20);
  EXPECT_EQ(StillBufferSizeForPref(500), 141u << 20);
  EXPECT_EQ(StillBufferSizeForPref(-5), 37u << 20);
}

TEST(PlayerEngine, JumpPointsAreCheckedAndStoredBack) {
  mediatest::MediaEnv env;
  ResetJumpPoints();
  // The 400 is refused and 15 stands in its place. The other four entries are kept, and the
  // corrected list goes to both the preference and the log.
  SetPrefString("play_out_points", "5,10,400,20,30");
  const std::string log = mediatest::CapturedLog([] { LoadPlayerPrefs(); });
  EXPECT_EQ(GetPrefString("play_out_points"), "5,10,15,20,30");
  EXPECT_NE(log.find("  jump points 5,10,15,20,30\n"), std::string::npos) << log;
  // A short list changes just the entries it has: 8 and 12 take the first two places, and 15, 20
  // and 30 stay.
  SetPrefString("play_out_points", "8,12");
  LoadPlayerPrefs();
  EXPECT_EQ(GetPrefString("play_out_points"), "8,12,15,20,30");
  EXPECT_EQ(Engine().jumpPoints[1].load(), 12);
  ResetJumpPoints();
}

TEST(PlayerEngine, EaseValues) {
  mediatest::MediaEnv env;
  // With two elements instead of three the whole list is replaced, so the valid-looking 1 is not
  // kept as the exponent.
  std::string log = mediatest::CapturedLog([] { SetPlaybackEaseValues("1,2"); });
  EXPECT_NE(log.find("ease_values elements != 3: (2). Force to 0.5,10,1.\n"), std::string::npos);
  EXPECT_EQ(GetPrefString("playback_ease_vals"), "0.5,10,1");
  EXPECT_DOUBLE_EQ(Engine().easeExponent.load(), 0.5);
  EXPECT_DOUBLE_EQ(Engine().easePercentage.load(), 10);
  log = mediatest::CapturedLog([] { SetPlaybackEaseValues("3,10,1"); });
  EXPECT_DOUBLE_EQ(Engine().easeExponent.load(), 0.25);
  EXPECT_NE(log.find("playback ease exponent set to: 0.25"), std::string::npos);
  SetPlaybackEaseValues("0.25,5,1");
}

TEST(PlayerEngine, WithoutTheDecoderLibraryNothingIsBound) {
  SetDecoderLibraryPath("/nonexistent/libZeloDecoders.so");
  const std::string log = mediatest::CapturedLog([] { LoadDecoderLibrary(); });
  EXPECT_NE(log.find("### VideoToolbox decompression not available\n"), std::string::npos) << log;
  EXPECT_EQ(PlayerDecoderLibrary(), nullptr);
  // The library beside the program again, for the later tests of the process.
  SetDecoderLibraryPath("");
  mediatest::CapturedLog([] { LoadDecoderLibrary(); });
  EXPECT_NE(PlayerDecoderLibrary(), nullptr);
}

TEST(PlayerEngine, HandlesAreNumberedInOrderNewestFirst) {
  // These are not deleted, because the engine's list still links to them after the test ends.
  PlayerHandle* a = new PlayerHandle;
  PlayerHandle* b = new PlayerHandle;
  PlayerHandle* c = new PlayerHandle;
  for (PlayerHandle* h : {a, b, c}) RegisterPlayerHandle(h);
  // Numbers are compared with a's and not with fixed values, as handles may already have been
  // registered in this process.
  EXPECT_EQ(b->number, a->number + 1);
  EXPECT_EQ(c->number, a->number + 2);
  EXPECT_EQ(Engine().handles.load(), c);
  EXPECT_EQ(c->next, b);
  EXPECT_EQ(b->next, a);
  EXPECT_TRUE(Engine().setUpMark.load());
  ASSERT_TRUE(Engine().blackFrame);
  EXPECT_EQ(Engine().blackFrame->width(), 128u);
}

std::atomic<int> gRefreshes{0};

TEST(PlayerEngine, TheTickRefreshesTimecodeSourcesAndLiveInputs) {
  SetFinishedVoicesHook([] { gRefreshes.fetch_add(1); });
  TestPlayer t = MakeTestPlayer();
  t.p->liveInput = 2;
  t.p->state.store(kStateLive);
  bool signal = false;
  PlayerServices s;
  // The callback holds signal by reference, so setting it between two ticks changes what the
  // second tick sees.
  s.videoInputTick = [&](int input, uint32_t) {
    PlayerServices::VideoInputState st;
    st.exists = input == 2;
    st.hasSignal = signal;
    st.frameCounter = 41;
    return st;
  };
  SetPlayerServices(s);
  TickMediaEngine();
  EXPECT_EQ(gRefreshes.load(), 1);
  EXPECT_EQ(t.p->errorKind.load(), kErrorNotPlayable);  // no signal
  EXPECT_TRUE(t.h->awaitingFrame.load());
  signal = true;
  const uint32_t produced = t.h->produced.load();
  TickMediaEngine();
  EXPECT_EQ(t.h->produced.load(), produced + 1);
  EXPECT_EQ(t.p->decodedFrames.load(), 41);
  EXPECT_FALSE(t.h->awaitingFrame.load());
  // The callback refers to locals of this test, so it must be removed before they go out of scope.
  SetPlayerServices({});
  SetFinishedVoicesHook(nullptr);
}

}  // namespace
