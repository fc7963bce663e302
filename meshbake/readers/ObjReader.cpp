// Wavefront OBJ: positions, normals and texture coordinates into the tables,
// every face through the tessellator as one polygon.
#include "meshbake/Scan.h"
#include "meshbake/readers/Readers.h"

namespace meshbake {

namespace {

enum CornerKind { kCornerV = 1, kCornerVT = 2, kCornerVTN = 3, kCornerVN = 4 };

// Holds the numbers as written in the face; -1 marks an attribute the corner does not have.
struct Corner {
  int kind = 0;
  int v = -1, t = -1, n = -1;
};

// Tries "%d/%d/%d", "%d/%d", "%d//%d" and "%d" in that order; the first that
// matches decides the kind and the cursor moves behind what it consumed.
bool parseCorner(Cursor& c, Corner& corner) {
  // Each longer form is tried on a copy of the cursor, so a failed try does not move c. For 7//3
  // the texture scan fails, the second slash is found, and the corner becomes kCornerVN with v =
  // 7, n = 3 and t back at -1.
  Cursor a = c;
  if (!scanInt(a, corner.v)) return false;
  corner.t = corner.n = -1;
  if (a.peek() == '/') {
    Cursor b(a.p + 1, a.end);
    if (scanInt(b, corner.t)) {
      if (b.peek() == '/') {
        Cursor d(b.p + 1, b.end);
        if (scanInt(d, corner.n)) {
          corner.kind = kCornerVTN;
          c = d;
          return true;
        }
      }
      corner.kind = kCornerVT;
      c = b;
      return true;
    }
    corner.t = -1;
    // The length test comes first because a.p[1] may lie at the end of the line.
    if (a.end - a.p > 1 && a.p[1] == '/') {
      Cursor d(a.p + 2, a.end);
      if (scanInt(d, corner.n)) {
        corner.kind = kCornerVN;
        c = d;
        return true;
      }
      corner.n = -1;
    }
  }
  corner.kind = kCornerV;
  c = a;
  return true;
}

// A comment with kPrefix followed by "scale 2.5" changes run.settings while the file is being
// read. The key ends at white space, and the line is ignored if the key is empty or unknown or no
// number follows it. Switches are cut to int first, so 0.5 counts as off.
void settingComment(Run& run, std::string_view rest) {
  static constexpr std::string_view kPrefix = "ZeloOstrel:";
  if (!startsWith(rest, kPrefix)) return;
  Cursor c(rest.substr(kPrefix.size()));
  skipSpace(c);
  const char* keyStart = c.p;
  while (!c.done() && *c.p != ' ' && *c.p != '\t' && *c.p != '\n' && *c.p != '\v' && *c.p != '\f' &&
         *c.p != '\r')
    ++c.p;
  std::string key(keyStart, c.p);
  float value;
  if (key.empty() || !scanFloat(c, value)) return;
  Settings& s = run.settings;
  if (equalsIgnoreCase(key, "scale"))
    s.scale = value;
  else if (equalsIgnoreCase(key, "smooth"))
    s.smooth = int(value) != 0;
  else if (equalsIgnoreCase(key, "centre") || equalsIgnoreCase(key, "center"))
    s.centre = int(value) != 0;
  else if (equalsIgnoreCase(key, "auto_normals"))
    s.autoNormals = int(value) != 0;
  else
    return;
  run.print("    file setting: '%s' = %f\n", key.c_str(), double(value));
}

// Numbers beyond count are not looked at, so a v line with a fourth value is accepted. On failure
// part of out may already be written; callers use it only on true.
bool scanFloats(std::string_view rest, float* out, int count) {
  Cursor c(rest);
  for (int i = 0; i < count; ++i)
    if (!scanFloat(c, out[i])) return false;
  return true;
}

// Corners are read until one doesn't parse. The first corner of the file fixes vaMode and stride,
// and later corners are compared with it. With flatten and autoNormals on, a corner 1/1 chooses
// kGL_T2F_N3F_V3F with 8 floats, which leaves room for a normal; otherwise it chooses kGL_T2F_V3F
// with 5.
void face(Run& run, Geometry& g, std::string_view rest) {
  // Worked out anew for each face, so an auto_normals comment counts from the next face on. If
  // corners without normals have already fixed vaMode and flatten is on, such a switch shows up
  // below as a mode change.
  bool generate = run.settings.flatten && run.settings.autoNormals;
  g.beginPolygon();
  g.beginContour();
  Cursor c(rest);
  Corner corner;
  while (parseCorner(c, corner)) {
    uint32_t wanted;
    int stride;
    switch (corner.kind) {
      case kCornerV:
        wanted = generate ? kGL_N3F_V3F : kGL_V3F;
        stride = generate ? 6 : 3;
        break;
      case kCornerVT:
        wanted = generate ? kGL_T2F_N3F_V3F : kGL_T2F_V3F;
        stride = generate ? 8 : 5;
        break;
      case kCornerVTN:
        wanted = kGL_T2F_N3F_V3F;
        stride = 8;
        break;
      default:
        wanted = kGL_N3F_V3F;
        stride = 6;
        break;
    }
    if (g.vaMode == 0) {
      g.vaMode = wanted;
      g.stride = stride;
      if (corner.kind == kCornerV || corner.kind == kCornerVT) g.normalsGenerated = generate;
    }
    if (g.vaMode != wanted) {
      // Position-only corners after textured ones with normals are dropped
      // quietly; any other change ends the face.
      if ((corner.kind == kCornerV || corner.kind == kCornerVN) && wanted == kGL_N3F_V3F &&
          g.vaMode == kGL_T2F_N3F_V3F)
        continue;
      // Breaking out still reaches endContour and endPolygon, so the begin and end calls stay
      // paired.
      run.reportModeChange("vertex mode changed", wanted, g.vaMode, corner.kind);
      break;
    }
    g.addVertexRecord(corner.v, corner.t, corner.n, true);
  }
  g.endContour();
  g.endPolygon();
}

// Positions, normals and texture coordinates are numbered from 1, as in OBJ faces; point records
// and output vertices from 0.
void dumpTables(Run& run, Geometry& g) {
  run.print("\ngot %d vertices (%d)\n", int(g.positionCount()), int(g.positionCount()));
  for (size_t i = 1; i <= g.positionCount(); ++i) {
    const Vec3& p = g.position(i);
    run.print("%d: %0.2f,%0.2f,%0.2f\n", int(i), p.x, p.y, p.z);
  }
  run.print("\ngot %d normals (%d)\n", int(g.normalCount()), int(g.normalCount()));
  for (size_t i = 1; i <= g.normalCount(); ++i) {
    const Vec3& n = g.normal(i);
    run.print("%d: %0.2f,%0.2f,%0.2f\n", int(i), n.x, n.y, n.z);
  }
  run.print("\ngot %d texverts (%d)\n", int(g.texCoordCount()), int(g.texCoordCount()));
  for (size_t i = 1; i <= g.texCoordCount(); ++i) {
    const Vec2& t = g.texCoord(i);
    run.print("%d: %0.2f,%0.2f\n", int(i), t.s, t.t);
  }
  run.print("\ngot %d path points (%d)\n", int(g.pointRecordCount()), int(g.pointRecordCount()));
  for (size_t i = 0; i < g.pointRecordCount(); ++i) {
    const PointRecord& r = g.pointRecord(i);
    run.print("%d: %d/%d/%d\n", int(i), r.v, r.t, r.n);
  }
  run.print("\n %d vertices output\n", int(g.vertexCount));
  // Read by the actual layout: a smaller vertex read as the largest one
  // would run past the array.
  int pos = positionOffset(g.vaMode);
  bool textured = layoutHasTexture(g.vaMode);
  for (size_t i = 0; i < g.vertexCount; ++i) {
    const float* v = g.vertex(i);
    run.print("%d: %0.2f,%0.2f,%0.2f %0.2f,%0.2f\n", int(i), v[pos], v[pos + 1], v[pos + 2],
              textured ? v[0] : 0.0f, textured ? v[1] : 0.0f);
  }
}

}  // namespace

void readObjFile(Run& run, Geometry& g) {
  g.vaMode = 0;
  g.stride = 0;
  run.info("  processing OBJ file\n");
  g.setCombine(Geometry::Combine::WithAttributes);
  std::string_view line;
  while (run.errors == 0 && run.readLine(line)) {
    // The keyword ends at the first blank. A line that begins with a blank gives an empty token
    // and matches no branch.
    size_t split = line.find_first_of(" \t");
    std::string_view token = line.substr(0, split);
    std::string_view rest = split == std::string_view::npos ? std::string_view{} : line.substr(split + 1);
    float xyz[3];
    if (token == "#") {
      if (line.size() > 1) settingComment(run, rest);
    } else if (equalsIgnoreCase(token, "v")) {
      if (scanFloats(rest, xyz, 3)) g.addPosition(xyz[0], xyz[1], xyz[2]);
    } else if (equalsIgnoreCase(token, "vn")) {
      if (scanFloats(rest, xyz, 3)) g.addNormal(xyz[0], xyz[1], xyz[2]);
    } else if (equalsIgnoreCase(token, "vt")) {
      if (scanFloats(rest, xyz, 2)) g.addTexCoord(xyz[0], xyz[1]);
    } else if (equalsIgnoreCase(token, "f") || equalsIgnoreCase(token, "fo")) {
      face(run, g, rest);
    }
  }
  if (run.settings.verbose) dumpTables(run, g);
  // Reported only if nothing else failed, so an earlier error isn't followed by a second one about
  // missing faces.
  if (run.errors == 0 && g.vertexCount == 0) run.reportNoGeometry("faces");
  run.info("  processing complete\n");
}

}  // namespace meshbake
