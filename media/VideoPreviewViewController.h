#pragma once
// The state of the live preview of one video input, without the view: the
// live inputs make one per input on first request (main thread) and fill in
// what is to be shown; the preference list's preview view reads it and
// picks its content view, and the camera's pictures reach that view through
// the capture-session frame sink.
//
// Main thread only, like the view it stands for.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/SharedSurface.h"

namespace zelo::media {

class VideoPreviewViewController {
 public:
  enum PreviewSource : int32_t { kPreviewCaptureSession = 0, kPreviewCaptureCard = 1, kPreviewNone = 2 };

  // The input delivers a picture (capture session running, or capture card
  // with signal).
  bool inputIsValid = false;
  int32_t previewSource = kPreviewNone;
  // The input's capture session and capture-card input, as their owners
  // hand them out (either may be none).
  std::shared_ptr<void> captureSession;
  std::shared_ptr<void> decklinkInputPointer;
  // The input's status text, or none.
  std::optional<std::string> statusString;

  // The capture-session view: each preview picture (null clears it). The
  // view that shows this record sets the sink; without one there is no
  // capture-session view and pictures are not handed on.
  using FrameSink = std::function<void(const SharedSurfaceRef& surface)>;
  void setAvfPreviewSink(FrameSink sink) { sink_ = std::move(sink); }
  bool hasAvfPreviewView() const { return static_cast<bool>(sink_); }
  // The layer contents of the capture-session view.
  void setAvfPreviewContents(const SharedSurfaceRef& surface) {
    contents_ = surface;
    if (sink_) sink_(surface);
  }
  const SharedSurfaceRef& avfPreviewContents() const { return contents_; }

 private:
  FrameSink sink_;
  SharedSurfaceRef contents_;
};

}  // namespace zelo::media
