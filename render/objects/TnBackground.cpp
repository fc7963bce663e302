/*
 * Draws a media picture as a layer: a textured quad placed, scaled, turned and tilted for the
 * current mix or, when a remap configuration is set, a request handed to the registered image
 * remap hooks. Draw stores the texture and pass, sets up the matrices, works out the tilted
 * corners and applies the mask; DrawMesh then refills the mesh if it is out of date and issues the
 * triangles. FillMesh reads the corners, sines and tilt that Draw left in the object, so they must
 * be set first.
 */
#include "render/objects/TnBackground.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "control/DisplayObject.h"
#include "media/TnMediaItem.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/objects/Maths.h"
#include "render/objects/MixCamera.h"
#include "render/scene/RenderSupport.h"
#include "render/scene/RenderingPass.h"

namespace {

std::mutex gRemapLock;
ImageRemapHooks gRemap;

// Returns a copy, so the callbacks run without the lock held and a replacement meanwhile does not
// disturb a draw under way.
ImageRemapHooks RemapHooks() {
  std::lock_guard l(gRemapLock);
  return gRemap;
}

constexpr float kRestCorners[4][4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
constexpr float kPerspectiveDepth = 0.3f;
constexpr double kDrawOrderDepth = 0.005;
constexpr double kLegacyDepthBase = 1999;
constexpr float kMaskAlphaThreshold = 0.5f;
constexpr int kMaskGroupSize = 8;
constexpr int kLastMaskCode = 32;

// The quadratic warp of a mesh parameter: w = 0.5 leaves it straight.
double Warp(double t, double w) {
  // The ends stay put: t = 0 gives 0 and t = 1 gives 1. In between, w = 0.75 moves 0.5 to 0.625;
  // for w from 0 to 1 the curve does not turn back, so mesh rows keep their order.
  return (1 - 2 * w) * t * t + 2 * w * t;
}

}  // namespace

void SetImageRemapHooks(ImageRemapHooks hooks) {
  std::lock_guard l(gRemapLock);
  gRemap = std::move(hooks);
}

TnBackground::TnBackground() {
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) corners_[i][k] = kRestCorners[i][k];
  MatrixSetIdentity(tilt_);
}

TnBackground::~TnBackground() {
  if (remapInstance) {
    // A null request with the release code asks the hook to give up the instance; Draw does the
    // same once remapping is switched off.
    ImageRemapHooks hooks = RemapHooks();
    if (hooks.draw) hooks.draw(nullptr, remapInstance, kImageRemapRelease);
  }
}

void TnBackground::SetPosition(uint16_t x, uint16_t y, uint16_t) {
  rawX = x - kDmxCentre16;
  rawY = y - kDmxCentre16;
  const double range = VisualBackgroundPositionRange();
  // The centre code is set to exactly 0 so that rest does not depend on how the mapping rounds.
  posX = x == kDmxCentre16 ? 0.0 : TnMapValue16(x, -range, range);
  posY = y == kDmxCentre16 ? 0.0 : TnMapValue16(y, -range, range);
}

double TnBackground::EffectFactor() const {
  return std::max(sourceWidth, sourceHeight) / 2.0;
}

std::array<float, 3> TnBackground::HalfSize() const {
  return {static_cast<float>(sourceWidth / 2), static_cast<float>(sourceHeight / 2), 0};
}

void TnBackground::SetSourceSize(int width, int height) {
  sourceWidth = width;
  sourceHeight = height;
}

mglContext* TnBackground::DrawingContext() const {
  return renderRecord ? renderRecord->globalContext : nullptr;
}

void TnBackground::LegacyTransforms(const float* v) {
  mglContext* cx = renderRecord ? renderRecord->globalContext : nullptr;
  if (!cx) return;
  if (v) mglTranslatef(cx, v[0], v[1], v[2]);
  // Each step of draw order adds 0.005 to the depth: order 10 lies at -1998.95.
  mglTranslatef(cx, static_cast<float>(posX), static_cast<float>(posY),
                static_cast<float>(drawOrder * kDrawOrderDepth - kLegacyDepthBase));
  const double r = rotZ + spinZ;
  if (r != 0) mglRotateGL(cx, static_cast<float>(r), 0, 0, -1);
  mglScalef(cx, static_cast<float>(scaleX * overallScale), static_cast<float>(scaleY * overallScale),
            static_cast<float>(scaleZ * overallScale));
}

void TnBackground::Draw(ZeloRenderingPass* pass, zelo::TnMediaItem* media, const ZeloTextureSpec& spec,
                        bool forced) {
  const bool hasFrame = media && media->HasFrame();
  if (!hasFrame && zelo::DeathToTheWhite()) return;
  // forced overrides only the media's suppression; a missing frame or context can still end the
  // draw.
  if (!forced && media && media->IsOutputSuppressed()) return;
  mglContext* cx = pass ? pass->globalContext : nullptr;
  if (!cx) return;
  // A texture that holds the picture upside down is drawn only by the flat
  // quad itself; the remap and the object effects take the upright copy.
  drawn_ = spec;
  if (drawn_.flipped && (remapConfiguration != 0 || HasObjectEffects())) TnFrameBufferObject::Upright(&drawn_);
  texture = drawn_.texture;
  renderRecord = pass;
  const zelo::MixRect world = zelo::RenderWorldRect();
  mglScissor(cx, static_cast<int>(world.x), static_cast<int>(world.y), static_cast<int>(world.width),
             static_cast<int>(world.height));

  if (remapConfiguration != 0) {
    DrawRemap(pass, drawn_);
    AfterDraw();
    return;
  }
  if (remapInstance) {
    ImageRemapHooks hooks = RemapHooks();
    if (hooks.draw) hooks.draw(nullptr, remapInstance, kImageRemapRelease);
    remapInstance.reset();
  }

  mglMatrixMode(kMglProjection, cx);
  mglLoadMatrixf(ZeloGlobalProjectionMatrix(), kMglProjection, cx);
  mglMatrixMode(kMglTexture, cx);
  mglLoadIdentity(cx);
  SetSourceSize(static_cast<int>(drawn_.width), static_cast<int>(drawn_.height));
  mglSetTexture(drawn_.texture, 0, cx);
  UpdateSpin();

  mglMatrixMode(kMglModelView, cx);
  mglLoadIdentity(cx);
  // Positions are in units of the reference picture, so a mix half as wide as kReferenceWidth
  // halves the shift in x.
  double px = posX, py = posY;
  const std::shared_ptr<zelo::RenderMix>& mix = currentMix;
  if (mix) {
    const zelo::MixRect r = mix->rect();
    px *= r.width / kReferenceWidth;
    py *= r.height / kReferenceHeight;
    if (camera_centred) {
      // Centred on the mix: move by the mix's camera centre from the
      // surface's. Camera space has x as the surface has it and y upward,
      // while the surface's y grows downward.
      const zelo::MixPoint c = mix->camCentre();
      std::shared_ptr<zelo::RenderMix> surface = zelo::RenderMixAtIndex(0);
      const zelo::MixPoint g = surface ? surface->camCentre() : zelo::MixPoint{};
      px += c.x - g.x;
      py -= c.y - g.y;
    }
  }
  double sx = scaleX, sy = scaleY;
  // Fitting divides by the source size, so it is skipped while either side is 0 or no mix is set.
  if (fit_mode != kFitNone && mix && sourceWidth > 0 && sourceHeight > 0) {
    const zelo::MixRect b = fit_to_mix ? mix->rect() : mix->mixCamBounds();
    const double w = sourceWidth, h = sourceHeight;
    switch (fit_mode) {
      case kFitHeight:
        sx *= b.height / h;
        sy *= b.height / h;
        break;
      case kFitWidth:
        sx *= b.width / w;
        sy *= b.width / w;
        break;
      case kFitStretch:
        sx *= b.width / w;
        sy *= b.height / h;
        break;
      case kFitInside: {
        // Fits by height unless the width would then overflow. A 2000 x 1000 picture in a 1000 x
        // 1000 box with scaleX 1 has k = 1 and would be 2000 wide, so f = 0.5 and it is drawn 1000
        // x 500.
        const double k = b.height / h;
        const double f = b.width < w * k * scaleX ? b.width / w : k;
        sx *= f;
        sy *= f;
        break;
      }
      default:
        break;
    }
  }
  mglTranslatef(cx, static_cast<float>(px), static_cast<float>(py), 0);
  if (fit_to_mix && mix) mglRotateGL(cx, -mix->mixRotation(), 0, 0, 1);
  const double r = rotZ + spinZ;
  if (r != 0) mglRotateGL(cx, static_cast<float>(-r), 0, 0, 1);

  ApplyColour(cx);
  mglScalef(cx, static_cast<float>(sx * overallScale), static_cast<float>(sy * overallScale),
            static_cast<float>(overallScale * scaleZ));
  double zoom = media ? media->GetPlaySpeedFactor(0) : 1.0;
  // A factor of 0 would squeeze the quad to no width.
  if (zoom == 0) zoom = 1;
  if (zoom != 1) mglScalef(cx, static_cast<float>(zoom), 1, 1);

  // Tilt: a perspective view of the quad's corners turned about y, then x.
  const double tx = rotX + spinX, ty = rotY + spinY;
  // The mesh depends on the tilt but not on position, scale or rotation, which go through the
  // matrices; only a new tilt calls for a refill.
  if (tx != tiltX || ty != tiltY) meshDirty = true;
  tiltX = tx;
  tiltY = ty;
  if (tx != 0 || ty != 0) {
    ZeloMat4 t = MatrixIdentity();
    t.m[2 * 4 + 3] = kPerspectiveDepth / perspectiveFactor;  // w += 0.3 z / factor
    t.m[3 * 4 + 2] = -1;                                     // z -= w
    if (ty != 0) t = MatrixMultiply(t, MatrixRotation(static_cast<float>(DegreesToRadians(ty)), 0, 1, 0));
    if (tx != 0) t = MatrixMultiply(t, MatrixRotation(static_cast<float>(DegreesToRadians(tx)), 1, 0, 0));
    std::memcpy(tilt_, t.m, sizeof tilt_);
    for (int i = 0; i < 4; ++i) {
      float out[4];
      for (int row = 0; row < 4; ++row) {
        out[row] = 0;
        for (int c = 0; c < 4; ++c) out[row] += t.m[c * 4 + row] * kRestCorners[i][c];
      }
      // Dividing by w makes the perspective: a corner with w = 1.15 shrinks to about 0.87 of its x
      // and y. A w of 0 is taken as 1 to avoid the division by zero.
      const float w = out[3] != 0 ? out[3] : 1.0f;
      corners_[i] = {out[0] / w, out[1] / w, out[2] / w, 1};
    }
    sinX = std::sin(DegreesToRadians(tx));
    cosX = std::cos(DegreesToRadians(tx));
    sinY = std::sin(DegreesToRadians(ty));
    cosY = std::cos(DegreesToRadians(ty));
  } else {
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) corners_[i][k] = kRestCorners[i][k];
    sinX = sinY = 0;
    cosX = cosY = 1;
  }

  ApplyMask(cx);
  // A result of 1 skips the mesh, but the state resets below still have to run.
  if (ResetForDraw(true) != 1) DrawMesh(cx);
  // The mask's colour-write and stencil state belong to this draw only.
  mglColorWritesOff(false, cx);
  mglStencil(0, 0, cx);
  mglSetAlphaThreshold(cx, 0);
  AfterDraw();
}

bool TnBackground::HasObjectEffects() const {
  for (const TnEffect& e : effects)
    if (e.is3DOnly()) return true;
  return false;
}

// Codes 1 to 32 form four groups of eight, and codes eight apart share a reference value from 1 to
// 8. Code 1 writes the mask with reference 2, and codes 17 and 25 draw inside and outside that
// same mask; code 8 has reference 1. Codes outside 1 to 32 switch masking off.
void TnBackground::ApplyMask(mglContext* cx) {
  const int c = maskCode;
  if (c <= 0 || c > kLastMaskCode) {
    mglStencil(0, c > kLastMaskCode ? (c % kMaskGroupSize) + 1 : 0, cx);
    mglColorWritesOff(false, cx);
    mglSetAlphaThreshold(cx, 0);
    return;
  }
  const int group = (c - 1) / kMaskGroupSize;
  const int ref = (c % kMaskGroupSize) + 1;
  switch (group) {
    case 0:  // write the mask only
      mglStencil(1, ref, cx);
      mglColorWritesOff(true, cx);
      mglSetAlphaThreshold(cx, kMaskAlphaThreshold);
      break;
    case 1:  // draw and write the mask
      mglStencil(1, ref, cx);
      mglColorWritesOff(false, cx);
      mglSetAlphaThreshold(cx, kMaskAlphaThreshold);
      break;
    default:  // draw where the mask is (2) or is not (3)
      mglStencil(group, ref, cx);
      mglColorWritesOff(false, cx);
      mglSetAlphaThreshold(cx, 0);
      break;
  }
}

// Spreads a grid between the four corners. Every vertex has w = 1, so the rasteriser adds no
// perspective of its own; instead the positions are warped while s and t stay evenly spaced, which
// crowds the picture towards one side.
void TnBackground::FillMesh() {
  std::vector<MglVertex> v(kTiltMeshVertices);
  const bool warpT = tiltX != 0, warpU = tiltY != 0;
  // Turns the sine into a warp weight from 0 to 1, with no tilt at 0.5. A tiltX of 30 degrees has
  // sine 0.5 and gives 0.75, so the middle row moves from 0.5 to 0.625.
  const double a = std::clamp((sinX + 1) / 2, 0.0, 1.0);
  const double b = std::clamp((1 - sinY) / 2, 0.0, 1.0);
  for (int i = 0; i < kTiltMeshSide; ++i) {
    const double t = static_cast<double>(i) / kTiltMeshCells;
    const double tw = warpT ? Warp(t, a) : t;
    for (int j = 0; j < kTiltMeshSide; ++j) {
      const double u = static_cast<double>(j) / kTiltMeshCells;
      const double uw = warpU ? Warp(u, b) : u;
      double left[2], right[2];
      for (int k = 0; k < 2; ++k) {
        left[k] = corners_[0][k] + tw * (corners_[3][k] - corners_[0][k]);
        right[k] = corners_[1][k] + tw * (corners_[2][k] - corners_[1][k]);
      }
      MglVertex& out = v[i * kTiltMeshSide + j];
      out = {};
      out.x = static_cast<float>(left[0] + uw * (right[0] - left[0]));
      out.y = static_cast<float>(left[1] + uw * (right[1] - left[1]));
      out.z = 0;
      out.w = 1;
      // Texel row 0 is the picture's bottom; the mesh's first row is its top.
      out.s = static_cast<float>(u);
      out.t = static_cast<float>(1 - t);
    }
  }
  std::vector<uint32_t> indices;
  indices.reserve(kTiltMeshCells * kTiltMeshCells * 6 + 6);
  for (int i = 0; i < kTiltMeshCells; ++i) {
    for (int j = 0; j < kTiltMeshCells; ++j) {
      // p is the cell's corner in row i and q the vertex below it in row i + 1; the two triangles
      // share the edge from p + 1 to q.
      const uint32_t p = static_cast<uint32_t>(i * kTiltMeshSide + j);
      const uint32_t q = p + kTiltMeshSide;
      indices.insert(indices.end(), {p, p + 1, q, p + 1, q + 1, q});
    }
  }
  // After the cells, the mesh's outer corners as one cell: an untilted mesh
  // is a plain rectangle, and its two triangles cover the same pixels as
  // the 512 of the grid for much less setup and binning.
  const uint32_t last = kTiltMeshCells, bottom = kTiltMeshCells * kTiltMeshSide;
  indices.insert(indices.end(), {0, last, bottom, last, bottom + last, bottom});
  mesh_->loadWithVertexType(0, v.data(), kTiltMeshVertices, indices.data(),
                            static_cast<uint32_t>(indices.size()));
  // Tells DrawMesh that the single outer cell may stand in for the grid; a warped mesh needs every
  // cell.
  meshFlat_ = !warpT && !warpU;
  meshDirty = false;
}

void TnBackground::DrawMesh(mglContext* cx) {
  if (!cx) return;
  mglSetTexture(texture, 0, cx);
  if (!mesh_) {
    mesh_ = std::make_unique<ZeloVertexBuffer>();
    meshDirty = true;
  }
  if (meshDirty) FillMesh();

  ClipToMix(cx);

  // The flip flag describes drawn_.texture only; if texture has become another one, it must not be
  // turned.
  const bool flipped = drawn_.flipped && drawn_.texture == texture;
  auto textureMatrix = [&](bool turned) {
    // Scales s and t from 0 to 1 up to texels. When turned, t becomes height - t * height: at
    // height 1080 the mesh's first row, with t = 1, reads texel row 0.
    mglMatrixMode(kMglTexture, cx);
    mglLoadIdentity(cx);
    if (turned) {
      // Row 0 of the texture is the picture's top.
      mglTranslatef(cx, 0, static_cast<float>(sourceHeight), 0);
      mglScalef(cx, static_cast<float>(sourceWidth), -static_cast<float>(sourceHeight), 1);
    } else {
      mglScalef(cx, static_cast<float>(sourceWidth), static_cast<float>(sourceHeight), 1);
    }
  };
  textureMatrix(flipped);
  mglMatrixMode(kMglModelView, cx);
  // The corners at rest span -1 to 1, so half the source size makes the quad as large as the
  // picture before the scales set in Draw.
  mglScalef(cx, static_cast<float>(sourceWidth / 2.0), static_cast<float>(sourceHeight / 2.0), 1);

  cx->blendMode = meshBlendingMode & 0xF;
  constexpr uint32_t kCellIndices = kTiltMeshCells * kTiltMeshCells * 6;
  // The six indices of the outer cell sit behind the grid's and must not be drawn along with it.
  // The offset counts bytes, hence 4 for each 32-bit index.
  uint32_t count = std::min(mesh_->indexcnt, kCellIndices), offset = mesh_->indexbase;
  if (meshFlat_ && mesh_->indexcnt == kCellIndices + 6) {
    count = 6;
    offset = mesh_->indexbase + kCellIndices * 4;
  }
  // The turned texture gives the copy's pixels only where each pixel takes
  // one texel whole; anywhere else filtering would mix other neighbours.
  if (flipped && !mglDrawSamplesTexelCentres(cx, count, offset, mesh_->buffer)) {
    // Upright changes drawn_, so the texture, its binding and the texture matrix must follow
    // together, or the picture would be turned twice.
    TnFrameBufferObject::Upright(&drawn_);
    texture = drawn_.texture;
    mglSetTexture(texture, 0, cx);
    textureMatrix(false);
    mglMatrixMode(kMglModelView, cx);
  }
  mglDrawIndexed(cx, count, offset, mesh_->buffer, zelo::gpu::PrimitiveType::Triangle);
  ClipEnd(cx);
}

void TnBackground::DrawRemap(ZeloRenderingPass* pass, const ZeloTextureSpec& spec) {
  ImageRemapHooks hooks = RemapHooks();
  if (!hooks.dataSourceReady || !hooks.draw) return;  // no image remap: nothing drawn
  // Until the data source is ready the layer stays undrawn; each such frame repeats the request.
  if (!hooks.dataSourceReady()) {
    if (hooks.requestDataSource) hooks.requestDataSource();
    return;
  }
  UpdateSpin();
  ImageRemapRequest request;
  // Configuration 0 means no remap here, so 1 becomes the hook's index 0.
  request.configuration = remapConfiguration - 1;
  request.layerCode = drawOrder + 2;
  // Points into spec, and the request itself is a local, so neither may be kept beyond the draw
  // call.
  request.texture = &spec.texture;
  request.width = spec.width;
  request.height = spec.height;
  request.offsetX = static_cast<float>(rawX / 4.0);
  request.offsetY = static_cast<float>(rawY / 4.0);
  request.zoom = static_cast<float>(overallScale);
  request.scaleX = static_cast<float>(scaleX);
  request.scaleY = static_cast<float>(scaleY);
  request.rotation = static_cast<float>(rotZ);
  request.spin = static_cast<float>(spinZ);
  request.world = zelo::RenderWorldRect();
  request.targetWidth = request.world.width;
  request.targetHeight = request.world.height;
  request.projection = zelo::MixProjection(currentMix, true);
  request.blendingMode = meshBlendingMode & 0xF;
  request.context = pass->globalContext;
  request.baseProjection = ZeloGlobalProjectionMatrix();
  request.object = this;
  request.pass = pass;
  ApplyColour(pass->globalContext);
  request.colour[0] = static_cast<float>(drawnR);
  request.colour[1] = static_cast<float>(drawnG);
  request.colour[2] = static_cast<float>(drawnB);
  request.colour[3] = static_cast<float>(drawnLevel);
  // Compares with the level of the previous remap draw, so lastLevel may be updated only after
  // this line.
  request.levelChanged = drawnLevel != lastLevel || (transitionActive && transitionType > 250);
  lastLevel = drawnLevel;
  // A "Strobe" effect that answers 1 drops this frame's draw; lastLevel is already updated by
  // then, and Draw still calls AfterDraw.
  for (TnEffect& e : effects) {
    // Object effects load as 3D-only slots; their name is the plug-in's.
    if (e.is3DOnly() && std::strncmp(e.DisplayName(), "Strobe", 6) == 0 && e.Apply3DEffect(this, 1.0f) == 1)
      return;
  }
  hooks.draw(&request, remapInstance, kImageRemapDraw);
}
