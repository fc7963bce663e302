/*
 * Draws the live output screens once the layers are rendered, and answers which texture stands for
 * a layer or a mix. For a screen, RenderOutputs gathers the progress records of its mixes, adds
 * the heads-up page and commits with the last record, whose completion ends the screen's output
 * and gives all the records back to the pass. The output-context lock keeps the screens from
 * changing meanwhile. The texture lookups share one helper, which reaches layers through
 * registered hooks and mixes through the screens or the global surface.
 */
#include "render/scene/SceneOutputs.h"

#include <mutex>
#include <vector>

#include "app/RenderDebugState.h"
#include "core/LogPrintf.h"
#include "render/mgl/MglContext.h"
#include "render/mgl/TextBuffer.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/MasterControl.h"
#include "render/scene/MixOutput.h"
#include "render/scene/OutputScreen.h"
#include "render/scene/RenderingPass.h"

namespace {

constexpr int kHudSelectorFirst = 10;
constexpr int kHudSelectorLast = 119;

// Not recursive, and RenderOutputs holds it while it draws and commits, so nothing called from
// there may take it again.
std::mutex& outputContextLock() {
  static auto* lock = new std::mutex;  // taken by the screens until exit
  return *lock;
}

// What an output's completion needs: the screen and every record it took in
// the pass (a screen that renders its child outputs takes one per child).
struct OutputFrame {
  // The shared pointer keeps the screen alive until the GPU has finished, even if it leaves the
  // screen list.
  std::shared_ptr<ZeloOutputScreen> screen;
  ZeloRenderingPass* pass = nullptr;
  std::vector<mglContextProgress*> records;
};

void releaseRecords(ZeloRenderingPass* pass, const std::vector<mglContextProgress*>& records) {
  for (mglContextProgress* r : records) ZeloRenderingPass::Release(pass, r, false);
}

// Ends the context's open command buffer without committing it: its
// in-flight slot comes back when the buffer goes.
void dropUncommitted(mglContext* cx) {
  if (!cx) return;
  // Metal requires an encoder to be ended before it is released.
  if (cx->encoder) cx->encoder->endEncoding();
  cx->encoder = nullptr;
  cx->commandBuffer.reset();
}

std::mutex gSourceLock;
SceneSourceHooks gSources;

// Returns a copy, so the hooks run outside the lock and a later registration cannot change them in
// the middle of a lookup.
SceneSourceHooks sourceHooks() {
  std::lock_guard l(gSourceLock);
  return gSources;
}

// A 1920 x 1080 texture gives (0, 1080), (0, 0), (1920, 0), (1920, 1080).
void textureCorners(double w, double h, ZeloSourceCorners* c) {
  if (!c) return;
  const double v[8] = {0, h, 0, 0, w, 0, w, h};
  for (int i = 0; i < 8; ++i) c->xy[i] = v[i];
}

void setColour(float* colour, float alpha) {
  if (!colour) return;
  colour[0] = colour[1] = colour[2] = 1;
  colour[3] = alpha;
}

std::shared_ptr<ZeloOutputScreen> screenOfMix(int32_t index) {
  for (auto& s : ZeloOutputScreens()) {
    if (!s) continue;
    auto mix = s->mixRect();
    if (mix && mix->mixIndex() == index) return s;
  }
  return nullptr;
}

// On a null return for a missing source the out arguments keep their old values, except isScreen,
// which is set to false first.
zelo::gpu::TexturePtr sourceTexture(int source, bool asMix, ZeloSourceCorners* corners, zelo::MixRect* rect,
                                    float* colour, bool* isScreen, const zelo::gpu::TexturePtr& globalSurface,
                                    bool label) {
  if (isScreen) *isScreen = false;
  if (source > 0 && !asMix) {
    const SceneSourceHooks hooks = sourceHooks();
    if (!hooks.layerCount || !hooks.layerOutput || source > hooks.layerCount()) return nullptr;
    zelo::gpu::TexturePtr texture;
    int level = 0;
    if (!hooks.layerOutput(source, &texture, &level) || !texture) return nullptr;
    if (label) texture->setLabel("ZeloLayer");
    const double w = texture->width(), h = texture->height();
    textureCorners(w, h, corners);
    if (rect) *rect = {0, 0, w, h};
    setColour(colour, static_cast<float>(level) / 255.0f);
    if (hooks.markUsedAsSource) hooks.markUsedAsSource(source);
    return texture;
  }
  if (source == 0 && !asMix) return nullptr;
  // Either -3, or 3 with asMix, names mix 3; 0 gets this far only with asMix.
  const int32_t index = source < 0 ? -source : source;
  std::shared_ptr<zelo::RenderMix> mix = zelo::RenderMixAtIndex(index);
  if (!mix) return nullptr;
  std::shared_ptr<ZeloOutputScreen> screen;
  bool ownScreen = false;
  if (mix->isOutput()) {
    screen = screenOfMix(index);
    ownScreen = screen != nullptr;
  }
  // A mix without a screen of its own is looked for on its parent's screen, and its rect then
  // keeps its position.
  if (!screen && mix->parent() != 0) screen = screenOfMix(static_cast<int32_t>(mix->parent()));
  zelo::MixRect r = mix->rect();
  if (zelo::gpu::TexturePtr shown = screen ? screen->curr_mtl_texture() : nullptr) {
    // On the mix's own screen the texture starts at the mix's corner, so the position is dropped.
    if (ownScreen) r.x = r.y = 0;
    if (rect) *rect = r;
    textureCorners(r.width, r.height, corners);
    setColour(colour, 1);
    if (isScreen) *isScreen = true;
    return shown;
  }
  // With no screen texture to show, the mix is taken from the global surface. Vertex 1 serves as
  // the rect's origin, matching the (0, 0) corner that textureCorners puts second.
  const std::array<zelo::MixPoint, 4> tv = mix->texVerts();
  r.x = tv[1].x;
  r.y = tv[1].y;
  if (rect) *rect = r;
  if (corners)
    for (int i = 0; i < 4; ++i) {
      corners->xy[2 * i] = tv[i].x;
      corners->xy[2 * i + 1] = tv[i].y;
    }
  setColour(colour, 1);
  return globalSurface;
}

}  // namespace

void ZeloLockOutputContexts() {
  outputContextLock().lock();
}
void ZeloUnlockOutputContexts() {
  outputContextLock().unlock();
}
bool ZeloTryLockOutputContexts() {
  return outputContextLock().try_lock();
}

const char* ZeloHudLabel(int page) {
  switch (page) {
    case 2:
      return "FpsHUD";
    case 4:
      return "OutputTimingHUD";
    case 7:
      return "DmxHUD";
    case 11:
      return "ActivityHUD";
    default:
      return nullptr;
  }
}

// endOutput runs first because it is handed the record: after the last Release the pass can be
// idle, and Acquire may then reset it and clear its maps. userData is cleared so that a second
// call returns early.
void ZeloOutputCompletion(mglContextProgress* progress, int flag) {
  if (flag != 1 || !progress) return;
  auto* frame = static_cast<OutputFrame*>(progress->userData);
  if (!frame) return;
  progress->userData = nullptr;
  if (frame->screen) frame->screen->endOutput(progress);
  releaseRecords(frame->pass, frame->records);
  delete frame;
}

void RenderOutputs(ZeloRenderingPass* pass) {
  if (!pass) return;
  // A held lock skips the outputs for this frame rather than stalling the render thread.
  std::unique_lock lock(outputContextLock(), std::try_to_lock);
  if (!lock.owns_lock()) {
    LogLine("### Error: output context is busy!");
    return;
  }
  ZeloV4GlobalMaster* gm = ZeloV4GlobalMaster::globalMaster();
  for (const std::shared_ptr<ZeloOutputScreen>& screen : ZeloOutputScreens()) {
    if (!screen || !screen->isUpdating()) continue;
    screen->beginOutput(pass);
    mglContext* cx = screen->mgl_context();
    if (cx) mglSetContextPass(cx, pass);

    std::vector<mglContextProgress*> records;
    std::shared_ptr<zelo::RenderMix> mix = screen->mixRect();
    if (mix) {
      ZeloMasterControl* master = ZeloMasterControl::masterControlNumber(mix->masterNum());
      std::vector<std::shared_ptr<zelo::RenderMix>> children;
      if (mix->renderChildren()) children = mix->childMixes();
      bool drewChild = false;
      for (const auto& c : children) {
        if (!c || !c->isOutput()) continue;
        drewChild = true;
        if (mglContextProgress* p = RenderMixOnScreen(c, true, master, screen.get(), pass))
          records.push_back(p);
      }
      // When no child is an output, the mix itself is drawn, even with renderChildren set.
      if (!drewChild) {
        if (mglContextProgress* p = RenderMixOnScreen(mix, false, master, screen.get(), pass))
          records.push_back(p);
      }

      if (mix->showHUD()) {
        const int control = gm->controlValue();
        // Control 47 gives page 4 and sub-page (47 - 40) / 2 = 3; 5 or 200 gives selector 0 and
        // page 0, unless the key override changes it.
        int selector = control >= kHudSelectorFirst && control <= kHudSelectorLast ? control : 0;
        zelo::ApplyKeyDebugOverride(&selector);
        const int page = selector / 10;
        // The page number is stored even when no page object results, so making one is tried once
        // per page change, not at each frame.
        if (screen->currHud() != page) {
          screen->setCurrHud(page);
          screen->setHud(nullptr);
          screen->setHud(ZeloMakeHud(page));
        }
        ZeloHud* hud = screen->hud();
        if (hud) {
          const zelo::MixRect r = mix->rect();
          if (cx) mglViewport(cx, 0, 0, r.width, r.height, 0, 1);
          hud->width = static_cast<int>(r.width);
          hud->height = static_cast<int>(r.height);
          hud->subPage = (selector - page * 10) / 2;
          hud->screen = screen.get();
          hud->frameTime = pass->frameDisplayTime;
          hud->cleared[0] = hud->cleared[1] = 0;
          hud->Render(nullptr);
          const std::shared_ptr<ZeloTextBuffer> text = hud->textBuffer();
          if (const char* label = ZeloHudLabel(page); label && text && text->buffer)
            text->buffer->setLabel(label);
        }
        screen->setHudObject(hud ? hud->textBuffer() : nullptr);
      } else {
        screen->setHudObject(nullptr);
      }
    }

    if (records.empty()) continue;
    mglContextProgress* last = records.back();
    if (screen->screenIsTearingDown()) {
      // Nothing will complete this output: give the records back now and
      // let the buffer go uncommitted, freeing its in-flight slot.
      releaseRecords(pass, records);
      dropUncommitted(last->context);
      continue;
    }
    // Only the last record carries the completion; the frame object lists them all, so one
    // callback releases the whole set. Both fields must be set before the commit, as the GPU may
    // finish at any time after it.
    last->completion = ZeloOutputCompletion;
    last->userData = new OutputFrame{screen, pass, records};
    mglCommitContext(last);
  }
}

zelo::gpu::TexturePtr ZeloSourceTexture(int source, bool asMix, ZeloSourceCorners* corners,
                                        zelo::MixRect* rect, float colour[4], bool* isScreenTexture,
                                        const zelo::gpu::TexturePtr& globalSurface) {
  return sourceTexture(source, asMix, corners, rect, colour, isScreenTexture, globalSurface, true);
}

// Leaves the layer texture's label alone. A null pass means no global surface, so a mix without a
// screen texture then gives null.
zelo::gpu::TexturePtr ZeloSourceTextureForPass(int source, bool asMix, ZeloSourceCorners* corners,
                                               zelo::MixRect* rect, float colour[4], bool* isScreenTexture,
                                               ZeloRenderingPass* pass) {
  return sourceTexture(source, asMix, corners, rect, colour, isScreenTexture,
                       pass ? pass->globalTexture : nullptr, false);
}

void ZeloSetSceneSourceHooks(SceneSourceHooks hooks) {
  std::lock_guard l(gSourceLock);
  gSources = std::move(hooks);
}
