#pragma once
// Decode and read statistics of the players, and the answers a deck gives
// about its timing and status: the performance overlay reads one statistics
// slot per layer, the status messages carry a LayerMediaStatus entry and a
// LayerDetail record per layer.
//
// The statistics are written by the player thread, the file thread and the
// decoder's callback, and read and reset once per frame by the collection
// without a lock: a count that changes during a collection lands in the next
// one or is lost, which is fine for figures an operator reads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "control/LayerStatus.h"

class TraceBuffer;

namespace zelo::media {

// One player's decode statistics; the same 104 bytes form one layer slot of
// the statistics block.
struct DecodeStatistics {
  uint64_t decodeTimeNs = 0;   // since the open
  uint32_t decodeTimeUs = 0;   // since the last collection
  uint32_t framesDecoded = 0;  // since the last collection
  uint8_t reserved16[8] = {};
  uint64_t readTimeNs = 0;     // of the last ten reads
  uint64_t bytesRead = 0;      // since the open
  int32_t mediaNumber = 0;     // -1 in a slot without media
  uint32_t framesPerRead = 0;  // frames of the last ten reads / 10
  uint32_t readTimeLow = 0;    // low 32 bits of readTimeNs
  uint32_t framesRead = 0;     // in the last ten reads
  uint32_t missingSample = 0;  // since the last collection
  uint32_t statusFlags = 0;
  uint32_t framesDropped = 0;         // since the last collection
  uint32_t framesMissingAtFetch = 0;  // since the last collection
  uint32_t fetchesFoundNeither = 0;   // since the last collection
  uint8_t reserved76[12] = {};
  uint32_t readRateMbps = 0;
  uint32_t lateness = 0;   // of the last shown frame, frames
  float meanLateness = 0;  // over the fetches since the last collection
  uint32_t maxLateness = 0;
};
static_assert(sizeof(DecodeStatistics) == 104);

// Counters the player's frame hand-off and decode pass add to between
// collections (the collection moves them into the record and resets them).
struct PlayerStatsCounters {
  std::atomic<uint32_t> framesDropped{0};
  std::atomic<uint32_t> framesMissingAtFetch{0};
  std::atomic<uint32_t> fetchesFoundNeither{0};
  std::atomic<uint32_t> lastLateness{0};
  std::atomic<uint64_t> totalLateness{0};
  std::atomic<uint32_t> fetchCount{0};
  std::atomic<uint32_t> maxLateness{0};
  std::atomic<uint32_t> missingSample{0};
};

// What a live video input offers the statistics (filled by the input).
struct LiveInputCounters {
  std::atomic<uint32_t> frameCount{0};  // frames delivered so far
  std::atomic<uint32_t> decodeUs{0};    // reset by each collection
  uint32_t width = 0;
  uint32_t height = 0;
  std::string name;
};

inline constexpr int kStatsLayerSlots = 3;

// The process-wide statistics block.
struct PlayerStatsBlock {
  DecodeStatistics slots[kStatsLayerSlots];
  uint64_t perLayerValue[kStatsLayerSlots] = {};
  int32_t inputFramesDelivered[kStatsLayerSlots] = {};  // since the previous collection
  std::atomic<int32_t> renderTiming[3] = {};            // min, mean, max render time of the last second (us)
  std::unique_ptr<TraceBuffer> trace;                   // "Movie Trace", 200 records
  std::atomic<int32_t> framesRendered{0};               // in the last second
};

// Made and initialised on the first call.
PlayerStatsBlock& GetPlayerStats();

// The statistics group of a player.
struct PlayerStatistics {
  DecodeStatistics record;
  PlayerStatsCounters counters;
  uint32_t lastInputFrameCount = 0;  // a live input's count at the previous collection
};

// Clears the record (at every open and header parse).
void ClearDecodeStatistics(PlayerStatistics& stats);

// Frames a live input may have delivered between two collections; a jump
// outside 1..119 counts as none.
inline constexpr uint32_t kMaxInputFramesPerCollection = 119;

// Produces a layer's slot: moves the counters into the record, copies the
// record into slot and resets the per-collection figures. live is the deck's
// video input, or null. Answers the frames the input delivered (0 without).
int32_t CollectPlayerStats(PlayerStatistics& stats, int32_t mediaNumber, LiveInputCounters* live,
                           DecodeStatistics& slot);

// A time in ns as a status time (1/256 s).
inline uint32_t StatusTimeFromNs(int64_t ns) {
  if (ns <= 0) return 0;
  // Exact in integers (256 / 10^9 per ns), without overflow for any time.
  const uint64_t u = uint64_t(ns);
  return uint32_t(u / 1'000'000'000u * 256u + u % 1'000'000'000u * 256u / 1'000'000'000u);
}

// What the status answers need of a player.
struct PlayerStatusView {
  int32_t frameCount = 0;
  int64_t totalNs = 0;
  int64_t positionNs = 0;
  int64_t startNs = 0;
  int64_t endNs = 0;
  int64_t tcStartNs = 0;
  uint32_t tcFlags = 0;     // bit 29 timecode slave, bit 30 timecode from a command
  bool hasOptions = false;  // the deck's options record
  uint8_t option0 = 0;      // timecode offset
  uint8_t option1 = 0;      // sync group
  uint8_t statusFlags = 0;
  uint32_t mediaRecordNumber = 0;  // folder << 8 | file
  uint32_t codec = 0;              // first character high
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  std::string clipName;
  const LiveInputCounters* liveInput = nullptr;  // a video input's (media type 3)
  uint8_t effectiveTens = 0;
  uint8_t speedByte = 0;
  int32_t rateCode = 0;  // 256 x frames per second
  uint32_t errorKind = 0;
};

inline constexpr uint8_t kNoTimecodeOffset = 127;

struct PlayerStatusTimes {
  uint32_t length = 0;
  uint32_t position = 0;
  uint32_t inPoint = 0;
  uint32_t outPoint = 0;
  uint32_t tcStart = 0;  // host order; the records carry it big-endian
  uint8_t tcOffset = kNoTimecodeOffset;
};
PlayerStatusTimes GetPlayerStatusTimes(const PlayerStatusView& view);

void FillPlayerMediaStatus(const PlayerStatusView& view, control::LayerMediaStatus& status);
void FillPlayerLayerDetail(const PlayerStatusView& view, control::LayerDetail& detail);

struct PlayerTiming {
  int64_t startNs = 0;
  int64_t endNs = 0;
  int64_t positionNs = 0;
  int32_t speed = 0;            // signed 16.16
  double shownFramePeriod = 0;  // seconds; 9999.0 while the applied speed is 0
  uint32_t codec = 0;
};
inline constexpr double kStoppedFramePeriod = 9999.0;
PlayerTiming GetPlayerTiming(const PlayerStatusView& view, int32_t signedSpeed, int32_t appliedSpeed,
                             double shownFramePeriodSeconds);

// 1 while a clip is being opened (states 1-7, 9, 11-13) and the record
// number is neither 0 nor 0xFFFF.
int PlayerIsOpening(uint32_t mediaRecordNumber, uint32_t state);

}  // namespace zelo::media
