/*
 * Keeps the newest audio input in two ring buffers and turns it into small images of waveform,
 * spectrum and level, left channel first. Consumers register by mask: the first one starts the
 * capture, and after the last one leaves it is stopped with a delay. The capture's callback writes
 * the rings without a lock, while the image methods read them through copyLatestVisualLeft, which
 * evens out the device's sample rate. captureLock_ serializes start and stop and is taken before
 * lock_, which guards counts, rate, device name and smoothed levels.
 */
#include "layerfx/AudioImageProvider.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/LogPrintf.h"
#include "platform/WorkQueue.h"

namespace zelo {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kWeightDivisor = 6.2383246f;
constexpr float kSpectrumCeiling = 0.85f;
constexpr int kDeviceNotFound = -1;
// Symmetric with a sum of exactly 1, so a flat stretch of the spectrum keeps its height.
constexpr float kSmoothingWeights[9] = {0.015625f, 0.03125f, 0.09375f, 0.15625f, 0.40625f,
                                        0.15625f,  0.09375f, 0.03125f, 0.015625f};

std::mutex gFactoryMutex;
// Allocated and not freed, so no destructor at process exit can take it from a thread still
// running.
AudioImageCaptureFactory& factory() {
  static auto* f = new AudioImageCaptureFactory();  // lives with the process
  return *f;
}

std::mutex gPlanMutex;  // FFTW's planner is not thread-safe

// Plain function handed to the capture along with `this`; the provider must therefore stay alive
// until its capture is stopped, which the destructor sees to.
void sink(void* user, uint32_t frames, const float* const* channels, uint32_t count) {
  static_cast<ZeloAudioImageProvider*>(user)->renderAudioInput(frames, channels, count);
}

}  // namespace

// The anchor delayed stops hold: a provider that is gone is never reached.
struct ProviderAnchor {
  std::mutex mutex;
  ZeloAudioImageProvider* provider = nullptr;
};

void SetAudioImageCaptureFactory(AudioImageCaptureFactory f) {
  std::lock_guard lock(gFactoryMutex);
  factory() = std::move(f);
}

ZeloAudioImageProvider& ZeloAudioImageProvider::sharedProvider() {
  // Made on first call; lives with the process (delayed stops may run late).
  static ZeloAudioImageProvider* shared = new ZeloAudioImageProvider();
  return *shared;
}

ZeloAudioImageProvider::ZeloAudioImageProvider(std::chrono::milliseconds stopDelay)
    : ringLeft_(new std::atomic<float>[kAudioRingSize]),
      ringRight_(new std::atomic<float>[kAudioRingSize]),
      fftWindow_(kAudioFFTSize),
      stopDelay_(stopDelay) {
  for (uint32_t i = 0; i < kAudioRingSize; ++i) {
    ringLeft_[i].store(0, std::memory_order_relaxed);
    ringRight_[i].store(0, std::memory_order_relaxed);
  }
  // A Hann window scaled to an RMS of 1.
  for (int i = 0; i < kAudioFFTSize; ++i)
    fftWindow_[size_t(i)] = float(0.8164966 * (1.0 - std::cos(kTwoPi * i / kAudioFFTSize)));
  {
    // The arrays serve the planning alone. FFTW_UNALIGNED allows the plan to run later on the
    // stack arrays in newFFTImage, whose alignment may differ.
    std::lock_guard lock(gPlanMutex);
    std::vector<float> in(kAudioFFTSize);
    // A real transform of N samples writes N / 2 + 1 values, so kAudioFFTBins + 1 must cover that
    // for kAudioFFTSize.
    std::vector<fftwf_complex> out(kAudioFFTBins + 1);
    fftPlan_ = fftwf_plan_dft_r2c_1d(kAudioFFTSize, in.data(), out.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);
  }
  anchor_ = std::make_shared<ProviderAnchor>();
  anchor_->provider = this;
}

// The anchor is cleared first: taking its mutex waits for a delayed stop already at work, and
// later ones find null. Then the capture is stopped, so that its callback no longer has a reason
// to reach the rings that are about to go.
ZeloAudioImageProvider::~ZeloAudioImageProvider() {
  {
    std::lock_guard lock(anchor_->mutex);
    anchor_->provider = nullptr;
  }
  stopAudioCapture();
  if (fftPlan_) {
    std::lock_guard lock(gPlanMutex);
    fftwf_destroy_plan(static_cast<fftwf_plan>(fftPlan_));
  }
}

// The caller must hold lock_. A bit stays set as long as its count is above zero, so two waveform
// consumers need two removals.
void ZeloAudioImageProvider::recomputeMask() {
  activeMask_ = (waveformConsumers_ > 0 ? kAudioImageWaveform : 0) |
                (fftConsumers_ > 0 ? kAudioImageFFT : 0) | (levelConsumers_ > 0 ? kAudioImageLevel : 0);
}

uint32_t ZeloAudioImageProvider::activeMask() const {
  std::lock_guard lock(lock_);
  return activeMask_;
}

double ZeloAudioImageProvider::sampleRate() const {
  std::lock_guard lock(lock_);
  return sampleRate_;
}

// Counts each kind in the mask separately. The capture is started just on the step from no kind to
// some kind; if a delayed stop was still pending, the capture is running and the start returns at
// once.
void ZeloAudioImageProvider::addConsumerMask(uint32_t mask) {
  if (mask == 0) return;
  uint32_t before, after;
  {
    std::lock_guard lock(lock_);
    before = activeMask_;
    if (mask & kAudioImageWaveform) ++waveformConsumers_;
    if (mask & kAudioImageFFT) ++fftConsumers_;
    if (mask & kAudioImageLevel) ++levelConsumers_;
    recomputeMask();
    after = activeMask_;
    ++stopGeneration_;  // a pending stop is off
  }
  // Outside the lock, because startAudioCapture takes lock_ itself.
  if (before == 0 && after != 0) startAudioCapture();
}

void ZeloAudioImageProvider::removeConsumerMask(uint32_t mask) {
  if (mask == 0) return;
  bool idle;
  {
    std::lock_guard lock(lock_);
    const uint32_t before = activeMask_;
    // Held at 0, so that a removal without a matching add cannot cancel out a later consumer.
    if (mask & kAudioImageWaveform) waveformConsumers_ = std::max(0, waveformConsumers_ - 1);
    if (mask & kAudioImageFFT) fftConsumers_ = std::max(0, fftConsumers_ - 1);
    if (mask & kAudioImageLevel) levelConsumers_ = std::max(0, levelConsumers_ - 1);
    recomputeMask();
    idle = before != 0 && activeMask_ == 0;
  }
  if (idle && audioRunning_.load()) scheduleDelayedStop();
}

// Each request takes a new generation number, and the task acts only if that number is still
// current. If 7 is scheduled and a consumer arrives, the count becomes 8 and the task for 7 does
// nothing.
void ZeloAudioImageProvider::scheduleDelayedStop() {
  uint32_t generation;
  {
    std::lock_guard lock(lock_);
    generation = ++stopGeneration_;
  }
  // Weak, so a waiting task does not prolong the anchor's life; the task gives up when the anchor
  // is gone.
  std::weak_ptr<ProviderAnchor> weak = anchor_;
  WorkerPool::shared().after(stopDelay_, [weak, generation] {
    const auto anchor = weak.lock();
    if (!anchor) return;
    // Held through the whole stop, which keeps the destructor from getting past its first step
    // while the provider is in use here.
    std::lock_guard hold(anchor->mutex);
    ZeloAudioImageProvider* p = anchor->provider;
    if (!p) return;
    bool stop;
    {
      std::lock_guard lock(p->lock_);
      stop = p->stopGeneration_ == generation && p->activeMask_ == 0;
    }
    if (stop && p->audioRunning_.load()) p->stopAudioCapture();
  });
}

void ZeloAudioImageProvider::cancelDelayedStop() {
  std::lock_guard lock(lock_);
  ++stopGeneration_;
}

// An empty name means "Default". A running capture is restarted only if the name really changed;
// with "None" the start below refuses and the input stays off.
void ZeloAudioImageProvider::setPreferredInputDeviceUID(const std::string& given) {
  const std::string uid = given.empty() ? "Default" : given;
  bool changed, active;
  {
    std::lock_guard lock(lock_);
    ++stopGeneration_;
    changed = uid != preferredInputDeviceUID_;
    if (changed) preferredInputDeviceUID_ = uid;
    active = activeMask_ != 0;
  }
  if (!changed) return;
  // The stop has to come first: with audioRunning_ still set, startAudioCapture would return true
  // and leave the old device in use.
  if (audioRunning_.load()) stopAudioCapture();
  if (active) startAudioCapture();
}

std::string ZeloAudioImageProvider::copyPreferredInputDeviceUID() const {
  std::lock_guard lock(lock_);
  return preferredInputDeviceUID_.empty() ? "Default" : preferredInputDeviceUID_;
}

// Returns true if the capture is running afterwards, including when it already was. Each failure
// leaves capture_ and audioRunning_ as they were, so a later call can try again.
bool ZeloAudioImageProvider::startAudioCapture() {
  std::lock_guard capture(captureLock_);
  if (audioRunning_.load()) return true;
  const std::string uid = copyPreferredInputDeviceUID();
  if (uid == "None") return false;
  AudioImageCaptureFactory make;
  {
    std::lock_guard lock(gFactoryMutex);
    // Copied under the mutex and called after it is released, so making a unit does not block
    // SetAudioImageCaptureFactory.
    make = factory();
  }
  if (!make) {
    LogLine("ZeloAudioImageProvider: HALOutput component not found");
    return false;
  }
  std::unique_ptr<AudioImageCapture> unit = make();
  if (!unit) {
    LogPrintf("ZeloAudioImageProvider: AudioComponentInstanceNew err %d\n", -1);
    return false;
  }
  // Goes in as the wanted rate and may come back changed; a result that is not positive is
  // replaced by kAudioImageRate below.
  double rate = kAudioImageRate;
  const int err = unit->initialize(uid, &sink, this, &rate);
  if (err == kDeviceNotFound) {
    LogPrintf("ZeloAudioImageProvider: no audio input device for UID '%s'\n", uid.c_str());
    return false;
  }
  if (err != 0) {
    LogPrintf("ZeloAUdioImageProvider: AudioUnitInitialize err: %d\n", err);
    return false;
  }
  {
    // Nothing is delivered before start(): the rings are reset in peace.
    std::lock_guard lock(lock_);
    sampleRate_ = rate > 0 ? rate : kAudioImageRate;
    writeHead_.store(0);
    haveAudio_.store(false);
    for (uint32_t i = 0; i < kAudioRingSize; ++i) {
      ringLeft_[i].store(0, std::memory_order_relaxed);
      ringRight_[i].store(0, std::memory_order_relaxed);
    }
    smoothedLevelLeft_ = smoothedLevelRight_ = 0;
  }
  if (const int started = unit->start(); started != 0) {
    LogPrintf("ZeloAudioImageProvider: AudioOutputUnitStart err: %d\n", started);
    unit->stop();
    return false;
  }
  // Callbacks may arrive before these two lines. That does no harm, since renderAudioInput uses
  // neither capture_ nor audioRunning_.
  capture_ = std::move(unit);
  audioRunning_.store(true);
  return true;
}

void ZeloAudioImageProvider::stopAudioCapture() {
  std::lock_guard capture(captureLock_);
  if (!capture_) {
    audioRunning_.store(false);
    return;
  }
  // The unit is stopped and destroyed before the rings are cleared; the other way round, a
  // callback could fill them again.
  capture_->stop();
  capture_.reset();
  {
    std::lock_guard lock(lock_);
    writeHead_.store(0);
    haveAudio_.store(false);
    for (uint32_t i = 0; i < kAudioRingSize; ++i) {
      ringLeft_[i].store(0, std::memory_order_relaxed);
      ringRight_[i].store(0, std::memory_order_relaxed);
    }
    smoothedLevelLeft_ = smoothedLevelRight_ = 0;
  }
  LogLine("ZeloAudioImageProvider: stopped audio input");
  audioRunning_.store(false);
}

// Runs on the capture's thread and takes no lock. A single input channel is used for both sides,
// and of a block longer than kAudioCallbackFrames just the first part is kept.
void ZeloAudioImageProvider::renderAudioInput(uint32_t frames, const float* const* channels, uint32_t count) {
  if (!channels || count == 0 || !channels[0]) return;
  const uint32_t n = std::min(frames, kAudioCallbackFrames);
  const float* left = channels[0];
  const float* right = count > 1 && channels[1] ? channels[1] : channels[0];
  const uint32_t head = writeHead_.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; ++i) {
    // The mask works as a modulo only while kAudioRingSize is a power of two. The head itself is
    // never reduced, and its wrap at 2^32 then still lands on the right slot.
    const uint32_t at = (head + i) & (kAudioRingSize - 1);
    ringLeft_[at].store(left[i], std::memory_order_relaxed);
    ringRight_[at].store(right[i], std::memory_order_relaxed);
  }
  // The release store comes after the samples, so a reader that sees the new head with acquire
  // also sees what was written before it.
  writeHead_.store(head + n, std::memory_order_release);
  haveAudio_.store(true, std::memory_order_release);
}

// Returns false if the head moved during the copy, as some samples may then be overwritten.
// Without audio it returns true and leaves the buffers alone, so the caller must have zeroed them.
bool ZeloAudioImageProvider::readLatest(float* left, float* right, uint32_t n) const {
  const uint32_t h = writeHead_.load(std::memory_order_acquire);
  if (!haveAudio_.load(std::memory_order_acquire) || h == 0) return true;
  // With fewer than n samples so far, the copy sits at the end: at h = 100 and n = 256 it fills
  // 156 to 255, and the front keeps its zeros.
  const uint32_t m = std::min({h, kAudioRingSize, n});
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t at = (h - m + i) & (kAudioRingSize - 1);
    left[n - m + i] = ringLeft_[at].load(std::memory_order_relaxed);
    right[n - m + i] = ringRight_[at].load(std::memory_order_relaxed);
  }
  return writeHead_.load(std::memory_order_acquire) == h;
}

void ZeloAudioImageProvider::copyLatestLeft(float* left, float* right, uint32_t n) const {
  if (!left || !right || n == 0) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Cleared on each attempt, because a failed one may have left samples behind.
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    if (readLatest(left, right, n)) return;
  }
  // The head moved twice: silence rather than a torn copy.
  std::fill(left, left + n, 0.0f);
  std::fill(right, right + n, 0.0f);
}

// Gives n samples that span the same time at any device rate. If the device runs at twice
// kAudioImageRate, 1024 outputs are drawn from the latest 2048 inputs; at half the rate, 512 are
// stretched.
void ZeloAudioImageProvider::copyLatestVisualLeft(float* left, float* right, uint32_t n) const {
  if (!left || !right || n == 0) return;
  const double rate = sampleRate();
  // A rate of 1000 or less is taken as unusable, and the samples are then copied one to one.
  const double r = rate > 1000 ? rate / kAudioImageRate : 1.0;
  const uint32_t count = std::clamp<uint32_t>(uint32_t(std::ceil(n * r)), 2, kAudioRingSize);
  std::vector<float> l, rr;
  try {
    l.resize(count);
    rr.resize(count);
  } catch (const std::bad_alloc&) {
    // Without memory for the buffers the picture is still drawn, only without the rate correction.
    copyLatestLeft(left, right, n);
    return;
  }
  copyLatestLeft(l.data(), rr.data(), count);
  // A single output takes the newest sample; the formula below would divide by n - 1 = 0.
  if (n == 1) {
    left[0] = l[count - 1];
    right[0] = rr[count - 1];
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // First and last output fall on the first and last input. With 8 inputs and 4 outputs the
    // positions are 0, 2.33, 4.67 and 7, so output 1 is a third of the way from sample 2 to sample
    // 3.
    const double at = double(i) * (count - 1) / (n - 1);
    const uint32_t a = std::min<uint32_t>(uint32_t(at), count - 1), b = std::min(a + 1, count - 1);
    const float f = float(at - a);
    left[i] = l[a] + (l[b] - l[a]) * f;
    right[i] = rr[a] + (rr[b] - rr[a]) * f;
  }
}

// Expects exactly one kind; a mask that combines several falls through to an empty image.
ifx::Image ZeloAudioImageProvider::copyLatestCIImageForAudioType(uint32_t type) {
  switch (type) {
    case kAudioImageWaveform:
      return newWaveformImage();
    case kAudioImageFFT:
      return newFFTImage();
    case kAudioImageLevel:
      return newLevelImage();
    default:
      return {};
  }
}

ifx::Image ZeloAudioImageProvider::newWaveformImage() {
  float left[kAudioWaveformWidth], right[kAudioWaveformWidth];
  copyLatestVisualLeft(left, right, kAudioWaveformWidth);
  std::vector<float> px(size_t(kAudioWaveformWidth) * 2 * 4);
  for (int row = 0; row < 2; ++row) {
    const float* s = row == 0 ? left : right;
    for (int i = 0; i < kAudioWaveformWidth; ++i) {
      // Maps -1 to 0, silence to 0.5 and 1 to 1; louder samples are cut off.
      const float v = std::clamp(0.5f + 0.5f * s[i], 0.0f, 1.0f);
      float* p = &px[(size_t(row) * kAudioWaveformWidth + size_t(i)) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 1;
    }
  }
  return newCIImageWithRGBAFloats(px.data(), kAudioWaveformWidth, 2);
}

// Each row goes through window, transform, frequency weighting, noise floor with peak sharpening,
// and smoothing. Every stage that looks at neighbours writes to another array, so no bin sees a
// neighbour that is already changed.
ifx::Image ZeloAudioImageProvider::newFFTImage() {
  if (!fftPlan_) return {};
  float left[kAudioFFTSize], right[kAudioFFTSize];
  copyLatestVisualLeft(left, right, kAudioFFTSize);
  std::vector<float> px(size_t(kAudioFFTBins) * 2 * 4);
  for (int row = 0; row < 2; ++row) {
    float in[kAudioFFTSize];
    const float* s = row == 0 ? left : right;
    for (int i = 0; i < kAudioFFTSize; ++i) in[i] = s[i] * fftWindow_[size_t(i)];
    fftwf_complex out[kAudioFFTBins + 1];
    // Executing a finished plan on one's own arrays is thread-safe in FFTW, so gPlanMutex is not
    // needed here.
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(fftPlan_), in, out);
    float v[kAudioFFTBins];
    float peak = 0;
    for (int i = 0; i < kAudioFFTBins; ++i) {
      // The transform is unscaled: its magnitude is half that of a packed
      // real FFT, so no factor 0.5 here.
      const float magnitude = std::sqrt(out[i][0] * out[i][0] + out[i][1] * out[i][1]);
      const float f = float(i) * float(kAudioImageRate) / kAudioFFTSize;  // bins labelled as at 48 kHz
      // Bin 0 has f = 0, whose logarithm is minus infinity, so it takes the branch without it.
      float w = f > 1 ? magnitude * std::log10(f) / kWeightDivisor : magnitude / kWeightDivisor;
      // Written as a negation so that NaN becomes 0 as well.
      if (!(w > 0)) w = 0;
      v[i] = w;
      peak = std::max(peak, w);
    }
    // 3 % of the row's peak but at least 0.005: a peak of 1 gives 0.03, a peak of 0.1 gives 0.005.
    // This keeps near silence black.
    const float floor = std::max(0.005f, 0.03f * peak);
    float shaped[kAudioFFTBins];
    for (int i = 0; i < kAudioFFTBins; ++i) {
      float t = 0;
      for (int d : {-2, -1, 1, 2}) {
        const int j = i + d;
        if (j >= 0 && j < kAudioFFTBins) t = std::max(t, v[j]);
      }
      float value = v[i];
      // Lowers a bin next to a stronger one so that peaks stand out: 0.25 beside 1 becomes 0.25 *
      // 0.5 = 0.125. The test on t avoids dividing by almost nothing.
      if (t > value && t > 1e-6f) value *= std::sqrt(std::clamp(value / t, 0.0f, 1.0f));
      const float d = value - floor;
      // Rises steeply and then flattens out towards the ceiling: 0.01 above the floor gives 0.425,
      // 0.09 above gives 0.765.
      shaped[i] = d <= 0 ? 0.0f : std::clamp(kSpectrumCeiling * d / (d + 0.01f), 0.0f, kSpectrumCeiling);
    }
    for (int i = 0; i < kAudioFFTBins; ++i) {
      float sum = 0;
      for (int k = -4; k <= 4; ++k)
        sum += kSmoothingWeights[k + 4] * shaped[std::clamp(i + k, 0, kAudioFFTBins - 1)];
      // Moves 60 % of the way to the smoothed value: 0.5 with a smoothed 0.2 becomes 0.32. Beyond
      // either end the edge bin is repeated.
      const float value = std::clamp(shaped[i] + 0.6f * (sum - shaped[i]), 0.0f, kSpectrumCeiling);
      float* p = &px[(size_t(row) * kAudioFFTBins + size_t(i)) * 4];
      p[0] = p[1] = p[2] = value;
      p[3] = 1;
    }
  }
  return newCIImageWithRGBAFloats(px.data(), kAudioFFTBins, 2);
}

// Gives one pixel per channel. Each call moves the smoothed levels on, so how fast they follow
// depends on how often the image is requested, and several callers share the same levels.
ifx::Image ZeloAudioImageProvider::newLevelImage() {
  std::vector<float> left(kAudioLevelSamples), right(kAudioLevelSamples);
  copyLatestVisualLeft(left.data(), right.data(), kAudioLevelSamples);
  auto rms = [](const std::vector<float>& s) {
    double sum = 0;
    for (float x : s) sum += double(x) * x;
    return std::min(1.0f, float(std::sqrt(sum / double(s.size()))));
  };
  const float l = rms(left), r = rms(right);
  uint8_t px[8];
  {
    std::lock_guard lock(lock_);
    // Quick to rise, slow to fall: from 0 towards 1 it goes 0.35, 0.58, and from 1 towards 0 it
    // goes 0.92, 0.85.
    auto smooth = [](float& level, float now) { level += (now - level) * (now > level ? 0.35f : 0.08f); };
    smooth(smoothedLevelLeft_, l);
    smooth(smoothedLevelRight_, r);
    const float levels[2] = {smoothedLevelLeft_, smoothedLevelRight_};
    for (int i = 0; i < 2; ++i) {
      const uint8_t v = uint8_t(std::lround(std::clamp(levels[i], 0.0f, 1.0f) * 255.0f));
      px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = v;
      px[i * 4 + 3] = 255;
    }
  }
  return newCIImageWithRGBABytes(px, 2, 1);
}

ifx::Image ZeloAudioImageProvider::newCIImageWithRGBAFloats(const float* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return {};
  // The callers' pixels are local to them, so the image gets its own copy, passed on together with
  // the pointer into it. A row is width * 16 bytes, four floats per pixel.
  auto copy = std::make_shared<std::vector<float>>(pixels, pixels + size_t(width) * size_t(height) * 4);
  return ifx::Image::fromMemory(copy->data(), width, height, size_t(width) * 16, ifx::MemoryFormat::RGBAF32,
                                copy);
}

ifx::Image ZeloAudioImageProvider::newCIImageWithRGBABytes(const uint8_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return {};
  auto copy = std::make_shared<std::vector<uint8_t>>(pixels, pixels + size_t(width) * size_t(height) * 4);
  return ifx::Image::fromMemory(copy->data(), width, height, size_t(width) * 4, ifx::MemoryFormat::RGBA8,
                                copy);
}

}  // namespace zelo
