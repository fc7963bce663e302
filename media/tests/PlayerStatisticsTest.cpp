/*
 * Checks how a player's state is turned into status records and how its decode counters are
 * collected. The status tests build a plain view of a ten-second clip, pass it to the fill
 * functions and compare the resulting bytes, with times in 1/256 s and the most significant byte
 * first. The counter tests call the collection repeatedly on one PlayerStatistics, because its
 * result depends on what earlier calls left behind. The last test covers the process-wide block,
 * frame timing and the opening states.
 */
#include "media/PlayerStatistics.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/TraceBuffer.h"

using namespace zelo::media;
using zelo::control::LayerDetail;
using zelo::control::LayerMediaStatus;

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// The values agree with each other: 300 frames in 10 s is 30 frames a second, matching rateCode.
// The 2.5 s position converts without rounding, as 2.5 x 256 = 640.
PlayerStatusView tenSecondMovie() {
  PlayerStatusView v;
  v.frameCount = 300;
  v.totalNs = 10 * kSecond;
  v.positionNs = 2 * kSecond + kSecond / 2;
  v.startNs = kSecond;
  v.endNs = 10 * kSecond;
  v.mediaRecordNumber = 0x0304;
  v.codec = 0x48617031;  // "Hap1"
  v.frameWidth = 1920;
  v.frameHeight = 1080;
  v.clipName = "intro.mov";
  v.effectiveTens = 2;
  v.speedByte = 140;
  v.rateCode = 30 * 256;
  v.errorKind = 0;
  return v;
}

TEST(MediaPlayerStatistics, StatusTimesAndRecords) {
  PlayerStatusView v = tenSecondMovie();
  LayerMediaStatus status;
  FillPlayerMediaStatus(v, status);
  // 10 s x 256 = 2560 = 0x0A00, compared bytewise so that the byte order is checked too.
  const uint8_t length[4] = {0x00, 0x00, 0x0A, 0x00};
  EXPECT_EQ(0, std::memcmp(status.length, length, 4));
  EXPECT_EQ(zelo::control::GetStatusBE32(status.posn), 640u);
  EXPECT_EQ(zelo::control::GetStatusBE32(status.in_pt), 256u);

  v.hasOptions = true;
  v.option0 = 5;
  v.option1 = 9;
  v.tcStartNs = 3600 * kSecond;  // an hour: 921600 units, past 32 bits of ns x 256
  v.tcFlags = 1u << 30;
  LayerDetail d;
  FillPlayerLayerDetail(v, d);
  // The record number 0x0304 splits into high byte 3 and low byte 4.
  EXPECT_EQ(d.texlib, 3);
  EXPECT_EQ(d.texnum, 4);
  EXPECT_EQ(0, std::memcmp(d.codec, "Hap1", 4));
  EXPECT_EQ(d.width[0] << 8 | d.width[1], 1920);
  EXPECT_STREQ(d.texname, "intro.mov");
  EXPECT_EQ(d.texplaymode, 2);
  EXPECT_EQ(d.texplayspeed, 140);
  EXPECT_EQ(d.file_fps[0] << 8 | d.file_fps[1], 30 * 256);
  // The flag in bit 30 lies far above the time value, so the two combine without overlapping.
  EXPECT_EQ(zelo::control::GetStatusBE32(d.tc_start), (921600u + 1u) | (1u << 30));
  EXPECT_EQ(d.tc_offset, 5);
  EXPECT_EQ(d.animationmode, 9);
  EXPECT_EQ(d.saturation, 5);

  // No clip (or a single frame): nothing moves.
  for (int32_t frames : {0, 1}) {
    PlayerStatusView empty = tenSecondMovie();
    // Only the frame count changes; the view still carries its position, range and speed, so the
    // zeros below must come from the frame count.
    empty.frameCount = frames;
    LayerDetail e;
    FillPlayerLayerDetail(empty, e);
    EXPECT_EQ(zelo::control::GetStatusBE32(e.length), 0u);
    EXPECT_EQ(zelo::control::GetStatusBE32(e.posn), 0u);
    EXPECT_EQ(zelo::control::GetStatusBE32(e.in_pt), 0u);
    EXPECT_EQ(zelo::control::GetStatusBE32(e.out_pt), 0u);
    EXPECT_EQ(zelo::control::GetStatusBE32(e.tc_start), 0u);
    EXPECT_EQ(e.tc_offset, 127);
    EXPECT_EQ(e.texplaymode, 0);
    EXPECT_EQ(e.texplayspeed, 0);
  }

  // A video input reports its own size and name.
  LiveInputCounters input;
  input.width = 1280;
  input.height = 720;
  input.name = "cam 1";
  // The view keeps its 1080 height and clip name, so 720 and "cam 1" show that the input takes
  // precedence over them.
  v.liveInput = &input;
  FillPlayerLayerDetail(v, d);
  EXPECT_EQ(d.height[0] << 8 | d.height[1], 720);
  EXPECT_STREQ(d.texname, "cam 1");
}

TEST(MediaPlayerStatistics, CollectionMovesAndResetsTheCounters) {
  PlayerStatistics s;
  s.record.decodeTimeUs = 1234;
  s.record.framesDecoded = 5;
  s.record.framesRead = 8;
  s.counters.framesDropped = 3;
  s.counters.framesMissingAtFetch = 2;
  s.counters.fetchesFoundNeither = 1;
  s.counters.lastLateness = 4;
  s.counters.totalLateness = 9;
  s.counters.fetchCount = 4;
  s.counters.maxLateness = 6;
  s.counters.missingSample = 1;
  DecodeStatistics slot;
  EXPECT_EQ(CollectPlayerStats(s, 42, nullptr, slot), 0);
  EXPECT_EQ(slot.mediaNumber, 42);
  EXPECT_EQ(slot.decodeTimeUs, 1234u);
  EXPECT_EQ(slot.framesDecoded, 5u);
  EXPECT_EQ(slot.framesDropped, 3u);
  EXPECT_EQ(slot.framesMissingAtFetch, 2u);
  EXPECT_EQ(slot.fetchesFoundNeither, 1u);
  EXPECT_EQ(slot.lateness, 4u);
  // Total lateness over fetches: 9 / 4 = 2.25.
  EXPECT_FLOAT_EQ(slot.meanLateness, 2.25f);
  EXPECT_EQ(slot.maxLateness, 6u);
  EXPECT_EQ(slot.missingSample, 1u);
  // The next collection starts from nothing.
  CollectPlayerStats(s, 42, nullptr, slot);
  EXPECT_EQ(slot.decodeTimeUs, 0u);
  EXPECT_EQ(slot.framesDecoded, 0u);
  EXPECT_EQ(slot.framesDropped, 0u);
  // No fetches remain after the reset, so the mean must come out as 0 rather than as 0 / 0, which
  // would fail this comparison.
  EXPECT_EQ(slot.meanLateness, 0.0f);
  EXPECT_EQ(slot.missingSample, 0u);
  EXPECT_EQ(slot.lateness, 4u);  // the last shown frame's stays
}

TEST(MediaPlayerStatistics, VideoInputFrameCounts) {
  PlayerStatistics s;
  LiveInputCounters input;
  input.width = 100;
  input.height = 10;
  DecodeStatistics slot;
  // Cumulative counts and the new frames expected from each collection. The jump from 5 to 205 is
  // reported as 0 but still moves the baseline, so 206 then gives 1. A step of 119 is counted in
  // full.
  const struct {
    uint32_t count;
    int32_t delivered;
  } steps[] = {{5, 5}, {5, 0}, {205, 0}, {206, 1}, {206 + 119, 119}};
  for (const auto& st : steps) {
    input.frameCount = st.count;
    input.decodeUs = 77;
    EXPECT_EQ(CollectPlayerStats(s, 1, &input, slot), st.delivered) << st.count;
    // One 100 x 10 frame contributes 1000.
    EXPECT_EQ(slot.readRateMbps, uint32_t(st.delivered) * 1000u);
    EXPECT_EQ(slot.framesDecoded, st.count);
    EXPECT_EQ(slot.decodeTimeUs, 77u);
    // Collecting takes the decode time and leaves zero, which is why the loop sets it again on
    // every pass.
    EXPECT_EQ(input.decodeUs.load(), 0u);
  }
}

TEST(MediaPlayerStatistics, BlockTimingAndOpening) {
  PlayerStatsBlock& block = GetPlayerStats();
  EXPECT_EQ(&block, &GetPlayerStats());
  // This holds only while nothing in the process has collected into the shared block; the tests
  // above use slots of their own.
  for (const DecodeStatistics& slot : block.slots) EXPECT_EQ(slot.mediaNumber, -1);
  ASSERT_TRUE(block.trace);
  EXPECT_STREQ(block.trace->name(), "Movie Trace");

  const PlayerStatusView v = tenSecondMovie();
  // A zero third argument gives the period 9999 instead of a division by zero.
  EXPECT_EQ(GetPlayerTiming(v, 65536, 0, 1.0 / 30).shownFramePeriod, 9999.0);
  // Playing backwards keeps the sign in speed, while the frame period stays positive.
  const PlayerTiming t = GetPlayerTiming(v, -65536, 65536, 1.0 / 30);
  EXPECT_DOUBLE_EQ(t.shownFramePeriod, 1.0 / 30);
  EXPECT_EQ(t.speed, -65536);
  EXPECT_EQ(t.endNs, 10 * kSecond);

  for (uint32_t state = 0; state <= 28; ++state) {
    // States 8 and 10 are gaps between the opening ones. Record numbers 0 and 0xFFFF give 0 in
    // every state tried.
    const bool opening = (state >= 1 && state <= 7) || state == 9 || (state >= 11 && state <= 13);
    EXPECT_EQ(PlayerIsOpening(0x0101, state), opening ? 1 : 0) << state;
    EXPECT_EQ(PlayerIsOpening(0, state), 0);
    EXPECT_EQ(PlayerIsOpening(0xFFFF, state), 0);
  }
}

}  // namespace
