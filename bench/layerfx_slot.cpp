// A deck slot's frame against the framework rendering the same filter
// directly (goal: at most 1.05 times): "ZEColorBrightContrast" loaded from an
// effect description the media scan read, its five inputs driven by DMX
// controls whose bytes do not change, processing a 1920 x 1080 frame that is
// rendered into a target of the same size; the reference sets the same five
// values on a filter of its own once and renders its output over the frame,
// between the two colour matchings a filter slot makes (working space to
// sRGB into the filter, sRGB back to working space after it), so that the
// ratio is what the slot adds to the filter it runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/BenchPrefs.h"
#include "bench/EffectsBench.h"
#include "core/PropertyList.h"
#include "core/Value.h"
#include "layerfx/LayerEffects.h"
#include "layerfx/builtin/TnEffect.h"
#include "media/MediaScan.h"

namespace fs = std::filesystem;
using zelo::Value;

namespace {

const char* const kInputs[5] = {"inputBrightness", "inputContrast", "inputRed", "inputGreen", "inputBlue"};
constexpr uint8_t kBytes[5] = {140, 150, 200, 127, 90};

// A media folder of one description, scanned once; the layer effects installed.
bool ScanOnce() {
  static const bool ok = [] {
    static auto prefs = ThrowAwayBenchPrefs("/tmp/layerfx_bench_XXXXXX", 1);
    const fs::path resources = fs::path(std::getenv("HOME")) / "resources";
    setenv("ZELO_RESOURCES_DIR", resources.c_str(), 1);
    Value parameters = Value::dictionary({{"inputImage", Value::dictionary({{"ImageIn", 0}})}});
    zelo::Dictionary entries = *parameters.asDictionary();
    for (int i = 0; i < 5; ++i)
      entries[kInputs[i]] =
          Value::dictionary({{"Channel", Value::dictionary({{"Number", i}, {"Min", 0}, {"Max", 255}})}});
    const fs::path folder = resources / "Plugins/005.Fx";
    fs::create_directories(folder);
    auto data = zelo::writePropertyList(
        Value::dictionary({{"Filter Name", "ZEColorBrightContrast"}, {"Parameters", Value(entries)}}),
        zelo::PlistFormat::Xml);
    std::ofstream(folder / "001.bc.txfx", std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
    zelo::InstallLayerEffects();
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    zelo::ScanMediaLibraryAt(0, (resources / "Plugins").string());
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    return zelo::GetTextureEffectDescription(1, 0) != nullptr;
  }();
  return ok;
}

void BM_DeckSlotFrame(benchmark::State& state) {
  zelo::gpu::GLDevice* d = effects_bench::device();
  if (!d || !d->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  effects_bench::Frame& s = effects_bench::frame();
  if (!ScanOnce() || !s.ok) {
    d->doneCurrent();
    state.SkipWithError("no GL device or no description");
    return;
  }
  {
    auto ctx = zelo::ifx::ImageContext::createForCurrentContext();
    TnEffect slot;
    if (!ctx || !slot.SelectEffect(1, true)) {
      state.SkipWithError("the slot did not load");
    } else {
      const zelo::ifx::Image frame =
          zelo::ifx::Image::fromTexture(s.frame.id(), effects_bench::kWidth, effects_bench::kHeight, nullptr);
      for (auto _ : state) {
        slot.SetControlValues(kBytes, 5);  // the same bytes every frame
        const zelo::ifx::Image out = slot.ProcessImage(frame);
        if (!out || !ctx->render(out, {s.target.id(), effects_bench::kWidth, effects_bench::kHeight})) {
          state.SkipWithError("render failed");
          break;
        }
        glFinish();
      }
    }
  }
  d->doneCurrent();
}
BENCHMARK(BM_DeckSlotFrame)->Unit(benchmark::kMillisecond);

// The two in turn, every iteration, so that both see the same load (which
// goes first alternates): the counters are the ratios of their summed times, this thread's CPU time
// ("cpu_ratio"; llvmpipe draws on the calling thread with LP_NUM_THREADS=0)
// and the clock ("wall_ratio").
void BM_DeckSlotAgainstFilter(benchmark::State& state) {
  zelo::gpu::GLDevice* d = effects_bench::device();
  if (!d || !d->makeCurrent()) {
    state.SkipWithError("no GL device");
    return;
  }
  effects_bench::Frame& s = effects_bench::frame();
  {
    auto ctx = zelo::ifx::ImageContext::createForCurrentContext();
    auto filter = zelo::ifx::filterWithName("ZEColorBrightContrast");
    TnEffect slot;
    if (!ScanOnce() || !s.ok || !ctx || !filter || !slot.SelectEffect(1, true)) {
      state.SkipWithError("no GL device, description, filter or slot");
    } else {
      const zelo::ifx::Image frame =
          zelo::ifx::Image::fromTexture(s.frame.id(), effects_bench::kWidth, effects_bench::kHeight, nullptr);
      filter->setDefaults();
      filter->setValue("inputImage", frame.colourMatched(zelo::ifx::ColourSpace::Working, zelo::ifx::ColourSpace::SRGB));
      for (int i = 0; i < 5; ++i) filter->setValue(kInputs[i], double(kBytes[i]));
      const zelo::ifx::TextureTarget target{s.target.id(), effects_bench::kWidth, effects_bench::kHeight};
      auto viaSlot = [&] {
        slot.SetControlValues(kBytes, 5);
        const zelo::ifx::Image out = slot.ProcessImage(frame);
        const bool ok = out && ctx->render(out, target);
        glFinish();
        return ok;
      };
      auto direct = [&] {
        const bool ok = ctx->render(
            filter->outputImage().colourMatched(zelo::ifx::ColourSpace::SRGB, zelo::ifx::ColourSpace::Working), target);
        glFinish();
        return ok;
      };
      bool ok = viaSlot() && direct();
      double cpu[2] = {0, 0}, wall[2] = {0, 0};
      int first = 0;  // which goes first alternates
      for (auto _ : state) {
        if (!ok) break;
        for (int k = 0; k < 2; ++k) {
          const int which = (first + k) % 2;
          const double c0 = effects_bench::threadSeconds(), w0 = effects_bench::wallSeconds();
          ok = ok && (which == 0 ? viaSlot() : direct());
          cpu[which] += effects_bench::threadSeconds() - c0;
          wall[which] += effects_bench::wallSeconds() - w0;
        }
        first ^= 1;
      }
      if (!ok) state.SkipWithError("render failed");
      if (cpu[1] > 0) state.counters["cpu_ratio"] = cpu[0] / cpu[1];
      if (wall[1] > 0) state.counters["wall_ratio"] = wall[0] / wall[1];
    }
  }
  d->doneCurrent();
}
BENCHMARK(BM_DeckSlotAgainstFilter)->Unit(benchmark::kMillisecond);

void BM_FilterDirectly(benchmark::State& state) {
  effects_bench::run(state, "ZEColorBrightContrast", [](zelo::ifx::Filter& f) {
    for (int i = 0; i < 5; ++i) f.setValue(kInputs[i], double(kBytes[i]));
  });
}
BENCHMARK(BM_FilterDirectly)->Unit(benchmark::kMillisecond);

}  // namespace
