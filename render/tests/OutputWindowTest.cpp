// Output windows under Qt's offscreen platform, drawn on the headless device
// and read back.
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "core/TnLog.h"
#include "core/tests/LogTestSupport.h"
#include "render/OutputScreens.h"
#include "render/mgl/TextBuffer.h"
#include "render/scene/RenderingPass.h"
#include "render/tests/RenderTestSupport.h"
#include "render/windows/OutputWindow.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;
using rendertest::Bgra;
using rendertest::pixel;
using rendertest::readBack;

constexpr Bgra kRed{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlue{255, 0, 0, 255},
    kWhite{255, 255, 255, 255};

// A texture of w x h whose pixels come from colourAt(x, y).
template <class F>
gpu::TexturePtr makeTexture(int w, int h, F colourAt) {
  gpu::TextureDescriptor d;
  d.width = w;
  d.height = h;
  d.pixelFormat = gpu::kPixelFormatBGRA8;
  d.usage = gpu::kUsageShaderRead | gpu::kUsageRenderTarget;
  gpu::TexturePtr t = ZeloMetalDevice->newTexture(d);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Bgra c = colourAt(x, y);
      std::copy(c.begin(), c.end(), px.begin() + (static_cast<size_t>(y) * w + x) * 4);
    }
  EXPECT_TRUE(t->replaceRegion(0, 0, w, h, px.data(), static_cast<size_t>(w) * 4));
  return t;
}

bool near(const Bgra& a, const Bgra& b, int tolerance = 8) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

class OutputWindowTest : public rendertest::RenderTest {
 protected:
  static void SetUpTestSuite() {
    home_ = new testkit::TempHome;
    static int argc = 1;
    static char name[] = "render_tests";
    static char* argv[] = {name, nullptr};
    if (!qGuiApp) new QGuiApplication(argc, argv);
    RenderTest::SetUpTestSuite();
  }
  void SetUp() override {
    RenderTest::SetUp();
    SetPrefsProvider(&prefs_);
    if (!TnLog::allowFlood()) TnLog::toggleAllowFlood();
  }
  void TearDown() override {
    ZeloDestroyAllOutputWindows();
    SetPrefsProvider(nullptr);
  }

  // A shown window of w x h points for mix 1.
  ZeloOutputWindowMetal* window(int w, int h, int mix = 1) {
    ZeloOutputWindowMetal* win = ZeloCreateOutputWindowMetal(mix);
    win->SetContentSize(w, h, 1.0);
    win->Show();
    for (int i = 0; i < 20 && !win->Window()->isExposed(); ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(win->Window()->isExposed());
    return win;
  }

  // Hands the texture over in a record of a fresh pass and draws now.
  std::vector<uint8_t> present(ZeloOutputWindowMetal* win, const gpu::TexturePtr& texture) {
    ZeloRenderingPass::Init(&pass_, 0);
    mglContextProgress* record = ZeloRenderingPass::AcquireScreen(&pass_, win->mixIndex());
    record->ident = static_cast<uint32_t>(win->mixIndex());
    record->texture = texture;
    win->SetContextProgress(record);
    win->Draw();
    win->delegate()->waitForLastDraw();
    EXPECT_FALSE(pass_.busy()) << "the drawn record was not released";
    return readBack(win->delegate()->drawable());
  }

  static testkit::TempHome* home_;
  PrefStore prefs_;
  ZeloRenderingPass pass_;
};
testkit::TempHome* OutputWindowTest::home_ = nullptr;

TEST(WindowQuadTest, FitModesScaleTheQuad) {
  // 1920 x 1080 in 1280 x 1024: r = (1.5, 1.0546875).
  const double rx = 1.5, ry = 1.0546875;
  struct Case {
    int fit;
    double x, y;
  };
  const Case cases[] = {
      {2, rx / ry, 1.0}, {1, 1.0, ry / rx}, {0, rx, ry}, {3, 1, 1}, {-1, 1, 1},
  };
  for (const Case& c : cases) {
    const WindowQuad q = ZeloWindowQuad(1920, 1080, 1280, 1024, c.fit, 0);
    EXPECT_NEAR(q.v[2].x, c.x, 1e-5) << c.fit;
    EXPECT_NEAR(q.v[0].y, c.y, 1e-5) << c.fit;
    EXPECT_NEAR(q.v[0].x, -c.x, 1e-5) << c.fit;
    EXPECT_NEAR(q.v[1].y, -c.y, 1e-5) << c.fit;
  }
}

TEST_F(OutputWindowTest, FitTwoFillsTheHeightFitOneShowsItWhole) {
  // Red in the left tenth, blue in the top tenth, green elsewhere.
  const gpu::TexturePtr tex = makeTexture(1920, 1080, [](int x, int y) {
    return x < 192 ? kRed : y < 108 ? kBlue : kGreen;
  });
  ZeloOutputWindowMetal* win = window(1280, 1024);
  win->SetScreen(QGuiApplication::primaryScreen());
  win->SetFullscreen(true);
  win->SetContentSize(1280, 1024, 1.0);
  win->Window()->resize(1280, 1024);
  ASSERT_EQ(win->Size(), QSize(1280, 1024));

  win->SetFitMode(2);
  std::vector<uint8_t> px = present(win, tex);
  // Cropped left and right: the red stripe is gone; the blue top row stays.
  EXPECT_TRUE(near(pixel(px, 1280, 2, 512), kGreen));
  EXPECT_TRUE(near(pixel(px, 1280, 640, 2), kBlue));
  EXPECT_TRUE(near(pixel(px, 1280, 640, 1021), kGreen));

  win->SetFitMode(1);
  px = present(win, tex);
  // Whole picture: red at the left edge, empty bars above and below.
  EXPECT_TRUE(near(pixel(px, 1280, 2, 512), kRed));
  EXPECT_EQ(pixel(px, 1280, 640, 2)[3], 0);
  EXPECT_EQ(pixel(px, 1280, 640, 1021)[3], 0);
  const int barHeight = static_cast<int>((1024 - 1024 / 1.5 * 1.0546875) / 2);
  EXPECT_TRUE(near(pixel(px, 1280, 640, barHeight + 4), kBlue));
}

TEST_F(OutputWindowTest, OrientationsMirrorAndTurnThePicture) {
  // Quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
  const gpu::TexturePtr tex = makeTexture(
      64, 64, [](int x, int y) { return y < 32 ? (x < 32 ? kRed : kGreen) : (x < 32 ? kBlue : kWhite); });
  ZeloOutputWindowMetal* win = window(64, 64);
  struct Case {
    int orientation;
    Bgra topLeft, bottomRight;
  };
  const Case cases[] = {{0, kRed, kWhite}, {1, kGreen, kBlue}, {2, kBlue, kGreen}, {3, kWhite, kRed}};
  for (const Case& c : cases) {
    win->SetOrientation(c.orientation);
    const std::vector<uint8_t> px = present(win, tex);
    EXPECT_TRUE(near(pixel(px, 64, 8, 8), c.topLeft)) << c.orientation;
    EXPECT_TRUE(near(pixel(px, 64, 56, 56), c.bottomRight)) << c.orientation;
  }
}

// A frame transparent in part (a key-stoned output outside its picture)
// leaves those parts empty: the older frame under them is gone. The frame is
// smaller than the window, so it is drawn, not copied.
TEST_F(OutputWindowTest, ATransparentPartOfAFrameShowsNoOlderFrame) {
  ZeloOutputWindowMetal* win = window(64, 64);
  present(win, makeTexture(32, 32, [](int, int) { return kRed; }));
  const std::vector<uint8_t> px =
      present(win, makeTexture(32, 32, [](int x, int) { return x < 16 ? Bgra{0, 0, 0, 0} : kGreen; }));
  EXPECT_TRUE(near(pixel(px, 64, 8, 32), Bgra{0, 0, 0, 0})) << "the older frame shows through";
  EXPECT_TRUE(near(pixel(px, 64, 56, 32), kGreen));
}

TEST_F(OutputWindowTest, HudGridDrawsAtItsAnchor) {
  const gpu::TexturePtr clear = makeTexture(8, 8, [](int, int) { return Bgra{0, 0, 0, 0}; });
  ZeloOutputWindowMetal* win = window(640, 480);
  std::shared_ptr<ZeloTextBuffer> grid(ZeloTextBuffer::CreateTextBuffer(4, 2).release());
  ASSERT_TRUE(grid->buffer);
  grid->putstr("HUD!");
  grid->position = 5;  // the top-left corner at (-0.95, -0.95)
  win->SetHudObject(grid);
  const std::vector<uint8_t> px = present(win, clear);
  // The block: 4 x 2 cells of 20 x 32 from (16, 12).
  EXPECT_GT(pixel(px, 640, 16 + 40, 12 + 32)[3], 0);
  EXPECT_EQ(pixel(px, 640, 8, 4)[3], 0);
  EXPECT_EQ(pixel(px, 640, 16 + 90, 12 + 32)[3], 0);
  EXPECT_EQ(pixel(px, 640, 600, 440)[3], 0);
}

TEST_F(OutputWindowTest, DrawsThatCannotPresentNeverHoldAPassBack) {
  ZeloOutputWindowMetal* win = window(32, 32);
  const gpu::TexturePtr tex = makeTexture(8, 8, [](int, int) { return kGreen; });
  // A hidden window: each frame's record is replaced by the next, and the
  // replaced one is released.
  win->SetHidden(true);
  QCoreApplication::processEvents();
  ZeloRenderingPass first, second;
  ZeloRenderingPass::Init(&first, 0);
  ZeloRenderingPass::Init(&second, 1);
  for (ZeloRenderingPass* p : {&first, &second}) {
    mglContextProgress* r = ZeloRenderingPass::AcquireScreen(p, 1);
    r->ident = 1;
    r->texture = tex;
    win->SetContextProgress(r);
    win->Draw();
  }
  EXPECT_FALSE(first.busy());
  EXPECT_TRUE(second.busy());
  // Closing lets go of the one still waiting.
  win->Close();
  EXPECT_FALSE(second.busy());
}

TEST_F(OutputWindowTest, ADrawMeetingTheHeldLockIsDroppedAndTimesOutAfter1001Ms) {
  ZeloOutputWindowMetal* win = window(32, 32);
  const gpu::TexturePtr tex = makeTexture(8, 8, [](int, int) { return kGreen; });
  present(win, tex);  // builds the pipeline, which may take a while
  present(win, tex);  // stamps the last draw
  const uint64_t drawn = win->delegate()->framesPresented();
  std::unique_lock held(win->delegate()->drawLock());
  logtest::CaptureStdout out;
  win->Draw();
  std::this_thread::sleep_for(std::chrono::milliseconds(kDrawLockTimeoutMs + 20));
  win->Draw();
  const std::string log = out.take();
  EXPECT_EQ(win->delegate()->framesPresented(), drawn);
  size_t count = 0;
  for (size_t at = log.find("drawInMTKView lock timeout"); at != std::string::npos;
       at = log.find("drawInMTKView lock timeout", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << log;
}

TEST_F(OutputWindowTest, NothingIsDrawnWhileScreensAreReconfigured) {
  ZeloOutputWindowMetal* win = window(32, 32);
  const gpu::TexturePtr tex = makeTexture(8, 8, [](int, int) { return kGreen; });
  ZeloSetScreensReconfiguring(true);
  ZeloRenderingPass::Init(&pass_, 0);
  mglContextProgress* r = ZeloRenderingPass::AcquireScreen(&pass_, 1);
  r->ident = 1;
  r->texture = tex;
  win->SetContextProgress(r);
  win->Draw();
  ZeloSetScreensReconfiguring(false);
  EXPECT_EQ(win->delegate()->framesPresented(), 0u);
  // The record waits for the next draw, which shows it.
  win->Draw();
  win->delegate()->waitForLastDraw();
  EXPECT_EQ(win->delegate()->framesPresented(), 1u);
  EXPECT_FALSE(pass_.busy());
}

TEST_F(OutputWindowTest, FactoryReplacesTheWindowOfAnIndexAndOpensThePeekWindow) {
  SetIntPref("peekEnable", 2);
  logtest::CaptureStdout out;
  ZeloCreateOutputWindowMetal(1);
  ZeloOutputWindowMetal* second = ZeloCreateOutputWindowMetal(1);
  const std::string log = out.take();
  // The first window of the index is gone (its address may well be reused
  // for the second: only the log tells).
  const size_t deleted = log.find("ZeloOutputWindowMetal - delete");
  ASSERT_NE(deleted, std::string::npos) << log;
  EXPECT_EQ(log.find("ZeloOutputWindowMetal - delete", deleted + 1), std::string::npos) << log;
  EXPECT_LT(deleted, log.rfind("window list:"));
  EXPECT_EQ(ZeloOutputWindowForIndex(1), second);
  EXPECT_EQ(second->autosaveName(), "zelo_metal_window_001");
  const size_t last = log.rfind("window list:");
  ASSERT_NE(last, std::string::npos);
  const std::string listed = log.substr(last);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
  ASSERT_NE(ZeloTexturePeekWindow(), nullptr);
  EXPECT_TRUE(ZeloTexturePeekEnabled());
  EXPECT_EQ(ZeloTexturePeekWindow()->Title(), "Texture Peek");
  EXPECT_EQ(ZeloTexturePeekWindow()->Size(), QSize(300, 200));
  EXPECT_NE(log.find("creating 'Texture Peek' window"), std::string::npos);
}

TEST_F(OutputWindowTest, FitModeAnswersMinusOneUnlessFullScreen) {
  ZeloOutputWindowMetal* win = window(64, 48);
  win->SetFitMode(2);
  EXPECT_EQ(win->FitMode(), -1);
  win->SetFullscreen(true);  // no display screen: nothing happens
  EXPECT_EQ(win->FitMode(), -1);
  win->SetScreen(QGuiApplication::primaryScreen());
  win->SetFullscreen(true);
  EXPECT_EQ(win->FitMode(), 2);
  EXPECT_EQ(win->Window()->geometry(), QGuiApplication::primaryScreen()->geometry());
  EXPECT_TRUE(win->Window()->flags() & Qt::FramelessWindowHint);
  win->SetFullscreen(false);
  EXPECT_EQ(win->FitMode(), -1);
  EXPECT_EQ(win->Size(), QSize(64, 48));
  EXPECT_EQ(win->Image(2), nullptr);
  EXPECT_NE(win->Image(1), nullptr);
}

}  // namespace
