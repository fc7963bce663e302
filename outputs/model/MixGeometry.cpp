// Each mix's corner vertices, bounds, placement matrix, outline buffer and
// camera matrices, and the rectangle helpers that keep mixes and the global
// surface inside their limits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "outputs/model/MixRectangle.h"

namespace zelo {

namespace {

using Matrix3 = std::array<double, 9>;

// Matrices here are row-major and act on column points, so a translation sits in elements 2 and 5
// and an affine matrix ends in the row 0 0 1.
constexpr Matrix3 kIdentity3{1, 0, 0, 0, 1, 0, 0, 0, 1};

// The rotation for degrees; at whole multiples of 90 the sine and cosine are
// exact, so an unrotated or quarter-turned mix keeps whole-pixel corners.
Matrix3 rotation(double degrees) {
  double c, s;
  const double quarters = degrees / 90;
  // The finite test and the size bound come before the cast because converting an infinite or huge
  // double to long long is undefined. NaN and infinity go to the trigonometric branch.
  if (std::isfinite(quarters) && quarters == std::trunc(quarters) && std::fabs(quarters) < 1e15) {
    // Adding 4 before the second remainder brings negative turns into the table's range: -90
    // degrees gives -1, then 3, so cosine 0 and sine -1.
    const long long k = ((static_cast<long long>(quarters) % 4) + 4) % 4;
    constexpr double kCos[4] = {1, 0, -1, 0};
    constexpr double kSin[4] = {0, 1, 0, -1};
    c = kCos[k];
    s = kSin[k];
  } else {
    const double r = degrees * 3.14159265358979323846 / 180;
    c = std::cos(r);
    s = std::sin(r);
  }
  // x becomes c*x + s*y and y becomes -s*x + c*y, which is clockwise where y points up: at 90
  // degrees the point (1, 0) goes to (0, -1).
  return {c, s, 0, -s, c, 0, 0, 0, 1};
}

// n * m
Matrix3 multiply(const Matrix3& n, const Matrix3& m) {
  // With column points the right-hand matrix takes effect first, so the order of the arguments
  // matters.
  Matrix3 out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      out[r * 3 + c] = n[r * 3] * m[c] + n[r * 3 + 1] * m[3 + c] + n[r * 3 + 2] * m[6 + c];
    }
  }
  return out;
}

// Doubles out of float range become the largest float (of their sign), so a
// damaged rectangle gives huge corners, never undefined conversions.
float narrow(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(std::clamp(v, -kMax, kMax));
}

// Numerators and w in double precision, the division in single precision.
MixPoint mapPoint(const Matrix3& m, const MixPoint& p) {
  // For the affine matrices built in this namespace w is 1 and the division changes nothing.
  const float xs = narrow(m[0] * p.x + m[1] * p.y + m[2]);
  const float ys = narrow(m[3] * p.x + m[4] * p.y + m[5]);
  const float w = narrow(m[6] * p.x + m[7] * p.y + m[8]);
  return {static_cast<double>(xs / w), static_cast<double>(ys / w)};
}

// To the nearest 1/256, halves away from zero.
double roundTo256th(double v) {
  // For example 10.3 * 256 is 2636.8, rounded to 2637, which gives 10.30078125.
  return std::round(v * 256) / 256;
}

}  // namespace

// Both values are read under one lock, so ancestorOrigin never pairs an old rectangle with a new
// parent.
void MixRectangle::rectAndParent(MixRect* rect, uint32_t* parent) const {
  std::lock_guard lock(m_);
  *rect = s_.rect;
  *parent = s_.parent;
}

// Sums the origins of the ancestors, leaving out this mix's own: a parent at (100, 0) inside a mix
// at (20, 50) gives (120, 50). The climb ends at parent 0, at a number that is not registered, or
// at a mix already passed.
MixPoint MixRectangle::ancestorOrigin() const {
  const int32_t me = mixIndex();
  std::vector<int32_t> chain{me};
  std::vector<MixPoint> origins;  // origins[i] belongs to chain[i + 1]
  uint32_t p = parent();
  while (p != 0) {
    const auto ancestor = owner_.mixRectangleAtIndex(static_cast<int32_t>(p));
    if (!ancestor) break;
    const auto seen = std::find(chain.begin(), chain.end(), static_cast<int32_t>(p));
    if (seen != chain.end()) {
      // A loop: its first mix counts as top-level, and when that is this mix
      // it has no ancestors at all.
      origins.resize(static_cast<size_t>(seen - chain.begin()));
      break;
    }
    MixRect r;
    uint32_t next;
    ancestor->rectAndParent(&r, &next);
    chain.push_back(static_cast<int32_t>(p));
    origins.push_back({r.x, r.y});
    p = next;
  }
  MixPoint sum;
  for (const MixPoint& o : origins) {
    sum.x += o.x;
    sum.y += o.y;
  }
  return sum;
}

// Computes the whole geometry in one go from the settings, the ancestors' origins and the world
// height. Corners are built in camera space, where y runs upward from the bottom of the world, and
// are then flipped back for the world values.
void MixRectangle::recalculate() {
  // The change count this computation answers: a change made while it runs
  // leaves the geometry stale, to be computed again on next use.
  uint32_t stamp;
  {
    std::lock_guard lock(m_);
    stamp = updated_;
  }
  // What the parent chain, the children and the model hold comes first,
  // without this mix's lock held.
  const MixPoint origin = ancestorOrigin();
  const bool childOutputs = hasChildOutputs();
  const double H = owner_.worldRect().height;
  const int weightPref = GetIntPref("mix_hud_lineweight");

  bool isGlobalSurface;
  {
    std::lock_guard lock(m_);
    MixGeometry& g = g_;
    // Noted under the lock but acted on after it is released, at the end of the method.
    isGlobalSurface = s_.mixIndex == kGlobalSurfaceMix;
    g.worldrect = s_.rect;
    g.worldrect.x += origin.x;
    g.worldrect.y += origin.y;
    g.renderChildren = childOutputs;
    // The cached outline buffer is built from these corners, so outlineVertices has to write it
    // again.
    rebuildOutline_ = true;
    g.camerarect = g.worldrect;
    // Flips y: in a world 1080 high, a mix at y 100 with height 200 has its lower edge at 1080 -
    // 300 = 780 in camera space.
    g.camerarect.y = H - (g.worldrect.y + g.worldrect.height);

    const double hw = g.worldrect.width / 2, hh = g.worldrect.height / 2;
    const double cx = g.camerarect.x + hw, cy = g.camerarect.y + hh;
    const double ox = s_.mix_offset.x, oy = s_.mix_offset.y;
    Matrix3 m = s_.mix_rotation != 0 ? rotation(s_.mix_rotation) : kIdentity3;
    // The corners below are laid out around zero, turned, and then moved to the mix's centre. With
    // the factors swapped the mix would swing around the world's origin instead.
    m = multiply({1, 0, cx, 0, 1, cy, 0, 0, 1}, m);
    g.tex_transform = m;

    // The order is top left, bottom left, bottom right, top right, and the strip indices and the
    // inset below depend on it. The offset is applied before the rotation, so it turns with the
    // mix, and oy is subtracted because camera y points up.
    std::array<MixPoint, 4> tex{
        {{-hw + ox, hh - oy}, {-hw + ox, -hh - oy}, {hw + ox, -hh - oy}, {hw + ox, hh - oy}}};
    // A preference of 0 means the default weight. The wide outline mix is tested last, so its
    // weight wins over the preference.
    double e = weightPref == 0 ? kDefaultOutlineWeight : weightPref;
    if (s_.mixIndex == kWideOutlineMix) e = kWideOutlineWeight;
    g.outlineWeight = e;
    std::array<MixPoint, 4> show = tex;
    for (int i = 0; i < 4; ++i) {
      // Moves each corner inward on both axes before the rotation, which keeps the frame equally
      // thick at any angle. With e = 2, a 1920 by 1080 mix without offset has corner 0 go from
      // (-960, 540) to (-958, 538).
      show[i].x += i < 2 ? e : -e;
      show[i].y += (i == 0 || i == 3) ? -e : e;
    }
    for (int i = 0; i < 4; ++i) {
      MixPoint t = mapPoint(m, tex[i]), s = mapPoint(m, show[i]);
      g.texverts[i] = {roundTo256th(t.x), roundTo256th(t.y)};
      g.showverts[i] = {roundTo256th(s.x), roundTo256th(s.y)};
    }
    rectsUpdated_ = stamp;

    // The bounds are the upright box around the turned corners, so a 100 by 50 mix at 90 degrees
    // has bounds of 50 by 100.
    double minX = g.texverts[0].x, maxX = minX, minY = g.texverts[0].y, maxY = minY;
    for (const MixPoint& v : g.texverts) {
      minX = std::min(minX, v.x);
      maxX = std::max(maxX, v.x);
      minY = std::min(minY, v.y);
      maxY = std::max(maxY, v.y);
    }
    g.cam_minx = narrow(minX);
    g.cam_maxx = narrow(maxX);
    g.cam_miny = narrow(minY);
    g.cam_maxy = narrow(maxY);
    for (int i = 0; i < 4; ++i) g.worldverts[i] = {g.texverts[i].x, H - g.texverts[i].y};
    g.mix_cam_bounds = {minX, minY, maxX - minX, maxY - minY};
    // The largest camera y is the top edge, so it gives the smallest world y.
    g.mix_world_bounds = {minX, H - maxY, maxX - minX, maxY - minY};
    g.cam_centre = {minX + (maxX - minX) / 2 + s_.orgOffset.x, minY + (maxY - minY) / 2 + s_.orgOffset.y};
    // This is the rectangle as set, relative to the parent, without the ancestors' origins that
    // worldrect includes.
    g.parent_viewport = s_.rect;

    const double quarters = s_.mix_rotation / 90.0;
    // Quarter turns keep the edges upright and get no mask id. Otherwise the id is built from size
    // and angle: a 100 by 100 mix at 45 degrees has bounds about 141.42 wide and gets
    // 141x141:45.00, so mixes of equal bounds and angle have equal ids.
    if (s_.mix_rotation != 0 && std::fabs(quarters - std::trunc(quarters)) >= 0.0001) {
      g.mask_id = StringWithFormat("%0.0fx%0.0f:%0.2f", g.mix_cam_bounds.width, g.mix_cam_bounds.height,
                                   static_cast<double>(s_.mix_rotation));
    } else {
      g.mask_id.reset();
    }
    hasMatrix_ = !s_.matrixControls.isNull();
  }
  // The generation is what projectionMatrixValid and viewMatrixValid compare against, so
  // recomputing mix 000 makes the cached camera matrices of the other mixes stale as well.
  if (isGlobalSurface) owner_.bumpGlobalSurfaceGeneration();
}

void MixRectangle::ensureGeometry() {
  {
    // The lock is dropped before recalculate, which takes it itself and also asks other mixes and
    // the model for their values.
    std::lock_guard lock(m_);
    if (updated_ == rectsUpdated_) return;
  }
  recalculate();
}

// Returns a copy taken under the lock, so its fields belong to the same computation.
MixGeometry MixRectangle::geometry() {
  ensureGeometry();
  std::lock_guard lock(m_);
  return g_;
}

// This accessor and those below each take a separate snapshot, and a change may fall between two
// calls. Code that needs several values to agree should call geometry once and read them from the
// result.
MixRect MixRectangle::worldrect() {
  return geometry().worldrect;
}
MixRect MixRectangle::camerarect() {
  return geometry().camerarect;
}
std::array<MixPoint, 4> MixRectangle::texVerts() {
  return geometry().texverts;
}
std::array<MixPoint, 4> MixRectangle::worldVerts() {
  return geometry().worldverts;
}
std::array<MixPoint, 4> MixRectangle::showVerts() {
  return geometry().showverts;
}
MixRect MixRectangle::mixCamBounds() {
  return geometry().mix_cam_bounds;
}
MixRect MixRectangle::mixWorldBounds() {
  return geometry().mix_world_bounds;
}
MixPoint MixRectangle::camCentre() {
  return geometry().cam_centre;
}
std::optional<std::string> MixRectangle::mask_id() {
  return geometry().mask_id;
}
MixRect MixRectangle::parent_viewport() {
  return geometry().parent_viewport;
}

// Does not trigger a computation: setMatrixControls keeps the flag current by itself.
bool MixRectangle::hasMatrix() const {
  std::lock_guard lock(m_);
  return hasMatrix_;
}

void MixRectangle::applyRotationScratch(MixPoint& p, float degrees) {
  std::lock_guard lock(m_);
  // From here until the next recalculate, tex_transform holds this bare rotation instead of the
  // placement matrix.
  g_.tex_transform = rotation(degrees);
  p = mapPoint(g_.tex_transform, p);
}

// Turns the point around the origin without moving it to the mix's centre. At 90 degrees (1, 0)
// becomes (0, -1), and transformToWorld, with the opposite angle, turns that back into (1, 0).
void MixRectangle::transformFromWorld(MixPoint& p) {
  applyRotationScratch(p, mixRotation());
}
void MixRectangle::transformToWorld(MixPoint& p) {
  applyRotationScratch(p, -mixRotation());
}

// The buffer holds the four outer corners, the four inset corners and then the strip's indices.
// The two counts are written when their pointers are given, even if the cached buffer is reused.
Data MixRectangle::outlineVertices(uint32_t* vertexCount, uint32_t* indexCount) {
  ensureGeometry();
  if (vertexCount) *vertexCount = kOutlineVertexCount;
  if (indexCount) *indexCount = kOutlineIndexCount;
  std::lock_guard lock(m_);
  if (outline_.empty() || rebuildOutline_) {
    // Zeroing first means that bytes of a vertex beyond its two floats have a defined value.
    outline_.assign(kOutlineBufferBytes, 0);
    for (uint32_t i = 0; i < kOutlineVertexCount; ++i) {
      const MixPoint& v = i < 4 ? g_.texverts[i] : g_.showverts[i - 4];
      const float xy[2] = {narrow(v.x), narrow(v.y)};
      std::memcpy(outline_.data() + i * kOutlineVertexBytes, xy, sizeof xy);
    }
    // A triangle strip around the frame, between the corners and the inset corners.
    constexpr uint32_t kStrip[kOutlineIndexCount] = {0, 4, 1, 5, 2, 6, 3, 7, 0, 4};
    // The indices start directly after the last vertex, so a reader finds them at the vertex count
    // times the vertex size.
    std::memcpy(outline_.data() + kOutlineVertexCount * kOutlineVertexBytes, kStrip, sizeof kStrip);
    rebuildOutline_ = false;
  }
  return outline_;
}

// ---- Camera matrices ----

bool MixRectangle::projectionMatrixValid() {
  // The first check after the global surface changed records the new generation, clears the flag
  // and reports false. A caller therefore has to check first, then compute and store the matrix,
  // and mark it valid last; a flag set before the check would be cleared again.
  const uint64_t generation = owner_.globalSurfaceGeneration();
  std::lock_guard lock(m_);
  if (generation != projectionChanged_) {
    projectionValid_ = false;
    projectionChanged_ = generation;
    return false;
  }
  return projectionValid_;
}

bool MixRectangle::viewMatrixValid() {
  const uint64_t generation = owner_.globalSurfaceGeneration();
  std::lock_guard lock(m_);
  // The view has its own record of the generation, so checking the projection does not use up the
  // change for the view.
  if (generation != viewChanged_) {
    viewValid_ = false;
    viewChanged_ = generation;
    return false;
  }
  return viewValid_;
}

void MixRectangle::setProjectionMatrixValid(bool valid) {
  std::lock_guard lock(m_);
  projectionValid_ = valid;
}

void MixRectangle::setViewMatrixValid(bool valid) {
  std::lock_guard lock(m_);
  viewValid_ = valid;
}

MixMatrixValues MixRectangle::matrixProjection() const {
  std::lock_guard lock(m_);
  return matrixProjection_;
}

MixMatrixValues MixRectangle::matrixView() const {
  std::lock_guard lock(m_);
  return matrixView_;
}

void MixRectangle::setMatrixProjection(const float* values, bool withEye) {
  if (!values) return;
  std::lock_guard lock(m_);
  // The source must hold 20 floats with the eye and 16 without. In the shorter case the last four
  // keep their earlier values, and the validity flag is left for the caller to set.
  std::memcpy(matrixProjection_.data(), values, (withEye ? 20 : 16) * sizeof(float));
}

void MixRectangle::setMatrixView(const float* values, bool withEye) {
  if (!values) return;
  std::lock_guard lock(m_);
  std::memcpy(matrixView_.data(), values, (withEye ? 20 : 16) * sizeof(float));
}

// ---- Rectangle helpers ----

MixRect MixRectangles::constrainRectOrigin(MixRect r, const MixPoint& min, const MixRect& max) const {
  // Moves the rectangle rather than cutting it: with a limit of 1000, x 900 and width 300 become x
  // 700. One wider than the limit still sticks out on the right afterwards, which
  // constrainRectSize deals with.
  r.width = std::max(r.width, min.x);
  r.height = std::max(r.height, min.y);
  if (r.maxX() > max.maxX()) r.x = std::trunc(max.maxX() - r.width);
  if (r.maxY() > max.maxY()) r.y = std::trunc(max.maxY() - r.height);
  const MixRect world = worldRect();
  // Runs after the right edge was handled, so for a rectangle that is too wide the left edge wins.
  if (r.x < max.x) r.x = max.x;
  if (max.x < 0) {
    // A limit that begins below zero lets a mix hang off the left side, but its right edge is
    // brought back to 0: x -500 with width 300 becomes -300.
    if (r.x + r.width < 0) r.x = std::trunc(std::max(r.x, -r.width));
    if (r.x > world.maxX()) r.x = std::trunc(std::max(world.maxX(), kMinWorldWidth));
  }
  if (r.y < max.y) r.y = std::trunc(max.y);
  if (max.y < 0) {
    if (r.y + r.height < 0) r.y = std::trunc(std::max(r.y, -r.height));
    if (r.y > world.maxY()) r.y = std::trunc(std::max(world.maxY(), kMinWorldHeight));
  }
  return r;
}

MixRect MixRectangles::constrainRectSize(MixRect r, const MixPoint& min, const MixRect& max) {
  // Keeps the origin where it can and cuts the size: with a limit of 1000, x 900 and width 300
  // become width 100. The cut may go below the minimum, so setWorldRect tests the result
  // afterwards.
  r.width = std::max(r.width, min.x);
  r.height = std::max(r.height, min.y);
  if (max.contains(r)) return r;
  r.x = std::max(r.x, max.x);
  r.y = std::max(r.y, max.y);
  if (r.maxX() > max.maxX()) r.width = std::trunc(max.maxX() - r.x);
  if (r.maxY() > max.maxY()) r.height = std::trunc(max.maxY() - r.y);
  return r;
}

std::optional<std::string> MixRectangles::isRectInvalid(const MixRect& r, const MixPoint& min,
                                                        const MixRect& max) {
  // Written as a negated comparison so that a NaN width is reported too; a plain less-than would
  // let it through.
  if (!(r.width >= min.x)) return StringWithFormat("width must be at least %d", static_cast<int>(min.x));
  if (!(r.height >= min.y)) return StringWithFormat("height must be at least %d", static_cast<int>(min.y));
  if (!max.contains(r))
    return StringWithFormat("%@ does not fit within bounds %@", RectText(r), RectText(max));
  return std::nullopt;
}

MixRect MixRectangles::uiMaxRect() const {
  // While the surface resizes itself, mixes may be placed up to the largest surface; otherwise the
  // present world rectangle is the limit.
  if (uiAutoresizeSurface()) return {0, 0, kMaxSurfaceSide, kMaxSurfaceSide};
  const MixRect w = worldRect();
  return {w.x, w.y, std::max(w.width, kMinWorldWidth), std::max(w.height, kMinWorldHeight)};
}

std::optional<std::string> MixRectangles::setWorldRect(const MixRect& rect) {
  const MixPoint min{kMinWorldWidth, kMinWorldHeight};
  const MixRect limit{0, 0, kMaxSurfaceSide, kMaxSurfaceSide};
  // The origin goes first, so that a rectangle which fits once moved keeps its full size.
  const MixRect constrained = constrainRectSize(constrainRectOrigin(rect, min, limit), min, limit);
  if (auto error = isRectInvalid(constrained, min, limit)) return error;
  // The constrained rectangle is kept: it equals the given one whenever that
  // was within the limits, and no GPU is asked for a larger surface.
  setWorldRectLocked(constrained);
  // Mix 000 mirrors the world rectangle. The world is stored first because geometry computed from
  // now on reads its height.
  if (auto global = mixRectangleAtIndex(kGlobalSurfaceMix)) global->setRect(constrained);
  return std::nullopt;
}

std::optional<std::string> MixRectangles::performAutoresizeGlobalSurfaceIfNeeded() {
  // Mix 000 is skipped, since counting the present surface would keep it from shrinking. The start
  // rectangle holds the result to at least the minimum size.
  MixRect r = unionOfMixes(true, {0, 0, kMinWorldWidth, kMinWorldHeight});
  r = unionOfMixes(true, {0, 0, kMinWorldWidth, kMinWorldHeight});
  // The width goes up to a multiple of 16, so 1921 becomes 1936; the height goes up to a whole
  // pixel.
  r.width = std::ceil(std::ceil(r.width) / 16) * 16;
  r.height = std::ceil(r.height);
  r.x = std::max(r.x, 0.0);
  r.y = std::max(r.y, 0.0);
  r.width = std::min(r.width, kMaxSurfaceSide);
  r.height = std::min(r.height, kMaxSurfaceSide);
  const MixRect world = worldRect();
  const bool autoresize = uiAutoresizeSurface();
  if (world.contains(r)) {
    if (world == r || !autoresize) {
      // The generation rises even though the size stays, so cached camera matrices are built
      // again.
      bumpGlobalSurfaceGeneration();
      return std::nullopt;
    }
    LogAtLevel(kLogInfo, "MixRectangles: auto-resize global surface shrinking size\n");
  } else {
    LogAtLevel(kLogInfo, "MixRectangles: Mix 000 (%@) does not enclose all mixes (%@)\n", RectText(world),
               RectText(r));
    // Without automatic resizing, mixes that stick out are logged and the surface is left as it
    // is.
    if (!autoresize) {
      bumpGlobalSurfaceGeneration();
      return std::nullopt;
    }
  }
  if (auto error = setWorldRect(r)) return error;
  bumpGlobalSurfaceGeneration();
  return std::nullopt;
}

// ---- Outline drawing for the outputs map ----

MixPoint MixMidPoint(const MixPoint& a, const MixPoint& b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// Gives 65 evenly spaced points including both ends, in ascending order rather than from a to b: a
// line from (10, 0) to (0, 0) comes out starting at x 0.
std::vector<MixPoint> MixDrawPoints(const MixPoint& a, const MixPoint& b) {
  constexpr int kSteps = 64;
  std::vector<MixPoint> points;
  points.reserve(kSteps + 1);
  for (int i = 0; i <= kSteps; ++i) {
    const double t = static_cast<double>(i) / kSteps;
    points.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
  }
  const bool byY = a.x == b.x || b.y > a.y;
  std::stable_sort(points.begin(), points.end(),
                   [byY](const MixPoint& p, const MixPoint& q) { return byY ? p.y < q.y : p.x < q.x; });
  return points;
}

std::vector<MixPoint> MixOutlinePoints(const std::array<MixPoint, 4>& c, bool dashed) {
  if (!dashed) return {c.begin(), c.end()};
  const auto length = [](const MixPoint& a, const MixPoint& b) { return std::hypot(b.x - a.x, b.y - a.y); };
  const double l[4] = {length(c[0], c[1]), length(c[1], c[2]), length(c[2], c[3]), length(c[3], c[0])};
  // An edge shorter than the one before it takes every fourth point instead of every second, 17
  // instead of 33. With edges of 1080, 1920, 1080 and 1920 the dots are 67.5 and 60 apart, so the
  // spacing looks alike on both; equal edges all take 33.
  const bool sparse[4] = {l[0]<l[3], l[0]> l[1], l[1] > l[2], l[2] > l[3]};
  std::vector<MixPoint> out;
  for (int e = 0; e < 4; ++e) {
    const auto points = MixDrawPoints(c[e], c[(e + 1) % 4]);
    for (size_t i = 0; i < points.size(); i += sparse[e] ? 4 : 2) out.push_back(points[i]);
  }
  return out;
}

}  // namespace zelo
