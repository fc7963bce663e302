/*
 * Turns audio samples that carry linear timecode into times of day and a continuous clock.
 * DecodeLtcBuffer finds the edges, makes bits of the gaps between them and passes these to
 * HandleBit, which picks out the digits; AssembleFrame joins the digits at bit 63, and
 * FrameCompleted judges the frame once the next one begins. Results cross to readers under the
 * state's lock. LtcGetCurrentTC turns them into frame counts and nanoseconds, and LtcSampleTC
 * stores that record as the global copy behind the conversion functions, which therefore advance
 * only as often as it is called.
 */
#include "inputs/timecode/LtcDecoder.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "inputs/timecode/TimecodeSettings.h"

namespace {

constexpr uint64_t kDefaultSamplePeriodNs = 22675;  // 44.1 kHz
constexpr int32_t kLostSignalSamples = 501;         // no edge for this long: the signal is gone
constexpr int32_t kLongestBitSamples = 500;
constexpr uint16_t kForwardSyncWord = 0xBFFC;
constexpr uint64_t kLostFrameNs = 45'000'000;
constexpr uint64_t kStaleNs = 500'000'000;
constexpr uint64_t kLevelFreshNs = 2'000'000'000;
constexpr uint64_t kInitialElapsedNs = 1'000'000'000'000;
constexpr float kTriggerHysteresis = 0.001f;
constexpr int64_t kMidnightJump = -2591995;  // a count difference that only a day wrap gives
// Edge positions are kept relative to the current buffer; long silence must
// not run them into the integer range's end.
constexpr int32_t kFarPast = -1'000'000;

std::atomic<int> gErrorDecayFrames{30};
// Applied to the four-bit hours tens digit. With 3, its upper two bits, which are flags in the
// timecode word, are dropped; with 15 they count as part of the hour.
std::atomic<int> gHoursTensMask{3};

// Diagnostic count c at 30 per second as h:m:s:f.
void LogCount(const char* format, int64_t c) {
  LogPrintf(format, static_cast<int>(c / 108000), static_cast<int>(c % 108000 / 1800),
            static_cast<int>(c % 1800 / 30), static_cast<int>(c % 30));
}

// Runs while s.frame still holds the preceding frame number, which the rate detection needs. At 25
// per second frame 24 precedes frame 0, giving 24 + 1 = 25; with the drop bit set, 29 gives 30 +
// 128 = 158.
void AssembleFrame(LtcDecoderState& s) {
  const int32_t frame = (s.frameTens & 3) * 10 + s.frameUnits;
  if (frame == 0) {
    // The frame before a second's first frame names the rate; two successive
    // seconds must agree before it is taken.
    const int32_t candidate = s.frame + 1 + 128 * s.dropBit;
    if (candidate != s.detectedRate) {
      if (candidate == s.pendingRate) s.detectedRate = candidate;
      s.pendingRate = candidate;
    }
  }
  s.previousFrame = s.frame;
  s.frame = frame;
  s.hours = (s.hoursTens & gHoursTensMask.load(std::memory_order_relaxed)) * 10 + s.hoursUnits;
  s.minutes = (s.minutesTens & 7) * 10 + s.minutesUnits;
  s.seconds = (s.secondsTens & 7) * 10 + s.secondsUnits;
  s.assembled = 1;
  if (ShowTimecodeInfo() && (s.hours > 23 || s.minutes > 59 || s.seconds > 59 || frame >= 30)) {
    LogLine("### Timecode raw value beyond normal limits!");
    LogPrintf("    raw frame %02d:%02d:%02d:%02d\n", s.hours, s.minutes, s.seconds, frame);
  }
}

// Bits are numbered from 0 after the sync word, and a digit is read when its fourth bit has just
// been shifted in. The sync word's own last bit does not come here, so an intact frame passes
// through 79 times and DecodeLtcBuffer counts the 80th.
void HandleBit(LtcDecoderState& s, bool& frameBegan) {
  if (!s.inFrame) return;
  const int32_t k = s.bitCount;
  if (k == 0) frameBegan = true;
  ++s.bitCount;
  ++s.bitsCounted;
  // With good input a sync word resets the count before this is reached. Getting here means it was
  // missed, so bits are ignored until the next one is found.
  if (k >= 80) s.inFrame = 0;
  const int32_t nibble = s.shift >> 12;  // the last four bits, first received lowest
  switch (k) {
    case 3:
      s.frameUnits = nibble;
      break;
    case 11:
      s.frameTens = nibble & 3;
      s.dropBit = (nibble >> 2) & 1;
      break;
    case 19:
      s.secondsUnits = nibble;
      break;
    case 27:
      s.secondsTens = nibble;
      break;
    case 35:
      s.minutesUnits = nibble;
      break;
    case 43:
      s.minutesTens = nibble;
      break;
    case 51:
      s.hoursUnits = nibble;
      break;
    case 59:
      s.hoursTens = nibble;
      break;
    case 63:
      AssembleFrame(s);
      break;
    default:
      break;
  }
}

// A frame ended: checks its sequence, and locks, unlocks and publishes.
void FrameCompleted(LtcDecoderState& s, uint64_t t) {
  const bool info = ShowTimecodeInfo();
  // Counts 30 to the second whatever the real rate, so slower rates jump at each second: at 25 per
  // second, from frame 24 to frame 0 is a step of 30 - 24 = 6.
  const int64_t v = ((static_cast<int64_t>(s.hours) * 60 + s.minutes) * 60 + s.seconds) * 30 + s.frame;
  const int64_t d = v - s.lastFrameCount;
  s.repeated = d == 0;
  // A repeated frame counts as in sequence, so timecode standing still keeps its lock.
  if (d == 0 || d == 1) {
    if (!s.locked) {
      // After an error the countdown is 2: two in-sequence frames use it up and the third one
      // locks.
      if (s.lockCountdown != 0) {
        --s.lockCountdown;
      } else {
        ++s.lockCount;
        s.locked = 1;
      }
    }
  } else {
    // At 30 per second, 23:59:59:29 is count 2591999, so the step to zero is -2591999, which is
    // below the limit.
    const bool midnight =
        s.hours == 0 && s.minutes == 0 && s.seconds == 0 && s.frame == 0 && d < kMidnightJump;
    bool error = true;
    switch (s.detectedRate) {
      // A second's last frame followed by the next second's first: in
      // sequence only when the count moved by exactly that step (or the day
      // wrapped), so a jump that lands on a second boundary is still a jump.
      case kLtcRate24:
      case kLtcRate25: {
        const int32_t last = s.detectedRate - 1;
        const bool wrapped = s.hours == 0 && s.minutes == 0 && s.seconds == 0 && d < 0;
        error = !(s.previousFrame == last && s.frame == 0 && (d == 30 - last || wrapped));
        break;
      }
      case kLtcRate30:
        error = !(midnight && s.previousFrame == 29);
        break;
      case kLtcRate2997Drop:
        if (midnight) {
          error = s.previousFrame != 29;
        } else if (s.previousFrame == 29 && s.frame == 2 && s.minutes % 10 != 0) {
          error = false;
          s.droppedFrames += 2;
        }
        break;
      // Until a rate has been detected, only a step of 0 or 1 passes as in sequence.
      default:
        break;
    }
    if (info) {
      if (d < 0) LogLine("### diff is negative, going backwards!");
      if (std::llabs(d) > 108000) LogLine("### diff is greater than one hour!");
      if (std::llabs(d) > 9000) LogLine("### diff is greater than five mimutes");
    }
    if (error) {
      if (info) {
        LogPrintf("### frame error %d\n", static_cast<int>(d));
        LogCount("### last frame = %02d:%02d:%02d:%02d\n", s.lastFrameCount);
        LogCount("### next frame = %02d:%02d:%02d:%02d\n", v);
      }
      s.locked = 0;
      s.measuring = 0;
      s.lockCountdown = 2;
    }
    if (midnight) ++s.midnightCount;
  }
  s.lastFrameCount = v;

  if (!s.locked) {
    // Reloaded at each unlocked frame, so the settling time starts to run down only with the first
    // frame published after a lock.
    s.settle = gErrorDecayFrames.load(std::memory_order_relaxed);
    return;
  }
  if (info && (s.hours > 23 || s.minutes > 59 || s.seconds > 59 || s.frame > 29))
    LogLine("### Timecode stable but value beyond normal limits!");
  const int32_t average = s.bitLength.Value();
  // One bit is worth 819, the whole part of 65536 / 80, so the 80 bits of a frame span 65520 and
  // stay within 16 bits.
  int32_t phase = 819 * s.bitCount;
  if (average > 0) phase += 819 * s.lastEdge / average;
  const int32_t rateCode = s.detectedRate ? s.detectedRate : 30 + 128 * s.dropBit;

  double publishedRate;
  {
    std::lock_guard guard(s.lock);
    publishedRate = s.published.measuredRate;
  }
  if (!s.measuring) {
    s.measuring = 1;
    s.bitsCounted = 0;
    s.measureStart = t;
    s.measureCount = 1;
    s.measuredRates[0] = 0;
  } else {
    const int32_t m = s.measureCount++;
    if (t > s.measureStart) {
      // A bit is 1/80 of a frame, hence 0.0125: 2400 bits in one second give 30 frames per second.
      // The time runs from the start of the measurement, so the figure steadies as it goes on.
      const double rate = s.bitsCounted * 0.0125 / ((t - s.measureStart) * 1e-9);
      const double older = s.measuredRates[m % 8];
      s.measuredRates[m % 8] = rate;
      // The measurement eight frames older smooths out the buffer jitter.
      if (m >= 30) publishedRate = older;
    }
  }
  {
    std::lock_guard guard(s.lock);
    LtcTimecodeRecord& p = s.published;
    p.syncHostTime = s.syncHostTime;
    p.measuredRate = publishedRate;
    p.midnightCount = s.midnightCount;
    p.hours = static_cast<uint8_t>(s.hours);
    p.minutes = static_cast<uint8_t>(s.minutes);
    p.seconds = static_cast<uint8_t>(s.seconds);
    p.frames = static_cast<uint8_t>(s.frame);
    p.framePhase = static_cast<uint16_t>(phase);
    p.rateCode = static_cast<uint8_t>(rateCode);
    p.repeated = s.repeated;
  }
  if (s.settle > 0) --s.settle;
  s.lastPublished = t;
}

}  // namespace

LtcDecoderState::LtcDecoderState() {
  const uint64_t now = HostTimeNs();
  lockHostTime = now;
  lastElapsed = kInitialElapsedNs;
  clockBase = static_cast<int64_t>(now + kInitialElapsedNs);
}

void DecodeLtcBuffer(uint32_t n, const float* const* channels, uint32_t channelCount, LtcDecoderState& s,
                     uint64_t t) {
  // Stored before the channel is checked, so calls without a usable channel do not stretch the
  // sample period worked out by the next good one.
  const uint64_t previous = s.previousCallback.exchange(t);
  uint64_t period = kDefaultSamplePeriodNs;
  // The average time per sample since the last call. The default serves for the first call, an
  // empty buffer, or a time that has not advanced.
  if (n && previous && t > previous) period = (t - previous) / n;

  const int32_t channel = s.channel.load(std::memory_order_relaxed);
  if (!channels || channel < 0 || static_cast<uint32_t>(channel) >= channelCount || !channels[channel])
    return;
  const float* x = channels[channel];
  s.lastDecodeTime.store(HostTimeNs(), std::memory_order_relaxed);

  // Reports the peak left by the previously decoded buffer, in decibels rounded up to a tenth: a
  // peak of 0.5 gives -6.0. Without a positive peak there is no logarithm to take, and -120 is
  // used.
  s.levelDb.store(s.peak > 0 ? std::ceil(100 * std::log10(s.peak * s.peak)) / 10 : -120.0f,
                  std::memory_order_relaxed);
  s.peak = std::numeric_limits<float>::lowest();

  bool frameBegan = false;
  int32_t longest = 0;
  double sum = 0;
  const int32_t count = static_cast<int32_t>(n);
  for (int32_t i = 0; i < count; ++i) {
    const float v = x[i];
    if (v > s.peak) s.peak = v;
    // One infinite or not-a-number sample would spoil the mean, and with it both trigger levels
    // for the next buffer.
    if (std::isfinite(v)) sum += v;
    bool edge = false;
    // Two levels are used so that noise around the mean makes no edges: after rising above the
    // upper one, the signal must fall below the lower one before it counts again.
    if (s.trigger) {
      if (v < s.lower) {
        s.trigger = 0;
        edge = true;
      }
    } else if (v > s.upper) {
      s.trigger = 1;
      edge = true;
    }
    // Tested at each sample, not just at edges, so the rate and the frame are given up during the
    // silence itself.
    if (i - s.lastEdge >= kLostSignalSamples) {
      s.detectedRate = 0;
      s.inFrame = 0;
    }
    if (!edge) continue;
    const int32_t interval = i - s.lastEdge;
    s.lastEdge = i;
    if (interval > longest) longest = interval;
    // A gap of a whole bit cell without an edge in the middle is a 0. The register shifts right,
    // so the newest bit is on top and the oldest at the bottom.
    if (interval > s.longThreshold) {
      s.bitStart = i;
      s.shift = static_cast<uint16_t>(s.shift >> 1);
      HandleBit(s, frameBegan);
    } else if (i - s.bitStart > s.longThreshold) {
      const int32_t bitLength = i - s.bitStart;
      s.bitStart = i;
      s.shift = static_cast<uint16_t>((s.shift >> 1) | 0x8000);
      if (s.shift == kForwardSyncWord) {
        s.inFrame = 1;
        // Clearing the register keeps bits of this sync word from helping to form another match.
        s.shift = 0;
        s.bitCount = 0;
        ++s.bitsCounted;
        s.bitLength.Add(bitLength);
        s.syncHostTime = t + static_cast<uint64_t>(i) * period;
      } else {
        HandleBit(s, frameBegan);
      }
    }
  }
  // Makes positions relative to the next buffer, so gaps are measured across the join: an edge at
  // 500 of 512 becomes -12, and one at 6 in the next buffer is 18 samples later.
  s.lastEdge = std::max(s.lastEdge - count, kFarPast);
  s.bitStart = std::max(s.bitStart - count, kFarPast);
  const float mean = n ? static_cast<float>(sum / n) : 0.0f;
  s.upper = mean + kTriggerHysteresis;
  s.lower = mean - kTriggerHysteresis;

  // The threshold is three quarters of the longest gap, between a half and a whole bit: 18 gives 9
  // + 4 = 13, which separates 9 from 18. Gaps above the limit are pauses and teach nothing.
  if (longest <= kLongestBitSamples && longest > s.peakInterval) {
    s.peakInterval = longest;
    s.longThreshold = longest / 2 + longest / 4;
  } else if (s.peakInterval >= 6) {
    // The peak decays while the threshold stays, so a later, shorter bit length can take over: 18
    // falls to 15, and the next gap of 16 or more sets both anew.
    s.peakInterval -= s.peakInterval / 8 + 1;
  }
  // Counts from the start of the sync word, which ends the frame as HandleBit numbers it: bit
  // count 64 becomes 0, and 0 becomes 16.
  s.bitPosition = s.bitCount >= 64 ? s.bitCount - 64 : s.bitCount + 16;
  s.frameFraction = s.bitPosition * 0.0125f;

  if (!frameBegan) {
    // 45 ms is slightly more than the longest frame, about 41.7 ms at 24 per second.
    if (s.locked && t > s.lastPublished && t - s.lastPublished > kLostFrameNs) {
      LogLine("lost TC input");
      s.locked = 0;
      s.measuring = 0;
      s.lockCountdown = 2;
      s.droppedFrames = 0;
    }
  } else if (s.assembled) {
    // Only a frame whose fields were all read is checked: the first sync word
    // after start-up or a drop-out ends no frame.
    s.assembled = 0;
    FrameCompleted(s, t);
  }

  LtcTimecodeRecord copy;
  {
    std::lock_guard guard(s.lock);
    s.shared.locked = s.locked;
    s.shared.settling = s.settle != 0;
    s.shared.droppedFrames = s.droppedFrames;
    s.shared.lockCount = s.lockCount;
    s.shared.bitPosition = s.bitPosition;
    s.shared.frameFraction = s.frameFraction;
    copy = s.published;
  }
  // Called for each decoded buffer, new frame or not, and with the lock released, so a client may
  // read the state from its callback.
  if (LtcClient* client = s.client.load(std::memory_order_acquire)) client->newTimecodeValueSmpte(copy);
}

// Holds clockLock throughout because the last* fields and clockBase carry over from call to call.
// The decoder does not take that lock; it can wait here only for the brief copy under s.lock.
bool LtcGetCurrentTC(LtcDecoderState* state, LtcTimecodeRecord* out) {
  if (!state || !out) return false;
  LtcDecoderState& s = *state;
  std::lock_guard clockGuard(s.clockLock);
  LtcTimecodeRecord r;
  LtcDecoderState::Shared shared;
  {
    std::lock_guard guard(s.lock);
    r = s.published;
    shared = s.shared;
  }
  r.pulledDown = 0;
  const int64_t h = r.hours, m = r.minutes, sec = r.seconds, f = r.frames;
  int64_t count = 0;
  switch (r.rateCode) {
    case kLtcRate24:
      count = h * 86400 + m * 1440 + sec * 24 + f;
      r.nsPerFrame = 41666666.666666664;
      r.framesPerNs = 2.4e-8;
      // Halfway between 23.976 and 24: a measured rate below it means the 24-count timecode runs
      // slow by 1000/1001.
      r.pulledDown = r.measuredRate < 23.988;
      break;
    case kLtcRate25:
      count = h * 90000 + m * 1500 + sec * 25 + f;
      r.nsPerFrame = 40000000;
      r.framesPerNs = 2.5e-8;
      break;
    case kLtcRate30:
      count = h * 108000 + m * 1800 + sec * 30 + f;
      r.nsPerFrame = 33333333.333333332;
      r.framesPerNs = 3e-8;
      r.pulledDown = r.measuredRate < 29.985;
      break;
    case kLtcRate2997Drop: {
      const int64_t labels = h * 108000 + m * 1800 + sec * 30 + f;
      // Takes out two labels for each minute except every tenth: 00:01:00:02 is label 1802 and
      // becomes 1800, right after 1799 for 00:00:59:29.
      count = labels - 2 * (labels / 1800 - labels / 18000);
      r.nsPerFrame = 33366666.666666668;
      r.framesPerNs = 2.997002997002997e-8;
      if (r.measuredRate > 29.985) r.rateCode = kLtcRate30Drop;
      break;
    }
    default:
      r.nsPerFrame = 33333333.333333332;
      r.framesPerNs = 3e-8;
      break;
  }
  const uint64_t now = HostTimeNs();
  // The sync time may lie slightly ahead of now, and the unsigned difference would then wrap, so
  // the order is tested first.
  r.stale = now > r.syncHostTime && now - r.syncHostTime > kStaleNs;
  r.locked = shared.locked;
  r.settling = shared.settling;
  r.droppedFrames = shared.droppedFrames;
  r.relocked = 0;
  r.frameTime = s.lastFrameTime;
  r.adjustedTime = s.lastAdjusted;
  r.elapsedTime = s.lastElapsed;
  r.clockEpoch = s.lastEpoch;
  r.lockHostTime = s.lockHostTime;
  // While unlocked, or when the same frame is asked for again, the clock values saved by the last
  // new frame are returned unchanged.
  if (shared.locked && count != s.lastReturnedCount) {
    s.lastReturnedCount = count;
    const uint64_t frameTime =
        r.nsPerFrame != 0 ? static_cast<uint64_t>(count * r.nsPerFrame) : static_cast<uint64_t>(count);
    const uint64_t adjusted = r.pulledDown ? frameTime * 1001 / 1000 : frameTime;
    r.relocked = shared.lockCount != s.lockCountAcknowledged;
    if (r.relocked) {
      // The elapsed time continues across a relock, to a whole frame.
      const double wholeFrames = std::floor(s.lastElapsed / r.nsPerFrame);
      // Chosen so that adjusted minus clockBase equals the old elapsed time cut to whole frames.
      // The first lock starts from the initial 1000 s, which is 25000 frames at 25 per second.
      s.clockBase = static_cast<int64_t>(adjusted) - static_cast<int64_t>(wholeFrames * r.nsPerFrame);
      s.lockHostTime = r.syncHostTime;
      s.lockCountAcknowledged = shared.lockCount;
      r.lockHostTime = s.lockHostTime;
    }
    const int64_t elapsed = static_cast<int64_t>(adjusted) - s.clockBase;
    s.lastFrameTime = frameTime;
    s.lastAdjusted = adjusted;
    s.lastElapsed = static_cast<uint64_t>(elapsed);
    // The host time at which elapsed time would be zero; the conversions below add or subtract it.
    s.lastEpoch = r.syncHostTime - static_cast<uint64_t>(elapsed);
    r.frameTime = s.lastFrameTime;
    r.adjustedTime = s.lastAdjusted;
    r.elapsedTime = s.lastElapsed;
    r.clockEpoch = s.lastEpoch;
    r.bitPosition = shared.bitPosition;
    r.frameFraction = shared.frameFraction;
  }
  *out = r;
  return true;
}

float LtcAudioLevel(const LtcDecoderState& s) {
  const uint64_t last = s.lastDecodeTime.load(std::memory_order_relaxed);
  const uint64_t now = HostTimeNs();
  // A level older than two seconds, or none yet, is reported as 0.
  if (!last || now < last || now - last > kLevelFreshNs) return 0;
  return s.levelDb.load(std::memory_order_relaxed);
}

// The time is counted in published frames, and a new value takes effect at the next unlocked
// frame.
void SetLtcErrorDecayTime(int frames) {
  gErrorDecayFrames.store(frames);
}
void SetLtcOpenAllHours(bool open) {
  gHoursTensMask.store(open ? 15 : 3);
}

// ---- The sampled copy ----

namespace {
std::mutex gGlobalMutex;
LtcTimecodeRecord gGlobal;
std::atomic<bool> gGlobalValid{false};
std::atomic<bool> gReaderExists{false};

LtcTimecodeRecord CopyGlobal() {
  std::lock_guard guard(gGlobalMutex);
  return gGlobal;
}
}  // namespace

// Clears the record before raising gReaderExists, so that conversions do not begin with an epoch
// left by an earlier reader.
void MarkLtcReaderCreated() {
  {
    std::lock_guard guard(gGlobalMutex);
    gGlobal = LtcTimecodeRecord{};
  }
  gGlobalValid = false;
  gReaderExists = true;
}

void MarkLtcReaderGone() {
  gReaderExists = false;
  gGlobalValid = false;
}

// The record is stored even when unlocked, with only the valid flag telling the difference. A null
// state leaves the old record and clears the flag.
bool LtcSampleTC(LtcDecoderState* state) {
  LtcTimecodeRecord r;
  const bool ok = LtcGetCurrentTC(state, &r) && r.locked;
  if (state) {
    std::lock_guard guard(gGlobalMutex);
    gGlobal = r;
  }
  gGlobalValid = ok;
  return ok;
}

LtcTimecodeRecord GlobalLtcTimecode() {
  return CopyGlobal();
}
bool GlobalLtcTimecodeValid() {
  return gGlobalValid;
}
bool LtcReaderExists() {
  return gReaderExists;
}

// Rounds a host time down to a frame boundary counted from the epoch: at 25 per second, 90 ms
// after it becomes 80 ms. The signed difference lets times before the epoch round down as well.
uint64_t ScaleTimeToTimecodeClock(uint64_t t) {
  if (!gReaderExists || !gGlobalValid) return t;
  const LtcTimecodeRecord r = CopyGlobal();
  if (r.framesPerNs == 0 || r.nsPerFrame <= 0) return t;
  const double since = static_cast<double>(static_cast<int64_t>(t - r.clockEpoch));
  const double frames = std::floor(since / r.nsPerFrame);
  return r.clockEpoch + static_cast<uint64_t>(static_cast<int64_t>(frames * r.nsPerFrame));
}

// Carries the last frame's time forward from its sync word: 10 ms after the sync gives that
// frame's time plus 10 ms. Without valid timecode the result is 0.
uint64_t LtcTimecodeNsAtHostTime(uint64_t t) {
  if (!gGlobalValid) return 0;
  const LtcTimecodeRecord r = CopyGlobal();
  return t - r.syncHostTime + r.frameTime;
}

uint64_t LtcTimecodeNsAtHostTimeIfReader(uint64_t t) {
  return gReaderExists ? LtcTimecodeNsAtHostTime(t) : 0;
}

// Needs a reader but not valid timecode: unlocked samples repeat the last epoch, so the mapping
// holds through a drop-out. HostTimeToLtcClock is the inverse while the epoch stays the same.
uint64_t LtcClockToHostTime(uint64_t t) {
  return gReaderExists ? t + CopyGlobal().clockEpoch : t;
}
uint64_t HostTimeToLtcClock(uint64_t t) {
  return gReaderExists ? t - CopyGlobal().clockEpoch : t;
}

// Stretches the distance from base, not t itself: one second after base becomes 1.001 s. The
// signed difference also handles times before base.
uint64_t ApplyLtcPulldown(uint64_t t, uint64_t base) {
  if (!gGlobalValid) return t;
  if (!CopyGlobal().pulledDown) return t;
  const int64_t since = static_cast<int64_t>(t - base);
  return base + static_cast<uint64_t>(since * 1001 / 1000);
}

uint64_t LtcClockEpoch() {
  return CopyGlobal().clockEpoch;
}
