#pragma once
// The audio output: the sound of the decks through one graph of eight player
// chains, a mixer and the output device the operator chose by its UID.
//
// The graph (AudioGraph) is built once, when the shared instance is made,
// and reconfigured in place when the device, the channel width or the
// device's rate changes. The device is followed: when it vanishes the output
// goes silent (master volume 0) and keeps running on a silent stream; when
// it comes back it is selected again; with "Default" a new system default
// moves the graph to it. Every rendered block's first two channels can go
// to the network video senders (the NDI tap).
//
// The eight chains are the player slots the player engine claims per deck
// (playFileWithPath), updates every player tick (updateControls) and
// releases (stopPlayer); each slot keeps its sound in step with its deck's
// picture by trimming the varispeed within 0.5 % and re-seeking past an
// adaptive threshold.
//
// Threads: the main thread and the device-list notification thread select
// devices (one mutex around a whole selection; an atomic switching flag
// keeps control updates away meanwhile); player threads claim, update and
// stop their slots (the slot mutex guards the claim, each slot's lock its
// open against a stop); files open on the shared worker pool; the device's
// stream renders the graph under its render lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "inputs/AudioDevices.h"
#include "inputs/AudioFileReader.h"
#include "inputs/AudioGraph.h"
#include "platform/NotificationCenter.h"

namespace zelo::audio {

// The record one deck of the player engine shares with its slot. The
// fields the open queue writes are atomics; the player thread writes the
// rest and reads them on its own thread.
struct AudioPlayerControls {
  std::atomic<uint32_t> channel_number{0};   // the slot, 0-7
  uint64_t playhead = 0;                     // the deck's video position, ns of media time
  uint64_t machtime = 0;                     // host time (ns) at which that position is on screen
  std::atomic<uint64_t> track_length{0};     // ns
  std::atomic<uint32_t> codec{0};            // FourCC
  int32_t play_rate = 0x10000;               // 16.16
  float volume = 1.0f;                       // linear, above 2 taken as 2
  float audio_offset = 0;                    // seconds
  std::atomic<const void*> refCon{nullptr};  // the deck's handle; nil after a failed open
  std::atomic<int32_t> audioError{0};
  bool pause = false;
  bool no_rate_adjust = false;

  AudioPlayerControls() = default;
  AudioPlayerControls(const AudioPlayerControls& o) { *this = o; }
  AudioPlayerControls& operator=(const AudioPlayerControls& o);
};

struct AudioPlayerSlot {
  AudioPlayerControls controls;  // first: its address is the slot's handle
  std::shared_ptr<AudioFileReader> file_id;
  int chain = 0;  // the player, varispeed and mixer input of the slot
  AudioFileFormat format;
  ScheduledRegion rgn;
  std::string filepath;
  std::mutex lock;  // an open's checks against stopPlayer, and the updates
  uint64_t num_packets = 0;
  uint64_t num_frames = 0;
  double seek_time = 0.05;
  double start_posn = 0;
  double playhead = 0;
  float volume = 0;
  uint32_t play_rate = 0;
  int32_t fileChannels = 0;
  std::atomic<bool> busy{false};
  std::atomic<bool> pending{false};
  std::atomic<bool> should_abort{false};
  std::atomic<bool> just_loaded{false};
  bool paused = false;
  std::atomic<bool> seek_pending{false};
  double last_rate_set_time = 0;
  float last_rate_set = 1.0f;
  double err_filt = 0;
  double last_update_sec = 0;
  float applied_corr = 1.0f;
  bool seek_fade_active = false;
  double seek_fade_start_sec = 0;
  bool drift_correction_active = false;
  double drift_correction_enable_sec = 0;
};

// The senders of the network video outputs: interleaved stereo float, frame
// count, sample rate. Registered at start-up; none registered sends nothing.
using NdiAudioSender = void (*)(const float* frames, uint32_t count, double sampleRate);
void SetNdiAudioSender(NdiAudioSender sender);
// The switch "ndi_audio_output" (the application core's mirror).
void SetNdiAudioOutputSwitch(const std::atomic<bool>* on);

// The status text in yellow on the main window (registered at start-up).
void SetAudioWarningTextHook(std::function<void(const std::string& text)> hook);

class ZeloAudioOutput {
 public:
  struct Options {
    std::function<uint64_t()> clock;       // host time in ns; HostTimeNs unless given
    AudioStreamFactory streams;            // OpenAudioOutputStream unless given
    std::optional<std::string> outputUID;  // the first selection; the process-wide one unless given
    int requestedChannels = 0;             // 0: the process-wide request
  };

  // The shared instance, made on first use.
  static ZeloAudioOutput& shared();
  static ZeloAudioOutput* sharedIfMade();
  // Stores the UID (nothing when it is the one stored) and selects it on the
  // shared instance when there is one.
  static void selectAudioOutput(const std::string& uid);
  static std::optional<std::string> selectedOutputUID();

  ZeloAudioOutput();  // builds and starts the graph
  explicit ZeloAudioOutput(Options options);
  ~ZeloAudioOutput();
  ZeloAudioOutput(const ZeloAudioOutput&) = delete;
  ZeloAudioOutput& operator=(const ZeloAudioOutput&) = delete;

  // Selects the device ("Default" follows the system default; any UID of
  // no device selects none) and reconfigures the graph.
  void setOutputDeviceUID(const std::optional<std::string>& uid);
  void deviceListChanged();
  void handleOutputSampleRateChangeForDevice(AudioDeviceID device);
  void setRequestedChannelCount(int count);
  void makeConnections();
  void unmakeConnections();
  void setMasterVolume(float level);
  float outputLevel();
  void report();
  void printCurrentAudioGraphFormats();
  void ensureNDIAudioBufferCapacity(uint32_t frames);
  void updateNDIAudioSnapshot(const float* left, const float* right, uint32_t frames, double sampleRate,
                              uint64_t timestampNs);
  void prepareForQuit();
  void killZombies() {}

  // The player slots.
  AudioPlayerControls* playFileWithPath(const std::string& path, const AudioPlayerControls& controls);
  void openFileWithPath(const std::string& path, AudioPlayerControls* controls);
  void updateControls(AudioPlayerControls* controls, bool recursing);
  void setPlaybackPosition(double seconds, AudioPlayerControls* controls);
  void stopPlayer(AudioPlayerControls* controls);

  void setShowSoundInfo(bool on) { showSoundInfo_.store(on); }
  bool showSoundInfo() const { return showSoundInfo_.load(); }
  void setShowDetail(bool on) { showDetail_.store(on); }
  bool showDetail() const { return showDetail_.load(); }
  std::optional<std::string> deviceUID() const;

  // State, for the level meter, reports and tests.
  bool deviceValid() const { return deviceValid_.load(); }
  bool isDefaultDevice() const { return isDefaultDevice_.load(); }
  bool switching() const { return switching_.load(); }
  double graphSampleRate() const { return graphSampleRate_.load(); }
  int graphWidth() const { return graphWidth_.load(); }
  int deviceChannelCount() const { return deviceChannels_.load(); }
  float masterVolume() const { return masterVolume_.load(); }
  AudioDeviceID listenedDevice() const { return listenedDevice_.load(); }
  AudioGraph& graph() { return graph_; }
  AudioPlayerSlot& slot(int i) { return slots_[i]; }
  int busySlots() const;

 private:
  uint64_t nowNs() const { return clock_(); }
  AudioPlayerSlot* slotFor(const AudioPlayerControls* controls);
  bool bailIfClosed(AudioPlayerSlot& slot, int status);
  void closeSlotFileLocked(AudioPlayerSlot& slot);
  void selectOutputLocked(const std::optional<std::string>& uid);  // selectionMutex_ held
  void readGraphSampleRate();
  void scheduleSlotLocked(AudioPlayerSlot& slot, double position, bool recursing, double now);
  static void mixerRenderTap(void* self, const float* const* channels, uint32_t count, uint32_t frames,
                             uint64_t hostTimeNs);

  std::function<uint64_t()> clock_;
  AudioGraph graph_;
  std::atomic<double> graphSampleRate_{0};
  std::atomic<double> graphSampleTime_{0};
  std::atomic<float> masterVolume_{-1.0f};  // nothing applied yet
  std::atomic<bool> showSoundInfo_{false};
  std::atomic<bool> showDetail_{false};
  mutable std::mutex uidMutex_;
  std::optional<std::string> deviceUID_;
  std::atomic<bool> deviceValid_{false};
  std::atomic<bool> isDefaultDevice_{false};
  AudioPlayerSlot slots_[kGraphChains];

  // The selection.
  std::mutex selectionMutex_;
  std::atomic<bool> switching_{false};
  std::atomic<int> requestedChannels_{2};
  std::atomic<int> graphWidth_{0};
  std::atomic<int> deviceChannels_{0};
  std::atomic<AudioDeviceID> listenedDevice_{0};
  std::mutex slotMutex_;  // the claim of a slot
  std::atomic<bool> closed_{false};

  // The NDI tap.
  std::mutex ndiAudioLock_;
  float* ndiAudioBuffer_ = nullptr;
  uint32_t ndiAudioBufferFrames_ = 0;
  uint32_t ndiAudioValidFrames_ = 0;
  double ndiAudioSampleRate_ = 0;
  uint64_t ndiAudioTimestamp_ = 0;
  std::atomic<bool> ndiTapLogged_{false};

  std::shared_ptr<int> alive_;  // what queued work checks before it touches this
  ScopedObserver observer_;
};

// Plain functions over the shared instance.
float GetAudioOutputLevel();
void SetAudioOutputChannelCount(int count);
void ReportAudioOutput();
void EnsureAudioOutput();
// The clamp of SetAudioOutputChannelCount: 2 .. 24, values below 3 give 2.
int ClampAudioOutputChannelCount(int count);

}  // namespace zelo::audio
