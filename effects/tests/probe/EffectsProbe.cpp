// Loads one copy of the effects library by path, as a fresh process would,
// and reports what its catalogue and kernel loaders do. The effects tests run
// it over copies with resources of their own.
//
//   ZeloEffects_probe <library> names             the catalogue's names
//   ZeloEffects_probe <library> class <name>      the class of a name
//   ZeloEffects_probe <library> kernels           the kernel-loading sequence of the tests
//   ZeloEffects_probe <library> outputs <name>... whether each named filter gives an image
//   ZeloEffects_probe <library> twice <name>...   the same for a second output, on a GL
//                                                 device: "input" when it is the picture itself
//   ZeloEffects_probe <library> script <name> <step>...
//                                                 one filter on a GL device and a clock of the
//                                                 probe's: "key=number" sets an input, "+s"
//                                                 moves the clock s seconds on, "out" reports
//                                                 the output ("null", or its number arguments)
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/GLDevice.h"
#include "platform/imagefilter/Filter.h"
#include "platform/imagefilter/Image.h"
#include "platform/imagefilter/Kernel.h"

using zelo::ifx::Kernel;

// The pointer returned by the library's class lookup is read through this layout, so the name has
// to stay the first member here and in what the library returns.
struct Class {
  const char* name;
  void* make;
};

// Looks a function up by its mangled name and ends the process with exit code 3 when it is absent,
// so callers use the result unchecked. Nothing compares F with the real signature: a changed
// function needs both its name string and its type argument updated.
template <class F>
F* symbol(void* lib, const char* mangled) {
  auto* f = reinterpret_cast<F*>(dlsym(lib, mangled));
  if (!f) {
    std::printf("PROBE no symbol %s\n", mangled);
    std::exit(3);
  }
  return f;
}

// Nanoseconds, since a script's "+s" step is multiplied by 1e9 before it is added. The start is
// thus 1000 seconds, and the value stands still until a step moves it.
std::atomic<std::uint64_t> gProbeNow{1'000'000'000'000};
std::uint64_t probeClock() {
  return gProbeNow.load();
}

int main(int argc, char** argv) {
  // Exit codes keep the failures apart: 2 for too few arguments or a library that does not load, 3
  // for a missing symbol, 4 for no usable GL device. An unknown mode prints nothing and ends with
  // 0.
  if (argc < 3) return 2;
  // RTLD_NOW resolves the library's undefined symbols here, so an incomplete copy fails at loading
  // and not in the middle of a call. The handle is kept open to the end, because filters and
  // kernels run code from the library.
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::printf("PROBE dlopen failed: %s\n", dlerror());
    return 2;
  }
  std::string mode = argv[2];
  if (mode == "names") {
    auto* names = symbol<std::vector<std::string>()>(lib, "_ZN18ZeloEffectsCatalog14allFilterNamesB5cxx11Ev");
    // Asks twice in one process, so a list that changes or grows on the second call shows in the
    // output.
    for (int round = 0; round < 2; ++round) {
      std::printf("PROBE round %d\n", round);
      for (auto& n : names()) std::printf("PROBE name %s\n", n.c_str());
    }
  } else if (mode == "class" && argc > 3) {
    auto* classFor = symbol<const Class*(const std::string&)>(
        lib,
        "_ZN18ZeloEffectsCatalog18filterClassForNameERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
    const Class* c = classFor(argv[3]);
    std::printf("PROBE class %s\n", c ? c->name : "(none)");
  } else if (mode == "kernels") {
    auto device = zelo::gpu::GLDevice::create();
    if (!device || !device->makeCurrent()) return 4;
    using Load = std::shared_ptr<Kernel>(const char*, const char*, const char*);
    auto* load = symbol<Load>(lib, "_Z21ZeloEffectsLoadKernelPKcS0_S0_");
    auto* loadColour = symbol<Load>(lib, "_Z26ZeloEffectsLoadColorKernelPKcS0_S0_");
    auto* loadArray =
        symbol<bool(const char*, const char*, const char* const*, std::shared_ptr<Kernel>*, int32_t)>(
            lib, "_Z26ZeloEffectsLoadKernelArrayPKcS0_PKS0_PSt10shared_ptrIN4zelo3ifx6KernelEEi");
    // The same absent kernel is requested twice, so an answer that differs once the first failure
    // has happened becomes visible.
    std::printf("PROBE gone %d\n", bool(load("ZEGone", "ZE_GoneFilterKernel", "ZE_Gone_x")));
    std::printf("PROBE gone %d\n", bool(load("ZEGone", "ZE_GoneFilterKernel", "ZE_Gone_x")));
    std::printf("PROBE bad %d\n", bool(load("ZEBad", "ZE_BadFilterKernel", "ZE_Bad_x")));
    std::printf("PROBE colour %d\n", bool(loadColour("ZET", "ZE_TFilterKernel", "ZE_T_col")));
    std::printf("PROBE colour-of-general %d\n", bool(loadColour("ZET", "ZE_TFilterKernel", "ZE_T_ok")));
    const char* names[] = {"ZE_T_ok", "", "ZE_T_missing", "ZE_T_col"};
    std::shared_ptr<Kernel> slots[4];
    bool all = loadArray("ZET", "ZE_TFilterKernel", names, slots, 4);
    // The slot digits follow the order of the names: 1001 would mean that the first and last were
    // filled. The last slot is tested before its kind is read, since a failed load leaves no
    // kernel to ask.
    std::printf("PROBE array %d slots %d%d%d%d colour %d\n", all, bool(slots[0]), bool(slots[1]),
                bool(slots[2]), bool(slots[3]),
                slots[3] && slots[3]->kind() == zelo::ifx::KernelKind::Colour);
    auto first = slots[0];
    const char* good[] = {"ZE_T_ok"};
    std::printf("PROBE refill %d same %d\n", loadArray("ZET", "ZE_TFilterKernel", good, slots, 1),
                first == slots[0]);
    std::printf("PROBE zero %d\n", loadArray("ZET", "ZE_TFilterKernel", good, slots, 0));
    device->doneCurrent();
  } else if (mode == "outputs") {
    // Registration has to come before the lookups by name below.
    symbol<void()>(lib, "ZeloEffectsRegisterAllFilters")();
    auto picture = zelo::ifx::Image::solid({1, 0, 0, 1}).cropped({0, 0, 8, 8});
    // A name without a filter prints "none" and the loop goes on, so one bad name does not hide
    // the results of the others.
    for (int i = 3; i < argc; ++i) {
      auto f = zelo::ifx::filterWithName(argv[i]);
      if (!f) {
        std::printf("PROBE output %s none\n", argv[i]);
        continue;
      }
      // The defaults go in before the pictures, so they cannot replace an input set here.
      f->setDefaults();
      f->setValue("inputImage", picture);
      f->setValue("inputTargetImage", picture);
      std::printf("PROBE output %s %s\n", argv[i], f->outputImage() ? "image" : "null");
    }
  } else if (mode == "twice") {
    auto device = zelo::gpu::GLDevice::create();
    if (!device || !device->makeCurrent()) return 4;
    symbol<void()>(lib, "ZeloEffectsRegisterAllFilters")();
    auto picture = zelo::ifx::Image::solid({1, 0, 0, 1}).cropped({0, 0, 8, 8});
    for (int i = 3; i < argc; ++i) {
      auto f = zelo::ifx::filterWithName(argv[i]);
      if (!f) {
        std::printf("PROBE twice %s none\n", argv[i]);
        continue;
      }
      f->setDefaults();
      f->setValue("inputImage", picture);
      // This first result is dropped on purpose: a filter that keeps something between outputs may
      // answer differently the second time, and only that answer is reported.
      f->outputImage();
      auto second = f->outputImage();
      std::printf("PROBE twice %s %s\n", argv[i],
                  !second ? "null" : second.sameObject(picture) ? "input" : "image");
    }
    device->doneCurrent();
  } else if (mode == "script" && argc > 3) {
    auto device = zelo::gpu::GLDevice::create();
    if (!device || !device->makeCurrent()) return 4;
    // The clock is replaced before the filters are registered and made, so none of them starts on
    // real time.
    symbol<void(std::uint64_t (*)())>(lib, "_Z29ZeloEffectsSetClockForTestingPFmvE")(&probeClock);
    symbol<void()>(lib, "ZeloEffectsRegisterAllFilters")();
    auto f = zelo::ifx::filterWithName(argv[3]);
    if (!f) {
      std::printf("PROBE script %s none\n", argv[3]);
      // An unknown filter is a reported result and not a failure, so the exit code stays 0.
      return 0;
    }
    f->setDefaults();
    f->setValue("inputImage", zelo::ifx::Image::solid({1, 0, 0, 1}).cropped({0, 0, 8, 8}));
    // Steps run strictly in the order given: "out +0.5 out" prints two outputs of the same filter,
    // half a second apart on the probe's clock.
    for (int i = 4; i < argc; ++i) {
      const std::string step = argv[i];
      if (step == "out") {
        const zelo::ifx::Image out = f->outputImage();
        std::printf("PROBE out");
        if (!out) std::printf(" null");
        // A null output loops over an empty vector, so node() is not called on it. Arguments that
        // are not floats are skipped, so a printed number's place is not its argument index.
        for (const auto& a : out ? out.node()->args : std::vector<zelo::ifx::KernelArg>{})
          if (const float* x = std::get_if<float>(&a)) std::printf(" %.6f", double(*x));
        std::printf("\n");
      } else if (step[0] == '+') {
        // Rounded to whole nanoseconds: "+0.04" adds 40,000,000.
        gProbeNow += std::uint64_t(std::llround(std::strtod(step.c_str() + 1, nullptr) * 1e9));
      } else if (const size_t eq = step.find('='); eq != std::string::npos) {
        // Splits at the first "=". Text that strtod cannot read as a number sets 0, and a step of
        // no known form is passed over.
        f->setValue(step.substr(0, eq), std::strtod(step.c_str() + eq + 1, nullptr));
      }
    }
    // The filter goes while the context is still current, so that GL objects it may hold can be
    // released; left to the end of the block, it would outlive doneCurrent().
    f.reset();
    device->doneCurrent();
  }
  std::fflush(stdout);
  return 0;
}
