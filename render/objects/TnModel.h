#pragma once
// A layer's picture on a 3D model of the media library, named by the layer's
// object and model selection bytes. The 3D objects themselves are not part of
// the render core yet: a model selects its number and draws nothing until a
// 3D object is attached to it.
#include "render/objects/TnVisualObject.h"

inline constexpr uint32_t kModelNumberBase = 0x1000000;

class TnModel : public TnVisualObject {
 public:
  TnModel();
  void SetObject(void* layer, uint32_t objectSelect, uint32_t modelSelect) override;
  void Release() override;
  void Draw(ZeloRenderingPass* pass, zelo::TnMediaItem* media, const ZeloTextureSpec& spec,
            bool forced) override;
  std::array<float, 4> DrawInfo() const override;

  uint32_t modelNumber = 0;
  float depth = 0;
  bool loaded = false;
  // The drawable 3D object; none yet.
  std::shared_ptr<void> object3D;
};
