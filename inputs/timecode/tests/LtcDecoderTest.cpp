/*
 * Runs the LTC decoder on generated audio and checks rate detection, locking, the published record
 * and the timecode clock. Feeder cuts a signal into buffers, moves the fake host clock to the
 * start of each one, decodes it and then calls an optional hook, through which tests watch the
 * state change over time. The fixture installs the fake clock and afterwards resets the
 * process-wide switches and reader mark, so the tests do not depend on their order.
 */
#include "inputs/timecode/LtcDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "core/HostTime.h"
#include "inputs/timecode/TimecodeSettings.h"
#include "inputs/timecode/tests/LtcSignal.h"

namespace {

constexpr uint32_t kBuffer = 512;
constexpr double kRate = 48000;

// The host clock the decoder's freshness tests read.
std::atomic<uint64_t> gFakeNow{1'000'000'000};
uint64_t FakeTicks() {
  return gFakeNow.load();
}

class CountingClient : public LtcClient {
 public:
  void newTimecodeValueSmpte(const LtcTimecodeRecord& r) override {
    ++calls;
    last = r;
  }
  int calls = 0;
  LtcTimecodeRecord last;
};

// Feeds samples in 512-sample buffers with the host time of each buffer's
// first sample; the host clock follows the signal.
struct Feeder {
  LtcDecoderState state;
  uint64_t start = 5'000'000'000;
  // Never reset, so several feed() calls on one Feeder form a single continuous stream in time.
  uint64_t fed = 0;  // samples so far
  std::function<void(Feeder&)> afterBuffer;

  // Nanoseconds on the fake clock: sample 512 lies 512 / 48000 s, or 10,666,666 ns, after start.
  uint64_t timeAt(uint64_t sample) const {
    return start + static_cast<uint64_t>(static_cast<double>(sample) * 1e9 / kRate);
  }
  void feed(const std::vector<float>& samples) {
    for (size_t at = 0; at < samples.size(); at += kBuffer) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBuffer, samples.size() - at));
      const float* channels[1] = {samples.data() + at};
      const uint64_t t = timeAt(fed);
      // Set before decoding, so that the decoder sees a host time that matches the buffer it is
      // given.
      gFakeNow = t;
      DecodeLtcBuffer(n, channels, 1, state, t);
      fed += n;
      // The hook runs after fed has moved on, so fed is the end of the buffer just decoded.
      if (afterBuffer) afterBuffer(*this);
    }
  }
  LtcTimecodeRecord current() {
    LtcTimecodeRecord r;
    EXPECT_TRUE(LtcGetCurrentTC(&state, &r));
    return r;
  }
};

class LtcDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHostClockSource(nullptr, FakeTicks); }
  // These settings belong to the process and not to the fixture, so leaving them would change the
  // tests that follow.
  void TearDown() override {
    SetHostClockSource(nullptr, nullptr);
    SetShowTimecodeInfo(0);
    MarkLtcReaderGone();
  }
};

// Label of the frame completed when the decoder first locked.
struct LockWatch {
  bool wasLocked = false;
  std::vector<std::string> locks;
  void operator()(Feeder& f) {
    if (f.state.locked && !wasLocked) {
      char text[32];
      std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", f.state.hours, f.state.minutes, f.state.seconds,
                    f.state.frame);
      locks.push_back(text);
    }
    wasLocked = f.state.locked;
  }
};

TEST_F(LtcDecoderTest, CleanSignalDetectsRateAndLocksOnFourthFrame) {
  Feeder f;
  LockWatch watch;
  // Wrapped in a lambda because std::function stores a copy; given directly, the labels would land
  // in that copy and watch would stay empty.
  f.afterBuffer = [&](Feeder& fd) { watch(fd); };
  f.feed(ltctest::MakeLtcSignal({.fps = 25, .hours = 1, .durationSeconds = 4}));
  ASSERT_FALSE(watch.locks.empty());
  // Frame 00 has no sync word before it; 01 is a jump from count 0, 02 and 03
  // use up the countdown, 04 locks.
  EXPECT_EQ(watch.locks.front(), "01:00:00:04");
  EXPECT_TRUE(f.state.locked);
  const LtcTimecodeRecord r = f.current();
  EXPECT_EQ(r.rateCode, kLtcRate25);
  EXPECT_EQ(r.hours, 1);
  EXPECT_EQ(r.seconds, 3);
  EXPECT_EQ(r.nsPerFrame, 40'000'000);
  EXPECT_NEAR(r.measuredRate, 25.0, 0.05);
  EXPECT_FALSE(r.stale);
  // 01:00:00:00 is frame 3600 * 25 = 90000. At 01:00:03:24 the count is 90099, which at 40 ms each
  // is 3603.96 s.
  EXPECT_EQ(r.frameTime, static_cast<uint64_t>((90000 + 3 * 25 + r.frames) * 40'000'000ull));
  EXPECT_GE(r.bitPosition, 0);
  EXPECT_LT(r.bitPosition, 80);
}

TEST_F(LtcDecoderTest, DropFrameCountsDroppedLabelsExceptEveryTenthMinute) {
  Feeder minuteOne;
  // Starts four seconds before minute 1, so the signal ends just after the first skipped pair of
  // labels.
  minuteOne.feed(ltctest::MakeLtcSignal(
      {.fps = 29.97, .standard = LTC_TV_525_60, .seconds = 56, .durationSeconds = 6.5}));
  LtcTimecodeRecord r = minuteOne.current();
  EXPECT_TRUE(minuteOne.state.locked);
  EXPECT_EQ(r.minutes, 1);
  EXPECT_EQ(r.rateCode, kLtcRate2997Drop);
  EXPECT_EQ(r.droppedFrames, 2);
  // One pulled-down frame lasts 1.001 / 30 s.
  EXPECT_EQ(r.nsPerFrame, 33366666.666666668);

  Feeder minuteTen;
  minuteTen.feed(ltctest::MakeLtcSignal(
      {.fps = 29.97, .standard = LTC_TV_525_60, .minutes = 9, .seconds = 56, .durationSeconds = 6.5}));
  r = minuteTen.current();
  EXPECT_TRUE(minuteTen.state.locked);
  EXPECT_EQ(r.minutes, 10);
  EXPECT_EQ(r.droppedFrames, 0);
  // Real-time count: 10 minutes of 29.97 frames plus the seconds.
  const int64_t labels = 10 * 1800 + r.seconds * 30 + r.frames;
  // Two labels are skipped per minute except every tenth. At 10:00:02;00 there are 18060 labels
  // and 2 * (10 - 1) = 18 skipped ones, leaving 18042 real frames.
  EXPECT_EQ(r.frameTime,
            static_cast<uint64_t>((labels - 2 * (labels / 1800 - labels / 18000)) * r.nsPerFrame));
}

TEST_F(LtcDecoderTest, ThirtyAcrossMidnightIsOneCrossingWithoutError) {
  Feeder f;
  int unlocks = 0;
  bool locked = false;
  f.afterBuffer = [&](Feeder& fd) {
    if (locked && !fd.state.locked) ++unlocks;
    locked = fd.state.locked;
  };
  // Midnight comes three seconds in, which leaves time to lock before it and to run on for two
  // seconds after it.
  f.feed(ltctest::MakeLtcSignal({.fps = 30,
                                 .standard = LTC_TV_525_60,
                                 .hours = 23,
                                 .minutes = 59,
                                 .seconds = 57,
                                 .durationSeconds = 5}));
  EXPECT_TRUE(f.state.locked);
  EXPECT_EQ(f.state.midnightCount, 1);
  EXPECT_EQ(f.state.hours, 0);
  const LtcTimecodeRecord r = f.current();
  EXPECT_EQ(r.rateCode, kLtcRate30);
  EXPECT_EQ(r.midnightCount, 1);
  // The only unlock is at the first second change, before the rate is known.
  EXPECT_LE(unlocks, 1);
}

TEST_F(LtcDecoderTest, JumpBackTwoHoursUnlocksAndRelocksWithContinuingClock) {
  // Switches on the timecode diagnostics, whose text is searched for below; TearDown switches them
  // off again.
  SetShowTimecodeInfo(1);
  Feeder f;
  // The jump falls at a frame boundary in the middle of a buffer.
  std::vector<float> signal = ltctest::MakeLtcSignal({.fps = 25, .hours = 3, .durationSeconds = 3});
  const size_t jumpAt = signal.size();
  ltctest::AppendLtcSignal({.fps = 25, .hours = 1, .seconds = 3, .durationSeconds = 2}, signal);

  LockWatch watch;
  int relocksAfterJump = 0;
  uint64_t elapsedBefore = 0, elapsedAfterRelock = 0;
  f.afterBuffer = [&](Feeder& fd) {
    watch(fd);
    LtcTimecodeRecord r;
    // The result is ignored because the first buffers come before any timecode has been decoded.
    LtcGetCurrentTC(&fd.state, &r);
    // The reference value stops at least one full buffer before the jump, so the jump itself
    // cannot affect it.
    if (fd.fed + kBuffer <= jumpAt) {
      elapsedBefore = r.elapsedTime;
    } else if (r.relocked) {
      // Counts buffers whose record carries the flag. The expected total of one means it shows
      // once and does not stay set.
      ++relocksAfterJump;
      elapsedAfterRelock = r.elapsedTime;
    }
  };
  testing::internal::CaptureStdout();
  f.feed(signal);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("### diff is negative, going backwards!"), std::string::npos);
  EXPECT_NE(log.find("### diff is greater than one hour!"), std::string::npos);
  EXPECT_NE(log.find("### diff is greater than five mimutes"), std::string::npos);
  EXPECT_NE(log.find("### frame error"), std::string::npos);
  ASSERT_FALSE(watch.locks.empty());
  EXPECT_EQ(watch.locks.back(), "01:00:03:03");  // third frame in sequence after the jump
  EXPECT_EQ(relocksAfterJump, 1);
  EXPECT_TRUE(f.state.locked);
  // The clock goes on from where it was: at most a frame and a buffer's worth
  // of frames were lost at the jump, never two hours.
  EXPECT_GE(elapsedAfterRelock + 40'000'000, elapsedBefore - 40'000'000);
  // 200 ms is five frames at 25 fps, far less than the two hours of the jump.
  EXPECT_LE(elapsedAfterRelock, elapsedBefore + 200'000'000);
}

TEST_F(LtcDecoderTest, LostSignalUnlocksAfter45msAndSilenceRestartsRateDetection) {
  Feeder f;
  f.feed(ltctest::MakeLtcSignal({.fps = 25, .durationSeconds = 3}));
  ASSERT_TRUE(f.state.locked);
  ASSERT_EQ(f.state.detectedRate, 25);
  EXPECT_LT(LtcAudioLevel(f.state), 0);  // about -3 dBFS

  uint64_t unlockedAt = 0;
  f.afterBuffer = [&](Feeder& fd) {
    // Records the start time of the first buffer after which the lock is gone. Zero means not seen
    // yet, and subtracting kBuffer is exact because the silence consists of full buffers.
    if (!fd.state.locked && !unlockedAt) unlockedAt = fd.timeAt(fd.fed - kBuffer);
  };
  testing::internal::CaptureStdout();
  // Twenty buffers last about 213 ms, well past the 45 ms limit.
  f.feed(std::vector<float>(kBuffer * 20, 0.0f));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("lost TC input"), std::string::npos);
  ASSERT_NE(unlockedAt, 0u);
  EXPECT_GT(unlockedAt - f.state.lastPublished, 45'000'000u);
  // The loss can only be noticed when a buffer arrives, so one buffer length of 10.7 ms, rounded
  // up to 11, is allowed on top.
  EXPECT_LE(unlockedAt - f.state.lastPublished, 45'000'000u + 11'000'000u);
  EXPECT_EQ(f.state.detectedRate, 0);

  // Moves the clock by 2.1 s without feeding any samples, so the last level is out of date and 0
  // is expected.
  gFakeNow = gFakeNow + 2'100'000'000;
  EXPECT_EQ(LtcAudioLevel(f.state), 0);
}

TEST_F(LtcDecoderTest, ChannelBeyondTheDeviceIsNotDecoded) {
  Feeder f;
  CountingClient client;
  f.state.client = &client;
  // Channels count from 0, so 1 is just past the single channel that Feeder supplies.
  f.state.channel = 1;
  f.feed(ltctest::MakeLtcSignal({.fps = 25, .durationSeconds = 1}));
  EXPECT_EQ(client.calls, 0);
  EXPECT_EQ(f.state.bitCount, 0);
  EXPECT_FALSE(f.state.locked);

  f.state.channel = 0;
  f.feed(ltctest::MakeLtcSignal({.fps = 25, .durationSeconds = 1}));
  EXPECT_GT(client.calls, 0);
  DecodeLtcBuffer(kBuffer, nullptr, 1, f.state, f.timeAt(f.fed));
  const float* none[1] = {nullptr};
  // Taken after the call with a null channel array, so the comparison below covers only the null
  // channel pointer.
  const int before = client.calls;
  DecodeLtcBuffer(kBuffer, none, 1, f.state, f.timeAt(f.fed));
  EXPECT_EQ(client.calls, before);
}

TEST_F(LtcDecoderTest, DcOffsetStillDecodes) {
  Feeder f;
  f.feed(ltctest::MakeLtcSignal({.fps = 25, .hours = 2, .durationSeconds = 3, .dcOffset = 0.2f}));
  EXPECT_TRUE(f.state.locked);
  EXPECT_EQ(f.current().rateCode, kLtcRate25);
  EXPECT_EQ(f.current().hours, 2);
}

TEST_F(LtcDecoderTest, NoiseClippingAndNanNeverLock) {
  // The fixed seed repeats the same noise on each run with a given standard library.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> junk(kBuffer * 400);
  for (size_t i = 0; i < junk.size(); ++i) {
    junk[i] = u(rng);
    // The tests overlap and the last match wins: sample 0 meets all three and ends as negative
    // infinity.
    if (i % 97 == 0) junk[i] = std::numeric_limits<float>::quiet_NaN();
    if (i % 89 == 0) junk[i] = std::numeric_limits<float>::infinity();
    if (i % 83 == 0) junk[i] = -std::numeric_limits<float>::infinity();
  }
  Feeder f;
  f.feed(junk);
  EXPECT_FALSE(f.state.locked);
  f.feed(std::vector<float>(kBuffer * 40, 1.0f));  // clipped flat
  f.feed(std::vector<float>(kBuffer * 4, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(f.state.locked);
  // A zero sample count and an empty state are handled.
  const float* channels[1] = {junk.data()};
  DecodeLtcBuffer(0, channels, 1, f.state, f.timeAt(f.fed));
  EXPECT_FALSE(LtcGetCurrentTC(nullptr, nullptr));
}

TEST_F(LtcDecoderTest, TimecodeClockFollowsTheSampledReader) {
  const uint64_t t = 123'456'789'012;
  EXPECT_EQ(ScaleTimeToTimecodeClock(t), t);  // no reader

  Feeder f;
  MarkLtcReaderCreated();
  EXPECT_FALSE(LtcSampleTC(&f.state));  // nothing decoded
  EXPECT_EQ(ScaleTimeToTimecodeClock(t), t);
  EXPECT_EQ(LtcTimecodeNsAtHostTime(t), 0u);

  f.feed(ltctest::MakeLtcSignal({.fps = 25, .hours = 1, .durationSeconds = 3}));
  ASSERT_TRUE(LtcSampleTC(&f.state));
  const LtcTimecodeRecord r = GlobalLtcTimecode();
  // A host time 17 ms into the tenth 40 ms frame after the epoch. The scaled time should lose
  // those 17 ms and land on the frame start, within 2 ns of rounding.
  const uint64_t within = r.clockEpoch + 10 * 40'000'000ull + 17'000'000;
  const uint64_t scaled = ScaleTimeToTimecodeClock(within);
  EXPECT_NEAR(static_cast<double>(scaled), static_cast<double>(r.clockEpoch + 10 * 40'000'000ull), 2);
  // Between frames the timecode advances with host time one to one, so 5 ns after the sync point
  // adds 5 ns.
  EXPECT_EQ(LtcTimecodeNsAtHostTime(r.syncHostTime + 5), r.frameTime + 5);
  EXPECT_EQ(HostTimeToLtcClock(LtcClockToHostTime(77)), 77u);
  EXPECT_EQ(ApplyLtcPulldown(5000, 1000), 5000u);  // 25 fps is never pulled down

  // Without a reader the scaled time is the input again and the guarded query gives 0, although a
  // sample was taken earlier.
  MarkLtcReaderGone();
  EXPECT_EQ(ScaleTimeToTimecodeClock(within), within);
  EXPECT_EQ(LtcTimecodeNsAtHostTimeIfReader(within), 0u);
}

}  // namespace
