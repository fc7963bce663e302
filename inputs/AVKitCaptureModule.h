#pragma once
// The capture-device source of one video input: finds the device the
// input's settings name, runs a capture session for it, hands every frame
// (on its own serial queue "videoInputQueue") to videoInput::PushFrame,
// feeds the input's preview at most 15 times a second, and tears the
// session down when the device goes or the source changes.
//
// "AVFoundationSource" names the device as "Name (bus)", matched against
// "av_sources_live" (name and bus first, then name alone), or in the older
// form "Name:uniqueID". Unique IDs of V4L2 nodes hold colons themselves, so
// the older form opens the first device whose unique ID is what follows one
// of the text's colons, scanning from the left.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/Value.h"
#include "platform/NotificationCenter.h"
#include "platform/VideoCapture.h"

namespace zelo {

class SerialQueue;
class videoInput;

inline constexpr double kTeardownRetrySeconds = 0.5;
inline constexpr double kTeardownTimeoutSeconds = 1.5;
inline constexpr double kPreviewIntervalSeconds = 1.0 / 15;
inline constexpr size_t kSourceStringBytes = 32;
inline constexpr const char* kVideoInputQueueName = "videoInputQueue";

class AVKitCaptureModule : public std::enable_shared_from_this<AVKitCaptureModule> {
 public:
  static std::shared_ptr<AVKitCaptureModule> initWithVideoInput(videoInput* parent);
  ~AVKitCaptureModule();  // releaseDevice

  // Opens, keeps or replaces the device and session; true when the input
  // counts as active. Called with both of the input's preference locks held.
  bool setupVideoInput(const Value& settings);
  bool setupWasNoOp() const { return setupWasNoOp_.load(); }
  void releaseDevice();
  // Called by the input as it goes: releases the capture while the input is
  // still whole and leaves the input alone from then on, since a
  // notification may hold the module a moment longer than the input lives.
  void detachFromInput();

  CaptureDevicePtr videoDevice() const;
  CaptureSessionPtr session() const;
  bool isTearingDownCapture() const { return isTearingDownCapture_.load(); }
  std::string sourceString() const;
  std::string formatString() const { return {}; }

  // The device an "AVFoundationSource" text names, or null.
  static CaptureDevicePtr FindDevice(const Value& settings);
  // Media time in seconds (monotonic); tests replace it.
  static void SetClockForTesting(double (*now)());
  static double Now();

 private:
  explicit AVKitCaptureModule(videoInput* parent) : parent_(parent) {}
  void captureOutput(const CaptureFrame& frame);
  void deliverPreview(const SharedSurfaceRef& surface);
  void observe(const CaptureSessionPtr& session, const CaptureDevicePtr& device);
  void deviceDisconnected();

  videoInput* const parent_;  // not owned; untouched once detached_ is set
  std::atomic<bool> detached_{false};
  mutable std::mutex mutex_;  // the device, the session, the texts
  CaptureDevicePtr videoDevice_;
  CaptureSessionPtr session_;
  CaptureVideoOutputPtr videoOutput_;
  std::shared_ptr<SerialQueue> queue_;
  CaptureSessionPtr stoppingSession_;  // held until it reports its stop
  Value setupDict_{Dictionary{}};
  std::string sourceString_;
  std::atomic<int32_t> width_{0}, height_{0};
  std::atomic<double> lastAvfFrameTime_{0};
  std::atomic<bool> avfCaptureActive_{false};
  std::atomic<bool> isTearingDownCapture_{false};
  std::atomic<double> tearDownStartTime_{0};
  std::atomic<double> lastPreviewDeliveryTime_{0};
  std::atomic<bool> setupWasNoOp_{false};
  std::atomic<uint64_t> setupGeneration_{0};
  ScopedObserver stopObserver_, disconnectObserver_, interruptObserver_, errorObserver_;
};

}  // namespace zelo
