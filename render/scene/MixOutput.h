#pragma once
// Drawing one mix (or one child output of a mix) onto an output screen's
// context: the governing output master's picture position, scale, rotation,
// colours and effects, a keystone or projection model, the shutter and the
// screen's overlay. Render thread only.
#include <functional>
#include <memory>

#include "core/Value.h"
#include "render/objects/RenderMixes.h"

struct mglContextProgress;
struct ZeloRenderingPass;
class ZeloMasterControl;
class ZeloOutputScreen;
struct MasterPoint;
struct VignetteParams;

// Progress identifiers of drawn outputs: the mix index | kOutputProgressIdent.
inline constexpr uint32_t kOutputProgressIdent = 0x30300;
inline constexpr uint32_t kProgressGpuTiming = 0x400;
inline constexpr uint32_t kProgressDebug = 0x8000;
inline constexpr uint64_t kStaleDmxNs = 5'000'000'000;

// A keystone or projection surface that maps the picture onto the output.
// The 3D objects build them from a dictionary ("texverts" with "topleft",
// "botleft", "botright", "topright" point texts, and for projections the
// dictionary's own keys); they register the factory at start-up. Without
// one, mixes draw as plain quads.
class MixProjectionModel {
 public:
  virtual ~MixProjectionModel() = default;
  // Top-left, bottom-left, bottom-right, top-right, in texels of the source
  // texture (row 0 at the top).
  virtual void updateTexCoords(const std::array<zelo::MixPoint, 4>& corners) = 0;
  virtual void updateKeystone(const MasterPoint* points) = 0;
  virtual void updateVignette(const VignetteParams* params, double width, double height) = 0;
  // Draws into the progress record's context, clearing the texture after.
  virtual void draw(mglContextProgress* progress, bool showGrid, uint64_t frameTime) = 0;
};
using MixProjectionModelFactory =
    std::function<std::unique_ptr<MixProjectionModel>(const zelo::Value& config)>;
void ZeloSetMixProjectionModelFactory(MixProjectionModelFactory factory);

// True while a keyboard test mode is on and the first input universe has
// been silent for more than 5 s.
bool ZeloOutputDmxStale();

// Draws mix onto screen's context and answers its progress record (null,
// logged, when the screen has no context). screenMaster: the master of the
// screen's own mix; child: mix is a child output of the screen's mix.
mglContextProgress* RenderMixOnScreen(const std::shared_ptr<zelo::RenderMix>& mix, bool child,
                                      ZeloMasterControl* screenMaster, ZeloOutputScreen* screen,
                                      ZeloRenderingPass* pass);
// Whether an output whose quad would put the whole global surface texel for
// texel onto a target of its size, through a neutral colour transform, over
// the transparent black the target opened with, copies the surface's texels
// instead of drawing them (the same picture for a fraction of the work; on
// unless turned off: the frame benchmark draws a frame both ways and
// compares the pixels).
void SetOutputSurfaceCopy(bool on);
bool OutputSurfaceCopy();
// How many outputs were copied from the surface so far.
uint64_t OutputSurfaceCopies();
// Forgets the models and effect textures of every mix (a new configuration).
void ZeloForgetMixOutputState();
// The dictionary a mix's model is built from: the projection (or its first
// "multihead" element, its "topo" cut of the keys a sub-head must not take)
// with "texverts" added. Null when the projection builds no model.
zelo::Value ZeloMixModelConfiguration(const zelo::Value& projection,
                                      const std::array<zelo::MixPoint, 4>& corners);

// The image-remap configurations the backgrounds use live in one data source
// of the image-remap subsystem, which registers its factory at start-up.
class RemapDataSource {
 public:
  virtual ~RemapDataSource() = default;
  virtual void configurations() = 0;
  virtual void finalise() = 0;
  virtual void prepareForMediaScan() = 0;
};
void ZeloSetRemapDataSourceFactory(
    std::function<std::unique_ptr<RemapDataSource>(const std::string& path)> f);
// A background asks for the data source.
void ZeloRequestRemapDataSource();
// Once per frame before the outputs.
void RefreshRemapConfigurations();
// What the image remap does each frame after the data source is made or
// reloaded and before it finalises (the remote editor's messages), data
// source or not.
void ZeloSetRemapFrameStep(std::function<void()> step);
// The scene releases its layer resources, the application ends or restores
// its settings.
void ZeloPrepareMediaScan();
// Drops the data source (tests).
void ZeloResetRemapDataSource();
