#pragma once
// The audio input of the timecode reader: a capture unit that delivers
// 32-bit float, non-interleaved buffers with the host time of their first
// sample to the linear-timecode decoder, on the audio thread.
//
// Devices are chosen by UID. A real device runs through PortAudio; the
// stand-in device "file:<path>" plays a WAV file (libsndfile) through the
// same callback path in 512-frame buffers paced in real time, so the reader
// runs without sound hardware. At the end of the file the signal stops, as
// when a cable is pulled.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"

struct LtcDecoderState;

inline constexpr const char* kFileDevicePrefix = "file:";
inline constexpr uint32_t kFileDeviceBufferFrames = 512;

// Samples as they arrive, beside the timecode decoder (audio thread).
using AudioSampleCallback = void (*)(void* user, uint32_t frames, const float* const* channels,
                                     uint32_t channelCount);

// One capture stream (the unit behind ZeloAudioInput, and the audio images'
// capture).
class SmpteInputUnit {
 public:
  SmpteInputUnit();
  ~SmpteInputUnit();
  SmpteInputUnit(const SmpteInputUnit&) = delete;
  SmpteInputUnit& operator=(const SmpteInputUnit&) = delete;

  void setDevice(std::optional<std::string> uid) { uid_ = std::move(uid); }
  void setDecoderState(LtcDecoderState* state);
  // Set before setUp(); kept across set-ups.
  void setSampleSink(AudioSampleCallback sink, void* user);
  // Opens the device: 0 on success, -1 when the device is not found, else
  // the audio library's error code. Replaces a previous stream.
  int setUp();
  int start();
  int stop();
  uint32_t channelCount() const { return channels_; }
  double sampleRate() const { return sampleRate_; }

  struct Impl;

 private:
  std::optional<std::string> uid_;  // nullopt: the system default input
  std::unique_ptr<Impl> impl_;
  uint32_t channels_ = 0;
  double sampleRate_ = 0;
};

class ZeloAudioInput {
 public:
  ZeloAudioInput();  // observes the device-list notification
  ~ZeloAudioInput();
  ZeloAudioInput(const ZeloAudioInput&) = delete;
  ZeloAudioInput& operator=(const ZeloAudioInput&) = delete;

  // "Default" follows the system default input; "None" captures nothing.
  void selectAudioInput(const std::string& uid);
  void start();
  void stop();
  void setTCrec(LtcDecoderState* state);
  void deviceListChanged();

  std::optional<std::string> uid() const;
  int audioError() const;
  int startError() const;
  bool isDefaultDevice() const;

 private:
  void selectLocked(const std::string& uid, std::unique_lock<std::mutex>& lock);
  void startLocked();
  void stopLocked();

  mutable std::mutex mutex_;  // selection, start and stop come from the main and notification threads
  std::unique_ptr<SmpteInputUnit> unit_;
  LtcDecoderState* trec_ = nullptr;
  std::optional<std::string> uid_;
  bool inputChanged_ = false;
  bool deviceValid_ = false;
  bool isDefaultDevice_ = false;
  int audioError_ = 0;
  int err_ = 0;
  zelo::ScopedObserver observer_;
};
