/*
 * Renders short click pulses into stereo buffers and manages the single click track that feeds
 * them to an audio output. For each buffer, the generator compares its time with that of the
 * previous one, finds the frame where a click falls, and writes a level that is held and then
 * decays. MrClicky passes settings to the generator and connects it to an output from the
 * registered factory. Settings cross threads as relaxed atomics, while the remaining generator
 * state is plain, so render calls must not overlap.
 */
#include "media/MrClicky.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/LogPrintf.h"

namespace zelo::media {
namespace {

constexpr double kDecayDefault = 0.99;      // per sample
constexpr double kDecayFrameMode = 0.8;     // per sample, mode 2
constexpr uint32_t kSecondClickHold = 256;  // frames
constexpr uint32_t kFrameClickHold = 128;   // frames
constexpr double kSecondsPerNs = 1e-9;
constexpr uint64_t kNsPerSecond = 1000000000;

// The frame of an n-frame buffer from P to T at which time at falls, limited
// to 0..n.
uint32_t frameAt(uint32_t n, int64_t at, uint64_t P, uint64_t T) {
  if (at <= int64_t(P)) return 0;
  if (at >= int64_t(T)) return n;
  // The early returns leave P < at < T, so the divisor is never zero, and the 128-bit product
  // cannot overflow after a long gap. With n = 512, P = 1000, T = 2000 and at = 1500 this gives
  // frame 256.
  return uint32_t((unsigned __int128)n * uint64_t(at - int64_t(P)) / (T - P));
}

std::mutex gFactoryMutex;
ClickOutputFactory gFactory;

std::mutex gTrackMutex;
std::shared_ptr<MrClicky> gTrack;

}  // namespace

ClickGenerator& ClickGenerator::shared() {
  static ClickGenerator generator;
  return generator;
}

void ClickGenerator::setMode(int mode) {
  mode_.store(mode, std::memory_order_relaxed);
  decay_.store(mode == kClickModeFrame ? kDecayFrameMode : kDecayDefault, std::memory_order_relaxed);
}

void ClickGenerator::fill(float* out, uint32_t from, uint32_t to, int mask) {
  const double decay = decay_.load(std::memory_order_relaxed);
  for (uint32_t i = from; i < to; ++i) {
    out[2 * i] = (mask & 1) ? 0.0f : level_;
    out[2 * i + 1] = (mask & 2) ? 0.0f : level_;
    // The hold count rests at 1, so a hold of 256 writes 256 frames at full level and the 257th is
    // the first decayed one.
    if (hold_ < 2) {
      level_ = float(double(level_) * decay);
    } else {
      --hold_;
    }
  }
}

void ClickGenerator::render(float* out, uint32_t n, uint64_t T) {
  const uint64_t P = previousHostTime_;
  const float volume = volume_.load(std::memory_order_relaxed);
  bool click = false;
  uint32_t k = n;
  float clickLevel = 0;
  uint32_t clickHold = 0;
  // No click is scheduled in the first buffer, nor in one that does not
  // come after the previous one.
  if (P != 0 && T > P) {
    switch (mode_.load(std::memory_order_relaxed)) {
      case kClickModeSecond: {
        const double d = double(T - P) * kSecondsPerNs;
        const double t = double(int64_t(T) - timeOffset_.load(std::memory_order_relaxed)) * kSecondsPerNs;
        const double p = t - d;
        // The parity of the whole second picks the sign, so a sign change between the buffer times
        // marks a crossed second. With p = 6.994 and t = 7.004 the level goes from -volume to
        // +volume and a click starts. At volume 0 both signs compare equal and nothing is
        // scheduled.
        const float before = (int64_t(p) & 1) ? volume : -volume;
        const float now = (int64_t(t) & 1) ? volume : -volume;
        if (before != now) {
          // Where the second boundary falls, in whole nanoseconds, so a
          // boundary half-way through lands on the half-way frame exactly.
          const int64_t boundary =
              timeOffset_.load(std::memory_order_relaxed) + int64_t(std::floor(t)) * int64_t(kNsPerSecond);
          k = frameAt(n, boundary, P, T);
          click = true;
          clickLevel = now;
          clickHold = kSecondClickHold;
          if (verbose_.load(std::memory_order_relaxed)) {
            LogPrintf("MrClicky %f (%f - %f)\n", double(T) * kSecondsPerNs, p, t);
            LogPrintf("  pulse width %d, offset %d\n", int(totalFrames_ + k - lastClickFrame_), int(k));
          }
          lastClickFrame_ = totalFrames_ + k;
        }
        break;
      }
      case kClickModeFrame: {
        // A pending time stays latched until a buffer starts after it, so a newer setting cannot
        // displace it. Reloading an unchanged, past time does not click again.
        if (nextClickTime_ < P) nextClickTime_ = clickTime_.load(std::memory_order_relaxed);
        if (P < nextClickTime_ && nextClickTime_ < T) {
          k = frameAt(n, int64_t(nextClickTime_), P, T);
          click = true;
          clickLevel = volume;
          clickHold = kFrameClickHold;
        }
        break;
      }
      default:
        break;
    }
  }
  const int mask = channelMask_.load(std::memory_order_relaxed);
  // The frames before k finish the previous click's tail; without a click k is n and this fills
  // the whole buffer.
  fill(out, 0, k, mask);
  if (click) {
    level_ = clickLevel;
    hold_ = clickHold;
    fill(out, k, n, mask);
  }
  previousHostTime_ = T;
  totalFrames_ += n;
}

void SetClickOutputFactory(ClickOutputFactory factory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(factory);
}

MrClicky::MrClicky(ClickGenerator& generator) : generator_(generator) {
  if (generator_.verbose()) LogPrintf("MrClicky: Initialising Audio Playback\n");
  ClickOutputFactory factory;
  {
    // Copying under the lock lets the factory run without it, so opening a device does not block
    // registration.
    std::lock_guard lock(gFactoryMutex);
    factory = gFactory;
  }
  if (!factory) return;
  std::unique_ptr<ClickAudioOutput> output = factory();
  if (!output) return;
  ClickGenerator* g = &generator_;
  // The callback holds the generator, not this object, so the generator must outlive the output. A
  // failed start leaves output_ null and the volume at 0.
  if (!output->start([g](float* out, uint32_t frames, uint64_t t) { g->render(out, frames, t); })) return;
  output_ = std::move(output);
  setVolume(1.0);
}

MrClicky::~MrClicky() {
  if (output_) output_->stop();
}

void MrClicky::setClickMode(int mode) {
  clickMode_ = mode;
  generator_.setMode(mode);
}

void MrClicky::setVolume(double v) {
  volume_ = v;
  generator_.setVolume(float(v));
}

void MrClicky::setVerbose(int on) {
  verbose_ = on != 0;
  generator_.setVerbose(verbose_);
}

void SetClickTrackMode(int mode) {
  std::lock_guard lock(gTrackMutex);
  if (mode == kClickModeSecond || mode == kClickModeFrame) {
    // A track that got no output is kept too, so the device is tried again only after a release.
    if (!gTrack) gTrack = std::make_shared<MrClicky>();
    gTrack->setClickMode(mode);
  } else {
    // This drops one reference; the output stops when the last holder lets go.
    gTrack.reset();
  }
}

std::shared_ptr<MrClicky> ClickTrack() {
  std::lock_guard lock(gTrackMutex);
  return gTrack;
}

}  // namespace zelo::media
