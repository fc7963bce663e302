/*
 * Turns ISF files into linked GL programs and draws them into textures. A scene's loadURL finds
 * the primary shader cache through the class registry; the cache reads the document, translates
 * its GLSL, builds the program on the GPU thread and keeps it in memory and, when it has a folder,
 * on disk. Rendering picks the textures and copies the input values on the calling thread, and
 * leaves the GL calls to a closure in the command buffer. The pool, cache and render properties
 * that scenes share hang off the registered classes, and a scene that finds no pool or cache makes
 * a temporary one.
 */
#include "platform/isf/ISFKit.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/AtomicFile.h"
#include "core/ImageLoading.h"
#include "core/LogPrintf.h"
#include "platform/gpu/GLHeaders.h"
#include "platform/isf/ISFTranslate.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zelo::isf {

namespace {

// Counts stages handed to the compiler, failed ones included. A program built from source adds 2
// when its vertex stage compiles, and one loaded from a driver binary adds 0, so the count shows
// whether a cache hit avoided compiling.
std::atomic<uint64_t> gCompiles{0};

// Read from the steady clock, so a change of the system time does not make TIME jump. The value
// has no meaning as a date; use differences between two calls.
double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Takes each byte as unsigned, xors it in and multiplies, letting the 64-bit product wrap. The
// result names the cache files on disk, so a change to either constant leaves the entries already
// written unfound.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// GPU thread: compiles one stage; 0 with the driver's message in log.
GLuint CompileStage(GLenum kind, const std::string& source, std::string* log) {
  GLuint s = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  gCompiles.fetch_add(1);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &length);
    // The length GL reports includes the ending null. At least one byte is kept, so that with a
    // length of 0 the strlen below still finds an end and the fallback message is used.
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(s, length, nullptr, text.data());
    // The string is cut at the null before trimming; otherwise back() would see the null, which is
    // not a space, and the driver's trailing newline would stay.
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    *log = text.empty() ? "the shader does not compile" : text;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Must run on the GPU thread while the program still exists, so BuildProgram calls it before
// deleting a program that failed to link.
std::string ProgramLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
  glGetProgramInfoLog(program, length, nullptr, text.data());
  text.resize(std::strlen(text.c_str()));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text.empty() ? "the program does not link" : text;
}

// GPU thread: uniform locations and texture units of a linked program.
void ReadLocations(Program& p, const Document& d) {
  // GL gives location -1 for a uniform that the linked program does not use. The -1 is stored as
  // it is, and rendering skips negative locations.
  p.time = glGetUniformLocation(p.name, "TIME");
  p.timeDelta = glGetUniformLocation(p.name, "TIMEDELTA");
  p.renderSize = glGetUniformLocation(p.name, "RENDERSIZE");
  p.passIndex = glGetUniformLocation(p.name, "PASSINDEX");
  p.frameIndex = glGetUniformLocation(p.name, "FRAMEINDEX");
  p.date = glGetUniformLocation(p.name, "DATE");
  // Texture units are handed out from 0 in the order image inputs, imported images, pass targets,
  // and a sampler the program does not use takes none. With image input a, imported b and target
  // c, the units are 0, 1 and 2; if the shader does not use b, c gets 1.
  int unit = 0;
  auto sampler = [&](const std::string& name) {
    const int loc = glGetUniformLocation(p.name, name.c_str());
    if (loc < 0 || p.samplers.contains(name)) return;
    // The unit is stored in the program itself, so it is set once here and rendering just binds
    // textures to the units recorded in samplers.
    glProgramUniform1i(p.name, loc, unit);
    p.samplers[name] = unit++;
  };
  for (const InputDescription& in : d.inputs()) {
    if (in.type == InputType::Image)
      sampler(in.name);
    else
      p.inputs[in.name] = glGetUniformLocation(p.name, in.name.c_str());
  }
  for (const ImportedImage& im : d.imported()) sampler(im.name);
  for (const PassDescription& pass : d.passes())
    if (!pass.target.empty()) sampler(pass.target);
}

// What a build hands back: either a program, or no program and the reason in error. The binary is
// filled when the program was compiled from source, the caller asked for it and the driver can
// supply one; it stays empty after a load from a given binary.
struct Built {
  std::shared_ptr<Program> program;
  std::string error;
  std::vector<uint8_t> binary;
  uint32_t binaryFormat = 0;
};

// Compiles and links source on the device's GPU thread (or loads the
// driver's binary when one is given and still loads).
Built BuildProgram(const gpu::DevicePtr& device, const Document& d, const std::string& source,
                   const std::vector<uint8_t>* binary, uint32_t binaryFormat, bool wantBinary) {
  Built b;
  // The closure fills b by reference and b is returned right after, so this depends on the call
  // waiting until the closure has run.
  device->runOnGPUThread([&] {
    GLuint program = glCreateProgram();
    bool linked = false;
    // A driver may refuse a binary, for example one made by another driver version. That shows up
    // as a link status of 0, not as an error to the caller: the same program object then goes
    // through the source path below.
    if (binary && !binary->empty()) {
      glProgramBinary(program, binaryFormat, binary->data(), static_cast<GLsizei>(binary->size()));
      GLint ok = 0;
      glGetProgramiv(program, GL_LINK_STATUS, &ok);
      linked = ok != 0;
    }
    if (!linked) {
      std::string log;
      const GLuint vs = CompileStage(GL_VERTEX_SHADER, VertexSource(), &log);
      // The fragment stage is compiled only after the vertex stage succeeded, so log holds the
      // message of the stage that failed first. Inside this closure fs is a shader name and hides
      // the filesystem alias.
      const GLuint fs = vs ? CompileStage(GL_FRAGMENT_SHADER, source, &log) : 0;
      if (vs && fs) {
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        // The hint takes effect at the next link, so it has to be set before glLinkProgram for the
        // binary to be fetched further down.
        if (wantBinary) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        linked = ok != 0;
        if (!linked) log = ProgramLog(program);
        // A shader that is still attached is only marked for deletion. Detaching first lets the
        // glDeleteShader calls below free it at once instead of with the program.
        glDetachShader(program, vs);
        glDetachShader(program, fs);
      }
      if (vs) glDeleteShader(vs);
      if (fs) glDeleteShader(fs);
      if (!linked) {
        b.error = log;
        glDeleteProgram(program);
        return;
      }
      // A driver may support no binary formats at all. The binary then stays empty, and the cache
      // stores just the translated source.
      GLint formats = 0;
      glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
      if (wantBinary && formats > 0) {
        GLint length = 0;
        glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
        if (length > 0) {
          b.binary.resize(static_cast<size_t>(length));
          GLenum format = 0;
          glGetProgramBinary(program, length, nullptr, &format, b.binary.data());
          b.binaryFormat = format;
        }
      }
    }
    auto p = std::make_shared<Program>();
    // The program keeps its device, because its destructor needs the device's GPU thread to delete
    // the GL object.
    p->device = device;
    p->name = program;
    // Asks GL for locations and sets sampler units, so it has to stay inside the closure on the
    // GPU thread.
    ReadLocations(*p, d);
    b.program = std::move(p);
  });
  return b;
}

}  // namespace

// Comparing the count before and after a load tells whether that load compiled anything, provided
// no other thread builds programs meanwhile.
uint64_t CompileCount() {
  return gCompiles.load();
}

// ---- registry

KitRegistry& KitRegistry::shared() {
  // Allocated once and not deleted, so the registry stays usable while other static objects are
  // being destroyed at exit.
  static auto* registry = new KitRegistry;
  return *registry;
}

// Replaces a class already registered under the same name and ignores null. The std::move below
// does not empty kitClass before name() is read: the pointer is moved inside the assignment, after
// the map slot has been found.
void KitRegistry::registerClass(std::shared_ptr<KitClass> kitClass) {
  if (!kitClass) return;
  std::lock_guard lock(mutex_);
  classes_[kitClass->name()] = std::move(kitClass);
}

void KitRegistry::removeClass(const std::string& name) {
  std::lock_guard lock(mutex_);
  classes_.erase(name);
}

// Hands out shared ownership, so a class that is removed or replaced meanwhile stays alive for the
// caller that looked it up.
std::shared_ptr<KitClass> KitRegistry::lookup(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second;
}

void RegisterISFKit() {
  // The process-wide objects live in the classes, so the kit's own classes
  // are made once and registered again as they are.
  static const auto properties = std::make_shared<RenderPropertiesClass>();
  static const auto pool = std::make_shared<TexturePoolClass>();
  static const auto cache = std::make_shared<ShaderCacheClass>();
  static const auto document = std::make_shared<DocumentClass>();
  static const auto scene = std::make_shared<SceneClass>();
  static const auto value = std::make_shared<SceneValueClass>();
  KitRegistry& r = KitRegistry::shared();
  // Calling this again puts the kit's own classes back over replacements under the same names,
  // with the global pool and primary cache they already held.
  for (const std::shared_ptr<KitClass>& c :
       std::initializer_list<std::shared_ptr<KitClass>>{properties, pool, cache, document, scene, value})
    r.registerClass(c);
}

// ---- render properties

RenderProperties::RenderProperties() : Responder({"device", "renderQueue", "configureWithDevice:"}) {}

gpu::DevicePtr RenderProperties::device() const {
  std::lock_guard lock(mutex_);
  return device_;
}

gpu::CommandQueuePtr RenderProperties::renderQueue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

std::string RenderProperties::renderer() const {
  std::lock_guard lock(mutex_);
  return renderer_;
}

// The queue is made and the renderer name read before the lock is taken, so the getters are not
// blocked by GPU thread work. All three fields then change under one lock. A null device clears
// the queue and the renderer name too.
void RenderProperties::configureWithDevice(const gpu::DevicePtr& device) {
  std::string renderer;
  gpu::CommandQueuePtr queue;
  if (device) {
    queue = device->newCommandQueue();
    device->runOnGPUThread([&] {
      const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      // glGetString can return null, and building a string from null is undefined, so that case
      // becomes an empty name.
      renderer = text ? text : "";
    });
  }
  std::lock_guard lock(mutex_);
  device_ = device;
  queue_ = std::move(queue);
  renderer_ = std::move(renderer);
}

RenderPropertiesClass::RenderPropertiesClass() : KitClass(kRenderPropertiesClass, {"globalProperties"}) {}

// Held in a function static and not in the class object, so every RenderPropertiesClass returns
// the same properties. The renderer name in them is part of the shader cache key.
std::shared_ptr<RenderProperties> RenderPropertiesClass::globalProperties() const {
  static const auto global = std::make_shared<RenderProperties>();
  return global;
}

// ---- texture pool

TexturePool::TexturePool(gpu::DevicePtr device)
    : Responder({"wrapTexture:", "target"}), device_(std::move(device)) {}

std::shared_ptr<PoolImage> TexturePool::wrapTexture(const gpu::TexturePtr& texture) const {
  return texture ? std::make_shared<PoolImage>(texture) : nullptr;
}

// Gives out a free texture of exactly this size and format, or makes a new one. With a free
// 640x360 texture in the pool, a request for 1280x720 drops it and creates the larger one;
// textures still in use stay listed. A reused texture keeps its old picture, since nothing here
// clears it, so the caller has to draw over all of it. The use counts can be relied on because the
// pool's references are copied out under this lock.
gpu::TexturePtr TexturePool::target(int width, int height, uint32_t format) {
  std::lock_guard lock(mutex_);
  // A texture only the pool holds is free: no result, scene or command buffer has it.
  for (const gpu::TexturePtr& t : textures_)
    if (t.use_count() == 1 && t->width() == width && t->height() == height && t->pixelFormat() == format)
      return t;
  // Free ones of other sizes go, so a pool of changing sizes stays small.
  std::erase_if(textures_, [](const gpu::TexturePtr& t) { return t.use_count() == 1; });
  if (!device_) return nullptr;
  gpu::TexturePtr t = device_->newTexture(
      {format, width, height, gpu::kUsageShaderRead | gpu::kUsageShaderWrite | gpu::kUsageRenderTarget});
  if (t) {
    t->setLabel("ISF target");
    textures_.push_back(t);
  }
  return t;
}

TexturePoolClass::TexturePoolClass()
    : KitClass(kTexturePoolClass, {"globalPool", "setGlobalPool:", "poolWithDevice:"}) {}

// Null until a pool is set. A scene that finds none, or one for another device, draws with a
// temporary pool of its own, and no texture is reused between frames.
std::shared_ptr<TexturePool> TexturePoolClass::globalPool() const {
  std::lock_guard lock(mutex_);
  return global_;
}

void TexturePoolClass::setGlobalPool(std::shared_ptr<TexturePool> pool) {
  std::lock_guard lock(mutex_);
  global_ = std::move(pool);
}

std::shared_ptr<TexturePool> TexturePoolClass::poolWithDevice(const gpu::DevicePtr& device) const {
  return device ? std::make_shared<TexturePool>(device) : nullptr;
}

// ---- programs and the cache

Program::~Program() {
  // The last reference can go on any thread, but GL objects are deleted on the GPU thread. The
  // name is copied because this object is gone by the time the posted closure runs.
  if (!device || !name) return;
  const unsigned n = name;
  device->postOnGPUThread([n] { glDeleteProgram(n); });
}

ShaderCache::ShaderCache(std::string folder)
    : Responder({"cachedShaderForPath:device:hint:logToDisk:", "translationLogFolder"}),
      folder_(std::move(folder)) {}

// An empty folder means a cache in memory only; the log folder is then empty as well, and
// logFailure does nothing.
std::string ShaderCache::translationLogFolder() const {
  return folder_.empty() ? std::string() : (fs::path(folder_) / "TranslationLogs").string();
}

// The log is named after the file without folder or extension: /a/wave.fs and /b/wave.fs both
// write wave.log, and the newer failure replaces the older. Errors are ignored, because the caller
// already returns the reason to its own caller.
void ShaderCache::logFailure(const std::string& path, const std::string& text) const {
  const std::string logs = translationLogFolder();
  if (logs.empty()) return;
  std::error_code ec;
  fs::create_directory(logs, ec);
  const std::string file = (fs::path(logs) / (fs::path(path).stem().string() + ".log")).string();
  const std::string line = path + ": " + text + "\n";
  writeFileAtomically(file, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
}

std::shared_ptr<CachedShader> ShaderCache::cachedShader(const std::string& path, const gpu::DevicePtr& device,
                                                        const std::string& renderer, int /*hint*/,
                                                        bool logToDisk, std::string* error) {
  // Only regular files pass, so a folder or a missing path ends here before anything is read. Size
  // and time from this call go into the key, so an edited file is looked up afresh.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "no such file";
    return nullptr;
  }
  // Whole nanoseconds, so that two saves within one second still differ: 2 s and 5 ns give
  // 2000000005.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // The newlines keep neighbouring numbers apart; without them size 12 with time 3 would read the
  // same as size 1 with time 23. The renderer is included because driver binaries depend on it.
  const std::string key =
      path + "\n" + std::to_string(st.st_size) + "\n" + std::to_string(mtime) + "\n" + renderer;
  {
    // The lock covers the lookup and not the build, so a slow compile does not hold up other
    // files. Two threads may therefore build the same file at once, which the emplace at the end
    // settles.
    std::lock_guard lock(mutex_);
    if (auto it = memory_.find(key); it != memory_.end()) return it->second;
  }
  std::string why;
  // A document that does not parse is not remembered: each later call reads the file again and
  // reports the reason again.
  auto document = Document::fromFile(path, &why);
  if (!document) {
    if (logToDisk) logFailure(path, why);
    if (error) *error = why;
    return nullptr;
  }
  auto shader = std::make_shared<CachedShader>();
  shader->document = document;

  // The folder's entry, when it is this file as it is now on this renderer.
  char stem[24];
  // The hash merely picks the file names. Since two keys could share a hash, the entry also
  // records path, size, time and renderer, and these are compared before it is used. Sixteen hex
  // digits and the null take 17 of the 24 bytes.
  std::snprintf(stem, sizeof stem, "%016llx", static_cast<unsigned long long>(Fnv1a(key)));
  const fs::path entryFile = folder_.empty() ? fs::path() : fs::path(folder_) / (std::string(stem) + ".json");
  const fs::path binaryFile = folder_.empty() ? fs::path() : fs::path(folder_) / (std::string(stem) + ".bin");
  std::vector<uint8_t> binary;
  uint32_t binaryFormat = 0;
  if (!folder_.empty()) {
    if (auto bytes = readFileBytes(entryFile)) {
      // The last argument turns exceptions off for the parse: damaged text gives a discarded
      // value, which is not an object, so the entry counts as absent.
      const json entry = json::parse(bytes->begin(), bytes->end(), nullptr, false);
      if (entry.is_object() && entry.value("path", "") == path &&
          entry.value("size", int64_t(-1)) == st.st_size && entry.value("mtime", int64_t(-1)) == mtime &&
          entry.value("renderer", "") == renderer && entry.contains("source") &&
          entry["source"].is_string()) {
        shader->source = entry["source"].get<std::string>();
        // A format of 0 marks an entry stored without a binary. When the binary file cannot be
        // read, binary stays empty and the program is compiled from the stored source.
        binaryFormat = entry.value("binaryFormat", 0u);
        if (binaryFormat)
          if (auto b = readFileBytes(binaryFile)) binary = std::move(*b);
      }
    }
  }
  // An entry whose source is empty counts as no entry, so the document is translated again.
  const bool fromFolder = !shader->source.empty();
  if (!fromFolder) {
    shader->source = TranslateFragment(*document, &why);
    if (shader->source.empty()) {
      if (logToDisk) logFailure(path, why);
      if (error) *error = why;
      return nullptr;
    }
  }
  // The binary is asked for only when there is a folder to keep it in.
  Built built = BuildProgram(device, *document, shader->source, binary.empty() ? nullptr : &binary,
                             binaryFormat, !folder_.empty());
  shader->program = std::move(built.program);
  // A shader that fails to compile or link is still returned and kept in memory with its message,
  // so loading the unchanged file again does not compile it again. It is not written to the
  // folder, because it has no program.
  shader->compilerError = std::move(built.error);
  // Writes when the source is newly translated, or when a stored entry had to be compiled and gave
  // a new binary, as after the driver refused the old one. A program loaded from its stored binary
  // brings no new one, so nothing is rewritten.
  if (!folder_.empty() && shader->program && (!fromFolder || !built.binary.empty())) {
    json entry = {{"path", path},
                  {"size", static_cast<int64_t>(st.st_size)},
                  {"mtime", mtime},
                  {"renderer", renderer},
                  {"source", shader->source},
                  {"binaryFormat", built.binary.empty() ? 0u : built.binaryFormat}};
    const std::string text = entry.dump();
    std::string writeError;
    // The binary goes out before the entry that names its format, so a new entry does not appear
    // ahead of its binary. A failed write is logged and nothing more: the shader in memory is
    // complete without the files.
    if (!built.binary.empty() && !writeFileAtomically(binaryFile, built.binary, &writeError))
      LogPrintf("ISF cache: %s not written: %s\n", binaryFile.c_str(), writeError.c_str());
    if (!writeFileAtomically(entryFile, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             &writeError))
      LogPrintf("ISF cache: %s not written: %s\n", entryFile.c_str(), writeError.c_str());
  }
  std::lock_guard lock(mutex_);
  // If another thread stored the same key meanwhile, emplace keeps that one and both callers share
  // it. The shader built here is then dropped, and its program's destructor deletes the GL object.
  return memory_.emplace(key, shader).first->second;
}

ShaderCacheClass::ShaderCacheClass()
    : KitClass(kShaderCacheClass, {"primaryCache", "setPrimaryCache:", "cacheWithFolder:"}) {}

std::shared_ptr<ShaderCache> ShaderCacheClass::primaryCache() const {
  std::lock_guard lock(mutex_);
  return primary_;
}

// Scenes ask for the primary cache on each loadURL, so a new one applies from the next load;
// shaders already loaded stay with their scenes.
void ShaderCacheClass::setPrimaryCache(std::shared_ptr<ShaderCache> cache) {
  std::lock_guard lock(mutex_);
  primary_ = std::move(cache);
}

// The folder has to exist already: it is not created here, and an empty, missing or unreadable
// path gives null.
std::shared_ptr<ShaderCache> ShaderCacheClass::cacheWithFolder(const std::string& folder) const {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return nullptr;
  return std::make_shared<ShaderCache>(folder);
}

// ---- documents

DocumentClass::DocumentClass() : KitClass(kDocumentClass, {"documentWithPath:"}) {}

std::shared_ptr<const Document> DocumentClass::documentWithPath(const std::string& path,
                                                                std::string* error) const {
  return Document::fromFile(path, error);
}

// ---- scene values

std::shared_ptr<SceneValue> SceneValue::number(Kind kind, double v) {
  auto s = std::make_shared<SceneValue>();
  s->kind_ = kind;
  s->v_[0] = v;
  // Converting a double outside the int64 range is undefined, so the value is clamped first;
  // 9.2e18 lies just under the limit of about 9.223e18. 3.7 gives 3, 1e19 gives
  // 9200000000000000000, and NaN or infinity gives 0.
  s->longValue_ = std::isfinite(v) ? static_cast<int64_t>(std::clamp(v, -9.2e18, 9.2e18)) : 0;
  return s;
}

std::shared_ptr<SceneValue> SceneValue::point(double x, double y) {
  auto s = std::make_shared<SceneValue>();
  s->kind_ = Kind::Point;
  s->v_ = {x, y, 0, 0};
  return s;
}

// Reads four doubles from the pointer without a check, so the caller must supply all four. They
// are copied, and the array may go away afterwards.
std::shared_ptr<SceneValue> SceneValue::colour(const double rgba[4]) {
  auto s = std::make_shared<SceneValue>();
  s->kind_ = Kind::Colour;
  s->v_ = {rgba[0], rgba[1], rgba[2], rgba[3]};
  return s;
}

std::shared_ptr<SceneValue> SceneValue::image(std::shared_ptr<PoolImage> image) {
  if (!image) return nullptr;
  auto s = std::make_shared<SceneValue>();
  s->kind_ = Kind::Image;
  s->image_ = std::move(image);
  return s;
}

SceneValueClass::SceneValueClass()
    : KitClass(kSceneValueClass, {"valueWithFloat:", "valueWithBool:", "valueWithLong:", "valueWithPoint:",
                                  "valueWithColorComponents:", "valueWithImage:"}) {
  // Each maker pairs an argument type with a function that gets the address of the raw argument.
  // The bytes are copied out with memcpy, so the address needs no particular alignment. The caller
  // must pass an argument of the stated type, since the function cannot check it.
  makers_["valueWithFloat:"] = {kTypeDouble, [](const void* a) {
                                  double v;
                                  std::memcpy(&v, a, sizeof v);
                                  return SceneValue::number(SceneValue::Kind::Float, v);
                                }};
  makers_["valueWithBool:"] = {kTypeBool, [](const void* a) {
                                 bool v;
                                 std::memcpy(&v, a, sizeof v);
                                 return SceneValue::number(SceneValue::Kind::Bool, v ? 1 : 0);
                               }};
  makers_["valueWithLong:"] = {kTypeInt64, [](const void* a) {
                                 int64_t v;
                                 std::memcpy(&v, a, sizeof v);
                                 auto s = SceneValue::number(SceneValue::Kind::Long, static_cast<double>(v));
                                 return s;
                               }};
  makers_["valueWithPoint:"] = {kTypePoint, [](const void* a) {
                                  double p[2];
                                  std::memcpy(p, a, sizeof p);
                                  return SceneValue::point(p[0], p[1]);
                                }};
  // The argument is itself a pointer, so a is the address of that pointer and the first copy
  // yields the array's address. Null gives no value.
  makers_["valueWithColorComponents:"] = {kTypeDoublePointer, [](const void* a) {
                                            const double* c;
                                            std::memcpy(&c, a, sizeof c);
                                            return c ? SceneValue::colour(c) : nullptr;
                                          }};
  // The raw pointer carries no ownership, so the image object is copied and the value holds its
  // own. The pointer must really point at a PoolImage; null gives no value.
  makers_["valueWithImage:"] = {kTypeObject, [](const void* a) {
                                  const PoolImage* image;
                                  std::memcpy(&image, a, sizeof image);
                                  return image ? SceneValue::image(std::make_shared<PoolImage>(*image))
                                               : nullptr;
                                }};
}

// The result points into the table: it stays valid until removeMaker erases that name, and
// setMaker on the same name changes what it points at. No lock is taken here or in setMaker and
// removeMaker.
const ValueMaker* SceneValueClass::maker(std::string_view name) const {
  const auto it = makers_.find(name);
  return it == makers_.end() ? nullptr : &it->second;
}

void SceneValueClass::setMaker(const std::string& name, ValueMaker maker) {
  makers_[name] = std::move(maker);
}

void SceneValueClass::removeMaker(const std::string& name) {
  makers_.erase(name);
  removeOperation(name);
}

// ---- scenes

RenderResult::RenderResult(gpu::TexturePtr texture) : Responder({"texture"}), texture_(std::move(texture)) {}

// A pair of textures, because GL does not define the result of sampling the texture being drawn
// into. A pass reads front, which holds the previous picture, while it draws into back; then the
// two swap.
struct Scene::Target {
  gpu::TexturePtr front, back;  // front: the last drawn; back: the next pass draws here
  bool persistent = false;
  bool fresh = true;  // new textures: cleared before their first use
};

// GPU thread only: the scene's vertex array and a framebuffer per target
// texture it draws into, kept while the texture lives.
struct SceneGL {
  gpu::DevicePtr device;
  GLuint vao = 0;
  std::map<uint64_t, std::pair<GLuint, std::weak_ptr<gpu::MtlTexture>>> framebuffers;  // by texture serial

  // First drops the framebuffers of textures that no longer exist, then finds or makes the one for
  // t. The key is the serial and not the GL name, because GL may give the name of a deleted
  // texture to a new one.
  GLuint framebufferFor(const gpu::TexturePtr& t) {
    for (auto it = framebuffers.begin(); it != framebuffers.end();) {
      if (it->second.second.expired()) {
        glDeleteFramebuffers(1, &it->second.first);
        it = framebuffers.erase(it);
      } else {
        ++it;
      }
    }
    // A new entry starts with framebuffer 0 and an empty weak pointer. The pointer is set in the
    // same call, or the next sweep would take the entry for a dead texture.
    auto& entry = framebuffers[t->serial()];
    if (!entry.first) {
      glCreateFramebuffers(1, &entry.first);
      glNamedFramebufferTexture(entry.first, GL_COLOR_ATTACHMENT0, t->name(), 0);
      entry.second = t;
    }
    return entry.first;
  }
  // Runs when both the scene and the last command closure holding this object have let go, on
  // whichever thread that happens. The names are therefore copied and deleted on the GPU thread.
  ~SceneGL() {
    if (!device) return;
    std::vector<GLuint> fbos;
    for (const auto& [serial, entry] : framebuffers) fbos.push_back(entry.first);
    const GLuint v = vao;
    device->postOnGPUThread([v, fbos] {
      if (v) glDeleteVertexArrays(1, &v);
      if (!fbos.empty()) glDeleteFramebuffers(static_cast<GLsizei>(fbos.size()), fbos.data());
    });
  }
};

Scene::Scene(gpu::DevicePtr device)
    : Responder({"loadURL:resetTimer:", "loadURL:", "compilerError", "inputs", "setValue:forInputNamed:",
                 "valueForInputNamed:", "createAndRenderToTextureSized:inCommandBuffer:"}),
      device_(std::move(device)),
      gl_(std::make_shared<SceneGL>()) {
  // The device is set here so that the destructor can post its deletions. The vertex array is made
  // later, by the first frame on the GPU thread.
  gl_->device = device_;
}

Scene::~Scene() = default;

// Drops all state of the previous file first, so after a failure nothing of it can be drawn or
// read. Values set before the call are lost; set them after loading.
void Scene::loadURL(const std::string& path, bool resetTimer) {
  shader_.reset();
  compilerError_.clear();
  values_.clear();
  imported_.clear();
  targets_.clear();
  eventsToClear_.clear();
  frame_ = 0;
  // Without resetTimer TIME runs on across files, except on the first load, where a start of 0
  // means no timer yet. FRAMEINDEX restarts in either case, and the -1 below makes the first
  // TIMEDELTA 0.
  if (resetTimer || startSeconds_ == 0) startSeconds_ = NowSeconds();
  lastSeconds_ = -1;
  if (!device_) {
    compilerError_ = "no device";
    return;
  }
  auto cacheClass = KitRegistry::shared().lookupAs<ShaderCacheClass>(kShaderCacheClass);
  std::shared_ptr<ShaderCache> cache = cacheClass ? cacheClass->primaryCache() : nullptr;
  // Without a primary cache a temporary one without a folder does the work. It goes away after
  // this call, so the next load translates and compiles again.
  if (!cache) cache = std::make_shared<ShaderCache>(std::string());
  auto propertiesClass = KitRegistry::shared().lookupAs<RenderPropertiesClass>(kRenderPropertiesClass);
  const std::string renderer = propertiesClass ? propertiesClass->globalProperties()->renderer() : "";
  std::string why;
  shader_ = cache->cachedShader(path, device_, renderer, 0, true, &why);
  if (!shader_) {
    compilerError_ = path + ": " + why;
    return;
  }
  if (!shader_->compilerError.empty()) {
    // The shader is kept although it has no program: inputs() can still list the document's
    // inputs, while rendering returns null. The values are not filled in.
    compilerError_ = shader_->compilerError;
    return;
  }
  for (const InputDescription& in : shader_->document->inputs()) {
    using K = SceneValue::Kind;
    switch (in.type) {
      case InputType::Event:
        // An event starts as off, whatever DEFAULT the header gives.
        values_[in.name] = SceneValue::number(K::Bool, 0);
        break;
      case InputType::Bool:
        values_[in.name] = SceneValue::number(K::Bool, in.defaultValue[0] != 0);
        break;
      case InputType::Long:
        values_[in.name] = SceneValue::number(K::Long, in.defaultValue[0]);
        break;
      case InputType::Float:
        values_[in.name] = SceneValue::number(K::Float, in.defaultValue[0]);
        break;
      case InputType::Point2D:
        values_[in.name] = SceneValue::point(in.defaultValue[0], in.defaultValue[1]);
        break;
      case InputType::Color:
        values_[in.name] = SceneValue::colour(in.defaultValue.data());
        break;
      case InputType::Image:
        break;
    }
  }
  for (const ImportedImage& im : shader_->document->imported()) {
    auto image = CreateImageFromFile(im.path, true);
    gpu::TexturePtr t = image ? device_->newTexture({gpu::kPixelFormatRGBA8, image->width, image->height,
                                                     gpu::kUsageShaderRead})
                              : nullptr;
    // The last argument is the length of one row in bytes: four per RGBA8 pixel, so 1024 for an
    // image 256 wide.
    if (!t || !t->replaceRegion(0, 0, image->width, image->height, image->pixels.data(),
                                static_cast<size_t>(image->width) * 4)) {
      compilerError_ = "imported image '" + im.name + "' cannot be read from " + im.path;
      // One unreadable image gives up the whole file: without its shader the scene neither draws
      // nor lists inputs, and compilerError_ names the image.
      shader_.reset();
      return;
    }
    t->setLabel("ISF imported " + im.name);
    imported_[im.name] = t;
  }
}

std::vector<InputDescription> Scene::inputs() const {
  return shader_ && shader_->document ? shader_->document->inputs() : std::vector<InputDescription>{};
}

// A value is stored even when the document has no such input; a size expression cannot name it,
// and uniforms are set from the document's inputs. An event set to anything but 0 is also noted,
// so that the next rendered frame sees it and then resets it. Null values and empty names are
// ignored.
void Scene::setValue(std::shared_ptr<SceneValue> value, const std::string& name) {
  if (!value || name.empty()) return;
  const InputDescription* in = shader_ && shader_->document ? shader_->document->input(name) : nullptr;
  if (in && in->type == InputType::Event && value->asNumber() != 0) eventsToClear_.insert(name);
  values_[name] = std::move(value);
}

std::shared_ptr<SceneValue> Scene::valueForInputNamed(const std::string& name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? nullptr : it->second;
}

std::shared_ptr<RenderResult> Scene::createAndRenderToTexture(int width, int height,
                                                              const gpu::CommandBufferPtr& cb) {
  // A null result here leaves the frame count, the times and the pending events as they were, so
  // an event still reaches the next frame that is drawn.
  if (!shader_ || !shader_->program || !cb || !device_ || width <= 0 || height <= 0) return nullptr;
  const Document& doc = *shader_->document;
  const int maxSize = std::max(1, device_->maxTextureSize());
  // Each side is limited by itself, so the shape can change: 20000x1000 with a limit of 16384
  // becomes 16384x1000.
  width = std::min(width, maxSize);
  height = std::min(height, maxSize);
  auto propertiesClass = KitRegistry::shared().lookupAs<TexturePoolClass>(kTexturePoolClass);
  std::shared_ptr<TexturePool> pool = propertiesClass ? propertiesClass->globalPool() : nullptr;
  // Textures belong to one device, so a pool for another device cannot serve this scene.
  if (!pool || pool->device() != device_) pool = std::make_shared<TexturePool>(device_);

  // WIDTH and HEIGHT are the render size after limiting. Other names take the value currently set,
  // then the document's default, then 0.
  auto variable = [&](const std::string& name) -> double {
    if (name == "WIDTH") return width;
    if (name == "HEIGHT") return height;
    const auto it = values_.find(name);
    if (it != values_.end()) return it->second->asNumber();
    const InputDescription* in = doc.input(name);
    return in ? in->defaultValue[0] : 0.0;
  };
  // Rounds down and keeps the size between 1 and the texture limit. At a width of 1000, "$WIDTH /
  // 3" gives 333 and "$WIDTH / 4000" gives 0.25, which becomes 1. The check for NaN and infinity,
  // as after a division by zero, has to come before the conversion to int, which is undefined for
  // them.
  auto size = [&](const std::optional<SizeExpression>& e, int fallback) {
    if (!e) return fallback;
    const double v = e->evaluate(variable);
    if (!std::isfinite(v)) return 1;
    return static_cast<int>(std::clamp(std::floor(v), 1.0, static_cast<double>(maxSize)));
  };

  // The plan: for each pass its size, the texture it draws into, the
  // textures of the pass targets it reads and whether to clear first.
  struct PassPlan {
    int width, height;
    gpu::TexturePtr write;
    std::vector<std::pair<int, gpu::TexturePtr>> reads;  // unit, texture
    bool clear;
  };
  std::vector<PassPlan> plans;
  std::vector<gpu::TexturePtr> writes;
  std::vector<gpu::TexturePtr> clearFirst;
  gpu::TexturePtr output;
  const Program& program = *shader_->program;
  // Targets drawn only in earlier frames start each frame cleared, unless persistent.
  for (auto& [name, t] : targets_)
    if (!t->persistent) t->fresh = true;
  // Plays the passes through in order and records actual textures, so the closure needs none of
  // the scene's state. Take a target with front X and back Y: pass 0 reads X and draws into Y, the
  // swap makes Y the front, and pass 1 reads Y. In the next frame pass 0 reads Y and draws into X.
  for (size_t i = 0; i < doc.passes().size(); ++i) {
    const PassDescription& pass = doc.passes()[i];
    const bool last = i + 1 == doc.passes().size();
    PassPlan plan{};
    if (pass.target.empty()) {
      plan.width = width;
      plan.height = height;
      // All passes without a target share one output texture within a frame, and later ones draw
      // over earlier ones.
      if (!output) output = pool->target(width, height, gpu::kPixelFormatBGRA8);
      if (!output) return nullptr;
      plan.write = output;
    } else {
      plan.width = size(pass.width, width);
      plan.height = size(pass.height, height);
      const uint32_t format = pass.floatTarget ? gpu::kPixelFormatRGBA32F : gpu::kPixelFormatBGRA8;
      std::shared_ptr<Target>& t = targets_[pass.target];
      // A new size or format means a new pair of textures, so even a persistent target loses its
      // picture then, and starts out cleared.
      if (!t || t->front->width() != plan.width || t->front->height() != plan.height ||
          t->front->pixelFormat() != format) {
        t = std::make_shared<Target>();
        const gpu::TextureDescriptor d{
            format, plan.width, plan.height,
            gpu::kUsageShaderRead | gpu::kUsageShaderWrite | gpu::kUsageRenderTarget};
        t->front = device_->newTexture(d);
        t->back = device_->newTexture(d);
        if (!t->front || !t->back) {
          targets_.erase(pass.target);
          return nullptr;
        }
        t->front->setLabel("ISF target " + pass.target);
        t->back->setLabel("ISF target " + pass.target);
      }
      t->persistent = pass.persistent;
      // Clears just the front, the texture a pass can read. Resetting fresh here means that a
      // second pass into the same target in this frame reads the first pass's result and does not
      // ask for another clear.
      if (t->fresh) {
        clearFirst.push_back(t->front);
        t->fresh = false;
      }
      plan.write = t->back;
    }
    // Recorded before the swap below, so a pass that reads its own target gets the previous
    // picture and not the texture it is drawing into.
    for (const auto& [name, target] : targets_)
      if (auto unit = program.samplers.find(name); unit != program.samplers.end())
        plan.reads.emplace_back(unit->second, target->front);
    plans.push_back(plan);
    writes.push_back(plan.write);
    if (!pass.target.empty()) {
      std::shared_ptr<Target>& t = targets_[pass.target];
      std::swap(t->front, t->back);
      // When the last pass has a target, the result is that target's own texture and not one from
      // the pool.
      if (last) output = t->front;
    }
  }

  // Values as uniforms, read now: later sets belong to the next frame.
  struct UniformValue {
    int location;
    InputType type;
    std::array<double, 4> v;
    int64_t n;
  };
  std::vector<UniformValue> uniforms;
  std::vector<std::pair<int, gpu::TexturePtr>> images;
  for (const InputDescription& in : doc.inputs()) {
    const auto value = values_.find(in.name);
    if (in.type == InputType::Image) {
      const auto unit = program.samplers.find(in.name);
      if (unit == program.samplers.end()) continue;
      gpu::TexturePtr t = value != values_.end() && value->second->imageValue()
                              ? value->second->imageValue()->texture()
                              : nullptr;
      if (t) t->syncFromSurface();
      images.emplace_back(unit->second, t);
      continue;
    }
    const auto loc = program.inputs.find(in.name);
    // An input the shader does not use has location -1 and is left out.
    if (loc == program.inputs.end() || loc->second < 0) continue;
    // Starts from the document's default, which stays when no value is set. The integer n serves
    // long inputs and v the other types.
    UniformValue u{loc->second, in.type, in.defaultValue, static_cast<int64_t>(in.defaultValue[0])};
    if (value != values_.end()) {
      u.v = value->second->components();
      // A long value passes its integer on directly; a value of another kind is converted from its
      // number, which cuts off the fraction.
      u.n = value->second->kind() == SceneValue::Kind::Long ? value->second->longValue()
                                                            : static_cast<int64_t>(value->second->asNumber());
    }
    uniforms.push_back(u);
  }
  for (const auto& [name, t] : imported_)
    if (auto unit = program.samplers.find(name); unit != program.samplers.end())
      images.emplace_back(unit->second, t);

  const double now = NowSeconds();
  const float time = static_cast<float>(now - startSeconds_);
  // The first frame after a load has no earlier one to measure from, so its TIMEDELTA is 0.
  const float delta = lastSeconds_ < 0 ? 0.0f : static_cast<float>(now - lastSeconds_);
  lastSeconds_ = now;
  const std::time_t wall = std::time(nullptr);
  std::tm local{};
  localtime_r(&wall, &local);
  // DATE is year, month, day and seconds since local midnight. tm_year counts from 1900 and tm_mon
  // from 0, hence the additions. 13:05:09 gives 46800 + 300 + 9 = 47109.
  const float date[4] = {static_cast<float>(local.tm_year + 1900), static_cast<float>(local.tm_mon + 1),
                         static_cast<float>(local.tm_mday),
                         static_cast<float>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec)};
  // Keeps the low 31 bits, so that the GLSL int does not turn negative: 2147483648 becomes 0.
  const int frame = static_cast<int>(frame_ & 0x7FFFFFFF);

  // The closure may run after the scene has loaded another file or been destroyed. It therefore
  // holds shared pointers to the program and the GL objects and copies of everything else, and
  // must not capture this.
  std::shared_ptr<Program> keepProgram = shader_->program;
  std::shared_ptr<SceneGL> gl = gl_;
  cb->encodeCustom(
      [keepProgram, gl, plans, uniforms, images, clearFirst, time, delta, frame, date] {
        const Program& p = *keepProgram;
        const GLuint prog = p.name;
        // Made here because it needs the GPU thread. It has no attributes, but a core profile
        // context does not draw without a vertex array bound.
        if (!gl->vao) glCreateVertexArrays(1, &gl->vao);
        const float zero[4] = {0, 0, 0, 0};
        // All clears come before the first pass, since an early pass may read a target that a
        // later pass draws.
        for (const gpu::TexturePtr& t : clearFirst) glClearTexImage(t->name(), 0, GL_RGBA, GL_FLOAT, zero);
        glUseProgram(prog);
        glBindVertexArray(gl->vao);
        // Scenes that load the same file through one cache share a program, and uniform values
        // live in the program. So each frame sets every uniform in use and does not count on what
        // the previous frame left.
        if (p.time >= 0) glProgramUniform1f(prog, p.time, time);
        if (p.timeDelta >= 0) glProgramUniform1f(prog, p.timeDelta, delta);
        if (p.frameIndex >= 0) glProgramUniform1i(prog, p.frameIndex, frame);
        if (p.date >= 0) glProgramUniform4fv(prog, p.date, 1, date);
        for (const UniformValue& u : uniforms) {
          switch (u.type) {
            case InputType::Event:
            case InputType::Bool:
              glProgramUniform1i(prog, u.location, u.v[0] != 0 ? 1 : 0);
              break;
            case InputType::Long:
              // A GLSL int has 32 bits, so larger numbers stop at the limits: 3000000000 becomes
              // 2147483647.
              glProgramUniform1i(prog, u.location,
                                 static_cast<GLint>(std::clamp<int64_t>(u.n, INT32_MIN, INT32_MAX)));
              break;
            case InputType::Float:
              glProgramUniform1f(prog, u.location, static_cast<float>(u.v[0]));
              break;
            case InputType::Point2D:
              glProgramUniform2f(prog, u.location, static_cast<float>(u.v[0]), static_cast<float>(u.v[1]));
              break;
            case InputType::Color:
              glProgramUniform4f(prog, u.location, static_cast<float>(u.v[0]), static_cast<float>(u.v[1]),
                                 static_cast<float>(u.v[2]), static_cast<float>(u.v[3]));
              break;
            case InputType::Image:
              break;
          }
        }
        // Images stay the same for the whole frame and are bound once. A missing one binds 0,
        // which empties its unit instead of leaving an older texture there.
        for (const auto& [unit, t] : images) glBindTextureUnit(static_cast<GLuint>(unit), t ? t->name() : 0);
        for (size_t i = 0; i < plans.size(); ++i) {
          const PassPlan& plan = plans[i];
          // Bound again for each pass, because the front texture of a target changes when a pass
          // has drawn into it.
          for (const auto& [unit, t] : plan.reads) glBindTextureUnit(static_cast<GLuint>(unit), t->name());
          glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl->framebufferFor(plan.write));
          // Passes can differ in size, so viewport and RENDERSIZE follow the pass and not the size
          // asked for by the caller.
          glViewport(0, 0, plan.width, plan.height);
          if (p.passIndex >= 0) glProgramUniform1i(prog, p.passIndex, static_cast<GLint>(i));
          if (p.renderSize >= 0)
            glProgramUniform2f(prog, p.renderSize, static_cast<float>(plan.width),
                               static_cast<float>(plan.height));
          // Three vertices with no vertex data: the vertex shader has to work out the positions by
          // itself.
          glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        // From here the bindings go back to 0, so that later work on this context does not draw
        // into or sample this scene's textures by accident.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        for (const auto& [unit, t] : images) glBindTextureUnit(static_cast<GLuint>(unit), 0);
        for (const PassPlan& plan : plans)
          for (const auto& [unit, t] : plan.reads) glBindTextureUnit(static_cast<GLuint>(unit), 0);
        glBindVertexArray(0);
        glUseProgram(0);
      },
      writes);
  // Counted after the frame number was copied, so the first frame after a load has FRAMEINDEX 0.
  ++frame_;
  // The uniforms above already hold copies, so the frame just encoded still sees the event as on,
  // and the next one sees it off unless it is set again.
  for (const std::string& name : eventsToClear_)
    values_[name] = SceneValue::number(SceneValue::Kind::Bool, 0);
  eventsToClear_.clear();
  return output ? std::make_shared<RenderResult>(output) : nullptr;
}

SceneClass::SceneClass() : KitClass(kSceneClass, {"sceneWithDevice:"}) {}

std::shared_ptr<Scene> SceneClass::sceneWithDevice(const gpu::DevicePtr& device) const {
  return device ? std::make_shared<Scene>(device) : nullptr;
}

}  // namespace zelo::isf
