#include "render/RenderMediaServices.h"

#include <memory>
#include <utility>

#include "media/MediaInfo.h"
#include "media/MediaServices.h"
#include "media/PlayerGLContext.h"
#include "render/gpu/RenderContext.h"
#include "render/objects/Zelo3DObject.h"
#include "render/objects/ZeloISFRenderer.h"

namespace zelo {

void InstallRenderMediaServices() {
  // Player threads upload Hap textures in contexts of the device's share group.
  media::SetPlayerContextFactory([]() -> std::unique_ptr<gpu::GLDevice> {
    return ZeloMetalDevice ? ZeloMetalDevice->createSharedContext() : nullptr;
  });
  // Keep what another layer already put in the table (model-information
  // parsing, the mask list).
  MediaRenderServices services = RenderServices();
  services.beginISFContentRescan = [](const std::string& reason) {
    ZeloISFRenderer::beginISFContentRescanWithReason(reason);
  };
  services.prewarmISF = [](const std::string& shaderPath, std::string* error) {
    return ZeloISFRenderer::prewarmISFAtPath(shaderPath, error);
  };
  services.makeModel = [](const std::string& path, uint32_t number,
                          const Value& options) -> std::shared_ptr<void> {
    auto model = Zelo3DObject::modelWithFile(path, number, options);
    if (!model) return nullptr;
    // The options carry a copy of the number's model information; the object
    // holds the library's own entry, so that later edits reach it.
    if (options.contains("modelinfo")) {
      if (auto entry = ModelInfoForNumber(number)) {
        model->setGlobalInfo(std::move(entry));
        model->loadModelInfo(true);
      }
    }
    return model;
  };
  services.modelInfoChanged = [](const std::shared_ptr<void>& model, const std::shared_ptr<Value>& info) {
    if (!model) return;
    auto* object = static_cast<Zelo3DObject*>(model.get());
    if (!object->globalInfo()) object->setGlobalInfo(info);
    object->setRescanInfo(true);
  };
  SetMediaRenderServices(std::move(services));
}

}  // namespace zelo
