/*
 * Loads ISF shader files into kit scenes, feeds their inputs and renders them to textures, looking
 * up each kit class by name. A load or a prewarm first makes sure of the shared kit set-up, then
 * runs the same device, parse and cache steps, and only then gives the file to a scene. Setters
 * build a kit value through a maker whose declared argument type decides the bytes passed, and
 * hand it to the loaded scene, so a load has to come before setters and renders. Renderers share
 * the ready flag, the content generation and the kit's own global objects; the scene and last
 * error belong to each renderer.
 */
#include "render/objects/ZeloISFRenderer.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include "core/LogPrintf.h"
#include "platform/isf/ISFKit.h"
#include "platform/isf/PrivateFolder.h"
#include "render/gpu/RenderContext.h"

namespace zelo {

namespace {

using namespace zelo::isf;

constexpr const char* kCacheFolderName = "ZeloISFCache";

// Read by effect slots on their threads, raised and dropped by the media scan.
std::atomic<bool> gSupportReady{false};
// Starts at 0, and a rescan never brings it back there, so outside tests 0 means that no rescan
// has happened yet.
std::atomic<uint32_t> gContentGeneration{0};
// Support set-up and cache clears, so a rescan never meets half a set-up.
std::mutex gSupportMutex;

// Falls back to the raw name when demangling fails. The text is copied into a string before the
// buffer is freed, because __cxa_demangle allocates it with malloc and leaves it to the caller;
// freeing null is harmless.
std::string Demangled(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string s = status == 0 && d ? d : name;
  std::free(d);
  return s;
}

// The result is false in every case, so callers can log, fill the text and leave in one return
// statement. A null error pointer only skips the copy.
bool Fail(const std::string& text, std::string* error) {
  LogPrintf("ZeloISFRenderer: %s\n", text.c_str());
  if (error) *error = text;
  return false;
}

// A kit class by name; null, logged and with the error text, when missing.
template <class T>
std::shared_ptr<T> KitClassNamed(const char* name, std::string* error) {
  // The lookup is typed, and its failure is logged here; callers that receive this text and only
  // copy it on avoid a second log line for the same fault.
  auto c = KitRegistry::shared().lookupAs<T>(name);
  if (!c) {
    LogPrintf("ZeloISFRenderer: missing class %s\n", name);
    if (error) *error = std::string("Missing class ") + name;
  }
  return c;
}

// The system's default device: the render core's one device, on which every
// texture a slot hands over was made.
gpu::DevicePtr SystemDefaultDevice() {
  return ZeloMetalDevice;
}

// Holds the class references for the length of one load or prewarm, so the later steps need no
// further lookups.
struct Kit {
  std::shared_ptr<RenderPropertiesClass> properties;
  std::shared_ptr<DocumentClass> document;
  std::shared_ptr<ShaderCacheClass> cache;
  std::shared_ptr<SceneClass> scene;
};

// The classes a load or a prewarm needs; false with the text of the first missing.
bool LookUpKit(Kit* kit, std::string* why) {
  // The && chain stops at the first null pointer, which keeps the first missing name in why and
  // leaves the members after it null.
  return (kit->properties = KitClassNamed<RenderPropertiesClass>(kRenderPropertiesClass, why)) &&
         (kit->document = KitClassNamed<DocumentClass>(kDocumentClass, why)) &&
         (kit->cache = KitClassNamed<ShaderCacheClass>(kShaderCacheClass, why)) &&
         (kit->scene = KitClassNamed<SceneClass>(kSceneClass, why));
}

// Steps 3 to 5 of a load or prewarm: the device, the document and the cached
// shader. Texts by kind: {no device, parse failed, cache failed, logs line}.
struct FileSteps {
  // Used as the whole message, unlike the two texts below, which get the path and the kit's reason
  // appended.
  const char* noDevice;
  const char* parseFailed;  // followed by the path
  const char* cacheFailed;
  // Used as a printf format for the log folder, so it must hold exactly one %s.
  const char* logsLine;
};

// Writes the failure text to why without logging it; the caller passes it to Fail or fail, which
// does. The returns use the comma operator to set the text and answer false in one statement.
// device and why must not be null.
bool DeviceDocumentAndCache(const Kit& kit, const std::string& path, const FileSteps& texts,
                            gpu::DevicePtr* device, std::string* why) {
  std::shared_ptr<RenderProperties> props =
      kit.properties->respondsTo("globalProperties") ? kit.properties->globalProperties() : nullptr;
  *device = props && props->respondsTo("device") ? props->device() : nullptr;
  // Past this line props is known to be non-null too, since a device can only have come from it;
  // the cache call below relies on that when it asks for the renderer.
  if (!*device) return (*why = texts.noDevice), false;
  std::string reason;
  if (!kit.document->respondsTo("documentWithPath:"))
    return (*why = std::string("the ISF document class cannot read ") + path), false;
  // The parsed document is not kept. Parsing here first gives a broken file its own message, apart
  // from a translation or compile failure in the cache step.
  if (!kit.document->documentWithPath(path, &reason))
    return (*why = texts.parseFailed + path + " (" + reason + ")"), false;
  std::shared_ptr<ShaderCache> cache =
      kit.cache->respondsTo("primaryCache") ? kit.cache->primaryCache() : nullptr;  // ours for this call
  // Can happen even right after a successful set-up: a rescan on another thread may have dropped
  // the primary cache between the two steps. The load then fails with this text.
  if (!cache) return (*why = "No primary ISF shader cache"), false;
  if (!cache->respondsTo("cachedShaderForPath:device:hint:logToDisk:"))
    return (*why = "the primary ISF shader cache cannot be asked for shaders"), false;
  if (!cache->cachedShader(path, *device, props->renderer(), 0, true, &reason)) {
    // The log folder is mentioned only after a failed translation or compile, when its contents
    // help to explain the error.
    if (cache->respondsTo("translationLogFolder"))
      LogPrintf(texts.logsLine, cache->translationLogFolder().c_str());
    return (*why = texts.cacheFailed + path + " (" + reason + ")"), false;
  }
  return true;
}

// Why an exception is one: its kind and text.
void Describe(std::exception_ptr e, std::string* name, std::string* reason) {
  // Rethrowing lets the catch clauses sort the exception by type. A kit exception reports its own
  // name, another standard exception its demangled C++ type, and anything else "unknown" for both
  // texts.
  try {
    std::rethrow_exception(e);
  } catch (const KitException& k) {
    *name = k.name;
    *reason = k.what();
  } catch (const std::exception& s) {
    *name = Demangled(typeid(s).name());
    *reason = s.what();
  } catch (...) {
    *name = "unknown";
    *reason = "unknown";
  }
}

}  // namespace

ZeloISFRenderer::ZeloISFRenderer() = default;
ZeloISFRenderer::~ZeloISFRenderer() = default;

// May return an empty string, which both users handle: set-up refuses to go on, and a clear
// returns before it touches the disk.
std::string ZeloISFRenderer::cacheFolderPath() {
  return PrivateFolderPath(kCacheFolderName);
}

// Builds only what is absent: a device, pool or primary cache already installed in the kit is
// kept. After a cache clear, a new call therefore normally just makes the folder and cache again.
// A failure leaves the ready flag down, so the next call tries again from the top.
bool ZeloISFRenderer::initializeISFSupportWithError(std::string* error) {
  if (gSupportReady.load()) return true;
  std::lock_guard lock(gSupportMutex);
  // Checked again under the lock, because another thread may have finished the set-up while this
  // one waited for it.
  if (gSupportReady.load()) return true;
  std::string why;
  auto properties = KitClassNamed<RenderPropertiesClass>(kRenderPropertiesClass, &why);
  // Each lookup runs only if the one before it succeeded, so a null cacheClass stands for any of
  // the three missing and why names the first.
  auto poolClass = properties ? KitClassNamed<TexturePoolClass>(kTexturePoolClass, &why) : nullptr;
  auto cacheClass = poolClass ? KitClassNamed<ShaderCacheClass>(kShaderCacheClass, &why) : nullptr;
  if (!cacheClass) {
    // Copied without Fail, since KitClassNamed has already logged the missing class.
    if (error) *error = why;
    return false;
  }
  std::shared_ptr<RenderProperties> props =
      properties->respondsTo("globalProperties") ? properties->globalProperties() : nullptr;
  if (!props) return Fail("the ISF render properties have no global object", error);
  if (!props->device()) {
    gpu::DevicePtr device = SystemDefaultDevice();
    if (!device) return Fail("MTLCreateSystemDefaultDevice returned nil", error);
    if (!props->respondsTo("configureWithDevice:"))
      return Fail("the ISF render properties cannot be given a device", error);
    props->configureWithDevice(device);
  }
  // Read back from the properties instead of reusing the device passed in, so this tests that the
  // configuration took effect and also covers a device that was there before.
  const gpu::DevicePtr device = props->device();
  if (!device || !props->renderQueue())
    return Fail("the ISF render properties have no device or render queue", error);
  // An existing global pool stays in place; a new one is made on the same device as the render
  // properties.
  if (!poolClass->respondsTo("globalPool") || !poolClass->globalPool()) {
    std::shared_ptr<TexturePool> pool =
        poolClass->respondsTo("poolWithDevice:") ? poolClass->poolWithDevice(device) : nullptr;
    if (!pool || !poolClass->respondsTo("setGlobalPool:"))
      return Fail("no ISF texture pool could be made", error);
    poolClass->setGlobalPool(pool);
  }
  // A primary cache that is already installed is used as it is, and no folder is made for it.
  if (cacheClass->respondsTo("primaryCache") && cacheClass->primaryCache()) {
    gSupportReady.store(true);
    return true;
  }
  const std::string folder = cacheFolderPath();
  if (folder.empty()) return Fail("no folder for the ISF shader cache", error);
  if (!MakePrivateFolder(folder, &why))
    return Fail("the ISF cache folder '" + folder + "' is refused: " + why, error);
  std::shared_ptr<ShaderCache> cache =
      cacheClass->respondsTo("cacheWithFolder:") ? cacheClass->cacheWithFolder(folder) : nullptr;
  if (!cache) return Fail("no ISF shader cache could be made on '" + folder + "'", error);
  if (!cacheClass->respondsTo("setPrimaryCache:"))
    return Fail("the ISF primary cache cannot be installed", error);
  cacheClass->setPrimaryCache(cache);
  // Raised last, after the cache is installed, because the check at the top returns on this flag
  // without taking the lock.
  gSupportReady.store(true);
  return true;
}

void ZeloISFRenderer::clearISFCacheWithReason(const char* reason) {
  // The same lock as set-up, so the cache and its folder cannot be rebuilt while they are being
  // taken down. It is not recursive: nothing that holds it may call this method or the set-up.
  std::lock_guard lock(gSupportMutex);
  const std::string path = cacheFolderPath();
  auto cacheClass = KitRegistry::shared().lookupAs<ShaderCacheClass>(kShaderCacheClass);
  if (cacheClass && cacheClass->respondsTo("setPrimaryCache:"))
    cacheClass->setPrimaryCache(nullptr);  // loads in flight keep theirs
  else
    LogPrintf("ZeloISFRenderer: the primary ISF cache cannot be reset (reason '%s')\n",
              reason ? reason : "(none)");
  // Dropped even if no folder path can be named or the removal fails, so the next load or prewarm
  // goes through the full set-up checks again.
  gSupportReady.store(false);
  if (path.empty()) return;
  struct stat st {};
  // A folder that does not exist is the normal case before first use and ends quietly. lstat looks
  // at the entry itself, so a symbolic link with no target still counts as present and goes on to
  // the removal.
  if (lstat(path.c_str(), &st) != 0) return;
  std::string why;
  if (!RemovePrivateFolder(path, &why))
    LogPrintf("ZeloISFRenderer: failed to remove ISF cache folder '%s' reason='%s' error='%s'\n",
              path.c_str(), reason ? reason : "(none)", why.empty() ? "(nil)" : why.c_str());
}

void ZeloISFRenderer::beginISFContentRescanWithReason(const char* reason) {
  // The clear comes before the new generation, so a slot that sees the changed number and reloads
  // does not meet the cache this rescan set out to drop.
  clearISFCacheWithReason(reason ? reason : "rescan");
  uint32_t current = gContentGeneration.load();
  // A failed exchange puts the latest value into current and the next one is worked out from that,
  // so rescans running together each count. 5 becomes 6, and 0xFFFFFFFF becomes 1, skipping 0.
  while (!gContentGeneration.compare_exchange_weak(current, current == 0xFFFFFFFFu ? 1u : current + 1u)) {
  }
}

uint32_t ZeloISFRenderer::isfContentGeneration() {
  return gContentGeneration.load();
}

// Stores the number as given, 0 included, and leaves the cache alone. Storing 0xFFFFFFFF lets a
// test reach the wrap with a single rescan.
void ZeloISFRenderer::setISFContentGenerationForTesting(uint32_t generation) {
  gContentGeneration.store(generation);
}

// Works without a renderer: the scratch scene goes away on return, and what stays behind is the
// entry in the primary cache. The catch at the end turns an exception from any step into false
// with a text.
bool ZeloISFRenderer::prewarmISFAtURL(const std::string& path, std::string* error) {
  try {
    if (path.empty()) return Fail("ISF prewarm URL is nil", error);
    std::string why;
    if (!initializeISFSupportWithError(&why)) {
      // The set-up has already logged its own failure, so the text is only passed on.
      if (error) *error = why;
      return false;
    }
    Kit kit;
    if (!LookUpKit(&kit, &why)) {
      if (error) *error = why;
      return false;
    }
    gpu::DevicePtr device;
    const FileSteps texts{"No Metal device during ISF prewarm", "ISF prewarm parse failed for ",
                          "ISF prewarm cache/compile failed for ",
                          "ZeloISFRenderer: prewarm transpiler logs dir = %s\n"};
    if (!DeviceDocumentAndCache(kit, path, texts, &device, &why)) return Fail(why, error);
    std::shared_ptr<Scene> scratch =
        kit.scene->respondsTo("sceneWithDevice:") ? kit.scene->sceneWithDevice(device) : nullptr;
    if (!scratch) return Fail("no ISF scene could be made for the prewarm of " + path, error);
    if (!scratch->respondsTo("loadURL:resetTimer:"))
      return Fail("the ISF scene cannot load " + path + " for the prewarm", error);
    scratch->loadURL(path, true);
    // A scene that cannot report compiler errors counts as a success here, as it does in a load.
    if (scratch->respondsTo("compilerError") && !scratch->compilerError().empty())
      return Fail("ISF prewarm compiler error for " + path + ": " + scratch->compilerError(), error);
    return true;
  } catch (...) {
    std::string name, reason;
    Describe(std::current_exception(), &name, &reason);
    return Fail("ISF prewarm exception for '" + path + "': " + name + " - " + reason, error);
  }
}

// The instance form of Fail: it also keeps the text for lastError, then logs and fills error the
// same way.
bool ZeloISFRenderer::fail(const std::string& text, std::string* error) {
  lastError_ = text;
  return Fail(text, error);
}

// A failure in the set-up, parse or cache steps leaves the earlier scene in use. Once those have
// passed, the old scene is released and a later failure leaves either no scene or, for a shader
// error, the new one.
bool ZeloISFRenderer::loadISFAtURL(const std::string& path, std::string* error) {
  lastError_.clear();
  try {
    if (path.empty()) return fail("ISF URL is nil", error);
    std::string why;
    if (!initializeISFSupportWithError(&why)) {
      lastError_ = why;
      if (error) *error = why;
      return false;
    }
    Kit kit;
    if (!LookUpKit(&kit, &why)) {
      lastError_ = why;
      if (error) *error = why;
      return false;
    }
    gpu::DevicePtr device;
    const FileSteps texts{"No Metal device after ISF support initialization", "ISF document could not parse ",
                          "ISF shader cache could not translate and compile ",
                          "ZeloISFRenderer: transpiler logs dir = %s\n"};
    if (!DeviceDocumentAndCache(kit, path, texts, &device, &why)) return fail(why, error);
    // The old scene is given up before the new one is made. The member is set again only after
    // loadURL returns, so an exception from it leaves no scene rather than a half-loaded one.
    scene_.reset();
    std::shared_ptr<Scene> scene =
        kit.scene->respondsTo("sceneWithDevice:") ? kit.scene->sceneWithDevice(device) : nullptr;
    if (!scene) return fail("no ISF scene could be made for " + path, error);
    if (scene->respondsTo("loadURL:resetTimer:"))
      scene->loadURL(path, true);
    else if (scene->respondsTo("loadURL:"))
      scene->loadURL(path, false);
    else
      return fail("the ISF scene cannot load " + path, error);
    // Stored before the compiler check, so a file with a shader error can still be asked for its
    // inputs and inspected.
    scene_ = scene;
    if (scene->respondsTo("compilerError") && !scene->compilerError().empty()) {
      lastError_ = "ISF compiler error: " + scene->compilerError();
      LogPrintf("ZeloISFRenderer: compiler error = %s\n", scene->compilerError().c_str());
      if (error) *error = lastError_;
      return false;
    }
    // Reached only on full success. After a shader error url still names the earlier file although
    // the scene is already the new one.
    url_ = path;
    return true;
  } catch (...) {
    std::string name, reason;
    Describe(std::current_exception(), &name, &reason);
    return fail("ISF load exception for '" + path + "': " + name + " - " + reason, error);
  }
}

std::optional<std::vector<InputDescription>> ZeloISFRenderer::inputs() const {
  // No value also covers a scene that cannot list its inputs, which keeps both cases apart from a
  // scene that answers with an empty list.
  if (!scene_ || !scene_->respondsTo("inputs")) return std::nullopt;
  return scene_->inputs();
}

// The last step of every setter. It does not clear lastError, as the public setters have done so
// on their way here. True means that the value was handed to the scene; whether an input of that
// name exists is not checked.
bool ZeloISFRenderer::setValue(const std::shared_ptr<SceneValue>& value, const std::string& inputName,
                               std::string* error) {
  if (!scene_) return fail("No ISF scene loaded", error);
  if (!value) return fail("Scene value is nil", error);
  if (inputName.empty()) return fail("Input name is nil/empty", error);
  if (!scene_->respondsTo("setValue:forInputNamed:"))
    return fail("the ISF scene cannot set input values", error);
  scene_->setValue(value, inputName);
  return true;
}

// Shared by the float, bool and long setters. The maker is found by name, and its declared
// argument type, not the setter's own type, decides how the holder's bytes are read. The scene is
// checked only at the end, in setValue.
bool ZeloISFRenderer::setScalar(const char* makerName, const void* holder, size_t holderBytes,
                                const std::string& inputName, std::string* error) {
  lastError_.clear();
  std::string why;
  auto values = KitClassNamed<SceneValueClass>(kSceneValueClass, &why);
  if (!values) return fail(why, error);
  const ValueMaker* maker = values->respondsTo(makerName) ? values->maker(makerName) : nullptr;
  if (!maker) return fail(std::string("the ISF scene value class has no maker ") + makerName, error);
  // A maker without a call or a declared type is refused, because the bytes to pass could not be
  // worked out.
  if (!maker->make) return fail(std::string("the ISF maker ") + makerName + " has no signature", error);
  if (maker->argumentType.empty())
    return fail(std::string("the ISF maker ") + makerName + " declares no argument type", error);
  // The argument in the maker's declared type, read from the setter's value
  // (little-endian); a type wider than the value takes only its bytes.
  alignas(8) uint8_t argument[8] = {};
  const std::string& type = maker->argumentType;
  // Never reads past the holder, and bytes not copied stay zero. For setBool(true) with a 64-bit
  // maker, min(8, 4) copies 01 00 00 00 and the other four bytes are 0, so the argument is 1.
  auto take = [&](size_t bytes) { std::memcpy(argument, holder, std::min(bytes, holderBytes)); };
  if (type == kTypeFloat) {
    take(4);
  } else if (type == kTypeDouble) {
    // A float's four bytes are not a valid double, so the value is read as a float and widened:
    // 0.5f from setFloat arrives as the double 0.5.
    float f = 0;
    std::memcpy(&f, holder, std::min<size_t>(4, holderBytes));
    const double d = f;
    std::memcpy(argument, &d, sizeof d);
  } else if (type == kTypeChar) {
    take(1);
  } else if (type == kTypeBool) {
    // Tested against zero instead of copied, because a bool object may hold only 0 or 1.
    const bool b = static_cast<const uint8_t*>(holder)[0] != 0;
    std::memcpy(argument, &b, sizeof b);
  } else if (type == kTypeInt64) {
    take(8);
  } else if (type == kTypeInt32) {
    take(4);
  } else {
    // An unlisted type is refused rather than passed as raw bytes that the maker would misread.
    return fail("the ISF maker " + std::string(makerName) + " takes type '" + type +
                    "', which this setter cannot give",
                error);
  }
  std::shared_ptr<SceneValue> value = maker->make(argument);
  if (!value) return fail(std::string("the ISF maker ") + makerName + " made no value", error);
  return setValue(value, inputName, error);
}

bool ZeloISFRenderer::setFloat(float value, const std::string& inputName, std::string* error) {
  return setScalar("valueWithFloat:", &value, sizeof value, inputName, error);
}

bool ZeloISFRenderer::setBool(bool value, const std::string& inputName, std::string* error) {
  // Widened to four bytes so that a 32-bit maker gets a whole 0 or 1, while a char or bool maker
  // reads the low byte, which holds the same value.
  const int32_t held = value ? 1 : 0;
  return setScalar("valueWithBool:", &held, sizeof held, inputName, error);
}

bool ZeloISFRenderer::setLong(int64_t value, const std::string& inputName, std::string* error) {
  // A maker that declares a 32-bit argument gets the low four bytes, so with such a kit the value
  // has to fit in 32 bits.
  return setScalar("valueWithLong:", &value, sizeof value, inputName, error);
}

bool ZeloISFRenderer::setPoint2DWithX(float x, float y, const std::string& inputName, std::string* error) {
  lastError_.clear();
  std::string why;
  auto values = KitClassNamed<SceneValueClass>(kSceneValueClass, &why);
  if (!values) return fail(why, error);
  const ValueMaker* maker =
      values->respondsTo("valueWithPoint:") ? values->maker("valueWithPoint:") : nullptr;
  if (!maker || !maker->make) return fail("the ISF scene value class has no maker valueWithPoint:", error);
  // The maker reads its argument through an untyped pointer, so the declared type is the only
  // guard against it reading a different layout.
  if (maker->argumentType != kTypePoint)
    return fail(
        "the ISF maker valueWithPoint: takes type '" + maker->argumentType + "', not a point of two doubles",
        error);
  // The floats are widened to doubles to match the declared point. The array's address is the
  // address of the argument itself, so it is passed directly.
  const double point[2] = {x, y};
  std::shared_ptr<SceneValue> value = maker->make(point);
  if (!value) return fail("the ISF maker valueWithPoint: made no value", error);
  return setValue(value, inputName, error);
}

bool ZeloISFRenderer::setColorWithRed(float r, float g, float b, float a, const std::string& inputName,
                                      std::string* error) {
  lastError_.clear();
  std::string why;
  auto values = KitClassNamed<SceneValueClass>(kSceneValueClass, &why);
  if (!values) return fail(why, error);
  const char* name = "valueWithColorComponents:";
  const ValueMaker* maker = values->respondsTo(name) ? values->maker(name) : nullptr;
  if (!maker || !maker->make)
    return fail(std::string("the ISF scene value class has no maker ") + name, error);
  if (maker->argumentType != kTypeDoublePointer)
    return fail(std::string("the ISF maker ") + name + " takes type '" + maker->argumentType +
                    "', not a pointer to doubles",
                error);
  const double rgba[4] = {r, g, b, a};
  const double* components = rgba;
  // make takes the address of the argument, and here the argument is itself a pointer, hence the
  // extra level: passing rgba directly would have the red component's bytes read as an address.
  // The order is red, green, blue, alpha.
  std::shared_ptr<SceneValue> value = maker->make(&components);
  if (!value) return fail(std::string("the ISF maker ") + name + " made no value", error);
  return setValue(value, inputName, error);
}

bool ZeloISFRenderer::setMTLTexture(const gpu::TexturePtr& texture, const std::string& inputName,
                                    std::string* error) {
  lastError_.clear();
  // These repeat the checks in setValue so that a call bound to fail does not first wrap a texture
  // in the pool.
  if (!scene_) return fail("No ISF scene loaded", error);
  if (!texture) return fail("Texture is nil", error);
  if (inputName.empty()) return fail("Input name is nil/empty", error);
  std::string why;
  auto poolClass = KitClassNamed<TexturePoolClass>(kTexturePoolClass, &why);
  if (!poolClass) return fail(why, error);
  // The set-up run by the load put this pool in place, and a cache clear leaves it there, so
  // textures can still be set after a rescan.
  std::shared_ptr<TexturePool> pool = poolClass->respondsTo("globalPool") ? poolClass->globalPool() : nullptr;
  if (!pool) return fail("the ISF texture pool has no global pool", error);
  if (!pool->respondsTo("wrapTexture:")) return fail("the ISF texture pool cannot wrap textures", error);
  std::shared_ptr<PoolImage> image = pool->wrapTexture(texture);
  if (!image) return fail("the ISF texture pool did not wrap the texture", error);
  auto values = KitClassNamed<SceneValueClass>(kSceneValueClass, &why);
  if (!values) return fail(why, error);
  const ValueMaker* maker =
      values->respondsTo("valueWithImage:") ? values->maker("valueWithImage:") : nullptr;
  if (!maker || !maker->make || maker->argumentType != kTypeObject)
    return fail("the ISF scene value class has no texture maker valueWithImage:", error);
  // The maker's argument is an object pointer, so its address is passed, as with the color
  // components. The local image reference keeps the object alive until this method returns.
  const PoolImage* object = image.get();
  std::shared_ptr<SceneValue> value = maker->make(&object);
  if (!value) return fail("the ISF maker valueWithImage: made no value", error);
  return setValue(value, inputName, error);
}

// Width and height go to the scene unchecked. Each failure return uses the comma operator to
// record the text and answer null, and exceptions from the scene end the same way.
std::shared_ptr<RenderResult> ZeloISFRenderer::renderToTextureSized(
    int width, int height, const gpu::CommandBufferPtr& commandBuffer, std::string* error) {
  lastError_.clear();
  try {
    if (!scene_) return fail("No ISF scene loaded", error), nullptr;
    if (!commandBuffer) return fail("Command buffer is nil", error), nullptr;
    if (!scene_->respondsTo("createAndRenderToTextureSized:inCommandBuffer:"))
      return fail("the ISF scene cannot render into a texture", error), nullptr;
    std::shared_ptr<RenderResult> result = scene_->createAndRenderToTexture(width, height, commandBuffer);
    if (!result) {
      // A null result may stem from a shader error kept since the load, because such a scene stays
      // loaded; its compiler text is added when there is one.
      const std::string compiler = scene_->respondsTo("compilerError") ? scene_->compilerError() : "";
      return fail(compiler.empty() ? "ISF render returned nil"
                                   : "ISF render returned nil, compilerError: " + compiler,
                  error),
             nullptr;
    }
    return result;
  } catch (...) {
    std::string name, reason;
    Describe(std::current_exception(), &name, &reason);
    return fail("ISF render exception: " + name + " - " + reason, error), nullptr;
  }
}

gpu::TexturePtr ZeloISFRenderer::renderMTLTextureSized(int width, int height,
                                                       const gpu::CommandBufferPtr& commandBuffer,
                                                       std::string* error) {
  std::shared_ptr<RenderResult> result = renderToTextureSized(width, height, commandBuffer, error);
  // The failure is already recorded and logged by renderToTextureSized, so null is passed on
  // without another text.
  if (!result) return nullptr;
  // Worked out before the checks because both failure texts below name the class of the result.
  const std::string kind = Demangled(typeid(*result).name());
  if (!result->respondsTo("texture"))
    return fail("ISF render object has no texture selector, class=" + kind, error), nullptr;
  if (!result->texture()) return fail("ISF render object texture is nil, class=" + kind, error), nullptr;
  return result->texture();
}

}  // namespace zelo
