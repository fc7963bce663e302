// The ISF renderer: a one-pass ISF generator rendered into 1920 x 1080
// through renderMTLTextureSized:inCommandBuffer:error: against the same GLSL
// as a plain one-quad program (goal: within 1.2x), and a load after a
// prewarm against a cold load of the same file (goal: at most 0.2x).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/isf/ISFKit.h"
#include "render/gpu/PipelineTable.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/ShaderLibrary.h"
#include "render/objects/ZeloISFRenderer.h"

namespace {

namespace fs = std::filesystem;
using namespace zelo;
// Times one plasma generator in two forms: as an ISF file rendered by ZeloISFRenderer, and as a
// hand-built pipeline drawing a single quad, with kBody supplying the arithmetic to both. Each
// benchmark calls TheSetup first, because that starts the render context, registers the ISF kit
// and writes the shader file the loads read. The render benchmarks wait for their command buffers,
// so a reading covers the GPU's work as well as the encoding. The load benchmarks share the
// renderer class's cache, so each resets it before the load it measures.
constexpr int kW = 1920, kH = 1080;

// The generator's arithmetic, shared by both programs.
constexpr const char* kBody = R"(
vec4 plasma(vec2 p, float t) {
  float v = sin(p.x * 10.0 + t) + sin(p.y * 13.0 - t) + sin((p.x + p.y) * 7.0 + t * 0.5);
  return vec4(0.5 + 0.5 * sin(v), 0.5 + 0.5 * cos(v * 1.3), 0.5 + 0.5 * sin(v * 0.7 + 1.0), 1.0);
}
)";

// Owns the temporary folder and the shader file for the life of the process. ZeloMetalDevice is
// worth testing only once an instance exists, since the constructor starts the render context.
struct Setup {
  std::string folder;
  std::string file;
  Setup() {
    ZeloInitRenderContext();
    isf::RegisterISFKit();
    // mkdtemp overwrites the six X's in place, so this has to be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/isf-bench-XXXXXX";
    folder = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    file = folder + "/plasma.fs";
    // The stream is a temporary, flushed and closed at the end of the statement, so the file is
    // complete before a load opens it.
    std::ofstream(file)
        << "/*{\"INPUTS\": [{\"NAME\": \"speed\", \"TYPE\": \"float\", \"DEFAULT\": 1.0}]}*/\n"
        << kBody << "void main() { gl_FragColor = plasma(isf_FragNormCoord, TIME * speed); }\n";
  }
  // Runs at process exit, as the one instance is a function static. The error_code overload keeps
  // a failed removal from throwing out of the destructor.
  ~Setup() {
    ZeloISFRenderer::clearISFCacheWithReason("bench end");
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// Built on the first call and shared afterwards, so a run filtered to one benchmark still gets its
// set-up and a full run uses one folder.
Setup& TheSetup() {
  static Setup s;
  return s;
}

void BM_ISFGenerator(benchmark::State& state) {
  Setup& s = TheSetup();
  ZeloISFRenderer r;
  if (!ZeloMetalDevice || !r.loadISFAtURL(s.file)) {
    state.SkipWithError(("no ISF scene: " + r.lastError()).c_str());
    return;
  }
  gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  auto once = [&] {
    gpu::CommandBufferPtr cb = queue->commandBuffer();
    benchmark::DoNotOptimize(r.renderMTLTextureSized(kW, kH, cb));
    cb->commit();
    cb->waitUntilCompleted();
  };
  once();  // the output texture is pooled from the second render on
  for (auto _ : state) once();
}
BENCHMARK(BM_ISFGenerator)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same arithmetic as a plain program: the texture vertex shader's quad
// and a fragment function of the shader library's kind.
void BM_PlainQuad(benchmark::State& state) {
  // Called only for its side effect: the device test below needs the render context started.
  TheSetup();
  if (!ZeloMetalDevice) {
    state.SkipWithError("no GPU device");
    return;
  }
  using namespace gpu;
  // Static because the library may call this function several times while it settles the iteration
  // count. The time is a constant 0.25 here, where the ISF file computes TIME * speed.
  static const ShaderFunction fragment(
      "plasmaFragment",
      std::string("#version 450 core\nin vec2 uv;\nlayout(location = 0) out vec4 colour;\n") + kBody +
          "void main() { colour = plasma(vec2(uv.x, 1.0 - uv.y), 0.25); }\n");
  RenderPipelineDescriptor d;
  d.label = "plain plasma";
  d.vertex = ZeloDefaultLibrary->function("textureVertexShader");
  d.fragment = &fragment;
  d.blend.enabled = false;
  RenderPipelinePtr pipeline = ZeloMetalDevice->newRenderPipeline(d);
  // Four strip vertices of x, y, u, v. The top left corner (-1, 1) carries v = 0, which the
  // fragment turns into 1.0 - 0 = 1, so p.y runs from 0 at the bottom to 1 at the top, as
  // isf_FragNormCoord does.
  const float quad[16] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, -1, 1, 1};
  BufferPtr vertices = ZeloMetalDevice->newBuffer(sizeof quad);
  std::memcpy(vertices->contents(), quad, sizeof quad);
  const TexturePtr target = ZeloMetalDevice->newTexture(
      {kPixelFormatBGRA8, kW, kH, kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget});
  CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  auto once = [&] {
    CommandBufferPtr cb = queue->commandBuffer();
    RenderPassDescriptor pass;
    pass.colour = target;
    MtlRenderEncoder* e = cb->renderEncoder(pass);
    e->setPipeline(pipeline);
    e->setVertexBuffer(vertices, 0, 2);
    e->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  };
  // An untimed first render keeps the one-off costs of a new pipeline and target out of the loop.
  once();
  for (auto _ : state) once();
}
BENCHMARK(BM_PlainQuad)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both renders in turn, each timed on its own (see the Hap benchmark):
// "ratio" is the ISF render's time over the plain program's.
void BM_ISFOverPlain(benchmark::State& state) {
  Setup& s = TheSetup();
  ZeloISFRenderer r;
  if (!ZeloMetalDevice || !r.loadISFAtURL(s.file)) {
    state.SkipWithError("no ISF scene");
    return;
  }
  using namespace gpu;
  using Clock = std::chrono::steady_clock;
  static const ShaderFunction fragment(
      "plasmaFragment2",
      std::string("#version 450 core\nin vec2 uv;\nlayout(location = 0) out vec4 colour;\n") + kBody +
          "void main() { colour = plasma(vec2(uv.x, 1.0 - uv.y), 0.25); }\n");
  RenderPipelineDescriptor d;
  d.label = "plain plasma";
  d.vertex = ZeloDefaultLibrary->function("textureVertexShader");
  d.fragment = &fragment;
  d.blend.enabled = false;
  RenderPipelinePtr pipeline = ZeloMetalDevice->newRenderPipeline(d);
  const float quad[16] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, -1, 1, 1};
  BufferPtr vertices = ZeloMetalDevice->newBuffer(sizeof quad);
  std::memcpy(vertices->contents(), quad, sizeof quad);
  const TexturePtr target = ZeloMetalDevice->newTexture(
      {kPixelFormatBGRA8, kW, kH, kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget});
  CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  auto isfOnce = [&] {
    CommandBufferPtr cb = queue->commandBuffer();
    benchmark::DoNotOptimize(r.renderMTLTextureSized(kW, kH, cb));
    cb->commit();
    cb->waitUntilCompleted();
  };
  auto plainOnce = [&] {
    CommandBufferPtr cb = queue->commandBuffer();
    RenderPassDescriptor pass;
    pass.colour = target;
    MtlRenderEncoder* e = cb->renderEncoder(pass);
    e->setPipeline(pipeline);
    e->setVertexBuffer(vertices, 0, 2);
    e->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  };
  isfOnce();
  plainOnce();
  double isfSeconds = 0, plainSeconds = 0;
  // Which goes first alternates, so neither always meets the other's wake-up.
  bool isfFirst = true;
  for (auto _ : state) {
    // With isfFirst true, b - a is the ISF render and c - b the plain one; on the next pass the
    // intervals swap. The flag may flip only after both sums are updated, or the times land in the
    // wrong totals.
    const auto a = Clock::now();
    isfFirst ? isfOnce() : plainOnce();
    const auto b = Clock::now();
    isfFirst ? plainOnce() : isfOnce();
    const auto c = Clock::now();
    (isfFirst ? isfSeconds : plainSeconds) += std::chrono::duration<double>(b - a).count();
    (isfFirst ? plainSeconds : isfSeconds) += std::chrono::duration<double>(c - b).count();
    isfFirst = !isfFirst;
  }
  // Sums of 0.30 s and 0.25 s give 1.2. The reported iteration time covers both renders together,
  // so only this counter compares them.
  state.counters["ratio"] = plainSeconds > 0 ? isfSeconds / plainSeconds : 0;
}
BENCHMARK(BM_ISFOverPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// A cold load: the cache thrown away first, so the file is translated and compiled.
void BM_ISFColdLoad(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    // Dropping the cache is not timed; constructing, loading and destroying the renderer are.
    state.PauseTiming();
    ZeloISFRenderer::beginISFContentRescanWithReason("bench");
    state.ResumeTiming();
    ZeloISFRenderer r;
    if (!r.loadISFAtURL(s.file)) state.SkipWithError(r.lastError().c_str());
  }
}
BENCHMARK(BM_ISFColdLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rescan comes first so that the prewarm cannot profit from what an earlier benchmark left in
// the cache. Nothing drops the cache inside the loop, and a new renderer each time keeps state in
// the object from shortening the next load.
void BM_ISFLoadAfterPrewarm(benchmark::State& state) {
  Setup& s = TheSetup();
  ZeloISFRenderer::beginISFContentRescanWithReason("bench");
  std::string error;
  if (!ZeloISFRenderer::prewarmISFAtURL(s.file, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    ZeloISFRenderer r;
    if (!r.loadISFAtURL(s.file)) state.SkipWithError(r.lastError().c_str());
  }
}
BENCHMARK(BM_ISFLoadAfterPrewarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
