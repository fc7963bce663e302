// Drawing the 3D objects: transforms, controls, upload, lights, the draw
// itself and the grid lines; and the shutter mesh of the output masters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "control/DmxInputStore.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "media/MaskTexture.h"
#include "media/ModelInfo.h"
#include "render/gpu/MTLImage.h"
#include "render/mgl/MglContext.h"
#include "render/mgl/VertexBuffer.h"
#include "render/objects/Maths.h"
#include "render/objects/MixCamera.h"
#include "render/objects/RenderMixes.h"
#include "render/objects/TrackingLocation.h"
#include "render/objects/VertexArrayImage.h"
#include "render/objects/Zelo3DObject.h"
#include "render/scene/CustomLights.h"
#include "render/scene/RenderingPass.h"

namespace zelo {

namespace {

// Multiplied into the projection for vertex-array models whose vertices have two dimensions,
// unless they are placed in pixel space.
constexpr float kFlatArrayProjectionScale = 0.637f;
// Depth shift per instance, as a fraction of the eye distance. At eye distance 10, instance 3
// moves 10 * 3 * 0.0001 = 0.003 along the eye direction.
constexpr double kInstanceDepthStep = 0.0001;
constexpr int32_t kShutterShader = 0x40000;
// Storage for the larger of the two shutter meshes. The iris needs 3 rings * 64 = 192 vertices and
// 260 indices, the blades 24 vertices and 46 indices, so a mode change rewrites the arrays in
// place without resizing.
constexpr size_t kShutterVertices = 192;
constexpr size_t kShutterIndices = 288;
constexpr int kIrisSteps = 64;
constexpr double kIrisStep = 0.0981747704246875;  // 2 pi / 64
constexpr float kShutterOuter = 4.0f;
constexpr float kIrisEdge = 0.5f, kIrisSoft = 0.45f;
constexpr float kIrisScale = 1.414f, kIrisEllipse = 1.1f;
constexpr int kLastEllipseSubMode = 4;
constexpr float kShutterProfileSize = 256;
// One triangle strip through all four blades and then their soft edges. Repeated indices such as
// 3, 3, 4, 4 produce triangles of zero area, which carry the strip from one quad to the next
// without drawing anything between them.
constexpr uint32_t kBladeStrip[46] = {0,  2,  1,  3,  3,  4,  4,  5,  6,  7,  7,  8,  8,  10, 9,  11,
                                      11, 13, 13, 12, 15, 14, 14, 2,  2,  16, 3,  17, 17, 18, 4,  18,
                                      5,  19, 19, 21, 21, 9,  20, 8,  8,  13, 13, 22, 15, 23};
constexpr int kBladeVertices = 24;

// The members of groups being drawn on this thread, so a group that holds
// itself (through others) is drawn once.
thread_local std::vector<const Zelo3DObject*> tDrawChain;

// Changes the selected matrix of the context in place, so successive calls accumulate. The
// operation added last acts on the vertex first, which is why the transforms below read from the
// outermost step to the innermost. A mode without a matrix is ignored.
void Multiply(mglContext* cx, int mode, const ZeloMat4& by) {
  float* m = mglMatrixPointer(mode, cx);
  if (!m) return;
  ZeloMatrixMultiply(m, m, by.m);
}

void Translate(mglContext* cx, int mode, double x, double y, double z) {
  Multiply(cx, mode, MatrixTranslation(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
}
void Scale(mglContext* cx, int mode, double x, double y, double z) {
  Multiply(cx, mode, MatrixScale(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
}
// Degrees about an axis; nothing about a zero axis.
void Rotate(mglContext* cx, int mode, double degrees, double x, double y, double z) {
  if (degrees == 0 || (x == 0 && y == 0 && z == 0)) return;
  Multiply(cx, mode,
           MatrixRotation(static_cast<float>(DegreesToRadians(degrees)), static_cast<float>(x),
                          static_cast<float>(y), static_cast<float>(z)));
}

// The mask hands out its image as an untyped pointer. The cast is unchecked, so the pointer must
// hold a ZeloMTLImageWrapper. An empty image or wrapper gives a null texture.
gpu::TexturePtr MaskGpuTexture(const std::shared_ptr<void>& image) {
  auto wrapper = std::static_pointer_cast<ZeloMTLImageWrapper>(image);
  ZeloMTLImage* im = wrapper ? wrapper->mtlImage() : nullptr;
  return im ? im->texture : nullptr;
}

}  // namespace

void Zelo3DObject::enableCustomLighting(bool on) {
  EnableCustomLighting(on);
}

// Draws a group by calling drawWithRenderPass on its members, which may be groups themselves. If A
// holds B and B holds A, the loop of B finds A in the chain and skips it, which ends the
// recursion. The entry is popped at the end, so the same group can be drawn again later in the
// frame. The local list holds shared pointers, so the members stay alive during the loop.
bool Zelo3DObject::drawMembers(mglContextProgress* pass, ModelDrawRecord* record, bool clearTexture) {
  tDrawChain.push_back(this);
  const std::vector<std::shared_ptr<Zelo3DObject>> members = multimodels();
  for (size_t i = 0; i < members.size(); ++i) {
    Zelo3DObject* m = members[i].get();
    if (std::find(tDrawChain.begin(), tDrawChain.end(), m) != tDrawChain.end()) continue;
    ModelDrawRecord copy;
    // Each member gets its own copy because drawWithRenderPass writes the member's forced fixed
    // and depth settings into the record. Sharing one record would pass them on to the next
    // member.
    if (record) copy = *record;
    // The texture is shared by the members, so the request to clear it goes along with the last
    // one only.
    m->drawWithRenderPass(pass, record ? &copy : nullptr, clearTexture && i + 1 == members.size());
  }
  tDrawChain.pop_back();
  return true;
}

// Draws with a record for models, or without one for shutters, which use the matrices already in
// the context. The early returns come before any matrix is touched. After them, every path reaches
// the restore at the end, so a new early return further down would leak this object's transforms
// into the next draw.
bool Zelo3DObject::drawWithRenderPass(mglContextProgress* pass, ModelDrawRecord* rec, bool clearTexture) {
  if (!pass) {
    LogLine("ERROR: Zelo3DObject called without mglContextProgressRef");
    return false;
  }
  // Until its configuration is done the object belongs to its job.
  if (!initDone()) return false;
  // Taking and clearing the flag in one step means a rescan requested while the info is loading is
  // kept for the next draw.
  if (rescanInfo_.exchange(false)) loadModelInfo(true);
  if (topoType_ == kTopoMultiModel) return drawMembers(pass, rec, clearTexture);
  mglContext* cx = pass->context;
  if (!cx || !canRender_ || vertexCount_ == 0 || indexCount_ == 0) return false;
  if (vignette_ && !vignette_->valid()) return false;

  // The matrix operations need a current matrix.
  if (!cx->currentMatrix) mglMatrixMode(kMglModelView, cx);
  // The code below loads and multiplies these four matrices in place, so their values and the
  // current mode are kept here for the restore at the end.
  float saved[4][16];
  static constexpr int kModes[4] = {kMglProjection, kMglView, kMglModelView, kMglTexture};
  for (int k = 0; k < 4; ++k) mglGetMatrix(kModes[k], saved[k], cx);
  const int savedMode = cx->matrixMode;

  // The rotation is applied inside the translation, so the shutter turns about its own position
  // and not about the centre of the output.
  if (!rec && isShutterObject_) {
    Translate(cx, kMglProjection, shutterPosition.x, shutterPosition.y, 0);
    Rotate(cx, kMglProjection, -shutterRotation_, 0, 0, 1);
  }
  if (rec) {
    // The forced settings have three states: true and false override the record, and anything else
    // leaves the caller's value. This must precede the reading of fixed below, which selects both
    // the model and the texture transform.
    if (forceFixed_ == kTrue) rec->fixed = 1;
    if (forceFixed_ == kFalse) rec->fixed = 0;
    // "no_depth" true turns the depth test off.
    if (forceNoDepth_ == kTrue) rec->depth = 0;
    if (forceNoDepth_ == kFalse) rec->depth = 1;
    const bool fixed = rec->fixed != 0;

    bool loaded = false;
    // The camera is chosen in this order: pixel space, the object's own matrices, then those of
    // the record. If none is available, the matrices already in the context stay in use. Pixel
    // space with an empty world rectangle falls through, which also avoids a division by zero.
    if (pixelSpace_ && rec->mix) {
      const MixRect world = RenderWorldRect();
      const MixRect r = rec->mix->rect();
      const double W = world.width, H = world.height;
      if (W > 0 && H > 0) {
        // Pixel coordinates become clip coordinates. With a world 1920 wide and a mix at x = 0,
        // model x = 0 gives (0 - 960) * 2 / 1920 = -1 and x = 1920 gives +1.
        ZeloMat4 p = MatrixMultiply(MatrixScale(static_cast<float>(2 / W), static_cast<float>(-2 / H), 1),
                                    MatrixTranslation(static_cast<float>(r.x - W / 2), static_cast<float>(H / 2 - r.y), 0));
        mglLoadMatrixf(p.m, kMglProjection, cx);
        const ZeloMat4 identity = MatrixIdentity();
        mglLoadMatrixf(identity.m, kMglView, cx);
        loaded = true;
      }
    }
    if (!loaded && projectionMatrix3D_ && viewMatrix3D_) {
      // The object's matrices depend on the global surface, so they are recomputed when its
      // generation has moved on. The pointers are tested again afterwards because the computation
      // may leave them empty.
      if (RenderGlobalSurfaceGeneration() != worldChanged_) computeCamera(modelInfo());
      if (projectionMatrix3D_ && viewMatrix3D_) {
        mglLoadMatrixf(projectionMatrix3D_->matrix.m, kMglProjection, cx);
        mglLoadMatrixf(viewMatrix3D_->matrix.m, kMglView, cx);
        loaded = true;
      }
    }
    if (!loaded && rec->camera && rec->view) {
      mglLoadMatrixf(rec->camera->matrix.m, kMglProjection, cx);
      mglLoadMatrixf(rec->view->matrix.m, kMglView, cx);
      loaded = true;
    }
    if (modelType_ == kModelVertexArray && !pixelSpace_ && vDimension_ == 2)
      Scale(cx, kMglProjection, kFlatArrayProjectionScale, kFlatArrayProjectionScale, kFlatArrayProjectionScale);

    // Model transform.
    if (!rec->keepModelTransform) {
      const ZeloMat4 identity = MatrixIdentity();
      mglLoadMatrixf(identity.m, kMglModelView, cx);
    }
    if (rec->instance != 0 && rec->camera && rec->depthOffset) {
      // Moves instances apart along the eye direction so that coplanar copies get different
      // depths. The step grows with the eye distance, and distances below 1 count as 1 so that it
      // does not vanish close to the object.
      const double k = std::max(1.0f, rec->camera->eyeDistance) * rec->instance * kInstanceDepthStep;
      Translate(cx, kMglModelView, rec->camera->eyeDirection[0] * k, rec->camera->eyeDirection[1] * k,
                rec->camera->eyeDirection[2] * k);
    }
    // An object that is not fixed is itself moved by the record. For a fixed one the geometry
    // stays put and the same translation, rotation and scale go into the texture matrix below.
    if (!fixed) {
      Translate(cx, kMglModelView, rec->translation[0], rec->translation[1], rec->translation[2]);
      // Vertices are scaled first, then turned about z, y and x, and finally translated.
      // Exchanging these calls changes the result for combined rotations.
      Rotate(cx, kMglModelView, -rec->rotation[0], 1, 0, 0);
      Rotate(cx, kMglModelView, -rec->rotation[1], 0, 1, 0);
      Rotate(cx, kMglModelView, -rec->rotation[2], 0, 0, 1);
      Scale(cx, kMglModelView, rec->scale * rec->scaleXYZ[0], rec->scale * rec->scaleXYZ[1],
            rec->scale * rec->scaleXYZ[2]);
    }

    // Texture transform: texture coordinates in texels of the layer picture.
    if (rec->texturePresent) {
      const double W = rec->textureWidth, H = rec->textureHeight;
      const double hw = W / 2, hh = H / 2;
      const double z = rec->zoom == 0 ? 1 : rec->zoom;
      const ZeloMat4 identity = MatrixIdentity();
      mglLoadMatrixf(identity.m, kMglTexture, cx);
      // Layer pictures keep their bottom row first; the texture space of the
      // surfaces has the picture's top row at t = 0.
      Translate(cx, kMglTexture, 0, H, 0);
      // Together with the translation above, this maps t to H - t in texels. With H = 1080, a
      // coordinate of 0.25 becomes 270 through the last scale below and then 1080 - 270 = 810.
      Scale(cx, kMglTexture, 1, -1, 1);
      if (fixed) {
        // The texture gets the inverse scale: an object scale of 2 samples half as many texels, so
        // the picture looks twice as large. A product of zero is replaced by 1 to avoid the
        // division. The zoom acts on the horizontal axis only.
        const double kx = rec->scaleXYZ[0] * rec->scale * z, ky = rec->scale * rec->scaleXYZ[1];
        Translate(cx, kMglTexture, hw, hh, 0);
        Rotate(cx, kMglTexture, rec->rotation[2], 0, 0, 1);
        Scale(cx, kMglTexture, kx != 0 ? 1 / kx : 1, ky != 0 ? 1 / ky : 1, 1);
        // The translation is a fraction of the picture. With W = 1920, a value of 0.1 shifts the
        // sampling by -192 texels, so the picture moves the opposite way. The half sizes make
        // rotation and scale act about the picture's centre.
        Translate(cx, kMglTexture, -hw - W * rec->translation[0], -hh - H * rec->translation[1], 0);
      } else if (z != 1) {
        Translate(cx, kMglTexture, hw, hh, 0);
        Scale(cx, kMglTexture, 1 / z, 1, 1);
        Translate(cx, kMglTexture, -hw, -hh, 0);
      }
      // Derives texture coordinates from the array's size while keeping the picture's proportions.
      // For a 4 by 4 array and a 1920 by 1080 picture, r = 0.5625, so sx = 0.140625 and sy = 0.25.
      // After the scale by W and H, both axes cover 270 texels per unit, centred on the picture.
      if (genTex_ && vtxaSizeX_ > 0 && vtxaSizeY_ > 0 && W > 0 && H > 0) {
        double sx = 1 / vtxaSizeX_, sy = 1 / vtxaSizeY_;
        const double r = (vtxaSizeX_ / W) / (vtxaSizeY_ / H);
        if (r > 1) {
          sy /= r;
        } else {
          sx *= r;
        }
        Translate(cx, kMglTexture, hw, hh, 0);
        Scale(cx, kMglTexture, sx, sy, 1);
      }
      Scale(cx, kMglTexture, W, H, 1);
    }
  }

  // Runs after the matrices are loaded, because controls multiply onto them, and before the upload
  // check, because vertex controls may change the mesh for this very draw.
  applyControls(cx, rec);
  if (vBufferNeedsUpdate_) updateVertexArray();

  if (ZeloVertexBuffer* vb = vBuffer_.get(); vb && vb->buffer) {
    gpu::TexturePtr vx, vy;
    // Both vignette textures are set even when null, so an object without a mask does not pick up
    // one set earlier.
    if (vignette_) {
      vx = MaskGpuTexture(vignette_->mtl_texture_x());
      if (vignette_->x_y_mode()) vy = MaskGpuTexture(vignette_->mtl_texture_y());
    }
    mglSetVignetteTexture(vx, cx);
    mglSetVignetteYTexture(vy, cx);
    if (rec) {
      vb->use_depth = rec->depth != 0;
      vb->blendingMode = rec->blendingMode;
    } else {
      vb->use_depth = false;
    }
    vb->shader = (!rec && isShutterObject_) ? kShutterShader : 0;
    // Lighting is decided anew for each object. It needs a media number, and is refused for vertex
    // arrays of the kGlV2F type, for objects forced emissive and when the models_emissive
    // preference is set.
    const bool lit = mediaNum_ != 0 && !(modelType_ == kModelVertexArray && arrayType_ == kGlV2F) &&
                     forceEmissive_ != kTrue && GetIntPref("models_emissive") == 0;
    enableCustomLighting(lit);
    float diffuse[20], ambient[20], direction[20];
    CustomLightArrays(diffuse, ambient, direction);
    mglSetLights(diffuse, ambient, direction, CustomLights()[0].enabled ? 1 : 0, cx);
    // A flat grid looks the same when drawn as one cell, so the buffer is pointed at the four
    // extra indices for this draw. The base and count are put back so that the buffer keeps
    // describing the whole mesh.
    if (flatGrid_) {
      const uint32_t base = vb->indexbase, count = vb->indexcnt;
      vb->indexbase = flatIndexBase_;
      vb->indexcnt = 4;
      mglDrawVertexBufferElements(vb, cx);
      vb->indexbase = base;
      vb->indexcnt = count;
    } else {
      mglDrawVertexBufferElements(vb, cx);
    }
    mglSetVignetteTexture(nullptr, cx);
    mglSetVignetteYTexture(nullptr, cx);
    if (clearTexture) mglSetTexture(nullptr, 0, cx);
    if (rec && rec->showGrid && vb->gridcnt != 0) {
      static const renderColours kWhite = {{1, 1, 1, 1}, {0, 0, 0, 0}, 0, 1};
      mglSetColorTransform(&kWhite, cx);
      mglDrawVertexBufferGrid(vb, cx);
    }
  }

  for (int k = 0; k < 4; ++k) mglLoadMatrixf(saved[k], kModes[k], cx);
  mglMatrixMode(savedMode, cx);
  return true;
}

// Turns each control into three numbers, taken from a tracked location, a constant or DMX input,
// and applies them to a matrix, the colour or a corner. A control whose source is not available is
// skipped without affecting the others. Matrix controls accumulate, so their order in the list
// matters.
void Zelo3DObject::applyControls(mglContext* cx, const ModelDrawRecord* rec) {
  if (controls_.empty()) return;
  const uint64_t t = rec ? rec->frameTime : 0;
  const int32_t n = rec ? rec->instance : 0;
  bool rebuild = false;
  for (const ObjectControl& c : controls_) {
    double v[3] = {0, 0, 0};
    // A location takes precedence over the source kind. Calculation 1 blends two locations: values
    // 2 and 6 with a parameter of 0.25 give 3. Both locations must be valid for that.
    if (c.location != 0) {
      const TrackedLocation first = ZeloTrackingLocation(c.location, t);
      if (!first.valid || c.calculation == 2) continue;
      if (c.calculation == 1) {
        const TrackedLocation second = ZeloTrackingLocation(c.location2, t);
        if (!second.valid) continue;
        for (int i = 0; i < 3; ++i)
          v[i] = first.evaluated[i] + (second.evaluated[i] - first.evaluated[i]) * c.calculationParameter;
      } else {
        for (int i = 0; i < 3; ++i) v[i] = first.evaluated[i];
      }
    } else if (c.sourceKind == kObjectSourceConst) {
      // With a constant 1, the scale, vector and origin alone determine the result.
      v[0] = v[1] = v[2] = 1;
    } else if (c.sourceKind == kObjectSourceDmx) {
      double s = 1;
      if (c.valueType != kValueConst) {
        int64_t channel = c.address;
        // Gives instances their own channels. With address 10 and stride 16, instance 6 reads at
        // 10 + (6 / 2 - 1) * 16 = 42. The 64-bit sum lets the range check below see large values
        // without wrapping.
        if (n != 0 && c.stride != 0) channel += static_cast<int64_t>(n / 2 - 1) * c.stride;
        const uint8_t* u = DmxInputUniverse(c.universe, ModelControlDmxProtocol(), nullptr, nullptr, nullptr);
        // Every byte the value reads must lie in channels 1 to 512.
        if (!u || channel < 0 || channel > 511 ||
            !ReadModelControlValue(u, static_cast<int>(channel), c.valueType, v))
          continue;
        s = v[0];
      }
      // A kValueO48 value keeps its three separate components and skips both clamp and offset.
      // Other types spread one number over all three. The offset comes after the clamp and may
      // leave the range: 0.9 with a maximum of 0.5 and an offset of 0.2 gives 0.7.
      if (c.valueType != kValueO48) {
        s = std::max(c.min, std::min(c.max, s)) + c.offset;
        v[0] = v[1] = v[2] = s;
      }
    } else {
      continue;
    }
    const double x = v[0] * c.scale, y = v[1] * c.scale, z = v[2] * c.scale;
    const float* o = c.origin;
    const float* d = c.vector;
    switch (c.parameter) {
      case kObjectParamPosition:
        Translate(cx, kMglModelView, o[0] + x * d[0], o[1] + y * d[1], o[2] + z * d[2]);
        break;
      case kObjectParamRotation: {
        // The origin is the pivot: it is moved to zero for the rotation and back afterwards. The
        // angle comes from the first component alone.
        const bool moved = o[0] != 0 || o[1] != 0 || o[2] != 0;
        if (moved) Translate(cx, kMglModelView, o[0], o[1], o[2]);
        Rotate(cx, kMglModelView, -x, d[0], d[1], d[2]);
        if (moved) Translate(cx, kMglModelView, -o[0], -o[1], -o[2]);
        break;
      }
      case kObjectParamTexPosition: {
        // The control gives texels, but the texture matrix already ends in a scale by W and H.
        // Dividing here cancels that: 96 texels of 1920 become 0.05, which the matrix turns back
        // into 96.
        const double W = rec ? rec->textureWidth : 0, H = rec ? rec->textureHeight : 0;
        // Without a texture size there is no texture to move.
        if (W > 0 && H > 0) Translate(cx, kMglTexture, (x * d[0] + o[0]) / W, (y * d[1] + o[1]) / H, 0);
        break;
      }
      case kObjectParamOpacity:
      case kObjectParamIntensity: {
        if (!rec) break;
        // The six terms add up to one factor, clamped to 0 to 1 and multiplied by the record's
        // opacity. Opacity writes it to all four components, while intensity dims the colour and
        // keeps the record's alpha. Each control starts from the record again, so several of them
        // do not multiply.
        const double sum = o[0] + o[1] + o[2] + x * d[0] + y * d[1] + z * d[2];
        const float a = static_cast<float>(std::clamp(sum, 0.0, 1.0) * rec->opacity);
        if (c.parameter == kObjectParamOpacity) {
          mglColor4f(cx, a, a, a, a);
        } else {
          mglColor4f(cx, a, a, a, rec->opacity);
        }
        break;
      }
      case kObjectParamVertex: {
        // A quad exposes four corners, a triangle list all its input corners, and other topologies
        // none, so the index check rejects every index for them.
        const size_t limit = topoType_ == kTopoQuad ? 4 : topoType_ == kTopoTriangles ? inputCorners_.size() : 0;
        if (c.index < 0 || static_cast<size_t>(c.index) >= std::min(limit, inputCorners_.size())) break;
        ObjVertex& corner = inputCorners_[static_cast<size_t>(c.index)];
        const float nx = static_cast<float>(x * d[0] + o[0]), ny = static_cast<float>(y * d[1] + o[1]),
                    nz = static_cast<float>(z * d[2] + o[2]);
        // Comparing first avoids rebuilding the mesh on frames where the control has not moved the
        // corner.
        if (corner.x != nx || corner.y != ny || corner.z != nz) {
          corner.x = nx;
          corner.y = ny;
          corner.z = nz;
          rebuild = true;
        }
        break;
      }
      default:  // eye position: parsed, nothing applied
        break;
    }
  }
  // Done once after the loop, so moving all four corners of a quad costs one rebuild.
  if (rebuild) {
    if (topoType_ == kTopoQuad) {
      buildGrid();
    } else {
      buildTriangles();
    }
    markForUpload();
  }
}

// Tests whether position and both coordinate pairs vary linearly over the whole grid. The first
// vertex and the far ends of the first row and column predict every other vertex. With C = 4 and R
// = 2 these are vertices 0, 4 and 10 of 15. Empty grids are refused first, since C and R are
// divisors below.
bool Zelo3DObject::gridIsFlat() const {
  const uint32_t C = cols_, R = rows_;
  if (modelType_ == kModelVertexArray || isShutterObject_ || listType_ != kListStrip || C == 0 || R == 0 ||
      vertexCount_ != (C + 1) * (R + 1) || verts_.size() < vertexCount_)
    return false;
  auto attrs = [](const ObjVertex& v, double out[7]) {
    const double a[7] = {v.x, v.y, v.z, v.s, v.t, v.u, v.v};
    std::copy(a, a + 7, out);
  };
  double o[7], du[7], dv[7];
  attrs(verts_[0], o);
  attrs(verts_[C], du);
  attrs(verts_[R * (C + 1)], dv);
  double scale = 1;
  for (int k = 0; k < 7; ++k) {
    du[k] -= o[k];
    dv[k] -= o[k];
    scale = std::max({scale, std::fabs(o[k]), std::fabs(du[k]), std::fabs(dv[k])});
  }
  // The tolerance follows the largest value but does not fall below 1e-5. For extents of 200 it is
  // 0.002.
  const double tolerance = 1e-5 * scale;
  for (uint32_t j = 0; j <= R; ++j)
    for (uint32_t i = 0; i <= C; ++i) {
      double a[7];
      attrs(verts_[j * (C + 1) + i], a);
      const double fu = static_cast<double>(i) / C, fv = static_cast<double>(j) / R;
      for (int k = 0; k < 7; ++k)
        if (std::fabs(a[k] - (o[k] + du[k] * fu + dv[k] * fv)) > tolerance) return false;
    }
  return true;
}

// Packs everything into one buffer: vertex records, mesh indices, grid line indices and, for a
// flat grid, four more indices. The bases stored in the buffer are byte offsets into this layout,
// so the copies and the offsets must change together. Sizes are summed in 64 bits so that the
// limit test sees the true total.
void Zelo3DObject::updateVertexArray() {
  if (!vBuffer_) vBuffer_ = std::make_unique<ZeloVertexBuffer>();
  ZeloVertexBuffer* vb = vBuffer_.get();
  flatGrid_ = gridIsFlat();
  const uint64_t vertexBytes = static_cast<uint64_t>(vertexCount_) * sizeof(ObjVertex);
  const uint64_t indexBytes = static_cast<uint64_t>(indexCount_) * 4;
  const uint64_t gridBytes = meshIndices_.size() * 4ull;
  const uint64_t cellBytes = flatGrid_ ? 16 : 0;
  const uint64_t total = vertexBytes + indexBytes + gridBytes + cellBytes;
  if (total > UINT32_MAX || indexCount_ > indices_.size()) {
    LogPrintf("### 3D object '%s': %u vertices and %u indices do not fit one buffer\n", filePath_.c_str(),
              vertexCount_, indexCount_);
    // Clearing the flag logs the failure once instead of on every draw. When the allocation below
    // fails, the flag stays set and the next draw tries again.
    vBufferNeedsUpdate_ = false;
    return;
  }
  vb->setSize(static_cast<uint32_t>(total));
  auto* base = static_cast<uint8_t*>(vb->contents());
  if (!base || vb->size < total) return;
  fillVertexRecords(reinterpret_cast<ObjVertex*>(base));
  std::memcpy(base + vertexBytes, indices_.data(), indexBytes);
  if (gridBytes) std::memcpy(base + vertexBytes + indexBytes, meshIndices_.data(), gridBytes);
  if (flatGrid_) {
    const uint32_t C = cols_, R = rows_;
    // The corners of the whole grid in strip order. With C = 4 and R = 2 they are 0, 4, 10 and 14.
    const uint32_t cell[4] = {0, C, R * (C + 1), R * (C + 1) + C};
    flatIndexBase_ = static_cast<uint32_t>(vertexBytes + indexBytes + gridBytes);
    std::memcpy(base + flatIndexBase_, cell, sizeof cell);
  }
  vb->indexbase = static_cast<uint32_t>(vertexBytes);
  vb->indexcnt = indexCount_;
  vb->gridbase = gridBytes ? static_cast<uint32_t>(vertexBytes + indexBytes) : 0;
  vb->gridcnt = static_cast<uint32_t>(meshIndices_.size());
  vb->primitive = listType_ == kListTriangles ? 1 : 0;
  vb->verbose = verbose != 0;
  if (verbose) {
    LogPrintf("Zelo3DObject %p updateVertexArray %p\n", static_cast<void*>(this), static_cast<void*>(vb));
    LogPrintf(" object type '%s'\n", isShutterObject_ ? "Shutter" : "3D Object");
    LogPrintf(" %d verts, %d indices\n", static_cast<int>(vertexCount_), static_cast<int>(indexCount_));
    LogPrintf(" vertex size %d, array_type %04x\n", static_cast<int>(stride_), arrayType_);
    const auto* v = reinterpret_cast<const ObjVertex*>(base);
    for (uint32_t i = 0; i < std::min<uint32_t>(vertexCount_, 4); ++i)
      LogPrintf("  vtx[%d]: %f,%f,%f\n", static_cast<int>(i), v[i].x, v[i].y, v[i].z);
  }
  vBufferNeedsUpdate_ = false;
}

// ---- Shutters ----

void Zelo3DObject::configureForShuttering() {
  shutterScale = shutterAspect = 1;
  isShutterObject_ = true;
  verts_.assign(kShutterVertices, ObjVertex{});
  indices_.assign(kShutterIndices, 0);
  // Zero counts make drawWithRenderPass refuse the object until setShutterMode has built a mesh.
  // The mode of -1 below makes the first call with mode 1, 2 or 3 count as a change.
  vertexCount_ = indexCount_ = 0;
  shutterMode_ = -1;
  stride_ = sizeof(ObjVertex);
  listType_ = kListStrip;
  forceEmissive_ = forceFixed_ = forceNoDepth_ = kTrue;
  // The soft edge: vignette u runs from 0 on a blade's edge to 1 on its soft
  // edge, and the profile fades from full to nothing along it.
  vignette_ = std::make_shared<MaskTexture>();
  std::array<MaskEdge, 4> edges{};
  edges[0] = {kEdgeTop, 1, 0, 0};
  edges[1] = {kEdgeLeft, 1, 0, 0};
  edges[2] = {kEdgeBottom, 1, 0, 0};
  edges[3] = {kEdgeRight, 1, 1, 0};
  vignette_->loadWithEdges(edges, {kShutterProfileSize, kShutterProfileSize});
  vignette_->setTexMatrixSize(kShutterProfileSize, 1);
  canRender_ = true;
  vBufferNeedsUpdate_ = true;
  // Must stay last: the release order publishes all the fields above to a thread that acquires the
  // flag and then draws.
  initDone_.store(true, std::memory_order_release);
}

// All 24 vertices start on the outer square at 4 units, so the blades have no area until
// setShutterBlade moves their edges inwards.
void Zelo3DObject::shutterBlades() {
  static constexpr float kOuter[kBladeVertices][2] = {
      {-4, 4}, {4, 4}, {-4, 4}, {4, 4},   {4, 4},  {4, -4},  {4, 4},   {4, -4},  {-4, -4}, {4, -4}, {-4, -4}, {4, -4},
      {-4, 4}, {-4, 4}, {-4, -4}, {-4, -4}, {-4, 4}, {4, 4}, {4, 4}, {4, -4}, {-4, -4}, {4, -4}, {-4, 4}, {-4, -4}};
  for (int i = 0; i < kBladeVertices; ++i) verts_[i] = {kOuter[i][0], kOuter[i][1], 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(kBladeStrip), std::end(kBladeStrip), indices_.begin());
  vertexCount_ = kBladeVertices;
  indexCount_ = static_cast<uint32_t>(std::size(kBladeStrip));
}

// Builds three rings of 64 vertices: the outer rim, the iris edge and the soft edge, where u is 1.
// One strip covers the band from rim to edge and then the band from edge to soft edge.
void Zelo3DObject::shutterIris() {
  for (int k = 0; k < kIrisSteps; ++k) {
    const float s = static_cast<float>(std::sin(k * kIrisStep)), c = static_cast<float>(std::cos(k * kIrisStep));
    verts_[k] = {kShutterOuter * s, kShutterOuter * c, 0, 0, 0, 0, 0, 0};
    verts_[kIrisSteps + k] = {kIrisEdge * s, kIrisEdge * c, 0, 0, 0, 0, 0, 0};
    verts_[2 * kIrisSteps + k] = {kIrisSoft * s, kIrisSoft * c, 0, 0, 0, 0, 1, 0};
  }
  size_t n = 0;
  for (int k = 0; k < kIrisSteps; ++k) {
    indices_[n++] = k;
    indices_[n++] = kIrisSteps + k;
  }
  // Repeating the first pair closes the ring. This band ends on the index the next one starts
  // with, so the join makes only triangles of zero area. The total is 2 * (128 + 2) = 260 indices.
  indices_[n++] = 0;
  indices_[n++] = kIrisSteps;
  for (int k = 0; k < kIrisSteps; ++k) {
    indices_[n++] = kIrisSteps + k;
    indices_[n++] = 2 * kIrisSteps + k;
  }
  indices_[n++] = kIrisSteps;
  indices_[n++] = 2 * kIrisSteps;
  vertexCount_ = 3 * kIrisSteps;
  indexCount_ = static_cast<uint32_t>(n);
}

// Rebuilding resets the vertices to their starting shape, so blade or iris values have to be set
// again after a change of mode. Modes other than 1 to 3 leave the mesh as it was but stop
// setShutterBlade from changing it.
void Zelo3DObject::setShutterMode(int mode) {
  if (!isShutterObject_ || mode == shutterMode_) return;
  shutterMode_ = mode;
  if (mode == 1 || mode == 2) {
    shutterWithBlades_ = true;
    shutterBlades();
  } else if (mode == 3) {
    shutterWithBlades_ = false;
    shutterIris();
  } else {
    shutterWithBlades_ = false;
    return;
  }
  markForUpload();
}

void Zelo3DObject::setShutterBlade(int blade, float A, float slope) {
  if (!shutterWithBlades_ || blade < 0 || blade > 3) return;
  // Each blade: its two outer vertices, two moving and two soft ones.
  static constexpr int kBlade[4][6] = {
      {0, 1, 2, 3, 16, 17}, {6, 7, 4, 5, 18, 19}, {10, 11, 8, 9, 20, 21}, {12, 14, 13, 15, 22, 23}};
  const int* b = kBlade[blade];
  // A blade at zero is folded back onto its outer edge, soft vertices included. The general
  // formula would put its edge at 1 and let the soft part reach into the picture.
  if (A == 0) {
    for (int k = 0; k < 2; ++k) {
      const ObjVertex& outer = verts_[b[k]];
      for (int m : {b[2 + k], b[4 + k]}) {
        verts_[m].x = outer.x;
        verts_[m].y = outer.y;
        verts_[m].u = 0;
      }
    }
    markForUpload();
    return;
  }
  const float s = shutterScale, k = 4 * slope;
  // The edge ends lie 4 units either side of the centre, hence the factor 4 on the slope. With A =
  // 0.5, slope 0.1 and scale 1, the ends are at 0.9 and 0.1, and the middle is at 1 - A = 0.5.
  // Blades 2 and 3 use the negated values on the opposite sides.
  const float e1 = (k - A + 1) * s, e2 = (1 - k - A) * s, w = shutterBlend * s, aspect = shutterAspect;
  switch (blade) {
    case 0:
      verts_[2].y = e1;
      verts_[3].y = e2;
      // The soft edge lies further inwards by the blend width. The aspect is applied to vertical
      // distances only, here and for blade 2.
      verts_[16].y = e1 - w * aspect;
      verts_[17].y = e2 - w * aspect;
      break;
    case 1:
      verts_[4].x = e1;
      verts_[5].x = e2;
      verts_[18].x = e1 - w;
      verts_[19].x = e2 - w;
      break;
    case 2:
      verts_[9].y = -e1;
      verts_[8].y = -e2;
      verts_[21].y = -e1 + w * aspect;
      verts_[20].y = -e2 + w * aspect;
      break;
    default:
      verts_[15].x = -e1;
      verts_[13].x = -e2;
      verts_[23].x = -e1 + w;
      verts_[22].x = -e2 + w;
      break;
  }
  verts_[b[4]].u = verts_[b[5]].u = 1;
  markForUpload();
}

// Moves the rings built by shutterIris without touching the indices, so it acts only while mode 3
// is set.
void Zelo3DObject::setShutterIris(float iris) {
  if (shutterMode_ != 3) return;
  const double r = iris * kIrisScale;
  double rx = r, ry = r;
  // Stretches the circle by the aspect. With an aspect of 4 and r = 1, rx is 0.55 and ry is 2.2,
  // so ry / rx equals the aspect. Later sub modes keep equal radii.
  if (shutterSubMode <= kLastEllipseSubMode && shutterAspect > 0) {
    rx = r / std::sqrt(shutterAspect) * kIrisEllipse;
    ry = r * std::sqrt(shutterAspect) * kIrisEllipse;
  }
  // When the blend is wider than the opening, the soft radius stops at the centre. A negative
  // radius would turn the ring inside out.
  const double softX = std::max(0.0, rx - shutterBlend), softY = std::max(0.0, ry - shutterAspect * shutterBlend);
  for (int k = 0; k < kIrisSteps; ++k) {
    const double s = std::sin(k * kIrisStep), c = std::cos(k * kIrisStep);
    verts_[k].x = static_cast<float>(kShutterOuter * s);
    verts_[k].y = static_cast<float>(kShutterOuter * c);
    verts_[kIrisSteps + k].x = static_cast<float>(rx * s);
    verts_[kIrisSteps + k].y = static_cast<float>(ry * c);
    verts_[2 * kIrisSteps + k].x = static_cast<float>(softX * s);
    verts_[2 * kIrisSteps + k].y = static_cast<float>(softY * c);
    verts_[k].u = verts_[kIrisSteps + k].u = 0;
    verts_[2 * kIrisSteps + k].u = 1;
  }
  markForUpload();
}

// No upload is needed, because drawWithRenderPass applies the angle through the projection matrix
// and the vertices stay unrotated.
void Zelo3DObject::setShutterRotation(float degrees) {
  if (degrees == shutterRotation_) return;
  shutterRotation_ = degrees;
  shutterCos_ = std::cos(DegreesToRadians(degrees));
  shutterSin_ = std::sin(DegreesToRadians(degrees));
}

}  // namespace zelo
