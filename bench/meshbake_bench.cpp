// meshbake at scan time: a generated OBJ of 100,000 triangles compiled with
// -f -t obj in-process, against the same faces fed through bare GLU
// tessellation with empty callbacks. The goal: the whole compile within
// 1.5 x the bare tessellation.
#include <GL/glu.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "meshbake/Meshbake.h"

namespace {

constexpr int kColumns = 250;  // quads across
constexpr int kRows = 200;     // quads down: 250 x 200 x 2 = 100,000 triangles

struct Model {
  std::vector<double> positions;  // x, y, z per position
  std::vector<int> faces;         // three 0-based positions per triangle
  std::string dir;
  std::string objPath;
  std::string outPath;
};

const Model& model() {
  static Model m = [] {
    Model g;
    std::string obj;
    for (int r = 0; r <= kRows; ++r)
      for (int c = 0; c <= kColumns; ++c) {
        double x = c * 0.01, y = r * 0.01, z = 0.05 * ((c * 7 + r * 3) % 11);
        g.positions.insert(g.positions.end(), {x, y, z});
        char line[96];
        std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", x, y, z);
        obj += line;
      }
    auto at = [](int r, int c) { return r * (kColumns + 1) + c; };
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) {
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
  for (auto _ : state) {
    int status = meshbake::runMeshbake(args, sink);
    if (status != meshbake::kExitOk) state.SkipWithError("compile failed");
  }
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

}  // namespace
