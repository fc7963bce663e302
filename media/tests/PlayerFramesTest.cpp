// The frame map: hand-off, the pair a deck shows, the decode list, the purge.
#include <gtest/gtest.h>

#include "media/tests/PlayerTestSupport.h"

namespace {

using namespace playertest;
using zelo::PixelBuffer;
using zelo::PixelFormat;

constexpr int64_t kP = 40'000'000;

zelo::PixelBufferRef Frame() {
  return PixelBuffer::create(PixelFormat::BGRA32, 4, 4);
}

void Put(TestPlayer& t, int32_t n, zelo::PixelBufferRef f = Frame()) {
  PutPlayerFrame(t.h, PlayerFrame{std::move(f), nullptr}, 100, n * kP, n);
}

TestPlayer Playing() {
  TestPlayer t = MakeTestPlayer();
  t.h->open.store(1);
  t.p->state.store(kStatePlaying);
  SetClip(t.p, 100, kP);
  return t;
}

TEST(PlayerFrames, HandOffReleasesWhatIsNotKept) {
  TestPlayer t = MakeTestPlayer();
  t.p->state.store(kStatePlaying);
  zelo::PixelBufferRef f = Frame();
  std::weak_ptr<PixelBuffer> closed = f;
  t.h->frameState.store(1);
  Put(t, 3, std::move(f));  // the handle is not open
  EXPECT_TRUE(closed.expired());
  EXPECT_EQ(t.h->frameState.load(), 0u);
  EXPECT_EQ(Entry(t.p, 3), nullptr);

  t.h->open.store(1);
  zelo::PixelBufferRef first = Frame();
  std::weak_ptr<PixelBuffer> replaced = first;
  Put(t, 5, std::move(first));
  ASSERT_NE(Entry(t.p, 5), nullptr);
  EXPECT_EQ(t.h->frameState.load(), 2u);
  EXPECT_EQ(t.h->produced.load(), 1u);
  Put(t, 5);
  EXPECT_TRUE(replaced.expired());  // a frame put again replaces and releases the old one
  EXPECT_EQ(t.p->frames.lastDelivered.load(), 5);
}

TEST(PlayerFrames, PairWeightAndTheHeldFrameAlone) {
  TestPlayer t = Playing();
  Put(t, 10);
  Put(t, 11);
  t.p->frames.displayCurrent.store(10);
  t.p->frames.displayNext.store(11);
  t.p->frames.positionAtDisplay.store(10 * kP + 3 * kP / 4);
  PlayerFramesOut out;
  GetPlayerFrames(out, t.h, 200);
  EXPECT_DOUBLE_EQ(out.weight, 0.75);
  EXPECT_EQ(out.current, Entry(t.p, 10));
  EXPECT_EQ(out.next, Entry(t.p, 11));

  t.p->timing.held = 1;
  t.p->frames.positionAtDisplay.store(10 * kP + kP / 20);
  GetPlayerFrames(out, t.h, 200);
  EXPECT_EQ(out.weight, 0.0);
  EXPECT_EQ(out.next, Entry(t.p, 10));
  EXPECT_EQ(out.current, nullptr);
}

TEST(PlayerFrames, DecodeListAndTheDisplayPair) {
  TestPlayer t = Playing();
  t.p->timing.position.store(20 * kP);
  const int32_t wanted[4] = {20, 21, 22, 23};
  for (int i = 0; i < 4; ++i) t.p->frames.wanted[i].store(wanted[i]);
  Put(t, 20);
  Put(t, 21);
  t.p->frames.frameArrived.store(0);
  t.p->frames.urgent.store(0);
  EXPECT_EQ(BuildDecodeList(t.p), std::vector<int32_t>{22});

  // The pair for a display time follows the position and speed.
  TestPlayer u = Playing();
  u.p->timing.position.store(30 * kP);
  u.p->timing.lastUpdateTime.store(1000);
  Put(u, 30);
  ComputeDisplayPair(u.h, 1000 + 2 * kP);
  EXPECT_EQ(u.p->frames.wanted[0].load(), 32);
  EXPECT_EQ(u.p->frames.wanted[1].load(), 33);
  // Neither is cached: the nearest cached frame stands in, urgently.
  EXPECT_EQ(u.p->frames.displayCurrent.load(), 30);
  EXPECT_EQ(u.p->frames.displayNext.load(), -1);
  EXPECT_TRUE(u.p->frames.urgent.load());
  EXPECT_EQ(u.p->frames.wanted[4].load(), 30);
}

TEST(PlayerFrames, PurgeAgesUnwantedFramesWhileStoppedAndDropsThemWhilePlaying) {
  TestPlayer t = Playing();
  for (int n = 40; n < 52; ++n) Put(t, n);
  t.p->frames.lastDelivered.store(-1);
  t.p->timing.stopped.store(1);
  for (int tick = 1; tick <= 14; ++tick) {
    t.p->timing.updateCount.fetch_add(1);
    PurgeFrameMap(t.h);
  }
  EXPECT_EQ(t.p->frames.map.size(), 12u);
  t.p->timing.updateCount.fetch_add(1);
  PurgeFrameMap(t.h);
  EXPECT_TRUE(t.p->frames.map.empty());

  TestPlayer u = Playing();
  for (int n = 40; n < 52; ++n) Put(u, n);
  u.p->frames.wanted[0].store(44);
  PurgeFrameMap(u.h);
  ASSERT_EQ(u.p->frames.map.size(), 2u);  // the wanted frame and the last delivered
  EXPECT_NE(Entry(u.p, 44), nullptr);
  EXPECT_NE(Entry(u.p, 51), nullptr);
}

TEST(PlayerFrames, ResetRetiresTheMapForThePurge) {
  TestPlayer t = Playing();
  const int64_t before = LiveFrameEntryCount();
  Put(t, 1);
  Put(t, 2);
  EXPECT_EQ(LiveFrameEntryCount(), before + 2);
  ResetFrameMap(t.p);
  EXPECT_TRUE(t.p->frames.map.empty());
  EXPECT_EQ(LiveFrameEntryCount(), before + 2);  // a deck may still draw them this frame
  PurgeFrameMap(t.h);
  EXPECT_EQ(LiveFrameEntryCount(), before);
}

// A take: the last clip's newest frame arrived after the deck's last
// collection, then the map is reset for the next clip. Its first, urgent
// decode list must still name the frame wanted, or the take stays black.
TEST(PlayerFrames, TheNextClipIsDecodedThoughTheLastFrameWasNeverCollected) {
  TestPlayer t = Playing();
  Put(t, 7);
  ASSERT_EQ(t.p->frames.frameArrived.load(), 1);
  ResetFrameMap(t.p);
  PurgeFrameMap(t.h);
  t.p->timing.position.store(0);
  for (int i = 0; i < 4; ++i) t.p->frames.wanted[i].store(i);
  t.p->frames.urgent.store(1);
  EXPECT_EQ(BuildDecodeList(t.p), std::vector<int32_t>{0});
}

TEST(PlayerFrames, ALiveSourceKeepsTheNewestSequence) {
  TestPlayer t = Playing();
  CollectedFrames out;
  auto record = [](int32_t seq) {
    LiveFrameRecord r;
    r.frame = std::make_shared<int>(seq);
    r.sequence = seq;
    return r;
  };
  PutLiveFrame(t.h, record(7), out, kStateLive);
  ASSERT_EQ(out.list.size(), 1u);
  const std::shared_ptr<void> first = Entry(t.p, 0)->live;
  PutLiveFrame(t.h, record(7), out, kStateLive);
  EXPECT_EQ(out.list.size(), 1u);
  EXPECT_EQ(Entry(t.p, 0)->live, first);
  PutLiveFrame(t.h, record(8), out, kStateLive);
  EXPECT_EQ(Entry(t.p, 0)->number, 8);
  EXPECT_EQ(t.p->frames.map.size(), 1u);
}

}  // namespace
