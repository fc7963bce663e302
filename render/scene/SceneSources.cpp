/*
 * Registers hooks that let the source lookup read layers from the current scene, found again at
 * each call; a missing scene or layer gives false or does nothing.
 */
#include "render/scene/SceneSources.h"

#include "render/scene/SceneOutputs.h"
#include "render/scene/TnFrameBufferObject.h"
#include "render/scene/TnLayer.h"
#include "render/scene/TnScene.h"

void InstallSceneSourceHooks() {
  SceneSourceHooks hooks;
  hooks.layerCount = [] { return TnScene::LayerCount(); };
  hooks.layerOutput = [](int n, zelo::gpu::TexturePtr* texture, int* level) {
    TnScene* scene = TnScene::Current();
    // Layer numbers start at 1 and scene slots at 0, so layer 1 is slot 0.
    TnLayer* layer = scene && n >= 1 ? scene->LayerAt(n - 1) : nullptr;
    if (!layer) return false;
    ZeloTextureSpec spec;
    layer->GetOutputTexture(&spec);
    if (texture) *texture = spec.texture;
    if (level) *level = layer->appliedLevel;
    return true;
  };
  hooks.markUsedAsSource = [](int n) {
    TnScene* scene = TnScene::Current();
    if (TnLayer* layer = scene && n >= 1 ? scene->LayerAt(n - 1) : nullptr) layer->MarkUsedAsSource();
  };
  ZeloSetSceneSourceHooks(std::move(hooks));
}
