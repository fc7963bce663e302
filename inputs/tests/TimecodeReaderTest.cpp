/*
 * Checks the timecode reader from audio input to the process-wide timecode record, using generated
 * WAV files in place of a sound card. Each file carries silence on one channel and timecode on the
 * other, and plays in real time through a "file:" device, so tests poll with deadlines shorter
 * than the recording. Results are read from the reader itself, from a client it calls, and from
 * global state that the fixture clears around each test. Failing, absent and "None" inputs and the
 * device list are covered too.
 */
#include "inputs/TimecodeReader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/HostTime.h"
#include "inputs/AudioDevices.h"
#include "inputs/timecode/NetworkTimecode.h"
#include "inputs/timecode/tests/LtcSignal.h"
#include "platform/NotificationCenter.h"
#include "testkit/TempDir.h"

namespace {

// A stereo WAV file: silence on channel 0, the timecode on channel 1.
std::string WriteLtcWav(const testkit::TempDir& dir, const std::string& name,
                        const ltctest::SignalParams& params) {
  const std::vector<float> ltc = ltctest::MakeLtcSignal(params);
  std::vector<float> interleaved(ltc.size() * 2, 0.0f);
  // Sample i of the timecode lands at 2 * i + 1, so sample 3 goes to index 7; the even indexes
  // keep their zeros and form the silent channel.
  for (size_t i = 0; i < ltc.size(); ++i) interleaved[2 * i + 1] = ltc[i];
  const std::string path = (dir / name).string();
  SF_INFO info{};
  info.samplerate = static_cast<int>(params.sampleRate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr);
  // The count is in frames of two samples, so it is the length of the mono signal and not of the
  // interleaved buffer.
  sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(ltc.size()));
  sf_close(f);
  return path;
}

// The count is atomic because calls arrive while the test thread sleeps or polls it.
class CountingClient : public LtcClient {
 public:
  void newTimecodeValueSmpte(const LtcTimecodeRecord&) override { ++calls; }
  std::atomic<int> calls{0};
};

// A fixed sleep, for when there is no condition to poll, such as showing that no call arrives.
void WaitFor(std::chrono::milliseconds ms) {
  std::this_thread::sleep_for(ms);
}

// The file device runs in real time: poll rather than guess how long a busy
// machine takes.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

class TimecodeReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetNetworkTimecodeState(); }
  void TearDown() override {
    // The shared reader goes before the state is reset, so it cannot write to the state
    // afterwards. The temporary folder is a member and outlives this call, so the file is still
    // there while the reader stops.
    ShutdownTimecodeReader();
    ResetNetworkTimecodeState();
  }
  testkit::TempDir dir_;
};

TEST_F(TimecodeReaderTest, FileDeviceFeedsTheReaderAndTheTimecodeRecord) {
  const std::string wav = WriteLtcWav(dir_, "tc25.wav", {.fps = 25, .hours = 10, .durationSeconds = 4});
  StartTimecodeReader("file:" + wav);
  ZeloTimecodeReader* reader = SharedTimecodeReader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->input().audioError(), 0);
  reader->setChannel(1);

  // The reader's lock and the global record are both awaited, since the checks below read both.
  // The limit stays under the file's 4 seconds, after which the lock goes.
  ASSERT_TRUE(WaitUntil([&] { return reader->timecodeValid() && GetTimecodeInput().rateCode == 25; },
                        std::chrono::milliseconds(3800)));
  LtcTimecodeRecord r;
  ASSERT_TRUE(reader->getCurrentTC(&r));
  EXPECT_EQ(r.rateCode, kLtcRate25);
  EXPECT_EQ(r.hours, 10);
  EXPECT_LT(reader->audioLevel(), 0);

  // The client sampled the clock and handed the record on.
  ASSERT_TRUE(GlobalLtcTimecodeValid());
  const TimecodeInputRecord in = GetTimecodeInput();
  EXPECT_EQ(in.rateCode, 25);
  // Ten hours are 36000 seconds, here in nanoseconds.
  EXPECT_GE(in.time, 36000ull * 1'000'000'000ull);
  EXPECT_NE(in.arrival, 0u);
  const LtcTimecodeRecord g = GlobalLtcTimecode();
  // A time 305 ms after the epoch, at 40 ms a frame, must come back as 280 ms, the start of frame
  // 7. The 25 ms offset is past the middle of the frame, so rounding to the nearest frame would
  // give frame 8 and fail.
  const uint64_t t = g.clockEpoch + 7 * 40'000'000ull + 25'000'000;
  EXPECT_NEAR(static_cast<double>(ScaleTimeToTimecodeClock(t)),
              static_cast<double>(g.clockEpoch + 7 * 40'000'000ull), 2);

  // The file ends: the device goes on with silence and the lock is lost.
  testing::internal::CaptureStdout();
  const bool lost = WaitUntil([&] { return !reader->timecodeValid(); }, std::chrono::milliseconds(4000));
  WaitFor(std::chrono::milliseconds(50));
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(lost);
  EXPECT_NE(log.find("lost TC input"), std::string::npos);
  reader->sampleTC();
  // Without a lock the same time comes back unchanged.
  EXPECT_EQ(ScaleTimeToTimecodeClock(t), t);
}

TEST_F(TimecodeReaderTest, DropFrameFileCountsTheMinute) {
  // The signal starts at 00:02:57, so it crosses into minute 3 after about three of its six
  // seconds.
  const std::string wav = WriteLtcWav(
      dir_, "tc2997.wav",
      {.fps = 29.97, .standard = LTC_TV_525_60, .minutes = 2, .seconds = 57, .durationSeconds = 6});
  ZeloTimecodeReader reader;
  reader.setChannel(1);
  reader.selectAudioInput("file:" + wav);
  LtcTimecodeRecord r;
  ASSERT_TRUE(
      WaitUntil([&] { return reader.getCurrentTC(&r) && r.locked && r.minutes == 3 && r.seconds >= 1; },
                std::chrono::milliseconds(5800)));
  EXPECT_TRUE(r.locked);
  EXPECT_EQ(r.minutes, 3);
  EXPECT_EQ(r.rateCode, kLtcRate2997Drop);
  // Drop-frame counting skips two frame numbers at this minute change. The count covers only the
  // change that was played; counted from hour zero, minutes 1, 2 and 3 would give 6.
  EXPECT_EQ(r.droppedFrames, 2);
  // One frame lasts 1001/30000 of a second.
  EXPECT_EQ(r.nsPerFrame, 33366666.666666668);
}

TEST_F(TimecodeReaderTest, MissingChannelFileAndNoneDecodeNothing) {
  const std::string wav = WriteLtcWav(dir_, "short.wav", {.fps = 25, .durationSeconds = 0.5});
  CountingClient client;
  {
    ZeloTimecodeReader reader;
    reader.setClient(&client);
    reader.setChannel(5);  // the file has two channels
    reader.selectAudioInput("file:" + wav);
    WaitFor(std::chrono::milliseconds(300));
    EXPECT_EQ(client.calls, 0);
    // Channel 0 exists but holds silence, so the calls awaited here show that the channel is being
    // read, not that timecode was found.
    reader.setChannel(0);
    EXPECT_TRUE(WaitUntil([&] { return client.calls > 0; }, std::chrono::milliseconds(2000)));
    // The client is detached before the reader is destroyed at the end of this block.
    reader.setClient(nullptr);
  }

  ZeloTimecodeReader reader;
  testing::internal::CaptureStdout();
  reader.selectAudioInput("file:" + (dir_ / "absent.wav").string());
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reader.input().audioError(), -1);
  EXPECT_NE(log.find("AudioInput 'file:"), std::string::npos);
  reader.stop();  // a failed unit is left alone

  reader.selectAudioInput("None");
  reader.start();
  EXPECT_EQ(reader.input().uid(), "None");
  EXPECT_FALSE(reader.sampleTC());
  EXPECT_EQ(ScaleTimeToTimecodeClock(12345), 12345u);
}

TEST_F(TimecodeReaderTest, DeviceListAndChoices) {
  const zelo::Value list = GetAudioDeviceList(false);
  ASSERT_TRUE(list.isArray());
  for (const zelo::Value& d : *list.asArray()) {
    // PortAudio's devices: host API ":" name, and no manufacturer of their own.
    const std::string uid = d.find("deviceUID")->stringValue();
    // Only the first colon separates host API from name, because a device name may contain colons
    // itself.
    ASSERT_NE(uid.find(':'), std::string::npos);
    EXPECT_EQ(uid.substr(uid.find(':') + 1), d.find("deviceName")->stringValue());
    const std::string maker = d.find("deviceManufacturer")->stringValue();
    EXPECT_TRUE(maker == "????" || maker == "Blackmagic") << maker;
  }
  ZeloTimecodeReader reader;
  const auto [titles, selected] = reader.loadInputChoices("no such device");
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles[0], "None");
  // An unknown device falls back to entry 0, "None", and so does an index one past the end of the
  // list.
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(reader.uidForChoice(0), "None");
  EXPECT_EQ(reader.uidForChoice(static_cast<int>(titles.size())), "None");
  EXPECT_EQ(GetAudioDeviceNameForUID("None", false), "None");

  // A list change with a stand-in device selected keeps it.
  const std::string wav = WriteLtcWav(dir_, "list.wav", {.fps = 25, .durationSeconds = 0.2});
  reader.selectAudioInput("file:" + wav);
  zelo::NotificationCenter::defaultCenter().post(kAudioDeviceListChangedNotification);
  EXPECT_EQ(reader.input().uid(), "file:" + wav);
}

}  // namespace
