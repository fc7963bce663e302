// The whole frame at 1920 x 1080: three layers (a still, a Hap movie and a
// generator) through the scene's control update and render onto the global
// surface, then mix 001 onto a 1920 x 1080 output, against a minimal GL
// program that uploads and draws the same three textures into a target of
// the same size. Both run the same per-frame media work: the next Hap frame
// decoded (snappy chunks, DXT1) and uploaded into its compressed texture, and
// the generator's picture drawn. The frame path shows the movie as a Hap deck
// does (the planes unpacked into a BGRA texture, turned upright); the
// minimal program samples the compressed texture itself. Frames per second
// are the "fps" counters; "layers_from_texture" counts the layers drawn from
// their pictures' own textures and "output_copied" is 1 when the output is
// the surface's texels copied rather than drawn. BM_FramePathWithoutShortcuts
// is the same frame with both shortcuts off (every layer copied into its
// frame buffer, the output drawn), for what they save.
//
// The control latency: ArtDmx packets sent to the real DMX input receiver on
// 127.0.0.1 while a 60 Hz frame loop runs the frame driver's DMX step; the
// counters give the frames from a packet's arrival in the input store to the
// first layer record that carries its value (1 = the next rendered frame),
// and the worst count from its sending.
#include <benchmark/benchmark.h>
#include <snappy.h>
#include <stdlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/PrefStore.h"
#include "bench/BenchPrefs.h"
#include "control/DisplayObject.h"
#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/Prefs.h"
#include "media/HapFrameBuffer.h"
#include "media/TnMediaItem.h"
#include "platform/gpu/GLHeaders.h"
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

using namespace zelo::gpu;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kLayers = 3;
constexpr int kMovieFrames = 8;
constexpr uint8_t kHapSnappyDXT1 = 0xBB;  // section type: snappy-compressed RGB DXT1

// Preferences of a throw-away home.
std::unique_ptr<zelo::PrefStore> BenchPrefs() {
  auto prefs = ThrowAwayBenchPrefs("/tmp/frame_path_XXXXXX", kLayers);
  SetIntPref("DMX_MasterCount", 1);
  return prefs;
}

// ---- The content, made once ----

// A 1920 x 1080 BGRA still.
std::vector<uint8_t> StillPixels() {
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
std::vector<std::vector<uint8_t>> HapFrames() {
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
void DrawGenerator(ZeloMTLImage* target, const TexturePtr& still, int frame) {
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

// The frame, timed with its shortcuts on or (for what they save) off.
void FramePath(benchmark::State& state, bool shortcuts) {
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  auto prefs = BenchPrefs();
  Content content;
  if (!content.make()) {
    state.SkipWithError("the Hap frames did not decode");
    return;
  }
  ZeloMTLImage generator;
  generator.kind = 1;
  ZeloMTLImage::setupWithSize(&generator, kWidth, kHeight, 0);
  DrawGenerator(&generator, content.still, 0);

  // Mix 000 the global surface, mix 001 the output on master 1.
  auto surfaceMix = rendertest::TestMix::make(0, 0, 0, kWidth, kHeight, kHeight);
  auto outputMix = rendertest::TestMix::make(1, 0, 0, kWidth, kHeight, kHeight);
  outputMix->master = 1;
  outputMix->output = true;
  zelo::RenderMixHooks mixHooks;
  mixHooks.mixAtIndex = [&](int32_t i) -> std::shared_ptr<zelo::RenderMix> {
    return i == 0 ? surfaceMix : i == 1 ? outputMix : nullptr;
  };
  mixHooks.worldRect = [] { return zelo::MixRect{0, 0, kWidth, kHeight}; };
  mixHooks.worldAspect = [] { return double(kWidth) / kHeight; };
  mixHooks.globalSurfaceGeneration = [] { return uint64_t{1}; };
  zelo::SetRenderMixHooks(mixHooks);

  int made = 0;
  SetMediaItemFactory([&]() -> std::unique_ptr<zelo::TnMediaItem> {
    const int layer = (made++ / 2) % kLayers;  // two decks per layer
    if (layer == 0)
      return std::make_unique<TextureDeck>([&](TextureDeck&) {
        return zelo::ifx::Image::fromTexture(content.still->name(), kWidth, kHeight, content.still);
      });
    // The movie's frame as a Hap deck shows it: its planes unpacked into
    // the frame's BGRA texture on the frame's command buffer, turned upright.
    if (layer == 1)
      return std::make_unique<TextureDeck>([&](TextureDeck& deck) {
        return zelo::HapToCIImage(content.hap.get(), deck.commandBuffer)
            .transformed(zelo::ifx::Affine::scale(1, -1).then(zelo::ifx::Affine::translation(0, kHeight)));
      });
    return std::make_unique<TextureDeck>([&](TextureDeck&) {
      return zelo::ifx::Image::fromTexture(generator.texture->name(), kWidth, kHeight, generator.texture);
    });
  });

  zelo::AllocateDmxControlRecords();
  ZeloMasterControl::removeAllMasterControls();
  ZeloMasterControl* master = ZeloMasterControl::ZeloAddMasterControl("1");
  BenchScreen screen(outputMix);
  ZeloMTLImage surface;
  surface.kind = 1;
  ZeloMTLImage::setupWithSize(&surface, kWidth, kHeight, 0);

  // Layers 1-3 at full with clip 1, 2 and 3, everything else neutral;
  // the layers blend over one another.
  uint8_t block[kPlayTickBytes] = {};
  for (int l = 0; l < kLayers; ++l) {
    uint8_t* r = block + l * kLayerRecordBytes;
    r[0] = l == 0 ? 255 : 128;
    for (int at = 1; at <= 9; at += 2) r[at] = 0x7F, r[at + 1] = 0xFF;
    for (int at : {27, 29, 31, 33, 35, 37, 39, 41, 43, 45}) r[at] = 0x7F, r[at + 1] = 0xFF;
    r[47] = r[48] = r[49] = 127;
    r[11] = 1;
    r[12] = uint8_t(l + 1);
    r[51] = 1;
  }
  SceneFrameHooks hooks;
  hooks.playTick = [&block](uint64_t, uint8_t* out, int* size) {
    std::memcpy(out, block, sizeof block);
    *size = kPlayTickBytes;
  };
  hooks.beginOutput = [&surface](ZeloRenderingPass* pass) {
    pass->globalContext = mglSetImageContext(&surface);
    pass->globalTexture = surface.texture;
    const ZeloMat4 p = MatrixOrtho(-kWidth / 2.0f, kWidth / 2.0f, kHeight / 2.0f, -kHeight / 2.0f, -1, 1);
    std::copy(p.m, p.m + 16, ZeloGlobalProjectionMatrix());
  };
  // The output: mix 001 onto its screen, waited for like a presented frame.
  hooks.renderOutputs = [&](ZeloRenderingPass* pass) {
    screen.beginOutput(pass);
    mglContextProgress* progress = RenderMixOnScreen(outputMix, false, master, &screen, pass);
    CommandBufferPtr cb = screen.cx->commandBuffer;
    mglEndContext(screen.cx);
    cb->waitUntilCompleted();
    ZeloRenderingPass::Release(pass, progress, false);
  };
  SetSceneFrameHooks(hooks);

  TnScene scene;
  scene.Start();
  int frame = 0;
  auto oneFrame = [&] {
    content.nextMovieFrame();
    DrawGenerator(&generator, content.still, ++frame);
    scene.UpdateControls(true);
    scene.Render(0);
  };
  for (int warm = 0; warm < 3; ++warm) oneFrame();

  // The shortcuts (the layers drawn from their pictures' own textures, the
  // output copied from the surface) must give the output of the full path:
  // the same frame drawn both ways, read back.
  auto outputOfFrame = [&](bool shortcut) {
    SetLayerTextureShortcut(shortcut);
    SetOutputSurfaceCopy(shortcut);
    content.movieFrame = 5;
    content.nextMovieFrame();
    DrawGenerator(&generator, content.still, 5);
    scene.UpdateControls(true);
    scene.Render(0);
    scene.WaitForPreviousPass();
    const TexturePtr& t = screen.target.texture;
    std::vector<uint8_t> px(size_t(t->width()) * t->height() * 4);
    if (!t->getBytes(px.data(), size_t(t->width()) * 4, 0, 0, t->width(), t->height())) px.clear();
    return px;
  };
  const std::vector<uint8_t> full = outputOfFrame(false), shortcut = outputOfFrame(true);
  if (full.empty() || full != shortcut) {
    size_t differing = 0;
    for (size_t i = 0; i < std::min(full.size(), shortcut.size()); ++i) differing += full[i] != shortcut[i];
    state.SkipWithError(("the frame's shortcuts draw other pixels (" + std::to_string(differing) +
                         " bytes of " + std::to_string(full.size()) + " differ)")
                            .c_str());
    SetLayerTextureShortcut(true);
    SetOutputSurfaceCopy(true);
    return;
  }
  SetLayerTextureShortcut(shortcuts);
  SetOutputSurfaceCopy(shortcuts);
  oneFrame();
  // The layers whose frame buffer shows the picture's own texture.
  int direct = 0;
  for (int l = 0; l < kLayers; ++l)
    if (TnLayer* layer = scene.LayerAt(l)) direct += layer->frameBufferA.direct != nullptr;
  state.counters["layers_from_texture"] = direct;
  const uint64_t copies = OutputSurfaceCopies();
  for (auto _ : state) oneFrame();
  scene.WaitForPreviousPass();
  // 1: the output was copied from the surface every frame.
  state.counters["output_copied"] =
      double(OutputSurfaceCopies() - copies) / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);

  SetLayerTextureShortcut(true);
  SetOutputSurfaceCopy(true);
  SetSceneFrameHooks({});
  SetMediaItemFactory({});
  zelo::SetRenderMixHooks({});
  ZeloMasterControl::removeAllMasterControls();
  mglDeleteContext(&surface);
  mglDeleteContext(&generator);
  SetPrefsProvider(nullptr);
}

void BM_FramePathStillHapGenerator(benchmark::State& state) {
  FramePath(state, true);
}
BENCHMARK(BM_FramePathStillHapGenerator)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with every layer copied into its frame buffer and the
// output drawn from the surface: what the shortcuts save.
void BM_FramePathWithoutShortcuts(benchmark::State& state) {
  FramePath(state, false);
}
BENCHMARK(BM_FramePathWithoutShortcuts)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The minimal GL program ----

GLuint Compile(GLenum kind, const char* text) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  return s;
}

struct MinimalGL {
  GLuint program = 0, vao = 0, target = 0, targetFbo = 0, generator = 0, generatorFbo = 0;
  GLint offsetAt = -1, scaleAt = -1, alphaAt = -1;

  void make() {
    const char* vs = R"(#version 450 core
      uniform vec2 offset; uniform vec2 scale;
      out vec2 uv;
      void main() {
        vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
        uv = corner;
        gl_Position = vec4((corner * scale + offset) * 2.0 - 1.0, 0.0, 1.0);
      })";
    const char* fs = R"(#version 450 core
      layout(binding = 0) uniform sampler2D image; uniform float alpha;
      in vec2 uv; out vec4 colour;
      void main() { colour = vec4(texture(image, uv).rgb, alpha); })";
    program = glCreateProgram();
    const GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
    offsetAt = glGetUniformLocation(program, "offset");
    scaleAt = glGetUniformLocation(program, "scale");
    alphaAt = glGetUniformLocation(program, "alpha");
    glCreateVertexArrays(1, &vao);
    for (auto [tex, fbo] : {std::pair{&target, &targetFbo}, std::pair{&generator, &generatorFbo}}) {
      glCreateTextures(GL_TEXTURE_2D, 1, tex);
      glTextureStorage2D(*tex, 1, GL_RGBA8, kWidth, kHeight);
      glTextureParameteri(*tex, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glCreateFramebuffers(1, fbo);
      glNamedFramebufferTexture(*fbo, GL_COLOR_ATTACHMENT0, *tex, 0);
    }
  }
  void destroy() {
    glDeleteFramebuffers(1, &targetFbo);
    glDeleteFramebuffers(1, &generatorFbo);
    glDeleteTextures(1, &target);
    glDeleteTextures(1, &generator);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
  }
  void quad(GLuint texture, float x, float y, float w, float h, float alpha) {
    glBindTextureUnit(0, texture);
    glUniform2f(offsetAt, x, y);
    glUniform2f(scaleAt, w, h);
    glUniform1f(alphaAt, alpha);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  void frame(GLuint still, GLuint movie, int n) {
    // The context is the device's, which the frame path draws with too: the
    // program sets every state it relies on rather than inherit a sampler
    // object or a scissor from whatever ran before it.
    glBindSampler(0, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(program);
    glBindVertexArray(vao);
    glViewport(0, 0, kWidth, kHeight);
    // The generator's picture.
    glBindFramebuffer(GL_FRAMEBUFFER, generatorFbo);
    const float clear[4] = {float(n % 60) / 60.0f, 0.2f, 0.4f, 1.0f};
    glClearNamedFramebufferfv(generatorFbo, GL_COLOR, 0, clear);
    glDisable(GL_BLEND);
    quad(still, float(n * 16 % (kWidth / 2)) / kWidth, 0.25f, 0.5f, 0.5f, 1.0f);
    // The three layers into the target.
    glBindFramebuffer(GL_FRAMEBUFFER, targetFbo);
    const float black[4] = {0, 0, 0, 1};
    glClearNamedFramebufferfv(targetFbo, GL_COLOR, 0, black);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    quad(still, 0, 0, 1, 1, 1.0f);
    quad(movie, 0, 0, 1, 1, 0.5f);
    quad(generator, 0, 0, 1, 1, 0.5f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
  }
};

void BM_MinimalGLStillHapGenerator(benchmark::State& state) {
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  Content content;
  if (!content.make()) {
    state.SkipWithError("the Hap frames did not decode");
    return;
  }
  MinimalGL gl;
  ZeloMetalDevice->runOnGPUThread([&] { gl.make(); });
  int n = 0;
  auto oneFrame = [&] {
    content.nextMovieFrame();
    ZeloMetalDevice->runOnGPUThread(
        [&] { gl.frame(content.still->name(), content.hap->colourTexture()->name(), ++n); });
  };
  for (int warm = 0; warm < 3; ++warm) oneFrame();
  for (auto _ : state) oneFrame();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ZeloMetalDevice->runOnGPUThread([&] { gl.destroy(); });
}
BENCHMARK(BM_MinimalGLStillHapGenerator)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Control latency ----

constexpr uint16_t kBenchArtNetPort = 26454;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

std::vector<uint8_t> ArtDmx(uint16_t universe, uint8_t level) {
  std::vector<uint8_t> b(18 + 512, 0);
  std::memcpy(b.data(), "Art-Net", 8);
  b[9] = 0x50;  // OpDmx
  b[11] = 14;
  b[14] = uint8_t(universe & 0xFF);
  b[15] = uint8_t(universe >> 8);
  b[16] = 0x02;   // 512 channels
  b[18] = level;  // channel 1: layer 1's level
  return b;
}

// The latest Art-Net frame of the universe carries the level on channel 1.
bool Arrived(uint16_t universe, uint8_t level) {
  const zelo::DmxInputUniverseRecord* r = zelo::FindDmxInputRecord(zelo::kDmxProtocolArtNet, universe);
  const zelo::DmxFrameEntry* e = r ? r->latest.load(std::memory_order_acquire) : nullptr;
  return e && e->data && e->data[0] == level;
}

void BM_ArtNetToLayerRecordInFrames(benchmark::State& state) {
  auto prefs = BenchPrefs();
  // Art-Net input on a port of this benchmark, layers in the universe after
  // the masters' ("DMX_Univ" 1: masters on 1, layers on 2).
  SetIntPref("DMX_Protocol", 0);
  SetIntPref("DMX_Univ", 1);
  SetIntPref("DMX_Profile", 19);
  zelo::DmxInputSettings settings;
  settings.bindAddress = "127.0.0.1";
  settings.multicastInterfaces = {"127.0.0.1"};
  settings.artNetPort = kBenchArtNetPort;
  settings.sacnPort = kBenchArtNetPort + 1;
  zelo::SetDmxInputSettings(settings);
  zelo::DisplayObject* display = zelo::GetDisplayObject();
  if (!display) display = zelo::ConstructDisplayObject();
  zelo::SelectDmxProfile(display, 19);
  zelo::SetDisplayProfileType(display, 19);
  display->clearCountdown = 0;
  const zelo::DmxBlockAddress layer1 = zelo::GetDmxInputPatch().layers[0];

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kBenchArtNetPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint16_t universe = uint16_t(GetIntPref("DMX_Univ") + int(layer1.slot));
  std::mt19937 rng(37);
  double total = 0, worst = 0, worstSinceSending = 0;
  uint8_t level = 1;
  // Frames tick on their own clock; each packet goes out at a random point
  // of a frame period.
  auto tick = std::chrono::steady_clock::now();
  for (auto _ : state) {
    level = uint8_t(level % 254 + 1);
    std::this_thread::sleep_until(tick + std::chrono::microseconds(rng() % 16000));
    const std::vector<uint8_t> packet = ArtDmx(universe, level);
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Frames are counted from the packet's arrival in the input store (the
    // receiver thread's hand-off), and also from its sending.
    int frames = 0, sinceSending = 0;
    do {
      tick += kFramePeriod;
      std::this_thread::sleep_until(tick);
      // A late wake-up skips the ticks it missed, as a display link does.
      const auto now = std::chrono::steady_clock::now();
      if (now - tick > kFramePeriod) tick = now;
      const bool arrived = Arrived(universe, level);
      zelo::ApplyDmxInputFrame(display);
      ++sinceSending;
      // A frame whose step found the packet stored meanwhile counts too.
      if (arrived || zelo::DmxLayerControlBlock()->layers[0].bytes[0] == level) ++frames;
    } while (zelo::DmxLayerControlBlock()->layers[0].bytes[0] != level && sinceSending < 60);
    total += frames;
    worst = std::max(worst, double(frames));
    worstSinceSending = std::max(worstSinceSending, double(sinceSending));
  }
  close(fd);
  state.counters["frames_mean"] = total / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["frames_worst"] = worst;
  state.counters["from_send_worst"] = worstSinceSending;
  zelo::StopDmxInput();
  SetPrefsProvider(nullptr);
}
BENCHMARK(BM_ArtNetToLayerRecordInFrames)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
