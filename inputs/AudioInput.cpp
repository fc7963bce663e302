/*
 * Takes audio from a PortAudio input device, or from a sound file played in real time in place of
 * one, and hands each buffer to an LTC decoder and an optional sample callback. The lower layer
 * owns the stream or file: setUp opens the source the uid names, then start and stop run it. The
 * upper layer keeps the selected uid and, under one mutex, decides whether a start can reuse the
 * open source or must rebuild it. Buffers arrive on PortAudio's thread or the file thread, and
 * neither takes that mutex.
 */
#include "inputs/AudioInput.h"

#include <portaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "inputs/AudioDevices.h"
#include "inputs/timecode/LtcDecoder.h"

namespace {

// These share a return value with PortAudio's error codes, which lie near -10000, so the two sets
// do not collide.
constexpr int kDeviceNotFound = -1;
constexpr int kFileDeviceError = -2;
constexpr uint32_t kMaxChannels = 64;

void LogNotFound(const std::string& uid) {
  LogPrintf("-d [SMPTEInput] AudioUnit Error: AudioInput '%s' not found\n", uid.c_str());
}

}  // namespace

struct SmpteInputUnit::Impl {
  // Atomic because the decoder can be swapped while buffers flow. Null means no decoding, and a
  // delivery that has already loaded the old pointer finishes with it.
  std::atomic<LtcDecoderState*> state{nullptr};
  AudioSampleCallback sink = nullptr;  // set while no stream runs
  void* sinkUser = nullptr;

  // PortAudio.
  PaStream* stream = nullptr;
  bool libraryHeld = false;

  // The file stand-in.
  SNDFILE* file = nullptr;
  SF_INFO info{};
  std::thread thread;
  std::mutex wakeMutex;
  std::condition_variable wake;
  // Guarded by wakeMutex, so a stop cannot slip in between the player's test and its wait.
  bool running = false;

  ~Impl() { close(); }

  // t is the host time in nanoseconds of the first frame. Without channel data the decoder is
  // still called, but the sink is not.
  void deliver(uint32_t frames, const float* const* channels, uint32_t count, uint64_t t) {
    if (LtcDecoderState* s = state.load(std::memory_order_acquire))
      DecodeLtcBuffer(frames, channels, count, *s, t);
    if (sink && channels) sink(sinkUser, frames, channels, count);
  }

  static int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<Impl*>(user);
    const auto* channels = static_cast<const float* const*>(input);
    // The host time of the first sample: now, less how long ago the
    // converter took it.
    uint64_t t = HostTimeNs();
    // If a time is missing or out of order, the stamp stays at now; the order test also keeps a
    // negative difference out of the unsigned cast. With currentTime 12.010 and an ADC time of
    // 12.000, t moves back 10 ms.
    if (time && time->currentTime > 0 && time->inputBufferAdcTime > 0 &&
        time->currentTime >= time->inputBufferAdcTime) {
      t -= static_cast<uint64_t>((time->currentTime - time->inputBufferAdcTime) * 1e9);
    }
    if (!channels) std::fprintf(stderr, "AudioUnitRender() failed with error %i\n", -1);
    self->deliver(static_cast<uint32_t>(frames), channels, self->channelCount, t);
    return paContinue;
  }
  uint32_t channelCount = 0;

  // Body of the file thread: read a block, sleep until its last frame is due, split it into planes
  // and deliver it stamped with its first frame's time.
  void playFile() {
    const uint32_t count = static_cast<uint32_t>(info.channels);
    std::vector<float> interleaved(static_cast<size_t>(kFileDeviceBufferFrames) * count);
    std::vector<std::vector<float>> planes(count, std::vector<float>(kFileDeviceBufferFrames));
    std::vector<const float*> pointers(count);
    for (uint32_t c = 0; c < count; ++c) pointers[c] = planes[c].data();
    const double nsPerFrame = 1e9 / info.samplerate;
    const uint64_t start = HostTimeNs();
    uint64_t framesPlayed = 0;
    bool atEnd = false;
    for (;;) {
      sf_count_t got = atEnd ? 0 : sf_readf_float(file, interleaved.data(), kFileDeviceBufferFrames);
      // A read error counts as the end too. A short last block goes out at its own length, and
      // full blocks of silence follow until stop.
      if (got <= 0) {
        // The end of the file: the device keeps running, the signal stops.
        atEnd = true;
        std::fill(interleaved.begin(), interleaved.end(), 0.0f);
        got = kFileDeviceBufferFrames;
      }
      // Computed from the total frame count, so rounding does not build up from block to block. At
      // 48000 Hz with 480 frames played, this is start plus 10 ms.
      const uint64_t first = start + static_cast<uint64_t>(framesPlayed * nsPerFrame);
      framesPlayed += static_cast<uint64_t>(got);
      // A real device hands a buffer over once its last sample is in.
      const uint64_t due = start + static_cast<uint64_t>(framesPlayed * nsPerFrame);
      {
        std::unique_lock lock(wakeMutex);
        // Loops because a wait can end early. If the thread has fallen behind, due is already past
        // and blocks go out without waiting until it catches up.
        while (running) {
          const uint64_t now = HostTimeNs();
          if (now >= due) break;
          wake.wait_for(lock, std::chrono::nanoseconds(due - now));
        }
        if (!running) return;
      }
      // In a stereo file, frame 2 of channel 1 comes from index 2 * 2 + 1 = 5.
      for (sf_count_t i = 0; i < got; ++i)
        for (uint32_t c = 0; c < count; ++c) planes[c][i] = interleaved[i * count + c];
      deliver(static_cast<uint32_t>(got), pointers.data(), count, first);
    }
  }

  // Each start plays from the beginning of the file. The old thread must be joined first: it reads
  // the same handle, and assigning over a joinable std::thread terminates the program.
  int startFile() {
    stopFile();
    sf_seek(file, 0, SEEK_SET);
    {
      std::lock_guard lock(wakeMutex);
      running = true;
    }
    thread = std::thread([this] { playFile(); });
    return 0;
  }

  // Does no harm when nothing was started. The mutex is released before the join because the
  // player needs it to see the flag. Must not be called from the sink, as the file thread would
  // then join itself.
  void stopFile() {
    {
      std::lock_guard lock(wakeMutex);
      running = false;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }

  // The thread is joined before its file closes, and the stream closes before the library is
  // released. Each handle is cleared, so a second call does nothing.
  void close() {
    if (file) {
      stopFile();
      sf_close(file);
      file = nullptr;
    }
    if (stream) {
      Pa_StopStream(stream);
      Pa_CloseStream(stream);
      stream = nullptr;
    }
    if (libraryHeld) {
      ReleaseAudioLibrary();
      libraryHeld = false;
    }
  }
};

SmpteInputUnit::SmpteInputUnit() : impl_(std::make_unique<Impl>()) {}
SmpteInputUnit::~SmpteInputUnit() = default;

void SmpteInputUnit::setDecoderState(LtcDecoderState* state) {
  impl_->state.store(state);
}

void SmpteInputUnit::setSampleSink(AudioSampleCallback sink, void* user) {
  impl_->sink = sink;
  impl_->sinkUser = user;
}

// Builds a new Impl, whose predecessor closes its source as it is destroyed; only the decoder and
// the sink carry over. Returns 0 or an error, and does not start the source.
int SmpteInputUnit::setUp() {
  LtcDecoderState* state = impl_->state.load();
  const AudioSampleCallback sink = impl_->sink;
  void* sinkUser = impl_->sinkUser;
  impl_ = std::make_unique<Impl>();  // a rebuild drops the previous stream and its buffers
  impl_->state.store(state);
  impl_->sink = sink;
  impl_->sinkUser = sinkUser;
  channels_ = 0;
  sampleRate_ = 0;

  const std::string uid = uid_.value_or("");
  if (uid.rfind(kFileDevicePrefix, 0) == 0) {
    const std::string path = uid.substr(std::char_traits<char>::length(kFileDevicePrefix));
    impl_->file = sf_open(path.c_str(), SFM_READ, &impl_->info);
    if (!impl_->file) {
      LogNotFound(uid);
      return kDeviceNotFound;
    }
    // playFile divides by the sample rate and sizes its buffers by the channel count, so both are
    // checked here.
    if (impl_->info.channels < 1 || impl_->info.channels > static_cast<int>(kMaxChannels) ||
        impl_->info.samplerate < 1) {
      LogPrintf("Audio: \"%s\" has %d channels at %d Hz; not usable as an input\n", path.c_str(),
                impl_->info.channels, impl_->info.samplerate);
      sf_close(impl_->file);
      impl_->file = nullptr;
      return kFileDeviceError;
    }
    channels_ = static_cast<uint32_t>(impl_->info.channels);
    sampleRate_ = impl_->info.samplerate;
    return 0;
  }

  if (!AcquireAudioLibrary()) return paNotInitialized;
  impl_->libraryHeld = true;
  PaDeviceIndex device = paNoDevice;
  if (!uid_) {
    device = Pa_GetDefaultInputDevice();
  } else {
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
      if (!info || info->maxInputChannels < 1) continue;
      // A device uid is the host API name, a colon and the device name, such as "ALSA:Line In".
      // When names repeat, the first match wins.
      if (std::string(api && api->name ? api->name : "") + ":" + (info->name ? info->name : "") == uid) {
        device = i;
        break;
      }
    }
  }
  const PaDeviceInfo* info = device != paNoDevice ? Pa_GetDeviceInfo(device) : nullptr;
  if (!info) {
    LogNotFound(uid);
    impl_->close();
    return kDeviceNotFound;
  }
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = std::min<int>(info->maxInputChannels, kMaxChannels);
  // Non-interleaved input reaches Callback as an array of channel pointers, which its cast relies
  // on.
  params.sampleFormat = paFloat32 | paNonInterleaved;
  params.suggestedLatency = info->defaultLowInputLatency;
  impl_->channelCount = static_cast<uint32_t>(params.channelCount);
  // The stream keeps the raw Impl pointer, so the Impl must outlive it; its destructor closes the
  // stream.
  const PaError err = Pa_OpenStream(&impl_->stream, &params, nullptr, info->defaultSampleRate,
                                    paFramesPerBufferUnspecified, paNoFlag, &Impl::Callback, impl_.get());
  if (err != paNoError) {
    std::fprintf(stderr, "failed to initialize AU\n");
    impl_->stream = nullptr;
    impl_->close();
    return err;
  }
  channels_ = impl_->channelCount;
  sampleRate_ = info->defaultSampleRate;
  return 0;
}

int SmpteInputUnit::start() {
  if (impl_->file) return impl_->startFile();
  if (impl_->stream) return Pa_StartStream(impl_->stream);
  return kDeviceNotFound;
}

int SmpteInputUnit::stop() {
  if (impl_->file) {
    impl_->stopFile();
    return 0;
  }
  // PortAudio reports an error for stopping a stream that is already stopped, hence the test.
  if (impl_->stream && Pa_IsStreamActive(impl_->stream) == 1) return Pa_StopStream(impl_->stream);
  return 0;
}

// ---- ZeloAudioInput ----

ZeloAudioInput::ZeloAudioInput() {
  auto& center = zelo::NotificationCenter::defaultCenter();
  observer_ = zelo::ScopedObserver(
      center, center.addObserver(kAudioDeviceListChangedNotification,
                                 [this](const zelo::Notification&) { deviceListChanged(); }));
}

ZeloAudioInput::~ZeloAudioInput() {
  // Removed before the lock is taken, since deviceListChanged needs the same mutex.
  observer_.reset();
  std::lock_guard lock(mutex_);
  unit_.reset();
}

void ZeloAudioInput::setTCrec(LtcDecoderState* state) {
  std::lock_guard lock(mutex_);
  trec_ = state;
  if (unit_) unit_->setDecoderState(state);
}

void ZeloAudioInput::start() {
  std::lock_guard lock(mutex_);
  startLocked();
}

// The caller holds mutex_. An open source is simply restarted; a new unit, a failed set-up or a
// changed selection goes through setUp again. If set-up fails, err_ keeps its earlier value.
void ZeloAudioInput::startLocked() {
  if (uid_ && *uid_ == "None") return;
  const bool fresh = !unit_;
  if (fresh) unit_ = std::make_unique<SmpteInputUnit>();
  if (!fresh && audioError_ == 0 && !inputChanged_) {
    err_ = unit_->start();
    return;
  }
  unit_->stop();
  unit_->setDevice(uid_);
  unit_->setDecoderState(trec_);
  audioError_ = unit_->setUp();
  inputChanged_ = false;
  if (audioError_ == 0) err_ = unit_->start();
}

void ZeloAudioInput::stop() {
  std::lock_guard lock(mutex_);
  stopLocked();
}

void ZeloAudioInput::stopLocked() {
  if (unit_ && audioError_ == 0) err_ = unit_->stop();
}

void ZeloAudioInput::selectAudioInput(const std::string& uid) {
  std::unique_lock lock(mutex_);
  selectLocked(uid, lock);
}

// The caller holds mutex_. "Default" is resolved to a real uid, and nothing happens if that one is
// already selected. A uid given by name is set up again even when unchanged, which
// deviceListChanged relies on.
void ZeloAudioInput::selectLocked(const std::string& requested, std::unique_lock<std::mutex>&) {
  isDefaultDevice_ = requested == "Default";
  std::string uid = requested;
  if (isDefaultDevice_) {
    uid = GetDefaultAudioInputDeviceUID();
    if (uid_ && *uid_ == uid) return;
  }
  LogPrintf("selectAudioInput: %s\n", uid.c_str());
  uid_ = uid;
  inputChanged_ = true;
  // Needed for "None": startLocked returns at once for it, so this call is what stops the old
  // source.
  stopLocked();
  startLocked();
}

void ZeloAudioInput::deviceListChanged() {
  std::unique_lock lock(mutex_);
  if (isDefaultDevice_) {
    selectLocked("Default", lock);
    return;
  }
  // With no uid, "None" or a file selected, the device list has no bearing on the input.
  if (!uid_ || *uid_ == "None" || uid_->rfind(kFileDevicePrefix, 0) == 0) return;
  bool present = false;
  const zelo::Value list = GetAudioDeviceList(false);
  if (const zelo::Array* devices = list.asArray()) {
    for (const zelo::Value& d : *devices) {
      const zelo::Value* u = d.find("deviceUID");
      if (u && u->stringValue() == *uid_) present = true;
    }
  }
  // Acts only when the device appears or disappears, so unrelated list changes do not interrupt a
  // running input.
  if (present != deviceValid_) {
    deviceValid_ = present;
    const std::string again = *uid_;
    selectLocked(again, lock);
  }
}

std::optional<std::string> ZeloAudioInput::uid() const {
  std::lock_guard lock(mutex_);
  return uid_;
}
int ZeloAudioInput::audioError() const {
  std::lock_guard lock(mutex_);
  return audioError_;
}
// Holds the result of the latest unit start or stop, as both write err_.
int ZeloAudioInput::startError() const {
  std::lock_guard lock(mutex_);
  return err_;
}
bool ZeloAudioInput::isDefaultDevice() const {
  std::lock_guard lock(mutex_);
  return isDefaultDevice_;
}
