/*
 * Draws a mix by choosing the master that governs it, then a keystone or projection model or none,
 * then running the master's effects into a texture of its own, and finally setting up matrices and
 * colours for a copy, a quad or the model. Models and effect textures are cached per mix index
 * between frames, so a new configuration has to clear them. The second half looks after the
 * image-remap data source: requests and media-scan announcements only set flags, and the per-frame
 * refresh acts on them.
 */
#include "render/scene/MixOutput.h"

#include <atomic>
#include <cmath>
#include <map>

#include "app/AppServices.h"
#include "app/RenderDebugState.h"
#include "control/DmxInputStore.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "render/gpu/ComputePasses.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/VideoTexture.h"
#include "render/mgl/MglContext.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/MasterControl.h"
#include "render/scene/OutputScreen.h"
#include "render/scene/RenderingPass.h"

using zelo::MixPoint;
using zelo::Value;

namespace {

constexpr uint32_t kPipelineHSV = 0x20000;
constexpr uint32_t kPipelineYxy = 0x30000;
constexpr uint32_t kPipelineRGBBC = 0x50000;
constexpr double kDegreesToRadians = M_PI / 180.0;
constexpr int kKeystoneGridValue = 227;

// Kept for one mix between frames. The keystone and projection models have separate slots, so
// switching keystone on and off rebuilds neither. topo is the projection the second model was
// built from; fx holds the effects' result and raw their input.
struct MixOutputState {
  std::unique_ptr<MixProjectionModel> keystoneModel;
  std::unique_ptr<MixProjectionModel> model;
  Value topo;
  bool hasTopo = false;
  std::shared_ptr<ZeloMTLImageWrapper> fx;
  zelo::gpu::TexturePtr raw;
};

std::map<int32_t, MixOutputState>& mixStates() {
  static std::map<int32_t, MixOutputState> states;
  return states;
}

MixProjectionModelFactory& modelFactory() {
  static MixProjectionModelFactory f;
  return f;
}

// Corner order is top-left, bottom-left, bottom-right, top-right, the same order in which the
// plain quad sends its vertices.
Value texvertsEntry(const std::array<MixPoint, 4>& c) {
  return Value::dictionary({{"topleft", Value(zelo::PointText(c[0]))},
                            {"botleft", Value(zelo::PointText(c[1]))},
                            {"botright", Value(zelo::PointText(c[2]))},
                            {"topright", Value(zelo::PointText(c[3]))}});
}

// Answers null for a null configuration or without a registered factory; the mix is then drawn as
// a plain quad.
std::unique_ptr<MixProjectionModel> makeModel(const Value& config) {
  if (config.isNull() || !modelFactory()) return nullptr;
  return modelFactory()(config);
}

std::atomic<bool> gSurfaceCopy{true};
std::atomic<uint64_t> gSurfaceCopies{0};

// The comparisons are exact: a multiply of 0.999 already counts as a colour change, and the output
// is drawn.
bool Neutral(const renderColours& c) {
  return c.multiply[0] == 1 && c.multiply[1] == 1 && c.multiply[2] == 1 && c.multiply[3] == 1 && c.add[0] == 0 &&
         c.add[1] == 0 && c.add[2] == 0 && c.add[3] == 0 && c.bri == 0 && c.cst == 1;
}

// What the plain quad of an output would draw when it is the source's texels
// as they stand: the whole source on the whole target, same size and format,
// one texel a pixel, unturned and unmoved, through the RGBBC colour
// transform at rest (HSV and Yxy round-trip their colours), premultiplied
// over the transparent black the target was cleared to (a screen opens its
// context and draws its mix first). Encodes the copy on
// the context's command buffer and answers true; false, and nothing done,
// for anything else.
bool CopySurfaceTexels(mglContext* cx, const zelo::gpu::TexturePtr& source, const std::array<MixPoint, 4>& corners,
                       double width, double height, const renderColours& colours, int colourMode) {
  // Textures over shared surfaces keep their own upload and read-back
  // order, which only the encoders' draws follow.
  if (!OutputSurfaceCopy() || !cx || !source || !cx->commandBuffer || !cx->encoder || colourMode == 1 ||
      colourMode == 2 || !Neutral(colours) || cx->kind != kMglTargetImage || !cx->target || source->surface())
    return false;
  // A texture copy neither scales nor converts, so size and format must agree. The mix must also
  // cover the source: a 1280x720 mix on a 1920x1080 source is refused.
  const zelo::gpu::TexturePtr& target = cx->targetTexture;
  if (!target || target->surface() || target->pixelFormat() != source->pixelFormat() || target->width() != source->width() ||
      target->height() != source->height() || width != source->width() || height != source->height())
    return false;
  // The cast relies on the check above that the context's target is an image.
  const auto* image = static_cast<const ZeloMTLImage*>(cx->target);
  // A clear colour other than transparent black would show through the picture's translucent
  // texels when drawn, which a copy cannot reproduce.
  for (float c : image->clearColour)
    if (c != 0) return false;
  if (cx->viewport[0] != 0 || cx->viewport[1] != 0 || cx->viewport[2] != target->width() ||
      cx->viewport[3] != target->height() || cx->vign || cx->vignY || cx->stencilMode != 0 || cx->colourWritesOff ||
      cx->blendMode != 0)
    return false;
  // Corners have y up, so a full 1920x1080 mix reads (0,1080), (0,0), (1920,0), (1920,1080). A
  // cropped, shifted or turned mix fails the comparison.
  const std::array<MixPoint, 4> whole = {{{0, height}, {0, 0}, {width, 0}, {width, height}}};
  for (int i = 0; i < 4; ++i)
    if (corners[i].x != whole[i].x || corners[i].y != whole[i].y) return false;
  // The clear is dropped only after the copy has been encoded; on failure the pass is unchanged
  // and the caller can still draw the quad.
  if (!ZeloEncodeTextureCopy(cx->commandBuffer, source, target)) return false;
  // The copy replaces every texel the pass's clear would have set.
  cx->encoder->dropColourClear();
  gSurfaceCopies.fetch_add(1);
  return true;
}

}  // namespace

void SetOutputSurfaceCopy(bool on) {
  gSurfaceCopy.store(on);
}
bool OutputSurfaceCopy() {
  return gSurfaceCopy.load();
}
uint64_t OutputSurfaceCopies() {
  return gSurfaceCopies.load();
}

void ZeloSetMixProjectionModelFactory(MixProjectionModelFactory factory) {
  modelFactory() = std::move(factory);
}

// Destroys the cached models too, so no pointer to one may be held across this call. The next draw
// of each mix starts from an empty entry.
void ZeloForgetMixOutputState() {
  mixStates().clear();
}

bool ZeloOutputDmxStale() {
  if (!zelo::ZeloKeyboardTestModes().any()) return false;
  uint64_t received = 0;
  zelo::DmxInputUniverse(0, zelo::kDmxReadCurrentWithBase, &received, nullptr, nullptr);
  const uint64_t now = HostTimeNs();
  // A receive time of 0 counts as silence. Testing now > received first keeps the unsigned
  // subtraction from wrapping when a packet is stamped after now was read. With now at 12 s, input
  // from 6 s is stale and input from 8 s is not.
  return received == 0 || (now > received && now - received > kStaleDmxNs);
}

Value ZeloMixModelConfiguration(const Value& projection, const std::array<MixPoint, 4>& corners) {
  if (!projection.isDictionary()) return {};
  Value config;
  if (const Value* heads = projection.find("multihead")) {
    // Projections may come from other servers: anything but a non-empty
    // list of dictionaries builds no model.
    const Value& first = (*heads)[0];
    if (!heads->isArray() || heads->size() == 0 || !first.isDictionary()) {
      LogPrintf("### projection: \"multihead\" is not a list of dictionaries, no model\n");
      return {};
    }
    // Works on copies, so cutting keys out of topo leaves the mix's own projection, which is
    // compared at each frame, unchanged.
    config = first;
    if (const Value* topo = config.find("topo"); topo && topo->isDictionary()) {
      Value cut = *topo;
      for (const char* key : {"type", "size", "vertical", "texrect", "texsize"}) cut.remove(key);
      config.set("topo", std::move(cut));
    }
  } else {
    config = projection;
  }
  config.set("texverts", texvertsEntry(corners));
  return config;
}

// The order matters: the master decides which model and effects apply, the effects may replace
// both source and corners, and only then are the texture, matrices and colours set for drawing.
// Shutters and overlay follow the picture because they lie on top of it. Without a mix, screen,
// pass or context it returns before a progress record is acquired.
mglContextProgress* RenderMixOnScreen(const std::shared_ptr<zelo::RenderMix>& M, bool child,
                                      ZeloMasterControl* S, ZeloOutputScreen* X, ZeloRenderingPass* P) {
  if (!M || !X || !P) return nullptr;
  mglContext* C = X->mgl_context();
  if (!C) {
    LogPrintf("### RenderMixOnScreen: the screen of mix %03d has no drawing context\n", M->mixIndex());
    return nullptr;
  }
  const zelo::MixRect world = M->worldrect();
  const zelo::MixRect R = M->rect();
  const double W = R.width, H = R.height;
  std::array<MixPoint, 4> corners = M->texVerts();
  const int32_t index = M->mixIndex();
  // References into a std::map survive later insertions, so this one holds for the whole draw
  // unless the states are cleared.
  MixOutputState& state = mixStates()[index];

  ZeloMasterControl* O = ZeloMasterControl::masterControlNumber(M->masterNum());
  const bool stale = ZeloOutputDmxStale();
  // The mix's own master governs if it has one, otherwise the screen's master, otherwise the
  // default. Stale DMX rules out the first two: a mix with master 3 on a screen with master 1 uses
  // 3, but falls back to the default once the input is stale.
  ZeloMasterControl* G = ZeloMasterControl::defaultMaster();
  const bool own = O && !stale;
  if (own)
    G = O;
  else if (S && !stale)
    G = S;
  // Effects never run on the default fallback, even if that master has them active.
  const bool effectsOn = (own || (S && !stale)) && G->effects_active;

  MixProjectionModel* model = nullptr;
  // Keystone takes precedence over a projection and needs the mix's own master; the screen's
  // master cannot bring it in. Points and vignette are sent at every draw, so the model is built
  // only once.
  if (own && G->keystone_active) {
    if (!state.keystoneModel)
      state.keystoneModel = makeModel(Value::dictionary({{"texverts", texvertsEntry(corners)}}));
    model = state.keystoneModel.get();
    if (model) {
      model->updateKeystone(G->keystonePoints());
      model->updateVignette(G->vignParams(), W, H);
    }
  } else if (Value projection = M->projectionDictionary(); projection.isDictionary()) {
    // Rebuilds when the dictionary's content differs from the cached one. Moved corners alone do
    // not rebuild, since they reach the model before each draw. A null model is tried again at the
    // next frame, so a factory registered later takes effect without a new projection.
    if (!state.model || !state.hasTopo || !(state.topo == projection)) {
      state.topo = projection;
      state.hasTopo = true;
      M->setTopoDictionary(projection);
      state.model = makeModel(ZeloMixModelConfiguration(projection, corners));
    }
    model = state.model.get();
  } else if (state.hasTopo) {
    // The projection has gone: the cache and the mix's topo are cleared once, and hasTopo keeps
    // this from repeating at every frame.
    state.topo = Value();
    state.hasTopo = false;
    state.model.reset();
    M->setTopoDictionary(Value());
  }

  // Height over width, 0.5625 for 1920x1080; a mix without width gets 1 to avoid dividing by zero.
  const double A = W > 0 ? H / W : 1.0;
  MixPoint offset{G->tex_offset.x, G->tex_offset.y};
  if (own && S) {
    offset.x += S->tex_offset.x;
    offset.y += S->tex_offset.y;
  }
  M->setLiveOffset(offset);

  // The record is reset to defaults before its fields are set, so nothing from an earlier use
  // carries over.
  mglContextProgress* progress = ZeloRenderingPass::AcquireOutput(P, index);
  *progress = mglContextProgress{};
  // Mix 5 gets 0x30305.
  progress->ident = static_cast<uint32_t>(index) | kOutputProgressIdent;
  progress->context = C;
  progress->pass = P;
  if (progress->ident & kProgressDebug)
    LogPrintf("mglContextProgress reset %p ident:%08x\n", static_cast<void*>(progress), progress->ident);

  const int colourMode = GetIntPref("color_control_mode");
  // Modes 1 and 2 are also the ones CopySurfaceTexels refuses; any other value draws with the
  // RGBBC pipeline.
  switch (colourMode) {
    case 1:
      mglSetPipelineKey(kPipelineHSV, C);
      break;
    case 2:
      mglSetPipelineKey(kPipelineYxy, C);
      break;
    default:
      mglSetPipelineKey(kPipelineRGBBC, C);
      break;
  }
  // A child draws only into its rectangle of the parent's output, and for that reason never takes
  // the copy path below.
  if (child) {
    const zelo::MixRect pv = M->parentViewport();
    mglViewport(C, pv.x, pv.y, pv.width, pv.height, 0, 1);
  }

  // Texture corners are in camera space (y up from the surface's bottom);
  // the GPU layer's texel rows count from the top.
  zelo::gpu::TexturePtr source = P->globalTexture;
  double sourceHeight = source ? source->height() : 0;
  // Both sizes are cut to whole texels for the effect texture, so anything below 1 would ask for
  // an empty one.
  if (effectsOn && source && W >= 1 && H >= 1) {
    if (!state.fx) state.fx = ZeloMTLImageWrapper::createMTLImageWrapper();
    ZeloMTLImage* fx = state.fx->mtlImage();
    // An empty label marks a new image. Its kind and depth are set before the first sizing; a
    // later change of the depth preference does not reach an image already labelled.
    if (fx->label.empty()) {
      fx->kind = 1;
      fx->deepColour = GetIntPref("useDeepColor") != 0;
      ZeloMTLImage::setLabel(fx, "OutputFXTexture");
    }
    ZeloMTLImage::setupWithSize(fx, static_cast<uint32_t>(W), static_cast<uint32_t>(H), 0);
    zelo::gpu::CommandBufferPtr cb = mglContextCommandBuffer(C);
    if (cb && fx->texture) {
      ZeloAssignSerial(cb.get());
      // The copy starts at the mix's top-left texel and walks the rotated rows.
      const double angle = M->mixRotation() * kDegreesToRadians;
      // The corner's y is turned into a row from the top: with a 1080-high surface, y 900 becomes
      // row 180.
      ZeloCopyRect region{corners[0].x, sourceHeight - corners[0].y, W, H};
      ZeloCopyTextureRegion(source, &state.raw, cb, angle, region);
      if (state.raw) {
        state.fx->setRawImage(state.raw);
        const zelo::ifx::Image in = zelo::ifx::Image::fromTexture(state.raw->name(), state.raw->width(),
                                                                  state.raw->height(), state.raw);
        const zelo::ifx::Image out = G->applyEffects(in);
        if (out) ZeloMTLImage::renderCIImage(fx, out, cb, 0, 0, W, H);
      }
      progress->ident |= kProgressGpuTiming;
      // Committed without the timing hook: that hook would run the output
      // completion when this buffer finishes, before the output itself.
      mglCommitCommandBuffer(cb, progress, 0);
      // The effect texture holds just this mix, already turned upright, so the corners become its
      // full W by H rectangle and rows are counted from H.
      source = fx->texture;
      sourceHeight = H;
      corners = {{{0, H}, {0, 0}, {W, 0}, {W, H}}};
    }
  }

  mglSetTexture(source, 0, C);
  mglMatrixMode(kMglTexture, C);
  mglLoadIdentity(C);
  mglTranslatef(C, static_cast<float>(offset.x), static_cast<float>(offset.y), 0);
  mglMatrixMode(kMglProjection, C);
  mglLoadIdentity(C);
  // This scale and the 1/A applied last to the model view cancel out, so an unmoved quad still
  // fills -1 to 1. Rotation happens between the two, in units of equal length on both axes, and so
  // does not skew the picture.
  mglScalef(C, static_cast<float>(A), 1, 1);
  mglMatrixMode(kMglModelView, C);
  mglLoadIdentity(C);

  // Static, so the pointer handed to the context stays valid after this function returns.
  static const renderColours kIdentity = {{1, 1, 1, 1}, {0, 0, 0, 0}, 0, 1};
  const renderColours* colours = &kIdentity;
  bool placed = false;  // moved, turned or scaled by the output master
  // With stale input the output master's placement and colours are both left out, and the picture
  // is shown in place with neutral colours.
  if (!stale) {
    if (own) {
      // Matrix calls act on vertices in reverse: scale, then turn, then move. Dividing x by A
      // undoes the projection's scale: at A 0.5625, a position of 0.5 becomes 0.889 here and 0.5
      // again on the output.
      mglTranslatef(C, static_cast<float>(G->output_position.x / A), static_cast<float>(G->output_position.y),
                    0);
      if (G->output_rotation != 0) mglRotateAxis(2, C, -G->output_rotation);
      // A scale of 0 means no scaling, not an invisible picture.
      if (G->output_scale != 0) mglScalef(C, G->output_scale, G->output_scale, 1);
      placed = G->output_position.x != 0 || G->output_position.y != 0 || G->output_rotation != 0 ||
               (G->output_scale != 0 && G->output_scale != 1);
    }
    // The screen's master is passed as the second source of colours, or null when it already
    // governs, so that it is not given twice.
    colours = G->getRenderColours(G == S ? nullptr : S);
  }
  mglSetColorTransform(colours, C);

  mglScalef(C, static_cast<float>(1 / A), 1, 1);
  // The copy is tried only when nothing moves the quad; if it declines, the next branch draws the
  // same picture.
  if (!model && !child && !placed && offset.x == 0 && offset.y == 0 &&
      CopySurfaceTexels(C, source, corners, W, sourceHeight, *colours, colourMode)) {
    // The surface's texels are the output's picture.
  } else if (!model) {
    static constexpr float kQuad[4][2] = {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}};
    mglBegin(kMglQuads, C);
    for (int i = 0; i < 4; ++i) {
      mglTexCoord2f(C, static_cast<float>(corners[i].x), static_cast<float>(sourceHeight - corners[i].y));
      mglVertex2f(C, kQuad[i][0], kQuad[i][1]);
    }
    mglEnd(C);
  } else {
    ZeloV4GlobalMaster* gm = ZeloV4GlobalMaster::globalMaster();
    // The global mode shows the grid on every output at parameter 0, or on one: parameter 4
    // selects mix 4.
    const bool grid = G->keystoneGrid || (gm->modeFlag(kKeystoneGridValue) &&
                                          (gm->controlParameter() == 0 || gm->controlParameter() == index));
    // The surface takes its corners in texels of the source (rows from the top).
    std::array<MixPoint, 4> texel;
    for (int i = 0; i < 4; ++i) texel[i] = {corners[i].x, sourceHeight - corners[i].y};
    // Sent at every draw, because the corners may have moved or the source may have changed
    // between the surface and the effect texture.
    model->updateTexCoords(texel);
    model->draw(progress, grid, P->frameDisplayTime);
  }

  if (G->shutter_active) G->drawShutters(progress, R.width, R.height);
  (void)world;
  X->drawOverlay();
  return progress;
}

// ---- Image-remap configurations

namespace {
// Function-local statics are constructed on first use, so registering does not depend on the
// initialisation order of other files.
std::function<std::unique_ptr<RemapDataSource>(const std::string&)>& remapFactory() {
  static std::function<std::unique_ptr<RemapDataSource>(const std::string&)> f;
  return f;
}
std::unique_ptr<RemapDataSource>& remapSource() {
  static std::unique_ptr<RemapDataSource> s;
  return s;
}
std::function<void()>& remapFrameStep() {
  static std::function<void()> f;
  return f;
}
// Plain flags without a lock of their own; the media-scan hook holds the render lock while it sets
// the second one.
bool gRemapRequested = false;
bool gMediaScanAnnounced = false;
}  // namespace

void ZeloSetRemapFrameStep(std::function<void()> step) {
  remapFrameStep() = std::move(step);
}

void ZeloSetRemapDataSourceFactory(std::function<std::unique_ptr<RemapDataSource>(const std::string&)> f) {
  remapFactory() = std::move(f);
}

void ZeloRequestRemapDataSource() {
  gRemapRequested = true;
}

void RefreshRemapConfigurations() {
  auto& source = remapSource();
  // A request stays pending until a factory delivers a source. A scan announced meanwhile is kept
  // and causes a reload on a later frame.
  if (!source && gRemapRequested) {
    if (remapFactory()) source = remapFactory()(zelo::SupportFilePath("MultiScreenData.plist"));
    if (source) source->configurations();
  } else if (gMediaScanAnnounced) {
    gMediaScanAnnounced = false;
    if (source) source->configurations();
  }
  // Runs between loading and finalise, so what the step changes is included when the source
  // finalises.
  if (remapFrameStep()) remapFrameStep()();
  if (source) source->finalise();
}

// The source is told at once, but its configurations are reloaded only by the next refresh that
// finds the source made.
void ZeloPrepareMediaScan() {
  if (remapSource()) remapSource()->prepareForMediaScan();
  gMediaScanAnnounced = true;
}

// Clearing the request as well keeps the next refresh from making a new source; the factory and
// frame step stay registered.
void ZeloResetRemapDataSource() {
  remapSource().reset();
  gRemapRequested = gMediaScanAnnounced = false;
}
