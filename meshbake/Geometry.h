#pragma once
// The geometry builder the readers feed: attribute tables (1-based, as OBJ
// and KME address them), the output vertex array in the model's layout, the
// running bounds, and the index-list area that the GLU tessellator fills
// through its callbacks, one record per primitive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "meshbake/Run.h"
#include "meshbake/VertexArrayFile.h"

class GLUtesselator;

namespace meshbake {

constexpr size_t kPathBufStep = 65536;      // positions
constexpr size_t kVertexArrayStep = 65536;  // floats
constexpr size_t kListAreaStep = 65536;     // words
constexpr size_t kPlainMargin = 256;        // floats or words kept free by the appends

// A malloc'ed array that grows by realloc: large blocks grow in place.
template <class T>
class GrowArray {
 public:
  GrowArray() = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  ~GrowArray() { std::free(data_); }

  bool reserve(size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(T)) return false;
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (!grown) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }
  // Grows by at least the table's step, and by the whole capacity once that
  // is larger, so a big model costs a few copies, not one per step.
  bool grow(size_t step) {
    size_t by = capacity_ > step ? capacity_ : step;
    if (capacity_ > SIZE_MAX / 4 - by) return false;
    return reserve(capacity_ + by);
  }
  void release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = size_ = 0;
  }
  // Takes over another block (flattening swaps the list area).
  void adopt(GrowArray& other) {
    std::free(data_);
    data_ = other.data_;
    capacity_ = other.capacity_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.capacity_ = other.size_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void setSize(size_t size) { size_ = size; }
  bool allocated() const { return data_ != nullptr; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct Vec3 {
  float x, y, z;
};
struct Vec2 {
  float s, t;
};
struct PointRecord {
  int32_t v, t, n;
};
static_assert(sizeof(Vec3) == 12 && sizeof(Vec2) == 8 && sizeof(PointRecord) == 12);

struct Bounds {
  float xLow = kEmptyLow, yLow = kEmptyLow, zLow = kEmptyLow;
  float xHigh = kEmptyHigh, yHigh = kEmptyHigh, zHigh = kEmptyHigh;
  float sLow = kEmptyLow, tLow = kEmptyLow;
  float sHigh = kEmptyHigh, tHigh = kEmptyHigh;
  void takePosition(float x, float y, float z) {
    if (x < xLow) xLow = x;
    if (x > xHigh) xHigh = x;
    if (y < yLow) yLow = y;
    if (y > yHigh) yHigh = y;
    if (z < zLow) zLow = z;
    if (z > zHigh) zHigh = z;
  }
};

class Geometry {
 public:
  enum class Combine { Plain, WithAttributes };

  explicit Geometry(Run& run);
  ~Geometry();
  Geometry(const Geometry&) = delete;
  Geometry& operator=(const Geometry&) = delete;

  // The driver's allocations: vertex array, list area, tessellator; then path_buf.
  bool allocate();
  bool allocatePathBuffer();
  void deleteTessellator();
  void setCombine(Combine combine) { combine_ = combine; }

  // Attribute tables. Indices are 1-based; 0 on failure.
  int addPosition(float x, float y, float z);
  int addTexCoord(float s, float t);
  int addNormal(float x, float y, float z);
  int addPointRecord(int v, int t, int n);  // 0-based, -1 on failure
  // Makes one output vertex from table indices (-1: none); its number or -1.
  int addVertexRecord(int v, int t, int n, bool tessellate);
  // Appends a vertex without tables (SVG); returns the new vertex count.
  int appendPlainVertex(float x, float y, float z);

  // The tessellator, as the readers drive it.
  void tessNormal(double x, double y, double z);
  void beginPolygon();
  void beginContour();
  void tessVertex(float x, float y, float z, int number);
  void endContour();
  void endPolygon();

  size_t positionCount() const { return positions_.size(); }
  const Vec3& position(size_t index1) const { return positions_[index1 - 1]; }
  size_t texCoordCount() const { return texCoords_.size(); }
  const Vec2& texCoord(size_t index1) const { return texCoords_[index1 - 1]; }
  size_t normalCount() const { return normals_.size(); }
  const Vec3& normal(size_t index1) const { return normals_[index1 - 1]; }
  size_t pointRecordCount() const { return points_.size(); }
  const PointRecord& pointRecord(size_t index0) const { return points_[index0]; }
  // SVG's pending contour lives at the start of path_buf.
  void clearPositions() { positions_.setSize(0); }

  // Layout chosen by the reader; stride in floats.
  uint32_t vaMode = 0;
  int stride = 0;
  bool normalsGenerated = false;
  Bounds bounds;

  // The current point and the last curve's second control point (SVG).
  Vec3 current{0, 0, 0};
  bool curveFlag = false;
  float control2X = 0, control2Y = 0;

  // Output vertices.
  GrowArray<float> vertices;
  size_t vertexCount = 0;
  float* vertex(size_t i) { return vertices.data() + i * size_t(stride); }

  // Index-list records back to back; size() counts the words of closed lists.
  GrowArray<uint32_t> lists;
  size_t listCount = 0;
  size_t indicesDelivered = 0;

 private:
  friend struct TessCallbacks;
  void ensureListRoom(size_t wordsNeeded);
  template <class T>
  bool growTable(GrowArray<T>& table, size_t step, const char* name);

  Run& run_;
  GLUtesselator* tess_ = nullptr;
  Combine combine_ = Combine::Plain;
  GrowArray<Vec3> positions_;
  GrowArray<Vec2> texCoords_;
  GrowArray<Vec3> normals_;
  GrowArray<PointRecord> points_;
  size_t attributeStep_ = 1;
  size_t pointStep_ = 1;
  size_t openList_ = 0;  // word offset of the list being filled
};

}  // namespace meshbake
