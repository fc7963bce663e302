// The position engine: speed map, range, play modes at the in and out points.
#include <gtest/gtest.h>

#include "media/tests/PlayerTestSupport.h"

namespace {

using namespace playertest;

// The clock reading, in nanoseconds, at which the clips start; the tests pass later readings
// themselves, so no result depends on real time.
constexpr int64_t kT0 = 1'000'000'000;
constexpr int64_t kP = 40'000'000;  // 25 frames a second

TEST(PlayerPosition, SpeedMap) {
  // Factors are 16.16 fixed point, 65536 being normal speed. Bytes 127 and 128 both give it, 90
  // gives half (32768), 181 double and 255 four times.
  const std::pair<uint32_t, int32_t> cases[] = {
      {100, 40804}, {200, 160000}, {128, 65536},  {127, 65536}, {0, 0},
      {90, 32768},  {181, 131072}, {255, 262144}, {44, 8192},   {1, 16},
  };
  for (auto [byte, factor] : cases) EXPECT_EQ(SpeedMapValue(byte), factor) << byte;
  EXPECT_NEAR(SpeedMapValue(100) / 65536.0, 0.6226, 1e-4);
}

TEST(PlayerPosition, RangeIndicesOfInAndOutFrames) {
  TestPlayer t = MakeTestPlayer();
  // In and out points are fractions of the clip on a 16-bit scale: 32768 is half, so frame 50 of
  // 100, and 65535 is the last frame, 99. The end lies one period after the out frame starts,
  // hence 100 periods and not 99.
  SetClip(t.p, 100, kP, 32768, 65535);
  EXPECT_EQ(t.p->timing.inIndex, 50);
  EXPECT_EQ(t.p->timing.outIndex, 99);
  EXPECT_EQ(t.p->timing.start, 50 * kP);
  EXPECT_EQ(t.p->timing.end, 100 * kP);
  EXPECT_EQ(t.p->timing.position.load(), 50 * kP);

  // A count not known yet: the product must not overflow 32 bits.
  TestPlayer u = MakeTestPlayer();
  SetClip(u.p, kUnknownFrameCount, kP, 65535, 65535);
  EXPECT_EQ(u.p->timing.inIndex, kUnknownFrameCount - 1);
  EXPECT_EQ(u.p->timing.outIndex, kUnknownFrameCount - 1);
  // An in point inside the range has only its bounds checked: a product that wrapped could come
  // out negative or past the last frame.
  SetClip(u.p, kUnknownFrameCount, kP, 40000, 65535);
  EXPECT_GE(u.p->timing.inIndex, 0);
  EXPECT_LE(u.p->timing.inIndex, kUnknownFrameCount - 1);
}

TEST(PlayerPosition, LoopHoldAndPingPongAtTheOutPoint) {
  // Mode 120 (tens 12) loops: 0.4 periods past the end continues 0.4 after the start.
  TestPlayer loop = MakeTestPlayer();
  SetClip(loop.p, 100, kP, 0, 65535, 128, 120, kT0);
  // 99.4 periods plus the one that elapses is 100.4, so the loop carries the 0.4 over (16 ms)
  // instead of restarting at exactly 0.
  loop.p->timing.position.store(100 * kP - 6 * kP / 10);
  EXPECT_EQ(UpdatePlayerPositionAt(loop.p, false, kT0 + kP), 0);
  EXPECT_EQ(loop.p->timing.position.load(), 4 * kP / 10);
  EXPECT_FALSE(loop.p->timing.stopped.load());

  // Mode 7 plays once and holds the last frame.
  TestPlayer once = MakeTestPlayer();
  SetClip(once.p, 100, kP, 0, 65535, 128, 70, kT0);
  // 99 periods plus 3 would be 102. The position is clamped to the end at 100, yet the returned
  // frame is still 99, the last one there is.
  once.p->timing.position.store(99 * kP);
  EXPECT_EQ(UpdatePlayerPositionAt(once.p, false, kT0 + 3 * kP), 99);
  EXPECT_EQ(once.p->timing.position.load(), 100 * kP);
  EXPECT_TRUE(once.p->timing.held);
  EXPECT_TRUE(once.p->timing.stopped.load());

  // Mode 4 bounces: the speed turns negative and the direction backward.
  TestPlayer pong = MakeTestPlayer();
  SetClip(pong.p, 100, kP, 0, 65535, 128, 40, kT0);
  // 99 plus 2 periods overshoots to 101, which is clamped to the end and not mirrored to 99. The
  // next two periods then run backward from 100 to 98.
  pong.p->timing.position.store(99 * kP);
  UpdatePlayerPositionAt(pong.p, false, kT0 + 2 * kP);
  EXPECT_EQ(pong.p->timing.position.load(), 100 * kP);
  EXPECT_LT(pong.p->timing.signedSpeed, 0);
  EXPECT_EQ(pong.p->timing.direction, 1u);
  UpdatePlayerPositionAt(pong.p, false, kT0 + 4 * kP);
  EXPECT_EQ(pong.p->timing.position.load(), 98 * kP);
}

TEST(PlayerPosition, JumpModeMovesOnceAndKeepsTheModeInForce) {
  TestPlayer t = MakeTestPlayer();
  constexpr int64_t kTenth = 100'000'000;  // 600 frames: 60 s
  SetClip(t.p, 600, kTenth, 0, 65535, 128, 120, kT0);
  t.p->timing.position.store(10 * 1'000'000'000LL);
  // The requested mode is given as the byte and as its decimal parts, 242 being tens 24 and units
  // 2.
  t.p->timing.requestedMode = 242;
  t.p->timing.requestedTens = 24;
  t.p->timing.requestedUnits = 2;
  // No time has passed since kT0, so the whole change from 10 s to 45 s comes from the jump.
  UpdatePlayerPositionAt(t.p, false, kT0);
  EXPECT_EQ(t.p->timing.position.load(), 45 * 1'000'000'000LL);  // 15 s before the end
  EXPECT_EQ(t.p->timing.effectiveTens, 12u);
  UpdatePlayerPositionAt(t.p, false, kT0 + kTenth);
  EXPECT_EQ(t.p->timing.position.load(), 45 * 1'000'000'000LL + kTenth);  // no second jump
}

TEST(PlayerPosition, PausedOutFrameChangeMovesToTheNewEnd) {
  TestPlayer t = MakeTestPlayer();
  // Speed byte 0 pauses the clip, and out point 32767 puts the out frame at about half of it.
  SetClip(t.p, 100, kP, 0, 32767, 0, 120, kT0);
  t.p->timing.outFrame = 65535;
  // At speed 0 the elapsed period adds nothing; the move to 100 periods comes from the changed out
  // point alone.
  UpdatePlayerPositionAt(t.p, false, kT0 + kP);
  EXPECT_EQ(t.p->timing.end, 100 * kP);
  EXPECT_EQ(t.p->timing.position.load(), 100 * kP);
  EXPECT_TRUE(t.p->timing.stopped.load());
}

TEST(PlayerPosition, FrozenAndBackwardModes) {
  TestPlayer t = MakeTestPlayer();
  SetClip(t.p, 100, kP, 6554, 32768, 128, 90, kT0);  // freeze on the out frame
  UpdatePlayerPositionAt(t.p, false, kT0 + kP);
  EXPECT_EQ(t.p->timing.position.load(), t.p->timing.end);
  EXPECT_TRUE(t.p->timing.frozen);
  // Mode byte 10 (tens 1) loops backward from the end.
  TestPlayer back = MakeTestPlayer();
  // The backward direction and the start at the end are in place as soon as the clip is set,
  // before the first update; one period later the position is 99.
  SetClip(back.p, 100, kP, 0, 65535, 128, 10, kT0);
  EXPECT_EQ(back.p->timing.direction, 1u);
  EXPECT_EQ(back.p->timing.position.load(), 100 * kP);
  UpdatePlayerPositionAt(back.p, false, kT0 + kP);
  EXPECT_EQ(back.p->timing.position.load(), 99 * kP);
}

// A controller whose record is filled in by the test.
class LoadingController final : public zelo::decoders::PlayerController {
 public:
  // The overrides do nothing, so the video record changes only where the test stores into it.
  void setPixBufCallback(zelo::decoders::PixBufCallback, void*) override {}
  void setPlayerCallback(zelo::decoders::PlayerCallback, void*) override {}
  void setVidRec(zelo::decoders::PlayerVideoRecord*) override {}
  void setThreadName(const char*) override {}
  void openPlayerWithPath(const char*, uint64_t) override {}
  void runPlayback() override {}
  void seekToInFrame() override {}
  bool updateInOutPoints() override { return true; }
  double mediaFrameRate() override { return 25; }
  void close() override {}
};

// A clip the controller takes a while to load runs from its take, as every
// other clip does: it is not started late by the loading time.
TEST(PlayerPosition, AControllerClipRunsFromItsTake) {
  TestPlayer t = MakeTestPlayer();
  // One frame stands in for the length until the controller reports the real one.
  SetClip(t.p, 1, kP, 0, 65535, 128, 120, kT0);
  t.p->timing.startTime = kT0;
  t.p->decode.controller = std::make_unique<LoadingController>();
  t.p->decode.platformPlayerMode = 1;
  // Twenty periods pass while the record is not ready.
  for (int64_t n = 1; n <= 20; ++n) UpdatePlayerPositionAt(t.p, false, kT0 + n * kP);
  auto& r = t.p->decode.videoRecord;
  r.frameDurationNs.store(kP);
  r.durationNs.store(100 * kP);
  r.width.store(64);
  r.height.store(64);
  // ready goes last, once the duration and the size it announces are in place.
  r.ready.store(1);
  UpdatePlayerPositionAt(t.p, false, kT0 + 21 * kP);
  // 100 periods of duration divided by one period gives 100 frames. The position counts 21 periods
  // from kT0, not one from the moment the record became ready.
  EXPECT_EQ(t.p->timing.frameCount, 100);
  EXPECT_EQ(t.p->timing.position.load(), 21 * kP);
}

}  // namespace

namespace {

TEST(PlayerPosition, TheAudioOfLayerZeroSoundsAndAPlayerWithoutALayerIsSilent) {
  TestPlayer t = MakeTestPlayer();
  AudioControls last;
  PlayerServices s;
  // Naming this handle as owner makes the player the one whose controls reach the playback.
  s.playbackOwner = [h = t.h](const std::shared_ptr<void>&) { return static_cast<const PlayerHandle*>(h); };
  s.updateControls = [&last](const std::shared_ptr<void>&, const AudioControls& c) { last = c; };
  s.layerGlobalVolume = [](int32_t) { return 0.5f; };
  SetPlayerServices(s);
  t.h->audioFadeLevel.store(1.0f);
  t.p->timing.active = 1;
  // Any non-null object will do as playback, since the services above ignore it.
  t.p->audioPlayback = std::make_shared<int>(1);
  SetClip(t.p, 100, kP);
  Post(t, kCmdLayer, 0);
  UpdatePlayerPositionAt(t.p, false, kT0 + kP);
  // Layer 0 sounds: volume 0.5 times a fade level of 1.0 is 0.5, and 0x10000 is normal speed.
  EXPECT_EQ(last.halt, 0);
  EXPECT_FLOAT_EQ(last.volume, 0.5f);
  EXPECT_EQ(last.speed, 0x10000);
  Post(t, kCmdLayer, -1);
  UpdatePlayerPositionAt(t.p, false, kT0 + 2 * kP);
  EXPECT_EQ(last.halt, 1);
  EXPECT_EQ(last.volume, 0.0f);
  // The services hold a reference to the local last and must be dropped before it goes out of
  // scope.
  SetPlayerServices({});
}

}  // namespace
