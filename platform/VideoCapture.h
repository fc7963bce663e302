#pragma once
// The capture service: video capture devices and the sessions that stream
// them. Two kinds of device stand behind one interface, chosen at run time:
// V4L2 nodes (/dev/video*, opened through libv4l2, which also converts
// formats a camera offers into ones we take) and the test-pattern stand-in,
// a device every machine has that draws a known picture at a set rate.
//
// A session streams one device to one video output: every frame reaches the
// output's handler as a pixel buffer on the output's serial queue, in the
// format the device delivers ('2vuy' or 'BGRA'), with the host time it was
// taken. A frame that comes while the handler is still busy with the one
// before is dropped, never queued, so a slow consumer sees the newest
// picture and never a backlog.
//
// Devices are objects that live for the process, one per unique ID, so a
// device found twice is the same object. Notifications (default centre):
// the session's stop, run-time errors and interruptions name the session as
// object; a device's disconnection names the device.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PixelBuffer.h"

namespace zelo {

class SerialQueue;

inline constexpr const char* kCaptureSessionDidStopRunningNotification =
    "ZeloCaptureSessionDidStopRunningNotification";
inline constexpr const char* kCaptureSessionRuntimeErrorNotification = "ZeloCaptureSessionRuntimeErrorNotification";
inline constexpr const char* kCaptureSessionWasInterruptedNotification =
    "ZeloCaptureSessionWasInterruptedNotification";
inline constexpr const char* kCaptureDeviceWasDisconnectedNotification =
    "ZeloCaptureDeviceWasDisconnectedNotification";

// One frame size a device offers, with its range of frame rates.
struct CaptureDeviceFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  double minFrameRate = 0;  // frames a second
  double maxFrameRate = 0;
};

// What a session asks of its device when it starts.
struct CaptureStreamRequest {
  uint32_t width = 0;  // 0: the device's own size
  uint32_t height = 0;
};

struct CaptureFrame {
  PixelBufferRef buffer;  // locked by nobody; surface-backed where the device allows
  uint64_t hostTimeNs = 0;
};

// A running stream of a device: made by the device for a session.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Asks the stream to stop; done runs once it has (on any thread).
  virtual void stop(std::function<void()> done) = 0;
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  const std::string& uniqueID() const { return uniqueID_; }
  const std::string& localizedName() const { return name_; }
  const std::string& busInfo() const { return busInfo_; }
  const std::string& manufacturer() const { return manufacturer_; }
  bool isTestPattern() const { return testPattern_; }

  virtual std::vector<CaptureDeviceFormat> formats() const = 0;
  virtual bool connected() const = 0;
  // Starts streaming into deliver; null (logged) when the device cannot.
  // deliver runs on a thread of the stream and answers at once.
  using Deliver = std::function<void(CaptureFrame frame)>;
  virtual std::unique_ptr<CaptureStream> openStream(const CaptureStreamRequest& request, Deliver deliver,
                                                    std::function<void()> disconnected) = 0;

 protected:
  CaptureDevice(std::string uniqueID, std::string name, std::string busInfo, std::string manufacturer,
                bool testPattern)
      : uniqueID_(std::move(uniqueID)),
        name_(std::move(name)),
        busInfo_(std::move(busInfo)),
        manufacturer_(std::move(manufacturer)),
        testPattern_(testPattern) {}

 private:
  const std::string uniqueID_, name_, busInfo_, manufacturer_;
  const bool testPattern_;
};
using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

// ---- Devices ----

// The V4L2 nodes "video*" under devRoot that capture video (name and bus
// from VIDIOC_QUERYCAP), then the test-pattern devices that are present.
std::vector<CaptureDevicePtr> CaptureDevices(const std::string& devRoot = "/dev");
// A device present now, or null.
CaptureDevicePtr CaptureDeviceWithUniqueID(const std::string& uniqueID, const std::string& devRoot = "/dev");

// ---- The test-pattern stand-in ----

// The picture: 75 % colour bars over seven eighths of the height, below
// them a black band with a white square that moves one square to the right
// every frame. '2vuy' frames carry BT.709 YCbCr above 1024 pixels of width,
// BT.601 otherwise.
struct TestPatternSettings {
  std::string name = "Zelo Test Pattern";
  std::string uniqueID = "zelo-test-pattern-0";
  std::string busInfo = "Test Pattern";
  uint32_t width = 1280;  // even
  uint32_t height = 720;
  double frameRate = 30;
  uint32_t fourcc = fourCC("2vuy");  // or 'BGRA'
  bool offers4K = true;              // also offers 3840 x 2160 at 5 to 30 frames a second
  // Present only while this file exists ("" : always present). Removing
  // the file unplugs the device: its streams stop and it is reported
  // disconnected.
  std::string presenceFile;
  // How long a stopped stream takes to report its stop; negative: never.
  double stopDelaySeconds = 0;
};

// The test-pattern device of the program: the settings of the environment
// variable ZELO_TEST_PATTERN ("size=WxH,fps=N,format=2vuy|BGRA,
// present=<file>,4k=0|1", every field optional) over the defaults. An
// unreadable field is logged and left at its default.
TestPatternSettings TestPatternSettingsFromText(const std::string& text);
// Adds a test-pattern device, or replaces the settings of the one with the
// same unique ID (streams already running keep theirs).
void RegisterTestPatternDevice(const TestPatternSettings& settings);
void RemoveTestPatternDevice(const std::string& uniqueID);
// The YCbCr of one 8-bit RGB colour in the pattern's coding for a width.
struct YCbCr8 {
  uint8_t y, cb, cr;
};
YCbCr8 TestPatternYCbCr(uint8_t r, uint8_t g, uint8_t b, uint32_t width);
// The RGB of bar i (0..7: white, yellow, cyan, green, magenta, red, blue, black).
void TestPatternBarColour(int bar, uint8_t rgb[3]);

// ---- Sessions ----

class CaptureSession;

class CaptureVideoOutput {
 public:
  using Handler = std::function<void(const CaptureFrame& frame)>;
  // The handler runs on queue, one frame at a time.
  CaptureVideoOutput(std::shared_ptr<SerialQueue> queue, Handler handler);
  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

 private:
  friend class CaptureSession;
  std::shared_ptr<SerialQueue> queue_;
  Handler handler_;
  std::atomic<bool> busy_{false};
};
using CaptureVideoOutputPtr = std::shared_ptr<CaptureVideoOutput>;

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  enum class Preset { High, UHD3840x2160 };

  static std::shared_ptr<CaptureSession> create();
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  void setPreset(Preset preset);
  Preset preset() const;
  // Only one input and one output; a connected device only.
  bool canAddInput(const CaptureDevicePtr& device) const;
  bool addInput(const CaptureDevicePtr& device);
  void removeInput();
  CaptureDevicePtr input() const;
  bool addOutput(const CaptureVideoOutputPtr& output);
  void removeOutput();
  CaptureVideoOutputPtr output() const;
  void beginConfiguration();
  void commitConfiguration();

  // Opens the device's stream; isRunning() is true from here until the
  // stream stops. A device that cannot stream posts the run-time error.
  void startRunning();
  // Asks the stream to stop and returns at once; the stop notification is
  // posted once it has. Frames still on their way are not delivered.
  void stopRunning();
  bool isRunning() const;

 private:
  CaptureSession() = default;
  void deliver(uint64_t generation, CaptureFrame frame);

  mutable std::mutex mutex_;
  Preset preset_ = Preset::High;
  CaptureDevicePtr input_;
  CaptureVideoOutputPtr output_;
  std::unique_ptr<CaptureStream> stream_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> generation_{0};  // raised by every start and stop
};
using CaptureSessionPtr = std::shared_ptr<CaptureSession>;

}  // namespace zelo
