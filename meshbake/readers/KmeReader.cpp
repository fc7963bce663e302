// KME models: typed little-endian records after the "KMPS" magic; polygon
// records list points with optional position, texture and normal blocks.
// Every read goes through a cursor that refuses to pass the buffer's end.
#include <cfloat>
#include <cstring>

#include "meshbake/readers/Readers.h"

namespace meshbake {

namespace {

constexpr uint16_t kTypeEnd = 0;
constexpr uint16_t kTypeSkipped = 1;
constexpr uint16_t kTypePolygon = 2;
constexpr size_t kRecordHeaderBytes = 6;  // type (2) and length (4)
constexpr size_t kTypeBytes = 2;

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const uint8_t> bytes, size_t pos) : bytes_(bytes), pos_(pos) {}
  size_t pos() const { return pos_; }
  bool readUInt8(uint8_t& v) { return read(&v, 1); }
  bool readUInt16LE(uint16_t& v) { return read(&v, 2); }
  bool readInt32LE(int32_t& v) { return read(&v, 4); }
  // Doubles are taken over as floats; beyond float range they become infinite.
  bool readFloat64(float& v) {
    double d;
    if (!read(&d, 8)) return false;
    if (d > double(FLT_MAX))
      v = __builtin_inff();
    else if (d < -double(FLT_MAX))
      v = -__builtin_inff();
    else
      v = float(d);
    return true;
  }

 private:
  bool read(void* out, size_t n) {
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < n) return false;
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  std::span<const uint8_t> bytes_;
  size_t pos_;
};

// Layout of a point that carries a position.
uint32_t pointLayout(bool texture, bool normal) {
  if (texture && normal) return kGL_T2F_N3F_V3F;
  if (texture) return kGL_T2F_V3F;
  if (normal) return kGL_N3F_V3F;
  return kGL_V3F;
}

// One polygon body; false when it runs past the end of the buffer.
bool polygon(Run& run, Geometry& g, ByteCursor& c, int& badRecords) {
  int32_t count;
  if (!c.readInt32LE(count)) return false;
  bool complete = true;
  g.beginPolygon();
  g.beginContour();
  uint32_t previous = 0;
  for (int32_t i = 0; i < count; ++i) {
    float pos[4] = {}, tex[3] = {}, nrm[3] = {};
    bool hasPos = false, hasTex = false, hasNrm = false;
    // Each attribute is a flag byte, then its values when the flag is 1.
    auto attribute = [&c](bool& has, float* values, int n) {
      uint8_t flag;
      if (!c.readUInt8(flag)) return false;
      if (flag != 1) return true;
      has = true;
      for (int k = 0; k < n; ++k)
        if (!c.readFloat64(values[k])) return false;
      return true;
    };
    if (!attribute(hasPos, pos, 4) || !attribute(hasTex, tex, 3) || !attribute(hasNrm, nrm, 3)) {
      complete = false;
      break;
    }
    uint32_t layout = hasPos ? pointLayout(hasTex, hasNrm) : previous;
    previous = layout;
    if (g.vaMode == 0) {
      g.vaMode = layout;
      g.stride = layoutFloats(layout);
    } else if (layout != g.vaMode) {
      run.reportInputError("illegal mode change!");
    }
    int v = hasPos ? g.addPosition(pos[0], pos[1], pos[2]) : -1;
    int t = hasTex ? g.addTexCoord(tex[0], tex[1]) : -1;
    int n = hasNrm ? g.addNormal(nrm[0], nrm[1], nrm[2]) : -1;
    if (hasPos && hasTex)
      g.addVertexRecord(v, t, n, true);
    else
      ++badRecords;
  }
  g.endContour();
  g.endPolygon();
  return complete;
}

}  // namespace

void readKmeFile(Run& run, Geometry& g, int& badRecords) {
  g.vaMode = 0;
  g.stride = 0;
  run.info("  processing KME file (%d)\n", run.settings.normalise ? 1 : 0);
  g.setCombine(Geometry::Combine::WithAttributes);
  std::span<const uint8_t> in = run.input();
  if (in.size() < 4 || std::memcmp(in.data(), "KMPS", 4) != 0)
    run.reportInputError("KME file - missing 'KMPS' header!");
  size_t pos = 4;
  if (pos == in.size()) return;  // nothing after the magic
  for (;;) {
    ByteCursor c(in, pos);
    uint16_t type;
    int32_t length;
    if (!c.readUInt16LE(type) || !c.readInt32LE(length)) {
      run.reportInputError("KME file - read past end of file");
      return;
    }
    if (type == kTypeEnd && length == 0) return;
    // A length that does not move the cursor forward would loop for ever or
    // reach before the buffer.
    if (length < 0 || (type != kTypeSkipped && size_t(length) < kRecordHeaderBytes - kTypeBytes)) {
      run.reportInputError("KME file - bad record length");
      return;
    }
    if (type == kTypePolygon) {
      if (!polygon(run, g, c, badRecords)) {
        run.reportInputError("KME file - read past end of file");
        return;
      }
    } else if (type != kTypeEnd && type != kTypeSkipped) {
      run.print("\tType: %d\n", int(type));
    }
    pos =
        type == kTypeSkipped ? pos + kRecordHeaderBytes + size_t(length) : pos + kTypeBytes + size_t(length);
    if (pos == in.size()) return;
    if (pos > in.size()) {
      run.reportInputError("KME file - read past end of file");
      return;
    }
    if (run.errors != 0) return;
  }
}

}  // namespace meshbake
