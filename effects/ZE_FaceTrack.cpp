// ZE_FaceTrack: zooms into and pans the picture so that a tracked face stays
// framed. The scale and pan come from the program's face tracker, which reads
// the other inputs by key and sets the three computed ones; without a usable
// scale the picture passes unchanged.
#include <algorithm>
#include <cmath>

#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZE_FaceTrack";
constexpr const char* kLibrary = "ZE_FaceTrackFilterKernel";
constexpr const char* kFunction = "ZE_FaceTrack_zoomPanScan";

ZeloEffectsKernelCache faceTrackKernel;

// The pan rows: a default, an identity, a name and a type, no range.
zelo::ifx::AttributeDict panRow(const char* name) {
  using namespace zelo::ifx;
  return {{kAttributeDefault, 0.0},
          {kAttributeIdentity, 0.0},
          {kAttributeDisplayName, std::string(name)},
          {kAttributeType, std::string(kAttributeTypeDistance)}};
}

class ZE_FaceTrack : public ZeloEffectsFilter {
 public:
  ZE_FaceTrack() : kernel_(cachedKernel(faceTrackKernel, kClassName, kLibrary, kFunction)) {}

  Attributes customAttributes() const override {
    static const Attributes table = [] {
      Attributes t = attributeTable({{"inputScale", 0, 0, 1, 0.5, 0, "scale"},
                                     {"inputPadding", 1.2, 1.2, 1.5, 1.2, 0, "padding"},
                                     {"inputSmoothing", 0, 0, 1, 0.5, 0, "smoothing"},
                                     {"inputResponsiveness", 0, 0, 1, 0.5, 0, "responsiveness"},
                                     {"inputPanStrength", 0, 0, 1, 0.5, 0, "pan_strength"},
                                     {"inputScaleComputed", 1, 1, 8, 1, 1, "scale_computed"},
                                     {"inputTrackingConfidence", 0, 0, 1, 0, 0, "tracking_confidence"}});
      t["inputPanXComputed"] = panRow("pan_x_computed");
      t["inputPanYComputed"] = panRow("pan_y_computed");
      return t;
    }();
    return table;
  }

  bool hasExternalTrackingTransform() const {
    auto s = numberIn(*this, "inputScaleComputed");
    return s && float(*s) > 0 && std::isfinite(float(*s));
  }

  Image outputImage() override {
    Image input = imageOrNull(*this, "inputImage");
    if (!input) return {};
    if (hasExternalTrackingTransform() && kernel_) {
      const float s = floatIn(*this, "inputScaleComputed");
      const float px = floatIn(*this, "inputPanXComputed"), py = floatIn(*this, "inputPanYComputed");
      if (std::isfinite(s) && std::isfinite(px) && std::isfinite(py)) {
        Image out = apply(kernel_, {sampler(input), std::max(1.0f, s), px, py});
        if (out) return out;
      }
    }
    return input;
  }

 private:
  std::shared_ptr<Kernel> kernel_;
};

}  // namespace

zelo::ifx::FilterRef ZeloEffectsMakeZE_FaceTrack() {
  return std::make_shared<ZE_FaceTrack>();
}
