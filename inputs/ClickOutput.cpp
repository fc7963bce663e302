/*
 * Feeds the click track's render function from one of two clocks: PortAudio's callback on the
 * default output, or a thread that keeps the pace of a 48 kHz device. Both classes pass stereo
 * float buffers and a host time to the render function, and both begin start() with stop(), so a
 * restart drops the earlier run. RegisterClickAudioOutput only installs a factory; no device is
 * opened until start().
 */
#include "inputs/ClickOutput.h"

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/ThreadNames.h"
#include "inputs/AudioDevices.h"

namespace zelo::inputs {

namespace {

class PortAudioClickOutput final : public media::ClickAudioOutput {
 public:
  ~PortAudioClickOutput() override { stop(); }

  bool start(RenderFn render) override {
    stop();
    if (!AcquireAudioLibrary()) {
      LogPrintf("MrClicky: no audio library\n");
      return false;
    }
    // Noted before the stream is opened, so that the stop() of a failed start gives the library
    // back.
    acquired_ = true;
    render_ = std::move(render);
    PaError err = Pa_OpenDefaultStream(&stream_, 0, 2, paFloat32, kClickSampleRate, kClickBufferFrames,
                                       &PortAudioClickOutput::callback, this);
    if (err == paNoError) err = Pa_StartStream(stream_);
    if (err != paNoError) {
      LogPrintf("MrClicky: default output not available (%s)\n", Pa_GetErrorText(err));
      stop();
      return false;
    }
    return true;
  }

  void stop() override {
    if (stream_) {
      // Pa_StopStream waits for pending buffers, so the callback is done with render_ before the
      // stream is closed.
      Pa_StopStream(stream_);
      Pa_CloseStream(stream_);
      stream_ = nullptr;
    }
    if (acquired_) {
      ReleaseAudioLibrary();
      acquired_ = false;
    }
  }

 private:
  static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags, void* self) {
    auto* me = static_cast<PortAudioClickOutput*>(self);
    // Without usable stream times the buffer is stamped with the present time. A converter time
    // 0.010 s ahead adds 10,000,000 ns.
    uint64_t t = HostTimeNs();
    // The buffer plays when it reaches the converter, a little after now.
    if (time && time->outputBufferDacTime > time->currentTime && time->currentTime > 0)
      t += static_cast<uint64_t>((time->outputBufferDacTime - time->currentTime) * 1e9);
    me->render_(static_cast<float*>(output), static_cast<uint32_t>(frames), t);
    return paContinue;
  }

  PaStream* stream_ = nullptr;
  bool acquired_ = false;
  RenderFn render_;
};

class NullClickOutput final : public media::ClickAudioOutput {
 public:
  ~NullClickOutput() override { stop(); }

  bool start(RenderFn render) override {
    stop();
    render_ = std::move(render);
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    // The flag must fall before the join, or run() would loop on and the join would not return.
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    SetCurrentThreadName("MrClicky null audio");
    std::vector<float> buffer(size_t(kClickBufferFrames) * 2);
    // 512 frames at 48,000 per second make 10,666,666 ns, cut to whole nanoseconds.
    const auto period = std::chrono::nanoseconds(uint64_t(kClickBufferFrames * 1e9 / kClickSampleRate));
    auto next = std::chrono::steady_clock::now();
    while (running_) {
      render_(buffer.data(), kClickBufferFrames, HostTimeNs());
      // Deadlines add up from the first one, so the time a render takes does not slow the pace.
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  RenderFn render_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<media::ClickAudioOutput> MakePortAudioClickOutput() {
  return std::make_unique<PortAudioClickOutput>();
}

std::unique_ptr<media::ClickAudioOutput> MakeNullClickOutput() {
  return std::make_unique<NullClickOutput>();
}

void RegisterClickAudioOutput(const std::string& device) {
  // Names other than "null" get PortAudio's default output.
  if (device == kNullClickDevice) {
    media::SetClickOutputFactory([] { return MakeNullClickOutput(); });
  } else {
    media::SetClickOutputFactory([] { return MakePortAudioClickOutput(); });
  }
}

}  // namespace zelo::inputs
