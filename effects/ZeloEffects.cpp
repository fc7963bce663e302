/*
 * Turns a filter name into a filter object and supplies filters with kernels, a clock, canvases
 * and error pictures. One class list expands into factory declarations and a table of names and
 * factories, and a manifest maps filter names onto rows of that table. Registration builds this
 * map once and gives FilterRegistry a callback for each name; a request then goes through the
 * constructor and the map to the row's factory. Two mutexes guard this state, the registrar's
 * taken before the catalogue's. Kernels and pictures are read from a resource directory beside the
 * library, and a file that cannot be read is logged.
 */
#include "effects/ZeloEffects.h"

#include "effects/ZeloEffectsSupport.h"

#include <dlfcn.h>
#include <plist/plist.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb_image.h>

using namespace zelo::ifx;

extern "C" {
const double ZeloEffectsVersionNumber = 1.0;
const char ZeloEffectsVersionString[] = "@(#)PROGRAM:ZeloEffects  PROJECT:ZeloV5-1\n";
// C linkage keeps the name unmangled, so a host can look it up by its plain name after loading the
// library.
ZE_EXPORT void ZeloEffectsRegisterAllFilters(void) {
  ZeloEffectsRegistrar::registerAllFilters();
}
}

// The filter classes of the library (each defined in its own file).
// clang-format off
#define ZE_CLASSES(X) \
  X(ZEDummy) \
  /* transitions */ \
  X(ZEXFColorBlend) \
  X(ZEXFCustomWipe) \
  X(ZEXFDissolve) \
  X(ZEXFRotateLeft) \
  X(ZEXFWipes) \
  X(ZEXFSlides) \
  X(ZEXFZoom) \
  X(ZEXFBrightness) \
  X(ZEXFDissolveWithPixels) \
  X(ZEXFCircularWipe) \
  X(ZEXFFromLayer) \
  /* generators, timecode burn-in */ \
  X(ZE_RadialGradient) \
  X(ZEGradient) \
  X(ZE_CloudGenerator) \
  X(ZE_NoiseGenerator) \
  X(ZE_ScrollingGradient) \
  X(ZE_TimecodeBurnin) \
  /* keys */ \
  X(ZEChromaKey2017) \
  X(ZEChromaKeyXY) \
  X(ZEChromaKeyRGB) \
  X(ZEChromaKeyHSV) \
  X(ZELumaKey) \
  X(ZEBlackAlpha) \
  X(ZEBlackAlpha2ctl) \
  X(ZEAutoAlphaMatte) \
  /* crops and shutters */ \
  X(ZECropCircle) \
  X(ZECropCircleXYPosition) \
  X(ZECropOvalXYPosition) \
  X(ZEFalloff) \
  X(ZEFalloffXYPosition) \
  X(ZEHorizCrop) \
  X(ZEVertCrop) \
  X(ZEOrthShutters) \
  X(ZEOrthShutters_2) \
  /* colour effects */ \
  X(ZEChannelShift) \
  X(ZEDuotone) \
  X(ZEDuotoneHSV) \
  X(ZESolarize) \
  X(ZEXray) \
  X(ZEGobo) \
  X(ZEColorShift) \
  X(ZEColorSwitch) \
  /* picture masks */ \
  X(ZEAlphaMaskFromFile) \
  X(ZEAlphaMaskFromImage) \
  X(ZE_AlphaMatteFromLayerXY) \
  X(ZE_FixedAlphaMaskFromLayer) \
  /* colour corrections */ \
  X(ZEHueSaturation) \
  X(ZEHueSaturationValue) \
  X(ZE_CTO) \
  X(ZE_TempAndTint) \
  X(ZE_RGB_Gamma) \
  X(ZE_RGB_Contrast) \
  X(ZE_GainClamp) \
  X(ZEColorBrightContrast) \
  /* animated distortions */ \
  X(ZEWobble) \
  X(ZE_Ripple) \
  X(ZE_Waves) \
  X(ZE_Spin_Z) \
  X(ZESlitscan) \
  /* mirrors and copies */ \
  X(ZEMirrors) \
  X(ZE_Repeats) \
  X(ZETiles) \
  X(ZETiles_2) \
  X(ZEDoubleVision) \
  X(ZEHorizontal) \
  /* layer mapping and framing */ \
  X(ZEUVMapFromLayer) \
  X(ZECenterImage) \
  X(ZE_FaceTrack) \
  X(ZELayerBlend) \
  /* shadows, blur and fringes */ \
  X(ZEDropShadow) \
  X(ZEDropShadow2) \
  X(ZEQuickBlur2) \
  X(ZEChromaticAberration) \
  /* frame keeping */ \
  X(ZEFreeze) \
  X(ZEDecay) \
  X(ZEEdgeDetect2) \
  X(ZEEdgeDetect) \
  /* clock driven */ \
  X(ZE_Strobe_2) \
  X(ZE_CRT) \
  X(ZEOldFilm) \
  /* patterns */ \
  X(ZE_ASCII_Art) \
  X(ZELiteBrite) \
  X(ZEPillowBlocks) \
  X(ZEBars) \
  X(ZELattice) \
  X(ZELumaLines) \
  X(ZE_BayerDitherFromFile) \
  X(ZE_TrafficSign) \
  /* mosaics and metaballs */ \
  X(ZE_Meta_Image) \
  X(ZE_Meta_Image2) \
  X(ZE_MetaBalls) \
  /* end of the classes */
// clang-format on

#define ZE_DECLARE(name) FilterRef ZeloEffectsMake##name();
// Each listed name needs a matching factory: X(ZE_Waves) declares ZeloEffectsMakeZE_Waves(). A
// listed class without one fails at link time, because the table below takes its address.
ZE_CLASSES(ZE_DECLARE)
#undef ZE_DECLARE

namespace {

#define ZE_ENTRY(name) {#name, &ZeloEffectsMake##name},
// The stringised name is what a manifest ClassName has to match exactly, case included. The rows
// have static storage, so the pointers kept in the map stay valid.
const ZeloEffectsClass kClasses[] = {ZE_CLASSES(ZE_ENTRY)};
#undef ZE_ENTRY

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr const char* kCategory = "Zelo Custom Filters";
constexpr const char* kKernelExtension = ".glsl";

using zelo::ifx::logLine;

// The map and the registration state: built once, kept for the process.
std::mutex gCatalogMutex;
// Null means not built yet, while an empty map means the build ran and found no usable entry. Read
// and written under gCatalogMutex.
std::map<std::string, const ZeloEffectsClass*>* gZeloEffectClassByName = nullptr;
std::mutex gRegistrarMutex;
// Guarded by gRegistrarMutex and set after the last name is registered, so a second caller waits
// for the lock and then finds the work done.
bool sRegistered = false;
// The registered callbacks read this pointer without a lock, which works because it is set before
// the first of them is handed out and not changed afterwards.
ZeloEffectsFilterConstructor* sConstructor = nullptr;

// A file that cannot be opened gives nullopt, but an empty file gives an empty string, so a caller
// that needs content has to test for both.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// A missing key or a value that is not a string gives an empty string. libplist hands out a
// separate copy of the text, which has to be freed here.
std::string plistString(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::string out = value ? value : "";
  free(value);
  return out;
}

// The caller must hold gCatalogMutex. The map is allocated before the manifest is read, so a
// failure below leaves it empty rather than null: lookups can still dereference it, and the
// manifest is not read again in this process.
void buildMapLocked() {
  gZeloEffectClassByName = new std::map<std::string, const ZeloEffectsClass*>();
  auto bytes = readFile(std::filesystem::path(ZeloEffectsResourceDirectory()) / "ZeloEffectsManifest.plist");
  plist_t root = nullptr;
  // The parser takes a 32-bit length, so a larger file is skipped rather than passed with a
  // cut-off size. root then stays null and the next test reports it.
  if (bytes && !bytes->empty() && bytes->size() < UINT32_MAX)
    plist_from_memory(bytes->data(), uint32_t(bytes->size()), &root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) {
    if (root) plist_free(root);
    logLine("ZeloEffects Manifest: Could not find/open manifest dict!");
    return;
  }
  // Nodes fetched from a dictionary or array still belong to root, so root alone is freed, once
  // the strings have been copied out.
  plist_t entries = plist_dict_get_item(root, "Entries");
  if (!entries || plist_get_node_type(entries) != PLIST_ARRAY) {
    plist_free(root);
    logLine("ZeloEffects Manifest: Could not open manifest array!");
    return;
  }
  for (uint32_t i = 0; i < plist_array_get_size(entries); ++i) {
    plist_t entry = plist_array_get_item(entries, i);
    if (!entry || plist_get_node_type(entry) != PLIST_DICT) continue;
    std::string filterName = plistString(entry, "FilterName"), className = plistString(entry, "ClassName");
    // classNamed scans constant data without locking. A lookup through filterClassForName would
    // deadlock here, since this thread already holds the non-recursive mutex.
    const ZeloEffectsClass* cls = ZeloEffectsCatalog::classNamed(className);
    if (!cls || filterName.empty()) {
      logLine("ZeloEffects Manifest: class not found for %s -> %s", filterName.c_str(), className.c_str());
      continue;
    }
    (*gZeloEffectClassByName)[filterName] = cls;  // a later entry replaces an earlier one
  }
  plist_free(root);
}

}  // namespace

// dladdr finds the module holding this very function, so the directory follows the library
// wherever it is installed: /opt/app/libfx.so gives /opt/app/ZeloEffects.resources. The result is
// empty when the loader cannot name the file.
std::string ZeloEffectsResourceDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ZeloEffectsResourceDirectory), &info) == 0 || !info.dli_fname)
    return {};
  return (std::filesystem::path(info.dli_fname).parent_path() / "ZeloEffects.resources").string();
}

// The catalogue's mutex is taken inside the calls below while the registrar's is held. Code
// holding gCatalogMutex must therefore not call this, or two threads could each wait for the
// other's lock.
void ZeloEffectsRegistrar::registerAllFilters() {
  logLine("ZeloEffects: registerAllFilters");
  std::lock_guard lock(gRegistrarMutex);
  if (sRegistered) return;
  ZeloEffectsCatalog::registerBuiltInMappings();
  sConstructor = new ZeloEffectsFilterConstructor();
  for (const std::string& name : ZeloEffectsCatalog::allFilterNames()) {
    // The loop itself builds no filter: the callback looks the name up again when it is invoked.
    // The name also serves as the display name.
    FilterRegistry::registerFilterName(name,
                                       [](const std::string& n) { return sConstructor->filterWithName(n); },
                                       {{kAttributeFilterDisplayName, name},
                                        {kAttributeFilterCategories, std::vector<std::string>{kCategory}}});
  }
  sRegistered = true;
}

void ZeloEffectsCatalog::registerBuiltInMappings() {
  std::lock_guard lock(gCatalogMutex);
  if (!gZeloEffectClassByName) buildMapLocked();
}

// The build step locks and releases the mutex by itself, so it has to run before the lock is taken
// here. An unknown name gives null.
const ZeloEffectsClass* ZeloEffectsCatalog::filterClassForName(const std::string& name) {
  registerBuiltInMappings();
  std::lock_guard lock(gCatalogMutex);
  auto it = gZeloEffectClassByName->find(name);
  return it == gZeloEffectClassByName->end() ? nullptr : it->second;
}

// Returns copies, in the map's sorted order, so the registrar can walk them after the catalogue's
// lock is released.
std::vector<std::string> ZeloEffectsCatalog::allFilterNames() {
  registerBuiltInMappings();
  std::lock_guard lock(gCatalogMutex);
  std::vector<std::string> names;
  for (auto& [name, cls] : *gZeloEffectClassByName) names.push_back(name);
  return names;
}

const ZeloEffectsClass* ZeloEffectsCatalog::classNamed(const std::string& className) {
  for (const ZeloEffectsClass& c : kClasses)
    if (className == c.name) return &c;
  return nullptr;
}

// The lookup builds the map if needed, so this also works before registerAllFilters has run.
FilterRef ZeloEffectsFilterConstructor::filterWithName(const std::string& name) const {
  const ZeloEffectsClass* cls = ZeloEffectsCatalog::filterClassForName(name);
  if (!cls) {
    logLine("ZeloEffects: unknown filter request '%s'", name.c_str());
    return nullptr;
  }
  return cls->make();
}

// The resource comes without its extension: ZE_WavesFilterKernel is read from
// ZE_WavesFilterKernel.glsl. Although the name speaks of Metal, the result is that file's content,
// byte for byte.
std::optional<std::string> ZeloEffectsLoadMetalLibraryData(const char* className, const char* resource) {
  if (!className || !resource || !*resource) return std::nullopt;
  std::filesystem::path path =
      std::filesystem::path(ZeloEffectsResourceDirectory()) / (std::string(resource) + kKernelExtension);
  std::error_code ec;
  // With an error_code the test reports false instead of throwing when the path cannot be
  // examined.
  if (!std::filesystem::is_regular_file(path, ec)) {
    logLine("ERROR: missing ci.metallib resource '%s' for class '%s'", resource, className);
    return std::nullopt;
  }
  auto bytes = readFile(path);
  if (!bytes) {
    logLine("ERROR: failed to load ci.metallib '%s' for class '%s'", resource, className);
    return std::nullopt;
  }
  return bytes;
}

namespace {
// Does the work of the three loaders below. An empty `want` accepts whatever kind the library
// declares; otherwise a kernel of another kind is dropped and its declared kind is logged as the
// reason. `what` only words the log line.
std::shared_ptr<Kernel> loadKind(const char* className, const char* library, const char* function,
                                 const char* what, std::optional<KernelKind> want) {
  auto data = ZeloEffectsLoadMetalLibraryData(className, library);
  if (!data) return nullptr;
  std::string error;
  auto k = Kernel::fromLibrary(*data, function ? function : "", &error);
  if (k && want && k->kind() != *want) {
    error = std::string("declared as ") + kernelKindName(k->kind());
    k.reset();
  }
  if (!k) {
    logLine("ERROR: failed to load %s '%s' from '%s'%s%s", what, function ? function : "", library,
            error.empty() ? "" : " err=", error.c_str());
  }
  return k;
}
}  // namespace

std::shared_ptr<Kernel> ZeloEffectsLoadKernel(const char* className, const char* library,
                                              const char* function) {
  return loadKind(className, library, function, "CIKernel", std::nullopt);
}

std::shared_ptr<Kernel> ZeloEffectsLoadColorKernel(const char* className, const char* library,
                                                   const char* function) {
  return loadKind(className, library, function, "CIColorKernel", KernelKind::Colour);
}

std::shared_ptr<Kernel> ZeloEffectsLoadWarpKernel(const char* className, const char* library,
                                                  const char* function) {
  return loadKind(className, library, function, "CIWarpKernel", KernelKind::Warp);
}

// Fills only empty slots, so a repeated call retries just the missing ones. One failure does not
// stop the rest: if the third of five names is bad, the other four are still loaded and the result
// is false. Users of the array therefore test the slot they need, as ZE_Waves does. Bad arguments
// return false with the slots untouched.
bool ZeloEffectsLoadKernelArray(const char* className, const char* library, const char* const* names,
                                std::shared_ptr<Kernel>* slots, std::int32_t count) {
  if (!className || !library || !*library || count < 1 || !names || !slots) return false;
  bool ok = true;
  for (std::int32_t i = 0; i < count; ++i) {
    if (slots[i]) continue;
    if (!names[i] || !*names[i]) {
      logLine("ERROR: empty kernel name at index %d for class '%s'", i, className);
      ok = false;
      continue;
    }
    slots[i] = ZeloEffectsLoadKernel(className, library, names[i]);
    if (!slots[i]) {
      logLine("ERROR: failed to load kernel '%s' at index %d for class '%s'", names[i], i, className);
      ok = false;
    }
  }
  return ok;
}

namespace {
// Null selects the real clock. It is atomic so that it can be replaced while other threads are
// reading the time.
std::atomic<ZeloEffectsClock> gTestClock{nullptr};
}

void ZeloEffectsSetClockForTesting(ZeloEffectsClock clock) {
  gTestClock.store(clock);
}

std::uint64_t ZeloEffectsGetUptimeInNanoseconds() {
  // The pointer is loaded once, so a reset to null from another thread cannot fall between the
  // test and the call.
  if (ZeloEffectsClock clock = gTestClock.load()) return clock();
  // The monotonic clock already counts nanoseconds: the tick ratio is 1/1.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000000000ULL + std::uint64_t(ts.tv_nsec);
}

// The unit is nanoseconds, which is why filters multiply differences by 1e-9 to get seconds.
std::uint64_t ZeloEffectsMachAbsoluteTime() {
  return ZeloEffectsGetUptimeInNanoseconds();
}

// On success the buffer is still locked for drawing, and the caller destroys the canvas, then
// unlocks the buffer. On failure the result is null, but *outBuffer is left as it was if the
// buffer itself could not be created.
std::unique_ptr<Canvas> ZeloEffectsCreateBitmapContext(std::int32_t width, std::int32_t height,
                                                       PixelBufferRef* outBuffer, const char* label) {
  std::int32_t status = 0;
  PixelBufferRef buffer = PixelBuffer::create(MemoryFormat::ARGB8, width, height, &status);
  if (!buffer) {
    logLine("### FX: create bitmap context %d x %d failed '%s' (%08x)", width, height, label ? label : "",
            unsigned(status));
    return nullptr;
  }
  if (outBuffer) *outBuffer = buffer;
  buffer->lock();
  auto canvas = std::make_unique<Canvas>(*buffer);
  if (!canvas->valid()) {
    logLine("### FX: create bitmap context %d x %d failed '%s' (%08x) buf:%p", width, height,
            label ? label : "", 0u, static_cast<void*>(buffer->baseAddress()));
    // Undoes the lock and takes back the buffer already handed out, so the caller is not left with
    // a locked buffer and no canvas.
    buffer->unlock();
    if (outBuffer) outBuffer->reset();
    return nullptr;
  }
  return canvas;
}

// The texts go at fixed pixel positions and sizes that do not follow the PNG's dimensions, so a
// background of another size needs them adjusted. A null or empty text is left out.
Image ZeloEffectsCreateErrorImage(const char* name, const char* fxText, const char* message) {
  std::string file = std::string(name ? name : "") + ".png";
  std::filesystem::path path = std::filesystem::path(ZeloEffectsResourceDirectory()) / file;
  auto bytes = readFile(path);
  if (!bytes) {
    logLine("### FX: missing error image resource '%s'", name ? name : "");
    return {};
  }
  int w = 0, h = 0, channels = 0;
  // The final 4 makes stb_image expand whatever channels the PNG has to RGBA, as drawRGBA needs.
  // The pixels are owned here and freed on both exits below.
  stbi_uc* rgba = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), int(bytes->size()),
                                        &w, &h, &channels, 4);
  if (!rgba) return {};
  PixelBufferRef buffer;
  auto canvas = ZeloEffectsCreateBitmapContext(w, h, &buffer, "FX Error Image");
  if (!canvas || !buffer) {
    stbi_image_free(rgba);
    return {};
  }
  canvas->drawRGBA(rgba, w, h, {0, 0, double(w), double(h)}, BlendMode::Copy);
  const Colour grey{0.15f, 0.15f, 0.15f, 1.0f};
  const std::string systemFont = "system font";
  if (fxText && *fxText) canvas->drawText(fxText, systemFont, 64, 175, 285, grey);
  if (message && *message) canvas->drawText(message, systemFont, 56, 96, 17, grey);
  // Drawing ends with the canvas, so it goes before the unlock, and the image is taken from the
  // buffer only after both.
  canvas.reset();
  buffer->unlock();
  stbi_image_free(rgba);
  return buffer->image();
}

double ZeloEffectsDeg2rad(double degrees) {
  return degrees * kPi / 180.0;
}

// Reduced by whole turns with the sign kept. fmod is exact and defined for
// every finite angle, where a truncation to a 32-bit count of turns is not.
double ZeloEffectsMod2pi(double radians) {
  // The result lies strictly between minus and plus two pi: 7 gives about 0.717 and -7 about
  // -0.717.
  return std::fmod(radians, kTwoPi);
}

Image ZeloEffectsFilter::makeErrorImage(const char* fxText) {
  return ZeloEffectsCreateErrorImage("FX_error_image", fxText, "Image Too Big!");
}

// Compares the area, not the sides, and a picture exactly at the limit passes: 1920 x 1080 is
// accepted with a limit of 2073600.
std::optional<Image> ZeloEffectsFilter::tooBigImage(const Image& image, double limit, const char* fxText) {
  Rect e = image.extent();
  return errorImageWhen(e.width * e.height > limit, fxText);
}

// nullopt tells the caller to carry on, and a value is to be returned in place of the effect. The
// picture is kept once made, so the PNG is not decoded for each frame, and fxText matters only
// when it is made.
std::optional<Image> ZeloEffectsFilter::errorImageWhen(bool tooBig, const char* fxText) {
  if (!tooBig) return std::nullopt;
  if (!errorImage) errorImage = makeErrorImage(fxText);
  return errorImage;
}
