#pragma once
// The ZeloEffects image-filter library: public interface.
//
// The program binds only ZeloEffectsRegistrar::registerAllFilters (or its C
// form); from then on it makes filters by name through the image-filter
// registry. The rest is what the library's own filter classes share: kernel
// loading from the library's resources, the error image, a bitmap canvas,
// clocks and angle helpers.
//
// The library writes its messages to standard output, which the program
// redirects into its log.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/imagefilter/Canvas.h"
#include "platform/imagefilter/Filter.h"
#include "platform/imagefilter/Kernel.h"

#define ZE_EXPORT __attribute__((visibility("default")))

extern "C" {
// Library version, 1.0.
ZE_EXPORT extern const double ZeloEffectsVersionNumber;
// "@(#)PROGRAM:ZeloEffects  PROJECT:ZeloV5-1" and a newline.
ZE_EXPORT extern const char ZeloEffectsVersionString[];
// ZeloEffectsRegistrar::registerAllFilters for callers that look it up by name.
ZE_EXPORT void ZeloEffectsRegisterAllFilters(void);
}

// A filter class of the library: its name and how to make one.
struct ZeloEffectsClass {
  const char* name;
  zelo::ifx::FilterRef (*make)();
};

class ZE_EXPORT ZeloEffectsRegistrar {
 public:
  // Registers every catalogued name with the filter registry, once per
  // process; writes "ZeloEffects: registerAllFilters" on every call.
  static void registerAllFilters();
};

class ZE_EXPORT ZeloEffectsCatalog {
 public:
  // Builds the name-to-class map from the manifest, once per process (also
  // when that first attempt finds no manifest).
  static void registerBuiltInMappings();
  static const ZeloEffectsClass* filterClassForName(const std::string& name);
  static std::vector<std::string> allFilterNames();
  // The classes compiled into the library, looked up by class name.
  static const ZeloEffectsClass* classNamed(const std::string& className);
};

class ZE_EXPORT ZeloEffectsFilterConstructor {
 public:
  // A new filter of the catalogued class, or null (logged) for a name not in the map.
  zelo::ifx::FilterRef filterWithName(const std::string& name) const;
};

// Where the library finds its resources: ZeloEffects.resources next to the
// library file.
ZE_EXPORT std::string ZeloEffectsResourceDirectory();

// The text of the kernel library `resource` (a GLSL file), or nullopt.
ZE_EXPORT std::optional<std::string> ZeloEffectsLoadMetalLibraryData(const char* className,
                                                                     const char* resource);
ZE_EXPORT std::shared_ptr<zelo::ifx::Kernel> ZeloEffectsLoadKernel(const char* className, const char* library,
                                                                   const char* function);
ZE_EXPORT std::shared_ptr<zelo::ifx::Kernel> ZeloEffectsLoadColorKernel(const char* className,
                                                                        const char* library,
                                                                        const char* function);
ZE_EXPORT std::shared_ptr<zelo::ifx::Kernel> ZeloEffectsLoadWarpKernel(const char* className,
                                                                       const char* library,
                                                                       const char* function);
// Fills the empty slots; true when every slot that was empty is now filled.
ZE_EXPORT bool ZeloEffectsLoadKernelArray(const char* className, const char* library,
                                          const char* const* names,
                                          std::shared_ptr<zelo::ifx::Kernel>* kernelSlots,
                                          std::int32_t count);

ZE_EXPORT std::uint64_t ZeloEffectsGetUptimeInNanoseconds();
// The clock of the time-based filters; the same nanoseconds as above.
ZE_EXPORT std::uint64_t ZeloEffectsMachAbsoluteTime();
// For tests: both clocks above read `clock` in place of the host's
// monotonic clock; null gives them the host clock back.
using ZeloEffectsClock = std::uint64_t (*)();
ZE_EXPORT void ZeloEffectsSetClockForTesting(ZeloEffectsClock clock);

// A canvas over a new, locked ARGB pixel buffer, stored in *outBuffer (when
// given); null, logged, with *outBuffer untouched when the buffer cannot be made.
ZE_EXPORT std::unique_ptr<zelo::ifx::Canvas> ZeloEffectsCreateBitmapContext(
    std::int32_t width, std::int32_t height, zelo::ifx::PixelBufferRef* outBuffer, const char* label);
// The picture `name`.png with the identification text (64 px, baseline at
// (175, 285)) and the message (56 px at (96, 17)) in grey; null on failure.
ZE_EXPORT zelo::ifx::Image ZeloEffectsCreateErrorImage(const char* name, const char* fxText,
                                                       const char* message);

ZE_EXPORT double ZeloEffectsDeg2rad(double degrees);
ZE_EXPORT double ZeloEffectsMod2pi(double radians);

// The compiled kernels of one filter class, kept for the process. Filters of
// one class are made on several threads at once, so the first load happens
// under the cache's lock; a failed load stays empty and is tried again by the
// next filter made.
struct ZE_EXPORT ZeloEffectsKernelCache {
  std::mutex mutex;
  std::vector<std::shared_ptr<zelo::ifx::Kernel>> kernels;
  // The periods of animated kernels, read from their library once.
  std::vector<double> periods;
};

// The base of the library's filters: the error image of the classes with a
// size limit.
class ZE_EXPORT ZeloEffectsFilter : public zelo::ifx::Filter {
 protected:
  // When the image's width x height exceeds limit: the error image (made
  // once, then the same object every frame; null when it cannot be made).
  // Within the limit: nullopt.
  std::optional<zelo::ifx::Image> tooBigImage(const zelo::ifx::Image& image, double limit,
                                              const char* fxText);
  // The error image (made once, with fxText) when tooBig; nullopt otherwise.
  // For the classes whose size test is their own (single precision, at the
  // limit already, over two pictures).
  std::optional<zelo::ifx::Image> errorImageWhen(bool tooBig, const char* fxText);
  zelo::ifx::Image makeErrorImage(const char* fxText);
  zelo::ifx::Image errorImage;
};
