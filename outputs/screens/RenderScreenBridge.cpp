#include "outputs/screens/RenderScreenBridge.h"

#include <map>
#include <mutex>

#include "render/OutputScreens.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/OutputScreen.h"
#include "render/scene/SceneFrameHooks.h"
#include "render/scene/SceneOutputs.h"

namespace zelo {

namespace {

// One screen as the output render sees it. The adapter keeps the render's
// per-screen state (page, heads-up object) for as long as the screen lives.
class ScreenForRender final : public ::ZeloOutputScreen {
 public:
  explicit ScreenForRender(zelo::ZeloOutputScreenPtr screen) : screen_(std::move(screen)) {}
  bool isUpdating() override { return screen_->isUpdating(); }
  void beginOutput(ZeloRenderingPass* pass) override { screen_->beginOutput(pass); }
  void endOutput(mglContextProgress* progress) override { screen_->endOutput(progress); }
  mglContext* mgl_context() override { return screen_->mgl_context(); }
  std::shared_ptr<RenderMix> mixRect() override { return RenderMixAtIndex(screen_->mixIndex()); }
  bool screenIsTearingDown() override { return screen_->screenIsTearingDown(); }
  gpu::TexturePtr curr_mtl_texture() override { return screen_->curr_mtl_texture(); }
  void setHudObject(ZeloTextBuffer* text) override {
    ::ZeloOutputScreen::setHudObject(text);
    // The grid belongs to the page object this adapter holds.
    screen_->setHudObject(std::shared_ptr<ZeloTextBuffer>(text, [](ZeloTextBuffer*) {}));
  }

 private:
  zelo::ZeloOutputScreenPtr screen_;
};

std::mutex gAdaptersMutex;
std::map<const zelo::ZeloOutputScreen*, std::shared_ptr<ScreenForRender>> gAdapters;

std::vector<std::shared_ptr<::ZeloOutputScreen>> screensForRender() {
  const std::vector<ZeloOutputScreenPtr> live = ZeloLiveOutputScreens();
  std::lock_guard lock(gAdaptersMutex);
  std::map<const zelo::ZeloOutputScreen*, std::shared_ptr<ScreenForRender>> kept;
  std::vector<std::shared_ptr<::ZeloOutputScreen>> out;
  for (const ZeloOutputScreenPtr& s : live) {
    auto it = gAdapters.find(s.get());
    std::shared_ptr<ScreenForRender> a = it != gAdapters.end() ? it->second : std::make_shared<ScreenForRender>(s);
    kept[s.get()] = a;
    out.push_back(a);
  }
  gAdapters.swap(kept);
  return out;
}

}  // namespace

void InstallRenderScreenBridge() {
  ZeloSetScreenListProvider(screensForRender);
  SetOutputContextLockHooks({[] { ::ZeloLockOutputContexts(); }, [] { ::ZeloUnlockOutputContexts(); }});
  SceneFrameHooks hooks = GetSceneFrameHooks();
  hooks.checkScreenConfigurations = [] { ZeloCheckScreenConfigurations(); };
  hooks.sampleScreenStatus = [] { ZeloSampleScreenStatus(); };
  SetSceneFrameHooks(std::move(hooks));
}

}  // namespace zelo
