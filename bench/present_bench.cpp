// Presenting an output: the view delegate's draw of a 1920 x 1080 frame into
// an offscreen output window of that size, against a plain framebuffer blit of
// the same texels on the device; and the display link's consistent statistics
// read against a plain copy of the record.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "outputs/screens/ZeloDisplayLink.h"
#include "platform/gpu/GLHeaders.h"
#include "render/gpu/RenderContext.h"
#include "render/scene/RenderingPass.h"
#include "render/windows/OutputWindow.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

bool ensureDevice() {
  static bool ready = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_present_bench";
    static char* argv[] = {name, nullptr};
    if (!qGuiApp) new QGuiApplication(argc, argv);
    ZeloInitRenderContext();
    return ZeloMetalInUse;
  }();
  return ready;
}

zelo::gpu::TexturePtr frameTexture() {
  zelo::gpu::TextureDescriptor d;
  d.width = kWidth;
  d.height = kHeight;
  d.usage = zelo::gpu::kUsageShaderRead | zelo::gpu::kUsageRenderTarget;
  return ZeloMetalDevice->newTexture(d);
}

void BM_DelegateDraw(benchmark::State& state) {
  if (!ensureDevice()) {
    state.SkipWithError("no GPU device");
    return;
  }
  zelo::gpu::TexturePtr frame = frameTexture();
  zelo::ZeloOutputWindowMetal* win = zelo::ZeloCreateOutputWindowMetal(1);
  win->SetContentSize(kWidth, kHeight, 1.0);
  win->Show();
  for (int i = 0; i < 50 && !win->Window()->isExposed(); ++i) QCoreApplication::processEvents();
  ZeloRenderingPass pass;
  ZeloRenderingPass::Init(&pass, 0);
  auto drawOnce = [&] {
    mglContextProgress* record = ZeloRenderingPass::AcquireScreen(&pass, 1);
    record->ident = 1;
    record->texture = frame;
    win->delegate()->setContextProgress(record);
    win->Draw();
    win->delegate()->waitForLastDraw();
  };
  drawOnce();  // builds the pipeline and the drawable
  for (auto _ : state) drawOnce();
  zelo::ZeloDestroyAllOutputWindows();
}
BENCHMARK(BM_DelegateDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainBlit(benchmark::State& state) {
  if (!ensureDevice()) {
    state.SkipWithError("no GPU device");
    return;
  }
  zelo::gpu::TexturePtr from = frameTexture(), to = frameTexture();
  zelo::gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  GLuint fbos[2] = {0, 0};
  const GLuint src = from->name(), dst = to->name();
  auto blitOnce = [&] {
    zelo::gpu::CommandBufferPtr cb = queue->commandBuffer();
    cb->encodeCustom(
        [&fbos, src, dst] {
          if (!fbos[0]) {
            glCreateFramebuffers(2, fbos);
            glNamedFramebufferTexture(fbos[0], GL_COLOR_ATTACHMENT0, src, 0);
            glNamedFramebufferTexture(fbos[1], GL_COLOR_ATTACHMENT0, dst, 0);
          }
          glBlitNamedFramebuffer(fbos[0], fbos[1], 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight,
                                 GL_COLOR_BUFFER_BIT, GL_NEAREST);
        },
        {to});
    cb->commit();
    cb->waitUntilCompleted();
  };
  blitOnce();  // the driver's first blit sets up its own path
  for (auto _ : state) blitOnce();
  ZeloMetalDevice->runOnGPUThread([&fbos] {
    if (fbos[0]) glDeleteFramebuffers(2, fbos);
  });
}
BENCHMARK(BM_PlainBlit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ScreenStats(benchmark::State& state) {
  zelo::ZeloDisplayLink link;
  link.liveStats().hw_framecount = 1;
  link.publishStats();
  for (auto _ : state) benchmark::DoNotOptimize(link.screenStats());
}
BENCHMARK(BM_ScreenStats);

void BM_StatsMemcpy(benchmark::State& state) {
  zelo::ScreenStatus from{}, to{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(&from);
    std::memcpy(&to, &from, sizeof to);
    benchmark::DoNotOptimize(&to);
  }
}
BENCHMARK(BM_StatsMemcpy);

}  // namespace
