#pragma once
// The audio output graph: eight player chains (a file player feeding a
// varispeed), a multichannel mixer with eight inputs and the output unit,
// which hands the mix to the current output device's stream. Our own units,
// shaped after the ones the design names.
//
// Samples are 32-bit float, one plane per channel, at the graph's rate
// (the mixer's output rate). Every render runs under the render lock; every
// change of a schedule, a connection or a format takes it too, so a unit is
// never changed while it renders. Files are read ahead by the graph's own
// reader thread ("audio file reader") into a ring per player, so the render
// thread never waits on a disk; a player whose data has not arrived plays
// silence.
//
// Lifecycle as the original: open (threads), initialise (buffers for the
// formats set, which must agree along each chain), start (the device's
// stream, or a silent paced thread when there is no usable device, so the
// players keep their time), stop, uninitialise, close. Formats change only
// while the graph is not initialised.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "inputs/AudioDevices.h"
#include "inputs/AudioFileReader.h"
#include "inputs/AudioOutputStreams.h"

namespace zelo::audio {

inline constexpr int kGraphChains = 8;
inline constexpr uint32_t kMaxFramesPerSlice = 4096;
inline constexpr uint32_t kMaxGraphChannels = 64;
inline constexpr double kMaxVarispeedRate = 4.0;

// Statuses, numbered as the original's units number them.
inline constexpr int kErrInvalidElement = -10877;
inline constexpr int kErrFormatNotSupported = -10868;
inline constexpr int kErrInitialized = -10849;
inline constexpr int kErrUninitialized = -10867;
inline constexpr int kErrInvalidProperty = -10879;
inline constexpr int kErrNoConnection = -10876;
inline constexpr int kErrCannotDoInCurrentContext = -10863;

inline constexpr uint32_t kFormatFlagsFloatNonInterleaved = 0x29;  // float, packed, non-interleaved

struct StreamFormat {
  double sampleRate = 0;
  uint32_t formatID = kAudioFormatLinearPCM;
  uint32_t flags = kFormatFlagsFloatNonInterleaved;
  uint32_t channels = 0;
  bool operator==(const StreamFormat&) const = default;
};

// Where a format is read or set.
enum class FormatPoint {
  PlayerOutput,      // element: chain
  VarispeedInput,    // element: chain
  VarispeedOutput,   // element: chain
  MixerInput,        // element: input
  MixerOutput,       // element 0
  OutputUnitInput,   // the client side, element 0
  OutputUnitOutput,  // the device side (read only), element 0
};

// A region of the scheduled file: frames from startFrame on.
struct ScheduledRegion {
  int64_t startFrame = 0;
  uint32_t framesToPlay = 0;
  uint32_t loopCount = 0;
};

// What a resampler pulls its input through: appends n frames to the planes.
// Refers to the callable it was made from, which must outlive it.
class PullFrames {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, PullFrames>>>
  PullFrames(F&& f)  // NOLINT: made from any callable in place
      : user_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* u, float* const* planes, uint32_t n) {
          (*static_cast<std::remove_reference_t<F>*>(u))(planes, n);
        }) {}
  void operator()(float* const* planes, uint32_t n) const { call_(user_, planes, n); }

 private:
  void* user_;
  void (*call_)(void*, float* const*, uint32_t);
};

// A cubic (Catmull-Rom) resampler of planar float: `rate` input frames per
// output frame, with two frames of look-ahead. At rate 1 on a whole input
// frame the output is the input itself, delayed by those two frames.
class Resampler {
 public:
  void configure(uint32_t channels, uint32_t maxOutFrames, double maxRate);
  void reset();
  // pull(float* const* planes, uint32_t n) appends n input frames. The
  // output planes point into the resampler's buffers until the next call.
  // False (nothing pulled) at a rate of 0 or less.
  // Without produce the input runs and out is left alone.
  bool render(uint32_t frames, double rate, uint32_t channels, PullFrames pull, const float** out,
              bool produce = true);

 private:
  void shift(uint32_t channels);
  bool advance(uint32_t frames, double rate, uint32_t channels, PullFrames pull);
  void interpolate(uint32_t frames, double rate, uint32_t channels, float* const* out);
  std::vector<std::vector<float>> in_, out_;
  std::vector<float*> inPointers_, outPointers_;
  std::vector<const float*> inputs_;
  uint32_t maxOut_ = 0;
  size_t filled_ = 1;
  double position_ = 1;
  size_t capacity_ = 0;
};

class AudioGraph {
 public:
  AudioGraph();
  ~AudioGraph();
  AudioGraph(const AudioGraph&) = delete;
  AudioGraph& operator=(const AudioGraph&) = delete;

  int open();
  int close();
  int initialize();
  int uninitialize();
  int start();
  int stop();
  bool isOpen() const;
  bool isInitialized() const;
  bool isRunning() const;

  int connectPlayerToVarispeed(int chain);
  int connectVarispeedToMixer(int chain);
  int connectMixerToOutput();
  int disconnectVarispeedInput(int chain);
  int disconnectMixerInput(int chain);
  int disconnectOutputInput();

  int setFormat(FormatPoint point, int element, const StreamFormat& format);
  int getFormat(FormatPoint point, int element, StreamFormat* format) const;
  int setMaximumFramesPerSlice(uint32_t frames);  // up to kMaxFramesPerSlice
  uint32_t maximumFramesPerSlice() const;
  int setMixerInputCount(int count);

  // The output unit.
  void setStreamFactory(AudioStreamFactory factory) { streams_ = std::move(factory); }
  int setCurrentDevice(AudioDeviceID device);
  AudioDeviceID currentDevice() const;
  float outputUnitVolume() const { return 1.0f; }

  // The file players.
  int setScheduledFile(int chain, std::shared_ptr<AudioFileReader> file);
  int scheduleRegion(int chain, const ScheduledRegion& region);
  int primeFiles(int chain, uint32_t frames);
  // Playback starts with the next render cycle that has the region's first
  // frames (or once a short wait for them has passed).
  int startAtNextRenderCycle(int chain);
  void resetPlayer(int chain);
  // The sample time of the scheduled region: graph frames played since it
  // started; -1 while nothing plays.
  double currentPlayTime(int chain) const;
  uint64_t regionsScheduled(int chain) const;
  // File frames read ahead and not yet played; complete once the reader has
  // reached the region's end (or a read failed).
  uint64_t bufferedFrames(int chain, bool* complete = nullptr) const;

  // The varispeeds.
  void resetVarispeed(int chain);
  int setPlaybackRate(int chain, double rate);  // 0 .. kMaxVarispeedRate
  double playbackRate(int chain) const;

  // The mixer.
  int setInputVolume(int input, float volume);
  float inputVolume(int input) const;
  bool inputEnabled(int input) const;
  void setOutputVolume(float volume);
  float outputVolume() const;
  void setMeteringEnabled(bool on);
  // The post-mix average power in dB (-160 for silence); an error while
  // metering is off.
  int postAveragePower(float* dB) const;

  // After each slice is mixed, on the render thread, inside the render lock.
  using RenderNotify = void (*)(void* user, const float* const* channels, uint32_t channelCount,
                                uint32_t frames, uint64_t hostTimeNs);
  int addRenderNotify(RenderNotify notify, void* user);
  int removeRenderNotify(RenderNotify notify, void* user);

  // What the device stream calls: frames of `channels` interleaved samples.
  void renderInterleaved(float* out, uint32_t frames, uint32_t channels, uint64_t hostTimeNs);

 private:
  struct Chain;
  void readerThread();
  bool serviceChain(int chain);
  void renderSlice(uint32_t frames, uint64_t hostTimeNs);
  // The planes of the chain's output and its gain; answers the channels
  // it gives the mixer (0 for none).
  uint32_t renderChain(Chain& c, uint32_t frames, const float** planes, float* gain);
  void producePlayer(Chain& c, float* const* dst, uint32_t frames);
  void takeFromRing(Chain& c, float* const* dst, uint32_t frames);
  void prefetchRing(const Chain& c, uint32_t frames) const;
  bool validChain(int chain) const { return chain >= 0 && chain < kGraphChains; }

  mutable std::mutex renderLock_;
  std::vector<std::unique_ptr<Chain>> chains_;
  bool open_ = false;
  bool initialized_ = false;
  bool running_ = false;
  uint32_t maxFrames_ = 512;
  int mixerInputs_ = kGraphChains;
  StreamFormat mixerOut_, outputIn_;
  bool mixerToOutput_ = false;
  std::atomic<float> outputVolume_{1.0f};
  std::atomic<bool> metering_{false};
  std::atomic<float> averagePower_{-160.0f};
  std::vector<std::vector<float>> mix_;
  std::vector<float*> mixPointers_;
  AudioDeviceID device_ = 0;
  AudioStreamFactory streams_;
  std::unique_ptr<AudioOutputStream> stream_;
  RenderNotify notify_ = nullptr;
  void* notifyUser_ = nullptr;

  // The reader thread.
  std::thread reader_;
  std::mutex readerMutex_;
  std::condition_variable readerWake_;
  bool readerStop_ = false;
  bool readerKick_ = false;
};

}  // namespace zelo::audio
