#pragma once
// ISF shader generators, effects and transitions on the GPU layer. Effect
// slots keep one renderer each: they load an ISF file, set its inputs every
// frame and render it into a texture inside their own command buffer. The
// media scan compiles every ISF file ahead of use (prewarm) and starts a
// content rescan, which throws the compiled-shader cache away; slots reload
// when the content generation differs from the one they loaded under.
//
// The ISF kit (platform/isf) is reached by class name through its registry,
// and its classes and objects are asked whether they answer an operation
// before it is used: a missing or older kit gives a failure text, never a
// failure of the process. Nothing here throws to the caller: every failure
// is the answer false or null, the error text (lastError for instance
// operations, and the error out parameter when given) and one log line that
// begins "ZeloISFRenderer: ".
//
// The compiled-shader cache lives in a folder of this user's alone:
// "ZeloISFCache" in $XDG_RUNTIME_DIR, else "ZeloISFCache-<uid>" in $TMPDIR
// (else /tmp), mode 0700.
//
// Threads: one renderer's loads, setters and renders run on its slot's
// thread; prewarm and rescan on the media scan's. The process-wide state is
// atomic, and a load holds its own reference to the cache, so a rescan on
// another thread never pulls it away mid-load.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/Metal.h"
#include "platform/isf/ISFDocument.h"

namespace zelo::isf {
class Scene;
class RenderResult;
class SceneValue;
}  // namespace zelo::isf

namespace zelo {

class ZeloISFRenderer {
 public:
  ZeloISFRenderer();
  ~ZeloISFRenderer();
  ZeloISFRenderer(const ZeloISFRenderer&) = delete;
  ZeloISFRenderer& operator=(const ZeloISFRenderer&) = delete;

  // ---- process-wide

  // Makes the kit's render properties (on the render core's device), texture
  // pool and primary cache ready, once; later calls answer true at once.
  static bool initializeISFSupportWithError(std::string* error);
  // Drops the primary cache and deletes the cache folder. reason may be null.
  static void clearISFCacheWithReason(const char* reason);
  // Clears the cache (reason "rescan" when null) and raises the content
  // generation, which never returns to 0 once raised (0xFFFFFFFF goes to 1).
  static void beginISFContentRescanWithReason(const char* reason);
  static uint32_t isfContentGeneration();
  // Parses, translates and compiles the file into the cache and tries it
  // once in a scratch scene.
  static bool prewarmISFAtURL(const std::string& path, std::string* error);
  // The cache folder's path; empty when none can be named.
  static std::string cacheFolderPath();
  // Tests start the generation where they need it.
  static void setISFContentGenerationForTesting(uint32_t generation);

  // ---- one renderer

  // True when the file loaded and compiled; a file with a shader error
  // stays loaded (false, "ISF compiler error: ...").
  bool loadISFAtURL(const std::string& path, std::string* error = nullptr);
  // The file of the last successful load.
  const std::string& url() const { return url_; }
  const std::string& lastError() const { return lastError_; }
  void setLastErrorString(const std::string& text) { lastError_ = text; }
  // The scene's input descriptions; nothing without a scene.
  std::optional<std::vector<isf::InputDescription>> inputs() const;

  bool setFloat(float value, const std::string& inputName, std::string* error = nullptr);
  bool setBool(bool value, const std::string& inputName, std::string* error = nullptr);
  bool setLong(int64_t value, const std::string& inputName, std::string* error = nullptr);
  bool setPoint2DWithX(float x, float y, const std::string& inputName, std::string* error = nullptr);
  bool setColorWithRed(float r, float g, float b, float a, const std::string& inputName,
                       std::string* error = nullptr);
  bool setMTLTexture(const gpu::TexturePtr& texture, const std::string& inputName,
                     std::string* error = nullptr);

  // Encodes the render into commandBuffer (the caller commits it).
  std::shared_ptr<isf::RenderResult> renderToTextureSized(int width, int height,
                                                          const gpu::CommandBufferPtr& commandBuffer,
                                                          std::string* error = nullptr);
  gpu::TexturePtr renderMTLTextureSized(int width, int height, const gpu::CommandBufferPtr& commandBuffer,
                                        std::string* error = nullptr);

  // The loaded scene (for inspection), or null.
  const std::shared_ptr<isf::Scene>& scene() const { return scene_; }

 private:
  bool fail(const std::string& text, std::string* error);
  bool setScalar(const char* makerName, const void* holder, size_t holderBytes, const std::string& inputName,
                 std::string* error);
  bool setValue(const std::shared_ptr<isf::SceneValue>& value, const std::string& inputName,
                std::string* error);

  std::shared_ptr<isf::Scene> scene_;
  std::string url_;
  std::string lastError_;
};

}  // namespace zelo
