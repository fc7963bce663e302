#include "render/scene/SceneStartup.h"

#include <memory>
#include <mutex>

#include "app/AppController.h"
#include "app/RenderGate.h"
#include "control/DisplayObject.h"
#include "core/LogPrintf.h"
#include "render/objects/DrawVertexArrayFile.h"
#include "render/objects/TnModel.h"
#include "render/objects/TnVisualObject.h"
#include "render/scene/SceneSources.h"
#include "render/scene/TnLayer.h"
#include "render/scene/TnScene.h"

namespace {
// Lives for the process: the render thread may still be finishing a frame
// while static destructors run.
TnScene* gInstalled = nullptr;
}  // namespace

TnScene* InstalledScene() {
  return gInstalled;
}

void InstallScene(zelo::AppHooks& app) {
  if (!gInstalled) gInstalled = new TnScene();
  TnScene* scene = gInstalled;

  zelo::DisplayHooks display = zelo::GetDisplayHooks();
  display.setSceneType = [scene](int type) { scene->SetType(type); };
  display.updateControls = [scene](uint64_t, uint64_t, int, bool allDrained) {
    scene->UpdateControls(allDrained);
  };
  display.render = [scene](int type) { scene->Render(type); };
  display.visualObjectCallback = [](void* object, zelo::VisualHostRecord& record, int kind) -> uint32_t {
    auto* visual = static_cast<TnVisualObject*>(object);
    if (kind == 1) {
      // The size of the mix the object draws into.
      const zelo::MixRect r =
          visual && visual->currentMix ? visual->currentMix->rect() : zelo::RenderWorldRect();
      record.floats[0] = static_cast<float>(r.width);
      record.floats[1] = static_cast<float>(r.height);
      record.floats[2] = record.floats[3] = 1.0f;
      return 0;
    }
    if (kind == 256 || kind == 257) return DrawVertexArrayFileForHost(visual, record, kind);
    if (kind == 258) {
      // A plug-in draws the layer's model without a drawing record.
      if (!visual || !visual->isModel) return zelo::kVisualHostNoAnswer;
      return static_cast<TnModel*>(visual)->DrawForPlugin() ? 0 : zelo::kVisualHostNoAnswer;
    }
    return static_cast<uint32_t>(TnVisualObject::ParameterCallback(visual, record, kind));
  };
  zelo::SetDisplayHooks(std::move(display));

  // The main thread's calls meet the render thread's frames under the
  // render lock.
  app.sceneStart = [scene] {
    std::lock_guard lock(zelo::RenderLock());
    scene->Start();
  };
  app.releaseLayerResources = [scene] {
    std::lock_guard lock(zelo::RenderLock());
    scene->ReleaseLayerResources();
  };
  app.dumpLayers = [scene] {
    std::lock_guard lock(zelo::RenderLock());
    for (int i = 0; i < kSceneLayerSlots; ++i) {
      if (TnLayer* layer = scene->LayerAt(i)) {
        LogPrintf("Layer %d\n", i + 1);
        TnFrameBufferObject::Dump(&layer->frameBufferA);
        TnFrameBufferObject::Dump(&layer->frameBufferB);
      }
    }
  };
  app.setPositionScale = [](double visual, double background) { SetVisualPositionScale(visual, background); };
  zelo::SetDisplaySceneHook([scene]() -> void* { return scene; });
  // The layers are what ZeloSourceTexture answers for a layer number.
  InstallSceneSourceHooks();
}
