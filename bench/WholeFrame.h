#pragma once
// The whole frame at 1920 x 1080 of the frame benchmarks: three layers (a
// still, a Hap movie and a generator) through the scene's control update
// and render onto the global surface, then mix 001 onto a 1920 x 1080
// output, waited for like a presented frame. Every frame also runs the
// media work: the next Hap frame decoded (snappy chunks, DXT1) and uploaded
// into its compressed texture, and the generator's picture drawn. The
// movie is shown as a Hap deck shows it (the planes unpacked into a BGRA
// texture, turned upright).
//
// Made, run and torn down on one thread (the thread that renders), with the
// preferences of a throw-away home already the process's provider.
#include <snappy.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/DisplayObject.h"
#include "control/DmxProfiles.h"
#include "core/HostTime.h"
#include "core/Prefs.h"
#include "media/HapFrameBuffer.h"
#include "media/TnMediaItem.h"
#include "render/gpu/HapImage.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/objects/Maths.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/MasterControl.h"
#include "render/scene/MixOutput.h"
#include "render/scene/OutputScreen.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/SceneFrameHooks.h"
#include "render/scene/TnLayer.h"
#include "render/scene/TnScene.h"
#include "render/tests/TestMixes.h"

namespace bench {

inline constexpr int kWholeFrameWidth = 1920, kWholeFrameHeight = 1080, kWholeFrameLayers = 3;

namespace wholeframe {

using namespace zelo::gpu;

constexpr int kWidth = kWholeFrameWidth, kHeight = kWholeFrameHeight, kLayers = kWholeFrameLayers;
constexpr int kMovieFrames = 8;
constexpr uint8_t kHapSnappyDXT1 = 0xBB;  // section type: snappy-compressed RGB DXT1

// A 1920 x 1080 BGRA still.
inline std::vector<uint8_t> StillPixels() {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &px[(size_t(y) * kWidth + x) * 4];
      p[0] = uint8_t(x / 8), p[1] = uint8_t(y / 5), p[2] = 200, p[3] = 255;
    }
  return px;
}

// Hap frames of one snappy DXT1 section each: a moving pattern with noise,
// so that snappy and the upload have real work every frame.
inline std::vector<std::vector<uint8_t>> HapFrames() {
  const size_t blocks = size_t(kWidth / 4) * (kHeight / 4);
  std::vector<std::vector<uint8_t>> frames;
  uint32_t seed = 37;
  for (int f = 0; f < kMovieFrames; ++f) {
    std::vector<uint8_t> plane(blocks * 8);
    for (size_t b = 0; b < blocks; ++b)
      for (size_t i = 0; i < 8; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint8_t smooth = uint8_t((b + size_t(f) * 97) % 480 / 2 + i * 3);
        plane[b * 8 + i] = (seed >> 28) == 0 ? uint8_t(seed >> 16) : smooth;
      }
    std::string packed;
    snappy::Compress(reinterpret_cast<const char*>(plane.data()), plane.size(), &packed);
    std::vector<uint8_t> frame;
    const uint32_t n = uint32_t(packed.size());
    if (n < (1u << 24)) {
      frame = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), kHapSnappyDXT1};
    } else {
      frame = {0, 0, 0, kHapSnappyDXT1, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    }
    frame.insert(frame.end(), packed.begin(), packed.end());
    frames.push_back(std::move(frame));
  }
  return frames;
}

struct Content {
  TexturePtr still;
  std::shared_ptr<zelo::media::HapFrameBuffer> hap;
  std::vector<std::vector<uint8_t>> hapFrames;
  int movieFrame = 0;

  // Compressed textures go with a context of their share group current.
  ~Content() {
    if (hap) ZeloMetalDevice->runOnGPUThread([this] { hap.reset(); });
  }
  bool make() {
    const std::vector<uint8_t> px = StillPixels();
    still = ZeloMetalDevice->newTexture({kPixelFormatBGRA8, kWidth, kHeight, kUsageShaderRead});
    still->replaceRegion(0, 0, kWidth, kHeight, px.data(), kWidth * 4);
    hap = zelo::media::HapFrameBuffer::initWithHapType(zelo::media::kHapCodecRGB, kWidth, kHeight);
    hapFrames = HapFrames();
    return hap && nextMovieFrame();
  }
  // The player's work for a frame: the next Hap frame decoded and uploaded,
  // with the device's context current.
  bool nextMovieFrame() {
    int rc = -1;
    const std::vector<uint8_t>& f = hapFrames[size_t(movieFrame++ % kMovieFrames)];
    ZeloMetalDevice->runOnGPUThread(
        [&] { rc = zelo::media::DecodeHapFrameIntoBuffer(f.data(), f.size(), hap.get()); });
    return rc == 0 && hap->colourTexture();
  }
};

// ---- Decks of the scene's layers ----

class TextureDeck : public zelo::TnMediaItem {
 public:
  explicit TextureDeck(std::function<zelo::ifx::Image(TextureDeck&)> image) : image_(std::move(image)) {}
  bool OpenMedia(const zelo::MediaSelection&, const std::array<uint8_t, 4>&, uint64_t) override {
    open_ = true;
    return true;
  }
  zelo::ifx::Image GetOutputImage(bool, bool) override { return image_(*this); }
  bool HasFrame() const override { return open_; }

 private:
  std::function<zelo::ifx::Image(TextureDeck&)> image_;
};

// The generator's picture: a cleared surface with the still drawn small at
// a place that moves every frame.
inline void DrawGenerator(ZeloMTLImage* target, const TexturePtr& still, int frame) {
  target->clearColour[0] = float(frame % 60) / 60.0f;
  target->clearColour[1] = 0.2f;
  target->clearColour[2] = 0.4f;
  target->clearColour[3] = 1.0f;
  mglContext* cx = mglSetImageContext(target);
  mglMatrixMode(kMglProjection, cx);
  mglPixelMatrix(kWidth, -kHeight, cx);
  const float x = float(frame * 16 % (kWidth / 2)), y = float(kHeight / 4);
  mglSetTexture(still, 0, cx);
  mglColor4f(cx, 1, 1, 1, 1);
  mglBegin(kMglQuads, cx);
  const float quad[4][2] = {{0, 0}, {kWidth / 2.0f, 0}, {kWidth / 2.0f, kHeight / 2.0f}, {0, kHeight / 2.0f}};
  for (const auto& q : quad) {
    mglTexCoord2f(cx, q[0] * 2, q[1] * 2);
    mglVertex2f(cx, x + q[0], y + q[1]);
  }
  mglEnd(cx);
  mglEndContext(cx);
}

// The output of the frame: an image of the output's size.
class BenchScreen : public ZeloOutputScreen {
 public:
  explicit BenchScreen(std::shared_ptr<zelo::RenderMix> mix) : mix_(std::move(mix)) {
    target.kind = 1;
    ZeloMTLImage::setupWithSize(&target, kWidth, kHeight, 0);
  }
  ~BenchScreen() override {
    mglDeleteContext(&target);
    ReleaseZeloMTLImage(&target);
  }
  bool isUpdating() override { return true; }
  void beginOutput(ZeloRenderingPass*) override { cx = mglSetImageContext(&target); }
  void endOutput(mglContextProgress*) override {}
  mglContext* mgl_context() override { return cx; }
  std::shared_ptr<zelo::RenderMix> mixRect() override { return mix_; }
  bool screenIsTearingDown() override { return false; }
  std::shared_ptr<zelo::RenderMix> mix_;
  ZeloMTLImage target;
  mglContext* cx = nullptr;
};

// A pass's global surface: `surface` opened, with the frame's projection.
inline void BeginGlobalSurface(ZeloRenderingPass* pass, ZeloMTLImage& surface) {
  pass->globalContext = mglSetImageContext(&surface);
  pass->globalTexture = surface.texture;
  const ZeloMat4 p = MatrixOrtho(-kWidth / 2.0f, kWidth / 2.0f, kHeight / 2.0f, -kHeight / 2.0f, -1, 1);
  std::copy(p.m, p.m + 16, ZeloGlobalProjectionMatrix());
}

// The output: the screen's mix onto it, waited for like a presented frame.
inline void RenderOutputWaited(ZeloRenderingPass* pass, BenchScreen& screen, ZeloMasterControl* master) {
  screen.beginOutput(pass);
  mglContextProgress* progress = RenderMixOnScreen(screen.mix_, false, master, &screen, pass);
  CommandBufferPtr cb = screen.cx->commandBuffer;
  mglEndContext(screen.cx);
  cb->waitUntilCompleted();
  ZeloRenderingPass::Release(pass, progress, false);
}

}  // namespace wholeframe

// The scene, its decks, mixes, master and output, set up by the constructor
// (`error` says why not) and taken down by the destructor.
class WholeFrame {
 public:
  WholeFrame() {
    using namespace wholeframe;
    ZeloInitRenderContext();
    if (!ZeloMetalInUse) {
      error = "no GPU device";
      return;
    }
    if (!content_.make()) {
      error = "the Hap frames did not decode";
      return;
    }
    generator_.kind = 1;
    ZeloMTLImage::setupWithSize(&generator_, kWidth, kHeight, 0);
    DrawGenerator(&generator_, content_.still, 0);

    // Mix 000 the global surface, mix 001 the output on master 1.
    surfaceMix_ = rendertest::TestMix::make(0, 0, 0, kWidth, kHeight, kHeight);
    outputMix_ = rendertest::TestMix::make(1, 0, 0, kWidth, kHeight, kHeight);
    outputMix_->master = 1;
    outputMix_->output = true;
    zelo::RenderMixHooks mixHooks;
    mixHooks.mixAtIndex = [this](int32_t i) -> std::shared_ptr<zelo::RenderMix> {
      return i == 0 ? surfaceMix_ : i == 1 ? outputMix_ : nullptr;
    };
    mixHooks.worldRect = [] { return zelo::MixRect{0, 0, kWidth, kHeight}; };
    mixHooks.worldAspect = [] { return double(kWidth) / kHeight; };
    mixHooks.globalSurfaceGeneration = [] { return uint64_t{1}; };
    zelo::SetRenderMixHooks(mixHooks);

    made_ = 0;
    SetMediaItemFactory([this]() -> std::unique_ptr<zelo::TnMediaItem> {
      const int layer = (made_++ / 2) % kLayers;  // two decks per layer
      if (layer == 0)
        return std::make_unique<TextureDeck>([this](TextureDeck&) {
          return zelo::ifx::Image::fromTexture(content_.still->name(), kWidth, kHeight, content_.still);
        });
      // The movie's frame as a Hap deck shows it: its planes unpacked into
      // the frame's BGRA texture on the frame's command buffer, turned
      // upright.
      if (layer == 1)
        return std::make_unique<TextureDeck>([this](TextureDeck& deck) {
          return zelo::HapToCIImage(content_.hap.get(), deck.commandBuffer)
              .transformed(zelo::ifx::Affine::scale(1, -1).then(zelo::ifx::Affine::translation(0, kHeight)));
        });
      return std::make_unique<TextureDeck>([this](TextureDeck&) {
        return zelo::ifx::Image::fromTexture(generator_.texture->name(), kWidth, kHeight, generator_.texture);
      });
    });

    zelo::AllocateDmxControlRecords();
    ZeloMasterControl::removeAllMasterControls();
    master_ = ZeloMasterControl::ZeloAddMasterControl("1");
    screen_ = std::make_unique<BenchScreen>(outputMix_);
    surface_.kind = 1;
    ZeloMTLImage::setupWithSize(&surface_, kWidth, kHeight, 0);

    // Layers 1-3 at full with clip 1, 2 and 3, everything else neutral;
    // the layers blend over one another.
    for (int l = 0; l < kLayers; ++l) {
      uint8_t* r = block_ + l * kLayerRecordBytes;
      r[0] = l == 0 ? 255 : 128;
      for (int at = 1; at <= 9; at += 2) r[at] = 0x7F, r[at + 1] = 0xFF;
      for (int at : {27, 29, 31, 33, 35, 37, 39, 41, 43, 45}) r[at] = 0x7F, r[at + 1] = 0xFF;
      r[47] = r[48] = r[49] = 127;
      r[11] = 1;
      r[12] = uint8_t(l + 1);
      r[51] = 1;
    }
    SceneFrameHooks hooks;
    hooks.playTick = [this](uint64_t now, uint8_t* out, int* size) {
      if (afterTick) afterTick(now);
      std::memcpy(out, block_, sizeof block_);
      *size = kPlayTickBytes;
    };
    hooks.beginOutput = [this](ZeloRenderingPass* pass) { wholeframe::BeginGlobalSurface(pass, surface_); };
    // The output: mix 001 onto its screen, waited for like a presented frame.
    hooks.renderOutputs = [this](ZeloRenderingPass* pass) {
      // The render thread's part of the frame, from the pass's stamps.
      const double media = Ms(pass->mediaStartTime, pass->layersStartTime);
      const uint64_t layersStart = pass->layersStartTime;
      const uint64_t start = HostTimeNs();
      wholeframe::RenderOutputWaited(pass, *screen_, master_);
      const uint64_t end = HostTimeNs();
      phases_.media += media;
      phases_.layers += Ms(layersStart, start);
      phases_.output += Ms(start, end);
    };
    SetSceneFrameHooks(hooks);

    scene_.Start();
    for (int warm = 0; warm < 3; ++warm) oneFrame();
  }

  ~WholeFrame() {
    if (!error.empty()) return;
    scene_.WaitForPreviousPass();
    SetSceneFrameHooks({});
    SetMediaItemFactory({});
    zelo::SetRenderMixHooks({});
    ZeloMasterControl::removeAllMasterControls();
    screen_.reset();
    mglDeleteContext(&surface_);
    mglDeleteContext(&generator_);
  }
  WholeFrame(const WholeFrame&) = delete;
  WholeFrame& operator=(const WholeFrame&) = delete;

  // One frame: the media work, then the scene's control update and render.
  void oneFrame() {
    const uint64_t t0 = HostTimeNs();
    content_.nextMovieFrame();
    wholeframe::DrawGenerator(&generator_, content_.still, ++frame_);
    const uint64_t t1 = HostTimeNs();
    scene_.UpdateControls(true);
    const uint64_t t2 = HostTimeNs();
    scene_.Render(0);
    const uint64_t t3 = HostTimeNs();
    phases_.movie += Ms(t0, t1);
    phases_.control += Ms(t1, t2);
    phases_.render += Ms(t2, t3);
    ++phases_.frames;
  }

  // Where the frames' wall time went, in milliseconds summed over frames
  // since the last reset: the movie's next frame decoded and the
  // generator's picture drawn (as the minimal program does too), the
  // control update, and the render: the media update of the layers (the
  // Hap frame unpacked into its BGRA texture among it) until the layers
  // pass starts, the layers pass until the GPU has drawn it, and the
  // output (the surface copied into it, waited for).
  struct Phases {
    double movie = 0, control = 0, render = 0, media = 0, layers = 0, output = 0;
    int frames = 0;
  };
  Phases phases() const { return phases_; }
  void resetPhases() { phases_ = {}; }

  // The output of frame `n` (the movie and generator at n), read back.
  std::vector<uint8_t> outputOfFrame(int n) {
    content_.movieFrame = n;
    content_.nextMovieFrame();
    wholeframe::DrawGenerator(&generator_, content_.still, n);
    scene_.UpdateControls(true);
    scene_.Render(0);
    scene_.WaitForPreviousPass();
    const zelo::gpu::TexturePtr& t = screen_->target.texture;
    std::vector<uint8_t> px(size_t(t->width()) * t->height() * 4);
    if (!t->getBytes(px.data(), size_t(t->width()) * 4, 0, 0, t->width(), t->height())) px.clear();
    return px;
  }

  void finish() { scene_.WaitForPreviousPass(); }

  // The layers whose frame buffer shows the picture's own texture.
  int layersFromTexture() {
    int direct = 0;
    for (int l = 0; l < kWholeFrameLayers; ++l)
      if (TnLayer* layer = scene_.LayerAt(l)) direct += layer->frameBufferA.direct != nullptr;
    return direct;
  }

  std::string error;  // empty when the frame can run
  // Called by each frame's play tick before the layer records are copied.
  std::function<void(uint64_t)> afterTick;

 private:
  wholeframe::Content content_;
  ZeloMTLImage generator_, surface_;
  std::shared_ptr<rendertest::TestMix> surfaceMix_, outputMix_;
  int made_ = 0, frame_ = 0;
  ZeloMasterControl* master_ = nullptr;
  std::unique_ptr<wholeframe::BenchScreen> screen_;
  uint8_t block_[kPlayTickBytes] = {};
  Phases phases_;
  TnScene scene_;

  static double Ms(uint64_t from, uint64_t to) { return to > from ? double(to - from) / 1e6 : 0.0; }
};

}  // namespace bench
