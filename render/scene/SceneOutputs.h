#pragma once
// The output half of a frame: after the layers pass every live output
// screen renders its mix (or the mix's child outputs) through its output
// master into its own context, draws its heads-up page and commits; once the
// GPU has finished, the completion thread ends the screen's output. Also the
// answer to which texture stands for a layer or a mix, for the pixel mapper,
// the network-video preview and the shared-texture publisher.
#include <cstdint>
#include <functional>

#include "platform/gpu/Metal.h"
#include "render/objects/RenderMixes.h"

struct ZeloRenderingPass;
struct mglContextProgress;

// The output-context lock: the output render tries it, the screen
// configuration holds it while screens change.
void ZeloLockOutputContexts();
void ZeloUnlockOutputContexts();
bool ZeloTryLockOutputContexts();

// The output render of a frame (render thread, after the layers pass).
void RenderOutputs(ZeloRenderingPass* pass);
// The completion every output's progress record gets; flag 1 when the GPU
// has completed it, 0 when scheduled (ignored).
void ZeloOutputCompletion(mglContextProgress* progress, int flag);

// What the source textures read of the scene's layers; the scene registers
// these at start-up. Any thread, without locks.
struct SceneSourceHooks {
  std::function<int()> layerCount;
  // The final texture and applied level (0..255) of layer n (1-based);
  // false when the layer is missing or not set up.
  std::function<bool(int layer, zelo::gpu::TexturePtr* texture, int* level)> layerOutput;
  // The layer is used as a source (its source-use code becomes 3).
  std::function<void(int layer)> markUsedAsSource;
};
void ZeloSetSceneSourceHooks(SceneSourceHooks hooks);

// Corners (0, h), (0, 0), (w, 0), (w, h) for textures; a mix's texture
// corners on the global surface otherwise. Every out argument may be null.
struct ZeloSourceCorners {
  double xy[8];
};
// A positive source without asMix is a layer number; any other names the
// mix |source|. Source 0 without asMix, a layer above the count or a
// missing one: null.
zelo::gpu::TexturePtr ZeloSourceTexture(int source, bool asMix, ZeloSourceCorners* corners,
                                        zelo::MixRect* rect, float colour[4], bool* isScreenTexture,
                                        const zelo::gpu::TexturePtr& globalSurface);
zelo::gpu::TexturePtr ZeloSourceTextureForPass(int source, bool asMix, ZeloSourceCorners* corners,
                                               zelo::MixRect* rect, float colour[4], bool* isScreenTexture,
                                               ZeloRenderingPass* pass);

// The heads-up page of a selector (tens digit) and its label; null for
// pages without a label.
const char* ZeloHudLabel(int page);
