#pragma once
// The click track: short clicks on the default audio output, an audible
// timing probe to compare an audio click with picture or with other servers.
// Mode 1 clicks on every whole second of the shared show clock with
// alternating polarity; mode 2 clicks once at each new frame time it is given.
//
// The generator runs on the audio device's render thread: it allocates
// nothing and takes no lock. Its settings are single words written by the
// render and main threads and read by the audio thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zelo::media {

inline constexpr int kClickModeSecond = 1;  // whole seconds of the shared clock
inline constexpr int kClickModeFrame = 2;   // the display time of each frame

// The sample generator. The program has one (shared()); its state outlives
// click-track instances, so a new one continues from the last level.
class ClickGenerator {
 public:
  static ClickGenerator& shared();

  void setMode(int mode);
  int mode() const { return mode_.load(std::memory_order_relaxed); }
  void setVolume(float v) { volume_.store(v, std::memory_order_relaxed); }
  void setTimeOffset(int64_t ns) { timeOffset_.store(ns, std::memory_order_relaxed); }
  void setClickTime(uint64_t ns) { clickTime_.store(ns, std::memory_order_relaxed); }
  void setChannelMask(int mask) { channelMask_.store(mask, std::memory_order_relaxed); }
  void setVerbose(bool on) { verbose_.store(on, std::memory_order_relaxed); }
  bool verbose() const { return verbose_.load(std::memory_order_relaxed); }

  // Fills frames interleaved stereo float frames of the buffer that plays at
  // hostTimeNs. Any frame count is rendered, into out only.
  void render(float* out, uint32_t frames, uint64_t hostTimeNs);

 private:
  void fill(float* out, uint32_t from, uint32_t to, int mask);

  std::atomic<int> mode_{0};
  std::atomic<double> decay_{0.99};
  std::atomic<float> volume_{0};
  std::atomic<int64_t> timeOffset_{0};
  std::atomic<uint64_t> clickTime_{0};
  std::atomic<int> channelMask_{0};
  std::atomic<bool> verbose_{false};
  // Render-thread state.
  uint64_t nextClickTime_ = 0;
  uint64_t previousHostTime_ = 0;
  uint32_t totalFrames_ = 0;
  uint32_t lastClickFrame_ = 0;
  float level_ = 0;
  uint32_t hold_ = 0;
};

// An audio output that pulls stereo float frames from a render function on
// its own thread. The live-audio layer provides the device (PortAudio's
// default output); tests use a null device.
class ClickAudioOutput {
 public:
  using RenderFn = std::function<void(float* out, uint32_t frames, uint64_t hostTimeNs)>;
  virtual ~ClickAudioOutput() = default;
  // False when the device cannot be opened or started.
  virtual bool start(RenderFn render) = 0;
  virtual void stop() = 0;
};
using ClickOutputFactory = std::function<std::unique_ptr<ClickAudioOutput>()>;
// Registered at start-up by the layer that owns audio devices.
void SetClickOutputFactory(ClickOutputFactory factory);

class MrClicky {
 public:
  // Opens and starts the default output; without one the click track stays
  // silent (volume 0), as it does when any step fails.
  explicit MrClicky(ClickGenerator& generator = ClickGenerator::shared());
  ~MrClicky();  // stops the output
  MrClicky(const MrClicky&) = delete;
  MrClicky& operator=(const MrClicky&) = delete;

  void setClickMode(int mode);
  int clickMode() const { return clickMode_; }
  void setClickTime(uint64_t hostTimeNs) { generator_.setClickTime(hostTimeNs); }
  void setZeloTimeOffset(int64_t ns) { generator_.setTimeOffset(ns); }
  void setClickChannel(int mask) { generator_.setChannelMask(mask); }
  double volume() const { return volume_; }
  void setVolume(double v);
  void setVerbose(int on);
  bool running() const { return output_ != nullptr; }

 private:
  ClickGenerator& generator_;
  std::unique_ptr<ClickAudioOutput> output_;
  double volume_ = 0;
  int clickMode_ = 0;
  bool verbose_ = false;
};

// The "MrClicky" preference: modes 1 and 2 make the process's click track
// (once) and set its mode; any other value releases it.
void SetClickTrackMode(int mode);
// The click track while the preference is 1 or 2, else null. For the
// engine's per-frame tick; the reference keeps it alive through a release.
std::shared_ptr<MrClicky> ClickTrack();

}  // namespace zelo::media
