/*
 * Draws a layer's picture on a 3D model that is looked up in the media library by a number built
 * from the layer's selection. SetObject picks the model, and Draw repeats the lookup until it is
 * loaded. Each Draw then picks projection and view matrices, reads the model information, sets up
 * the stencil mask, and hands the 3D object a record of the layer's transform. The pass, the
 * camera pointers and the zoom are kept in members that DrawRecord reads, so Draw must set them
 * before Draw3DObject runs. Mask state is put back at the end, so later draws start unmasked.
 */
#include "render/objects/TnModel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/DisplayObject.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "media/MediaLoads.h"
#include "media/MediaRec.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"
#include "media/ModelInfo.h"
#include "media/TnMediaItem.h"
#include "render/mgl/MglContext.h"
#include "render/objects/Maths.h"
#include "render/objects/MixCamera.h"
#include "render/objects/TopologyText.h"
#include "render/objects/Zelo3DObject.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/TnLayer.h"

namespace {

// Depth between neighbouring draw orders: order 4 gives 0.02, and a layer in transition moves one
// step further, to 0.025.
constexpr double kDrawOrderDepth = 0.005;
constexpr double kDepthScale = 0.002;   // position z of +-500 gives +-1
constexpr double kDepthRange = 1000;    // translation z at the ends of the range
constexpr int kGridControlValue = 221;  // the global master shows model grids
constexpr uint32_t kLoadedModelType = 1026;
constexpr int kLayerModeAlternate = 2;
constexpr float kMaskAlphaThreshold = 0.5f;
constexpr int kMaskGroupSize = 8;
constexpr int kLastMaskCode = 32;
constexpr float kLegacyOffsetScale = 4.0f / 256;
constexpr float kLegacyScale = 3.75f;

// A flag of the model information: a number, a boolean or a number text.
bool EntryFlag(const zelo::Value* v) {
  // A missing entry counts as unset. Text is read by its leading number, so "2" is set while "0"
  // or text without a number is not.
  if (!v) return false;
  if (v->isString()) return std::strtod(v->stringValue().c_str(), nullptr) != 0;
  return v->doubleValue() != 0;
}

// "projection" "matrix": 16 numbers in column order, as a list or a text.
bool ProjectionMatrix(const zelo::Value& entry, float out[16]) {
  const zelo::Value* projection = entry.find("projection");
  if (!projection || !projection->isDictionary()) return false;
  const zelo::Value* matrix = projection->find("matrix");
  if (!matrix) return false;
  std::vector<double> values;
  if (const zelo::Array* list = matrix->asArray()) {
    for (const zelo::Value& v : *list) {
      if (!v.isNumber()) return false;
      values.push_back(v.doubleValue());
    }
  } else if (matrix->isString()) {
    values = zelo::TopoReadList(*matrix);
  }
  // Anything but exactly 16 finite numbers is refused. A non-finite entry can leave out partly
  // written, so callers may use it only when the result is true.
  if (values.size() != 16) return false;
  for (int i = 0; i < 16; ++i) {
    if (!std::isfinite(values[i])) return false;
    out[i] = static_cast<float>(values[i]);
  }
  return true;
}

// A camera-centred model is seen in its mix's own rectangle: the camera's
// view of the surface shrinks to the mix's height and moves to the mix's
// centre, so the mix shows the same picture wherever it sits on the surface
// and however large the surface has grown (a mix as tall as the surface
// keeps the camera's scale). Camera space and the surface's clip space both
// have y growing upward.
ZeloMat4 MixViewport(zelo::RenderMix& mix, const zelo::MixRect& world) {
  // Divides by half the world's size, so the world must not be empty; Draw checks this before
  // calling. In a 1920 x 1080 world, a mix 540 high centred at x 480 gets scale 0.5 and an x shift
  // of (480 - 960) / 960 = -0.5.
  const zelo::MixPoint c = mix.camCentre();
  const double hw = world.width / 2, hh = world.height / 2;
  const double h = mix.rect().height;
  const float s = h > 0 ? static_cast<float>(h / world.height) : 1.0f;
  // One scale, taken from the heights, serves both axes, so the model keeps its proportions
  // whatever the mix's width.
  return MatrixMultiply(
      MatrixTranslation(static_cast<float>((c.x - hw) / hw), static_cast<float>((c.y - hh) / hh), 0),
      MatrixScale(s, s, 1));
}

}  // namespace

bool TnModel::ReadModelInformation(float projection[16], bool* hasProjection) {
  *hasProjection = false;
  // Without a record or model information there is nothing to obey: the model is drawn with the
  // mix's camera.
  zelo::MediaRec* rec = mediaRecord;
  if (!rec || !rec->modelInfo) return true;
  bool dirty = false, mustBeValid = false;
  zelo::Value warp;
  const bool newData = (rec->loadFlags.load() & zelo::kLoadFlagNewData) != 0;
  {
    // The entry is read and edited under the lock, while the warp and the parsing below work from
    // the local results after it is released.
    std::lock_guard lock(zelo::ModelInfoLock());
    zelo::Value& entry = *rec->modelInfo;
    if (const zelo::Value* d = entry.find("dirty"); EntryFlag(d)) {
      // Removing the mark makes one edit cause one parse instead of a parse on every draw.
      entry.remove("dirty");
      dirty = true;
    }
    mustBeValid = EntryFlag(entry.find("mustbevalid"));
    *hasProjection = ProjectionMatrix(entry, projection);
    if (newData && rec->type == zelo::kTypeVertexModel)
      if (const zelo::Value* w = entry.find("warp")) warp = *w;
  }
  // The file data the library loaded is warped once, as it arrives.
  if (newData) {
    if (warp.isDictionary() && rec->data)
      zelo::WarpVertexArray(warp, static_cast<uint8_t*>(rec->data), rec->dataSize);
    // Cleared even when there was nothing to warp. Left set, the next draw would warp the already
    // warped data again. The atomic and-not leaves the other load flags alone.
    rec->loadFlags.fetch_and(~zelo::kLoadFlagNewData);
  }
  if (dirty) {
    // Both readers of the entry: the record's controls and the object's own settings.
    zelo::ParseModelInfo(*rec);
    if (object3D) object3D->setRescanInfo(true);
  }
  // Without its own projection, that of the first sub-model that has one.
  for (const zelo::MediaRec* sub : rec->subModels) {
    // The record's own projection wins, then the first in list order; each sub-model's information
    // is locked separately.
    if (*hasProjection) break;
    if (!sub || !sub->modelInfo) continue;
    std::lock_guard lock(zelo::ModelInfoLock());
    *hasProjection = ProjectionMatrix(*sub->modelInfo, projection);
  }
  if (!mustBeValid) return true;
  zelo::ModelDrawState state;
  // The controls are evaluated for the time this frame is shown, which is why Draw stores the pass
  // before calling here.
  state.targetTimeNs = renderRecord ? renderRecord->frameDisplayTime : 0;
  return zelo::EvaluateModelControls(*rec, state, nullptr);
}

TnModel::TnModel() {
  isModel = true;
}

TnModel::~TnModel() = default;

void TnModel::LookUp() {
  mediaRecord = zelo::GetMediaRec(0, modelNumber, lookupFlag ? 1 : 0);
  // While this stays false, each Draw looks the model up again, so a model that arrives late
  // appears without a new selection.
  loaded = mediaRecord && (mediaRecord->model || mediaRecord->type == kLoadedModelType);
  // The cast is unchecked, so the record's model must really be a Zelo3DObject. Sharing ownership
  // keeps the object alive for this layer.
  if (mediaRecord && mediaRecord->model) object3D = std::static_pointer_cast<zelo::Zelo3DObject>(mediaRecord->model);
}

void TnModel::SetObject(void* layer, uint32_t object, uint32_t model) {
  TnVisualObject::SetObject(layer, object, model);
  // The object sits above the low byte and the model in it: object 2 with model 5 gives 0x1000205.
  // The base keeps the number from being 0, which stands for no selection.
  modelNumber = kModelNumberBase | (object << 8) | model;
  lookupFlag = layer && static_cast<TnLayer*>(layer)->mode == kLayerModeAlternate;
  // Dropped before the lookup, because LookUp leaves object3D untouched when the new record has no
  // model, and the old one would go on being drawn.
  object3D.reset();
  mediaRecord = nullptr;
  loaded = false;
  LookUp();
}

// The model number is kept, so a later Draw looks the same model up again.
void TnModel::Release() {
  mediaRecord = nullptr;
  loaded = false;
  object3D.reset();
}

bool TnModel::NeedsLighting() const {
  // An odd mask code settles the answer before the object is asked. The preference decides only
  // when there is no object or it gives neither of the two answers.
  if (maskCode & 1) return false;
  if (object3D) {
    const int32_t answer = object3D->needsLighting();
    if (answer == zelo::Zelo3DObject::kFalse) return true;
    if (answer == zelo::Zelo3DObject::kTrue) return false;
  }
  return GetIntPref("models_emissive") == 0;
}

std::array<float, 2> TnModel::VignetteSize() const {
  if (!object3D) return {0, 0};
  const std::array<double, 2> s = object3D->vignetteSize();
  return {static_cast<float>(s[0]), static_cast<float>(s[1])};
}

std::string TnModel::Name() const {
  return modelNumber != 0 && mediaRecord ? zelo::GetMediaRecName(mediaRecord) : std::string();
}

void TnModel::ApplyMask(mglContext* cx) {
  const int c = maskCode;
  // Codes outside 1 to 32 draw without mask writing, alpha threshold or culling.
  if (c <= 0 || c > kLastMaskCode) {
    mglStencil(0, c > kLastMaskCode ? (c % kMaskGroupSize) + 1 : 0, cx);
    mglColorWritesOff(false, cx);
    mglSetAlphaThreshold(cx, 0);
    mglCullBack(false, cx);
    return;
  }
  // Codes 1 to 32 form four groups of eight, and codes eight apart share a stencil reference. Code
  // 9 gives group 1 and reference 2; code 17 gives group 2 and the same reference, so it draws
  // where code 9 wrote.
  const int group = (c - 1) / kMaskGroupSize;
  const int ref = (c % kMaskGroupSize) + 1;
  switch (group) {
    case 0:  // write the mask only
      mglStencil(1, ref, cx);
      mglColorWritesOff(true, cx);
      // The threshold makes the picture's alpha shape the mask, rather than the model's whole
      // outline.
      mglSetAlphaThreshold(cx, kMaskAlphaThreshold);
      mglCullBack(true, cx);
      break;
    case 1:  // draw and write the mask (after the depth-only pass)
      mglStencil(1, ref, cx);
      mglColorWritesOff(false, cx);
      mglSetAlphaThreshold(cx, kMaskAlphaThreshold);
      mglCullBack(true, cx);
      break;
    default:  // draw where the mask is (2) or is not (3)
      mglStencil(group, ref, cx);
      mglColorWritesOff(false, cx);
      mglSetAlphaThreshold(cx, 0);
      mglCullBack(false, cx);
      break;
  }
}

void TnModel::Draw(ZeloRenderingPass* pass, zelo::TnMediaItem* media, const ZeloTextureSpec& spec, bool forced) {
  depth = static_cast<float>(drawOrder * kDrawOrderDepth);
  renderRecord = pass;
  mglContext* cx = pass ? pass->globalContext : nullptr;
  const zelo::MixRect world = zelo::RenderWorldRect();
  if (cx)
    mglScissor(cx, static_cast<int>(world.x), static_cast<int>(world.y), static_cast<int>(world.width),
               static_cast<int>(world.height));
  if (modelNumber != 0 && !loaded) LookUp();
  if (transitionActive && transitionDirection != 0) depth += static_cast<float>(kDrawOrderDepth);
  // The early exits from here to the mask setup come before any stencil, colour-write or culling
  // change, so they have nothing to restore.
  if (!object3D || !cx) return;
  if (!forced && media && (media->IsOutputSuppressed() || media->IsAwaitingFrame())) return;

  const std::shared_ptr<zelo::RenderMix>& mix = currentMix;
  // The matrices are held in members because camera and view are only pointers to them, and the
  // drawing record passes those pointers on. The next Draw overwrites them.
  projectionCopy = zelo::MixProjection(mix, true);
  viewCopy = zelo::MixView(mix, true);
  camera = &projectionCopy;
  view = &viewCopy;
  if (camera_centred && mix && world.width > 0 && world.height > 0) {
    centredProjection = projectionCopy;
    centredProjection.matrix = MatrixMultiply(MixViewport(*mix, world), projectionCopy.matrix);
    camera = &centredProjection;
  }
  // The record's model information: parsed again when marked dirty; a
  // model that must be valid is not drawn while a control has no value; its
  // own projection holds for this draw.
  float projection[16];
  bool ownProjection = false;
  if (!ReadModelInformation(projection, &ownProjection)) return;
  if (ownProjection) {
    // Starts from the camera chosen so far, then replaces its whole matrix, so the mix-centring
    // step no longer counts for such a model.
    ownProjectionCopy = *camera;
    std::copy(projection, projection + 16, ownProjectionCopy.matrix.m);
    camera = &ownProjectionCopy;
  }
  mglMatrixMode(kMglTexture, cx);
  mglLoadIdentity(cx);
  mglMatrixMode(kMglModelView, cx);
  if ((!media || !media->HasFrame()) && zelo::DeathToTheWhite()) return;
  UpdateSpin();
  ApplyColour(cx);
  zoom = media ? media->GetPlaySpeedFactor(0) : 1.0;

  // Masking through the stencil; a mask-writing model culls its back faces.
  const int c = maskCode;
  // Only group 1, codes 9 to 16, is drawn twice: first for depth alone, then with colour and mask.
  if (c >= 1 && c <= kLastMaskCode && (c - 1) / kMaskGroupSize == 1) {
    mglBeginDepthPrepass(cx);
    Draw3DObject(spec);
    mglEndDepthPrepass(cx);
  }
  ApplyMask(cx);
  // A result of 1 skips the drawing but not the clean-up below.
  if (ResetForDraw(true) != 1) Draw3DObject(spec);
  // The mask's state belongs to this draw only.
  mglColorWritesOff(false, cx);
  mglStencil(0, 0, cx);
  mglSetAlphaThreshold(cx, 0);
  mglCullBack(false, cx);
  AfterDraw();
}

zelo::ModelDrawRecord TnModel::DrawRecord(const ZeloTextureSpec& spec) const {
  zelo::ModelDrawRecord d;
  d.texturePresent = 1;
  d.textureWidth = spec.width;
  d.textureHeight = spec.height;
  d.frameTime = renderRecord ? renderRecord->frameDisplayTime : 0;
  d.instance = drawOrder;
  d.blendingMode = meshBlendingMode;
  d.fixed = GetIntPref("models_fixed") != 0;
  d.depth = GetIntPref("models_no_depth") == 0;
  const ZeloV4GlobalMaster* gm = ZeloV4GlobalMaster::globalMaster();
  // Control parameter 0 shows the grid on every model layer; otherwise it is a 1-based layer
  // number, so 3 means layer index 2.
  d.showGrid = gm && gm->modeFlag(kGridControlValue) &&
               (gm->controlParameter() == 0 || gm->controlParameter() == layerIndex + 1);
  d.keepModelTransform = 0;
  d.depthOffset = 1;
  d.translation[0] = static_cast<float>(posX);
  d.translation[1] = static_cast<float>(posY);
  // Squaring with the sign kept gives fine steps near the middle and large ones at the ends: z 100
  // gives 0.2 and so 40, z -250 gives -250, z 500 gives 1000.
  const double b = posZ * kDepthScale;
  d.translation[2] = static_cast<float>(kDepthRange * b * std::fabs(b));
  d.scale = static_cast<float>(overallScale);
  d.scaleXYZ[0] = static_cast<float>(scaleX);
  d.scaleXYZ[1] = static_cast<float>(scaleY);
  d.scaleXYZ[2] = static_cast<float>(scaleZ);
  // Rotation and spin are summed per axis here, whereas LegacyTransforms applies them as two
  // successive rotations.
  d.rotation[0] = static_cast<float>(rotX + spinX);
  d.rotation[1] = static_cast<float>(rotY + spinY);
  d.rotation[2] = static_cast<float>(rotZ + spinZ);
  d.zoom = static_cast<float>(zoom);
  d.opacity = static_cast<float>(level);
  d.camera = camera;
  d.view = view;
  d.mix = currentMix;
  return d;
}

void TnModel::Draw3DObject(const ZeloTextureSpec& spec) {
  if (!object3D || !renderRecord) return;
  ZeloRenderingPass* R = renderRecord;
  mglContext* cx = R->globalContext;
  if (!cx) return;
  // Built anew for each call and living on the stack, so the record is valid only until the draw
  // call returns.
  zelo::ModelDrawRecord d = DrawRecord(spec);
  mglSetTexture(spec.texture, 0, cx);
  // Paired with ClipEnd below; a return added between them would leave the clip on for later
  // draws.
  ClipToMix(cx);
  object3D->drawWithRenderPass(&R->ownProgress, &d, true);
  ClipEnd(cx);
}

mglContext* TnModel::DrawingContext() const {
  return renderRecord ? renderRecord->globalContext : nullptr;
}

// Uses the pass stored by the last Draw, which this object does not own, so that pass must still
// exist. No mix clip or mask is set up here.
bool TnModel::DrawForPlugin() {
  if (!object3D || !renderRecord) return false;
  return object3D->drawWithRenderPass(&renderRecord->ownProgress, nullptr, false);
}

void TnModel::LegacyTransforms(const float* v) {
  float d = static_cast<float>(drawOrder * kDrawOrderDepth);
  if (transitionActive && transitionDirection != 0) d += static_cast<float>(kDrawOrderDepth);
  LogPrintf("TnModel ApplyTransforms %f\n", d);
  mglContext* cx = renderRecord ? renderRecord->globalContext : nullptr;
  if (!cx) return;
  // The offset is in 1/64 units: a value of 64 moves by 1.
  if (v) mglTranslatef(cx, v[0] * kLegacyOffsetScale, v[1] * kLegacyOffsetScale, 0);
  mglScalef(cx, kLegacyScale, kLegacyScale, 1);
  const float k = static_cast<float>(overallScale);
  // Each call multiplies the current matrix, so the order matters: position, rotation, spin, then
  // scale. As the overall scale comes last, the position has to be multiplied by it separately.
  mglTranslatef(cx, static_cast<float>(posX) * k, static_cast<float>(posY) * k,
                (maskCode & 0x10) ? d : static_cast<float>(posZ) * k + d);
  // Rotation and spin are multiplied straight into the current matrix; without one they are
  // skipped and the scale still applies.
  float* m = mglMatrixPointer(cx->matrixMode, cx);
  if (m) {
    const ZeloMat4 r = QuaternionToMatrix(QuaternionFromEuler(rotX, rotY, rotZ));
    ZeloMatrixMultiply(m, m, r.m);
    const ZeloMat4 s = QuaternionToMatrix(QuaternionFromEuler(spinX, spinY, spinZ));
    ZeloMatrixMultiply(m, m, s.m);
  }
  mglScalef(cx, static_cast<float>(scaleX) * k, static_cast<float>(scaleY) * k, static_cast<float>(scaleZ) * k);
}

std::array<float, 4> TnModel::DrawInfo() const {
  float x;
  // Only the fourth value carries information. With object 0, model 6 gives 4 and the others 1;
  // with another object it is 1 once a model number is set, otherwise 0.
  if (objectSelect == 0) {
    x = modelSelect == 6 ? 4.0f : 1.0f;
  } else {
    x = modelNumber != 0 ? 1.0f : 0.0f;
  }
  return {0, 0, 0, x};
}
