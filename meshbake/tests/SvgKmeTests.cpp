// The SVG and KME readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "meshbake/VertexArrayFile.h"
#include "meshbake/tests/MeshbakeTestSupport.h"

namespace meshbake {
namespace {

using test::contains;

struct Compiled {
  test::Outcome outcome;
  std::string bytes;
  ParsedImage image;
  const float* vertex(size_t i) const {
    return reinterpret_cast<const float*>(image.vertexData.data()) + i * (image.stride / 4);
  }
  // x min, y min, x max, y max of the vertices.
  std::array<float, 4> extent() const {
    std::array<float, 4> e = {kEmptyLow, kEmptyLow, kEmptyHigh, kEmptyHigh};
    for (size_t i = 0; i < image.count; ++i)
      for (int a = 0; a < 2; ++a) {
        e[a] = std::min(e[a], vertex(i)[a]);
        e[a + 2] = std::max(e[a + 2], vertex(i)[a]);
      }
    return e;
  }
  // Area covered by all triangles, flattened or not.
  double area() const {
    double total = 0;
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
      const float *p = vertex(a), *q = vertex(b), *r = vertex(c);
      total += std::fabs((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1])) / 2;
    };
    for (const IndexList& l : image.lists) {
      auto& i = l.indices;
      for (size_t k = 0; k + 2 < i.size(); ++k) {
        if (l.primitive == kGL_TRIANGLES && k % 3 == 0) tri(i[k], i[k + 1], i[k + 2]);
        if (l.primitive == kGL_TRIANGLE_STRIP) tri(i[k], i[k + 1], i[k + 2]);
        if (l.primitive == kGL_TRIANGLE_FAN) tri(i[0], i[k + 1], i[k + 2]);
      }
    }
    return total;
  }
};

Compiled compile(const std::string& source, std::vector<std::string> options, const char* type) {
  testkit::TempDir dir;
  auto in = dir.write("model", source);
  auto out = dir / "out.vtxa";
  std::vector<std::string> args = options;
  for (std::string a : {std::string("-t"), std::string(type), std::string("-o"), out.string(), in.string()})
    args.push_back(a);
  Compiled c;
  c.outcome = test::runInProcess(args);
  c.bytes = testkit::readFile(out);
  auto parsed = parseImage({reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()});
  if (parsed) c.image = *parsed;
  return c;
}

Compiled svg(const std::string& body, std::vector<std::string> options = {"-v"}) {
  return compile(body, options, "svg");
}

TEST(MeshbakeSvg, PathsRectsAndHoles) {
  Compiled c = svg("<svg>\n<path d=\"M 0 0 L 10 0 L 10 10 Z\"/>\n</svg>\n");
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_EQ(c.image.layout, kGL_V2F);
  EXPECT_EQ(c.image.stride, 8u);
  EXPECT_EQ(c.bytes.substr(12, 4), "xtrv");  // no texture-range record
  EXPECT_EQ(c.image.count, 3u);
  EXPECT_TRUE(contains(c.outcome.out, "  path 1 ends at line 2\n"));
  EXPECT_FALSE(contains(c.outcome.out, "path 2 ends"));
  EXPECT_DOUBLE_EQ(c.area(), 50.0);
  // The y flip: no viewBox, no factor, the vertices still turn over.
  EXPECT_EQ(c.vertex(2)[1], -10.0f);
  EXPECT_EQ(c.image.yMax, 10.0f);

  // Overlapping rectangles: the overlap is a hole (odd winding).
  c =
      svg("<svg>\n<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\"/>\n<rect x=\"5\" y=\"5\" width=\"10\" "
          "height=\"10\"/>\n");
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_NEAR(c.area(), 150.0, 1e-3);

  // A flat rectangle only marks the origin.
  c =
      svg("<svg viewBox=\"0 0 200 100\">\n<rect x=\"100\" y=\"50\" width=\"7\" height=\"0\"/>\n"
          "<polygon points=\"110,50 120,50 110,60\"/>\n");
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_EQ(c.image.count, 3u);
  EXPECT_TRUE(contains(c.outcome.out, "origin at 100.000000,50.000000\n"));
  EXPECT_EQ(c.vertex(0)[0], 10.0f);
  EXPECT_EQ(c.vertex(0)[1], -0.0f);

  // Relative commands, H and V, and a relative move after a closepath: it
  // starts from the closed sub-path's first point.
  c = svg("<svg>\n<path d=\"M 1 1 h 4 v 4 H 1 z m 10 0 l 2 0 l 0 2 z\"/>\n");
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  ASSERT_EQ(c.image.count, 7u);
  float expected[7][2] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}, {11, 1}, {13, 1}, {13, 3}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(c.vertex(i)[0], expected[i][0]) << i;
    EXPECT_EQ(c.vertex(i)[1], -expected[i][1]) << i;
  }
}

TEST(MeshbakeSvg, RelativeMoves) {
  using Points = std::vector<std::array<float, 2>>;
  const Points square = {{1, 1}, {5, 1}, {5, 5}, {1, 5}};
  auto with = [](Points a, const Points& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Points fromFirst = with(square, {{11, 1}, {13, 1}, {13, 3}});
  struct Case {
    const char* body;
    Points points;
  } cases[] = {
      // After a closepath: from the closed sub-path's first point, in every spelling.
      {"<path d=\"M 1 1 h 4 v 4 H 1 Z m 10 0 l 2 0 l 0 2 z\"/>", fromFirst},
      {"<path d=\"M1 1h4v4H1zm10 0 2 0 0 2z\"/>", fromFirst},
      {"<path d=\"M 1 1 h 4 v 4 H 1 z\n   m 10 0 l 2 0 l 0 2 z\"/>", fromFirst},
      {"<path d=\"M 1 1 h 4 v 4 H 1 z z m 10 0 l 2 0 l 0 2 z\"/>", fromFirst},
      {"<path d=\"M 1 1 h 4 v 4 H 1 z M 10 0 l 2 0 l 0 2 z\"/>", with(square, {{10, 0}, {12, 0}, {12, 2}})},
      // A relative move that begins a path element: from the last point of
      // the shape before, closed or not.
      {"<path d=\"M 1 1 h 4 v 4 H 1 z\"/>\n<path d=\"m 10 0 l 2 0 l 0 2 z\"/>",
       with(square, {{11, 5}, {13, 5}, {13, 7}})},
      {"<path d=\"M 0 0 L 4 0 L 4 4\"/>\n<path d=\"m 10 0 l 2 0 l 0 2 z\"/>",
       {{0, 0}, {4, 0}, {4, 4}, {14, 4}, {16, 4}, {16, 6}}},
  };
  for (const Case& k : cases) {
    Compiled c = svg(std::string("<svg>\n") + k.body + "\n</svg>\n", {"-q"});
    ASSERT_EQ(c.outcome.status, 0) << k.body << "\n" << c.outcome.out;
    ASSERT_EQ(c.image.count, k.points.size()) << k.body;
    for (size_t i = 0; i < k.points.size(); ++i) {
      EXPECT_EQ(c.vertex(i)[0], k.points[i][0]) << k.body << " point " << i;
      EXPECT_EQ(c.vertex(i)[1], -k.points[i][1]) << k.body << " point " << i;
    }
  }
}

// Icons as drawing programs and icon sets write them: the inner sub-path
// after "z m" is a hole inside the outer one.
TEST(MeshbakeSvg, IconsKeepTheirHolesInside) {
  Compiled frame =
      svg("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
          "version=\"1.1\">\n"
          "  <path style=\"fill:#000000;stroke:none\" d=\"m 4,4 h 16 v 16 h -16 z m 4,4 v 8 h 8 v -8 z\" />\n"
          "</svg>\n",
          {"-q"});
  ASSERT_EQ(frame.outcome.status, 0) << frame.outcome.out;
  EXPECT_NEAR(frame.area(), 16 * 16 - 8 * 8, 1e-3);
  EXPECT_EQ(frame.extent(), (std::array<float, 4>{-8, -8, 8, 8}));  // centred on the viewBox

  // A folder with a note cut out of it, in the compact number form.
  const std::string folder = "M2 6c0-1.1.9-2 2-2h6l2 2h8c1.1 0 2 .9 2 2v10c0 1.1-.9 2-2 2H4c-1.1 0-2-.9-2-2z";
  const std::string note =
      "m12 2v5.05c-.3-.03-.65-.05-1-.05-1.66 0-3 1.12-3 2.5s1.34 2.5 3 2.5 3-1.12 3-2.5V10h3V8z";
  auto icon = [](const std::string& d) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" height=\"24\" viewBox=\"0 0 24 24\" width=\"24\">\n"
           "<path d=\"" +
           d + "\"/>\n</svg>\n";
  };
  Compiled plain = svg(icon(folder), {"-q"});
  Compiled cut = svg(icon(folder + " " + note), {"-q"});
  ASSERT_EQ(cut.outcome.status, 0) << cut.outcome.out;
  EXPECT_EQ(cut.extent(), plain.extent());
  EXPECT_LT(cut.area(), plain.area() - 10) << "the note is a hole in the folder";
}

TEST(MeshbakeSvg, CurveDetail) {
  // A start point and four cubic segments: detail + 1 points each.
  struct Case {
    const char* svgTag;
    std::vector<std::string> options;
    uint32_t vertices;
  } cases[] = {
      {"<svg>", {}, 1 + 4 * 9},
      {"<svg ZvO_Detail_3>", {}, 1 + 4 * 4},
      {"<svg>", {"-d", "1"}, 1 + 4 * 3},  // the control polygon
  };
  for (const Case& k : cases) {
    Compiled c = svg(std::string(k.svgTag) + "\n<circle cx=\"0\" cy=\"0\" r=\"10\"/>\n", k.options);
    ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
    EXPECT_GE(c.image.count, k.vertices) << k.svgTag;
    EXPECT_LE(c.image.count, k.vertices + 2) << k.svgTag;  // plus what the combine adds
  }
  Compiled c = svg("<svg ZvO_Detail_3>\n<circle cx=\"0\" cy=\"0\" r=\"10\"/>\n", {"-q"});
  EXPECT_TRUE(contains(c.outcome.out, "curve detail = 3\n"));
  // Smooth cubics mirror the last control point; arcs are reported and skipped.
  c = svg("<svg>\n<path d=\"M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0 A 5 5 0 0 1 30 0 L 20 -20 Z\"/>\n",
          {"-d", "1"});
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_TRUE(contains(c.outcome.out, "SVG Arc record,  (0)\n"));
  // M, then C (3 points) and S whose first control point is (10, -10).
  EXPECT_EQ(c.vertex(4)[0], 10.0f);
  EXPECT_EQ(c.vertex(4)[1], 10.0f);
}

TEST(MeshbakeSvg, ViewBoxNormalise) {
  Compiled c =
      svg("<svg viewBox=\"0 0 200 100\">\n<rect x=\"0\" y=\"0\" width=\"200\" height=\"100\"/>\n"
          "<path d=\"M 150 75 L 160 75 L 160 85 Z\"/>\n",
          {"-n"});
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_TRUE(contains(c.outcome.out, "viewBox (0.000000, 0.000000, 200.000000, 100.000000)\n"));
  EXPECT_TRUE(contains(c.outcome.out, "    object scaled by 0.009854\n"));
  const float s = 0.0098544f;
  EXPECT_FLOAT_EQ(c.image.xMin, -100 * s);
  EXPECT_FLOAT_EQ(c.image.xMax, 100 * s);
  EXPECT_FLOAT_EQ(c.image.yMin, -50 * s);  // the stored bounds are those before the flip
  EXPECT_FLOAT_EQ(c.image.yMax, 50 * s);
  EXPECT_FLOAT_EQ(c.vertex(4)[0], 50 * s);
  EXPECT_FLOAT_EQ(c.vertex(4)[1], -25 * s);  // y negated
}

TEST(MeshbakeSvg, StateErrors) {
  for (const char* body : {"<svg>\n<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\"/> <circle r=\"1\"/>\n",
                           "<svg\n<svg>\n", "<svg><path d=\"M 0 0 L 1 0 L 1 1 Z\"/>\n"}) {
    Compiled c = svg(body, {});
    EXPECT_EQ(c.outcome.status, 255) << body;
    EXPECT_TRUE(contains(c.outcome.out, "SVG state error\n")) << c.outcome.out;
    EXPECT_EQ(c.bytes.size(), 1824u);
  }
  // Hostile detail: a huge curve count stays bounded.
  Compiled c = svg("<svg ZvO_Detail_2000000000>\n<circle cx=\"0\" cy=\"0\" r=\"10\"/>\n", {"-q"});
  EXPECT_EQ(c.outcome.status, 0);
  EXPECT_LT(c.image.count, 2000u);
}

// KME records.
struct Kme {
  std::string bytes = "KMPS";
  void u16(uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); }
  void i32(int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
  void f64(double v) { bytes.append(reinterpret_cast<const char*>(&v), 8); }
  void record(uint16_t type, const std::string& body) {
    u16(type);
    i32(int32_t(body.size() + (type == 1 ? 0 : 4)));
    bytes += body;
  }
  struct Point {
    bool pos = true, tex = true, nrm = false;
    double x = 0, y = 0, z = 0, s = 0, t = 0;
  };
  static std::string polygon(const std::vector<Point>& points) {
    Kme b;
    b.bytes.clear();
    b.i32(int32_t(points.size()));
    for (const Point& p : points) {
      b.bytes += char(p.pos ? 1 : 0);
      if (p.pos) b.f64(p.x), b.f64(p.y), b.f64(p.z), b.f64(1);
      b.bytes += char(p.tex ? 1 : 0);
      if (p.tex) b.f64(p.s), b.f64(p.t), b.f64(0);
      b.bytes += char(p.nrm ? 1 : 0);
      if (p.nrm) b.f64(0), b.f64(0), b.f64(1);
    }
    return b.bytes;
  }
};

std::vector<Kme::Point> square(bool normals) {
  std::vector<Kme::Point> p(4);
  double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    p[i].x = p[i].s = xy[i][0];
    p[i].y = p[i].t = xy[i][1];
    p[i].nrm = normals;
  }
  return p;
}

TEST(MeshbakeKme, Polygons) {
  Kme k;
  k.record(2, Kme::polygon(square(false)));
  Compiled c = compile(k.bytes, {}, "kme");
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_EQ(c.image.layout, kGL_T2F_V3F);
  EXPECT_EQ(c.image.count, 4u);
  EXPECT_DOUBLE_EQ(c.area(), 1.0);  // two triangles

  Kme n;
  n.record(2, Kme::polygon(square(true)));
  EXPECT_EQ(compile(n.bytes, {}, "kme").image.layout, kGL_T2F_N3F_V3F);

  // A point without a position is a bad record; the polygon goes on.
  std::vector<Kme::Point> points = square(false);
  Kme::Point loose;
  loose.pos = false;
  loose.nrm = true;
  points.insert(points.begin() + 2, loose);
  Kme b;
  b.record(1, "");  // skipped, and the next record follows at once
  b.record(7, "abc");
  b.record(2, Kme::polygon(points));
  b.record(0, "");  // length 4 for a type 0: skipped silently
  c = compile(b.bytes, {}, "kme");
  ASSERT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_EQ(c.image.count, 4u);
  EXPECT_TRUE(contains(c.outcome.out, "\tType: 7\n"));
  EXPECT_TRUE(contains(c.outcome.out, "    1 bad records\n"));

  // A type-0 record of length 0 ends the file; what follows is never read.
  Kme end;
  end.record(2, Kme::polygon(square(false)));
  end.u16(0);
  end.i32(0);
  end.bytes += "garbage";
  c = compile(end.bytes, {}, "kme");
  EXPECT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_EQ(c.image.count, 4u);
}

TEST(MeshbakeKme, BadFiles) {
  Kme good;
  good.record(2, Kme::polygon(square(false)));
  std::string truncated = good.bytes.substr(0, good.bytes.size() - 5);
  std::string noMagic = "XXXX" + good.bytes.substr(4);
  Kme backwards;
  backwards.u16(5);
  backwards.i32(-6);
  Kme tooShort;
  tooShort.u16(5);
  tooShort.i32(2);
  Kme mixed;
  std::vector<Kme::Point> points = square(false);
  points[0].tex = false;  // the first point sets GL_V3F
  mixed.record(2, Kme::polygon(points));
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {noMagic, "line 0, KME file - missing 'KMPS' header!\n"},
      {truncated, "KME file - read past end of file\n"},
      {"KMPS\x02", "KME file - read past end of file\n"},
      {backwards.bytes, "KME file - bad record length\n"},
      {tooShort.bytes, "KME file - bad record length\n"},
      {mixed.bytes, "illegal mode change!\n"},
  };
  for (const Case& k : cases) {
    Compiled c = compile(k.bytes, {}, "kme");
    EXPECT_EQ(c.outcome.status, 255) << k.message;
    EXPECT_TRUE(contains(c.outcome.out, k.message)) << c.outcome.out;
    EXPECT_EQ(c.bytes.size(), 1824u) << k.message;
  }
  // Nothing after the magic compiles to the empty image.
  Compiled c = compile("KMPS", {}, "kme");
  EXPECT_EQ(c.outcome.status, 0) << c.outcome.out;
  EXPECT_EQ(c.bytes.size(), 52u);
}

}  // namespace
}  // namespace meshbake
