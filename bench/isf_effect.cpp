// An ISF pass-through effect through an effect slot against the same shader
// rendered directly by ZeloISFRenderer (goal: at most 1.2 times). Both take a
// 1920 x 1080 picture in a texture and render 1920 x 1080 in a command
// buffer that is committed and waited for. The slot loads the shader from
// an effect description the media scan read, binds the picture and sets its
// gain from a DMX modifier mapping every frame; the reference sets the gain
// and hands the renderer the picture's texture itself.
//
// A deck's frame over a texture of the device is handed to the shader as it
// is (BM_ISFEffectSlot). A picture the slot cannot read where it lies (here
// the same texels behind an owner it does not know) is drawn into the slot's
// reused input texture first: BM_ISFEffectSlotDrawnInput shows that pass.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/AppServices.h"
#include "bench/BenchPrefs.h"
#include "core/PropertyList.h"
#include "core/Value.h"
#include "layerfx/LayerEffects.h"
#include "layerfx/builtin/TnEffect.h"
#include "media/MediaScan.h"
#include "platform/imagefilter/Image.h"
#include "platform/isf/ISFKit.h"
#include "render/gpu/RenderContext.h"
#include "render/objects/ZeloISFRenderer.h"

namespace fs = std::filesystem;
using namespace zelo;

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr uint8_t kBlock[6] = {1, 200, 0, 0, 0, 0};  // effect 1, gain byte 200

constexpr const char* kShader = R"(/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"},
  {"NAME": "gain", "TYPE": "float", "DEFAULT": 1.0}]}*/
void main() {
  vec4 c = IMG_THIS_PIXEL(inputImage);
  gl_FragColor = vec4(c.rgb * gain, c.a);
}
)";

struct Setup {
  std::unique_ptr<PrefStore> prefs = ThrowAwayBenchPrefs("/tmp/isf_effect_bench_XXXXXX", 1);
  std::string shader;
  gpu::TexturePtr picture;
  bool ok = false;

  Setup() {
    setenv("XDG_RUNTIME_DIR", std::getenv("HOME"), 1);
    ZeloInitRenderContext();
    if (!ZeloMetalInUse) return;
    isf::RegisterISFKit();
    const fs::path resources = fs::path(std::getenv("HOME")) / "resources";
    setenv("ZELO_RESOURCES_DIR", resources.c_str(), 1);
    shader = (fs::path(GetSupportFolder()) / "pass.fs").string();
    std::ofstream(shader) << kShader;
    const Value mapping = Value::dictionary({{"InputName", "gain"}, {"Modifier", 0}, {"Max", 1}});
    const fs::path folder = resources / "Plugins/005.Fx";
    fs::create_directories(folder);
    auto data = writePropertyList(Value::dictionary({{"Filter Name", "ISF"},
                                                     {"ISFShaderFile", "pass.fs"},
                                                     {"ISFInputMappings", Value::array({mapping})}}),
                                  PlistFormat::Xml);
    std::ofstream(folder / "001.pass.txfx", std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
    InstallLayerEffects();
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    ScanMediaLibraryAt(0, (resources / "Plugins").string());
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    // A frame as a deck holds it: sRGB texels in a texture of the device.
    picture = ZeloMetalDevice->newTexture({gpu::kPixelFormatBGRA8, kW, kH, gpu::kUsageShaderRead});
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 % 251);
    ok = picture && picture->replaceRegion(0, 0, kW, kH, px.data(), size_t(kW) * 4) &&
         GetTextureEffectDescription(1, 0) != nullptr;
  }
};

Setup& TheSetup() {
  static Setup s;
  return s;
}

// One frame through the slot, one through the renderer alone.
struct SlotFrame {
  TnEffect slot;
  ifx::Image frame;
  gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  explicit SlotFrame(Setup& s, bool ownerKnown)
      : frame(ownerKnown ? ifx::Image::fromTexture(s.picture->name(), kW, kH, s.picture, ifx::ColourSpace::SRGB)
                         : ifx::Image::fromTexture(s.picture->name(), kW, kH, std::shared_ptr<const void>(s.picture),
                                                   ifx::ColourSpace::SRGB)) {}
  bool load() { return slot.SelectEffect(1, false) && once(); }
  bool once() {
    slot.ApplyDmxBlock(kBlock);
    gpu::CommandBufferPtr cb = queue->commandBuffer();
    const ifx::Image out = slot.ProcessImage(frame, nullptr, cb);
    benchmark::DoNotOptimize(out);
    cb->commit();
    cb->waitUntilCompleted();
    return out && !out.sameObject(frame);
  }
};

struct DirectFrame {
  ZeloISFRenderer r;
  gpu::TexturePtr picture;
  gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  bool load(Setup& s) {
    picture = s.picture;
    return r.loadISFAtURL(s.shader) && once();
  }
  bool once() {
    r.setFloat(200 / 255.0f, "gain");
    r.setMTLTexture(picture, "inputImage");
    gpu::CommandBufferPtr cb = queue->commandBuffer();
    gpu::TexturePtr out = r.renderMTLTextureSized(kW, kH, cb);
    benchmark::DoNotOptimize(out);
    cb->commit();
    cb->waitUntilCompleted();
    return out != nullptr;
  }
};

void SlotFrames(benchmark::State& state, bool ownerKnown) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no device, description or shader");
    return;
  }
  SlotFrame f(s, ownerKnown);
  if (!f.load()) {
    state.SkipWithError("the slot did not render");
    return;
  }
  for (auto _ : state) f.once();
}

void BM_ISFEffectSlot(benchmark::State& state) {
  SlotFrames(state, true);
}
BENCHMARK(BM_ISFEffectSlot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ISFEffectSlotDrawnInput(benchmark::State& state) {
  SlotFrames(state, false);
}
BENCHMARK(BM_ISFEffectSlotDrawnInput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ISFRendererDirectly(benchmark::State& state) {
  Setup& s = TheSetup();
  DirectFrame d;
  if (!s.ok || !d.load(s)) {
    state.SkipWithError("no device or shader");
    return;
  }
  for (auto _ : state) d.once();
}
BENCHMARK(BM_ISFRendererDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The slot and the renderer alone in turn, every iteration, so that both see
// the same load (which goes first alternates): "ratio" is the slot's summed
// time over the renderer's. Argument 1: the deck's frame; 0: a picture the
// slot draws first.
void BM_ISFSlotAgainstRenderer(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no device, description or shader");
    return;
  }
  SlotFrame f(s, state.range(0) != 0);
  DirectFrame d;
  if (!f.load() || !d.load(s)) {
    state.SkipWithError("the slot or the renderer did not render");
    return;
  }
  double sum[2] = {0, 0};
  int first = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const int which = (first + k) % 2;
      const auto t0 = std::chrono::steady_clock::now();
      which == 0 ? f.once() : d.once();
      sum[which] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    first ^= 1;
  }
  if (sum[1] > 0) state.counters["ratio"] = sum[0] / sum[1];
}
BENCHMARK(BM_ISFSlotAgainstRenderer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
