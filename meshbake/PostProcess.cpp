/*
 * Brings the geometry a reader produced into its final form, changing it in place. An offset is
 * chosen and the bounds are shifted by it, a factor is derived from the shifted bounds, and the
 * vertices then get the same offset and factor. On request the index lists are rewritten as one
 * triangle list, and generated face normals go to vertices that came without a normal. Smoothing
 * reads the vertex flags and normals that flattening leaves behind, so it runs only after a
 * flattening that succeeded.
 */
#include "meshbake/PostProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace meshbake {

namespace {

// Applied on top of the normalised size, so the farthest bound lands at 0.98544 from the origin, a
// little inside 1.
constexpr double kNormaliseFit = 0.98544;
constexpr uint32_t kNormalFinal = 1;  // the vertex's normal is its own or settled
constexpr uint32_t kInSmoothGroup = 2;

// A zero vector is left as it is, since it has no direction and would divide by zero. Degenerate
// triangles and normals that cancel out therefore stay (0, 0, 0).
void normalize3(float v[3]) {
  float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length == 0) return;
  v[0] /= length;
  v[1] /= length;
  v[2] /= length;
}

class PostProcessor {
 public:
  PostProcessor(Run& run, Geometry& g) : run_(run), g_(g) {}

  // The order matters: the factor is measured on bounds that are already shifted, and face normals
  // are taken from positions already flipped and swapped. A factor of 0 means no scaling, so the
  // vertices are multiplied by 1 while the result still reports 0.
  PostResult run(const SvgFrame* frame, bool yFlip) {
    PostResult result;
    centre(frame);
    result.scale = scale();
    transform(result.scale != 0 ? result.scale : 1.0f, yFlip);
    if (run_.settings.flatten && flatten() && run_.settings.smooth) smooth();
    if (layoutHasTexture(g_.vaMode)) textureRange(result);
    return result;
  }

 private:
  // An explicit origin wins over centring, and centring over the SVG frame; with none of them the
  // offset stays zero.
  void centre(const SvgFrame* frame) {
    const Settings& s = run_.settings;
    Bounds& b = g_.bounds;
    if (s.origin) {
      // The offset is subtracted later, so the origin is in effect added: an origin of 5 moves x =
      // 2 to 7 before scaling.
      offset_[0] = -(*s.origin)[0];
      offset_[1] = -(*s.origin)[1];
      offset_[2] = -(*s.origin)[2];
    } else if (s.centre) {
      // The sum is taken in double so that two large float bounds cannot overflow before the
      // halving.
      offset_[0] = float((double(b.xLow) + b.xHigh) / 2);
      offset_[1] = float((double(b.yLow) + b.yHigh) / 2);
      offset_[2] = float((double(b.zLow) + b.zHigh) / 2);
    } else if (frame && frame->hasViewBox) {
      run_.print("viewBox (%f, %f, %f, %f)\n", double(frame->viewX), double(frame->viewY),
                 double(frame->viewWidth), double(frame->viewHeight));
      if (frame->hasOriginMarker) {
        run_.print("origin at %f,%f\n", double(frame->originX), double(frame->originY));
        offset_[0] = frame->originX;
        offset_[1] = frame->originY;
      } else {
        offset_[0] = frame->viewX + frame->viewWidth / 2;
        offset_[1] = frame->viewY + frame->viewHeight / 2;
      }
      // The viewBox replaces the measured bounds, so a normalised size follows the frame and not
      // the shapes drawn in it.
      b.xLow = frame->viewX;
      b.xHigh = frame->viewX + frame->viewWidth;
      b.yLow = frame->viewY;
      b.yHigh = frame->viewY + frame->viewHeight;
    }
    b.xLow -= offset_[0], b.xHigh -= offset_[0];
    b.yLow -= offset_[1], b.yHigh -= offset_[1];
    b.zLow -= offset_[2], b.zHigh -= offset_[2];
  }

  float scale() {
    const Settings& st = run_.settings;
    Bounds& b = g_.bounds;
    double s = 0;
    if (st.normalise) {
      // Finds the largest distance of a bound from the origin. Bounds of -2 to 4 give s = 4 and a
      // factor of 1 / 4 * 0.98544 = 0.24636. If nothing exceeds 0, s stays 0 and the division is
      // skipped.
      for (float v : {b.xHigh, b.yHigh, b.zHigh, -b.xLow, -b.yLow, -b.zLow})
        if (v > s) s = v;
    }
    if (s != 0) s = 1.0 / s;
    float factor = float(s * kNormaliseFit);
    // An explicit scale replaces the normalising factor; the two are not multiplied.
    if (st.scale != 0) factor = st.scale;
    if (factor != 0) {
      b.xLow *= factor, b.xHigh *= factor;
      b.yLow *= factor, b.yHigh *= factor;
      b.zLow *= factor, b.zHigh *= factor;
    }
    return factor;
  }

  // Without a factor the vertices still move by the offset (and flip and
  // swap), so they agree with the bounds stored beside them.
  void transform(float s, bool yFlip) {
    bool swap = run_.settings.swapYZ;
    int pos = positionOffset(g_.vaMode);
    int nrm = normalOffset(g_.vaMode);
    for (size_t i = 0; i < g_.vertexCount; ++i) {
      float* v = g_.vertex(i);
      switch (g_.vaMode) {
        case kGL_V2F:
          v[0] = (v[0] - offset_[0]) * s;
          v[1] = (v[1] - offset_[1]) * s;
          if (yFlip) v[1] = -v[1];
          break;
        case kGL_V3F:
        case kGL_N3F_V3F:
        case kGL_T2F_V3F:
        case kGL_T2F_N3F_V3F:
          for (int k = 0; k < 3; ++k) v[pos + k] = (v[pos + k] - offset_[k]) * s;
          if (swap) {
            std::swap(v[pos + 1], v[pos + 2]);
            if (nrm >= 0) {
              // Swapping two axes mirrors the model and reverses the winding, so the normal is
              // negated as well as swapped to agree with the cross product of the moved triangle:
              // (0, 0, 1) becomes (0, -1, 0). A missing normal becomes -0, which still compares
              // equal to 0.
              float nx = v[nrm], ny = v[nrm + 1], nz = v[nrm + 2];
              v[nrm] = -nx, v[nrm + 1] = -nz, v[nrm + 2] = -ny;
            }
          }
          break;
        default:
          run_.print("unknown va_mode encountered while scaling\n");
          break;
      }
    }
  }

  // Three zeros stand for a missing normal. A layout without normals answers true, so its vertices
  // are marked final and left alone.
  bool vertexHasNormal(size_t i) {
    int nrm = normalOffset(g_.vaMode);
    if (nrm < 0) return true;
    const float* v = g_.vertex(i);
    return v[nrm] != 0 || v[nrm + 1] != 0 || v[nrm + 2] != 0;
  }

  // Writes the unit cross product of two edges to the corners not marked final. Corners (0,0,0),
  // (1,0,0), (0,1,0) give (0,0,1). A corner used by several triangles keeps the normal of the last
  // one.
  void calculateTriangleNormal(uint32_t i0, uint32_t i1, uint32_t i2) {
    int nrm = normalOffset(g_.vaMode);
    if (nrm < 0) {
      run_.reportInputError("bad va_mode in calculateTriangleNormal");
      return;
    }
    size_t n = g_.vertexCount;
    if (i0 >= n || i1 >= n || i2 >= n) return;  // a list of a failed run
    int pos = positionOffset(g_.vaMode);
    const float* p0 = g_.vertex(i0) + pos;
    const float* p1 = g_.vertex(i1) + pos;
    const float* p2 = g_.vertex(i2) + pos;
    float a[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
    float b[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    float normal[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    normalize3(normal);
    for (uint32_t i : {i0, i1, i2}) {
      if (flags_[i] & kNormalFinal) continue;
      std::memcpy(g_.vertex(i) + nrm, normal, sizeof normal);
    }
  }

  // Walks the lists twice, first to find how much room the triangles need and then to emit them.
  // On failure it returns false with the old lists still in place.
  bool flatten() {
    size_t n = g_.vertexCount;
    try {
      flags_.assign(n, 0);
    } catch (const std::bad_alloc&) {
      run_.reportInputError("couldn't create vertex info array");
      return false;
    }
    for (size_t i = 0; i < n; ++i) flags_[i] = vertexHasNormal(i) ? kNormalFinal : 0;

    const uint32_t* area = g_.lists.data();
    size_t words = g_.lists.size();
    size_t count = 0;
    // The stored count is cut to the words that remain, so a count that is too large cannot take
    // the walk or the index reads past the end of the area.
    auto listSize = [&](size_t at) {
      return uint32_t(std::min<size_t>(area[at + 2], words - at - kIndexHeaderWords));
    };
    for (size_t at = 0; at + kIndexHeaderWords <= words; at += listSize(at) + kIndexHeaderWords) {
      uint32_t listN = listSize(at), prim = area[at + 4];
      // This is an upper bound, since leftover indices of a triangle list are counted but not
      // emitted. A strip or fan of 5 indices needs (5 - 2) * 3 = 9.
      if (prim == kGL_TRIANGLES)
        count += listN;
      else if (prim == kGL_TRIANGLE_STRIP || prim == kGL_TRIANGLE_FAN)
        count += listN >= 2 ? (listN - 2) * 3 : 0;
      else
        run_.print("bad gl_mode %d\n", int(prim));
    }
    if (run_.settings.verbose) run_.print("total %d vertices\n", int(count));

    GrowArray<uint32_t> copy;
    if (!copy.reserve(count + 16)) {
      // One counted error; the run already ends with the fallback shape, so
      // nothing is written through the missing buffer.
      run_.reportInputError("can't allocate copy list buffer");
      return false;
    }
    uint32_t* out = copy.data();
    // Words 0 and 2, the byte size and the index count, have to wait until the triangles have been
    // emitted.
    out[1] = kTagIndex;
    out[3] = kGL_UNSIGNED_INT;
    out[4] = kGL_TRIANGLES;
    size_t emitted = 0;
    bool normals = g_.normalsGenerated;
    auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
      uint32_t* t = out + kIndexHeaderWords + emitted;
      t[0] = a, t[1] = b, t[2] = c;
      emitted += 3;
      if (normals) calculateTriangleNormal(a, b, c);
    };
    for (size_t at = 0; at + kIndexHeaderWords <= words; at += listSize(at) + kIndexHeaderWords) {
      uint32_t listN = listSize(at), prim = area[at + 4];
      const uint32_t* idx = area + at + kIndexHeaderWords;
      if (prim == kGL_TRIANGLES) {
        size_t k = 0;
        for (; k + 3 <= listN; k += 3) triangle(idx[k], idx[k + 1], idx[k + 2]);
        if (k < listN) run_.print("unusual vertex count for a triangle!\n");
      } else if (prim == kGL_TRIANGLE_STRIP) {
        for (size_t k = 0; k + 2 < listN; ++k) {
          // Each odd triangle of a strip has its first two corners exchanged to keep the winding:
          // indices 0 1 2 3 give (0, 1, 2) and (2, 1, 3).
          if (k % 2 == 0)
            triangle(idx[k], idx[k + 1], idx[k + 2]);
          else
            triangle(idx[k + 1], idx[k], idx[k + 2]);
        }
      } else if (prim == kGL_TRIANGLE_FAN) {
        for (size_t k = 0; k + 2 < listN; ++k) triangle(idx[0], idx[k + 1], idx[k + 2]);
      } else {
        run_.print("bad gl_mode (2) %d\n", int(prim));
      }
    }
    out[0] = uint32_t((emitted + kIndexHeaderWords) * 4);
    out[2] = uint32_t(emitted);
    copy.setSize(emitted + kIndexHeaderWords);
    // The old lists are read through area until here, so they can be replaced only after the last
    // triangle.
    g_.lists.adopt(copy);
    g_.listCount = 1;
    return true;
  }

  // Vertices without a normal of their own that share a position exactly
  // get the unit sum of their face normals. Grouping by position in one pass
  // gives the same sums, in the same order, as seeding group after group.
  void smooth() {
    // Needs the flags and face normals from flatten, which must have run on the same vertices.
    int nrm = normalOffset(g_.vaMode);
    if (nrm < 0) return;
    int pos = positionOffset(g_.vaMode);
    struct Key {
      uint32_t x, y, z;
      bool operator==(const Key&) const = default;
    };
    struct KeyHash {
      size_t operator()(const Key& k) const {
        uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) + k.y * 0xBF58476D1CE4E5B9ull;
        h ^= (h >> 31) + k.z * 0x94D049BB133111EBull;
        return size_t(h ^ (h >> 32));
      }
    };
    // Keys compare the raw bits, so positions match exactly or not at all, with no tolerance.
    auto bits = [](float f) {
      if (f == 0) f = 0;  // -0 and +0 are the same position
      uint32_t u;
      std::memcpy(&u, &f, 4);
      return u;
    };
    std::unordered_map<Key, uint32_t, KeyHash> groupOf;
    std::vector<std::vector<uint32_t>> groups;
    for (size_t i = 0; i < g_.vertexCount; ++i) {
      if (flags_[i] & kNormalFinal) continue;
      const float* p = g_.vertex(i) + pos;
      if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) {
        groups.push_back({uint32_t(i)});  // equal to nothing, not even itself
        continue;
      }
      // The index offered is the one the next group will get, so a new key must be followed at
      // once by emplace_back.
      auto [it, added] =
          groupOf.try_emplace(Key{bits(p[0]), bits(p[1]), bits(p[2])}, uint32_t(groups.size()));
      if (added) groups.emplace_back();
      groups[it->second].push_back(uint32_t(i));
    }
    for (const auto& members : groups) {
      float sum[3] = {0, 0, 0};
      for (uint32_t i : members) {
        const float* n = g_.vertex(i) + nrm;
        sum[0] += n[0], sum[1] += n[1], sum[2] += n[2];
      }
      // Face normals (1, 0, 0) and (0, 1, 0) sum to (1, 1, 0) and give about (0.707, 0.707, 0) for
      // the whole group.
      normalize3(sum);
      for (uint32_t i : members) {
        std::memcpy(g_.vertex(i) + nrm, sum, sizeof sum);
        flags_[i] = kNormalFinal;
      }
    }
  }

  void textureRange(PostResult& r) {
    r.hasTexRange = true;
    for (size_t i = 0; i < g_.vertexCount; ++i) {
      const float* v = g_.vertex(i);
      // The texture coordinates are the first two floats of a vertex. Both ends are tested
      // separately because one vertex can set the minimum and the maximum.
      if (v[0] < r.sMin) r.sMin = v[0];
      if (v[0] > r.sMax) r.sMax = v[0];
      if (v[1] < r.tMin) r.tMin = v[1];
      if (v[1] > r.tMax) r.tMax = v[1];
    }
  }

  Run& run_;
  Geometry& g_;
  // Subtracted from each position before scaling.
  float offset_[3] = {0, 0, 0};
  // One word per vertex, sized and filled by flatten; empty until then.
  std::vector<uint32_t> flags_;
};

}  // namespace

// The frame may be null. The processor lives for this call only, while the changes stay in g.
PostResult postProcess(Run& run, Geometry& g, const SvgFrame* frame, bool yFlip) {
  return PostProcessor(run, g).run(frame, yFlip);
}

}  // namespace meshbake
