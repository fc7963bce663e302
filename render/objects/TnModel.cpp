#include "render/objects/TnModel.h"

#include "render/scene/RenderingPass.h"

namespace {
constexpr double kDrawOrderDepth = 0.005;
}

TnModel::TnModel() {
  isModel = true;
}

void TnModel::SetObject(void* layer, uint32_t object, uint32_t model) {
  TnVisualObject::SetObject(layer, object, model);
  modelNumber = kModelNumberBase | (object << 8) | model;
  object3D.reset();
  loaded = false;
}

void TnModel::Release() {
  object3D.reset();
  loaded = false;
}

void TnModel::Draw(ZeloRenderingPass*, zelo::TnMediaItem*, const ZeloTextureSpec&, bool) {
  depth = static_cast<float>(drawOrder * kDrawOrderDepth);
  if (transitionActive && transitionDirection != 0) depth += static_cast<float>(kDrawOrderDepth);
  if (!object3D) return;  // nothing to draw the picture on
  AfterDraw();
}

std::array<float, 4> TnModel::DrawInfo() const {
  float x;
  if (objectSelect == 0) {
    x = modelSelect == 6 ? 4.0f : 1.0f;
  } else {
    x = modelNumber != 0 ? 1.0f : 0.0f;
  }
  return {0, 0, 0, x};
}
