/*
 * Loads the decoder library at run time and lends it the host's image memory. The library asks for
 * an image through the host table, gets a locked buffer with a heap-held reference as its owner
 * token, and that token later returns either through the release callback or through adoptImage,
 * which unlocks the buffer. Entry points are looked up once at opening, and a missing one just
 * makes the matching call give null or false.
 */
#include "platform/DecoderLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/LogPrintf.h"

namespace zelo::decoders {

namespace {

// Sessions make frames of one size after another, so the images come from a
// pool of surface-backed buffers of the size asked last.
PixelBufferRef makeImageBuffer(uint32_t width, uint32_t height) {
  // The mutex guards just the choice of pool. The local shared_ptr keeps that pool alive while the
  // buffer is made outside the lock, even if another thread asks for a different size and replaces
  // it.
  static std::mutex mutex;
  static std::shared_ptr<PixelBufferPool> pool;
  std::shared_ptr<PixelBufferPool> p;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!pool || pool->width() != width || pool->height() != height) {
      PixelBufferOptions options;
      options.surfaceBacked = true;
      pool = PixelBufferPool::create(PixelFormat::BGRA32, width, height, options);
    }
    p = pool;
  }
  return p ? p->makeBuffer() : nullptr;
}

// The buffer stays locked after success, because the library writes through the base address until
// the image is handed back.
bool acquireImage(void*, uint32_t width, uint32_t height, DecoderImage* image) {
  PixelBufferRef buffer = makeImageBuffer(width, height);
  if (!buffer || !buffer->lock(LockMode::ReadWrite)) return false;
  image->base = static_cast<uint8_t*>(buffer->baseAddress());
  image->bytesPerRow = buffer->bytesPerRow();
  image->width = width;
  image->height = height;
  // The heap-held reference keeps the buffer alive across the C interface; adoptImage must free it
  // exactly once.
  image->owner = new PixelBufferRef(std::move(buffer));
  return true;
}

// For images that are never delivered: adopting unlocks the buffer, and dropping the result
// releases it.
void releaseImage(void*, void* owner) {
  (void)DecoderLibrary::adoptImage(owner);
}

void logLine(void*, const char* line) {
  if (line) LogPrintf("%s\n", line);
}

const DecoderHost kHost{nullptr, &acquireImage, &releaseImage, &logLine};

}  // namespace

const DecoderHost& DecoderLibrary::host() {
  return kHost;
}

// Ends the token's life, so an image may be adopted or released, not both. Null gives null.
PixelBufferRef DecoderLibrary::adoptImage(void* image) {
  if (!image) return nullptr;
  auto* owner = static_cast<PixelBufferRef*>(image);
  PixelBufferRef buffer = std::move(*owner);
  delete owner;
  if (buffer) buffer->unlock(LockMode::ReadWrite);
  return buffer;
}

DecoderLibrary::~DecoderLibrary() {
  // The library stays mapped: objects it made may outlive this handle's
  // owner for the rest of the process, and their code must stay.
}

std::unique_ptr<DecoderLibrary> DecoderLibrary::open(const std::string& path) {
  // RTLD_NOW makes unresolved symbols fail here instead of in mid-playback; RTLD_LOCAL keeps the
  // library's symbols out of later lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    LogPrintf("### decoder library '%s' not loaded: %s\n", path.c_str(), why ? why : "unknown error");
    return nullptr;
  }
  std::unique_ptr<DecoderLibrary> lib(new DecoderLibrary);
  lib->handle_ = handle;
  // The library gets the host table before anything can be created from it.
  if (auto setHost = reinterpret_cast<SetDecoderHostFn>(dlsym(handle, "setDecoderHost"))) setHost(&kHost);
  lib->createService_ =
      reinterpret_cast<CreateDecompressionServiceFn>(dlsym(handle, "createDecompressionService"));
  lib->createSession_ =
      reinterpret_cast<CreateDecompressionSessionFn>(dlsym(handle, "createDecompressionSession"));
  lib->createController_ =
      reinterpret_cast<CreateAVPlayerControllerFn>(dlsym(handle, "createAVPlayerController"));
  return lib;
}

// The first existing file decides: if it fails to open, the result is null and the other folder is
// not tried.
std::unique_ptr<DecoderLibrary> DecoderLibrary::openBesideProgram() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = exe.parent_path() / kDecoderLibraryName;
    if (fs::exists(beside, ec)) return open(beside.string());
  }
  // Programs outside the install folder (tests, tools) find it in the build's bin folder.
  if (const char* bin = std::getenv("ZELO_BIN_DIR")) {
    const fs::path there = fs::path(bin) / kDecoderLibraryName;
    if (fs::exists(there, ec)) return open(there.string());
  }
  LogPrintf("### decoder library %s not found beside the program\n", kDecoderLibraryName);
  return nullptr;
}

// False as well when the library lacks the session entry point.
bool DecoderLibrary::canDecode(uint32_t codec, int32_t width, int32_t height) const {
  return createSession_ && createSession_(codec, width, height) != 0;
}

// Null when the entry point is missing or the library makes no service; otherwise the caller owns
// the object.
std::unique_ptr<DecompressionService> DecoderLibrary::createDecompressionService() const {
  return std::unique_ptr<DecompressionService>(createService_ ? createService_() : nullptr);
}

std::unique_ptr<PlayerController> DecoderLibrary::createAVPlayerController() const {
  return std::unique_ptr<PlayerController>(createController_ ? createController_() : nullptr);
}

}  // namespace zelo::decoders
