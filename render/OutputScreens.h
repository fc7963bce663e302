#pragma once
// How the render core reaches the live output screens, which the outputs
// layer owns: an interface per screen and hooks the outputs layer registers
// at start-up. The render core never includes outputs/.
//
// Per frame the renderer asks for the live screens, runs the configuration
// check and the status sample, and for each screen that is not tearing down
// and is updating: beginOutput, draws into mgl_context() / curr_mtl_texture(),
// hands over the heads-up text grid, and calls endOutput from that screen's
// completion.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Image.h"

struct mglContext;
struct mglContextProgress;
struct ZeloRenderingPass;
class ZeloTextBuffer;

namespace zelo {

class ZeloOutputScreen {
 public:
  virtual ~ZeloOutputScreen() = default;
  virtual int32_t mixIndex() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // Whether the renderer draws this screen this frame.
  virtual bool isUpdating() const = 0;
  virtual bool screenIsTearingDown() const = 0;
  // Render thread: sizes the window's image and opens a context on it.
  virtual void beginOutput(ZeloRenderingPass* pass) = 0;
  virtual mglContext* mgl_context() = 0;
  virtual gpu::TexturePtr curr_mtl_texture() = 0;
  // The heads-up page object and selector the overlays keep per screen.
  virtual void* Hud() const = 0;
  virtual void setHud(void* hud) = 0;
  virtual int32_t currHud() const = 0;
  virtual void setCurrHud(int32_t page) = 0;
  // The text grid handed to the window with the next frame.
  virtual void setHudObject(std::shared_ptr<ZeloTextBuffer> grid) = 0;
  // From the screen's completion: the record carries the frame's pass.
  virtual void endOutput(mglContextProgress* completion) = 0;
  // Copies the display link's statistics; once a rendered frame.
  virtual void sampleStatus() = 0;
  // The last output frame as an image (upright), for the layers that copy an
  // output; the opaque copy has its alpha forced to 1. Null when the screen
  // has no frame or is not being rendered.
  virtual bool outputCopyImageValid() const { return false; }
  virtual ifx::Image getOutputCopyImage() const { return {}; }
  virtual ifx::Image getOutputCopyImageOpaque() const { return {}; }
};
using ZeloOutputScreenPtr = std::shared_ptr<ZeloOutputScreen>;

struct ZeloOutputScreensHooks {
  // The live screens in screen order (a copy; the screens stay alive while held).
  std::function<std::vector<ZeloOutputScreenPtr>()> liveScreens;
  // The per-frame check for screens whose surface no longer fits their mix.
  std::function<void()> checkScreenConfigurations;
};
void SetOutputScreensHooks(ZeloOutputScreensHooks hooks);
// Empty without registered hooks.
std::vector<ZeloOutputScreenPtr> ZeloLiveOutputScreens();
void ZeloCheckScreenConfigurations();
// sampleStatus on every live screen.
void ZeloSampleScreenStatus();
// The output copy of the first live screen of a mix number (null when none
// is valid): what the copy-output media show.
ifx::Image ZeloOutputCopyImage(int32_t mixIndex, bool opaque);

// Set by the outputs layer for the whole of a screen rebuild: output views do
// not draw meanwhile.
void ZeloSetScreensReconfiguring(bool on);
bool ZeloScreensReconfiguring();

// The output-context lock: the output render holds it while it draws the
// screens, the screen rebuild while it destroys and creates them. The owner
// of the output render may register its own lock; until then a process-wide
// recursive mutex serves.
struct OutputContextLockHooks {
  std::function<void()> lock;
  std::function<void()> unlock;
};
void SetOutputContextLockHooks(OutputContextLockHooks hooks);
void ZeloLockOutputContexts();
void ZeloUnlockOutputContexts();

}  // namespace zelo
