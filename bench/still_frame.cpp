// A still on the output, once it is shown: the frame of a scene whose one
// layer shows a still at full, fitted to the height of a 1920 x 1080
// output, through the scene's control update and render onto the global
// surface and mix 001 onto the output, waited for like a presented frame.
// The deck is a real one, handed the still as the player hands one over (a
// FrameCanvas, finished); only the player's thread is left out. An 8192 x
// 8192 still against a 1920 x 1080 one: goal at most 1.5x a frame, as the
// picture goes up to the GPU once and the layer draws its texture, not once
// a frame. BM_LargeStillReadFromMemory is the large still in a buffer that
// does not say its pixels are fixed (uploaded and copied every frame), for
// what that saves. BM_StillUpload8192x8192 is what the large still costs
// once, when it is first shown: its upload with the smaller levels the
// layer samples it from. CPU time is the whole process's (the GPU thread and the
// software rasteriser's threads draw the frame).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/BenchPrefs.h"
#include "bench/WholeFrame.h"
#include "media/MediaRec.h"
#include "media/MediaStore.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "media/StillImages.h"
#include "platform/gpu/GLHeaders.h"
#include "render/RenderMediaServices.h"

namespace {

using namespace zelo;
using namespace zelo::media;

constexpr int kWidth = bench::kWholeFrameWidth, kHeight = bench::kWholeFrameHeight;

// The still as the player makes one, or the same pixels in a plain buffer.
PixelBufferRef MakeStill(int width, int height, bool fixed) {
  FrameCanvas canvas(width, height, "Still Image");
  if (!canvas.valid()) return nullptr;
  canvas.fill(0.8f, 0.3f, 0.1f);
  canvas.fillRect(width / 4.0, height / 4.0, width / 2.0, height / 2.0, 0.1f, 0.6f, 0.9f);
  PixelBufferRef still = canvas.finish();
  if (fixed || !still) return still;
  PixelBufferRef plain = PixelBuffer::create(PixelFormat::BGRA32, uint32_t(width), uint32_t(height));
  still->lock(LockMode::ReadOnly);
  plain->lock(LockMode::ReadWrite);
  for (int y = 0; y < height; ++y)
    std::copy_n(static_cast<const uint8_t*>(still->baseAddress()) + size_t(y) * still->bytesPerRow(),
                size_t(width) * 4, static_cast<uint8_t*>(plain->baseAddress()) + size_t(y) * plain->bytesPerRow());
  plain->unlock(LockMode::ReadWrite);
  still->unlock(LockMode::ReadOnly);
  return plain;
}

// A deck with a player record and no player thread: its open hands the
// still over as frame 0 of a one-frame clip.
class StillDeck : public TnMediaItem {
 public:
  explicit StillDeck(PixelBufferRef still) : still_(std::move(still)) {}
  void SetupPlayer(int width, int height) override {
    RegisterHandle();
    MakePlayerRecord(handle(), width, height);
  }
  bool OpenMedia(const MediaSelection& selection, const std::array<uint8_t, 4>& options,
                 uint64_t timeNs) override {
    TnMediaItem::OpenMedia(selection, options, timeNs);
    PlayerHandle* h = handle();
    qt_player* p = h->player.load();
    h->open.store(1);
    h->frameState.store(2);
    h->frameWidth.store(int32_t(still_->width()));
    h->frameHeight.store(int32_t(still_->height()));
    p->state.store(kStateOneFrame);
    p->timing.frameCount = 1;
    p->timing.framePeriod = 33'333'333;
    p->timing.stopped.store(1);
    PutPlayerFrame(h, PlayerFrame{still_, nullptr}, 0, 0, 0);
    return true;
  }

 private:
  PixelBufferRef still_;
};

// The scene of one layer showing clip 001.001, a still, on mix 001.
class StillFrame {
 public:
  explicit StillFrame(PixelBufferRef still) {
    ZeloInitRenderContext();
    if (!ZeloMetalInUse) return;
    InstallRenderMediaServices();
    ClearMediaMap();
    EnsureScanList();
    ResetScanCount();
    MediaRec* r = AllocScanRec();
    r->number = 0x0101;
    r->type = kTypeStill;
    r->fullPath = "/still.png";
    CountScanRec();
    IndexMediaRec(r);
    surfaceMix_ = rendertest::TestMix::make(0, 0, 0, kWidth, kHeight, kHeight);
    outputMix_ = rendertest::TestMix::make(1, 0, 0, kWidth, kHeight, kHeight);
    outputMix_->master = 1;
    outputMix_->output = true;
    RenderMixHooks mixHooks;
    mixHooks.mixAtIndex = [this](int32_t i) -> std::shared_ptr<RenderMix> {
      return i == 0 ? surfaceMix_ : i == 1 ? outputMix_ : nullptr;
    };
    mixHooks.worldRect = [] { return MixRect{0, 0, kWidth, kHeight}; };
    mixHooks.worldAspect = [] { return double(kWidth) / kHeight; };
    mixHooks.globalSurfaceGeneration = [] { return uint64_t{1}; };
    SetRenderMixHooks(mixHooks);
    SetMediaItemFactory([still] { return std::make_unique<StillDeck>(still); });
    AllocateDmxControlRecords();
    ZeloMasterControl::removeAllMasterControls();
    master_ = ZeloMasterControl::ZeloAddMasterControl("1");
    screen_ = std::make_unique<bench::wholeframe::BenchScreen>(outputMix_);
    surface_.kind = 1;
    ZeloMTLImage::setupWithSize(&surface_, kWidth, kHeight, 0);
    // Layer 1 at full with clip 001.001, its colour and geometry neutral.
    r_[0] = 255;
    for (int at = 1; at <= 9; at += 2) r_[at] = 0x7F, r_[at + 1] = 0xFF;
    for (int at : {27, 29, 31, 33, 35, 37, 39, 41, 43, 45}) r_[at] = 0x7F, r_[at + 1] = 0xFF;
    r_[47] = r_[48] = r_[49] = 127;
    r_[11] = 1;
    r_[12] = 1;
    r_[51] = 1;
    SceneFrameHooks hooks;
    hooks.playTick = [this](uint64_t, uint8_t* out, int* size) {
      std::memcpy(out, r_, sizeof r_);
      *size = kPlayTickBytes;
    };
    hooks.beginOutput = [this](ZeloRenderingPass* pass) { bench::wholeframe::BeginGlobalSurface(pass, surface_); };
    hooks.renderOutputs = [this](ZeloRenderingPass* pass) {
      bench::wholeframe::RenderOutputWaited(pass, *screen_, master_);
    };
    SetSceneFrameHooks(hooks);
    scene_.Start();
    ready = true;
  }
  ~StillFrame() {
    if (!ready) return;
    scene_.WaitForPreviousPass();
    SetSceneFrameHooks({});
    SetMediaItemFactory({});
    SetRenderMixHooks({});
    ZeloMasterControl::removeAllMasterControls();
    screen_.reset();
    mglDeleteContext(&surface_);
    ClearMediaMap();
    ResetScanCount();
  }
  void oneFrame() {
    scene_.UpdateControls(true);
    scene_.Render(0);
  }
  // The output's pixel (BGRA) at the middle.
  std::array<uint8_t, 4> middle() {
    scene_.WaitForPreviousPass();
    std::array<uint8_t, 4> px{};
    if (const gpu::TexturePtr& t = screen_->target.texture) t->getBytes(px.data(), 4, kWidth / 2, kHeight / 2, 1, 1);
    return px;
  }
  // Whether the layer draws the picture's own texture (no copy a frame).
  bool fromTexture() {
    TnLayer* layer = scene_.LayerAt(0);
    return layer && layer->frameBufferA.direct != nullptr;
  }
  bool ready = false;

 private:
  std::shared_ptr<rendertest::TestMix> surfaceMix_, outputMix_;
  ZeloMasterControl* master_ = nullptr;
  std::unique_ptr<bench::wholeframe::BenchScreen> screen_;
  ZeloMTLImage surface_;
  uint8_t r_[kPlayTickBytes] = {};
  TnScene scene_;
};

void StillOnTheOutput(benchmark::State& state, int width, int height, bool fixed) {
  auto prefs = ThrowAwayBenchPrefs("/tmp/still_frame_XXXXXX", 1);
  SetIntPref("DMX_MasterCount", 1);
  {
    PixelBufferRef still = MakeStill(width, height, fixed);
    StillFrame frame(still);
    if (!still || !frame.ready) {
      state.SkipWithError("no still or no GPU device");
    } else {
      for (int warm = 0; warm < 3; ++warm) frame.oneFrame();
      // The still must be on the output: its middle is the inner square's blue.
      const std::array<uint8_t, 4> mid = frame.middle();
      if (mid[0] < 200 || mid[2] > 60) {
        state.SkipWithError("the still is not on the output");
      } else {
        state.counters["layer_from_texture"] = frame.fromTexture();
        for (auto _ : state) frame.oneFrame();
        frame.middle();
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
      }
    }
  }
  SetPrefsProvider(nullptr);
}

void BM_StillOnTheOutput1920x1080(benchmark::State& state) {
  StillOnTheOutput(state, 1920, 1080, true);
}
void BM_StillOnTheOutput8192x8192(benchmark::State& state) {
  StillOnTheOutput(state, 8192, 8192, true);
}
void BM_LargeStillReadFromMemory(benchmark::State& state) {
  StillOnTheOutput(state, 8192, 8192, false);
}
void BM_StillUpload8192x8192(benchmark::State& state) {
  ZeloInitRenderContext();
  PixelBufferRef still = MakeStill(8192, 8192, true);
  if (!ZeloMetalInUse || !still) {
    state.SkipWithError("no still or no GPU device");
    return;
  }
  for (auto _ : state) {
    ifx::Image image = ZeloCIImageFromPixelBuffer(still);
    ZeloMetalDevice->runOnGPUThread([] { glFinish(); });
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_StillUpload8192x8192)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_StillOnTheOutput1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_StillOnTheOutput8192x8192)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_LargeStillReadFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
