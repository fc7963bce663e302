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
#include "bench/InstructionCount.h"
#include "bench/WholeFrame.h"
#include "control/DisplayObject.h"
#include "control/DmxInputReceiver.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/Prefs.h"
#include "platform/gpu/GLHeaders.h"
#include "render/gpu/RenderContext.h"

using namespace zelo::gpu;

namespace {

using bench::wholeframe::Content;
constexpr int kWidth = bench::kWholeFrameWidth, kHeight = bench::kWholeFrameHeight,
              kLayers = bench::kWholeFrameLayers;

// Preferences of a throw-away home.
std::unique_ptr<zelo::PrefStore> BenchPrefs() {
  auto prefs = ThrowAwayBenchPrefs("/tmp/frame_path_XXXXXX", kLayers);
  SetIntPref("DMX_MasterCount", 1);
  // Frames counted under valgrind take seconds: their waits must not give up.
  SetSceneWaitScale(bench::UnderInstructionCount() ? 1000 : 1);
  return prefs;
}

// The frame, timed with its shortcuts on or (for what they save) off.
void FramePath(benchmark::State& state, bool shortcuts) {
  auto prefs = BenchPrefs();
  {
    bench::WholeFrame frame;
    if (!frame.error.empty()) {
      state.SkipWithError(frame.error.c_str());
      SetPrefsProvider(nullptr);
      return;
    }
    // The shortcuts (the layers drawn from their pictures' own textures,
    // the output copied from the surface) must give the output of the full
    // path: the same frame drawn both ways, read back.
    const auto setShortcuts = [](bool on) {
      SetLayerTextureShortcut(on);
      SetOutputSurfaceCopy(on);
    };
    setShortcuts(false);
    const std::vector<uint8_t> full = frame.outputOfFrame(5);
    setShortcuts(true);
    const std::vector<uint8_t> shortcut = frame.outputOfFrame(5);
    if (full.empty() || full != shortcut) {
      size_t differing = 0;
      for (size_t i = 0; i < std::min(full.size(), shortcut.size()); ++i) differing += full[i] != shortcut[i];
      state.SkipWithError(("the frame's shortcuts draw other pixels (" + std::to_string(differing) + " bytes of " +
                           std::to_string(full.size()) + " differ)")
                              .c_str());
    } else {
      setShortcuts(shortcuts);
      frame.oneFrame();
      state.counters["layers_from_texture"] = frame.layersFromTexture();
      const uint64_t copies = OutputSurfaceCopies();
      frame.resetPhases();
      bench::CountedLoop counted;
      for (auto _ : state) frame.oneFrame();
      frame.finish();
      counted.done(state.iterations());
      // Milliseconds a frame, by phase (WholeFrame::Phases).
      const bench::WholeFrame::Phases p = frame.phases();
      const double n = std::max(p.frames, 1);
      state.counters["movie_ms"] = p.movie / n;
      state.counters["control_ms"] = p.control / n;
      state.counters["media_ms"] = p.media / n;
      state.counters["layers_ms"] = p.layers / n;
      state.counters["output_ms"] = p.output / n;
      state.counters["render_ms"] = p.render / n;
      // 1: the output was copied from the surface every frame.
      state.counters["output_copied"] =
          double(OutputSurfaceCopies() - copies) / double(std::max<int64_t>(state.iterations(), 1));
      state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
    setShortcuts(true);
  }
  SetPrefsProvider(nullptr);
}

void BM_FramePathStillHapGenerator(benchmark::State& state) { FramePath(state, true); }
BENCHMARK(BM_FramePathStillHapGenerator)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame with every layer copied into its frame buffer and the
// output drawn from the surface: what the shortcuts save.
void BM_FramePathWithoutShortcuts(benchmark::State& state) { FramePath(state, false); }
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
  bench::CountedLoop counted;
  double movieMs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    content.nextMovieFrame();
    movieMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ZeloMetalDevice->runOnGPUThread(
        [&] { gl.frame(content.still->name(), content.hap->colourTexture()->name(), ++n); });
  }
  counted.done(state.iterations());
  state.counters["movie_ms"] = movieMs / double(std::max<int64_t>(state.iterations(), 1));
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

