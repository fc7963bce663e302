#pragma once
// Audio as images for effects: a waveform strip (1024 x 2, float RGBA), a
// spectrum strip (512 x 2, float RGBA) and a two-pixel level meter (2 x 1,
// 8-bit RGBA); row 0 (pixel 0) the left channel, row 1 (pixel 1) the right,
// every pixel grey with alpha 1.
//
// ZeloAudioImageProvider is the one process-wide source. It captures stereo
// audio only while some effect asks for an audio image (consumer masks), into
// rings the audio thread fills, and builds an image on request on the
// effect's thread. The last consumer leaving stops the capture 3 s later
// unless another comes in between.
//
// The capture device is the live inputs' (inputs/ sits above this folder):
// the program registers a capture factory at start-up. Without one the
// provider stays idle and every image is built from silence.
//
// Threads: the audio thread writes the rings (relaxed atomic samples) and
// the write head (release); readers copy without a lock and retry once when
// the head moved meanwhile. Counters, masks, the device choice and resets
// take the provider's lock; starting and stopping take a lock of their own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/imagefilter/Image.h"

namespace zelo {

inline constexpr uint32_t kAudioImageWaveform = 1;
inline constexpr uint32_t kAudioImageFFT = 2;
inline constexpr uint32_t kAudioImageLevel = 4;
inline constexpr int kAudioWaveformWidth = 1024;
inline constexpr int kAudioFFTSize = 1024;
inline constexpr int kAudioFFTBins = 512;
inline constexpr int kAudioLevelSamples = 2048;
inline constexpr uint32_t kAudioRingSize = 32768;       // samples a channel (a power of two)
inline constexpr uint32_t kAudioCallbackFrames = 4096;  // at most this much of one buffer is kept
inline constexpr double kAudioImageRate = 48000.0;

// Planar float samples, on the audio thread.
using AudioSampleSink = void (*)(void* user, uint32_t frames, const float* const* channels,
                                 uint32_t channelCount);

// One capture stream of the live inputs.
class AudioImageCapture {
 public:
  virtual ~AudioImageCapture() = default;
  // Opens the device ("Default": the system default input) delivering to
  // sink: 0, or an error code. *sampleRate takes the device's rate.
  virtual int initialize(const std::string& deviceUID, AudioSampleSink sink, void* user,
                         double* sampleRate) = 0;
  virtual int start() = 0;
  // After it returns the sink is not called again.
  virtual void stop() = 0;
};
using AudioImageCaptureFactory = std::function<std::unique_ptr<AudioImageCapture>()>;
// Start-up (and tests); empty: no capture.
void SetAudioImageCaptureFactory(AudioImageCaptureFactory factory);

struct ProviderAnchor;

class ZeloAudioImageProvider {
 public:
  static ZeloAudioImageProvider& sharedProvider();

  // A provider of its own (tests): stopDelay instead of 3 s.
  explicit ZeloAudioImageProvider(std::chrono::milliseconds stopDelay = std::chrono::seconds(3));
  ~ZeloAudioImageProvider();
  ZeloAudioImageProvider(const ZeloAudioImageProvider&) = delete;
  ZeloAudioImageProvider& operator=(const ZeloAudioImageProvider&) = delete;

  // Count an effect's interest up or down; a mask of 0 does nothing.
  void addConsumerMask(uint32_t mask);
  void removeConsumerMask(uint32_t mask);
  // A new image of type 1, 2 or 4; null for any other code.
  ifx::Image copyLatestCIImageForAudioType(uint32_t type);

  // Empty means "Default"; a change restarts a running capture.
  void setPreferredInputDeviceUID(const std::string& uid);
  std::string copyPreferredInputDeviceUID() const;

  bool startAudioCapture();
  void stopAudioCapture();
  void scheduleDelayedStop();
  void cancelDelayedStop();

  // The n most recent samples of each channel (older places 0).
  void copyLatestLeft(float* left, float* right, uint32_t n) const;
  // The latest samples of n points at 48 kHz, interpolated from the rate
  // the device runs at.
  void copyLatestVisualLeft(float* left, float* right, uint32_t n) const;

  ifx::Image newWaveformImage();
  ifx::Image newFFTImage();
  ifx::Image newLevelImage();
  // Each copies its pixels; null without pixels or with a dimension of 0.
  static ifx::Image newCIImageWithRGBAFloats(const float* pixels, int width, int height);
  static ifx::Image newCIImageWithRGBABytes(const uint8_t* pixels, int width, int height);

  // The capture's sink: n = min(frames, 4096) samples into both rings.
  void renderAudioInput(uint32_t frames, const float* const* channels, uint32_t channelCount);

  bool audioRunning() const { return audioRunning_.load(); }
  uint32_t activeMask() const;
  double sampleRate() const;

 private:
  void recomputeMask();
  bool readLatest(float* left, float* right, uint32_t n) const;

  mutable std::mutex lock_;
  int32_t waveformConsumers_ = 0, fftConsumers_ = 0, levelConsumers_ = 0;
  uint32_t activeMask_ = 0;
  double sampleRate_ = kAudioImageRate;
  std::string preferredInputDeviceUID_ = "Default";
  uint32_t stopGeneration_ = 0;
  float smoothedLevelLeft_ = 0, smoothedLevelRight_ = 0;

  std::mutex captureLock_;  // start and stop, never held with lock_ around a device call's wait
  std::unique_ptr<AudioImageCapture> capture_;
  std::atomic<bool> audioRunning_{false};

  std::unique_ptr<std::atomic<float>[]> ringLeft_, ringRight_;
  std::atomic<uint32_t> writeHead_{0};
  std::atomic<bool> haveAudio_{false};
  std::vector<float> fftWindow_;
  void* fftPlan_ = nullptr;  // the 1024-point real transform, made once
  std::chrono::milliseconds stopDelay_;
  // Delayed stops hold it weakly: a provider that is gone is never reached.
  std::shared_ptr<ProviderAnchor> anchor_;
};

}  // namespace zelo
