/*
 * Plays audio files through a fixed set of chains (file player, varispeed, mixer input), sums them
 * and hands the mix to an output stream. A reader thread fills each chain's ring with file frames.
 * The stream's callback pulls the other way: the mixer asks the varispeed, which asks the player,
 * which empties the ring, through a second resampler if the file's rate differs from the graph's.
 * Most state is guarded by renderLock_, with rates, volumes and play times in atomics. The
 * expected order is formats and connections, open, initialize, start; then per chain a file, a
 * region and a start request.
 */
#include "inputs/AudioGraph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/ThreadNames.h"
#include "inputs/AudioKernels.h"

namespace zelo::audio {

namespace {

constexpr auto kReaderPoll = std::chrono::milliseconds(5);
constexpr uint32_t kReadChunk = 16384;  // frames per file read
// Keeps the reader from making many tiny reads while the renderer frees a few hundred frames at a
// time. The tail of a region is exempt, see serviceChain.
constexpr uint32_t kMinRead = 2048;     // a ring with less room waits for the next round
constexpr double kRingSeconds = 2.0;    // of file frames read ahead
// Floor for files of low rate: at 22050 Hz two seconds would be 44100 frames, so the ring gets
// 65536, while 48000 Hz gives 96000.
constexpr uint64_t kMinRingFrames = 65536;
constexpr double kStartWaitSeconds = 0.1;  // a region starts at most this late for want of data
// With a graph at 48000 Hz this admits files from 6000 Hz to 384000 Hz.
constexpr double kMaxFileRateRatio = 8.0;  // file rate over graph rate, either way
constexpr float kSilenceDb = -160.0f;
constexpr uint32_t kVectorRun = 1024;  // output frames interpolated from one start

}  // namespace

// ---- Resampler ----

void Resampler::configure(uint32_t channels, uint32_t maxOutFrames, double maxRate) {
  // Room for one slice at the highest rate plus the interpolation's neighbours: 512 frames at rate
  // 2 give 1024 + 16 = 1040. Calls with more than maxOutFrames are refused by advance, so the
  // buffers never grow while rendering.
  capacity_ = static_cast<size_t>(std::ceil(double(maxOutFrames) * maxRate)) + 16;
  in_.assign(channels, std::vector<float>(capacity_, 0.0f));
  out_.assign(channels, std::vector<float>(maxOutFrames, 0.0f));
  inPointers_.assign(channels, nullptr);
  outPointers_.assign(channels, nullptr);
  inputs_.assign(channels, nullptr);
  maxOut_ = maxOutFrames;
  reset();
}

void Resampler::reset() {
  // One frame of silence before the first input, for the interpolation.
  for (auto& c : in_)
    if (!c.empty()) c[0] = 0.0f;
  filled_ = 1;
  // Index 0 holds the frame before the position, so the first output frame falls exactly on the
  // first frame pulled. From here on position_ never drops below 1, which interpolate relies on
  // when it reads one frame back.
  position_ = 1.0;
}

void Resampler::shift(uint32_t channels) {
  // Input before the frame ahead of the position goes; advance always pulls
  // that far, the clamp only guards the buffer.
  const size_t keep = std::min(static_cast<size_t>(position_) - 1, filled_);
  if (keep == 0) return;
  // What stays is the frame before the position and everything after it, and the position lands in
  // [1, 2). The ranges can overlap, hence memmove.
  const size_t left = filled_ - keep;
  for (uint32_t c = 0; c < channels && c < in_.size(); ++c)
    std::memmove(in_[c].data(), in_[c].data() + keep, left * sizeof(float));
  filled_ = left;
  position_ -= double(keep);
}

// Makes sure the input for the next slice is in the buffer and pulls only what is missing. A rate
// of 0 or NaN, no frames, or more than configured returns false before anything is pulled or
// moved, so a stopped chain resumes where it stood.
bool Resampler::advance(uint32_t frames, double rate, uint32_t channels, PullFrames pull) {
  if (!(rate > 0) || frames == 0 || frames > maxOut_) return false;
  shift(channels);
  const double last = position_ + double(frames - 1) * rate;
  // The last position's neighbours, and above 3 input frames per output
  // frame the one ahead of the next slice's start too: input is consumed
  // in order, none is skipped.
  const size_t need =
      std::min(std::max(static_cast<size_t>(last) + 3, static_cast<size_t>(last + rate)), capacity_);
  // Fresh state, 512 frames at rate 1: the last position is 512, need is 515 and 514 frames are
  // pulled. The next slice starts with 3 frames kept and pulls exactly 512.
  if (need > filled_) {
    for (uint32_t c = 0; c < channels; ++c) inPointers_[c] = in_[c].data() + filled_;
    pull(inPointers_.data(), static_cast<uint32_t>(need - filled_));
    filled_ = need;
  }
  return true;
}

void Resampler::interpolate(uint32_t frames, double rate, uint32_t channels, float* const* out) {
  for (uint32_t c = 0; c < channels; ++c) inputs_[c] = in_[c].data();
  const float* const* y = inputs_.data();
  // The last whole input frame whose neighbours are all there.
  const auto top = static_cast<int64_t>(filled_) - 3;
  float* chunkOut[kMaxGraphChannels];
  uint32_t k = 0;
  // In runs of kVectorRun frames, each from its own start in double: the
  // offsets taken in float within a run stay below 1/1000 of a frame off
  // (at most 8192 frames from the start), and the margin keeps the last
  // one's neighbours inside the buffer.
  while (k < frames) {
    const uint32_t n = std::min(frames - k, kVectorRun);
    const double first = position_ + double(k) * rate;
    const double whole = std::floor(first);
    uint32_t done = 0;
    // The vector kernel gets the run only if its last position, with 0.004 of a frame to spare,
    // still has both following neighbours. Otherwise, and for frames the kernel leaves over, the
    // scalar loop below does the work. chunkOut has kMaxGraphChannels entries, hence the channel
    // check.
    if (channels <= kMaxGraphChannels && static_cast<int64_t>(first + double(n - 1) * rate + 0.004) <= top) {
      for (uint32_t c = 0; c < channels; ++c) chunkOut[c] = out[c] + k;
      done = CubicFrames(channels, y, chunkOut, n, static_cast<int64_t>(whole),
                         static_cast<float>(first - whole), static_cast<float>(rate));
    }
    for (uint32_t j = k + done; j < k + n; ++j) {
      // Computed from the slice's start rather than by adding rate each time, so rounding errors
      // do not pile up along the slice.
      const double p = position_ + double(j) * rate;
      auto i = static_cast<int64_t>(p);
      auto t = static_cast<float>(p - double(i));
      if (i > top) i = top, t = 1.0f;  // the buffer's end (never at the rates allowed)
      float w[4];
      CubicWeights(t, w);
      for (uint32_t c = 0; c < channels; ++c) {
        // The four points are i - 1 to i + 2, with t measured from i. The position is at least 1,
        // so i - 1 is never negative.
        const float* v = y[c] + (i - 1);
        out[c][j] = w[0] * v[0] + w[1] * v[1] + w[2] * v[2] + w[3] * v[3];
      }
    }
    k += n;
  }
}

bool Resampler::render(uint32_t frames, double rate, uint32_t channels, PullFrames pull, const float** out,
                       bool produce) {
  // The pointers left in out refer to this object's own buffers and hold only until the next call
  // to render, reset or configure. With produce false the input is still consumed but out is not
  // set.
  channels = std::min<uint32_t>(channels, static_cast<uint32_t>(in_.size()));
  if (!advance(frames, rate, channels, pull)) return false;
  if (!produce) {
    // The input runs, nothing is made.
  } else if (rate == 1.0 && position_ == std::floor(position_)) {
    // At rate 1 on a whole frame the output equals the input, so the input buffer is handed out
    // without a copy. After a spell at another rate the position may be 1.25, say, and then rate 1
    // has to interpolate too.
    const size_t at = static_cast<size_t>(position_);
    for (uint32_t c = 0; c < channels; ++c) out[c] = in_[c].data() + at;
  } else {
    for (uint32_t c = 0; c < channels; ++c) outPointers_[c] = out_[c].data();
    interpolate(frames, rate, channels, outPointers_.data());
    for (uint32_t c = 0; c < channels; ++c) out[c] = out_[c].data();
  }
  // The position moves on whether or not output was made, so a muted chain stays in time with the
  // others. The used input is dropped by shift on the next call.
  position_ += double(frames) * rate;
  return true;
}

// ---- The graph ----

struct AudioGraph::Chain {
  // The four formats must be equal before initialize accepts the graph, as nothing in a chain
  // converts between them.
  StreamFormat playerOut, variIn, variOut, mixerIn;
  bool playerToVari = false, variToMixer = false;
  uint32_t channels = 0;  // of the chain's format, fixed while initialised

  // The scheduled file and region.
  std::shared_ptr<AudioFileReader> file;
  uint32_t fileChannels = 0;  // the file's channels kept: at most the chain's
  bool mono = false;          // a one-channel file plays on the first two channels
  uint32_t active = 0;        // channels the chain produces
  double ratio = 1.0;         // file frames per graph frame
  bool regionValid = false;
  int64_t regionStart = 0;
  uint64_t regionFrames = 0;
  bool startPending = false, started = false;
  uint32_t waited = 0;
  // Graph-rate frames the varispeed has pulled since the region started, -1 while none has
  // started. Atomic so that currentPlayTime needs no lock.
  std::atomic<double> sampleTime{-1.0};
  std::atomic<uint64_t> regions{0};

  // File frames of the region, read ahead: [ringRead, ringWrite) from its start.
  std::vector<std::vector<float>> ring;
  uint64_t ringCapacity = 0;
  // Both counters only grow within a schedule and are reduced modulo ringCapacity on access. Their
  // difference is the number of frames buffered, so a full ring and an empty one cannot be
  // confused. The renderer moves ringRead, the reader thread ringWrite, both under the render
  // lock.
  uint64_t ringRead = 0, ringWrite = 0;
  // Raised by each clearSchedule. serviceChain compares it after a read done off the lock and
  // drops frames that belong to an older schedule.
  uint64_t generation = 0;
  // No more frames will come for this region: all were read, the data ended early or a read
  // failed. The player then stops waiting for a fuller ring.
  bool readerDone = false;
  std::unique_ptr<Resampler> conversion;  // when the file's rate is not the graph's

  Resampler varispeed;
  std::atomic<double> rate{1.0};

  std::atomic<float> volume{1.0f};
  std::atomic<bool> enabled{true};

  // Forgets the region but keeps the file and the ring's storage. The caller holds the render
  // lock. The varispeed is not reset here; callers that need its old input gone do that
  // themselves.
  void clearSchedule() {
    regionValid = false;
    startPending = started = false;
    waited = 0;
    sampleTime.store(-1.0);
    ++generation;
    ringRead = ringWrite = 0;
    readerDone = false;
    if (conversion) conversion->reset();
  }
};

AudioGraph::AudioGraph() {
  for (int i = 0; i < kGraphChains; ++i) chains_.push_back(std::make_unique<Chain>());
}

AudioGraph::~AudioGraph() {
  // A std::thread destroyed while joinable ends the program, so the reader has to be joined here
  // if close was not called.
  close();
}

int AudioGraph::open() {
  if (open_) return 0;
  {
    std::lock_guard lock(readerMutex_);
    // Cleared before the thread starts, so that a graph closed earlier can be opened again.
    readerStop_ = false;
  }
  reader_ = std::thread([this] { readerThread(); });
  open_ = true;
  return 0;
}

int AudioGraph::close() {
  if (!open_) return 0;
  // The order matters: uninitialize refuses while the graph runs, so the stream goes first. The
  // reader is joined without the render lock held, because serviceChain takes that lock and the
  // join would otherwise wait forever.
  stop();
  uninitialize();
  {
    std::lock_guard lock(readerMutex_);
    readerStop_ = true;
  }
  readerWake_.notify_all();
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(renderLock_);
    for (auto& c : chains_) {
      c->clearSchedule();
      c->file.reset();
    }
  }
  open_ = false;
  return 0;
}

bool AudioGraph::isOpen() const {
  return open_;
}

int AudioGraph::initialize() {
  if (!open_) return kErrUninitialized;
  std::lock_guard lock(renderLock_);
  if (initialized_) return 0;
  // All formats are checked before anything is changed, so a refused graph is left as it was.
  // Every chain must match the mixer's rate, connected or not.
  const double rate = mixerOut_.sampleRate;
  if (!(rate > 0) || mixerOut_.channels < 1 || mixerOut_.channels > kMaxGraphChannels ||
      !(outputIn_ == mixerOut_))
    return kErrFormatNotSupported;
  for (auto& c : chains_) {
    const StreamFormat& f = c->playerOut;
    if (!(f == c->variIn) || !(f == c->variOut) || !(f == c->mixerIn) || f.sampleRate != rate ||
        f.channels < 1 || f.channels > kMaxGraphChannels)
      return kErrFormatNotSupported;
  }
  for (auto& c : chains_) {
    c->channels = c->playerOut.channels;
    c->varispeed.configure(c->channels, maxFrames_, kMaxVarispeedRate);
    // Files and schedules do not survive initialisation; setScheduledFile has to come after it, as
    // it needs the chain's channel count and the mixer's rate.
    c->clearSchedule();
    c->file.reset();
    c->active = 0;
  }
  mix_.assign(mixerOut_.channels, std::vector<float>(maxFrames_, 0.0f));
  mixPointers_.resize(mixerOut_.channels);
  // Taken after mix_ has its final size. Neither mix_ nor its planes are resized while
  // initialised, so these pointers stay valid for the render callback.
  for (uint32_t i = 0; i < mixerOut_.channels; ++i) mixPointers_[i] = mix_[i].data();
  initialized_ = true;
  return 0;
}

int AudioGraph::uninitialize() {
  std::lock_guard lock(renderLock_);
  // The stream may be rendering from these buffers, so stop has to come first.
  if (running_) return kErrCannotDoInCurrentContext;
  initialized_ = false;
  for (auto& c : chains_) {
    c->clearSchedule();
    c->file.reset();
    c->active = 0;
  }
  return 0;
}

bool AudioGraph::isInitialized() const {
  std::lock_guard lock(renderLock_);
  return initialized_;
}

// Opens a stream on the current device and falls back to a silent one. The graph then counts as
// running even if a status other than 0 is returned: that status reports the device's failure, not
// a stopped graph.
int AudioGraph::start() {
  if (!isInitialized()) return kErrUninitialized;
  if (running_) return 0;
  uint32_t channels = outputIn_.channels;
  const std::optional<AudioDeviceDescription> d = DescribeAudioDevice(device_);
  if (d) channels = std::clamp<uint32_t>(d->outputChannels, 1, kMaxGraphChannels);
  auto render = [this](float* out, uint32_t frames, uint32_t ch, uint64_t t) {
    renderInterleaved(out, frames, ch, t);
  };
  const AudioStreamFactory open = streams_ ? streams_ : AudioStreamFactory(OpenAudioOutputStream);
  int status = 0;
  stream_ = d ? open(device_, channels, mixerOut_.sampleRate, render, &status) : nullptr;
  if (!stream_) {
    // No usable device: the players keep their time on a silent stream.
    stream_ = open(0, channels, mixerOut_.sampleRate, render, nullptr);
  }
  if (stream_) {
    // Called without the render lock, since the stream's callback takes it in renderInterleaved.
    // An error from opening the device is kept in preference to one from starting the stream.
    const int err = stream_->start();
    if (status == 0) status = err;
  }
  std::lock_guard lock(renderLock_);
  running_ = true;
  return status;
}

int AudioGraph::stop() {
  if (!running_) return 0;
  if (stream_) stream_->stop();  // joins its thread: the render lock must be free
  stream_.reset();
  std::lock_guard lock(renderLock_);
  running_ = false;
  return 0;
}

bool AudioGraph::isRunning() const {
  std::lock_guard lock(renderLock_);
  return running_;
}

int AudioGraph::connectPlayerToVarispeed(int chain) {
  if (!validChain(chain)) return kErrInvalidElement;
  std::lock_guard lock(renderLock_);
  chains_[chain]->playerToVari = true;
  return 0;
}

int AudioGraph::connectVarispeedToMixer(int chain) {
  // The mixer must have that input, so setMixerInputCount comes before the connections that need
  // it.
  if (!validChain(chain) || chain >= mixerInputs_) return kErrInvalidElement;
  std::lock_guard lock(renderLock_);
  chains_[chain]->variToMixer = true;
  return 0;
}

int AudioGraph::connectMixerToOutput() {
  std::lock_guard lock(renderLock_);
  mixerToOutput_ = true;
  return 0;
}

int AudioGraph::disconnectVarispeedInput(int chain) {
  if (!validChain(chain)) return kErrInvalidElement;
  std::lock_guard lock(renderLock_);
  chains_[chain]->playerToVari = false;
  return 0;
}

int AudioGraph::disconnectMixerInput(int chain) {
  if (!validChain(chain)) return kErrInvalidElement;
  std::lock_guard lock(renderLock_);
  chains_[chain]->variToMixer = false;
  return 0;
}

int AudioGraph::disconnectOutputInput() {
  std::lock_guard lock(renderLock_);
  mixerToOutput_ = false;
  return 0;
}

int AudioGraph::setFormat(FormatPoint point, int element, const StreamFormat& format) {
  // Only non-interleaved float PCM passes, the one layout the planes of the chains and the mixer
  // use. The negated comparison also refuses a NaN rate.
  if (format.formatID != kAudioFormatLinearPCM || format.flags != kFormatFlagsFloatNonInterleaved ||
      format.channels < 1 || format.channels > kMaxGraphChannels || !(format.sampleRate > 0))
    return kErrFormatNotSupported;
  std::lock_guard lock(renderLock_);
  // Buffers and resamplers are sized from the formats in initialize, so these may not change until
  // uninitialize.
  if (initialized_) return kErrInitialized;
  switch (point) {
    case FormatPoint::PlayerOutput:
    case FormatPoint::VarispeedInput:
    case FormatPoint::VarispeedOutput:
    case FormatPoint::MixerInput: {
      if (!validChain(element)) return kErrInvalidElement;
      Chain& c = *chains_[element];
      (point == FormatPoint::PlayerOutput      ? c.playerOut
       : point == FormatPoint::VarispeedInput  ? c.variIn
       : point == FormatPoint::VarispeedOutput ? c.variOut
                                               : c.mixerIn) = format;
      return 0;
    }
    case FormatPoint::MixerOutput:
      if (element != 0) return kErrInvalidElement;
      mixerOut_ = format;
      return 0;
    case FormatPoint::OutputUnitInput:
      if (element != 0) return kErrInvalidElement;
      outputIn_ = format;
      return 0;
    case FormatPoint::OutputUnitOutput:
      return kErrInvalidProperty;  // the device's own
  }
  return kErrInvalidProperty;
}

int AudioGraph::getFormat(FormatPoint point, int element, StreamFormat* format) const {
  if (!format) return kErrInvalidProperty;
  if (point == FormatPoint::OutputUnitOutput) {
    // The device is asked before the render lock is taken, so a slow answer does not hold up
    // rendering.
    const std::optional<AudioDeviceDescription> d = DescribeAudioDevice(device_);
    if (!d) return kAudioDeviceUnknown;
    *format = StreamFormat{d->nominalRate, kAudioFormatLinearPCM, kFormatFlagsFloatNonInterleaved,
                           std::min<uint32_t>(d->outputChannels, kMaxGraphChannels)};
    return 0;
  }
  std::lock_guard lock(renderLock_);
  switch (point) {
    case FormatPoint::PlayerOutput:
    case FormatPoint::VarispeedInput:
    case FormatPoint::VarispeedOutput:
    case FormatPoint::MixerInput: {
      if (!validChain(element)) return kErrInvalidElement;
      const Chain& c = *chains_[element];
      *format = point == FormatPoint::PlayerOutput      ? c.playerOut
                : point == FormatPoint::VarispeedInput  ? c.variIn
                : point == FormatPoint::VarispeedOutput ? c.variOut
                                                        : c.mixerIn;
      return 0;
    }
    case FormatPoint::MixerOutput:
      *format = mixerOut_;
      return 0;
    case FormatPoint::OutputUnitInput:
      *format = outputIn_;
      return 0;
    default:
      return kErrInvalidProperty;
  }
}

int AudioGraph::setMaximumFramesPerSlice(uint32_t frames) {
  if (frames < 1 || frames > kMaxFramesPerSlice) return kErrFormatNotSupported;
  std::lock_guard lock(renderLock_);
  if (initialized_) return kErrInitialized;
  maxFrames_ = frames;
  return 0;
}

uint32_t AudioGraph::maximumFramesPerSlice() const {
  std::lock_guard lock(renderLock_);
  return maxFrames_;
}

int AudioGraph::setMixerInputCount(int count) {
  if (count < 1 || count > kGraphChains) return kErrInvalidElement;
  std::lock_guard lock(renderLock_);
  if (initialized_) return kErrInitialized;
  mixerInputs_ = count;
  return 0;
}

int AudioGraph::setCurrentDevice(AudioDeviceID device) {
  if (!DescribeAudioDevice(device)) return kAudioDeviceUnknown;
  if (device == device_) return 0;
  device_ = device;
  // Schedules, rings and play times are untouched by stop and start, so the players go on from
  // where they were on the old device.
  if (running_) {
    // The stream moves to the new device.
    stop();
    return start();
  }
  return 0;
}

AudioDeviceID AudioGraph::currentDevice() const {
  return device_;
}

// ---- File players ----

int AudioGraph::setScheduledFile(int chain, std::shared_ptr<AudioFileReader> file) {
  // Works in three steps: check and measure under the lock, allocate without it, swap under it
  // again. Rendering thus never waits for an allocation. A null file unloads the chain and is
  // accepted even when not initialised.
  if (!validChain(chain)) return kErrInvalidElement;
  Chain& c = *chains_[chain];
  std::vector<std::vector<float>> ring;
  std::unique_ptr<Resampler> conversion;
  std::shared_ptr<AudioFileReader> previous;  // closed after the lock is left
  uint32_t kept = 0;
  bool mono = false;
  double ratio = 1.0;
  uint64_t capacity = 0;
  {
    std::lock_guard lock(renderLock_);
    if (file && file == c.file) {
      // The same file again: only its schedule goes.
      c.clearSchedule();
      // The varispeed still holds a few input frames of the old schedule, which would otherwise
      // sound at the start of the next one.
      c.varispeed.reset();
      return 0;
    }
    if (!initialized_ && file) return kErrUninitialized;
    if (file) {
      const AudioFileFormat& f = file->format();
      // File frames per graph frame: a 44100 Hz file in a 48000 Hz graph gives 0.91875. The range
      // check below is written so that NaN fails it.
      ratio = f.sampleRate / mixerOut_.sampleRate;
      if (!(ratio >= 1.0 / kMaxFileRateRatio && ratio <= kMaxFileRateRatio)) return kErrFormatNotSupported;
      // File channels beyond the chain's are dropped. A mono file keeps one channel in the ring
      // and is doubled only in producePlayer.
      kept = std::min(f.channels, c.channels);
      mono = f.channels == 1 && c.channels >= 2;
      capacity = std::max<uint64_t>(kMinRingFrames, static_cast<uint64_t>(f.sampleRate * kRingSeconds));
    }
  }
  // Buffers are made off the render lock.
  if (file) {
    ring.assign(kept, std::vector<float>(capacity, 0.0f));
    if (ratio != 1.0) {
      conversion = std::make_unique<Resampler>();
      // The varispeed asks for up to maxFrames_ times its top rate in one pull, plus a few
      // neighbour frames, which the 8 covers. A smaller size would make advance refuse the pull
      // and the player fall silent.
      conversion->configure(kept, static_cast<uint32_t>(std::ceil(maxFrames_ * kMaxVarispeedRate)) + 8,
                            ratio);
    }
  }
  {
    std::lock_guard lock(renderLock_);
    c.clearSchedule();
    // The old file, ring and conversion end up in locals declared outside this block, so they are
    // released after the lock.
    previous = std::exchange(c.file, std::move(file));
    c.ring.swap(ring);
    c.conversion.swap(conversion);
    c.ringCapacity = capacity;
    c.fileChannels = kept;
    c.mono = mono;
    c.active = mono ? 2 : kept;
    c.ratio = ratio;
    c.varispeed.reset();
  }
  return 0;
}

int AudioGraph::scheduleRegion(int chain, const ScheduledRegion& region) {
  if (!validChain(chain)) return kErrInvalidElement;
  {
    std::lock_guard lock(renderLock_);
    Chain& c = *chains_[chain];
    if (!c.file) return kErrInvalidProperty;
    // Replaces any region still playing and clears the start request, so startAtNextRenderCycle
    // has to be called after this, not before.
    c.clearSchedule();
    c.regionValid = true;
    // A negative start is moved to 0 without shortening the region: start -100 with 1000 frames
    // plays file frames 0 to 999.
    c.regionStart = std::max<int64_t>(region.startFrame, 0);
    c.regionFrames = region.framesToPlay;
    c.regions.fetch_add(1);
  }
  {
    std::lock_guard lock(readerMutex_);
    // Set under the reader's mutex so the wake-up is not lost between its check and its wait. The
    // render lock has been released by then; the two are never held together here.
    readerKick_ = true;
  }
  readerWake_.notify_all();
  return 0;
}

int AudioGraph::primeFiles(int chain, uint32_t) {
  // Reading ahead begins as soon as a region is scheduled, so nothing is left to do. Success does
  // not mean that frames are ready; bufferedFrames tells.
  return validChain(chain) ? 0 : kErrInvalidElement;
}

int AudioGraph::startAtNextRenderCycle(int chain) {
  if (!validChain(chain)) return kErrInvalidElement;
  std::lock_guard lock(renderLock_);
  Chain& c = *chains_[chain];
  if (!c.regionValid) return kErrInvalidProperty;
  // Only a request: the change to started happens in producePlayer, once the ring holds enough or
  // the wait has run out.
  c.startPending = true;
  c.started = false;
  c.waited = 0;
  return 0;
}

void AudioGraph::resetPlayer(int chain) {
  if (!validChain(chain)) return;
  std::lock_guard lock(renderLock_);
  chains_[chain]->clearSchedule();
}

double AudioGraph::currentPlayTime(int chain) const {
  return validChain(chain) ? chains_[chain]->sampleTime.load() : -1.0;
}

uint64_t AudioGraph::regionsScheduled(int chain) const {
  return validChain(chain) ? chains_[chain]->regions.load() : 0;
}

// Counts file frames, not graph frames: at a ratio of 2, 4096 buffered frames last for 2048 graph
// frames. complete is also true when no region is scheduled, and is left alone for an invalid
// chain.
uint64_t AudioGraph::bufferedFrames(int chain, bool* complete) const {
  if (!validChain(chain)) return 0;
  std::lock_guard lock(renderLock_);
  const Chain& c = *chains_[chain];
  if (complete) *complete = !c.regionValid || c.readerDone;
  return c.ringWrite - c.ringRead;
}

void AudioGraph::resetVarispeed(int chain) {
  if (!validChain(chain)) return;
  std::lock_guard lock(renderLock_);
  chains_[chain]->varispeed.reset();
}

int AudioGraph::setPlaybackRate(int chain, double rate) {
  if (!validChain(chain)) return kErrInvalidElement;
  // Refuses negative rates and NaN. 0 is allowed and stops the chain in place, see renderChain.
  if (!(rate >= 0)) return kErrInvalidProperty;
  chains_[chain]->rate.store(std::min(rate, kMaxVarispeedRate));
  return 0;
}

double AudioGraph::playbackRate(int chain) const {
  return validChain(chain) ? chains_[chain]->rate.load() : 0.0;
}

// ---- Mixer ----

int AudioGraph::setInputVolume(int input, float volume) {
  if (!validChain(input) || input >= mixerInputs_) return kErrInvalidElement;
  if (!(volume >= 0)) return kErrInvalidProperty;
  chains_[input]->volume.store(volume);
  return 0;
}

float AudioGraph::inputVolume(int input) const {
  return validChain(input) ? chains_[input]->volume.load() : 0.0f;
}

bool AudioGraph::inputEnabled(int input) const {
  return validChain(input) && input < mixerInputs_ && chains_[input]->enabled.load();
}

void AudioGraph::setOutputVolume(float volume) {
  // NaN and infinities become silence, as they would otherwise spread through every sample of the
  // mix.
  outputVolume_.store(std::isfinite(volume) ? std::max(volume, 0.0f) : 0.0f);
}

float AudioGraph::outputVolume() const {
  return outputVolume_.load();
}

void AudioGraph::setMeteringEnabled(bool on) {
  metering_.store(on);
}

int AudioGraph::postAveragePower(float* dB) const {
  // The value is refreshed by renderSlice only while metering is on, so an old reading is refused
  // rather than returned.
  if (!metering_.load()) return kErrInvalidProperty;
  if (dB) *dB = averagePower_.load();
  return 0;
}

int AudioGraph::addRenderNotify(RenderNotify notify, void* user) {
  std::lock_guard lock(renderLock_);
  notify_ = notify;
  notifyUser_ = user;
  return 0;
}

int AudioGraph::removeRenderNotify(RenderNotify notify, void* user) {
  std::lock_guard lock(renderLock_);
  if (notify_ != notify || notifyUser_ != user) return kErrInvalidProperty;
  notify_ = nullptr;
  notifyUser_ = nullptr;
  return 0;
}

// ---- Rendering ----

void AudioGraph::renderInterleaved(float* out, uint32_t frames, uint32_t channels, uint64_t hostTimeNs) {
  // Held for the whole callback. Methods that take the lock wait for it, and the callback waits
  // for them, so work done under the lock must stay short.
  std::lock_guard lock(renderLock_);
  if (!initialized_ || !mixerToOutput_ || mix_.empty()) {
    std::fill(out, out + size_t(frames) * channels, 0.0f);
    return;
  }
  const double nsPerFrame = 1e9 / mixerOut_.sampleRate;
  const uint32_t copy = std::min<uint32_t>(channels, static_cast<uint32_t>(mix_.size()));
  uint32_t done = 0;
  while (done < frames) {
    // A device may ask for more than the buffers hold: 1000 frames with maxFrames_ at 512 become
    // slices of 512 and 488. The second one's host time is moved on by 512 frames, about 10.7 ms
    // at 48000 Hz.
    const uint32_t n = std::min(frames - done, maxFrames_);
    renderSlice(n, hostTimeNs + static_cast<uint64_t>(double(done) * nsPerFrame));
    float* o = out + size_t(done) * channels;
    if (channels == 2 && copy == 2) {
      InterleaveStereo(o, mix_[0].data(), mix_[1].data(), n);
    } else {
      for (uint32_t c = 0; c < channels; ++c) {
        // Device channels beyond the mix get silence, and mix channels beyond the device's are
        // dropped.
        const float* m = c < copy ? mix_[c].data() : nullptr;
        for (uint32_t k = 0; k < n; ++k) o[size_t(k) * channels + c] = m ? m[k] : 0.0f;
      }
    }
    done += n;
  }
}

void AudioGraph::renderSlice(uint32_t frames, uint64_t hostTimeNs) {
  // Each chain renders its planes, then every mixer channel sums the
  // chains that reach it in one pass.
  const float* planes[kGraphChains][kMaxGraphChannels];
  float gains[kGraphChains];
  uint32_t reach[kGraphChains];
  int chains = 0;
  // The ring frames every chain takes this slice are asked for at once, so
  // they arrive side by side rather than one chain's after another's.
  for (auto& c : chains_)
    if (c->file && c->playerToVari && c->variToMixer && c->started) prefetchRing(*c, frames);
  for (auto& c : chains_)
    if (c->file && c->playerToVari && c->variToMixer) {
      // A chain that returns 0 has nothing to add, and its slot in the arrays is used again by the
      // next one. Thus planes, gains and reach stay dense up to chains.
      reach[chains] = renderChain(*c, frames, planes[chains], &gains[chains]);
      if (reach[chains] > 0) ++chains;
    }
  for (uint32_t ch = 0; ch < mix_.size(); ++ch) {
    const float* sources[kGraphChains];
    float sourceGains[kGraphChains];
    uint32_t count = 0;
    for (int i = 0; i < chains; ++i)
      if (ch < reach[i]) {
        sources[count] = planes[i][ch];
        sourceGains[count++] = gains[i];
      }
    MixSources(mix_[ch].data(), sources, sourceGains, count, frames);
  }
  if (metering_.load(std::memory_order_relaxed)) {
    double sum = 0;
    const size_t channels = std::min<size_t>(mix_.size(), 2);
    for (size_t c = 0; c < channels; ++c)
      for (uint32_t k = 0; k < frames; ++k) sum += double(mix_[c][k]) * mix_[c][k];
    // Mean square over the first two mix channels, in dB: a constant 0.5 gives 0.25 and so about
    // -6 dB. Means up to 1e-16, which is -160 dB, report the floor and keep the logarithm away
    // from 0.
    const double mean = sum / double(std::max<size_t>(channels * frames, 1));
    averagePower_.store(mean > 1e-16 ? std::max(kSilenceDb, float(10.0 * std::log10(mean))) : kSilenceDb,
                        std::memory_order_relaxed);
  }
  if (notify_)
    notify_(notifyUser_, mixPointers_.data(), static_cast<uint32_t>(mix_.size()), frames, hostTimeNs);
}

uint32_t AudioGraph::renderChain(Chain& c, uint32_t frames, const float** planes, float* gain) {
  const double rate = c.rate.load(std::memory_order_relaxed);
  // The output volume is multiplied into each chain's gain instead of being applied to the
  // finished mix, which saves a pass over the samples.
  float g = c.volume.load(std::memory_order_relaxed) * outputVolume_.load(std::memory_order_relaxed);
  if (!c.enabled.load(std::memory_order_relaxed)) g = 0.0f;
  // Stopped (rate 0): nothing pulled, time stands. Silent: the file still
  // runs, nothing is made.
  const uint32_t channels = std::min<uint32_t>(c.active, static_cast<uint32_t>(mix_.size()));
  if (!c.varispeed.render(
          frames, rate, channels, [&](float* const* dst, uint32_t n) { producePlayer(c, dst, n); }, planes,
          g != 0.0f) ||
      g == 0.0f)
    return 0;
  *gain = g;
  return channels;
}

// Fills dst with frames at the graph's rate, as the varispeed asks for them. While it waits or has
// no region it gives silence, and the play time does not move.
void AudioGraph::producePlayer(Chain& c, float* const* dst, uint32_t frames) {
  auto silence = [&] {
    for (uint32_t ch = 0; ch < c.active; ++ch) std::fill_n(dst[ch], frames, 0.0f);
  };
  if (!c.regionValid) return silence();
  if (!c.started) {
    if (!c.startPending) return silence();
    const uint64_t available = c.ringWrite - c.ringRead;
    const uint64_t remaining = c.regionFrames - c.ringRead;
    // Enough file frames for this pull with a little to spare, or the rest of the region if that
    // is less; a region shorter than one slice would otherwise wait for data that never comes.
    const uint64_t want = std::min<uint64_t>(remaining, static_cast<uint64_t>(frames * c.ratio) + 8);
    // At 48000 Hz this is 4800 frames. After that the region starts even with an empty ring, and
    // takeFromRing fills the gaps with silence.
    const uint32_t maxWait = static_cast<uint32_t>(kStartWaitSeconds * mixerOut_.sampleRate);
    if (available < want && !c.readerDone && c.waited < maxWait) {
      c.waited += frames;
      return silence();
    }
    c.started = true;
    c.startPending = false;
    c.sampleTime.store(0.0);
  }
  if (!c.conversion) {
    takeFromRing(c, dst, frames);
  } else {
    const float* out[kMaxGraphChannels];
    if (c.conversion->render(
            frames, c.ratio, c.fileChannels, [&](float* const* d, uint32_t n) { takeFromRing(c, d, n); },
            out)) {
      for (uint32_t ch = 0; ch < c.fileChannels; ++ch) std::copy_n(out[ch], frames, dst[ch]);
    } else {
      silence();
    }
  }
  if (c.mono && c.active >= 2) std::copy_n(dst[0], frames, dst[1]);
  // Frames are counted even when the ring ran dry or the region has ended, so the time keeps
  // running until the schedule is cleared or the rate is 0.
  c.sampleTime.store(c.sampleTime.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
}

void AudioGraph::prefetchRing(const Chain& c, uint32_t frames) const {
  constexpr uint32_t kLine = 64 / sizeof(float);
  const double rate = c.rate.load(std::memory_order_relaxed);
  if (!(rate > 0) || c.ringCapacity == 0) return;
  const uint64_t want =
      static_cast<uint64_t>(double(frames) * std::min(rate, kMaxVarispeedRate) * c.ratio) + 8;
  // Only a hint to the cache, no state changes: the estimate may be off by a few frames, but it is
  // held to what the ring contains.
  const uint64_t n = std::min(want, c.ringWrite - c.ringRead);
  const uint64_t at = c.ringRead % c.ringCapacity;
  const uint64_t first = std::min(n, c.ringCapacity - at);
  for (uint32_t ch = 0; ch < c.fileChannels; ++ch) {
    const float* r = c.ring[ch].data();
    for (uint64_t k = 0; k < first; k += kLine) __builtin_prefetch(r + at + k);
    for (uint64_t k = 0; k < n - first; k += kLine) __builtin_prefetch(r + k);
  }
}

void AudioGraph::takeFromRing(Chain& c, float* const* dst, uint32_t frames) {
  // Copies what is there and pads the rest with silence. ringRead moves only by the frames really
  // taken, so after a late read the file continues where it broke off and nothing is skipped.
  const uint64_t available = c.ringWrite - c.ringRead;
  const uint64_t remaining = c.regionFrames > c.ringRead ? c.regionFrames - c.ringRead : 0;
  const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>({frames, available, remaining}));
  const uint64_t at = c.ringRead % c.ringCapacity;
  // The part up to the ring's end; the rest comes from its beginning. With capacity 65536,
  // ringRead 65000 and 1000 frames to take, 536 come from index 65000 and 464 from index 0.
  const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(take, c.ringCapacity - at));
  for (uint32_t ch = 0; ch < c.fileChannels; ++ch) {
    const float* r = c.ring[ch].data();
    std::copy_n(r + at, first, dst[ch]);
    std::copy_n(r, take - first, dst[ch] + first);
    std::fill(dst[ch] + take, dst[ch] + frames, 0.0f);
  }
  c.ringRead += take;
}

// ---- Reading ahead ----

void AudioGraph::readerThread() {
  SetCurrentThreadName("audio file reader");
  for (;;) {
    {
      std::unique_lock lock(readerMutex_);
      // The renderer sends no signal when it frees room, so the ring is polled; a kick only
      // shortens the wait after a new region.
      readerWake_.wait_for(lock, kReaderPoll, [&] { return readerStop_ || readerKick_; });
      if (readerStop_) return;
      readerKick_ = false;
    }
    // Each round gives every chain at most one chunk, so a long file does not keep the others
    // waiting. The limit of 64 makes the thread look at readerStop_ even if there is always more
    // to read.
    for (int round = 0; round < 64; ++round) {
      bool more = false;
      for (int i = 0; i < kGraphChains; ++i) more |= serviceChain(i);
      if (!more) break;
    }
  }
}

bool AudioGraph::serviceChain(int chain) {
  // Kept between calls, so the reader thread allocates only when a file has more channels than
  // those before it.
  static thread_local std::vector<std::vector<float>> scratch;
  static thread_local std::vector<float*> pointers;
  Chain& c = *chains_[chain];
  std::shared_ptr<AudioFileReader> file;
  uint64_t generation = 0, from = 0;
  uint32_t want = 0, channels = 0;
  {
    std::lock_guard lock(renderLock_);
    if (!c.file || !c.regionValid || c.readerDone) return false;
    // Only this thread adds to the ring, so the room measured here can grow but not shrink during
    // the read, unless the schedule changes.
    const uint64_t space = c.ringCapacity - (c.ringWrite - c.ringRead);
    const uint64_t left = c.regionFrames > c.ringWrite ? c.regionFrames - c.ringWrite : 0;
    if (left == 0) {
      c.readerDone = true;
      return false;
    }
    want = static_cast<uint32_t>(std::min<uint64_t>({space, kReadChunk, left}));
    // With room for 1500 frames and 10000 left it waits for more room; with 1200 left that fit,
    // they are read at once, as they are the region's last.
    if (want < kMinRead && want < left) return false;
    // The shared pointer keeps the file alive through the read below, even if setScheduledFile
    // replaces it meanwhile.
    file = c.file;
    generation = c.generation;
    from = static_cast<uint64_t>(c.regionStart) + c.ringWrite;
    channels = c.fileChannels;
  }
  if (scratch.size() < channels) scratch.resize(channels);
  pointers.resize(channels);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    if (scratch[ch].size() < kReadChunk) scratch[ch].resize(kReadChunk);
    pointers[ch] = scratch[ch].data();
  }
  // Read into scratch without the render lock, as a slow disk would otherwise stall the audio
  // callback. Only the copy into the ring happens under the lock.
  const int64_t got = file->read(from, want, pointers.data(), channels);
  std::lock_guard lock(renderLock_);
  // True asks for another round, so the new schedule is served at once instead of after the next
  // poll.
  if (c.generation != generation || c.file != file) return true;  // rescheduled meanwhile
  if (got <= 0) {
    c.readerDone = true;  // the end of the data, or a file that fails to read
    return false;
  }
  const uint64_t n = static_cast<uint64_t>(got);
  const uint64_t at = c.ringWrite % c.ringCapacity;
  const uint64_t first = std::min(n, c.ringCapacity - at);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    std::copy_n(scratch[ch].data(), first, c.ring[ch].data() + at);
    std::copy_n(scratch[ch].data() + first, n - first, c.ring[ch].data());
  }
  c.ringWrite += n;
  // A short read means the data ends before the region does. The frames read still play, and
  // silence follows.
  if (n < want) c.readerDone = true;
  return true;
}

}  // namespace zelo::audio
