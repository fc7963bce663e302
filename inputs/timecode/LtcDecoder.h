#pragma once
// The linear-timecode decoder: audio samples of one channel in, timecode
// frames with host-time stamps out.
//
// DecodeLtcBuffer runs on the audio thread once per buffer and allocates
// nothing. The published record is written under the state's lock and copied
// under it by LtcGetCurrentTC (any thread). LtcSampleTC keeps one
// process-wide copy (GlobalLtcTimecode) that the clock functions read; it is
// guarded by its own short lock, held only for the copy.
#include <atomic>
#include <cstdint>
#include <mutex>
#include "core/Noise.h"

// As handed to the client and copied by LtcGetCurrentTC.
struct LtcTimecodeRecord {
  uint64_t lockHostTime = 0;  // ns; set by LtcGetCurrentTC
  uint64_t syncHostTime = 0;  // ns: the sample that completed the latest sync word
  uint64_t frameTime = 0;     // ns: frame count x ns per frame
  uint64_t adjustedTime = 0;  // ns: the frame time, x 1001/1000 under pull-down
  uint64_t elapsedTime = 0;   // ns: adjusted time less the clock base
  uint64_t clockEpoch = 0;    // ns: sync host time less the elapsed time
  double nsPerFrame = 0;
  double framesPerNs = 0;
  double measuredRate = 0;  // frames per second
  int32_t midnightCount = 0;
  uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  uint16_t framePhase = 0;  // 819 per bit, 80 bits per frame
  float frameFraction = 0;  // bit position x 0.0125
  int32_t bitPosition = 0;  // 0-79
  int32_t droppedFrames = 0;
  uint8_t rateCode = 0;  // 24, 25, 30, 158, 159
  uint8_t repeated = 0;
  uint8_t stale = 0;  // more than 0.5 s since the sync
  uint8_t locked = 0;
  uint8_t settling = 0;
  uint8_t pulledDown = 0;
  uint8_t relocked = 0;  // a lock happened since the previous LtcGetCurrentTC
};

// Rate codes of the decoder.
inline constexpr int kLtcRate24 = 24;
inline constexpr int kLtcRate25 = 25;
inline constexpr int kLtcRate30 = 30;
inline constexpr int kLtcRate2997Drop = 158;  // 30 with the drop-frame bit
inline constexpr int kLtcRate30Drop = 159;    // drop-frame labels on a true 30 fps clock

class LtcClient {
 public:
  virtual ~LtcClient() = default;
  // On the audio thread after every buffer whose channel exists.
  virtual void newTimecodeValueSmpte(const LtcTimecodeRecord& record) = 0;
};

struct LtcDecoderState {
  LtcDecoderState();  // zero state; the clock base starts one long elapsed time ahead

  std::mutex lock;                 // guards `published` and `shared`
  zelo::RunningAverage bitLength;  // the four latest bit lengths in samples
  LtcTimecodeRecord published;
  // The decoder's lock state as other threads see it, copied after every
  // buffer.
  struct Shared {
    uint8_t locked = 0;
    uint8_t settling = 0;
    int32_t droppedFrames = 0;
    int32_t lockCount = 0;
    int32_t bitPosition = 0;
    float frameFraction = 0;
  } shared;
  // Serialises LtcGetCurrentTC callers over the clock fields below.
  std::mutex clockLock;

  // Frame assembly.
  int32_t detectedRate = 0, frame = 0, previousFrame = 0, droppedFrames = 0;
  int32_t hours = 0, minutes = 0, seconds = 0, midnightCount = 0;
  uint8_t dropBit = 0, repeated = 0;
  uint8_t assembled = 0;  // a frame was assembled since the last completion
  std::atomic<int32_t> channel{0};
  int32_t pendingRate = 0;

  // Lock.
  uint8_t locked = 0, measuring = 0;
  int32_t lockCount = 0, lockCountAcknowledged = 0, settle = 0, lockCountdown = 0;
  int64_t lastFrameCount = 0;  // frames counted at 30 per second

  // Rate measurement.
  int32_t measureCount = 0;
  double measuredRates[8] = {};
  uint64_t bitsCounted = 0;
  uint64_t measureStart = 0;

  // Timing.
  std::atomic<uint64_t> previousCallback{0};  // 0: measure the sample period afresh
  uint64_t syncHostTime = 0, lastPublished = 0;
  int64_t lastReturnedCount = -1;
  int64_t clockBase = 0;
  uint64_t lockHostTime = 0;
  uint64_t lastFrameTime = 0, lastAdjusted = 0, lastElapsed = 0, lastEpoch = 0;
  std::atomic<uint64_t> lastDecodeTime{0};  // for the level's freshness

  // Bit slicer.
  float frameFraction = 0;
  int32_t hoursTens = 0, hoursUnits = 0, minutesTens = 0, minutesUnits = 0;
  int32_t secondsTens = 0, secondsUnits = 0, frameTens = 0, frameUnits = 0;
  int32_t trigger = 0, lastEdge = 0, longThreshold = 0, bitStart = 0;
  uint16_t shift = 0;
  int32_t bitCount = 0, bitPosition = 0, inFrame = 0, peakInterval = 0;
  float peak = 0;
  std::atomic<float> levelDb{0};
  float upper = 0, lower = 0;

  std::atomic<LtcClient*> client{nullptr};
};

// Decodes one buffer: n samples per channel, one pointer per channel,
// t = host time of the first sample (ns). Only the channel at the state's
// channel index is decoded; a channel beyond the buffers (or without data)
// ends the call with no client call.
void DecodeLtcBuffer(uint32_t n, const float* const* channels, uint32_t channelCount, LtcDecoderState& state,
                     uint64_t t);

// Fills the record with the latest frame and its clock times; false only
// without a record or state.
bool LtcGetCurrentTC(LtcDecoderState* state, LtcTimecodeRecord* record);
// The level of the last buffer in dB when the decoder ran within the last
// 2 s, else 0.
float LtcAudioLevel(const LtcDecoderState& state);

// Process-wide settings: frames of settling after a lock (default 30) and
// the hours-tens mask (3; 15 with all hours open).
void SetLtcErrorDecayTime(int frames);
void SetLtcOpenAllHours(bool open);

// ---- The sampled process-wide copy and its clock ----

// Marks that a reader exists and clears the sampled copy.
void MarkLtcReaderCreated();
// Forgets the reader (the clock functions pass times through again).
void MarkLtcReaderGone();
// LtcGetCurrentTC into the process-wide copy; the copy is valid when that
// succeeded and the decoder is locked. Returns the valid mark.
bool LtcSampleTC(LtcDecoderState* state);
LtcTimecodeRecord GlobalLtcTimecode();
bool GlobalLtcTimecodeValid();
bool LtcReaderExists();

// t moved back to the start of its timecode frame while a reader exists and
// its sample is valid; otherwise t.
uint64_t ScaleTimeToTimecodeClock(uint64_t t);
// The timecode position at a host time while the sample is valid, else 0.
uint64_t LtcTimecodeNsAtHostTime(uint64_t t);
uint64_t LtcTimecodeNsAtHostTimeIfReader(uint64_t t);
uint64_t LtcClockToHostTime(uint64_t t);
uint64_t HostTimeToLtcClock(uint64_t t);
uint64_t ApplyLtcPulldown(uint64_t t, uint64_t base);
uint64_t LtcClockEpoch();
