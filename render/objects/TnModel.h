#pragma once
// A layer's picture on a 3D model of the media library, named by the layer's
// object and model selection bytes: placed by the layer's transform and spin,
// seen through the mix's camera, masked through the stencil by the layer's
// mask code, and drawn by the model's 3D object.
#include <memory>
#include <string>

#include "render/objects/Camera.h"
#include "render/objects/TnVisualObject.h"
#include "render/objects/Zelo3DObject.h"

namespace zelo {
struct MediaRec;
}  // namespace zelo

inline constexpr uint32_t kModelNumberBase = 0x1000000;

class TnModel : public TnVisualObject {
 public:
  TnModel();
  ~TnModel() override;
  void SetObject(void* layer, uint32_t objectSelect, uint32_t modelSelect) override;
  void Release() override;
  bool NeedsLighting() const override;
  std::array<float, 2> VignetteSize() const override;
  void Draw(ZeloRenderingPass* pass, zelo::TnMediaItem* media, const ZeloTextureSpec& spec,
            bool forced) override;
  void LegacyTransforms(const float* vector) override;
  mglContext* DrawingContext() const override;
  std::array<float, 4> DrawInfo() const override;
  // The selected model's name ("" without one).
  std::string Name() const;
  // A plug-in asks for the model: drawn into the last pass, texture fields 0.
  // False when nothing was drawn (no object or no pass yet).
  bool DrawForPlugin();
  // Draws the 3D object with the layer picture of spec.
  void Draw3DObject(const ZeloTextureSpec& spec);
  // The drawing record of the layer picture of spec.
  zelo::ModelDrawRecord DrawRecord(const ZeloTextureSpec& spec) const;

  float depth = 0;
  ZeloRenderingPass* renderRecord = nullptr;
  zelo::MediaRec* mediaRecord = nullptr;
  bool loaded = false;
  std::shared_ptr<zelo::Zelo3DObject> object3D;
  uint32_t modelNumber = 0;
  bool lookupFlag = false;
  double zoom = 1;
  const CameraMatrix* camera = nullptr;
  const CameraMatrix* view = nullptr;
  CameraMatrix centredProjection{};
  CameraMatrix projectionCopy{}, viewCopy{};
  CameraMatrix ownProjectionCopy{};  // the model information's projection

 private:
  void LookUp();
  // The model information of the record for one draw (see Draw); false when
  // the model must not be drawn. projection is set when it names one.
  bool ReadModelInformation(float projection[16], bool* hasProjection);
  void ApplyMask(mglContext* cx);
};
