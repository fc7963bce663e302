#pragma once
// The ISF shader kit: parses ISF files, translates them to GLSL 4.50 core,
// compiles and caches the programs and renders ISF scenes with typed input
// values into textures of the GPU layer, inside the caller's command buffer.
//
// Callers reach the kit's classes by name through the kit registry and ask
// each class or object whether it answers an operation before using it, so
// a registry without the kit, or a class that lacks an operation, is a
// failure they can report rather than a crash. Value makers declare the
// type of their argument (type codes below); callers read their value in
// that type.
//
// Threads: parsing, caching and scene set-up run on the caller's thread;
// every GL call runs on the device's GPU thread (compiles are waited for
// there, renders are encoded on the caller's command buffer).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/Metal.h"
#include "platform/isf/ISFDocument.h"

namespace zelo::isf {

// ---- classes by name

inline constexpr const char* kRenderPropertiesClass = "ISFRenderProperties";
inline constexpr const char* kTexturePoolClass = "ISFTexturePool";
inline constexpr const char* kShaderCacheClass = "ISFShaderCache";
inline constexpr const char* kDocumentClass = "ISFDocument";
inline constexpr const char* kSceneClass = "ISFScene";
inline constexpr const char* kSceneValueClass = "ISFSceneValue";

// Argument type codes of value makers.
inline constexpr const char* kTypeFloat = "f";
inline constexpr const char* kTypeDouble = "d";
inline constexpr const char* kTypeChar = "c";
inline constexpr const char* kTypeBool = "B";
inline constexpr const char* kTypeInt32 = "i";
inline constexpr const char* kTypeInt64 = "q";
inline constexpr const char* kTypePoint = "{ISFPoint=dd}";
inline constexpr const char* kTypeDoublePointer = "^d";
inline constexpr const char* kTypeObject = "@";

// What the kit throws on a fault inside it (name and reason, as the caller reports them).
struct KitException : std::runtime_error {
  KitException(std::string name, const std::string& reason)
      : std::runtime_error(reason), name(std::move(name)) {}
  std::string name;
};

// Something that answers a known set of operations.
class Responder {
 public:
  explicit Responder(std::set<std::string, std::less<>> operations) : operations_(std::move(operations)) {}
  virtual ~Responder() = default;
  bool respondsTo(std::string_view operation) const { return operations_.contains(operation); }
  void removeOperation(std::string_view operation) {
    if (auto it = operations_.find(operation); it != operations_.end()) operations_.erase(it);
  }

 private:
  std::set<std::string, std::less<>> operations_;
};

class KitClass : public Responder {
 public:
  KitClass(std::string name, std::set<std::string, std::less<>> operations)
      : Responder(std::move(operations)), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class KitRegistry {
 public:
  static KitRegistry& shared();
  // Replaces a class of the same name.
  void registerClass(std::shared_ptr<KitClass> kitClass);
  void removeClass(const std::string& name);
  std::shared_ptr<KitClass> lookup(const std::string& name) const;
  // The registry's class of that name and kind, or null.
  template <class T>
  std::shared_ptr<T> lookupAs(const std::string& name) const {
    return std::dynamic_pointer_cast<T>(lookup(name));
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<KitClass>> classes_;
};

// Puts the kit's own classes into the shared registry (again, replacing any
// stand-in a test left there).
void RegisterISFKit();

// Shaders compiled since the process started (a cache hit compiles none).
uint64_t CompileCount();

// ---- render properties

class RenderProperties : public Responder {
 public:
  RenderProperties();
  gpu::DevicePtr device() const;
  gpu::CommandQueuePtr renderQueue() const;
  // "configureWithDevice:": the device and a render queue on it.
  void configureWithDevice(const gpu::DevicePtr& device);
  // The device's GL renderer ("" without a device); part of every cache key.
  std::string renderer() const;

 private:
  mutable std::mutex mutex_;
  gpu::DevicePtr device_;
  gpu::CommandQueuePtr queue_;
  std::string renderer_;
};

class RenderPropertiesClass : public KitClass {
 public:
  RenderPropertiesClass();
  // "globalProperties": the one process-wide object.
  virtual std::shared_ptr<RenderProperties> globalProperties() const;
};

// ---- textures

// A texture a scene value can carry.
class PoolImage {
 public:
  explicit PoolImage(gpu::TexturePtr texture) : texture_(std::move(texture)) {}
  const gpu::TexturePtr& texture() const { return texture_; }

 private:
  gpu::TexturePtr texture_;
};

class TexturePool : public Responder {
 public:
  explicit TexturePool(gpu::DevicePtr device);
  // "wrapTexture:"
  std::shared_ptr<PoolImage> wrapTexture(const gpu::TexturePtr& texture) const;
  // A render target of that size and format that nobody else holds (reused
  // once every holder has let go of it), cleared by its first render pass.
  gpu::TexturePtr target(int width, int height, uint32_t pixelFormat);
  const gpu::DevicePtr& device() const { return device_; }

 private:
  gpu::DevicePtr device_;
  std::mutex mutex_;
  std::vector<gpu::TexturePtr> textures_;
};

class TexturePoolClass : public KitClass {
 public:
  TexturePoolClass();
  // "globalPool", "setGlobalPool:", "poolWithDevice:"
  virtual std::shared_ptr<TexturePool> globalPool() const;
  virtual void setGlobalPool(std::shared_ptr<TexturePool> pool);
  virtual std::shared_ptr<TexturePool> poolWithDevice(const gpu::DevicePtr& device) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TexturePool> global_;
};

// ---- programs and the shader cache

// A linked program and where its uniforms are. Deleted on the GPU thread.
struct Program {
  gpu::DevicePtr device;
  unsigned name = 0;
  int time = -1, timeDelta = -1, renderSize = -1, passIndex = -1, frameIndex = -1, date = -1;
  std::map<std::string, int> inputs;  // uniform locations by input name
  // Texture units of the image inputs, imported images and pass targets.
  std::map<std::string, int> samplers;
  ~Program();
};

// One file's translation and compile: the program, or the driver's message.
struct CachedShader {
  std::shared_ptr<const Document> document;
  std::string source;
  std::shared_ptr<Program> program;
  std::string compilerError;  // empty when the program linked
};

class ShaderCache : public Responder {
 public:
  // On folder (which the caller has made private); empty: memory only.
  explicit ShaderCache(std::string folder);
  const std::string& folder() const { return folder_; }
  // "translationLogFolder": where translation failures are written.
  std::string translationLogFolder() const;
  // "cachedShaderForPath:device:hint:logToDisk:": the translated and
  // compiled shader of the file as it is now (path, size, modification
  // time, the device's renderer); from memory, else from the folder
  // (compiling only when the driver's binary does not load), else parsed,
  // translated and compiled, then kept in both. Null when the file is no
  // ISF document or does not translate (written to the log folder when
  // logToDisk). A file that translates but does not compile gives a shader
  // whose compilerError holds the driver's message.
  std::shared_ptr<CachedShader> cachedShader(const std::string& path, const gpu::DevicePtr& device,
                                             const std::string& renderer, int hint, bool logToDisk,
                                             std::string* error = nullptr);

 private:
  void logFailure(const std::string& path, const std::string& text) const;
  std::string folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<CachedShader>> memory_;  // by file key
};

class ShaderCacheClass : public KitClass {
 public:
  ShaderCacheClass();
  // "primaryCache", "setPrimaryCache:", "cacheWithFolder:"
  virtual std::shared_ptr<ShaderCache> primaryCache() const;
  virtual void setPrimaryCache(std::shared_ptr<ShaderCache> cache);
  virtual std::shared_ptr<ShaderCache> cacheWithFolder(const std::string& folder) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ShaderCache> primary_;
};

// ---- documents

class DocumentClass : public KitClass {
 public:
  DocumentClass();
  // "documentWithPath:": null (reason in error) when the file is no ISF document.
  virtual std::shared_ptr<const Document> documentWithPath(const std::string& path, std::string* error) const;
};

// ---- scene values

class SceneValue {
 public:
  enum class Kind { Float, Bool, Long, Point, Colour, Image };
  static std::shared_ptr<SceneValue> number(Kind kind, double v);
  static std::shared_ptr<SceneValue> point(double x, double y);
  static std::shared_ptr<SceneValue> colour(const double rgba[4]);
  static std::shared_ptr<SceneValue> image(std::shared_ptr<PoolImage> image);
  Kind kind() const { return kind_; }
  // Components: a number in [0], a point in [0..1], a colour in [0..3].
  const std::array<double, 4>& components() const { return v_; }
  int64_t longValue() const { return longValue_; }
  const std::shared_ptr<PoolImage>& imageValue() const { return image_; }
  // The first component as a number of the input's kind.
  double asNumber() const { return kind_ == Kind::Long ? static_cast<double>(longValue_) : v_[0]; }

 private:
  Kind kind_ = Kind::Float;
  std::array<double, 4> v_{};
  int64_t longValue_ = 0;
  std::shared_ptr<PoolImage> image_;
};

// A value maker: its declared argument type and what it makes of the bytes
// of an argument of that type.
struct ValueMaker {
  std::string argumentType;
  std::function<std::shared_ptr<SceneValue>(const void* argument)> make;
};

class SceneValueClass : public KitClass {
 public:
  // Makers "valueWithFloat:" (d), "valueWithBool:" (B), "valueWithLong:" (q),
  // "valueWithPoint:" ({ISFPoint=dd}), "valueWithColorComponents:" (^d),
  // "valueWithImage:" (@, a PoolImage*).
  SceneValueClass();
  // Null when the class has no such maker.
  const ValueMaker* maker(std::string_view name) const;
  // For kits with other makers.
  void setMaker(const std::string& name, ValueMaker maker);
  void removeMaker(const std::string& name);

 private:
  std::map<std::string, ValueMaker, std::less<>> makers_;
};

// ---- scenes

class RenderResult : public Responder {
 public:
  explicit RenderResult(gpu::TexturePtr texture);
  // "texture"
  const gpu::TexturePtr& texture() const { return texture_; }

 private:
  gpu::TexturePtr texture_;
};

class Scene : public Responder {
 public:
  // Operations: "loadURL:resetTimer:", "loadURL:", "compilerError", "inputs",
  // "setValue:forInputNamed:", "createAndRenderToTextureSized:inCommandBuffer:".
  explicit Scene(gpu::DevicePtr device);
  ~Scene() override;

  // Loads the file through the primary cache (a cache of its own when there
  // is none); a file that fails leaves a compiler error and no program.
  void loadURL(const std::string& path, bool resetTimer = true);
  // Empty when the scene is usable.
  const std::string& compilerError() const { return compilerError_; }
  std::vector<InputDescription> inputs() const;
  void setValue(std::shared_ptr<SceneValue> value, const std::string& inputName);
  std::shared_ptr<SceneValue> valueForInputNamed(const std::string& name) const;
  // Encodes every pass into commandBuffer; null without a usable program or
  // when no output can be made. The output is BGRA, top row first.
  std::shared_ptr<RenderResult> createAndRenderToTexture(int width, int height,
                                                         const gpu::CommandBufferPtr& commandBuffer);
  uint64_t frameIndex() const { return frame_; }

 private:
  struct Target;
  gpu::DevicePtr device_;
  std::shared_ptr<CachedShader> shader_;
  std::string compilerError_;
  std::map<std::string, std::shared_ptr<SceneValue>> values_;
  std::map<std::string, gpu::TexturePtr> imported_;
  std::map<std::string, std::shared_ptr<Target>> targets_;
  std::set<std::string> eventsToClear_;
  uint64_t frame_ = 0;
  double startSeconds_ = 0, lastSeconds_ = -1;
  // GPU thread only: framebuffers by texture name and the empty vertex array.
  std::shared_ptr<struct SceneGL> gl_;
};

class SceneClass : public KitClass {
 public:
  SceneClass();
  // "sceneWithDevice:"
  virtual std::shared_ptr<Scene> sceneWithDevice(const gpu::DevicePtr& device) const;
};

}  // namespace zelo::isf
