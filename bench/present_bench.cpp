// Presenting an output. On an X display (an Xvfb of the benchmark's own
// unless DISPLAY names one, Qt's xcb platform, the render device on that
// display's EGL display): a 1920 x 1080 frame handed to a real output window
// of that size until the window's presenter has swapped it, against a plain
// glBlitFramebuffer of the same texture into the default framebuffer of a
// second window of that size, and its swap (goal: within 1.3x). Without an
// X server: the view delegate's draw into an offscreen window against a
// framebuffer blit on the device. And the display link's consistent
// statistics read against a plain copy of the record.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "outputs/screens/ZeloDisplayLink.h"
#include "platform/gpu/GLHeaders.h"
#include "render/gpu/RenderContext.h"
#include "render/scene/RenderingPass.h"
#include "render/windows/OutputWindow.h"
#include "render/windows/WindowPresenter.h"
#include "testkit/XServer.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

bool gOnX = false;

bool ensureDevice() {
  static bool ready = [] {
    // An X server of our own unless one is named; without one, offscreen.
    static std::unique_ptr<testkit::XServer> server;
    if (!std::getenv("DISPLAY")) {
      server = std::make_unique<testkit::XServer>("2048x1280x24");
      if (server->ready()) setenv("DISPLAY", server->display().c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_present_bench";
    static char* argv[] = {name, nullptr};
    if (!qGuiApp) new QGuiApplication(argc, argv);
    gOnX = zelo::ZeloUseWindowSystemDisplay();
    ZeloInitRenderContext();
    gOnX = gOnX && ZeloMetalInUse && ZeloMetalDevice->displayPlatform() == zelo::gpu::DisplayPlatform::X11;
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

zelo::ZeloOutputWindowMetal* shownWindow(int mix) {
  zelo::ZeloOutputWindowMetal* win = zelo::ZeloCreateOutputWindowMetal(mix);
  win->SetContentSize(kWidth, kHeight, 1.0);
  win->Show();
  for (int i = 0; i < 5000 && !win->Window()->isExposed(); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return win;
}

// A frame handed over and drawn; on X, waited for until the presenter has
// swapped it into the window.
void BM_WindowPresent(benchmark::State& state) {
  if (!ensureDevice()) {
    state.SkipWithError("no GPU device");
    return;
  }
  zelo::gpu::TexturePtr frame = frameTexture();
  zelo::ZeloOutputWindowMetal* win = shownWindow(1);
  zelo::ZeloMTKViewDelegate* delegate = win->delegate();
  ZeloRenderingPass pass;
  ZeloRenderingPass::Init(&pass, 0);
  auto presentOnce = [&] {
    const uint64_t before = delegate->presenter() ? delegate->presenter()->presented() : 0;
    mglContextProgress* record = ZeloRenderingPass::AcquireScreen(&pass, 1);
    record->ident = 1;
    record->texture = frame;
    win->SetContextProgress(record);
    win->Draw();
    if (gOnX && delegate->presenter() &&
        delegate->presenter()->state() == zelo::WindowPresenter::State::Ready)
      delegate->presenter()->waitForPresented(before + 1, 10000);
    else
      delegate->waitForLastDraw();
  };
  // The presenter starts with the first draws (give it time on a loaded
  // machine); then every drawable is made.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (gOnX && std::chrono::steady_clock::now() < until &&
         !(delegate->presenter() && delegate->presenter()->presented() >= 4)) {
    presentOnce();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  if (gOnX && delegate->presentPath() != zelo::ZeloMTKViewDelegate::PresentPath::SharedContext) {
    const std::string why =
        std::string("the window has no shared GL context (exposed ") +
        (win->Window()->isExposed() ? "yes" : "no") + ", presenter " +
        (delegate->presenter() ? std::to_string(int(delegate->presenter()->state())) : "none") + ")";
    state.SkipWithError(why.c_str());
    zelo::ZeloDestroyAllOutputWindows();
    return;
  }
  presentOnce();
  for (auto _ : state) presentOnce();
  state.SetLabel(gOnX ? "X window, shared context" : "offscreen");
  zelo::ZeloDestroyAllOutputWindows();
}
BENCHMARK(BM_WindowPresent)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The reference: the frame blitted into a window's default framebuffer by
// a context of the device's share group current on it, and swapped. Without
// X, a blit between two textures on the device.
void BM_PlainBlit(benchmark::State& state) {
  if (!ensureDevice()) {
    state.SkipWithError("no GPU device");
    return;
  }
  zelo::gpu::TexturePtr from = frameTexture();
  if (gOnX) {
    zelo::ZeloOutputWindowMetal* win = shownWindow(2);
    std::string why;
    std::unique_ptr<zelo::gpu::GLDevice> context =
        ZeloMetalDevice->createWindowContext(static_cast<unsigned long>(win->Window()->winId()), &why);
    if (!context || !context->makeCurrent()) {
      state.SkipWithError(("no window context: " + why).c_str());
      zelo::ZeloDestroyAllOutputWindows();
      return;
    }
    context->setSwapInterval(1);
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    auto blitOnce = [&] {
      glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, from->name(), 0);
      glBlitNamedFramebuffer(fbo, 0, 0, 0, kWidth, kHeight, 0, kHeight, kWidth, 0, GL_COLOR_BUFFER_BIT,
                             GL_NEAREST);
      context->swapBuffers();
    };
    blitOnce();
    for (auto _ : state) blitOnce();
    glDeleteFramebuffers(1, &fbo);
    context->doneCurrent();
    context.reset();
    state.SetLabel("X window");
    zelo::ZeloDestroyAllOutputWindows();
    return;
  }
  zelo::gpu::TexturePtr to = frameTexture();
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
  state.SetLabel("offscreen");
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
