#include "inputs/AudioOutputStreams.h"

#include <portaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/ThreadNames.h"

namespace zelo::audio {

namespace {

// A paced thread falls this far behind before it stops catching up.
constexpr uint64_t kMaxLagNs = 200'000'000;

// The WAV file of a stand-in device, kept open across its streams so that a
// stop and start (a graph rebuild) appends.
class NullRecorder {
 public:
  explicit NullRecorder(std::string path) : path_(std::move(path)) {}
  ~NullRecorder() { close(); }

  // Opens the file for this format, starting it again when it differs.
  bool prepare(uint32_t channels, double rate) {
    std::lock_guard lock(mutex_);
    // The rate is compared as the whole number stored in the file, so a restart at the same format
    // keeps the file open and writes continue at its end.
    if (file_ && channels == channels_ && static_cast<int>(rate) == rate_) return true;
    // Opening for writing truncates the file, so the old handle is closed first.
    closeLocked();
    SF_INFO info{};
    info.channels = static_cast<int>(channels);
    info.samplerate = static_cast<int>(rate);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
    if (!file_) {
      LogPrintf("### null audio output: can't write '%s': %s\n", path_.c_str(), sf_strerror(nullptr));
      return false;
    }
    // libsndfile then rewrites the header after each write, which keeps the length in it current.
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    channels_ = channels;
    rate_ = info.samplerate;
    return true;
  }

  void write(const float* frames, uint32_t count) {
    std::lock_guard lock(mutex_);
    if (file_) sf_writef_float(file_, frames, count);
  }

  void close() {
    std::lock_guard lock(mutex_);
    closeLocked();
  }

 private:
  void closeLocked() {
    if (file_) sf_close(file_);
    file_ = nullptr;
  }

  std::mutex mutex_;
  std::string path_;
  SNDFILE* file_ = nullptr;
  uint32_t channels_ = 0;
  int rate_ = 0;
};

// The map holds a reference to each recorder, so one outlives the streams using it. The mutex and
// map are never freed, which keeps them usable while other statics are being destroyed.
std::shared_ptr<NullRecorder> RecorderFor(const std::string& path) {
  static std::mutex* mutex = new std::mutex;
  static auto* recorders = new std::map<std::string, std::shared_ptr<NullRecorder>>;
  std::lock_guard lock(*mutex);
  auto& r = (*recorders)[path];
  if (!r) r = std::make_shared<NullRecorder>(path);
  return r;
}

// A thread pulling buffers at the pace of a device of that rate.
class PacedStream final : public AudioOutputStream {
 public:
  PacedStream(uint32_t channels, double rate, AudioOutputRender render,
              std::shared_ptr<NullRecorder> recorder)
      : channels_(channels), rate_(rate), render_(std::move(render)), recorder_(std::move(recorder)) {}
  ~PacedStream() override { stop(); }

  int start() override {
    // Joins an earlier thread first; assigning to a std::thread that is still joinable would end
    // the program.
    stop();
    // A file that can't be opened doesn't fail the start: the recorder is dropped for the rest of
    // this stream's life and rendering goes on silently.
    if (recorder_ && !recorder_->prepare(channels_, rate_)) recorder_.reset();
    {
      std::lock_guard lock(mutex_);
      // Set before the thread exists, since run() returns as soon as it finds the flag false.
      running_ = true;
    }
    thread_ = std::thread([this] { run(); });
    return 0;
  }

  // Safe to call on a stream never started. It must not be called from the render function, which
  // runs on the very thread joined here.
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    wake_.notify_all();
    // Joined outside the lock, because run() needs the mutex to see the cleared flag.
    if (thread_.joinable()) thread_.join();
  }

  bool running() const override {
    std::lock_guard lock(mutex_);
    return running_;
  }
  uint32_t channels() const override { return channels_; }
  double sampleRate() const override { return rate_; }

 private:
  void run() {
    SetCurrentThreadName(recorder_ ? "null audio output" : "silent audio output");
    std::vector<float> buffer(size_t(kPacedStreamFrames) * channels_);
    const double nsPerFrame = 1e9 / rate_;
    uint64_t start = HostTimeNs();
    // Counts from start, so due times come from the total and fractions aren't lost per buffer: at
    // 48000 Hz a buffer lasts 10,666,666.67 ns, and three of them end about 32 ms after start.
    uint64_t frames = 0;
    for (;;) {
      // A buffer is handed over when it is due to play.
      const uint64_t due = start + static_cast<uint64_t>(double(frames) * nsPerFrame);
      {
        std::unique_lock lock(mutex_);
        // The wait can end early or for no reason, so the flag and the clock are tested again each
        // time.
        for (;;) {
          if (!running_) return;
          const uint64_t now = HostTimeNs();
          if (now >= due) break;
          wake_.wait_for(lock, std::chrono::nanoseconds(due - now));
        }
      }
      std::fill(buffer.begin(), buffer.end(), 0.0f);
      // Called without the mutex, so running() and the first half of stop() don't wait for a slow
      // render.
      render_(buffer.data(), kPacedStreamFrames, channels_, due);
      if (recorder_) recorder_->write(buffer.data(), kPacedStreamFrames);
      frames += kPacedStreamFrames;
      // Far behind (a stalled machine): the device would have dropped that
      // time; start pacing again from now.
      const uint64_t now = HostTimeNs();
      const uint64_t next = start + static_cast<uint64_t>(double(frames) * nsPerFrame);
      // A smaller lag is made up by rendering back to back, as the due times are already past.
      // Being 250 ms late instead restarts the count at now.
      if (now > next + kMaxLagNs) {
        start = now;
        frames = 0;
      }
    }
  }

  const uint32_t channels_;
  const double rate_;
  AudioOutputRender render_;
  std::shared_ptr<NullRecorder> recorder_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::thread thread_;
};

class PortAudioStream final : public AudioOutputStream {
 public:
  PortAudioStream(uint32_t channels, double rate, AudioOutputRender render)
      : channels_(channels), rate_(rate), render_(std::move(render)) {}
  // The order matters: the stream is closed while the library is still held, then the hold is
  // given back.
  ~PortAudioStream() override {
    stop();
    if (stream_) Pa_CloseStream(stream_);
    if (held_) ReleaseAudioLibrary();
  }

  int open(const std::string& uid) {
    if (!AcquireAudioLibrary()) return paNotInitialized;
    // Noted at once, so that the destructor releases the library after any later failure in
    // open().
    held_ = true;
    PaDeviceIndex device = paNoDevice;
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
      if (!info || info->maxOutputChannels < 1) continue;
      // A uid is the host API name, a colon and the device name; the first output device that
      // matches is taken.
      if (std::string(api && api->name ? api->name : "") + ":" + (info->name ? info->name : "") == uid) {
        device = i;
        break;
      }
    }
    const PaDeviceInfo* info = device != paNoDevice ? Pa_GetDeviceInfo(device) : nullptr;
    if (!info) return paInvalidDevice;
    // Asking for 8 channels on a 2-channel device opens 2, and the render function and channels()
    // then report 2.
    channels_ = std::min<uint32_t>(channels_, static_cast<uint32_t>(info->maxOutputChannels));
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = static_cast<int>(channels_);
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowOutputLatency;
    // With the buffer size unspecified, the frame count may change from one callback to the next.
    const PaError err = Pa_OpenStream(&stream_, nullptr, &params, rate_, paFramesPerBufferUnspecified,
                                      paNoFlag, &PortAudioStream::callback, this);
    // Cleared so the destructor and stop() don't touch a stream that never opened.
    if (err != paNoError) stream_ = nullptr;
    return err;
  }

  int start() override {
    if (!stream_) return paBadStreamPtr;
    // PortAudio reports an error when a running stream is started again, so that case answers
    // success early.
    if (Pa_IsStreamActive(stream_) == 1) return 0;
    return Pa_StartStream(stream_);
  }
  void stop() override {
    if (stream_ && Pa_IsStreamActive(stream_) == 1) Pa_StopStream(stream_);
  }
  bool running() const override { return stream_ && Pa_IsStreamActive(stream_) == 1; }
  uint32_t channels() const override { return channels_; }
  double sampleRate() const override { return rate_; }

 private:
  static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags, void* self) {
    auto* me = static_cast<PortAudioStream*>(self);
    // Without usable stream times the buffer is stamped with now. Otherwise the gap is added: a
    // converter time of 10.012 s against a current time of 10.000 s adds 12 ms.
    uint64_t t = HostTimeNs();
    // The buffer plays when it reaches the converter, a little after now.
    if (time && time->outputBufferDacTime > time->currentTime && time->currentTime > 0)
      t += static_cast<uint64_t>((time->outputBufferDacTime - time->currentTime) * 1e9);
    auto* out = static_cast<float*>(output);
    std::fill(out, out + frames * me->channels_, 0.0f);
    me->render_(out, static_cast<uint32_t>(frames), me->channels_, t);
    return paContinue;
  }

  uint32_t channels_;
  const double rate_;
  AudioOutputRender render_;
  PaStream* stream_ = nullptr;
  bool held_ = false;
};

}  // namespace

std::unique_ptr<AudioOutputStream> OpenAudioOutputStream(AudioDeviceID device, uint32_t channels, double rate,
                                                         AudioOutputRender render, int* status) {
  int err = 0;
  std::unique_ptr<AudioOutputStream> stream;
  // Written as a negation so that a rate of NaN is refused too.
  if (channels == 0 || !(rate > 0)) {
    err = paInvalidChannelCount;
  } else if (device == 0) {
    stream = std::make_unique<PacedStream>(channels, rate, std::move(render), nullptr);
  } else if (const std::optional<AudioDeviceDescription> d = DescribeAudioDevice(device); !d) {
    err = kAudioDeviceUnknown;
  } else if (d->kind == AudioDeviceKind::Null) {
    // What follows the prefix is the file path; an empty path gives a paced stream without a
    // recorder.
    const std::string path = d->uid.substr(std::char_traits<char>::length(kNullAudioDevicePrefix));
    stream = std::make_unique<PacedStream>(channels, rate, std::move(render),
                                           path.empty() ? nullptr : RecorderFor(path));
  } else {
    auto pa = std::make_unique<PortAudioStream>(channels, rate, std::move(render));
    err = pa->open(d->uid);
    // On failure pa is destroyed here, which closes and releases whatever open() had obtained, and
    // the caller gets null.
    if (err == 0) stream = std::move(pa);
  }
  if (status) *status = err;
  return stream;
}

}  // namespace zelo::audio
