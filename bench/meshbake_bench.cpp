// meshbake at scan time: a generated OBJ of 100,000 triangles compiled with
// -f -t obj in-process, against a fair reference in the same binary: the same
// file read by tinyobjloader, then its faces through GLU tessellation into a
// vertex vector (what any compiler of the file must at least do). The goal:
// the whole compile within 2 x the reference. The bare tessellation with
// empty callbacks, which reads and keeps nothing, is kept for comparison.
#include <GL/glu.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/InstructionCount.h"
#include "meshbake/Meshbake.h"

namespace {

// Times three loops over one generated grid and reports each per triangle. The grid is built once
// and exists twice, as arrays in memory and as an OBJ file on disk. The compile and the reference
// start from the file in every iteration, so parsing is part of their time, while the bare
// tessellation starts from the arrays. In the reference each vertex passes through GLU as a number
// packed in the opaque pointer, and the callbacks turn that number back into coordinates.
constexpr int kColumns = 250;  // quads across
constexpr int kRows = 200;     // quads down: 250 x 200 x 2 = 100,000 triangles

struct Model {
  std::vector<double> positions;  // x, y, z per position
  std::vector<int> faces;         // three 0-based positions per triangle
  std::string dir;
  std::string objPath;
  std::string outPath;
};

// Built on the first call and shared by the later ones. Each benchmark calls it ahead of its loop,
// so generating the grid and writing the file are not timed.
const Model& model() {
  static Model m = [] {
    Model g;
    std::string obj;
    // Both bounds are inclusive because 200 x 250 quads need 201 x 251 corners, 50,451 positions
    // in all.
    for (int r = 0; r <= kRows; ++r)
      for (int c = 0; c <= kColumns; ++c) {
        // The remainder runs from 0 to 10, so z lies between 0 and 0.5 and the surface is bumpy: c
        // = 1, r = 0 gives 7 and z = 0.35.
        double x = c * 0.01, y = r * 0.01, z = 0.05 * ((c * 7 + r * 3) % 11);
        g.positions.insert(g.positions.end(), {x, y, z});
        char line[96];
        std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", x, y, z);
        obj += line;
      }
    // A row holds 251 positions, one more than its quads, so at(1, 0) is 251 and the last corner,
    // at(200, 250), is 50,450.
    auto at = [](int r, int c) { return r * (kColumns + 1) + c; };
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) {
        // Both halves share a diagonal and wind the same way: the first quad gives 0, 1, 252 and
        // 0, 252, 251. The file counts from 1, so its lines carry each number plus one.
        int tri[2][3] = {{at(r, c), at(r, c + 1), at(r + 1, c + 1)},
                         {at(r, c), at(r + 1, c + 1), at(r + 1, c)}};
        for (auto& t : tri) {
          g.faces.insert(g.faces.end(), {t[0], t[1], t[2]});
          char line[64];
          std::snprintf(line, sizeof line, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);
          obj += line;
        }
      }
    char templ[] = "/tmp/meshbake-bench-XXXXXX";
    // mkdtemp rewrites the X letters in place, so templ must be a writable array. When it fails,
    // the files go straight into /tmp.
    g.dir = mkdtemp(templ) ? templ : "/tmp";
    g.objPath = g.dir + "/grid.obj";
    g.outPath = g.dir + "/grid.vtxa";
    std::FILE* f = std::fopen(g.objPath.c_str(), "wb");
    if (f) {
      std::fwrite(obj.data(), 1, obj.size(), f);
      std::fclose(f);
    }
    return g;
  }();
  return m;
}

void BM_CompileObj100kTriangles(benchmark::State& state) {
  const Model& m = model();
  std::vector<std::string> args = {"-q", "-f", "-t", "obj", "-o", m.outPath, m.objPath};
  std::FILE* sink = std::fopen("/dev/null", "w");
  bench::CountedLoop counted;
  for (auto _ : state) {
    int status = meshbake::runMeshbake(args, sink);
    if (status != meshbake::kExitOk) state.SkipWithError("compile failed");
  }
  counted.done(state.iterations());
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * int64_t(m.faces.size() / 3));
}
BENCHMARK(BM_CompileObj100kTriangles)->Unit(benchmark::kMillisecond);

void GLAPIENTRY emptyBegin(GLenum) {}
void GLAPIENTRY emptyVertex(void*) {}
void GLAPIENTRY emptyEnd() {}
void GLAPIENTRY emptyCombine(GLdouble*, void**, GLfloat*, void** out) {
  *out = nullptr;
}

void BM_BareGluTessellation100kTriangles(benchmark::State& state) {
  const Model& m = model();
  GLUtesselator* tess = gluNewTess();
  gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(&emptyBegin));
  gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<_GLUfuncptr>(&emptyVertex));
  gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(&emptyEnd));
  gluTessCallback(tess, GLU_TESS_COMBINE, reinterpret_cast<_GLUfuncptr>(&emptyCombine));
  for (auto _ : state) {
    for (size_t f = 0; f < m.faces.size(); f += 3) {
      gluTessBeginPolygon(tess, nullptr);
      gluTessBeginContour(tess);
      for (int k = 0; k < 3; ++k) {
        double* p = const_cast<double*>(&m.positions[size_t(m.faces[f + size_t(k)]) * 3]);
        gluTessVertex(tess, p, reinterpret_cast<void*>(intptr_t(f + size_t(k))));
      }
      gluTessEndContour(tess);
      gluTessEndPolygon(tess);
    }
  }
  gluDeleteTess(tess);
  state.SetItemsProcessed(state.iterations() * int64_t(m.faces.size() / 3));
}
BENCHMARK(BM_BareGluTessellation100kTriangles)->Unit(benchmark::kMillisecond);

// The reference's tessellation output: a vertex (x, y, z) per corner of
// every primitive, and the points the tessellator makes where edges cross.
struct ReferenceOutput {
  // Borrowed from the reader of the same iteration, which must outlive this struct.
  const std::vector<tinyobj::real_t>* positions = nullptr;
  std::vector<float> vertices;
  std::vector<float> combined;
};

void GLAPIENTRY referenceBegin(GLenum, void*) {}
void GLAPIENTRY referenceEnd(void*) {}
// The sign of the packed number tells the source: 0 and up is a position of the file, below 0 a
// point made by referenceCombine. So -1 reads combined from offset 0 and -2 from offset 3.
void GLAPIENTRY referenceVertex(void* vertex, void* data) {
  auto& out = *static_cast<ReferenceOutput*>(data);
  const intptr_t index = reinterpret_cast<intptr_t>(vertex);
  if (index >= 0) {
    const tinyobj::real_t* p = out.positions->data() + size_t(index) * 3;
    out.vertices.insert(out.vertices.end(), {p[0], p[1], p[2]});
  } else {
    const float* p = out.combined.data() + size_t(-index - 1) * 3;
    out.vertices.insert(out.vertices.end(), {p[0], p[1], p[2]});
  }
}
void GLAPIENTRY referenceCombine(GLdouble coords[3], void**, GLfloat*, void** result, void* data) {
  auto& out = *static_cast<ReferenceOutput*>(data);
  // Appended before the number is taken, so the first point yields -1 and not 0, which would mean
  // the file's first position.
  out.combined.insert(out.combined.end(), {float(coords[0]), float(coords[1]), float(coords[2])});
  *result = reinterpret_cast<void*>(-intptr_t(out.combined.size() / 3));
}

void BM_TinyObjAndGluReference100kTriangles(benchmark::State& state) {
  const Model& m = model();
  GLUtesselator* tess = gluNewTess();
  // The _DATA forms hand each callback the pointer given to gluTessBeginPolygon, here the
  // iteration's output.
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&referenceBegin));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&referenceVertex));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(&referenceEnd));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&referenceCombine));
  size_t made = 0;
  bench::CountedLoop counted;
  for (auto _ : state) {
    tinyobj::ObjReaderConfig config;
    // The reader triangulates by default; turned off, faces arrive with the corners the file gives
    // them and GLU does any splitting.
    config.triangulate = false;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(m.objPath, config)) {
      state.SkipWithError("tinyobjloader could not read the model");
      // SkipWithError does not leave a range-based loop, so the break keeps the code below from
      // using a model that was not read.
      break;
    }
    ReferenceOutput out;
    out.positions = &reader.GetAttrib().vertices;
    std::vector<GLdouble> corners;
    for (const tinyobj::shape_t& shape : reader.GetShapes()) {
      size_t at = 0;
      for (const size_t n : shape.mesh.num_face_vertices) {
        // Sized before the polygon opens: GLU is given pointers into corners, and a resize between
        // the first vertex and gluTessEndPolygon could move them.
        corners.resize(n * 3);
        gluTessBeginPolygon(tess, &out);
        gluTessBeginContour(tess);
        for (size_t k = 0; k < n; ++k) {
          const int v = shape.mesh.indices[at + k].vertex_index;
          const tinyobj::real_t* p = out.positions->data() + size_t(v) * 3;
          corners[k * 3] = p[0], corners[k * 3 + 1] = p[1], corners[k * 3 + 2] = p[2];
          gluTessVertex(tess, &corners[k * 3], reinterpret_cast<void*>(intptr_t(v)));
        }
        gluTessEndContour(tess);
        gluTessEndPolygon(tess);
        at += n;
      }
    }
    // Overwritten by each iteration, so the counter shows the last one; three vertices per
    // triangle make 300,000.
    made = out.vertices.size() / 3;
    benchmark::DoNotOptimize(out.vertices.data());
  }
  counted.done(state.iterations());
  gluDeleteTess(tess);
  state.counters["vertices"] = double(made);
  state.SetItemsProcessed(state.iterations() * int64_t(m.faces.size() / 3));
}
BENCHMARK(BM_TinyObjAndGluReference100kTriangles)->Unit(benchmark::kMillisecond);

}  // namespace
