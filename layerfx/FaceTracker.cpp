/*
 * Finds the strongest face in a submitted picture and turns its place and size into a smoothed
 * zoom scale and pan offset. An accepted picture goes to the serial queue, where detection, choice
 * of face and smoothing run in turn before the result is published under the state lock. Readers
 * copy that result at any time without waiting for a detection. Smoothing carries over from one
 * detection to the next and has no lock, so it must stay on the queue. The settings, the
 * submission flag and the published state each have their own mutex.
 */
#include "layerfx/FaceTracker.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/HostTime.h"
#include "platform/imagefilter/ImageContext.h"
#include "render/gpu/RenderContext.h"

namespace zelo {

namespace {

constexpr int kDetectionWidth = 640;      // pixels: larger pictures are scaled down to be searched
constexpr double kStableWidthStep = 3.0;  // pixels: smaller changes of the face width are noise
constexpr float kPanDeadZone = 8.0f;      // pixels
constexpr int kMinNeighbours = 4;
constexpr float kNeighboursForFullConfidence = 24.0f;

float clampf(float v, float lo, float hi) {
  return std::min(std::max(v, lo), hi);
}

}  // namespace

std::string FaceCascadePath() {
  return "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
}

std::optional<std::vector<FaceObservation>> DetectFacesInGreyBitmap(const uint8_t* pixels, int width,
                                                                    int height, size_t rowBytes) {
  if (!pixels || width <= 0 || height <= 0) return std::nullopt;
  // One cascade per thread: a classifier is not to be shared between threads.
  thread_local std::unique_ptr<cv::CascadeClassifier> cascade;
  // Set before the load, so a thread whose load failed returns nullopt from then on instead of
  // reading the file again for each picture.
  thread_local bool tried = false;
  if (!tried) {
    tried = true;
    auto c = std::make_unique<cv::CascadeClassifier>();
    if (c->load(FaceCascadePath())) cascade = std::move(c);
  }
  if (!cascade) return std::nullopt;
  // Wraps the caller's pixels without copying them. The cast only satisfies the constructor: the
  // equalised picture goes into a separate matrix.
  const cv::Mat grey(height, width, CV_8UC1, const_cast<uint8_t*>(pixels), rowBytes);
  cv::Mat equalised;
  cv::equalizeHist(grey, equalised);
  std::vector<cv::Rect> found;
  std::vector<int> neighbours;
  cascade->detectMultiScale(equalised, found, neighbours, 1.1, kMinNeighbours, 0, cv::Size(24, 24));
  std::vector<FaceObservation> faces;
  for (size_t i = 0; i < found.size(); ++i) {
    const cv::Rect& r = found[i];
    FaceObservation f;
    f.x = double(r.x) / width;
    // Flips to a bottom-left origin. In a bitmap 100 high, a box with top row 10 and height 30
    // gives (100 - 40) / 100 = 0.6.
    f.y = double(height - (r.y + r.height)) / height;  // the bitmap's top row first
    f.width = double(r.width) / width;
    f.height = double(r.height) / height;
    // The number of merged hits serves as confidence: 12 give 0.5, 24 or more give 1.
    f.confidence =
        clampf(float(i < neighbours.size() ? neighbours[i] : 0) / kNeighboursForFullConfidence, 0, 1);
    faces.push_back(f);
  }
  return faces;
}

FaceRectangleDetector CascadeFaceDetector() {
  return [](const ifx::Image& image) -> std::optional<std::vector<FaceObservation>> {
    const ifx::Rect e = image.extent();
    if (e.isEmpty() || e.isInfinite() || !ZeloMetalInUse || !ZeloMetalDevice) return std::nullopt;
    // The picture at most kDetectionWidth wide, from its own origin.
    const double s = std::min(1.0, kDetectionWidth / e.width);
    // The move comes first, so the scaled picture starts at 0,0, where the render rectangle
    // expects it. A 1920x1080 picture is searched at 640x360; since results are normalised,
    // callers need not know the factor.
    const ifx::Image scaled = image.translated(-e.x, -e.y).transformed(ifx::Affine::scale(s, s));
    // A very flat picture could round to no rows: 6400x4 scales to a height of 0.4, which is
    // raised to 1.
    const int w = std::max(1, int(std::lround(e.width * s))), h = std::max(1, int(std::lround(e.height * s)));
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    bool rendered = false;
    // The job writes to locals by reference and its result is read straight after, so this depends
    // on the call returning only once the job has run.
    ZeloMetalDevice->runOnGPUThread([&] {
      if (ZeloGlobalCIContext)
        rendered = ZeloGlobalCIContext->render(scaled, rgba.data(), size_t(w) * 4, ifx::MemoryFormat::RGBA8,
                                               {0, 0, double(w), double(h)});
    });
    if (!rendered) return std::nullopt;
    std::vector<uint8_t> grey(size_t(w) * size_t(h));
    for (size_t i = 0; i < grey.size(); ++i) {
      const uint8_t* p = &rgba[i * 4];
      // The weights add up to 256, so the shift brings white back to exactly 255.
      grey[i] = uint8_t((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
    }
    return DetectFacesInGreyBitmap(grey.data(), w, h, size_t(w));
  };
}

ZeloFaceTracker::ZeloFaceTracker(FaceRectangleDetector detector)
    : detector_(detector ? std::move(detector) : CascadeFaceDetector()) {}

ZeloFaceTracker::~ZeloFaceTracker() {
  // Queued jobs use this object through a captured pointer, so the queue is stopped before any
  // member goes away.
  queue_.shutdown();
}

void ZeloFaceTracker::setExtraSmoothing(float v) {
  std::lock_guard lock(settingsLock_);
  extraSmoothing_ = clampf(v, 0, 1);
}
void ZeloFaceTracker::setExtraResponsiveness(float v) {
  std::lock_guard lock(settingsLock_);
  extraResponsiveness_ = clampf(v, 0, 1);
}
void ZeloFaceTracker::setUserScale(float v) {
  std::lock_guard lock(settingsLock_);
  userScale_ = clampf(v, 0, 1);
}
void ZeloFaceTracker::setUserPadding(float v) {
  std::lock_guard lock(settingsLock_);
  userPadding_ = clampf(v, 0.5f, 3.0f);
}
void ZeloFaceTracker::setPanStrength(float v) {
  std::lock_guard lock(settingsLock_);
  panStrength_ = clampf(v, 0, 1);
}
float ZeloFaceTracker::extraSmoothing() const {
  std::lock_guard lock(settingsLock_);
  return extraSmoothing_;
}
float ZeloFaceTracker::extraResponsiveness() const {
  std::lock_guard lock(settingsLock_);
  return extraResponsiveness_;
}
float ZeloFaceTracker::userScale() const {
  std::lock_guard lock(settingsLock_);
  return userScale_;
}
float ZeloFaceTracker::userPadding() const {
  std::lock_guard lock(settingsLock_);
  return userPadding_;
}
float ZeloFaceTracker::panStrength() const {
  std::lock_guard lock(settingsLock_);
  return panStrength_;
}

void ZeloFaceTracker::submitImageForTracking(const ifx::Image& image) {
  {
    std::lock_guard lock(objectLock_);
    // Compared by identity, not content: the same picture object is not
    // searched twice.
    if (!image || busy_ || image.sameObject(lastSubmitted_)) return;
    // Recorded only on acceptance: a picture turned away while busy can still be submitted later.
    lastSubmitted_ = image;
    busy_ = true;
  }
  queue_.async([this, image] {
    detect(image);
    // The flag falls only after detect has published, so at most one job is pending. Detection
    // itself runs outside this lock, which keeps submitters from waiting on it.
    std::lock_guard lock(objectLock_);
    busy_ = false;
  });
}

void ZeloFaceTracker::waitUntilIdle() {
  // The queue is serial, so an empty job finishes only after those queued before it.
  queue_.sync([] {});
}

void ZeloFaceTracker::detect(const ifx::Image& image) {
  const ifx::Rect e = image.extent();
  const double W = e.width, H = e.height;
  std::optional<std::vector<FaceObservation>> faces;
  if (!e.isEmpty() && !e.isInfinite()) faces = detector_(image);
  // A failed request and a picture without faces are both a loss. The smoothing members stay
  // untouched, so a returning face continues from the old scale and pan.
  if (!faces || faces->empty() || !(W > 0) || !(H > 0)) {
    publish(nullptr, {});
    return;
  }
  // The most confident face; the earlier one on ties.
  const FaceObservation* best = &faces->front();
  for (const FaceObservation& f : *faces)
    if (f.confidence > best->confidence) best = &f;

  float smoothing, responsiveness, scaleSetting, padding, strength;
  {
    // Copied in one go, so a setter cannot change a value halfway through the calculation.
    std::lock_guard lock(settingsLock_);
    smoothing = extraSmoothing_;
    responsiveness = extraResponsiveness_;
    scaleSetting = userScale_;
    padding = userPadding_;
    strength = panStrength_;
  }

  const ifx::Rect face{best->x * W, best->y * H, best->width * W, best->height * H};
  const float f = float(best->width * W);
  const float cx = float((best->x + best->width / 2) * W), cy = float((best->y + best->height / 2) * H);
  const float c = clampf(best->confidence, 0, 1);

  if (!hasStableFaceWidth_) {
    stableFaceWidth_ = f;
    hasStableFaceWidth_ = true;
  } else if (std::fabs(f - stableFaceWidth_) >= kStableWidthStep) {
    // Higher confidence follows faster. At confidence 1, k is 0.962, so a stable width of 200
    // meeting a face of 300 becomes 203.8.
    const float k = clampf(0.992f - 0.03f * c, 0.955f, 0.995f);
    stableFaceWidth_ = stableFaceWidth_ * k + f * (1 - k);
  }

  // The zoom at which the padded face fills a third of the width, roughly. With W 1920, padding
  // 1.33 and stable width 240 it is about 1.99; the scale setting then multiplies it by 0.75 to
  // 1.25. The width test avoids dividing by zero.
  const float raw = stableFaceWidth_ > 1 ? float(0.33 * W / (padding * stableFaceWidth_)) : 1.0f;
  const float target = clampf((scaleSetting * 0.5f + 0.75f) * raw, 1, 4);
  // The root makes small smoothing settings count early (0.25 acts as 0.5); the cube holds
  // responsiveness back until it is high (0.5 acts as 0.125).
  const float es = std::sqrt(smoothing), er = responsiveness, er2 = er * er, er3 = er2 * er;
  if (!hasSmoothedScale_) {
    smoothedScale_ = target;
    hasSmoothedScale_ = true;
  } else {
    float d = target - smoothedScale_;
    const float dead = clampf(0.01f + 0.03f * es - 0.018f * er3, 0.002f, 0.04f);
    if (std::fabs(d) >= dead) {
      const float k0 = clampf(0.988f - 0.04f * c, 0.94f, 0.992f);
      const float k = clampf(k0 + 0.02f * es - 0.08f * er3, 0.78f, 0.9992f);
      const float step = 0.004f + 0.14f * er3;
      // The capped step is blended as well, so the scale moves by d * (1 - k). With confidence 1
      // and both extras 0, a gap of 0.5 is cut to 0.004 and moves the scale by about 0.0002 per
      // detection.
      d = clampf(d, -step, step);
      smoothedScale_ = smoothedScale_ * k + (smoothedScale_ + d) * (1 - k);
    }
  }

  const float ps = 0.35f + 0.65f * strength;
  // A face right of centre gives a negative offset. With W 1920 and cx 1200 it is -240 at full
  // strength and -84 at strength 0, which weakens the pan but does not stop it.
  float rawX = float(W / 2 - cx) * ps, rawY = float(H / 2 - cy) * ps;
  // Tested after the strength is applied. A small offset becomes a target of 0, so the pan drifts
  // back to centre rather than holding.
  if (std::fabs(rawX) < kPanDeadZone) rawX = 0;
  if (std::fabs(rawY) < kPanDeadZone) rawY = 0;
  if (!hasSmoothedPan_) {
    smoothedPanX_ = rawX;
    smoothedPanY_ = rawY;
    hasSmoothedPan_ = true;
  } else {
    // Applied per detection, not per unit of time, so the pan settles faster when detections come
    // more often.
    const float k = clampf(0.982f - 0.06f * c + 0.01f * es - 0.01f * er2, 0.92f, 0.992f);
    smoothedPanX_ = smoothedPanX_ * k + rawX * (1 - k);
    smoothedPanY_ = smoothedPanY_ * k + rawY * (1 - k);
  }

  FaceTrackState s;
  s.valid = 1;
  s.hasFace = 1;
  s.scale = smoothedScale_;
  s.panX = smoothedPanX_;
  s.panY = smoothedPanY_;
  s.confidence = c;
  s.updateTime = HostTimeNs();
  publish(&s, face);
}

void ZeloFaceTracker::publish(const FaceTrackState* state, const ifx::Rect& face) {
  std::lock_guard lock(stateLock_);
  if (state) {
    latest_ = lastValid_ = *state;
    hasLatest_ = hasLastValid_ = true;
    latestDebugRect_ = face;
    hasLatestDebugRect_ = true;
    if (!hasSmoothedDebugRect_) {
      smoothedDebugRect_ = face;
      hasSmoothedDebugRect_ = true;
    } else {
      // Centre and size each move a tenth of the way to the new face's.
      const ifx::Rect& o = smoothedDebugRect_;
      const double ocx = o.x + o.width / 2, ocy = o.y + o.height / 2;
      const double ncx = ocx * 0.9 + (face.x + face.width / 2) * 0.1;
      const double ncy = ocy * 0.9 + (face.y + face.height / 2) * 0.1;
      const double w = o.width * 0.9 + face.width * 0.1, h = o.height * 0.9 + face.height * 0.1;
      // o refers to this same rectangle, so the new centre and size are worked out before it is
      // overwritten.
      smoothedDebugRect_ = {ncx - w / 2, ncy - h / 2, w, h};
    }
    return;
  }
  if (hasLastValid_) {
    // The face is lost: pan and scale hold.
    latest_ = lastValid_;
    // valid, confidence and updateTime stay those of the last hit; hasFace is what tells a held
    // state from a fresh one.
    latest_.hasFace = 0;
    hasLatest_ = true;
  } else {
    latest_ = FaceTrackState{};
    latest_.valid = 0;
    hasLatest_ = false;
  }
}

// Returns false and leaves the target alone until a face has been found once. A null target just
// asks whether there is a state.
bool ZeloFaceTracker::copyLatestState(FaceTrackState* state) const {
  std::lock_guard lock(stateLock_);
  if (hasLatest_ && state) *state = latest_;
  return hasLatest_;
}

bool ZeloFaceTracker::copyLatestDebugFaceRect(ifx::Rect* rect) const {
  std::lock_guard lock(stateLock_);
  if (hasLatestDebugRect_ && rect) *rect = latestDebugRect_;
  return hasLatestDebugRect_;
}

bool ZeloFaceTracker::copySmoothedDebugFaceRect(ifx::Rect* rect) const {
  std::lock_guard lock(stateLock_);
  if (hasSmoothedDebugRect_ && rect) *rect = smoothedDebugRect_;
  return hasSmoothedDebugRect_;
}

// Leaves the tracking state alone. The next face found restarts the smoothed rectangle at its own
// position.
void ZeloFaceTracker::clearDebugRects() {
  std::lock_guard lock(stateLock_);
  latestDebugRect_ = smoothedDebugRect_ = {};
  hasLatestDebugRect_ = hasSmoothedDebugRect_ = false;
}

}  // namespace zelo
