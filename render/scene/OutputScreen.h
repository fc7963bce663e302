#pragma once
// What the output render needs of an output screen and of the heads-up
// pages. The screens (outputs/screens) and the pages (layerfx) sit above the
// render core: a screen derives from ZeloOutputScreen, and at start-up the
// screens register the list provider and the pages their factory.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gpu/Metal.h"
#include "render/objects/RenderMixes.h"

struct mglContext;
struct mglContextProgress;
struct ZeloRenderingPass;
class ZeloTextBuffer;
class ZeloOutputScreen;

// A heads-up page drawn over an output. Its text grid is shared: the output
// window draws the grid on the main thread and keeps it for as long as it
// holds it, even after the page was replaced.
class ZeloHud {
 public:
  virtual ~ZeloHud() = default;
  // Draws the page into its text grid.
  virtual void Render(void* textObject) = 0;
  virtual std::shared_ptr<ZeloTextBuffer> textBuffer() = 0;

  int width = 0, height = 0;
  int subPage = 0;
  ZeloOutputScreen* screen = nullptr;
  uint64_t frameTime = 0;
  int cleared[2] = {0, 0};
};
// The page of a number (1 status, 2 frame rate, 3 version, 4 output timing,
// 7 DMX, 11 activity); null for any other.
using ZeloHudFactory = std::function<std::unique_ptr<ZeloHud>(int page)>;
void ZeloSetHudFactory(ZeloHudFactory factory);
std::unique_ptr<ZeloHud> ZeloMakeHud(int page);

class ZeloOutputScreen {
 public:
  virtual ~ZeloOutputScreen() = default;
  virtual bool isUpdating() = 0;
  // Render thread, before the screen's mix is drawn.
  virtual void beginOutput(ZeloRenderingPass* pass) = 0;
  // Completion thread, once the GPU has finished the screen's output.
  virtual void endOutput(mglContextProgress* progress) = 0;
  virtual mglContext* mgl_context() = 0;
  // The screen's mix; null when it has none.
  virtual std::shared_ptr<zelo::RenderMix> mixRect() = 0;
  virtual bool screenIsTearingDown() = 0;
  virtual void drawOverlay() {}
  // The texture the screen last showed, or null.
  virtual zelo::gpu::TexturePtr curr_mtl_texture() { return nullptr; }
  // The page's text grid to draw over the output; null for none.
  virtual void setHudObject(std::shared_ptr<ZeloTextBuffer> text) { hudObject_ = std::move(text); }
  ZeloTextBuffer* hudObject() const { return hudObject_.get(); }

  int currHud() const { return currHud_; }
  void setCurrHud(int page) { currHud_ = page; }
  ZeloHud* hud() const { return hud_.get(); }
  void setHud(std::unique_ptr<ZeloHud> hud) { hud_ = std::move(hud); }

 private:
  int currHud_ = -1;
  std::unique_ptr<ZeloHud> hud_;
  std::shared_ptr<ZeloTextBuffer> hudObject_;
};

using ZeloScreenListProvider = std::function<std::vector<std::shared_ptr<ZeloOutputScreen>>()>;
void ZeloSetScreenListProvider(ZeloScreenListProvider provider);
// A copy of the live screens, in list order; empty without a provider.
std::vector<std::shared_ptr<ZeloOutputScreen>> ZeloOutputScreens();
