/*
 * Turns the points of a model into an interleaved vertex array and a chain of index lists.
 * Positions, texture coordinates and normals go into tables first; addVertexRecord then looks them
 * up, writes one vertex and passes its number to the GLU tessellator, whose callbacks write those
 * numbers into the lists. allocate() must succeed before vertices are added, and contours go
 * between beginPolygon and endPolygon. A table that cannot grow is reported as an input error, but
 * an output array that cannot grow ends the run with an exception.
 */
#include "meshbake/Geometry.h"

#include <GL/glu.h>

#include <cmath>
#include <cstdint>

namespace meshbake {

namespace {
const char* primitiveName(GLenum type) {
  switch (type) {
    case GL_TRIANGLES:
      return "GL_TRIANGLES";
    case GL_TRIANGLE_STRIP:
      return "GL_TRIANGLE_STRIP";
    case GL_TRIANGLE_FAN:
      return "GL_TRIANGLE_FAN";
    case GL_QUADS:
      return "GL_QUADS";
    case GL_QUAD_STRIP:
      return "GL_QUAD_STRIP";
    default:
      return nullptr;
  }
}

// Vertex numbers travel through the tessellator as the value of its
// per-vertex pointer, not as an address.
void* numberAsData(int number) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(number));
}
int dataAsNumber(void* data) {
  return static_cast<int>(reinterpret_cast<intptr_t>(data));
}

// Does not return: the throw lets callers write to the array right after the check without testing
// for failure.
void reallyBadMemoryError(Run& run) {
  run.print("### meshbake: REALLY BAD memory error - unsafe to continue");
  run.flush();
  throw FatalMemoryError{};
}
}  // namespace

// GLU takes plain function pointers, so these are static and find their Geometry through the data
// argument, the pointer given to gluTessBeginPolygon.
struct TessCallbacks {
  static void GLAPIENTRY begin(GLenum type, void* data) {
    Geometry& g = *static_cast<Geometry*>(data);
    if (g.run_.settings.verbose) {
      const char* name = primitiveName(type);
      if (name)
        g.run_.print("    begin (%s)\n", name);
      else
        g.run_.print("    begin (%d)\n", int(type));
    }
    // Growing can move the list area, so room is made before the pointer is taken, and the open
    // list is remembered as an offset rather than an address.
    g.ensureListRoom(kPlainMargin);
    g.openList_ = g.lists.size();
    uint32_t* rec = g.lists.data() + g.openList_;
    // The byte length is not known yet and stays 0 until end() fills it in. Word 2 counts the
    // indices as they arrive.
    rec[0] = 0;
    rec[1] = kTagIndex;
    rec[2] = 0;
    rec[3] = kGL_UNSIGNED_INT;
    rec[4] = type;
  }

  static void GLAPIENTRY vertex(void* vertexData, void* data) {
    Geometry& g = *static_cast<Geometry*>(data);
    uint32_t n = g.lists[g.openList_ + 2];
    // The size of the area does not move until end(), so the n indices already written to the open
    // list have to be added here.
    if (g.lists.size() + n + kPlainMargin > g.lists.capacity()) {
      if (!g.lists.grow(kListAreaStep)) reallyBadMemoryError(g.run_);
      if (g.run_.settings.verbose) g.run_.print("## expanded index array\n");
    }
    // Taken after the possible growth, because an earlier pointer could refer to the old memory.
    uint32_t* rec = g.lists.data() + g.openList_;
    rec[kIndexHeaderWords + n] = uint32_t(dataAsNumber(vertexData));
    rec[2] = n + 1;
    ++g.indicesDelivered;
  }

  static void GLAPIENTRY end(void* data) {
    Geometry& g = *static_cast<Geometry*>(data);
    uint32_t* rec = g.lists.data() + g.openList_;
    size_t words = rec[2] + kIndexHeaderWords;
    // The length is in bytes and includes the header: with five header words, a triangle of 3
    // indices takes 8 words, or 32 bytes.
    rec[0] = uint32_t(words * 4);
    g.lists.setSize(g.openList_ + words);
    // The marker lies just past the counted size, so the next begin() overwrites it with its own
    // header. The margin kept by vertex() leaves the room for it.
    g.lists[g.lists.size()] = 0;  // the area always ends in an end marker
    ++g.listCount;
    if (g.run_.settings.verbose) g.run_.print("    end - offset %d\n", int(g.lists.size()));
  }

  static void GLAPIENTRY error(GLenum code, void* data) {
    Geometry& g = *static_cast<Geometry*>(data);
    g.run_.print("### meshbake: OpenGL tesselation error: %s\n",
                 reinterpret_cast<const char*>(gluErrorString(code)));
    ++g.run_.errors;
  }

  static void GLAPIENTRY combine(GLdouble coords[3], void* vertexData[4], GLfloat weights[4], void** out,
                                 void* data) {
    Geometry& g = *static_cast<Geometry*>(data);
    // In plain mode the numbers refer straight to the vertex array and there are no point records
    // to interpolate. The count before the append is the index of the new vertex.
    if (g.combine_ == Geometry::Combine::Plain) {
      if (g.run_.settings.verbose) g.run_.print("    combineCallBack %d\n", int(g.vertexCount));
      *out = numberAsData(int(g.vertexCount));
      g.appendPlainVertex(float(coords[0]), float(coords[1]), float(coords[2]));
      return;
    }
    // Interpolate the texture coordinates and normals of the corners that
    // meet here; the normal stays unnormalised.
    float s = 0, t = 0, nx = 0, ny = 0, nz = 0;
    bool anyTexture = false, anyNormal = false;
    for (int i = 0; i < 4; ++i) {
      // Where fewer than four corners meet, GLU passes null pointers with weight 0. A null would
      // read as record 0, a real vertex, so the weight has to be tested first.
      if (weights[i] == 0) continue;
      int record = dataAsNumber(vertexData[i]);
      if (record < 0 || size_t(record) >= g.points_.size()) continue;
      const PointRecord& p = g.points_[size_t(record)];
      // Table numbers start at 1, and anything lower means that the corner has no such attribute.
      if (p.t >= 1 && size_t(p.t) <= g.texCoords_.size()) {
        const Vec2& tc = g.texCoords_[size_t(p.t) - 1];
        s += weights[i] * tc.s;
        t += weights[i] * tc.t;
        anyTexture = true;
      }
      if (p.n >= 1 && size_t(p.n) <= g.normals_.size()) {
        const Vec3& n = g.normals_[size_t(p.n) - 1];
        nx += weights[i] * n.x;
        ny += weights[i] * n.y;
        nz += weights[i] * n.z;
        anyNormal = true;
      }
    }
    // The new point goes through the same tables as points from the input. It is added with
    // tessellation off, since the tessellator already knows it and only needs its number.
    int v = g.addPosition(float(coords[0]), float(coords[1]), float(coords[2]));
    int tIndex = anyTexture ? g.addTexCoord(s, t) : -1;
    int nIndex = anyNormal ? g.addNormal(nx, ny, nz) : -1;
    *out = numberAsData(g.addVertexRecord(v, tIndex, nIndex, false));
  }
};

Geometry::Geometry(Run& run) : run_(run) {
  // The growth steps follow the size of the input, with a minimum of 1 so that growing always
  // gains room: 5000 gives steps of 100 and 50, while 30 gives 1 and 1.
  size_t inputSize = run.input().size();
  attributeStep_ = inputSize / 50 > 0 ? inputSize / 50 : 1;
  pointStep_ = inputSize / 100 > 0 ? inputSize / 100 : 1;
}

Geometry::~Geometry() {
  deleteTessellator();
}

bool Geometry::allocate() {
  if (!vertices.reserve(kVertexArrayStep) || !lists.reserve(kListAreaStep)) return false;
  // An empty list area is already valid, because it begins with the end marker.
  lists[0] = 0;
  tess_ = gluNewTess();
  if (!tess_) return false;
  gluTessCallback(tess_, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&TessCallbacks::combine));
  gluTessCallback(tess_, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&TessCallbacks::error));
  gluTessCallback(tess_, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&TessCallbacks::begin));
  gluTessCallback(tess_, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(&TessCallbacks::end));
  gluTessCallback(tess_, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&TessCallbacks::vertex));
  return true;
}

bool Geometry::allocatePathBuffer() {
  return positions_.reserve(kPathBufStep);
}

// Clearing the pointer makes a second call harmless, such as the one from the destructor.
void Geometry::deleteTessellator() {
  if (tess_) gluDeleteTess(tess_);
  tess_ = nullptr;
}

// Makes room for one more entry and does nothing while there is some. On false the caller must not
// write.
template <class T>
bool Geometry::growTable(GrowArray<T>& table, size_t step, const char* name) {
  if (table.size() < table.capacity()) return true;
  if (!table.grow(step)) return false;
  if (run_.settings.verbose) run_.print("## expanded %s\n", name);
  return true;
}

// Returns the number of the new position, counted from 1 as the lookups expect, or 0 on failure.
// It also becomes the current point and clears the curve flag.
int Geometry::addPosition(float x, float y, float z) {
  if (!growTable(positions_, kPathBufStep, "path_buf")) {
    run_.reportInputError("can't expand path_buf");
    return 0;
  }
  positions_[positions_.size()] = {x, y, z};
  positions_.setSize(positions_.size() + 1);
  current = {x, y, z};
  curveFlag = false;
  return int(positions_.size());
}

int Geometry::addTexCoord(float s, float t) {
  if (!growTable(texCoords_, attributeStep_, "tex_buf")) {
    run_.reportInputError("can't expand tex_buf");
    return 0;
  }
  texCoords_[texCoords_.size()] = {s, t};
  texCoords_.setSize(texCoords_.size() + 1);
  return int(texCoords_.size());
}

int Geometry::addNormal(float x, float y, float z) {
  if (!growTable(normals_, attributeStep_, "norm_buf")) {
    run_.reportInputError("can't expand norm_buf");
    return 0;
  }
  normals_[normals_.size()] = {x, y, z};
  normals_.setSize(normals_.size() + 1);
  return int(normals_.size());
}

// Unlike the tables above, records are numbered from 0, so failure is -1.
int Geometry::addPointRecord(int v, int t, int n) {
  if (points_.size() == points_.capacity() && !points_.grow(pointStep_)) return -1;
  points_[points_.size()] = {v, t, n};
  points_.setSize(points_.size() + 1);
  return int(points_.size() - 1);
}

void Geometry::ensureListRoom(size_t margin) {
  if (lists.size() + margin <= lists.capacity()) return;
  if (!lists.grow(kListAreaStep)) reallyBadMemoryError(run_);
  if (run_.settings.verbose) run_.print("## expanded index array\n");
}

// Checks all three numbers before anything is stored. The position is required and the texture
// only when the layout has one; a normal below 1 means none and is written as zeros. Returns the
// record number, or -1.
int Geometry::addVertexRecord(int v, int t, int n, bool tessellate) {
  bool textured = layoutHasTexture(vaMode);
  if (v < 1 || size_t(v) > positions_.size()) {
    run_.reportInputError("vertex index out of range");
    return -1;
  }
  if ((t >= 1 && size_t(t) > texCoords_.size()) || (textured && t < 1)) {
    run_.reportInputError("texture index out of range");
    return -1;
  }
  if (n >= 1 && size_t(n) > normals_.size()) {
    std::string line(run_.currentLine());
    run_.print("vn %d (%d) %s\n", n, int(normals_.size()), line.c_str());
    run_.reportInputError("normal index out of range");
    return -1;
  }
  // One record is added per vertex, so the record number is also the index of the vertex in the
  // array. The tessellator hands it back as the index, and combine() uses it to find the corner's
  // attributes.
  int record = addPointRecord(v, t, n);
  if (record < 0) {
    run_.reportInputError("addPointRecord failed");
    return -1;
  }
  // Keeps more than one vertex of spare room: with a stride of 8 and 10 vertices, the array grows
  // when its capacity is 96 or less.
  if ((vertexCount + 2) * size_t(stride) >= vertices.capacity()) {
    if (!vertices.grow(kVertexArrayStep)) reallyBadMemoryError(run_);
    if (run_.settings.verbose) run_.print("## expanded vertex array\n");
  }
  const Vec3& p = positions_[size_t(v) - 1];
  Vec3 nrm = n >= 1 ? normals_[size_t(n) - 1] : Vec3{0, 0, 0};
  Vec2 tex{0, 0};
  if (textured) {
    // Clamp the table entry before use, so every vertex that shares it gets
    // the same value and the texture range stays within 0 to 1.
    Vec2& entry = texCoords_[size_t(t) - 1];
    entry.s = entry.s < 0 ? 0 : (entry.s > 1 ? 1 : entry.s);
    entry.t = entry.t < 0 ? 0 : (entry.t > 1 ? 1 : entry.t);
    tex = entry;
  }
  float* out = vertices.data() + vertexCount * size_t(stride);
  switch (vaMode) {
    case kGL_V3F:
      out[0] = p.x, out[1] = p.y, out[2] = p.z;
      break;
    case kGL_N3F_V3F:
      out[0] = nrm.x, out[1] = nrm.y, out[2] = nrm.z;
      out[3] = p.x, out[4] = p.y, out[5] = p.z;
      break;
    case kGL_T2F_V3F:
      out[0] = tex.s, out[1] = tex.t;
      out[2] = p.x, out[3] = p.y, out[4] = p.z;
      break;
    case kGL_T2F_N3F_V3F:
      out[0] = tex.s, out[1] = tex.t;
      out[2] = nrm.x, out[3] = nrm.y, out[4] = nrm.z;
      out[5] = p.x, out[6] = p.y, out[7] = p.z;
      break;
    default:
      run_.print(" unknown va_mode %x\n", vaMode);
      run_.reportInputError("illegal vertex mode");
      // Takes the record back, since no vertex was written and the two numberings must stay in
      // step.
      points_.setSize(points_.size() - 1);
      return -1;
  }
  ++vertexCount;
  bounds.takePosition(p.x, p.y, p.z);
  if (textured) {
    if (tex.s < bounds.sLow) bounds.sLow = tex.s;
    if (tex.s > bounds.sHigh) bounds.sHigh = tex.s;
    if (tex.t < bounds.tLow) bounds.tLow = tex.t;
    if (tex.t > bounds.tHigh) bounds.tHigh = tex.t;
  }
  if (tessellate) tessVertex(p.x, p.y, p.z, record);
  return record;
}

// Adds a vertex without a point record, for plain mode. Only the two-float layout receives the
// coordinates; in other layouts the vertex is all zeros. Returns the new count, which is one more
// than the index of the vertex.
int Geometry::appendPlainVertex(float x, float y, float z) {
  (void)z;
  if (vertexCount * size_t(stride) + kPlainMargin > vertices.capacity()) {
    if (!vertices.grow(kVertexArrayStep)) reallyBadMemoryError(run_);
    run_.print("## expanded vertex array\n");
    run_.flush();
  }
  float* out = vertices.data() + vertexCount * size_t(stride);
  if (vaMode == kGL_V2F) {
    out[0] = x;
    out[1] = y;
  } else {
    for (int i = 0; i < stride; ++i) out[i] = 0;
  }
  return int(++vertexCount);
}

void Geometry::tessNormal(double x, double y, double z) {
  gluTessNormal(tess_, x, y, z);
}
void Geometry::beginPolygon() {
  // The pointer passed here is what each callback receives as its data argument.
  gluTessBeginPolygon(tess_, this);
}
void Geometry::beginContour() {
  gluTessBeginContour(tess_);
}
void Geometry::tessVertex(float x, float y, float z, int number) {
  // The tessellator's sweep cannot order a NaN and crashes on one; infinite
  // coordinates it reports itself as too large.
  if (std::isnan(x) || std::isnan(y) || std::isnan(z)) {
    run_.reportInputError("vertex coordinate is not a number");
    // When called from addVertexRecord, the vertex and its record are already stored; only the
    // outline goes without this point.
    return;
  }
  GLdouble coords[3] = {x, y, z};
  gluTessVertex(tess_, coords, numberAsData(number));
}
void Geometry::endContour() {
  gluTessEndContour(tess_);
}
void Geometry::endPolygon() {
  // GLU does the tessellation here and calls back for the lists and combined vertices, so the
  // index lists of a polygon are complete only after this returns.
  gluTessEndPolygon(tess_);
}

}  // namespace meshbake
