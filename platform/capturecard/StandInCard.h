#pragma once
// The stand-in capture card: a backend of CaptureCard.h without hardware.
//
// A card is a list of devices (sub-devices of one card, each with at most
// one input and one output interface), described by a spec. Devices arrive
// and leave on the card's own notification thread. Outputs keep every shown
// frame in memory (the last one, its size and format, how many and when);
// with shareFrames they also publish it in a shared-memory segment another
// process reads (the program's frames, for its process tests). Inputs
// deliver frames at their mode's rate on a thread of their own, in the
// format they were enabled with (2vuy, BGRA or r210): frames given in
// memory, or colour bars, flagged when the signal is gone, with mode and
// colour-space changes on request; like a card's, an input's frames come
// from a pool, and a frame is dropped while the program holds all of them. The card's converter turns r210 into
// BGRA. The reference lock is a switch. Any call can be made to fail with
// an error code of the test's choosing.
//
// Shared frames: one segment a device output, "/zelo-card.<pid>.<id>", <id>
// the device id (persistent, else topological) as 16 hex digits. The header
// is a StandInFrameHeader whose sequence is a seqlock (odd while a frame is
// written); the frame's bytes follow the header.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capturecard/CaptureCard.h"

namespace zelo::card {

// The devices of the program's stand-in card (StandInCard::DefaultSpec).
inline constexpr uint64_t kStandInPersistentIdBase = 0x5A454C4F00000100ull;  // device i: base + i + 1
inline constexpr uint64_t kStandInTopologicalIdBase = 0x00010000ull;         // device i: base + i
inline constexpr const char* kStandInModelName = "Zelo Stand-in Card";
// The largest frame side the stand-in takes, in pixels.
inline constexpr int32_t kStandInMaxFrameSide = 16384;
// The frames of an input's pool: an input delivers no frame while this many
// of its frames are alive, as a card whose frame buffers are all held drops
// the incoming frames.
inline constexpr int kStandInInputFramePool = 8;

// The display modes a stand-in device offers unless its spec lists its own.
std::vector<DisplayMode> StandInDisplayModes();

struct StandInDeviceSpec {
  std::string displayName;  // empty: the name cannot be read
  std::string modelName;    // empty: the name cannot be read
  int64_t persistentId = 0;
  bool persistentIdReadable = true;
  int64_t topologicalId = 0;
  bool topologicalIdReadable = true;
  bool hasAttributes = true;
  uint32_t duplex = kDuplexFull;  // 0: the attribute cannot be read
  bool hasInput = true, hasOutput = true, hasConfiguration = true;
  std::vector<DisplayMode> inputModes, outputModes;  // empty: StandInDisplayModes()
  std::vector<uint32_t> unsupportedOutputModes;      // listed, but answered unsupported
  bool supportsPlaybackGroup = false;                // 'stpg'
  int64_t deviceGroupId = 0;                         // 'dgid'
  bool referenceLocked = false;
  bool formatDetection = true;  // 'infd': the input reports format changes
  bool connected = true;  // present from the start
};

struct StandInCardSpec {
  std::vector<StandInDeviceSpec> devices;
  bool shareFrames = false;
};

// The calls that can be made to fail.
enum class StandInOp {
  DeviceIterator,
  DisplayModeIterator,
  SupportsVideoMode,
  EnableVideoOutput,
  DisableVideoOutput,
  StopScheduledPlayback,
  SetOutputCallback,
  CreateVideoFrame,
  DisplayVideoFrameSync,
  VideoBuffer,
  StartAccess,
  GetBytes,
  Attributes,
  Configuration,
  SetPlaybackGroup,
  ReferenceStatus,
  StreamTime,
  EnableVideoInput,
  StartStreams,
  VideoConversion,  // making the converter (a call of the card: any index)
  ConvertFrame,     // a conversion (any index)
  kCount
};

// What an output has shown.
struct StandInOutputState {
  bool enabled = false;
  uint32_t mode = 0;
  uint32_t enableFlags = 0;
  uint64_t enables = 0, disables = 0, stops = 0;
  bool callbackSet = false;
  int64_t playbackGroup = 0;  // 'plgr'
  uint64_t framesShown = 0;
  int32_t width = 0, height = 0, rowBytes = 0;
  uint32_t pixelFormat = 0;
  uint64_t lastShownNs = 0;  // monotonic
  std::vector<uint8_t> lastFrame;
};

class StandInDevice;

class StandInCard final : public Api, public std::enable_shared_from_this<StandInCard> {
 public:
  static std::shared_ptr<StandInCard> create(StandInCardSpec spec);
  // The program's card: two sub-devices, each with an input and an output
  // of StandInDisplayModes(), named "Zelo Stand-in Card (1)" and "(2)".
  static StandInCardSpec DefaultSpec();
  ~StandInCard() override;

  // ---- Api ----
  Result devices(std::vector<DevicePtr>* devices) override;
  std::shared_ptr<Discovery> discovery() override;
  // Converts 'r210' frames to 'BGRA' (video levels to full range).
  Result createVideoConversion(VideoConversionPtr* conversion) override;

  // ---- Control (any thread) ----
  size_t deviceCount() const;
  DevicePtr device(size_t index) const;  // present or not
  // Arrival and removal, told on the notification thread.
  void connectDevice(size_t index);
  void disconnectDevice(size_t index);
  // Waits until the notifications posted so far have been told.
  void flushNotifications();
  void setReferenceLocked(size_t index, bool locked);
  // The next `times` calls of op on the device answer result (times < 0:
  // every call). Calls of the card itself (the iterator) use any index.
  void failCall(size_t index, StandInOp op, Result result, int times = 1);
  void clearFailures();
  StandInOutputState outputState(size_t index) const;
  // Inputs: frames to play in turn, each in the format the input was
  // enabled with (empty: colour bars); the signal; a format change, told on
  // the input's thread before its next frame.
  void setInputFrames(size_t index, std::vector<std::vector<uint8_t>> frames);
  void setInputSignal(size_t index, bool present);
  // The format of the frames without signal, as a card tells the colour
  // space it detects (0: the format the input was enabled with).
  void setNoSignalPixelFormat(size_t index, uint32_t pixelFormat);
  void changeInputFormat(size_t index, const DisplayMode& mode, uint32_t events, uint32_t signalFlags);
  uint64_t inputFramesDelivered(size_t index) const;
  // Frames dropped because the input's pool was all held.
  uint64_t inputFramesDropped(size_t index) const;

  struct State;

 private:
  StandInCard() = default;
  std::shared_ptr<State> state_;
};

// ---- Shared frames ----

inline constexpr char kStandInFrameMagic[8] = {'Z', 'E', 'L', 'O', 'C', 'R', 'D', '1'};
inline constexpr size_t kStandInShownRing = 32;

struct StandInFrameHeader {
  char magic[8];
  uint32_t version;
  uint32_t headerBytes;  // where the frame starts
  int32_t pid;
  uint32_t reserved0;
  uint64_t deviceId;
  std::atomic<uint64_t> capacityBytes;  // frame bytes the segment holds; only grows
  std::atomic<uint64_t> sequence;       // odd while a frame is written
  // The frame, valid while the sequence is even.
  uint32_t width, height, rowBytes, pixelFormat;
  uint32_t mode, reserved1;
  int64_t frameDuration, timeScale;
  uint64_t frameCount;
  uint64_t shownNs[kStandInShownRing];  // monotonic ns, frame n at n % 32
  uint8_t reserved[160];
};
static_assert(sizeof(StandInFrameHeader) == 512);

struct StandInSharedFrame {
  uint64_t deviceId = 0;
  uint32_t width = 0, height = 0, rowBytes = 0, pixelFormat = 0, mode = 0;
  int64_t frameDuration = 0, timeScale = 0;
  uint64_t frameCount = 0;
  std::vector<uint64_t> shownNs;  // the last frames' times, oldest first
  std::vector<uint8_t> bytes;
};

std::string StandInFrameSegmentName(pid_t pid, uint64_t deviceId);
// The newest frame a device output of that process shows; none while it has
// shown none, or when the segment is not a well-formed one.
std::optional<StandInSharedFrame> ReadStandInSharedFrame(pid_t pid, uint64_t deviceId);

}  // namespace zelo::card
