#pragma once
// Face tracking for effects that pan and zoom onto a face: each frame the
// slot hands its tracker its settings and image and reads back the latest
// smoothed zoom scale and pan offset (pixels). Detection runs on the
// tracker's own serial queue, so a slow detection never holds up a frame:
// images submitted while one runs are skipped and the last result stays.
//
// Faces come from a face-rectangle detector: by default an OpenCV Haar
// cascade (opencv-data's frontal-face cascade) over the image rendered to a
// bitmap on the render context's GPU thread. Tests give their own detector.
//
// Locks: the published state and debug rectangles under the state lock, the
// busy flag and the last submission under the object lock; smoothing state
// belongs to the queue's thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/WorkQueue.h"
#include "platform/imagefilter/Image.h"

namespace zelo {

struct FaceTrackState {
  uint8_t valid = 0;
  uint8_t hasFace = 0;
  float scale = 1.0f;
  float panX = 0;  // pixels
  float panY = 0;
  float confidence = 0;  // 0..1
  uint64_t sourceFrameTime = 0;
  uint64_t updateTime = 0;  // host time of the detection, ns
};

// One face: its bounding box normalised to the image (origin bottom-left).
struct FaceObservation {
  double x = 0, y = 0, width = 0, height = 0;
  float confidence = 0;
};
// The faces of an image; nullopt when the request failed.
using FaceRectangleDetector =
    std::function<std::optional<std::vector<FaceObservation>>(const ifx::Image& image)>;

// The cascade detector; the default of every tracker made without one.
FaceRectangleDetector CascadeFaceDetector();
// The faces of an 8-bit grey bitmap (top row first) by the cascade; nullopt
// when the cascade cannot be loaded.
std::optional<std::vector<FaceObservation>> DetectFacesInGreyBitmap(const uint8_t* pixels, int width,
                                                                    int height, size_t rowBytes);
// Where the cascade is read from.
std::string FaceCascadePath();

class ZeloFaceTracker {
 public:
  explicit ZeloFaceTracker(FaceRectangleDetector detector = {});
  // Waits for a running detection.
  ~ZeloFaceTracker();
  ZeloFaceTracker(const ZeloFaceTracker&) = delete;
  ZeloFaceTracker& operator=(const ZeloFaceTracker&) = delete;

  // Each clamped: smoothing, responsiveness, scale and pan strength 0..1,
  // padding 0.5..3.
  void setExtraSmoothing(float v);
  void setExtraResponsiveness(float v);
  void setUserScale(float v);
  void setUserPadding(float v);
  void setPanStrength(float v);
  float extraSmoothing() const;
  float extraResponsiveness() const;
  float userScale() const;
  float userPadding() const;
  float panStrength() const;

  // Queues a detection unless the image is null, one is running, or it is
  // the very image submitted last.
  void submitImageForTracking(const ifx::Image& image);
  bool copyLatestState(FaceTrackState* state) const;
  bool copyLatestDebugFaceRect(ifx::Rect* rect) const;
  bool copySmoothedDebugFaceRect(ifx::Rect* rect) const;
  void clearDebugRects();

  // Waits until no detection is queued or running (tests).
  void waitUntilIdle();

 private:
  void detect(const ifx::Image& image);
  // Publishes a new state, or (null) the loss of the face.
  void publish(const FaceTrackState* state, const ifx::Rect& face);

  FaceRectangleDetector detector_;

  mutable std::mutex objectLock_;
  ifx::Image lastSubmitted_;
  bool busy_ = false;

  mutable std::mutex stateLock_;
  FaceTrackState latest_;
  bool hasLatest_ = false;
  FaceTrackState lastValid_;
  bool hasLastValid_ = false;
  ifx::Rect latestDebugRect_, smoothedDebugRect_;
  bool hasLatestDebugRect_ = false, hasSmoothedDebugRect_ = false;

  // The queue's own.
  float smoothedScale_ = 1.0f;
  bool hasSmoothedScale_ = false;
  float smoothedPanX_ = 0, smoothedPanY_ = 0;
  bool hasSmoothedPan_ = false;
  float stableFaceWidth_ = 0;
  bool hasStableFaceWidth_ = false;

  // Settings: written by the slot's thread, read by the queue.
  mutable std::mutex settingsLock_;
  float extraSmoothing_ = 0, extraResponsiveness_ = 0, userScale_ = 0, userPadding_ = 1.33f, panStrength_ = 1;

  // Last: it goes first, finishing its jobs while the rest still stands.
  SerialQueue queue_{"com.tolvane.zelo.facetracker"};
};

}  // namespace zelo
