/*
 * Connects the output render to the live screens. InstallRenderScreenBridge registers the screen
 * list provider, the output-context lock hooks and two per-frame hooks. When the render asks for
 * its screens, screensForRender wraps each live one in a ScreenForRender, reusing the adapter from
 * the previous call so that state kept on it survives. Two types share a name here: the global
 * ZeloOutputScreen is the render's interface, and zelo::ZeloOutputScreen is the screen being
 * wrapped.
 */
#include "outputs/screens/RenderScreenBridge.h"

#include <map>
#include <mutex>

#include "outputs/screens/HudScreen.h"
#include "outputs/screens/ZeloScreen.h"
#include "render/OutputScreens.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/OutputScreen.h"
#include "render/scene/SceneFrameHooks.h"
#include "render/scene/SceneOutputs.h"

namespace zelo {

namespace {

// One screen as the output render and its heads-up pages see it. The
// adapter keeps the render's per-screen state (page, heads-up object) for as
// long as the screen lives.
class ScreenForRender final : public ::ZeloOutputScreen, public ZeloHudScreenInfo {
 public:
  // The cast reads the member screen_, not the parameter, which has been moved from by then; this
  // relies on screen_ being declared before zelo_. For a screen that isn't a ZeloScreen the cast
  // gives null, and the heads-up getters that need one return empty or zero values.
  explicit ScreenForRender(zelo::ZeloOutputScreenPtr screen)
      : screen_(std::move(screen)), zelo_(dynamic_cast<const ZeloScreen*>(screen_.get())) {}
  bool isUpdating() override { return screen_->isUpdating(); }
  void beginOutput(ZeloRenderingPass* pass) override { screen_->beginOutput(pass); }
  void endOutput(mglContextProgress* progress) override { screen_->endOutput(progress); }
  mglContext* mgl_context() override { return screen_->mgl_context(); }
  // Looked up by index on each call and not cached, so a changed mix index takes effect at the
  // next call.
  std::shared_ptr<RenderMix> mixRect() override { return RenderMixAtIndex(screen_->mixIndex()); }
  bool screenIsTearingDown() override { return screen_->screenIsTearingDown(); }
  gpu::TexturePtr curr_mtl_texture() override { return screen_->curr_mtl_texture(); }
  // The base class gets a copy of the pointer first and the screen gets the moved original last;
  // the other order would hand the base an empty pointer.
  void setHudObject(std::shared_ptr<ZeloTextBuffer> text) override {
    ::ZeloOutputScreen::setHudObject(text);
    // The screen hands the grid on to its window, which draws it on the
    // main thread: both share it with the page.
    screen_->setHudObject(std::move(text));
  }

  // ---- ZeloHudScreenInfo (answers of a ZeloScreen; other screens give none) ----
  std::string mixName() const override { return zelo_ ? zelo_->mixName() : std::string(); }
  // A screen without a mix rectangle reports 0 here and an empty size in mixSize.
  int32_t mixScreenIndex() const override {
    return zelo_ && zelo_->mixRect() ? zelo_->mixRect()->screen_index() : 0;
  }
  HudSize mixSize() const override {
    if (!zelo_ || !zelo_->mixRect()) return {};
    const MixRect r = zelo_->mixRect()->rect();
    return {r.width, r.height};
  }
  int32_t mixIndex() const override { return screen_->mixIndex(); }
  HudSize bounds() const override {
    if (!zelo_) return {};
    const QRectF b = zelo_->bounds();
    return {b.width(), b.height()};
  }
  int32_t fitMode() const override { return zelo_ ? zelo_->fitMode() : 0; }
  int32_t screenType() const override { return zelo_ ? zelo_->screenType() : 0; }
  bool isNDI() const override { return zelo_ && zelo_->isNDI(); }
  HudSize screenActualOutputSize() const override {
    if (!zelo_) return {};
    const QSizeF s = zelo_->screenActualOutputSize();
    return {s.width(), s.height()};
  }
  double deckLinkOutputRefresh() const override { return zelo_ ? zelo_->deckLinkOutputRefresh() : 0; }
  double ndiOutputRefresh() const override { return zelo_ ? zelo_->ndiOutputRefresh() : 0; }
  bool isSyncScreen() const override { return zelo_ && zelo_->isSyncScreen(); }
  bool sync_screen() const override { return zelo_ && zelo_->sync_screen(); }
  bool decklinkOutputActive() const override { return zelo_ && zelo_->decklinkOutputActive(); }
  bool isBmdGenlockMaster() const override { return zelo_ && zelo_->isBmdGenlockMaster(); }
  bool isBmdGenlockAttemptLockToMaster() const override {
    return zelo_ && zelo_->isBmdGenlockAttemptLockToMaster();
  }
  bool isBmdGenlockRateCompatible() const override { return zelo_ && zelo_->isBmdGenlockRateCompatible(); }
  bool isBmdGenlockActivelyLocked() const override { return zelo_ && zelo_->isBmdGenlockActivelyLocked(); }
  bool isBmdHardwareReferenceLocked() const override { return zelo_ && zelo_->isBmdHardwareReferenceLocked(); }
  // Checks the link before asking for the status, so that a page can tell "no display link" from a
  // status with default values.
  std::optional<ScreenStatus> screenStatus() const override {
    if (!zelo_ || !zelo_->zeloDisplayLink()) return std::nullopt;
    return zelo_->screenStatus();
  }
  OutputHUDStats outputHUDStats() const override { return zelo_ ? zelo_->outputHUDStats() : OutputHUDStats{}; }
  OutputTimingHUDStats outputTimingHUDStats() const override {
    return zelo_ ? zelo_->outputTimingHUDStats() : OutputTimingHUDStats{};
  }

 private:
  zelo::ZeloOutputScreenPtr screen_;
  // Non-owning: it stays valid because screen_ holds the same object for the adapter's lifetime.
  const ZeloScreen* zelo_;  // the same object when it is one
};

std::mutex gAdaptersMutex;
// Keyed by the screen's address. Each adapter holds on to its screen, so an address can't pass to
// a new screen while its entry is here.
std::map<const zelo::ZeloOutputScreen*, std::shared_ptr<ScreenForRender>> gAdapters;

std::vector<std::shared_ptr<::ZeloOutputScreen>> screensForRender() {
  // Fetched before gAdaptersMutex is taken, so a lock used inside that call is never nested in
  // this one.
  const std::vector<ZeloOutputScreenPtr> live = ZeloLiveOutputScreens();
  std::lock_guard lock(gAdaptersMutex);
  // Rebuilt from the live list on each call, which is how adapters of vanished screens are
  // dropped. If A and B were known and B and C are live, B keeps its adapter, C gets a new one and
  // A is left out.
  std::map<const zelo::ZeloOutputScreen*, std::shared_ptr<ScreenForRender>> kept;
  std::vector<std::shared_ptr<::ZeloOutputScreen>> out;
  for (const ZeloOutputScreenPtr& s : live) {
    auto it = gAdapters.find(s.get());
    std::shared_ptr<ScreenForRender> a = it != gAdapters.end() ? it->second : std::make_shared<ScreenForRender>(s);
    kept[s.get()] = a;
    out.push_back(a);
  }
  // The old map now sits in kept, which is destroyed before the lock is released. An adapter's
  // destruction must therefore not call back into screensForRender; one that a caller still holds
  // simply lives on.
  gAdapters.swap(kept);
  return out;
}

}  // namespace

void InstallRenderScreenBridge() {
  ZeloSetScreenListProvider(screensForRender);
  SetOutputContextLockHooks({[] { ::ZeloLockOutputContexts(); }, [] { ::ZeloUnlockOutputContexts(); }});
  // Starts from the hooks already installed and replaces two of them. Setting a fresh
  // SceneFrameHooks would wipe those registered elsewhere, so this has to run after any code that
  // sets the whole structure.
  SceneFrameHooks hooks = GetSceneFrameHooks();
  hooks.checkScreenConfigurations = [] { ZeloCheckScreenConfigurations(); };
  hooks.sampleScreenStatus = [] { ZeloSampleScreenStatus(); };
  SetSceneFrameHooks(std::move(hooks));
}

}  // namespace zelo
