/*
 * Turns a player's running counters into one per-layer statistics slot, and a snapshot of its
 * state into the records of the status messages. CollectPlayerStats drains the atomic counters as
 * it reads them, so it must run once per layer and collection: a second call straight after would
 * find them at zero. The status functions only read a PlayerStatusView. Both fill functions take
 * their times from GetPlayerStatusTimes, so the two records agree for the same view.
 */
#include "media/PlayerStatistics.h"

#include <cstring>
#include <mutex>

#include "core/TraceBuffer.h"

namespace zelo::media {

namespace {
constexpr int kMovieTraceRecords = 200;
constexpr uint32_t kTimecodeFlagsMask = (1u << 29) | (1u << 30);
}  // namespace

// The static initialiser runs once even when several threads make the first call together. The
// block is never deleted, so the reference stays valid until the process ends.
PlayerStatsBlock& GetPlayerStats() {
  static PlayerStatsBlock* block = [] {
    auto* b = new PlayerStatsBlock;
    b->trace = std::make_unique<TraceBuffer>("Movie Trace", kMovieTraceRecords, true);
    for (int i = 0; i < kStatsLayerSlots; ++i) {
      b->slots[i] = DecodeStatistics{};
      // A default record has media number 0, so the marker for a slot without media has to be set
      // by hand.
      b->slots[i].mediaNumber = -1;
    }
    return b;
  }();
  return *block;
}

// Only the record is cleared; the counters and lastInputFrameCount keep their values.
void ClearDecodeStatistics(PlayerStatistics& stats) {
  stats.record = DecodeStatistics{};
}

int32_t CollectPlayerStats(PlayerStatistics& stats, int32_t mediaNumber, LiveInputCounters* live,
                           DecodeStatistics& slot) {
  DecodeStatistics& r = stats.record;
  PlayerStatsCounters& c = stats.counters;
  // exchange reads and zeroes in one step; a load followed by a store would wipe an increment made
  // between the two.
  r.framesDropped = c.framesDropped.exchange(0, std::memory_order_relaxed);
  r.framesMissingAtFetch = c.framesMissingAtFetch.exchange(0, std::memory_order_relaxed);
  r.fetchesFoundNeither = c.fetchesFoundNeither.exchange(0, std::memory_order_relaxed);
  // Loaded, not reset: it describes the last shown frame and holds until another one replaces it.
  r.lateness = c.lastLateness.load(std::memory_order_relaxed);
  const uint32_t fetches = c.fetchCount.exchange(0, std::memory_order_relaxed);
  const uint64_t total = c.totalLateness.exchange(0, std::memory_order_relaxed);
  // A total of 6 over 4 fetches gives 1.5; without fetches the mean is 0 rather than a division by
  // zero.
  r.meanLateness = fetches ? float(double(total) / fetches) : 0.0f;
  r.maxLateness = c.maxLateness.exchange(0, std::memory_order_relaxed);
  r.missingSample = c.missingSample.exchange(0, std::memory_order_relaxed);
  r.mediaNumber = mediaNumber;

  int32_t delivered = 0;
  if (live) {
    const uint32_t count = live->frameCount.load(std::memory_order_relaxed);
    // The unsigned difference survives a wrap of the counter. From 100 to 103 gives 3; a restart
    // from 500 to 2 gives a huge number, which counts as 0, and storing the new count lets the
    // next collection measure normally again.
    const uint32_t n = count - stats.lastInputFrameCount;
    delivered = n >= 1 && n <= kMaxInputFramesPerCollection ? int32_t(n) : 0;
    stats.lastInputFrameCount = count;
    r.readRateMbps = uint32_t(delivered) * live->width * live->height;
    r.decodeTimeUs = live->decodeUs.exchange(0, std::memory_order_relaxed);
    r.framesDecoded = count;
    r.framesRead = count;
  }
  // The copy must come before the three resets below, or the slot would show zeros.
  std::memcpy(&slot, &r, sizeof r);
  r.decodeTimeUs = 0;
  r.framesDecoded = 0;
  r.framesRead = 0;
  return delivered;
}

PlayerStatusTimes GetPlayerStatusTimes(const PlayerStatusView& v) {
  PlayerStatusTimes t;
  if (v.frameCount < 2) return t;  // no clip, or one frame: nothing moves
  t.length = StatusTimeFromNs(v.totalNs);
  t.position = StatusTimeFromNs(v.positionNs);
  t.inPoint = StatusTimeFromNs(v.startNs);
  t.outPoint = StatusTimeFromNs(v.endNs);
  const uint32_t flags = v.tcFlags & kTimecodeFlagsMask;
  // A negative start would turn into a huge unsigned number in the scaling below.
  const int64_t tc = v.tcStartNs > 0 ? v.tcStartNs : 0;
  // 64-bit so that starts beyond 16 s do not wrap before the division.
  const uint64_t scaled = ((uint64_t(tc) * 256) | flags) / 1'000'000'000ull;
  t.tcStart = uint32_t(scaled) | flags;
  t.tcOffset = v.hasOptions ? v.option0 : kNoTimecodeOffset;
  return t;
}

void FillPlayerMediaStatus(const PlayerStatusView& v, control::LayerMediaStatus& s) {
  const PlayerStatusTimes t = GetPlayerStatusTimes(v);
  s.flags = v.statusFlags;
  control::PutStatusBE32(s.length, t.length);
  control::PutStatusBE32(s.posn, t.position);
  control::PutStatusBE32(s.in_pt, t.inPoint);
  control::PutStatusBE32(s.out_pt, t.outPoint);
}

void FillPlayerLayerDetail(const PlayerStatusView& v, control::LayerDetail& d) {
  // Record number 0x0203 splits into library 2 and number 3.
  d.texlib = uint8_t(v.mediaRecordNumber >> 8);
  d.texnum = uint8_t(v.mediaRecordNumber);
  d.codec[0] = uint8_t(v.codec >> 24);
  d.codec[1] = uint8_t(v.codec >> 16);
  d.codec[2] = uint8_t(v.codec >> 8);
  d.codec[3] = uint8_t(v.codec);
  const std::string* name = &v.clipName;
  if (v.liveInput) {
    control::PutStatusBE16(d.width, uint16_t(v.liveInput->width));
    control::PutStatusBE16(d.height, uint16_t(v.liveInput->height));
    name = &v.liveInput->name;
  } else {
    control::PutStatusBE16(d.width, uint16_t(v.frameWidth));
    control::PutStatusBE16(d.height, uint16_t(v.frameHeight));
  }
  // Zeroing first and copying at most size - 1 bytes keeps the field terminated, cuts long names
  // and leaves no old bytes behind a short one.
  std::memset(d.texname, 0, sizeof d.texname);
  std::memcpy(d.texname, name->data(), std::min(name->size(), sizeof d.texname - 1));
  if (v.frameCount >= 2) {
    d.texplaymode = v.effectiveTens;
    d.texplayspeed = v.speedByte;
  } else {
    d.texplaymode = 0;
    d.texplayspeed = 0;
  }
  // The 16-bit field saturates instead of wrapping: 25 fps is 6400, a negative code becomes 0.
  const uint16_t fps = uint16_t(v.rateCode < 0 ? 0 : std::min(v.rateCode, 0xFFFF));
  control::PutStatusBE16(d.file_fps, fps);
  control::PutStatusBE16(d.play_fps, fps);
  control::PutStatusBE16(d.decomp_mS, 0);
  control::PutStatusBE16(d.file_mS, 0);
  const PlayerStatusTimes t = GetPlayerStatusTimes(v);
  control::PutStatusBE32(d.length, t.length);
  control::PutStatusBE32(d.posn, t.position);
  control::PutStatusBE32(d.in_pt, t.inPoint);
  control::PutStatusBE32(d.out_pt, t.outPoint);
  control::PutStatusBE32(d.tc_start, t.tcStart);
  d.tc_offset = t.tcOffset;
  // Without options these two fields keep what the caller had in them.
  if (v.hasOptions) {
    d.animationmode = v.option1;  // byte 9: the sync group
    d.saturation = v.option0;     // byte 6: the timecode offset
  }
  d.tex_error_code = uint8_t(v.errorKind);
}

PlayerTiming GetPlayerTiming(const PlayerStatusView& v, int32_t signedSpeed, int32_t appliedSpeed,
                             double shownFramePeriodSeconds) {
  PlayerTiming t;
  t.startNs = v.startNs;
  t.endNs = v.endNs;
  t.positionNs = v.positionNs;
  t.speed = signedSpeed;
  // The passed period is ignored while the applied speed is 0.
  t.shownFramePeriod = appliedSpeed == 0 ? kStoppedFramePeriod : shownFramePeriodSeconds;
  t.codec = v.codec;
  return t;
}

int PlayerIsOpening(uint32_t mediaRecordNumber, uint32_t state) {
  if (mediaRecordNumber == 0 || mediaRecordNumber == 0xFFFF) return 0;
  return (state >= 1 && state <= 7) || state == 9 || (state >= 11 && state <= 13) ? 1 : 0;
}

}  // namespace zelo::media
