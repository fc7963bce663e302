// Surfaces of the 3D objects: topology files and the meshes generated from
// them, vertex-array files, the topology warp, grid lines and calibration
// points.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/ValueNumbers.h"
#include "media/MaskTexture.h"
#include "media/MediaRec.h"
#include "media/MediaServices.h"
#include "media/ModelInfo.h"
#include "render/objects/Maths.h"
#include "render/objects/TopologyText.h"
#include "render/objects/VertexArrayImage.h"
#include "render/objects/Zelo3DObject.h"

namespace zelo {

namespace {

constexpr double kDefaultSide = 2;
constexpr double kSweepStep = 0.05;  // radians a generated column spans at most
constexpr int kMinSweepColumns = 10;
// Starting count for both directions in buildGrid. A disc or cylinder replaces only its columns
// and keeps 40 rows, and "pixrect" keeps 40 by 40.
constexpr uint32_t kRectCells = 40;
constexpr uint32_t kMeshCells = 10;
constexpr uint32_t kKeystoneCells = 20;
constexpr double kArcSegmentsPerRadian = 25;
constexpr double kDegrees = 0.017453292;  // single-precision degrees to radians
constexpr double kTexRotationDegrees = 0.017453292519944444;
constexpr double kPi = 3.14159265358979323846;
constexpr double kBezierThird = 0.333, kBezierTwoThirds = 0.667;
// Far beyond any surface a projector needs, and well inside 32-bit indices.
constexpr uint32_t kMaxGridSide = 4096;
// Checked as (C + 1) * (R + 1), so kMaxGridSide alone does not admit a mesh: 2046 x 2046 cells
// give 4190209 vertices and pass, 2048 x 2048 give 4198401 and are refused.
constexpr uint64_t kMaxGridVertices = 1ull << 22;
constexpr uint64_t kMaxTopologyBytes = 16ull << 20;
constexpr uint64_t kMaxVertexArrayBytes = 1ull << 30;
// The largest finite float. resetBounds stores it as the minimum and its negative as the maximum.
constexpr double kEmptyLow = 3.4028234663852886e38;

// Names are in lower case because readTopology lowers the file's "type" before comparing. A name
// that is not listed leaves kTopoNone and the load fails.
constexpr std::pair<const char*, Zelo3DObject::TopoType> kTopoTypes[] = {
    {"rect", Zelo3DObject::kTopoRect},       {"pixrect", Zelo3DObject::kTopoPixRect},
    {"mesh", Zelo3DObject::kTopoMesh},       {"disc", Zelo3DObject::kTopoDisc},
    {"cylinder", Zelo3DObject::kTopoCylinder}, {"sphere", Zelo3DObject::kTopoSphere},
    {"multimodel", Zelo3DObject::kTopoMultiModel}, {"keystone", Zelo3DObject::kTopoKeystone},
    {"beziers", Zelo3DObject::kTopoBeziers}, {"triangles", Zelo3DObject::kTopoTriangles},
    {"quad", Zelo3DObject::kTopoQuad},
};

// A sweep's column (or row) count: sweep / 0.05, truncated, even, at least 10.
uint32_t SweepCells(double sweepRadians) {
  // A full turn is 6.2832 / 0.05 = 125.66, cut to 125 and raised to 126. Ten degrees give 3, then
  // 4, and end at the minimum of 10. The even result gives the grid a middle column or row.
  int n = static_cast<int>(sweepRadians / kSweepStep);
  if (n % 2 != 0) ++n;
  return static_cast<uint32_t>(std::max(n, kMinSweepColumns));
}

struct Sweep {
  double sweep = 0, centre = 0;  // radians
};
// "angle" and "lune" (full 360), "zone" (full 180).
Sweep ReadSweep(const Value& v, double full, double centreLimit) {
  // The pair is the sweep and its centre, in degrees. A sweep that is zero, negative, not a number
  // or above the full value becomes the full value, and the centre is clamped: with 360 and 180 as
  // limits, (0, 200) reads as a full turn centred on 180.
  const TopoPair p = TopoReadPair(v);
  double a = p.a, c = p.b;
  if (!(a > 0) || a > full) a = full;
  c = std::clamp(c, -centreLimit, centreLimit);
  return {a * kDegrees, c * kDegrees};
}

// Blends position, texture position and u, v, but sets w to 0 whatever the inputs hold. The
// arithmetic runs in double and is narrowed once per component.
ObjVertex Lerp(const ObjVertex& a, const ObjVertex& b, double k) {
  auto l = [k](float x, float y) { return static_cast<float>(x + (y - x) * k); };
  return {l(a.x, b.x), l(a.y, b.y), l(a.z, b.z), 0, l(a.s, b.s), l(a.t, b.t), l(a.u, b.u), l(a.v, b.v)};
}

ObjVec3 Lerp3(const ObjVec3& a, const ObjVec3& b, double k) {
  return {a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k, a.z + (b.z - a.z) * k};
}

ObjVec3 Triple3(const Value& v) {
  const TopoTriple t = TopoReadTriple(v);
  return {t.x, t.y, t.z};
}

// An input record of "triangles" and "quad": the count of numbers decides
// what it sets; texture positions are in pixels of "texsize".
ObjVertex ReadCorner(const Value& v, double texW, double texH) {
  // No numbers, or more than seven, give a default vertex. Four numbers set only the position and
  // six set no u, v, because texture needs both values and u, v needs exactly seven.
  const std::vector<double> n = TopoReadList(v);
  ObjVertex r;
  const size_t c = n.size();
  if (c < 1 || c > 7) return r;
  r.x = static_cast<float>(n[0]);
  if (c >= 2) r.y = static_cast<float>(n[1]);
  if (c >= 3) r.z = static_cast<float>(n[2]);
  if (c >= 5) {
    r.s = static_cast<float>(n[3] / texW);
    // Pixel rows count down from the top while t counts up, hence the subtraction. With a
    // "texsize" of 200 x 100, pixel (50, 25) becomes s = 0.25, t = 0.75. Callers must pass sizes
    // that are not zero.
    r.t = static_cast<float>(1 - n[4] / texH);
  }
  if (c == 7) {
    r.u = static_cast<float>(n[5]);
    r.v = static_cast<float>(n[6]);
  }
  return r;
}

// Cubic Bezier with its arguments in reverse order of t: t = 1 returns the first point and t = 0
// the last. Callers therefore pass the far end of a curve first.
double Cubic(double t, double top, double p2, double p3, double bottom) {
  const double u = 1 - t;
  return t * t * t * top + 3 * t * t * u * p2 + 3 * t * u * u * p3 + u * u * u * bottom;
}
ObjVec3 Cubic3(double t, const ObjVec3& a, const ObjVec3& b, const ObjVec3& c, const ObjVec3& d) {
  return {Cubic(t, a.x, b.x, c.x, d.x), Cubic(t, a.y, b.y, c.y, d.y), Cubic(t, a.z, b.z, c.z, d.z)};
}

// The quadratic Bezier patch over 3 x 3 points, row 0 at the bottom.
ObjPoint QuadraticPatch(const std::array<ObjPoint, 9>& P, double u, double w) {
  // The three weights of each direction add up to 1. With control points at 0, 0.5 and 1 the sum
  // is 2u(1 - u) * 0.5 + u * u = u, so an unmoved grid maps every position to itself.
  const double bu[3] = {(1 - u) * (1 - u), 2 * u * (1 - u), u * u};
  const double bw[3] = {(1 - w) * (1 - w), 2 * w * (1 - w), w * w};
  ObjPoint r;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      r.x += bu[col] * bw[row] * P[row * 3 + col].x;
      r.y += bu[col] * bw[row] * P[row * 3 + col].y;
    }
  return r;
}

bool ReadFileBytes(const std::string& path, uint64_t limit, std::vector<uint8_t>& out) {
  // Opening at the end makes tellg return the file size, which is checked against the limit before
  // any memory is taken for it.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > limit) {
    LogPrintf("### model file '%s' of %lld bytes is too large, not read\n", path.c_str(),
              static_cast<long long>(size));
    return false;
  }
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  // An empty file counts as read. After a short read the buffer already has its full size but not
  // the full contents, so a caller must drop it when this returns false.
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size)) || size == 0;
}

const char* LayoutName(uint32_t layout) {
  switch (layout) {
    case kGlV2F:
      return "GL_V2F";
    case kGlV3F:
      return "GL_V3F";
    case kGlN3FV3F:
      return "GL_N3F_V3F";
    case kGlT2FV3F:
      return "GL_T2F_V3F";
    case kGlT2FN3FV3F:
      return "GL_T2F_N3F_V3F";
    default:
      return "unknown";
  }
}

const char* PrimitiveName(uint32_t primitive) {
  switch (primitive) {
    case kGlTriangles:
      return "GL_TRIANGLES";
    case kGlTriangleStrip:
      return "GL_TRIANGLE_STRIP";
    case kGlTriangleFan:
      return "GL_TRIANGLE_FAN";
    case kGlQuads:
      return "GL_QUADS";
    default:
      return "unknown";
  }
}

// Triangle indices a list gives.
uint64_t TriangleIndexCount(uint32_t primitive, uint32_t n) {
  // Matches what readVertexArray appends for each list: a strip or fan of 5 indices gives 3
  // triangles, so 9 indices, and 10 quad indices give two whole quads, so 12. The sums are 64 bits
  // wide so that a large 32-bit count does not wrap.
  switch (primitive) {
    case kGlTriangles:
      return n;
    case kGlTriangleStrip:
    case kGlTriangleFan:
      return n >= 3 ? 3ull * n - 6 : 0;
    case kGlQuads:
      return n / 4ull * 6;
    default:
      return 0;
  }
}

}  // namespace

// Leaves the box inside out, so that the first vertex given to extendBounds sets both the minimum
// and the maximum on each axis. Call it before a new run of extendBounds, or the old box is kept
// and only grows.
void Zelo3DObject::resetBounds() {
  for (auto& b : bounds_) b = {kEmptyLow, -kEmptyLow};
}

void Zelo3DObject::extendBounds(const ObjVertex& v) {
  const double c[3] = {v.x, v.y, v.z};
  for (int a = 0; a < 3; ++a) {
    bounds_[a][0] = std::min(bounds_[a][0], c[a]);
    bounds_[a][1] = std::max(bounds_[a][1], c[a]);
  }
}

// ---- Topology files ----

bool Zelo3DObject::readTopology() {
  // Tries the bytes as a property list first and as JSON second. Content that is neither, or whose
  // top level is not a dictionary, leaves an empty value here and is turned away by the type check
  // below.
  std::vector<uint8_t> bytes;
  Value dict;
  if (ReadFileBytes(filePath_, kMaxTopologyBytes, bytes)) {
    if (std::optional<Value> plist = parsePropertyList(bytes, nullptr); plist && plist->isDictionary()) {
      dict = std::move(*plist);
    } else {
      std::string error;
      const std::string text(bytes.begin(), bytes.end());
      if (std::optional<Value> json = parseJson(text, &error); json && json->isDictionary()) {
        dict = std::move(*json);
      } else if (!json) {
        LogPrintf("Error loading topo file:\n %s\n", error.c_str());
      }
    }
  }
  sourceDict_ = dict;
  if (verbose) {
    LogPrintf("loading topo from: '%s'\n", filePath_.c_str());
    LogPrintf("  sourceDict %s\n", TopoDescription(sourceDict_).c_str());
  }
  {
    // The lock covers only the exchange of fileModelInfo_ and is released before loadModelInfo and
    // modelInfo are called.
    std::lock_guard lock(mutex_);
    const Value* own = sourceDict_.find("modelinfo");
    fileModelInfo_ = own && own->isDictionary() ? *own : Value();
  }
  loadModelInfo(false);
  const Value info = modelInfo();

  std::string type = sourceDict_["type"].stringValue();
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  topoType_ = kTopoNone;
  for (const auto& [name, kind] : kTopoTypes)
    if (type == name) topoType_ = kind;
  if (topoType_ == kTopoNone) {
    LogPrintf("Invalid topo type:'%s'\n", TopoDescription(sourceDict_).c_str());
    return false;
  }
  if (verbose) LogPrintf("  type: %d '%s'\n", topoType_, type.c_str());
  if (topoType_ == kTopoMultiModel) {
    loadMultimodels();
    return true;
  }

  // The input corners that vertex controls move.
  const Value& vertices = sourceDict_["vertices"];
  // inputCorners_ must be filled before buildTriangles or buildGrid runs, since both read it. A
  // zero "texsize" side is replaced by 1, so ReadCorner never divides by zero and texture
  // positions then pass through unscaled.
  if (topoType_ == kTopoQuad || topoType_ == kTopoTriangles) {
    const std::array<double, 2> ts = TopoReadPoint(sourceDict_["texsize"]);
    const double w = ts[0] != 0 ? ts[0] : 1, h = ts[1] != 0 ? ts[1] : 1;
    inputCorners_.clear();
    if (const Array* list = vertices.asArray()) {
      // A quad gets exactly four corners: missing ones are default vertices and extra ones are
      // ignored. buildGrid relies on this when it indexes corners 0 to 3 without a check.
      const size_t want = topoType_ == kTopoQuad ? 4 : list->size();
      for (size_t i = 0; i < want; ++i) inputCorners_.push_back(i < list->size() ? ReadCorner((*list)[i], w, h)
                                                                                  : ObjVertex{});
    } else if (topoType_ == kTopoQuad) {
      inputCorners_.assign(4, ObjVertex{});
    }
  }
  // Triangles have no rows and columns, so they leave before the grid, vignette and calibration
  // steps.
  if (topoType_ == kTopoTriangles) return buildTriangles();
  if (!buildGrid()) return false;

  // Vignette: the model information's "vign", the topology's, or a mask file.
  const Value* vign = info.find("vign");
  if (!vign || !vign->isDictionary()) vign = sourceDict_.find("vign");
  if (vign && vign->isDictionary()) {
    vignette_ = std::make_shared<MaskTexture>();
    vignette_->loadWithMedia(nullptr, vign);
  } else if (const std::string* mask = info["mask"].asString()) {
    vignette_ = LookupMediaMask(*mask, mediaNum_);
  }
  // Needs the cols_ and rows_ that buildGrid has just set.
  setCalPoints();
  return true;
}

// Works in a fixed order: cell counts, texture window, vertices by kind, texture rotation, strip
// indices, origin and position, bounds, warp, laying flat, rotation. The warp depends on bounds
// taken after positioning, and it works in x and y, so it has to come before the surface is laid
// flat or turned. A refused mesh size returns false before verts_ is touched.
bool Zelo3DObject::buildGrid() {
  const Value& d = sourceDict_;
  const TopoType kind = topoType_;
  const TopoTriple size = TopoReadTriple(d["size"]);
  // Zero width or height means the default of 2, but a zero depth is kept, so a cylinder or sphere
  // without a depth is flat in z.
  const double X = size.x != 0 ? size.x : kDefaultSide;
  const double Y = size.y != 0 ? size.y : kDefaultSide;
  const double Z = size.z;
  objectSize_ = {X, Y, Z};

  // Arcs of a bent rectangle's bottom (0) and top (1) edges.
  struct Edge {
    bool flat = true;
    // A is the arc's full angle, rho its radius and f its sagitta, the height of the arc over its
    // chord. All three carry the sagitta's sign, and an edge with a zero sagitta stays flat.
    double A = 0, rho = 0, f = 0;
  } edges[2];
  uint32_t C = kRectCells, R = kRectCells;
  Sweep lon, lat;
  switch (kind) {
    case kTopoRect: {
      const TopoPair sag = TopoReadPair(d["sagitta"]);
      if (sag.count >= 1) {
        // A single number bends both edges alike.
        const double f[2] = {sag.a, sag.count >= 2 ? sag.b : sag.a};
        const double h = X / 2;
        for (int e = 0; e < 2; ++e) {
          if (f[e] == 0) continue;
          Edge& E = edges[e];
          E.flat = false;
          // Half the width is the largest bend, a semicircle. For X = 2 and a sagitta of 0.5, rho
          // = (1 + 0.25) / 1 = 1.25 and A = 2 * asin(0.8) = 1.855 radians. That asks for 25 *
          // 1.855 = 46 columns, more than the default 40.
          E.f = std::clamp(f[e], -std::fabs(h), std::fabs(h));
          E.rho = (h * h + E.f * E.f) / (2 * E.f);
          // At a semicircle the asin argument sits at 1, where rounding could push it out of range
          // and give a result that is not a number, so the angle is set directly.
          if (E.f == std::fabs(h)) {
            E.A = kPi;
          } else if (E.f == -std::fabs(h)) {
            E.A = -kPi;
          } else {
            E.A = 2 * std::asin(X / (2 * E.rho));
          }
          // The angle is negative for a negative sagitta, so its size is taken before the cast to
          // unsigned. Both edges share one column count, the larger of their needs.
          uint32_t n = static_cast<uint32_t>(std::fabs(std::trunc(kArcSegmentsPerRadian * E.A)));
          if (n < 2) n = 2;
          if (n % 2 != 0) ++n;
          C = std::max(C, n);
        }
      }
      break;
    }
    case kTopoMesh:
      C = R = kMeshCells;
      break;
    case kTopoDisc:
    case kTopoCylinder:
      lon = ReadSweep(d["angle"], 360, 180);
      C = SweepCells(lon.sweep);
      break;
    case kTopoSphere: {
      lon = ReadSweep(d["lune"], 360, 180);
      // The zone is a band of latitude that must stay between -90 and 90, so its centre is moved
      // and its height kept. A zone of 60 centred on 80 would reach 110, so the centre becomes 60
      // and the band runs from 30 to 90.
      const TopoPair zone = TopoReadPair(d["zone"]);
      double z = zone.a, c = std::clamp(zone.b, -90.0, 90.0);
      if (!(z > 0) || z > 180) z = 180;
      if (z / 2 + c > 90) c = 90 - z / 2;
      if (z / 2 - c > 90) c = -(90 - z / 2);
      lat = {z * kDegrees, c * kDegrees};
      C = SweepCells(lon.sweep);
      R = SweepCells(lat.sweep);
      break;
    }
    case kTopoKeystone:
    case kTopoBeziers:
    case kTopoQuad:
      C = R = kKeystoneCells;
      break;
    default:
      break;
  }
  const bool hasMeshSize = d.contains("meshsize");
  // "meshsize" counts for these three kinds only, and a zero in either number keeps the default
  // counts.
  if (hasMeshSize && (kind == kTopoMesh || kind == kTopoKeystone || kind == kTopoBeziers)) {
    const std::array<double, 2> m = TopoReadPoint(d["meshsize"]);
    if (m[0] != 0 && m[1] != 0) {
      // Written as negated comparisons so that a value that is not a number is refused too. The
      // limit is tested before the casts because converting an out-of-range double to an integer
      // is undefined.
      if (!(m[0] > 0) || !(m[1] > 0) || m[0] > kMaxGridSide || m[1] > kMaxGridSide) {
        LogPrintf("### topo '%s': a mesh of %.0f x %.0f cells is refused\n", filePath_.c_str(), m[0], m[1]);
        return false;
      }
      C = static_cast<uint32_t>(m[0]);
      R = static_cast<uint32_t>(m[1]);
    }
  }
  // Even counts make C / 2 and R / 2 the true middle column and row, which the origin,
  // setCalPoints and the path in createStandardMesh depend on. A "meshsize" of 5 x 5 becomes 6 x
  // 6.
  if (C % 2 != 0) ++C;
  if (R % 2 != 0) ++R;
  // A "meshsize" between 0 and 1 passes the test above, is cut to 0 by the cast and is refused
  // here, before it can be used as a divisor.
  if (C == 0 || R == 0 || static_cast<uint64_t>(C + 1) * (R + 1) > kMaxGridVertices) {
    LogPrintf("### topo '%s': a mesh of %u x %u cells is refused\n", filePath_.c_str(), C, R);
    return false;
  }
  // stripIndices, createStandardMesh and setCalPoints read these members, so they must be set
  // before any of them runs.
  cols_ = C;
  rows_ = R;
  vertexCount_ = (R + 1) * (C + 1);

  // The texture window.
  double s0 = 0, t0 = 0, sw = 1, th = 1;
  textureAspect_ = 1;
  const std::array<double, 2> ts = TopoReadPoint(d["texsize"]);
  const std::array<double, 4> tr = TopoReadRect(d["texrect"]);
  // The rectangle is in pixels with y measured down from the top, while t starts at the bottom.
  // With a texture of 100 x 100 and a rectangle of 10, 20, 50, 30, s starts at 0.1 with width 0.5
  // and t at (100 - 30 - 20) / 100 = 0.5 with height 0.3. If any size is zero the whole texture is
  // used.
  if (ts[0] != 0 && ts[1] != 0 && tr[2] != 0 && tr[3] != 0) {
    s0 = tr[0] / ts[0];
    t0 = (ts[1] - tr[3] - tr[1]) / ts[1];
    sw = tr[2] / ts[0];
    th = tr[3] / ts[1];
    textureAspect_ = static_cast<float>(ts[0] / ts[1]);
  }
  // Mirrors the window across the whole texture: one running from 0.1 to 0.6 now runs from 0.9 to
  // 0.4. This comes before texCentre_ so that the centre is mirrored with it.
  if (ValueBool(d["texflipped"])) {
    s0 = 1 - s0;
    sw = -sw;
  }
  texCentre_ = {s0 + sw / 2, t0 + th / 2};

  // Kind inputs.
  const double hole = std::clamp(ValueDouble(d["hole"]), 0.0, 1.0);
  const bool annulus = ValueBool(d["annulus"]);
  ObjVec3 TL, TR, BL, BR;
  double la = 0.5, lb = 0.5;
  if (kind == kTopoKeystone) {
    // The corners are listed top left, top right, bottom left, bottom right, which is not the
    // order around the edge that "quad" uses.
    const Value& v = d["vertices"];
    TL = Triple3(v[0]);
    TR = Triple3(v[1]);
    BL = Triple3(v[2]);
    BR = Triple3(v[3]);
    const std::array<double, 2> lin = TopoReadPoint(d["linearity"]);
    // A linearity of 0 gives 0.5, for which the curve in the keystone case reduces to u itself, so
    // the cells are evenly spaced.
    la = lin[0] + 0.5;
    lb = lin[1] + 0.5;
    LogPrintf("vertices %s\n", TopoDescription(v).c_str());
    const ObjVec3* corners[4] = {&TL, &TR, &BL, &BR};
    for (int k = 0; k < 4; ++k) LogPrintf("vert %d: %0.2f,%0.2f,%0.2f\n", k, corners[k]->x, corners[k]->y, corners[k]->z);
  }
  // Bezier control grid, row 0 at the top, column 0 at the left.
  ObjVec3 P[4][4];
  // If "vertices" is not a dictionary, the vertices keep the plain rectangle that the loop below
  // sets first.
  const bool bezier = kind == kTopoBeziers && d["vertices"].isDictionary();
  if (bezier) {
    const Value& v = d["vertices"];
    auto corner = [&v](const char* k) { return Triple3(v[k]["v"]); };
    // A handle is stored as an offset from its corner. Without one, the control point lies about a
    // third or two thirds along the straight edge.
    auto handle = [&v](const char* k, const char* h, const ObjVec3& c, const ObjVec3& fallback) {
      const Value* off = v[k].find(h);
      if (!off) return fallback;
      const ObjVec3 o = Triple3(*off);
      return ObjVec3{c.x + o.x, c.y + o.y, c.z + o.z};
    };
    P[0][0] = corner("TL");
    P[0][3] = corner("TR");
    P[3][3] = corner("BR");
    P[3][0] = corner("BL");
    // The edges are followed clockwise from the top left. "from" is the handle on the edge leaving
    // a corner and "to" the one on the edge arriving at it.
    P[0][1] = handle("TL", "from", P[0][0], Lerp3(P[0][0], P[0][3], kBezierThird));
    P[0][2] = handle("TR", "to", P[0][3], Lerp3(P[0][0], P[0][3], kBezierTwoThirds));
    P[1][3] = handle("TR", "from", P[0][3], Lerp3(P[0][3], P[3][3], kBezierThird));
    P[2][3] = handle("BR", "to", P[3][3], Lerp3(P[0][3], P[3][3], kBezierTwoThirds));
    P[3][2] = handle("BR", "from", P[3][3], Lerp3(P[3][3], P[3][0], kBezierThird));
    P[3][1] = handle("BL", "to", P[3][0], Lerp3(P[3][3], P[3][0], kBezierTwoThirds));
    P[2][0] = handle("BL", "from", P[3][0], Lerp3(P[3][0], P[0][0], kBezierThird));
    P[1][0] = handle("TL", "to", P[0][0], Lerp3(P[3][0], P[0][0], kBezierTwoThirds));
    // An inner point is the mean of two estimates, each about a third of the way across from the
    // nearer edge: one along its column, one along its row. All twelve edge points must be set
    // first. vr and hc name the nearer edge row and column.
    auto inner = [&](int r, int c, int vr, int hc) {
      const ObjVec3 a = Lerp3(P[vr][c], P[3 - vr][c], kBezierThird);
      const ObjVec3 b = Lerp3(P[r][hc], P[r][3 - hc], kBezierThird);
      P[r][c] = {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
    };
    inner(1, 1, 0, 0);
    inner(1, 2, 0, 3);
    inner(2, 1, 3, 0);
    inner(2, 2, 3, 3);
  }

  verts_.assign(vertexCount_, ObjVertex{});
  ObjVec3 bez[4];
  for (uint32_t j = 0; j <= R; ++j) {
    const double fj = static_cast<double>(j) / R;
    // Each row first reduces the four columns of control points to one curve across, so a vertex
    // then needs a single Cubic3. Row 0 of P is the top and is passed first, which places it at fj
    // = 1.
    if (bezier)
      for (int c = 0; c < 4; ++c) bez[c] = Cubic3(fj, P[0][c], P[1][c], P[2][c], P[3][c]);
    for (uint32_t i = 0; i <= C; ++i) {
      const double fi = static_cast<double>(i) / C;
      // Vertices are stored row by row from the bottom, C + 1 to a row. The index code, the origin
      // and the calibration points use the same formula.
      ObjVertex& p = verts_[j * (C + 1) + i];
      // Every vertex starts on a flat rectangle centred on zero, and the cases below overwrite
      // only what their kind changes. u and v stay the plain grid fractions, not affected by the
      // texture window.
      p.x = static_cast<float>(i * X / C - X / 2);
      p.y = static_cast<float>(j * Y / R - Y / 2);
      p.z = 0;
      p.s = static_cast<float>(s0 + i * sw / C);
      p.t = static_cast<float>(t0 + j * th / R);
      p.u = static_cast<float>(fi);
      p.v = static_cast<float>(fj);
      switch (kind) {
        case kTopoRect: {
          if (edges[0].flat && edges[1].flat) break;
          double along[2], depth[2];
          for (int e = 0; e < 2; ++e) {
            const Edge& E = edges[e];
            if (E.flat) {
              along[e] = -X / 2 + i * X / C;
              depth[e] = 0;
            } else {
              // The last column takes the end angle directly, so rounding cannot shift the right
              // end. With a negative sagitta rho and theta both change sign, so the product still
              // runs from left to right.
              const double theta = i == C ? E.A / 2 : -E.A / 2 + i * E.A / C;
              along[e] = E.rho * std::sin(theta);
              // The depth is zero at both ends and f in the middle: for rho = 1.25 and f = 0.5
              // that is 1.25 * 0.6 - 0.75 = 0 at an end and 1.25 - 0.75 = 0.5 at the centre.
              depth[e] = E.rho * std::cos(theta) - (E.rho - E.f);
            }
          }
          // Rows between the two edges blend bottom into top. The depth is negated, so a positive
          // sagitta pushes the middle towards negative z.
          p.x = static_cast<float>(along[0] + (along[1] - along[0]) * fj);
          p.z = static_cast<float>(-(depth[0] + (depth[1] - depth[0]) * fj));
          break;
        }
        case kTopoDisc: {
          // Row 0 lies on the rim of the hole and the last row on the outer rim. X and Y act as
          // radii here, so a size of 2 gives a disc 4 across, and the angle starts at the top and
          // grows clockwise.
          const double rho = hole + (1 - hole) * fj;
          const double theta = lon.centre - lon.sweep / 2 + i * (lon.sweep / C);
          p.x = static_cast<float>(X * std::sin(theta) * rho);
          p.y = static_cast<float>(Y * std::cos(theta) * rho);
          // Without "annulus" the texture is laid flat over the disc, the outer rim touching the
          // sides of the unit square, and the texture window is not used. With it, the window is
          // wrapped round the ring.
          if (!annulus) {
            p.s = static_cast<float>(0.5 + 0.5 * rho * std::sin(theta));
            p.t = static_cast<float>(0.5 + 0.5 * rho * std::cos(theta));
          }
          break;
        }
        case kTopoCylinder: {
          // An angle of zero faces positive z. X and Z are radii, while y keeps the rectangle's
          // values, so Y is the full height.
          const double theta = lon.centre - lon.sweep / 2 + i * (lon.sweep / C);
          p.x = static_cast<float>(X * std::sin(theta));
          p.z = static_cast<float>(Z * std::cos(theta));
          break;
        }
        case kTopoSphere: {
          const double theta = lon.centre - lon.sweep / 2 + i * (lon.sweep / C);
          // Rows are latitudes. X, Y and Z are all half axes here, and cos(phi) draws the rows
          // together towards the poles.
          const double phi = (lat.centre - lat.sweep / 2) + j * lat.sweep / R;
          p.x = static_cast<float>(X * std::sin(theta) * std::cos(phi));
          p.y = static_cast<float>(Y * std::sin(phi));
          p.z = static_cast<float>(Z * std::cos(theta) * std::cos(phi));
          break;
        }
        case kTopoKeystone: {
          // w is measured down from the top because the blend starts at the top corners, while row
          // 0 is the bottom one.
          const double u = fi, w = 1 - fj;
          const double u2 = 2 * la * u * (1 - u) + u * u;
          const double w2 = 2 * lb * w * (1 - w) + w * w;
          const ObjVec3 q = Lerp3(Lerp3(TL, TR, u2), Lerp3(BL, BR, u2), w2);
          p.x = static_cast<float>(q.x);
          p.y = static_cast<float>(q.y);
          p.z = static_cast<float>(q.z);
          break;
        }
        case kTopoBeziers:
          if (bezier) {
            const ObjVec3 q = Cubic3(fi, bez[3], bez[2], bez[1], bez[0]);
            p.x = static_cast<float>(q.x);
            p.y = static_cast<float>(q.y);
            p.z = static_cast<float>(q.z);
          }
          break;
        case kTopoQuad: {
          // The corners run bottom left, bottom right, top right, top left, so 3 and 2 are swapped
          // to make both edges run left to right. u and v keep the grid's values and do not take
          // the corners'.
          const ObjVertex q = Lerp(Lerp(inputCorners_[0], inputCorners_[1], fi),
                                   Lerp(inputCorners_[3], inputCorners_[2], fi), fj);
          p.x = q.x;
          p.y = q.y;
          p.z = q.z;
          p.s = q.s;
          p.t = q.t;
          break;
        }
        default:
          break;
      }
    }
  }

  // Texture rotation about the window's centre, in the surface's aspect.
  if (const double r = ValueDouble(d["texrotation"]) * kTexRotationDegrees; r != 0) {
    // Offsets are scaled to the surface's proportions, rotated and scaled back, so the image turns
    // without shearing. For X = 4 and Y = 1, q is 2: an offset of 0.5 in s turned by 90 degrees
    // becomes 2 in t, and both span 2 units of the surface.
    const double k = (X == 0 || Y == 0) ? 1 : X / Y, q = std::sqrt(std::fabs(k));
    const double cr = std::cos(r), sr = std::sin(r);
    for (ObjVertex& p : verts_) {
      const double ds = (p.s - texCentre_.x) * q, dt = (p.t - texCentre_.y) / q;
      p.s = static_cast<float>((cr * ds - sr * dt) / q + texCentre_.x);
      p.t = static_cast<float>((sr * ds + cr * dt) * q + texCentre_.y);
    }
  }
  stripIndices();

  // The origin vertex lands on "position".
  ObjVec3 pos = Triple3(d["position"]);
  // A "pixrect" gives its position with y pointing down and is always anchored at its top left
  // vertex, origin 4.
  if (kind == kTopoPixRect) pos.y = -pos.y;
  // Other kinds get -1: no vertex is used as an anchor and "position" is simply added.
  topoOrigin_ = kind == kTopoRect || kind == kTopoMesh ? ValueInt32(d["origin"]) : kind == kTopoPixRect ? 4 : -1;
  const uint32_t half = (R / 2) * (C + 1);
  int64_t e = -1;
  // 1 is the bottom middle, and the numbers continue clockwise through bottom left, left, top
  // left, top, top right and right to 8 at the bottom right. 0 and any other number mean the
  // centre, which for 40 x 40 cells is vertex 820 + 20 = 840.
  switch (topoOrigin_) {
    case -1:
      break;
    case 1:
      e = C / 2;
      break;
    case 2:
      e = 0;
      break;
    case 3:
      e = half;
      break;
    case 4:
      e = static_cast<int64_t>(R) * (C + 1);
      break;
    case 5:
      e = static_cast<int64_t>(R) * (C + 1) + C / 2;
      break;
    case 6:
      e = static_cast<int64_t>(R) * (C + 1) + C;
      break;
    case 7:
      e = half + C;
      break;
    case 8:
      e = C;
      break;
    default:
      e = half + C / 2;
      break;
  }
  orgVertex_ = static_cast<int32_t>(e);
  if (e >= 0) {
    pos.x -= verts_[e].x;
    pos.y -= verts_[e].y;
    pos.z -= verts_[e].z;
  }
  // These offsets are added after the anchor has been read, so moving the anchor vertex does not
  // shift the rest of the mesh. Keys are column then row with three digits: "003.007" is column 3,
  // row 7. Vertices without a key stay put.
  if (kind == kTopoMesh && hasMeshSize) {
    if (const Value* mesh = d.find("mesh"); mesh && mesh->isDictionary()) {
      char key[32];
      for (uint32_t j = 0; j <= R; ++j)
        for (uint32_t i = 0; i <= C; ++i) {
          std::snprintf(key, sizeof key, "%03u.%03u", i, j);
          if (const Value* off = mesh->find(key)) {
            const std::array<double, 2> o = TopoReadPoint(*off);
            verts_[j * (C + 1) + i].x += static_cast<float>(o[0]);
            verts_[j * (C + 1) + i].y += static_cast<float>(o[1]);
          }
        }
    }
  }
  // The translation after the anchor correction, not the file's "position". The rotation below
  // also turns about this point.
  position_ = pos;
  resetBounds();
  for (ObjVertex& p : verts_) {
    p.x += static_cast<float>(pos.x);
    p.y += static_cast<float>(pos.y);
    p.z += static_cast<float>(pos.z);
    extendBounds(p);
  }
  // Keeps the placed vertices as they are before the warp, laying flat and rotation.
  rawVerts_ = verts_;

  // The model information's warp, a 3 x 3 grid of offsets (row 0 at the bottom).
  const Value info = modelInfo();
  if (const Value* warp = info.find("warp"); warp && warp->isDictionary()) {
    std::array<ObjPoint, 9> offsets{};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        // Keys are column then row, while the array is stored row by row, hence the swapped index.
        // Missing keys leave a zero offset.
        const std::string key = std::to_string(a) + "." + std::to_string(b);
        if (const Value* v = warp->find(key)) {
          const std::array<double, 2> o = TopoReadPoint(*v);
          offsets[b * 3 + a] = {o[0], o[1]};
        }
      }
    cPoints_ = offsets;
    doTopoWarp(offsets);
  }
  // Lying flat: y becomes depth.
  if (kind != kTopoPixRect && !ValueBool(d["vertical"], true)) {
    // The old y must be saved first, since it is overwritten before z needs it. The top edge of
    // the surface ends up towards negative z.
    for (ObjVertex& p : verts_) {
      const float y = p.y;
      p.y = p.z;
      p.z = -y;
    }
    objectNormal_ = {0, 1, 0};
  } else {
    objectNormal_ = {0, 0, 1};
  }
  const ObjVec3 rot = Triple3(d["rotate"]);
  if (rot.x != 0 || rot.y != 0 || rot.z != 0) {
    ZeloMat4 M = MatrixIdentity();
    M = MatrixMultiply(M, MatrixRotation(static_cast<float>(rot.z * kDegrees), 0, 0, 1));
    M = MatrixMultiply(M, MatrixRotation(static_cast<float>(rot.y * kDegrees), 0, 1, 0));
    M = MatrixMultiply(M, MatrixRotation(static_cast<float>(rot.x * kDegrees), 1, 0, 0));
    for (ObjVertex& p : verts_) {
      // Vertices are moved so that the pivot is at zero, turned, and moved back. The matrix is
      // read column by column, and its translation part is not used.
      const double q[3] = {p.x - pos.x, p.y - pos.y, p.z - pos.z};
      double out[3];
      for (int r = 0; r < 3; ++r) out[r] = M.m[r] * q[0] + M.m[4 + r] * q[1] + M.m[8 + r] * q[2];
      p.x = static_cast<float>(out[0] + pos.x);
      p.y = static_cast<float>(out[1] + pos.y);
      p.z = static_cast<float>(out[2] + pos.z);
    }
  }
  pixelSpace_ = kind == kTopoPixRect;
  stride_ = sizeof(ObjVertex);
  listType_ = kListStrip;
  vDimension_ = 3;
  texTranslateX_ = texTranslateY_ = 0;
  createStandardMesh();
  markForUpload();
  return true;
}

// Each corner from the third on forms a triangle with the two before it, and each triangle is cut
// into four at the middles of its sides. Five corners give 3 triangles, 18 vertices and 36
// indices.
bool Zelo3DObject::buildTriangles() {
  const size_t n = inputCorners_.size();
  if (n < 3) {
    LogPrintf("Error: too few vertices for triangles topo (%d)\n", static_cast<int>(n));
    return false;
  }
  const size_t triangles = n - 2;
  triangleVerts_ = static_cast<uint32_t>(n);
  verts_.resize(triangles * 6);
  indices_.resize(triangles * 12);
  // As a strip this draws 0-5-3, 5-3-4, 3-4-1 and 4-5-2. The other steps repeat an index and have
  // no area. Doubling the first and last index joins one block to the next, and the even length of
  // 12 keeps the winding the same in every block.
  static constexpr uint32_t kSub[12] = {0, 0, 5, 3, 4, 1, 1, 4, 4, 5, 2, 2};
  resetBounds();
  for (size_t k = 0; k < triangles; ++k) {
    const ObjVertex& a = inputCorners_[k];
    const ObjVertex& b = inputCorners_[k + 1];
    const ObjVertex& c = inputCorners_[k + 2];
    ObjVertex* v = &verts_[k * 6];
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = Lerp(a, b, 0.5);
    v[4] = Lerp(b, c, 0.5);
    v[5] = Lerp(a, c, 0.5);
    for (int i = 0; i < 6; ++i) {
      v[i].w = 0;
      extendBounds(v[i]);
    }
    for (int i = 0; i < 12; ++i) indices_[k * 12 + i] = static_cast<uint32_t>(k * 6) + kSub[i];
  }
  rawVerts_ = verts_;
  vertexCount_ = static_cast<uint32_t>(verts_.size());
  indexCount_ = static_cast<uint32_t>(indices_.size());
  // There are no grid lines here, so those of an earlier surface are dropped.
  meshIndices_.clear();
  stride_ = sizeof(ObjVertex);
  listType_ = kListStrip;
  vDimension_ = 3;
  markForUpload();
  return true;
}

// Makes one strip of all rows. Each row doubles its first and last index, so the jump to the next
// row has no area. For 2 columns and 1 row the result is 0, 0, 3, 1, 4, 2, 5, 5, which is the
// reserved 2 * C + 4 per row.
void Zelo3DObject::stripIndices() {
  const uint32_t C = cols_, R = rows_;
  indices_.clear();
  indices_.reserve(static_cast<size_t>(R) * (2 * C + 4));
  for (uint32_t j = 0; j < R; ++j) {
    indices_.push_back(j * (C + 1));
    for (uint32_t i = 0; i <= C; ++i) {
      indices_.push_back(j * (C + 1) + i);
      indices_.push_back((j + 1) * (C + 1) + i);
    }
    indices_.push_back(indices_.back());
  }
  indexCount_ = static_cast<uint32_t>(indices_.size());
}

// Offsets are fractions of the surface's width and height. The patch is pulled towards its control
// points and need not pass through them: moving the centre point by 0.4 shifts the middle of the
// surface by 0.25 * 0.4 = 0.1 of the width. Vertices are changed in place, so a second call adds
// to the first.
void Zelo3DObject::doTopoWarp(const std::array<ObjPoint, 9>& offsets) {
  std::array<ObjPoint, 9> P;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      P[row * 3 + col] = {col * 0.5 + offsets[row * 3 + col].x, row * 0.5 + offsets[row * 3 + col].y};
  // bounds_ must describe the vertices as they are now. An axis without extent uses 0, which
  // avoids a division by zero.
  const double x0 = bounds_[0][0], xw = bounds_[0][1] - bounds_[0][0];
  const double y0 = bounds_[1][0], yh = bounds_[1][1] - bounds_[1][0];
  for (ObjVertex& v : verts_) {
    const double u = xw != 0 ? (v.x - x0) / xw : 0;
    const double w = yh != 0 ? (v.y - y0) / yh : 0;
    const ObjPoint p = QuadraticPatch(P, u, w);
    v.x = static_cast<float>(p.x * xw + x0);
    v.y = static_cast<float>(p.y * yh + y0);
  }
  markForUpload();
}

// Builds one unbroken line through every grid line. Rows are walked from the bottom, alternately
// right and left. As R is even the last row ends at the top right, which is where the columns
// begin, since C is even too. Columns then go down and up alternately and end at the bottom left.
void Zelo3DObject::createStandardMesh() {
  const uint32_t C = cols_, R = rows_;
  meshIndices_.clear();
  if (C == 0 || R == 0) return;
  meshIndices_.reserve(2 * static_cast<size_t>(C + 1) * (R + 1));
  for (uint32_t j = 0; j <= R; ++j)
    for (uint32_t k = 0; k <= C; ++k) meshIndices_.push_back(j * (C + 1) + (j % 2 == 0 ? k : C - k));
  // The index is unsigned, so it is tested before it is lowered; a test for c >= 0 would never end
  // the loop.
  for (uint32_t c = C + 1; c-- > 0;)
    for (uint32_t k = 0; k <= R; ++k) meshIndices_.push_back((c % 2 == 0 ? R - k : k) * (C + 1) + c);
}

void Zelo3DObject::setCalPoints() {
  const uint32_t C = cols_, R = rows_;
  const uint32_t half = (R / 2) * (C + 1), top = R * (C + 1);
  // The centre comes first, then the bottom middle and on clockwise, the same order as the origin
  // numbers 0 to 8. For 40 x 40 cells: 840, 20, 0, 820, 1640, 1660, 1680, 860, 40.
  calPoints_ = {half + C / 2, C / 2, 0, half, top, top + C / 2, top + C, half + C, C};
}

// ---- Vertex-array files ----

bool Zelo3DObject::readVertexArray() {
  // Everything is parsed from sourceData_ into local variables first. The spans and chunk pointers
  // below refer to its bytes, so it must not be resized until the function is done.
  sourceData_.clear();
  if (!ReadFileBytes(filePath_, kMaxVertexArrayBytes, sourceData_)) sourceData_.clear();
  // The model information's "warp" moves the file's vertices once, as the
  // file is read: a new read starts from the file again.
  if (const std::shared_ptr<Value> info = globalInfo(); info && !sourceData_.empty()) {
    Value warp;
    {
      // Only the copy of the warp is made under the lock; moving the vertices of a large file
      // happens after it is released.
      std::lock_guard infoLock(ModelInfoLock());
      if (const Value* w = info->find("warp")) warp = *w;
    }
    if (warp.isDictionary()) WarpVertexArray(warp, sourceData_.data(), sourceData_.size());
  }
  const std::span<const uint8_t> bytes(sourceData_);
  const VtxaWalk walk = WalkVertexArrayImage(bytes);
  const VtxaChunk* vertexChunk = nullptr;
  std::vector<const VtxaChunk*> indexChunks;
  uint64_t triangleIndices = 0;
  for (const VtxaChunk& c : walk.chunks) {
    // Index lists are gathered in file order and all are drawn, while a later vertex list replaces
    // an earlier one. The count made here serves the log and the reservation; the lists are
    // checked again when they are converted.
    if (c.tag == kVtxaTagIndex) {
      VtxaIndices list;
      const bool ok = ReadVtxaIndices(bytes, c, list);
      const uint64_t n = ok ? TriangleIndexCount(list.primitive, list.count) : 0;
      if (verbose) LogPrintf("indx %d (%d) %s\n", list.count, static_cast<int>(n), PrimitiveName(list.primitive));
      indexChunks.push_back(&c);
      triangleIndices += n;
    } else if (c.tag == kVtxaTagVertex) {
      vertexChunk = &c;
      if (verbose) LogPrintf("vrtx %d\n", VtxaWord(bytes, c.offset + 8));
    } else if (c.tag == kVtxaTagTexRange) {
    } else {
      LogPrintf("unknown gobo file item '%.4s' %d bytes\n", reinterpret_cast<const char*>(bytes.data() + c.offset + 4),
                static_cast<int>(c.length));
    }
  }
  // A record that runs past the end of the file gives nothing to draw.
  if (walk.malformed) {
    VtxaVertices vx;
    if (vertexChunk) ReadVtxaVertices(bytes, *vertexChunk, vx);
    LogPrintf("Error: nothing to draw (%d vertices, %d bytes, format %04X)\n", static_cast<int>(vx.count),
              static_cast<int>(bytes.size()), vx.layout);
    return false;
  }
  if (!vertexChunk || indexChunks.empty()) {
    LogPrintf("Error: must have vertex and index lists (%p, %p)\n",
              vertexChunk ? static_cast<const void*>(bytes.data() + vertexChunk->offset) : nullptr,
              indexChunks.empty() ? nullptr : static_cast<const void*>(bytes.data() + indexChunks[0]->offset));
    return false;
  }
  VtxaVertices vx;
  const bool vertsFit = ReadVtxaVertices(bytes, *vertexChunk, vx);
  // The header is taken off with a minimum, so a record shorter than its header gives 0 and does
  // not wrap round. The value is used only in the error message.
  const uint32_t vertexBytes = vertexChunk->length - static_cast<uint32_t>(std::min<size_t>(vertexChunk->length, kVtxaVertexHeaderBytes));
  auto nothing = [&]() {
    LogPrintf("Error: nothing to draw (%d vertices, %d bytes, format %04X)\n", static_cast<int>(vx.count),
              static_cast<int>(vertexBytes), vx.layout);
    return false;
  };
  // Vertices that overflow their record or an unknown layout give nothing
  // to draw.
  if (!vertsFit || vx.stride == 0 || vx.count == 0) return nothing();

  // One triangle list of every index list; every index must name a vertex.
  std::vector<uint32_t> tri;
  tri.reserve(static_cast<size_t>(triangleIndices));
  for (const VtxaChunk* c : indexChunks) {
    VtxaIndices list;
    // One list with another index type, or one index out of range, refuses the whole file, so what
    // is stored never points past the vertices.
    if (!ReadVtxaIndices(bytes, *c, list) || list.type != kGlUnsignedInt) return nothing();
    for (uint32_t i = 0; i < list.count; ++i)
      if (list.at(i) >= vx.count) return nothing();
    const uint32_t n = list.count;
    switch (list.primitive) {
      case kGlTriangles:
        for (uint32_t i = 0; i < n; ++i) tri.push_back(list.at(i));
        break;
      case kGlTriangleStrip:
        // Every second triangle of a strip runs the other way, so its last two indices are
        // swapped: 0, 1, 2, 3 becomes 0-1-2 and 1-3-2. Testing k + 2 < n avoids the wrap that n -
        // 2 would cause for short lists.
        for (uint32_t k = 0; k + 2 < n; ++k) {
          if (k % 2 == 0) {
            tri.insert(tri.end(), {list.at(k), list.at(k + 1), list.at(k + 2)});
          } else {
            tri.insert(tri.end(), {list.at(k), list.at(k + 2), list.at(k + 1)});
          }
        }
        break;
      case kGlTriangleFan:
        for (uint32_t k = 1; k + 1 < n; ++k) tri.insert(tri.end(), {list.at(0), list.at(k), list.at(k + 1)});
        break;
      case kGlQuads:
        // Each quad is split along its first diagonal into 0-1-2 and 0-2-3. One to three indices
        // left over at the end are dropped.
        for (uint32_t q = 0; q + 3 < n; q += 4)
          tri.insert(tri.end(), {list.at(q), list.at(q + 1), list.at(q + 2), list.at(q), list.at(q + 2),
                                 list.at(q + 3)});
        break;
      default:
        break;
    }
  }
  // Keeps the size of the 4-byte indices in bytes within 32 bits.
  if (tri.size() > std::numeric_limits<uint32_t>::max() / 4) return nothing();
  if (verbose) LogPrintf("  multiple index lists: converting to GL_TRIANGLES (%d)!\n", static_cast<int>(tri.size()));

  // Until here only sourceData_ has been changed, so a file refused above leaves the other members
  // as they were.
  arrayType_ = vx.layout;
  stride_ = vx.stride;
  vDimension_ = vx.layout == kGlV2F ? 2 : 3;
  vtxaSizeX_ = vx.xMax - vx.xMin;
  vtxaSizeY_ = vx.yMax - vx.yMin;
  arrayData_.assign(vx.data.begin(), vx.data.end());
  objectNormal_ = {0, 0, 1};
  // Offsets are in bytes with 4 to a float: a normal takes 12 and a texture position 8, so the
  // location in the full layout starts at 20. A layout without texture positions sets genTex_.
  switch (vx.layout) {
    case kGlV2F:
    case kGlV3F:
      offLocation_ = 0;
      offTexture_ = -1;
      offNormal_ = -1;
      genTex_ = true;
      break;
    case kGlN3FV3F:
      offNormal_ = 0;
      offLocation_ = 12;
      offTexture_ = -1;
      genTex_ = true;
      break;
    case kGlT2FV3F:
      offTexture_ = 0;
      offLocation_ = 8;
      offNormal_ = -1;
      genTex_ = false;
      break;
    default:  // GL_T2F_N3F_V3F
      offTexture_ = 0;
      offNormal_ = 8;
      offLocation_ = 20;
      genTex_ = false;
      break;
  }
  indices_ = std::move(tri);
  vertexCount_ = vx.count;
  indexCount_ = static_cast<uint32_t>(indices_.size());
  // Strips, fans and quads have all been rewritten by now, so a single list type covers every
  // file.
  listType_ = kListTriangles;
  primitive_ = 1;
  if (verbose) {
    LogPrintf("  found %d verts, stride %d, %d indices, format %s mode %s\n", static_cast<int>(vertexCount_),
              static_cast<int>(stride_), static_cast<int>(indexCount_), LayoutName(arrayType_), "GL_TRIANGLES");
    LogPrintf("  limits: x(%0.2f %0.2f) y(%0.2f %0.2f)\n", vx.xMin, vx.xMax, vx.yMin, vx.yMax);
  }
  if (genTex_) {
    // Moves the lowest corner to zero: an xMin of -3 gives a shift of 3.
    texTranslateX_ = -vx.xMin;
    texTranslateY_ = -vx.yMin;
  }
  markForUpload();
  return true;
}

// The caller provides the room: one record for each element of verts_, or vertexCount_ records for
// a vertex-array file. File records are copied to local floats first because the bytes need not be
// aligned for float access.
void Zelo3DObject::fillVertexRecords(ObjVertex* out) const {
  if (modelType_ != kModelVertexArray || arrayData_.empty()) {
    std::memcpy(out, verts_.data(), verts_.size() * sizeof(ObjVertex));
    return;
  }
  const uint8_t* in = arrayData_.data();
  const uint32_t n = vertexCount_;
  float f[8];
  switch (arrayType_) {
    case kGlV2F:
      for (uint32_t i = 0; i < n; ++i, in += 8) {
        std::memcpy(f, in, 8);
        // The layout has no texture position, so x and y stand in for s and t.
        out[i] = {f[0], f[1], 0, 0, f[0], f[1], 0, 0};
      }
      break;
    case kGlV3F:
      for (uint32_t i = 0; i < n; ++i, in += 12) {
        std::memcpy(f, in, 12);
        out[i] = {f[0], f[1], f[2], 0, f[0], f[1], 0, 0};
      }
      break;
    case kGlN3FV3F:
      for (uint32_t i = 0; i < n; ++i, in += 24) {
        std::memcpy(f, in, 24);
        // A normal has no field of its own: its x and y go into u and v and its z into w. The full
        // layout below packs it the same way.
        out[i] = {f[3], f[4], f[5], f[2], f[3], f[4], f[0], f[1]};
      }
      break;
    case kGlT2FV3F:
      for (uint32_t i = 0; i < n; ++i, in += 20) {
        std::memcpy(f, in, 20);
        out[i] = {f[2], f[3], f[4], 1, f[0], f[1], 0, 0};
      }
      break;
    default:  // GL_T2F_N3F_V3F
      for (uint32_t i = 0; i < n; ++i, in += 32) {
        std::memcpy(f, in, 32);
        out[i] = {f[5], f[6], f[7], f[4], f[0], f[1], f[2], f[3]};
      }
      break;
  }
}

}  // namespace zelo
