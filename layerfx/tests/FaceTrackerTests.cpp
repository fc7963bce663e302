// The face tracker with detections given by the test, and its cascade
// detector on the headless GPU.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "layerfx/FaceTracker.h"
#include "render/gpu/RenderContext.h"

namespace {

using zelo::FaceObservation;
using zelo::FaceTrackState;
using zelo::ZeloFaceTracker;
namespace ifx = zelo::ifx;

// Answers the faces the test sets, and counts the requests.
struct Faces {
  std::mutex mutex;
  std::optional<std::vector<FaceObservation>> next = std::vector<FaceObservation>{};
  std::atomic<int> requests{0};
  zelo::FaceRectangleDetector detector() {
    return [this](const ifx::Image&) {
      ++requests;
      std::lock_guard lock(mutex);
      return next;
    };
  }
  void set(std::optional<std::vector<FaceObservation>> faces) {
    std::lock_guard lock(mutex);
    next = std::move(faces);
  }
};

ifx::Image Picture(double w = 1000, double h = 500) {
  return ifx::Image::solid({0.5f, 0.5f, 0.5f, 1}).cropped({0, 0, w, h});
}

// A face of width w pixels whose centre is (cx, cy) pixels in a 1000 x 500 picture.
FaceObservation Face(double cx, double cy, double w, float confidence = 1.0f) {
  return {(cx - w / 2) / 1000, (cy - w / 2) / 500, w / 1000, w / 500, confidence};
}

FaceTrackState Track(ZeloFaceTracker& t, Faces& faces, std::optional<std::vector<FaceObservation>> seen) {
  faces.set(std::move(seen));
  t.submitImageForTracking(Picture());
  t.waitUntilIdle();
  FaceTrackState s;
  EXPECT_TRUE(t.copyLatestState(&s));
  return s;
}

TEST(FaceTracker, SettingsAreClamped) {
  ZeloFaceTracker t([](const ifx::Image&) { return std::nullopt; });
  t.setUserPadding(0.1f);
  EXPECT_EQ(t.userPadding(), 0.5f);
  t.setUserPadding(5);
  EXPECT_EQ(t.userPadding(), 3.0f);
  t.setExtraSmoothing(-1);
  t.setPanStrength(2);
  t.setUserScale(0.4f);
  EXPECT_EQ(t.extraSmoothing(), 0.0f);
  EXPECT_EQ(t.panStrength(), 1.0f);
  EXPECT_EQ(t.userScale(), 0.4f);
  FaceTrackState s;
  EXPECT_FALSE(t.copyLatestState(&s));  // nothing yet
}

TEST(FaceTracker, OneDetectionForOnePicture) {
  Faces faces;
  ZeloFaceTracker t(faces.detector());
  const ifx::Image picture = Picture();
  t.submitImageForTracking(picture);
  t.waitUntilIdle();
  t.submitImageForTracking(picture);  // the very same picture object
  t.submitImageForTracking({});
  t.waitUntilIdle();
  EXPECT_EQ(faces.requests.load(), 1);
  t.submitImageForTracking(Picture());
  t.waitUntilIdle();
  EXPECT_EQ(faces.requests.load(), 2);
}

TEST(FaceTracker, ScaleAndPanFollowTheFace) {
  Faces faces;
  ZeloFaceTracker t(faces.detector());
  // No face yet: no state.
  faces.set(std::vector<FaceObservation>{});
  t.submitImageForTracking(Picture());
  t.waitUntilIdle();
  FaceTrackState s;
  EXPECT_FALSE(t.copyLatestState(&s));

  // A face 5 px right of the centre: inside the 8 px dead zone.
  s = Track(t, faces, std::vector<FaceObservation>{Face(505, 250, 100, 0.5f), Face(700, 250, 50, 0.5f)});
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.hasFace, 1);
  EXPECT_EQ(s.panX, 0.0f);
  EXPECT_EQ(s.panY, 0.0f);
  EXPECT_EQ(s.confidence, 0.5f);  // the first of two equally confident faces
  // 0.33 x 1000 / (1.33 x 100) x 0.75.
  const float scale = 0.75f * 0.33f * 1000 / (1.33f * 100);
  EXPECT_NEAR(s.scale, scale, 1e-4);
  ifx::Rect debug;
  ASSERT_TRUE(t.copyLatestDebugFaceRect(&debug));
  EXPECT_NEAR(debug.width, 100, 1e-9);

  // A width change under 3 px: the stable width and the scale stay.
  s = Track(t, faces, std::vector<FaceObservation>{Face(505, 250, 102, 0.5f)});
  EXPECT_NEAR(s.scale, scale, 1e-4);
  // A face well off centre: the pan moves towards it, smoothed.
  s = Track(t, faces, std::vector<FaceObservation>{Face(700, 250, 100, 1.0f)});
  EXPECT_LT(s.panX, 0.0f);
  EXPECT_GT(s.panX, -200.0f);

  // The face lost: the state stays, without a face, pan and scale held.
  const FaceTrackState before = s;
  s = Track(t, faces, std::vector<FaceObservation>{});
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.hasFace, 0);
  EXPECT_EQ(s.panX, before.panX);
  EXPECT_EQ(s.scale, before.scale);
  s = Track(t, faces, std::nullopt);  // a failed request is the same
  EXPECT_EQ(s.hasFace, 0);

  t.clearDebugRects();
  EXPECT_FALSE(t.copyLatestDebugFaceRect(&debug));
  EXPECT_FALSE(t.copySmoothedDebugFaceRect(&debug));
}

// The cascade detector: the picture rendered on the GPU thread, searched by
// OpenCV's frontal-face cascade.
TEST(FaceTracker, TheCascadeFindsNoFaceInAFlatPicture) {
  ASSERT_TRUE(std::filesystem::exists(zelo::FaceCascadePath())) << "opencv-data's cascade is missing";
  ZeloInitRenderContext();
  ASSERT_TRUE(ZeloMetalInUse);
  const auto faces = zelo::CascadeFaceDetector()(Picture(320, 240));
  ASSERT_TRUE(faces);  // the request ran
  EXPECT_TRUE(faces->empty());
  std::vector<uint8_t> grey(64 * 64, 128);
  const auto direct = zelo::DetectFacesInGreyBitmap(grey.data(), 64, 64, 64);
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->empty());
  EXPECT_FALSE(zelo::DetectFacesInGreyBitmap(nullptr, 64, 64, 64));
  EXPECT_FALSE(zelo::CascadeFaceDetector()(ifx::Image::solid({1, 1, 1, 1})));  // no extent to render
}

// A drawn face: a light oval on a dark ground with dark eyes, brows and
// mouth, as the frontal-face cascade knows faces.
ifx::Image DrawnFace() {
  cv::Mat grey(240, 240, CV_8UC1, cv::Scalar(90));
  cv::ellipse(grey, {120, 125}, {62, 80}, 0, 0, 360, cv::Scalar(200), -1);
  cv::ellipse(grey, {95, 105}, {14, 8}, 0, 0, 360, cv::Scalar(40), -1);
  cv::ellipse(grey, {145, 105}, {14, 8}, 0, 0, 360, cv::Scalar(40), -1);
  cv::line(grey, {78, 88}, {112, 86}, cv::Scalar(60), 5);
  cv::line(grey, {128, 86}, {162, 88}, cv::Scalar(60), 5);
  cv::ellipse(grey, {120, 150}, {10, 5}, 0, 0, 360, cv::Scalar(120), -1);
  cv::ellipse(grey, {120, 172}, {24, 7}, 0, 0, 360, cv::Scalar(70), -1);
  auto rgba = std::make_shared<std::vector<uint8_t>>(240 * 240 * 4);
  for (int i = 0; i < 240 * 240; ++i) {
    const uint8_t v = grey.data[i];
    (*rgba)[size_t(i) * 4] = (*rgba)[size_t(i) * 4 + 1] = (*rgba)[size_t(i) * 4 + 2] = v;
    (*rgba)[size_t(i) * 4 + 3] = 255;
  }
  return ifx::Image::fromMemory(rgba->data(), 240, 240, 240 * 4, ifx::MemoryFormat::RGBA8, rgba);
}

// The picture rendered on the GPU thread, the face found by the cascade, and
// the tracker's state from it.
TEST(FaceTracker, TheCascadeFindsADrawnFace) {
  ZeloInitRenderContext();
  ASSERT_TRUE(ZeloMetalInUse);
  const ifx::Image face = DrawnFace();
  const auto faces = zelo::CascadeFaceDetector()(face);
  ASSERT_TRUE(faces);
  ASSERT_EQ(faces->size(), 1u);
  const FaceObservation& f = faces->front();
  EXPECT_NEAR(f.x + f.width / 2, 0.5, 0.05);
  EXPECT_NEAR(f.y + f.height / 2, 0.5, 0.08);  // origin bottom-left
  EXPECT_GT(f.width, 0.5);
  EXPECT_GT(f.confidence, 0.0f);

  ZeloFaceTracker tracker;  // the cascade detector
  tracker.submitImageForTracking(face);
  tracker.waitUntilIdle();
  FaceTrackState s;
  ASSERT_TRUE(tracker.copyLatestState(&s));
  EXPECT_EQ(s.hasFace, 1);
  EXPECT_EQ(s.scale, 1.0f);  // a face this large needs no zoom
  EXPECT_EQ(s.panX, 0.0f);   // within the dead zone
}

}  // namespace
