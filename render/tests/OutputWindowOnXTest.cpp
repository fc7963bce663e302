// Output windows on an X display. The process's EGL display is chosen once,
// so each case runs this program again as a child, under an Xvfb of its own
// on Qt's xcb platform: with the render device on that display's EGL
// display (windows present through shared contexts), and with the device
// left headless (windows fall back to the read-back). The child grabs the
// window from the X server and compares it with the frame.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/LogTestSupport.h"
#include "render/gpu/RenderContext.h"
#include "render/scene/RenderingPass.h"
#include "render/tests/RenderTestSupport.h"
#include "render/windows/OutputWindow.h"
#include "render/windows/WindowPresenter.h"
#include "testkit/Environment.h"
#include "testkit/TempDir.h"
#include "testkit/XChildRun.h"
#include "testkit/WaitFor.h"
#include "testkit/XServer.h"

namespace {

using namespace zelo;

constexpr const char* kChildMode = "ZELO_OUTPUT_WINDOW_ON_X";  // "shared" or "headless"
constexpr int kWidth = 320, kHeight = 180;

class OutputWindowOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testkit::XServer>("1024x768x24");
    if (!server_->ready()) TESTKIT_SKIP_OR_FAIL(server_->why());
  }
  void expectChildPasses(const std::string& mode) {
    const testkit::ChildRun run = testkit::RunSelfOnXDisplay(
        server_->display(), "OutputWindowOnXChild.*", {std::string(kChildMode) + "=" + mode}, {"EGL_PLATFORM"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[       OK ] OutputWindowOnXChild.DISABLED_AWindowOfMix2ShowsItsFrame"),
              std::string::npos)
        << run.output;
  }
  std::unique_ptr<testkit::XServer> server_;
};

TEST_F(OutputWindowOnX, AWindowPresentsThroughASharedContextOfTheDisplay) {
  expectChildPasses("shared");
}

TEST_F(OutputWindowOnX, WithoutASharedContextAWindowShowsItsFramesThroughAReadBack) {
  expectChildPasses("headless");
}

// ---- The child ----

// A 320 x 180 frame whose every pixel differs from its neighbours: bands of
// colour with a gradient, so a shift, a flip or a channel swap would show.
gpu::TexturePtr PatternTexture() {
  gpu::TextureDescriptor d;
  d.width = kWidth;
  d.height = kHeight;
  d.pixelFormat = gpu::kPixelFormatBGRA8;
  d.usage = gpu::kUsageShaderRead | gpu::kUsageRenderTarget;
  gpu::TexturePtr t = ZeloMetalDevice->newTexture(d);
  std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (kWidth - 1));      // blue grows to the right
      p[1] = static_cast<uint8_t>(y * 255 / (kHeight - 1));     // green grows downwards
      p[2] = static_cast<uint8_t>(y < kHeight / 2 ? 230 : 20);  // red on the top half
      p[3] = 255;
    }
  EXPECT_TRUE(t->replaceRegion(0, 0, kWidth, kHeight, px.data(), static_cast<size_t>(kWidth) * 4));
  return t;
}

// The most any channel of the grab differs from the frame's read-back.
int WorstDifference(const QImage& grab, const std::vector<uint8_t>& frame) {
  const QImage g = grab.convertToFormat(QImage::Format_RGB32);
  if (g.width() < kWidth || g.height() < kHeight) return 256;
  int worst = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const QRgb c = g.pixel(x, y);
      const rendertest::Bgra f = rendertest::pixel(frame, kWidth, x, y);
      worst =
          std::max({worst, std::abs(qBlue(c) - f[0]), std::abs(qGreen(c) - f[1]), std::abs(qRed(c) - f[2])});
    }
  return worst;
}

class OutputWindowOnXChild : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* mode = std::getenv(kChildMode);
    if (!mode) GTEST_SKIP() << "runs as a child of OutputWindowOnX";
    shared_ = std::strcmp(mode, "shared") == 0;
    static int argc = 1;
    static char name[] = "render_tests";
    static char* argv[] = {name, nullptr};
    if (!qGuiApp) new QGuiApplication(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // As the program does at start-up, before the render context.
    if (shared_) {
      ASSERT_TRUE(ZeloUseWindowSystemDisplay());
    }
    ZeloInitRenderContext();
    ASSERT_TRUE(ZeloMetalInUse);
    EXPECT_EQ(ZeloMetalDevice->displayPlatform() == gpu::DisplayPlatform::X11, shared_);
  }
  void TearDown() override { ZeloDestroyAllOutputWindows(); }
  bool shared_ = false;
};

TEST_F(OutputWindowOnXChild, DISABLED_AWindowOfMix2ShowsItsFrame) {
  logtest::CaptureStdout out;
  ZeloOutputWindowMetal* win = ZeloCreateOutputWindowMetal(2);
  win->SetTitle("mix 002 test window");
  win->SetContentSize(kWidth, kHeight, 1.0);
  win->Show();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!win->Window()->isExposed() && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(win->Window()->isExposed());
  ASSERT_EQ(win->Size(), QSize(kWidth, kHeight));
  const gpu::TexturePtr frame = PatternTexture();
  const std::vector<uint8_t> expected = rendertest::readBack(frame);

  // Each frame in a pass of its own, as the render thread hands them over.
  std::vector<std::unique_ptr<ZeloRenderingPass>> passes;
  auto handOver = [&] {
    passes.push_back(std::make_unique<ZeloRenderingPass>());
    ZeloRenderingPass::Init(passes.back().get(), 0);
    mglContextProgress* record = ZeloRenderingPass::AcquireScreen(passes.back().get(), 2);
    record->ident = 2;
    record->texture = frame;
    win->SetContextProgress(record);
  };
  ZeloMTKViewDelegate* delegate = win->delegate();
  // Frames until one is on the screen (the presenter starts with the first).
  auto shown = [&] {
    return shared_ ? delegate->presenter() && delegate->presenter()->presented() > 0
                   : delegate->readBackPresents() > 0;
  };
  while (!shown() && std::chrono::steady_clock::now() < deadline) {
    handOver();
    win->Draw();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_TRUE(shown());
  delegate->waitForLastDraw();
  EXPECT_EQ(delegate->presentPath(), shared_ ? ZeloMTKViewDelegate::PresentPath::SharedContext
                                             : ZeloMTKViewDelegate::PresentPath::ReadBack);
  QCoreApplication::processEvents();
  const QImage grab = QGuiApplication::primaryScreen()->grabWindow(win->Window()->winId()).toImage();
  EXPECT_LE(WorstDifference(grab, expected), 2);

  if (shared_) {
    EXPECT_EQ(delegate->readBackPresents(), 0u);
    // The main thread never waits for the GPU: with the GPU held up, a draw
    // returns at once, and its frame reaches the window once the GPU goes on.
    for (int i = 0; i < 4; ++i) {  // every drawable made, the pipelines built
      const uint64_t count = delegate->presenter()->presented();
      handOver();
      win->Draw();
      delegate->waitForLastDraw();
      ASSERT_TRUE(delegate->presenter()->waitForPresented(count + 1, 30000));
    }
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    gpu::CommandBufferPtr stall = ZeloMetalDevice->newCommandQueue()->commandBuffer();
    stall->encodeCustom([held] { held.wait(); });
    stall->commit();
    const uint64_t before = delegate->presenter()->presented();
    handOver();
    const auto t0 = std::chrono::steady_clock::now();
    win->Draw();
    const auto drawMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(delegate->presenter()->presented(), before);
    EXPECT_LT(drawMs, 5000) << "the draw waited for the GPU";
    release.set_value();
    EXPECT_TRUE(delegate->presenter()->waitForPresented(before + 1, 60000));
    delegate->waitForLastDraw();
    const std::string log = out.take();
    EXPECT_NE(log.find("presents through a shared GL context"), std::string::npos) << log;
    EXPECT_EQ(log.find("frames are shown through a read-back"), std::string::npos) << log;
  } else {
    const std::string log = out.take();
    size_t lines = 0;
    for (size_t at = log.find("no shared GL context"); at != std::string::npos;
         at = log.find("no shared GL context", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << log;
  }
  // Every frame handed over was let go.
  win->Close();
  for (const auto& p : passes) EXPECT_FALSE(p->busy());
}

}  // namespace
