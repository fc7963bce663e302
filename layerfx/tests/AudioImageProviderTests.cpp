// Audio images: their pictures, the consumers that start and stop the
// capture, and a sine captured through the live inputs' "file:" device.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "inputs/AudioInput.h"
#include "layerfx/AudioImageProvider.h"
#include "platform/imagefilter/Image.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace {

using zelo::ZeloAudioImageProvider;
namespace ifx = zelo::ifx;
using Clock = std::chrono::steady_clock;

// The pixels of a memory image, host side (no GPU needed).
const float* Floats(const ifx::Image& image) {
  // Nothing is copied: the pointer leads to the image's own data, so callers keep the image in a
  // named variable while they read from it.
  const auto& n = image.node();
  EXPECT_EQ(n->kind, ifx::ImageNode::Kind::Memory);
  EXPECT_EQ(n->format, ifx::MemoryFormat::RGBAF32);
  return static_cast<const float*>(n->data);
}

// A capture the test drives: it counts starts and stops and feeds samples on demand.
struct FakeCapture : zelo::AudioImageCapture {
  // Held by the test and by the capture together, so the counts can still be read after the
  // provider has let its capture go.
  struct Shared {
    std::mutex mutex;
    int starts = 0, stops = 0;
    zelo::AudioSampleSink sink = nullptr;
    void* user = nullptr;
  };
  explicit FakeCapture(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  // Reports success and a rate of 48000 Hz, and notes the sink without calling it.
  int initialize(const std::string&, zelo::AudioSampleSink sink, void* user, double* rate) override {
    std::lock_guard lock(shared->mutex);
    shared->sink = sink;
    shared->user = user;
    *rate = 48000;
    return 0;
  }
  int start() override {
    std::lock_guard lock(shared->mutex);
    ++shared->starts;
    return 0;
  }
  void stop() override {
    std::lock_guard lock(shared->mutex);
    ++shared->stops;
    // Once stopped, the fake forgets the sink, so it holds no way back into a provider that may be
    // gone.
    shared->sink = nullptr;
  }
  std::shared_ptr<Shared> shared;
};
// Reads under the lock, because a delayed stop can run while the test thread is polling.
int Starts(FakeCapture::Shared& s) {
  std::lock_guard lock(s.mutex);
  return s.starts;
}
int Stops(FakeCapture::Shared& s) {
  std::lock_guard lock(s.mutex);
  return s.stops;
}

class AudioImages : public ::testing::Test {
 protected:
  // The factory is program-wide. Left in place, it would hand a fake to the tests that count on
  // having no capture.
  void TearDown() override { zelo::SetAudioImageCaptureFactory({}); }
  std::shared_ptr<FakeCapture::Shared> useFake() {
    auto shared = std::make_shared<FakeCapture::Shared>();
    // Each capture made here shares the one struct, so starts add up across captures: a restart
    // shows as 2.
    zelo::SetAudioImageCaptureFactory([shared] { return std::make_unique<FakeCapture>(shared); });
    return shared;
  }
};

TEST_F(AudioImages, PicturesBeforeAudioAndAfter) {
  ZeloAudioImageProvider provider;
  const ifx::Image wave = provider.copyLatestCIImageForAudioType(1);
  const ifx::Image fft = provider.copyLatestCIImageForAudioType(2);
  const ifx::Image level = provider.copyLatestCIImageForAudioType(4);
  // 1, 2 and 4 each name one picture; a sum such as 3 gives no image instead of a mixture.
  EXPECT_FALSE(provider.copyLatestCIImageForAudioType(3));
  EXPECT_FALSE(provider.copyLatestCIImageForAudioType(0));
  ASSERT_TRUE(wave && fft && level);
  // The waveform and the spectrum have one row per channel, the level one pixel per channel.
  EXPECT_EQ(wave.extent(), (ifx::Rect{0, 0, 1024, 2}));
  EXPECT_EQ(fft.extent(), (ifx::Rect{0, 0, 512, 2}));
  EXPECT_EQ(level.extent(), (ifx::Rect{0, 0, 2, 1}));
  EXPECT_EQ(level.node()->format, ifx::MemoryFormat::RGBA8);
  // Silence: a mid-grey waveform, a black spectrum and level.
  const float* w = Floats(wave);
  const float* f = Floats(fft);
  // Four floats make a pixel, so i * 4 is its red. Samples of -1 to 1 are drawn as 0 to 1, which
  // puts silence at 0.5.
  for (int i = 0; i < 1024 * 2; ++i) ASSERT_EQ(w[i * 4], 0.5f) << i;
  for (int i = 0; i < 512 * 2; ++i) ASSERT_EQ(f[i * 4], 0.0f) << i;
  const auto* l = static_cast<const uint8_t*>(level.node()->data);
  EXPECT_EQ(l[0], 0);
  EXPECT_EQ(l[3], 255);
  EXPECT_FALSE(ZeloAudioImageProvider::newCIImageWithRGBAFloats(nullptr, 4, 4));
  const float one[4] = {1, 1, 1, 1};
  EXPECT_FALSE(ZeloAudioImageProvider::newCIImageWithRGBAFloats(one, 0, 1));

  // Samples in: left at full positive, right silent (one channel feeds both).
  std::vector<float> left(4096, 1.0f), right(4096, 0.0f);
  const float* both[2] = {left.data(), right.data()};
  // The vectors hold just 4096 samples although 5000 are announced, so the limit also keeps the
  // provider from reading past their end. Raise it only together with their size.
  provider.renderAudioInput(5000, both, 2);  // at most 4096 of one buffer are kept
  float l2[8], r2[8];
  provider.copyLatestLeft(l2, r2, 8);
  EXPECT_EQ(l2[7], 1.0f);
  EXPECT_EQ(r2[7], 0.0f);
  const ifx::Image waveImage = provider.newWaveformImage();
  const float* waveNow = Floats(waveImage);
  // The newest sample is at the right end: pixel 1023 of row 0, and pixel 1024 + 1023 for row 1.
  EXPECT_EQ(waveNow[(1023) * 4], 1.0f);         // row 0: left
  EXPECT_EQ(waveNow[(1024 + 1023) * 4], 0.5f);  // row 1: right
  const ifx::Image levelImage = provider.newLevelImage();
  const auto* levelNow = static_cast<const uint8_t*>(levelImage.node()->data);
  // The silent picture above left the level at 0. One step towards 1 gives 0.35, and 0.35 x 255 =
  // 89.25 rounds to 89.
  EXPECT_EQ(levelNow[0], uint8_t(std::lround(0.35 * 255)));  // rising: 35 % of the way
  EXPECT_EQ(levelNow[4], 0);
  const float* mono[1] = {left.data()};
  // 16 samples are enough to replace the 8 newest read back; the right channel was 0 before and
  // must now follow the left.
  provider.renderAudioInput(16, mono, 1);
  provider.copyLatestLeft(l2, r2, 8);
  EXPECT_EQ(r2[7], 1.0f);
}

TEST_F(AudioImages, ConsumersStartAndStopTheCapture) {
  auto fake = useFake();
  // A short delay in place of the shared provider's 3 s keeps the test quick.
  ZeloAudioImageProvider provider(std::chrono::milliseconds(300));
  provider.addConsumerMask(0);
  EXPECT_FALSE(provider.audioRunning());
  provider.addConsumerMask(zelo::kAudioImageFFT);
  // Consumers are counted per bit: the second one starts nothing, but it takes a second removal to
  // clear the bit.
  provider.addConsumerMask(zelo::kAudioImageFFT);
  EXPECT_TRUE(provider.audioRunning());
  EXPECT_EQ(Starts(*fake), 1);
  provider.removeConsumerMask(zelo::kAudioImageFFT);
  EXPECT_EQ(provider.activeMask(), zelo::kAudioImageFFT);
  provider.removeConsumerMask(zelo::kAudioImageFFT);
  // The mask drops at once; just the stop of the capture is delayed, so audio is still running
  // here.
  EXPECT_EQ(provider.activeMask(), 0u);
  // A consumer back within the delay cancels the stop: twice the delay
  // later (a wait for something that must not happen) it still runs.
  provider.addConsumerMask(zelo::kAudioImageLevel);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(provider.audioRunning());
  EXPECT_EQ(Stops(*fake), 0);
  provider.removeConsumerMask(zelo::kAudioImageLevel);
  provider.removeConsumerMask(zelo::kAudioImageLevel);  // never below 0
  EXPECT_TRUE(testkit::WaitFor([&] { return !provider.audioRunning(); }));
  EXPECT_EQ(Stops(*fake), 1);
  // "None" captures nothing.
  provider.setPreferredInputDeviceUID("None");
  // The consumer is registered although nothing starts, and that registration lets the device
  // change below start the capture.
  provider.addConsumerMask(zelo::kAudioImageWaveform);
  EXPECT_FALSE(provider.audioRunning());
  provider.setPreferredInputDeviceUID("");
  EXPECT_EQ(provider.copyPreferredInputDeviceUID(), "Default");
  EXPECT_TRUE(provider.audioRunning());  // a device change starts an active provider
  // 2 and not 3: the consumer that came back within the delay reused the running capture, and
  // "None" made no start.
  EXPECT_EQ(Starts(*fake), 2);
  provider.removeConsumerMask(zelo::kAudioImageWaveform);
}

// The shared provider waits 3 s before it stops, and says so.
TEST_F(AudioImages, TheLastConsumerStopsTheCaptureThreeSecondsLater) {
  auto fake = useFake();
  // This provider outlives the test, so the consumer added here has to be removed again and the
  // stop awaited before the fake goes.
  auto& provider = ZeloAudioImageProvider::sharedProvider();
  provider.addConsumerMask(zelo::kAudioImageWaveform);
  ASSERT_TRUE(provider.audioRunning());
  testing::internal::CaptureStdout();
  // Taken before the removal, so the measured time covers the whole delay; the bound of 2900 ms
  // leaves a little room below 3 s.
  const auto left = Clock::now();
  provider.removeConsumerMask(zelo::kAudioImageWaveform);
  EXPECT_TRUE(testkit::WaitFor([&] { return !provider.audioRunning(); }));
  const auto waited = Clock::now() - left;
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_NE(log.find("ZeloAudioImageProvider: stopped audio input"), std::string::npos) << log;
}

TEST_F(AudioImages, WithoutACaptureTheProviderStaysIdle) {
  ZeloAudioImageProvider provider;
  testing::internal::CaptureStdout();
  // With no factory set there is nothing to start: the provider logs that and stays idle.
  provider.addConsumerMask(zelo::kAudioImageFFT);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(provider.audioRunning());
  EXPECT_NE(log.find("ZeloAudioImageProvider: HALOutput component not found"), std::string::npos) << log;
  provider.removeConsumerMask(zelo::kAudioImageFFT);
}

// The live inputs' capture unit, as the program wires it.
class UnitCapture : public zelo::AudioImageCapture {
 public:
  // The device and the sink are set before setUp. The rate is written even when setUp fails, so
  // the caller has to go by the returned code.
  int initialize(const std::string& uid, zelo::AudioSampleSink sink, void* user, double* rate) override {
    unit_.setDevice(uid == "Default" ? std::nullopt : std::optional<std::string>(uid));
    unit_.setSampleSink(sink, user);
    const int err = unit_.setUp();
    *rate = unit_.sampleRate();
    return err;
  }
  int start() override { return unit_.start(); }
  void stop() override { unit_.stop(); }

 private:
  SmpteInputUnit unit_;
};

TEST_F(AudioImages, AThousandHertzSinePeaksInBin21) {
  testkit::TempDir dir;
  const std::string path = (dir / "sine.wav").string();
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  // Four seconds of two interleaved channels, so that the sine lasts while the window fills.
  std::vector<float> frames(48000 * 2 * 4);
  for (size_t i = 0; i < frames.size() / 2; ++i)
    frames[i * 2] = frames[i * 2 + 1] = float(0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / 48000));
  // The count is in frames, not floats: half the vector's size.
  sf_writef_float(f, frames.data(), sf_count_t(frames.size() / 2));
  // Closed before the capture opens the same path, so that the file is complete on disk.
  sf_close(f);

  zelo::SetAudioImageCaptureFactory([] { return std::make_unique<UnitCapture>(); });
  ZeloAudioImageProvider provider;
  provider.setPreferredInputDeviceUID("file:" + path);
  provider.addConsumerMask(zelo::kAudioImageFFT);
  ASSERT_TRUE(provider.audioRunning());
  // A whole window of the sine in.
  float l[1024], r[1024];
  ASSERT_TRUE(testkit::WaitFor([&] {
    provider.copyLatestLeft(l, r, 1024);
    double energy = 0;
    for (int i = 0; i < 64; ++i) energy += double(l[i]) * l[i] + double(r[i]) * r[i];
    // A sine of amplitude 0.5 has a mean square of 0.125; over 64 samples of two channels that is
    // about 16. Silence at the start of the window stays below 10 and keeps the wait going.
    return energy > 10;  // the oldest samples of the window are sine too
  }));
  const ifx::Image spectrumImage = provider.newFFTImage();
  const float* spectrum = Floats(spectrumImage);
  int peak = 0;
  for (int i = 1; i < 512; ++i)
    if (spectrum[i * 4] > spectrum[peak * 4]) peak = i;
  EXPECT_EQ(peak, 21);
  EXPECT_GT(spectrum[21 * 4], 0.5f);
  EXPECT_EQ(spectrum[(512 + 21) * 4], spectrum[21 * 4]);  // the right channel is the same sine
  // Stopping prints a log line; it is caught and dropped, as this test does not check it.
  testing::internal::CaptureStdout();
  provider.stopAudioCapture();
  testing::internal::GetCapturedStdout();
  provider.removeConsumerMask(zelo::kAudioImageFFT);
}

}  // namespace
