#pragma once
// The capture-card interface our code talks to: devices with their
// attributes, configuration, one input and one output interface each, the
// display modes of both, video frames in memory, and the notifications of
// devices arriving and leaving.
//
// The interface is ours, shaped by what the output screens and the live
// inputs need of a card. A backend implements it: the stand-in card of
// StandInCard.h here, a real card's driver wherever one exists. The program
// registers the backend it selected at run time (CaptureCardQueries.h);
// without one every device is missing and every list is empty.
//
// Calls answer a Result: kOk, or one of the error codes below, which the
// callers log as numbers ("%08x"). Objects are shared: a caller keeps what it
// holds alive, and a device that has gone answers errors, never a crash.
//
// Threads: any thread may call; callbacks come on the backend's threads
// (device notifications on its notification thread, input frames on the
// input's own thread), never while the backend holds a lock the caller
// could need.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelo::card {

using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFalse = 1;
inline constexpr Result kNotImplemented = static_cast<Result>(0x80000001);
inline constexpr Result kOutOfMemory = static_cast<Result>(0x80000002);
inline constexpr Result kInvalidArg = static_cast<Result>(0x80000003);
inline constexpr Result kNoInterface = static_cast<Result>(0x80000004);
inline constexpr Result kPointer = static_cast<Result>(0x80000005);
inline constexpr Result kFail = static_cast<Result>(0x80000008);
inline constexpr Result kAccessDenied = static_cast<Result>(0x80000009);  // the device is in use

// Four characters, the first in the top byte ('Hp30' is 0x48703330).
constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Attributes of a device.
inline constexpr uint32_t kAttrPersistentId = FourCC("peid");         // integer, survives restarts
inline constexpr uint32_t kAttrTopologicalId = FourCC("toid");        // integer, the slot and sub-device
inline constexpr uint32_t kAttrDuplex = FourCC("dupx");               // integer, one of the duplex states
inline constexpr uint32_t kDuplexInactive = FourCC("dxin");           // the sub-device is off in this profile
inline constexpr uint32_t kDuplexFull = FourCC("dxfu");
inline constexpr uint32_t kDuplexHalf = FourCC("dxha");
inline constexpr uint32_t kAttrSupportsPlaybackGroup = FourCC("stpg");  // flag
inline constexpr uint32_t kAttrDeviceGroupId = FourCC("dgid");          // integer
inline constexpr uint32_t kAttrInputFormatDetection = FourCC("infd");   // flag
// Configuration of a device.
inline constexpr uint32_t kConfigPlaybackGroup = FourCC("plgr");  // integer, 0 for none

inline constexpr uint32_t kPixelFormatUnspecified = 0;
inline constexpr uint32_t kPixelFormat2vuy = FourCC("2vuy");  // 8-bit 4:2:2 YCbCr, 2 bytes a pixel
inline constexpr uint32_t kPixelFormatBGRA = FourCC("BGRA");  // 8-bit, 4 bytes a pixel
// 10-bit RGB: one big-endian word a pixel, red in bits 29-20, green in
// 19-10, blue in 9-0, video levels (64 black, 940 white); a row holds whole
// blocks of 64 pixels.
inline constexpr uint32_t kPixelFormatR210 = FourCC("r210");
// The colour space of a conversion's result: the source's, unchanged.
inline constexpr uint32_t kColourSpaceKept = FourCC("Ncol");
inline constexpr uint32_t kConversionNone = FourCC("none");
inline constexpr uint32_t kConnectionUnspecified = 0;

// Flags of EnableVideoOutput.
inline constexpr uint32_t kVideoOutputFlagDefault = 0;
inline constexpr uint32_t kVideoOutputSynchronizeToPlaybackGroup = 0x40;
// Flags of EnableVideoInput.
inline constexpr uint32_t kVideoInputEnableFormatDetection = 1;
// Bits of an output's reference status.
inline constexpr uint32_t kReferenceNotSupportedByHardware = 1;
inline constexpr uint32_t kReferenceLocked = 2;
// Flags of a video frame.
inline constexpr uint32_t kFrameHasNoInputSource = 0x80000000;
// Events of an input's format change.
inline constexpr uint32_t kFormatDisplayModeChanged = 1;
inline constexpr uint32_t kFormatFieldDominanceChanged = 2;
inline constexpr uint32_t kFormatColourspaceChanged = 4;
// Signal flags of a format change.
inline constexpr uint32_t kDetectedYCbCr422 = 1;
inline constexpr uint32_t kDetectedRGB444 = 2;
// Buffer access.
inline constexpr uint32_t kBufferAccessRead = 1;
inline constexpr uint32_t kBufferAccessWrite = 2;

// Bytes a pixel of a frame format; 0 for formats a frame cannot hold.
uint32_t FrameBytesPerPixel(uint32_t pixelFormat);
// The row bytes of a frame of that width in the format (r210 rows are
// whole 64-pixel blocks); 0 for formats a frame cannot hold.
int32_t FrameRowBytes(uint32_t pixelFormat, int32_t width);

struct DisplayMode {
  uint32_t mode = 0;  // FourCC
  std::string name;
  int32_t width = 0, height = 0;
  int64_t frameDuration = 0, timeScale = 0;  // time units a frame, units a second
};

// The memory of a frame, open between StartAccess and EndAccess.
class VideoBuffer {
 public:
  virtual ~VideoBuffer() = default;
  virtual Result startAccess(uint32_t access) = 0;
  virtual Result getBytes(void** bytes) = 0;
  virtual Result endAccess(uint32_t access) = 0;
};

class VideoFrame {
 public:
  virtual ~VideoFrame() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  virtual int32_t rowBytes() const = 0;
  virtual uint32_t pixelFormat() const = 0;
  virtual uint32_t flags() const = 0;
  // The frame's memory; null (with *result set) when the frame offers none.
  virtual std::shared_ptr<VideoBuffer> videoBuffer(Result* result = nullptr) = 0;
};
using VideoFramePtr = std::shared_ptr<VideoFrame>;

// Told by an output when a scheduled frame was shown and when scheduled
// playback stops.
class OutputCallback {
 public:
  virtual ~OutputCallback() = default;
  virtual Result scheduledFrameCompleted(const VideoFramePtr& frame, int32_t completionResult) = 0;
  virtual Result scheduledPlaybackHasStopped() = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // The display modes of the output, in the card's order: its mode
  // iterator. An error means no iterator.
  virtual Result displayModes(std::vector<DisplayMode>* modes) const = 0;
  virtual Result doesSupportVideoMode(uint32_t connection, uint32_t mode, uint32_t pixelFormat,
                                      uint32_t conversion, uint32_t flags, bool* supported) const = 0;
  virtual Result enableVideoOutput(uint32_t mode, uint32_t flags) = 0;
  virtual Result disableVideoOutput() = 0;
  virtual Result stopScheduledPlayback(int64_t stopTime, int64_t* actualStopTime, int64_t timeScale) = 0;
  virtual Result setScheduledFrameCompletionCallback(std::shared_ptr<OutputCallback> callback) = 0;
  // A frame in the card's memory.
  virtual Result createVideoFrame(int32_t width, int32_t height, int32_t rowBytes, uint32_t pixelFormat,
                                  uint32_t flags, VideoFramePtr* frame) = 0;
  // Shows the frame at once (no schedule).
  virtual Result displayVideoFrameSync(const VideoFramePtr& frame) = 0;
  virtual Result getScheduledStreamTime(int64_t timeScale, int64_t* streamTime, double* playbackSpeed) = 0;
  virtual Result referenceStatus(uint32_t* status) const = 0;
};
using OutputPtr = std::shared_ptr<Output>;

// Told by an input of its frames and of changes of the incoming format.
class InputCallback {
 public:
  virtual ~InputCallback() = default;
  virtual Result videoInputFormatChanged(uint32_t events, const DisplayMode& mode, uint32_t signalFlags) = 0;
  virtual Result videoInputFrameArrived(const VideoFramePtr& frame, int64_t streamTime, int64_t frameDuration,
                                        int64_t timeScale) = 0;
};

// Draws an input's frames on screen; called with every frame the input
// receives, on the card's input thread.
class ScreenPreviewCallback {
 public:
  virtual ~ScreenPreviewCallback() = default;
  virtual Result drawFrame(const VideoFramePtr& frame) = 0;
};

class Input {
 public:
  virtual ~Input() = default;
  virtual Result displayModes(std::vector<DisplayMode>* modes) const = 0;
  virtual Result doesSupportVideoMode(uint32_t connection, uint32_t mode, uint32_t pixelFormat,
                                      uint32_t conversion, uint32_t flags, bool* supported) const = 0;
  virtual Result enableVideoInput(uint32_t mode, uint32_t pixelFormat, uint32_t flags) = 0;
  virtual Result disableVideoInput() = 0;
  virtual Result startStreams() = 0;
  virtual Result stopStreams() = 0;
  virtual Result setCallback(std::shared_ptr<InputCallback> callback) = 0;
};
using InputPtr = std::shared_ptr<Input>;

// Converts frames from one pixel format to another: the card library's
// converter, one for all devices.
class VideoConversion {
 public:
  virtual ~VideoConversion() = default;
  // A new frame of the source's size in pixelFormat (its rows as
  // FrameRowBytes gives them); kNotImplemented for a pair of formats the
  // converter does not know.
  virtual Result convertNewFrame(const VideoFramePtr& source, uint32_t pixelFormat, uint32_t colourSpace,
                                 VideoFramePtr* converted) = 0;
};
using VideoConversionPtr = std::shared_ptr<VideoConversion>;

class Attributes {
 public:
  virtual ~Attributes() = default;
  virtual Result flag(uint32_t id, bool* value) const = 0;
  virtual Result integer(uint32_t id, int64_t* value) const = 0;
};

class Configuration {
 public:
  virtual ~Configuration() = default;
  virtual Result setInteger(uint32_t id, int64_t value) = 0;
  virtual Result integer(uint32_t id, int64_t* value) const = 0;
};

// One device: a card, or one sub-device of a card with several.
class Device {
 public:
  virtual ~Device() = default;
  virtual Result displayName(std::string* name) const = 0;
  virtual Result modelName(std::string* name) const = 0;
  // Null (with *result set) when the device lacks the interface.
  virtual std::shared_ptr<Attributes> attributes(Result* result = nullptr) = 0;
  virtual std::shared_ptr<Configuration> configuration(Result* result = nullptr) = 0;
  virtual InputPtr input(Result* result = nullptr) = 0;
  virtual OutputPtr output(Result* result = nullptr) = 0;
};
using DevicePtr = std::shared_ptr<Device>;

class DeviceNotificationCallback {
 public:
  virtual ~DeviceNotificationCallback() = default;
  virtual Result deviceArrived(const DevicePtr& device) = 0;
  virtual Result deviceRemoved(const DevicePtr& device) = 0;
};

class Discovery {
 public:
  virtual ~Discovery() = default;
  // Reports every device present now, then each arrival and removal, on the
  // backend's notification thread. Installing the same callback again is
  // harmless.
  virtual Result installDeviceNotifications(std::shared_ptr<DeviceNotificationCallback> callback) = 0;
  virtual Result uninstallDeviceNotifications() = 0;
};

// A backend: its devices in order, and its discovery.
class Api {
 public:
  virtual ~Api() = default;
  // The device iterator: the present devices in the card's order. An error
  // means the iterator could not be made.
  virtual Result devices(std::vector<DevicePtr>* devices) = 0;
  virtual std::shared_ptr<Discovery> discovery() = 0;
  // The frame converter; a backend without one answers kNotImplemented.
  virtual Result createVideoConversion(VideoConversionPtr* conversion) {
    if (conversion) conversion->reset();
    return kNotImplemented;
  }
};
using ApiPtr = std::shared_ptr<Api>;

}  // namespace zelo::card
