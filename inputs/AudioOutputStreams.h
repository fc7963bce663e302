#pragma once
// Output streams of the audio devices: the thread that pulls rendered
// audio from its owner and hands it to the device.
//
// - A PortAudio device: PortAudio's callback thread, 32-bit float
//   interleaved.
// - A stand-in "null:<path>": a thread of its own pulls 512-frame buffers
//   at the pace of the device's rate and appends them to the WAV file at
//   <path> (32-bit float, the device's channels; the header is kept current
//   after every buffer, so the file can be read while it grows). A stream
//   of another format starts the file again.
// - No device (0): the same paced thread, writing nothing, so what pulls
//   the stream keeps running, silent.
#include <cstdint>
#include <functional>
#include <memory>

#include "inputs/AudioDevices.h"

namespace zelo::audio {

inline constexpr uint32_t kPacedStreamFrames = 512;

// Fills frames × channels interleaved samples; hostTimeNs is when the
// first of them plays.
using AudioOutputRender =
    std::function<void(float* interleaved, uint32_t frames, uint32_t channels, uint64_t hostTimeNs)>;

class AudioOutputStream {
 public:
  virtual ~AudioOutputStream() = default;  // stops first
  virtual int start() = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  virtual uint32_t channels() const = 0;
  virtual double sampleRate() const = 0;
};

// The stream of a device (0: none) at that format; null with status set
// when it cannot be opened.
std::unique_ptr<AudioOutputStream> OpenAudioOutputStream(AudioDeviceID device, uint32_t channels, double rate,
                                                         AudioOutputRender render, int* status);

// Makes the streams of an owner (OpenAudioOutputStream unless one is given:
// tests pull a graph by hand).
using AudioStreamFactory = std::function<std::unique_ptr<AudioOutputStream>(
    AudioDeviceID device, uint32_t channels, double rate, AudioOutputRender render, int* status)>;

}  // namespace zelo::audio
