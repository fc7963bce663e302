// The command ring and the commands' effects on a player.
#include <gtest/gtest.h>

#include <string>

#include "media/tests/MediaTestSupport.h"
#include "media/tests/PlayerTestSupport.h"

namespace {

using namespace playertest;

TEST(PlayerRing, AnOpenSkipsOlderUnreadCommands) {
  TestPlayer t = MakeTestPlayer();
  Clip audio(zelo::kTypeNull, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Post(t, kCmdSpeed, 200), 0);
  Post(t, kCmdOpen, 0, &audio.d);
  DrainPlayerCommands(t.p);
  EXPECT_EQ(t.p->timing.rawSpeed, 0u);  // the three speeds never ran
  EXPECT_EQ(t.p->state.load(), kStateAudioOnly);
  EXPECT_EQ(t.h->open.load(), 1);
  // Nothing left: a second drain carries out nothing.
  t.p->timing.rawSpeed = 7;
  DrainPlayerCommands(t.p);
  EXPECT_EQ(t.p->timing.rawSpeed, 7u);
}

TEST(PlayerRing, AFullRingKeepsWhatItHoldsAndAnOpenStillRuns) {
  TestPlayer t = MakeTestPlayer();
  std::string log = mediatest::CapturedLog([&] {
    for (int i = 1; i <= 128; ++i) Post(t, kCmdInFrame, i);
  });
  char expected[80];
  std::snprintf(expected, sizeof expected, "command buffer full - player %d, state %d\n", t.h->number,
                kStateIdle);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  DrainPlayerCommands(t.p);
  EXPECT_EQ(t.p->timing.requestedIn, 127);  // all 127 queued ran; the 128th was dropped

  for (int i = 1; i <= 127; ++i) Post(t, kCmdOutFrame, i);
  Clip audio(zelo::kTypeNull, 0);
  log = mediatest::CapturedLog([&] { Post(t, kCmdOpen, 0, &audio.d); });
  EXPECT_NE(log.find("command buffer full"), std::string::npos);
  t.p->timing.requestedOut = 0;
  DrainPlayerCommands(t.p);
  EXPECT_EQ(t.p->state.load(), kStateAudioOnly);
  EXPECT_EQ(t.p->timing.requestedOut, 0);  // skipped by the open's jump
}

TEST(PlayerRing, CloseLayerRestartAndResumeActAtOnceOrNotAtAll) {
  TestPlayer t = MakeTestPlayer();
  EXPECT_EQ(PostPlayerCommand(nullptr, PlayerCommand{kCmdClose, 0, nullptr, 0}), -1);
  PlayerHandle none;
  EXPECT_EQ(PostPlayerCommand(&none, PlayerCommand{kCmdClose, 0, nullptr, 0}), -1);

  const uint32_t word = t.p->indexWord.load();
  t.p->state.store(kStatePlaying);
  Post(t, kCmdClose);
  EXPECT_EQ(t.p->state.load(), kStateIdle);
  EXPECT_EQ(t.h->fileRequest.load(), kFileRequestClose);
  t.p->hasSequenceData.store(1);
  t.p->state.store(kStateSequencePlaying);
  Post(t, kCmdClose);
  EXPECT_EQ(t.p->state.load(), kStateClosedSequence);

  Post(t, kCmdLayer, 3);
  EXPECT_EQ(t.p->layerIndex.load(), 3);

  t.p->state.store(kStateOneFrame);
  t.h->frameState.store(2);
  Post(t, kCmdRestart);
  Post(t, kCmdResume);
  EXPECT_EQ(t.h->frameState.load(), 2u);
  EXPECT_EQ(t.p->indexWord.load(), word);  // nothing was queued

  t.p->state.store(kStatePlaying);
  Post(t, kCmdRestart);
  EXPECT_EQ(t.h->frameState.load(), 1u);
  DrainPlayerCommands(t.p);
  EXPECT_EQ(t.p->state.load(), kStateReposition);
  EXPECT_EQ(t.p->timing.startTime, 1000);
}

TEST(PlayerRing, TimecodeSetsInOutFramesAndStart) {
  TestPlayer t = MakeTestPlayer();
  qt_player* p = t.p;
  p->rate = 1;
  p->timescale = 30;
  p->timing.frameCount = 900;
  p->tcFlags = 0x80000000;
  Post(t, kCmdTimecode, static_cast<int32_t>(0xFE000A0F));  // in frame from 00:10:15
  DrainPlayerCommands(p);
  EXPECT_EQ(p->timing.inFrame, 22938);
  Post(t, kCmdInFrame, 5);  // a set in frame is not overridden while the timecode holds it
  DrainPlayerCommands(p);
  EXPECT_EQ(p->timing.inFrame, 22938);
  EXPECT_EQ(p->timing.requestedIn, 5);

  Post(t, kCmdTimecode, 0x0A000000);
  DrainPlayerCommands(p);
  EXPECT_EQ(p->timing.inFrame, 5);  // back to the requested frame
  EXPECT_EQ(p->timing.timecodeStart, 36000LL * 1'000'000'000);
  EXPECT_EQ(p->timing.timecodeFlags, 0xC0000000u);
  for (uint32_t v : {0x64000000u, 0x0100001Eu, 0x01003C00u}) {  // hours 100, frames 30, seconds 60
    Post(t, kCmdTimecode, static_cast<int32_t>(v));
    DrainPlayerCommands(p);
    EXPECT_EQ(p->timing.timecodeStart, 36000LL * 1'000'000'000) << std::hex << v;
  }
  // A clip whose count is not known yet gives frame 0, not a division by 0.
  p->timing.frameCount = 0;
  p->timing.outFrame = 100;
  Post(t, kCmdTimecode, static_cast<int32_t>(0xFF000A0F));
  DrainPlayerCommands(p);
  EXPECT_EQ(p->timing.outFrame, 0);
}

}  // namespace
