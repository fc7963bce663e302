// The surfaces a mix draws its output through: configured from a projection
// dictionary, then moved every frame by the mix's texture corners, the output
// master's keystone and a 3 x 3 warp; and the editor's helpers.
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/LogPrintf.h"
#include "core/ValueNumbers.h"
#include "media/MaskTexture.h"
#include "render/objects/ProjectionSurface.h"
#include "render/objects/RenderMixes.h"
#include "render/objects/TopologyText.h"
#include "render/objects/Zelo3DObject.h"
#include "render/scene/MasterControl.h"
#include "render/scene/MixOutput.h"
#include "render/scene/RenderingPass.h"

namespace zelo {

namespace {

constexpr uint32_t kSurfaceCells = 12;
constexpr double kDefaultSide = 2;

// The warp template of a keystone, top row first.
constexpr ObjPoint kKeystoneTemplate[9] = {{-1, 1}, {0, 1}, {1, 1}, {-1, 0}, {0, 0},
                                            {1, 0},  {-1, -1}, {0, -1}, {1, -1}};

ObjPoint PointOf(const Value& v) {
  const std::array<double, 2> p = TopoReadPoint(v);
  return {p[0], p[1]};
}

// The column and row (each 0 to 2) a warp key "%d.%d" names: the outputs
// editor writes them zero-padded ("000.002"), other writers plain ("0.2").
// Anything else (another key, such as "fivepoint") names no cell.
std::optional<std::pair<int, int>> WarpCellOfKey(const std::string& key) {
  int column = -1, row = -1, end = 0;
  // %n stores how many characters were read and does not count in sscanf's result, so comparing it
  // with the length refuses trailing text: "0.2x" yields two numbers but ends at 3 of 4
  // characters.
  if (std::sscanf(key.c_str(), "%d.%d%n", &column, &row, &end) != 2 || end != static_cast<int>(key.size()))
    return std::nullopt;
  if (column < 0 || column > 2 || row < 0 || row > 2) return std::nullopt;
  return std::pair{column, row};
}

// Looked up in the dictionary, then its "modelinfo", then its "topo".
const Value* Layered(const Value& dict, const Value& topo, const char* key) {
  // The dictionary itself wins over "topo" here, the reverse of the lookup in
  // configureWithDictionary.
  if (const Value* v = dict.find(key)) return v;
  if (const Value* info = dict.find("modelinfo"); info && info->isDictionary())
    if (const Value* v = info->find(key)) return v;
  return topo.find(key);
}

}  // namespace

// Acts once: after initDone() it returns at once, so changed settings need a new object. The order
// matters: the grid and its raw copy come first, then the texture corners and the warp that moves
// the grid, then indices and mesh.
void Zelo3DObject::configureWithDictionary(const Value& dict) {
  if (initDone()) return;
  typeName_ = dict.contains("type") ? dict["type"].stringValue() : "rect";
  const Value* topoValue = dict.find("topo");
  const Value& topo = topoValue && topoValue->isDictionary() ? *topoValue : dict;
  auto lookup = [&](const char* key) -> const Value* {
    if (const Value* v = topo.find(key)) return v;
    return dict.find(key);
  };

  const std::array<double, 2> size = lookup("size") ? TopoReadPoint(*lookup("size")) : std::array<double, 2>{0, 0};
  const double W = size[0] != 0 ? size[0] : kDefaultSide, H = size[1] != 0 ? size[1] : kDefaultSide;
  const Value* positionValue = lookup("position");
  const TopoTriple pos = positionValue ? TopoReadTriple(*positionValue) : TopoTriple{};
  position_ = {pos.x, pos.y, pos.z};
  if (const Value* scale = lookup("scale")) {
    const TopoTriple s = TopoReadTriple(*scale);
    objectSize_ = {s.x, s.y, s.z};
  } else {
    objectSize_ = {1, 1, 1};
  }
  if (const Value* origin = lookup("origin")) origin_ = ValueInt32(*origin);

  const uint32_t C = kSurfaceCells, R = kSurfaceCells;
  cols_ = C;
  rows_ = R;
  vertexCount_ = (C + 1) * (R + 1);
  verts_.assign(vertexCount_, ObjVertex{});
  resetBounds();
  for (uint32_t j = 0; j <= R; ++j)
    for (uint32_t i = 0; i <= C; ++i) {
      ObjVertex& p = verts_[j * (C + 1) + i];
      p.x = static_cast<float>(i * W / C - W / 2);
      // Row 0 gets the smallest y here yet ends up at the top, because doBuilderWarp negates y:
      // with H = 2 it goes from -1 to 1.
      p.y = static_cast<float>(j * H / R - H / 2);
      p.u = static_cast<float>(i) / C;
      p.v = 1 - static_cast<float>(j) / R;
      extendBounds(p);
      if (verbose)
        LogPrintf("   vertex [%d] = %0.2f,%0.2f,%0.2f st:%0.2f,%0.2f pq:%0.2f,%0.2f\n",
                  static_cast<int>(j * (C + 1) + i), p.x, p.y, p.z, p.s, p.t, p.u, p.v);
    }
  // Must be copied before the warp runs, since updateWarp starts again from these positions.
  rawVerts_ = verts_;

  if (const Value* vign = Layered(dict, topo, "vign"); vign && vign->isDictionary()) {
    vignette_ = std::make_shared<MaskTexture>();
    vignette_->loadWithMedia(nullptr, vign);
  }

  std::array<ObjPoint, 4> corners{};
  if (const Value* tv = dict.find("texverts"); tv && tv->isDictionary()) {
    corners = {PointOf((*tv)["topleft"]), PointOf((*tv)["botleft"]), PointOf((*tv)["botright"]),
               PointOf((*tv)["topright"])};
  } else if (const Value* tr = lookup("texrect")) {
    const std::array<double, 4> r = TopoReadQuad(*tr);
    // Corners go top-left, bottom-left, bottom-right, top-right, the order updateTexCoords relies
    // on. The rectangle's y grows upward: {0, 0, 1, 1} gives (0,1), (0,0), (1,0), (1,1).
    corners = {ObjPoint{r[0], r[1] + r[3]}, ObjPoint{r[0], r[1]}, ObjPoint{r[0] + r[2], r[1]},
               ObjPoint{r[0] + r[2], r[1] + r[3]}};
  }
  updateTexCoords(corners);

  if (const Value* warp = Layered(dict, topo, "warp"); warp && warp->isDictionary()) {
    std::array<ObjPoint, 9> offsets{};
    // Key rows count from the bottom and slots from the top, hence 2 - row: "000.002" fills slot
    // 0, top left, and "2.0" slot 8, bottom right. Cells without a key keep a zero offset.
    for (const auto& [key, value] : *warp->asDictionary())
      if (const std::optional<std::pair<int, int>> cell = WarpCellOfKey(key))
        offsets[(2 - cell->second) * 3 + cell->first] = PointOf(value);
    doBuilderWarp(&offsets);
  } else {
    // Needed without a warp too, since this pass also applies scale and position and turns y over.
    doBuilderWarp(nullptr);
  }

  stripIndices();
  if (verbose)
    for (uint32_t i = 0; i < indexCount_; ++i) LogPrintf("  index %d = %d\n", static_cast<int>(i), indices_[i]);
  stride_ = sizeof(ObjVertex);
  listType_ = kListStrip;
  texTranslateX_ = texTranslateY_ = 0;
  forceEmissive_ = forceFixed_ = forceNoDepth_ = kAbsent;
  orgVertex_ = -1;
  createStandardMesh();
  textureAspect_ = 1;
  canRender_ = true;
  vBufferNeedsUpdate_ = true;
  LogPrintf("ZeloTopoObject %p configureWithDictionary %s\n", static_cast<void*>(this),
            TopoDescription(dict).c_str());
  if (verbose) {
    LogPrintf("ZeloTopoObject configureWithDictionary %d verts, %d indices\n", static_cast<int>(vertexCount_),
              static_cast<int>(indexCount_));
    LogPrintf(" texTL %0.0f,%0.0f texBL %0.0f,%0.0f texBR %0.0f,%0.0f texTR %0.0f,%0.0f\n", texverts_[0].x,
              texverts_[0].y, texverts_[1].x, texverts_[1].y, texverts_[2].x, texverts_[2].y, texverts_[3].x,
              texverts_[3].y);
    LogPrintf(" size %0.2f,%0.2f\n", W, H);
  }
  // Stored last with release order, so a thread that reads the flag with acquire and finds it set
  // also sees the fields written above.
  initDone_.store(true, std::memory_order_release);
}

bool Zelo3DObject::updateTexCoords(const std::array<ObjPoint, 4>& c) {
  // Equal corners cost no upload. Without a complete grid, new corners are only stored and the
  // answer is still true.
  if (c == texverts_) return false;
  texverts_ = c;
  const uint32_t C = cols_, R = rows_;
  if (C == 0 || R == 0 || verts_.size() < static_cast<size_t>(C + 1) * (R + 1)) return true;
  for (uint32_t j = 0; j <= R; ++j) {
    const double v = static_cast<double>(j) / R;
    // v runs down the left edge from c[0] to c[1] and the right edge from c[3] to c[2]; u then
    // crosses between them. With corners (0,1), (0,0), (1,0), (1,1), vertex j = 3, i = 6 has v =
    // 0.25, u = 0.5 and gets s = 0.5, t = 0.75.
    const ObjPoint left{c[0].x + (c[1].x - c[0].x) * v, c[0].y + (c[1].y - c[0].y) * v};
    const ObjPoint right{c[3].x + (c[2].x - c[3].x) * v, c[3].y + (c[2].y - c[3].y) * v};
    for (uint32_t i = 0; i <= C; ++i) {
      const double u = static_cast<double>(i) / C;
      ObjVertex& p = verts_[j * (C + 1) + i];
      p.s = static_cast<float>(left.x + (right.x - left.x) * u);
      p.t = static_cast<float>(left.y + (right.y - left.y) * u);
      p.u = static_cast<float>(u);
      p.v = static_cast<float>(v);
    }
  }
  markForUpload();
  return true;
}

// p[0] to p[3] shift the bottom-left, bottom-right, top-left and top-right corners of a square
// from -1 to 1, and p[4] places the middle points. The result goes through updateWarp, so it
// replaces the offsets of a dictionary warp instead of adding to them.
bool Zelo3DObject::updateKeystone(const std::array<ObjPoint, 5>& p) {
  if (p == kPoints_) return false;
  kPoints_ = p;
  const ObjPoint BL{-1 + p[0].x, -1 + p[0].y}, BR{1 + p[1].x, -1 + p[1].y};
  const ObjPoint TL{-1 + p[2].x, 1 + p[2].y}, TR{1 + p[3].x, 1 + p[3].y};
  // 0.5 is neutral: with unmoved corners it gives zero offsets, while x = 0 drops the top middle
  // point onto the top-left corner, an offset of (-1, 0).
  const double lx = std::clamp(p[4].x, 0.0, 1.0), ly = std::clamp(p[4].y, 0.0, 1.0);
  auto along = [](const ObjPoint& a, const ObjPoint& b, double k) {
    return ObjPoint{a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k};
  };
  const ObjPoint top = along(TL, TR, lx), bottom = along(BL, BR, lx);
  const ObjPoint left = along(BL, TL, ly), right = along(BR, TR, ly);
  const ObjPoint centre = along(left, right, lx);
  const ObjPoint points[9] = {TL, top, TR, left, centre, right, BL, bottom, BR};
  std::array<ObjPoint, 9> offsets;
  for (int k = 0; k < 9; ++k)
    offsets[k] = {points[k].x - kKeystoneTemplate[k].x, points[k].y - kKeystoneTemplate[k].y};
  updateWarp(offsets);
  return true;
}

bool Zelo3DObject::updateWarp(const std::array<ObjPoint, 9>& offsets) {
  if (offsets == cPoints_) return false;
  cPoints_ = offsets;
  // doBuilderWarp changes positions in place, scale and flip included, so without this reset a
  // second warp would build on the first. Texture coordinates stay out of it: rawVerts_ was copied
  // before they were set.
  for (size_t i = 0; i < verts_.size() && i < rawVerts_.size(); ++i) {
    verts_[i].x = rawVerts_[i].x;
    verts_[i].y = rawVerts_[i].y;
    verts_[i].z = rawVerts_[i].z;
  }
  doBuilderWarp(nullptr);
  return true;
}

// Bends the grid as a quadratic Bezier patch over 3 x 3 control points. A null argument reuses the
// stored cPoints_. The positions must be the raw ones on entry.
void Zelo3DObject::doBuilderWarp(const std::array<ObjPoint, 9>* given) {
  if (given) cPoints_ = *given;
  const std::array<ObjPoint, 9>& o = cPoints_;
  // Current bounding box of the positions.
  double x0 = 3.4e38, x1 = -3.4e38, y0 = 3.4e38, y1 = -3.4e38;
  for (const ObjVertex& v : verts_) {
    x0 = std::min<double>(x0, v.x);
    x1 = std::max<double>(x1, v.x);
    y0 = std::min<double>(y0, v.y);
    y1 = std::max<double>(y1, v.y);
  }
  if (verts_.empty()) return;
  const double ew = x1 - x0, eh = y1 - y0;
  const double sx0 = bounds_[0][0], sy0 = bounds_[1][0];
  std::array<ObjPoint, 9> P;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      const int k = row * 3 + col;
      // Grid rows run towards larger y while offsets count upward, so y is subtracted. On a grid
      // from -1 to 1, slot 0 with offset (0.1, 0.2) lands at (-0.9, -1.2), and the sign change
      // below turns that y into 1.2.
      const double px = (col - 1) + o[k].x, py = (row - 1) - o[k].y;
      P[k] = {(px + 1) * ew / 2 + sx0, (py + 1) * eh / 2 + sy0};
    }
  for (ObjVertex& v : verts_) {
    const double u = ew != 0 ? (v.x - x0) / ew : 0, w = eh != 0 ? (v.y - y0) / eh : 0;
    // The weights add up to 1 and give back the straight grid when the offsets are zero. Inner
    // points pull without being touched: at u = w = 0.5 the centre weighs 0.25, so moving it by
    // 0.4 moves the surface there by 0.1.
    const double bu[3] = {(1 - u) * (1 - u), 2 * u * (1 - u), u * u};
    const double bw[3] = {(1 - w) * (1 - w), 2 * w * (1 - w), w * w};
    double px = 0, py = 0;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        px += bu[col] * bw[row] * P[row * 3 + col].x;
        py += bu[col] * bw[row] * P[row * 3 + col].y;
      }
    v.x = static_cast<float>(px * objectSize_.x + position_.x);
    // Position is added before the sign change, so a positive y position lowers the final y.
    v.y = static_cast<float>(-(py * objectSize_.y + position_.y));
    v.z = static_cast<float>(v.z * objectSize_.z + position_.z);
  }
  markForUpload();
}

bool Zelo3DObject::updateVignette(const VignetteParams* edges, double width, double height) {
  if (!edges) return false;
  // Four zero ids create no mask, but an existing mask is still reloaded with them, or it would
  // keep its former edges.
  if (!vignette_ && edges[0].edge_id == 0 && edges[1].edge_id == 0 && edges[2].edge_id == 0 &&
      edges[3].edge_id == 0)
    return false;
  if (!vignette_) vignette_ = std::make_shared<MaskTexture>();
  std::array<MaskEdge, 4> e;
  for (int k = 0; k < 4; ++k) e[k] = {edges[k].edge_id, edges[k].curve, edges[k].amount, edges[k].power};
  vignette_->loadWithEdges(e, {width, height});
  return true;
}

// ---- The editor ----

namespace {
struct EditorSurface {
  Value projection;
  std::shared_ptr<Zelo3DObject> object;
};
std::mutex gEditorLock;
std::map<int32_t, EditorSurface>& editorSurfaces() {
  static std::map<int32_t, EditorSurface> m;
  return m;
}
}  // namespace

// Keeps one surface per mix number and rebuilds it when the projection dictionary differs; a
// change of the texture corners alone does not. Comparing and building share the lock, so two
// callers cannot build the same entry at once.
std::shared_ptr<Zelo3DObject> Zelo3DObject::uiKeystoneForMix(const std::shared_ptr<RenderMix>& mix) {
  if (!mix) return nullptr;
  const Value projection = mix->projectionDictionary();
  std::lock_guard lock(gEditorLock);
  EditorSurface& e = editorSurfaces()[mix->mixIndex()];
  if (e.object && e.projection == projection) return e.object;
  const std::array<MixPoint, 4> corners = mix->texVerts();
  Value config = ZeloMixModelConfiguration(projection.isDictionary() ? projection : Value::dictionary(), corners);
  e.projection = projection;
  // A fresh object is needed because configureWithDictionary acts once; a caller still holding the
  // former one keeps it alive.
  e.object = make();
  if (config.isDictionary()) e.object->configureWithDictionary(config);
  return e.object;
}

void Zelo3DObject::uiAdjustKeystoneVerts(const std::array<ObjPoint, 4>*, std::array<ObjPoint, 4>& item,
                                         const std::array<double, 4>& rect) const {
  // Top-left, bottom-left, bottom-right, top-right take the warp's corners.
  static constexpr int kCornerOffsets[4] = {0, 6, 8, 2};
  // Warp offsets count in half sides: in a rectangle 200 wide, an x offset of 0.1 moves a corner
  // by 10.
  const double hw = rect[2] / 2, hh = rect[3] / 2;
  for (int k = 0; k < 4; ++k) {
    item[k].x += cPoints_[kCornerOffsets[k]].x * hw;
    item[k].y -= cPoints_[kCornerOffsets[k]].y * hh;
  }
}

void Zelo3DObject::uiDraw(const std::array<ObjPoint, 4>* outputCorners, std::array<ObjPoint, 4>& item,
                          const std::array<double, 4>& rect) const {
  uiAdjustKeystoneVerts(outputCorners, item, rect);
}

// ---- The output render's surfaces ----

namespace {

class ObjectProjectionModel : public MixProjectionModel {
 public:
  explicit ObjectProjectionModel(const Value& config) : object_(Zelo3DObject::make()) {
    object_->configureWithDictionary(config);
  }
  void updateTexCoords(const std::array<MixPoint, 4>& c) override {
    object_->updateTexCoords({ObjPoint{c[0].x, c[0].y}, ObjPoint{c[1].x, c[1].y}, ObjPoint{c[2].x, c[2].y},
                              ObjPoint{c[3].x, c[3].y}});
  }
  void updateKeystone(const MasterPoint* p) override {
    // Null leaves the keystone as last set; otherwise p must hold five points.
    if (!p) return;
    std::array<ObjPoint, 5> points;
    for (int k = 0; k < 5; ++k) points[k] = {p[k].x, p[k].y};
    object_->updateKeystone(points);
  }
  void updateVignette(const VignetteParams* params, double width, double height) override {
    object_->updateVignette(params, width, height);
  }
  void draw(mglContextProgress* progress, bool showGrid, uint64_t frameTime) override {
    if (!showGrid) {
      object_->drawWithRenderPass(progress, nullptr, true);
      return;
    }
    ModelDrawRecord r;
    r.frameTime = frameTime;
    r.fixed = 1;
    r.showGrid = 1;
    r.keepModelTransform = 1;
    r.scale = 1;
    r.scaleXYZ[0] = r.scaleXYZ[1] = r.scaleXYZ[2] = 1;
    r.opacity = 1;
    object_->drawWithRenderPass(progress, &r, true);
  }
 private:
  std::shared_ptr<Zelo3DObject> object_;
};

}  // namespace

void InstallMixProjectionSurfaces() {
  // Each call builds a new model with an object of its own, so two mixes do not share vertices or
  // warp.
  ZeloSetMixProjectionModelFactory([](const Value& config) -> std::unique_ptr<MixProjectionModel> {
    return std::make_unique<ObjectProjectionModel>(config);
  });
}

}  // namespace zelo
