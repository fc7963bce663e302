/*
 * Gives audio tests a known signal, a way to put it in a file and read it back, and an output
 * device without a clock. ManualDevice hands its factory to the code under test, which creates and
 * starts a stream; the test then calls pull, which runs that stream's render callback on the
 * test's own thread. The device, the factory and the streams share one State, whose mutex guards
 * the pointer to the newest stream. Until a stream has been made and started, pull renders
 * nothing.
 */
#pragma once
// Helpers of the audio output tests: WAV files written and read with
// libsndfile, and a device stream the test pulls by hand (the graph then
// renders only when the test says so, on a clock the test sets).
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inputs/AudioOutputStreams.h"

namespace audiotest {

// A default Wav has no channels and no samples; ReadWav returns it when the file can't be opened.
struct Wav {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
  // The test for zero channels keeps an empty Wav from dividing by zero.
  size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
  // Does no range check. In a stereo file, frame 2 of channel 1 is sample 2 * 2 + 1 = 5.
  float at(size_t frame, int channel) const { return samples[frame * size_t(channels) + size_t(channel)]; }
};

// A WAV of `frames` frames: sample(frame, channel).
inline bool WriteWav(const std::string& path, int channels, int rate, size_t frames,
                     const std::function<float(size_t, int)>& sample, int subtype = SF_FORMAT_FLOAT) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // One block is reused for the whole file: 10000 frames go out as 4096, 4096 and 1808. With 0
  // frames the loop is skipped and the file holds no audio.
  std::vector<float> block(4096 * size_t(channels));
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min<size_t>(4096, frames - done);
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) block[i * size_t(channels) + size_t(c)] = sample(done + i, c);
    // The writef form counts frames, not single samples, so n is not multiplied by the channels.
    sf_writef_float(f, block.data(), sf_count_t(n));
    done += n;
  }
  sf_close(f);
  return true;
}

inline Wav ReadWav(const std::string& path) {
  Wav w;
  // libsndfile wants the format field zero when it opens a file for reading, apart from raw files.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return w;
  w.channels = info.channels;
  w.rate = info.samplerate;
  w.samples.resize(size_t(info.frames) * size_t(info.channels));
  const sf_count_t got = sf_readf_float(f, w.samples.data(), info.frames);
  // Cuts the samples to what was really read, which can be less than the header's count; a
  // negative result counts as none.
  w.samples.resize(size_t(std::max<sf_count_t>(got, 0)) * size_t(info.channels));
  sf_close(f);
  return w;
}

// A test signal that is never zero at its start and differs per channel.
inline float Signal(size_t frame, int channel) {
  // Time runs at 48000 frames a second whatever the file's rate. Frame 0 is about 0.23 on channel
  // 0 and 0.57 on channel 1, and the peak stays within 0.6, so nothing clips.
  const double t = double(frame) / 48000.0;
  return float(0.5 * std::sin(2 * M_PI * (440.0 + 110.0 * channel) * t + 0.3 + channel) +
               0.1 * std::sin(2 * M_PI * 97.0 * t + 1.0));
}

// The device streams of an output, pulled by the test.
class ManualDevice {
 public:
  zelo::audio::AudioStreamFactory factory() {
    // The lambda holds the shared state, not the ManualDevice, so the factory still works after
    // the ManualDevice is gone.
    return [state = state_](::AudioDeviceID device, uint32_t channels, double rate,
                            zelo::audio::AudioOutputRender render,
                            int* status) -> std::unique_ptr<zelo::audio::AudioOutputStream> {
      if (status) *status = 0;
      auto stream = std::make_unique<Stream>(state, device, channels, rate, std::move(render));
      std::lock_guard lock(state->mutex);
      // The newest stream takes over: an older one may still live, but pull no longer reaches it.
      state->current = stream.get();
      ++state->made;
      return stream;
    };
  }

  // Renders frames on the running stream; false when none runs.
  bool pull(uint32_t frames, uint64_t hostTimeNs, std::vector<float>* out = nullptr) {
    // Held through the whole render, so a stop() on another thread waits for it to end. The mutex
    // is recursive, so the callback itself may call stop() or the getters below.
    std::lock_guard lock(state_->mutex);
    Stream* s = state_->current;
    if (!s || !s->on) return false;
    // Starts as silence, so samples the callback leaves alone read as 0.
    std::vector<float> buffer(size_t(frames) * s->ch, 0.0f);
    s->render(buffer.data(), frames, s->ch, hostTimeNs);
    if (out) *out = std::move(buffer);
    return true;
  }
  ::AudioDeviceID device() const {
    // Answers for a stopped stream too; 0 means that no current stream exists.
    std::lock_guard lock(state_->mutex);
    return state_->current ? state_->current->device : 0;
  }
  uint32_t channels() const {
    std::lock_guard lock(state_->mutex);
    return state_->current ? state_->current->ch : 0;
  }
  double rate() const {
    std::lock_guard lock(state_->mutex);
    return state_->current ? state_->current->hz : 0;
  }
  // Counts every stream the factory made and never goes down, so a test can tell a rebuilt stream
  // from a kept one.
  int made() const {
    std::lock_guard lock(state_->mutex);
    return state_->made;
  }

 private:
  struct Stream;
  struct State {
    std::recursive_mutex mutex;
    // Not owned: the caller of the factory owns the stream, and the stream's destructor clears
    // this.
    Stream* current = nullptr;
    int made = 0;
  };
  struct Stream final : zelo::audio::AudioOutputStream {
    Stream(std::shared_ptr<State> s, ::AudioDeviceID d, uint32_t c, double r,
           zelo::audio::AudioOutputRender f)
        : state(std::move(s)), device(d), ch(c), hz(r), render(std::move(f)) {}
    ~Stream() override {
      std::lock_guard lock(state->mutex);
      // Only the current stream clears the pointer. When a replacement is made before the old
      // stream dies, the replacement must stay.
      if (state->current == this) state->current = nullptr;
    }
    int start() override {
      on = true;
      return 0;
    }
    void stop() override {
      std::lock_guard lock(state->mutex);
      on = false;
    }
    bool running() const override { return on; }
    uint32_t channels() const override { return ch; }
    double sampleRate() const override { return hz; }
    // Keeps the mutex alive for the destructor, even when the ManualDevice went first.
    std::shared_ptr<State> state;
    ::AudioDeviceID device;
    uint32_t ch;
    double hz;
    zelo::audio::AudioOutputRender render;
    bool on = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace audiotest
