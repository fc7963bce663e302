/*
 * Holds counted references to live input frames under a pair of locks, supplies one shared
 * all-zero texture and formats the local time of day. Retain and release calls pair up by object
 * address: each retain adds an entry to a shared map, and each matching release takes one out.
 * Both take the global media lock and the live input lock together, and keep the held count and
 * the GPU object count in step with the map.
 */
#include "inputs/LiveInputs.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "core/LogPrintf.h"
#include "media/MediaServices.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/VideoTexture.h"

namespace zelo {
namespace {

// Changed only beside the map under both locks, yet atomic so that LiveInputBufferCount can read
// it without locking.
std::atomic<int64_t> gHeldBuffers{0};
// The references kept for the layers, by object (several per object allowed).
std::multimap<const void*, std::shared_ptr<void>>& Held() {
  static auto* held = new std::multimap<const void*, std::shared_ptr<void>>;  // lives for the process
  return *held;
}

}  // namespace

std::recursive_mutex& LiveInputLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // lives for the process
  return *lock;
}
// Made before main runs, so no thread ever races its creation.
[[maybe_unused]] static std::recursive_mutex& gLiveInputLockAtStart = LiveInputLock();

// The global media lock comes first; code that takes both in the opposite order could deadlock
// against this.
void LockLiveInputs() {
  GlobalMediaLock().lock();
  LiveInputLock().lock();
}

void UnlockLiveInputs() {
  GlobalMediaLock().unlock();
  LiveInputLock().unlock();
}

void RetainLiveInputBuffer(const std::shared_ptr<void>& frame, const char*) {
  if (!frame) return;
  LockLiveInputs();
  Held().emplace(frame.get(), frame);
  ++gHeldBuffers;
  ZeloAdjustGpuObjectCount(1);
  UnlockLiveInputs();
}

void ReleaseLiveInputBuffer(const std::shared_ptr<void>& frame, const char*) {
  if (!frame) return;
  std::shared_ptr<void> last;  // let go of after the locks
  LockLiveInputs();
  // A frame retained twice has two entries under one key. Erasing by iterator drops just one of
  // them, where erasing by key would drop both.
  auto it = Held().find(frame.get());
  if (it != Held().end()) {
    // Moved out before the erase, so the reference itself ends when the function returns, after
    // the unlock.
    last = std::move(it->second);
    Held().erase(it);
    --gHeldBuffers;
    ZeloAdjustGpuObjectCount(-1);
  } else {
    LogPrintf("### ReleaseLiveInputBuffer %p: not held\n", frame.get());
  }
  UnlockLiveInputs();
}

int64_t LiveInputBufferCount() {
  return gHeldBuffers.load();
}

// The first call builds the object and later calls return the same one, so whether a device exists
// at that moment decides if it gets a texture.
const std::shared_ptr<video_texture>& GetZeroVideoTexture() {
  static const std::shared_ptr<video_texture>* zero = [] {
    auto* vt = new video_texture;  // never freed
    std::lock_guard lock(GlobalMediaLock());
    if (ZeloMetalDevice) {
      vt->texture = ZeloMetalDevice->newTexture(
          {gpu::kPixelFormatRGBA8, kZeroTextureSize, kZeroTextureSize, gpu::kUsageShaderRead});
      if (vt->texture) {
        vt->texture->setLabel("ZeroTexture");
        const std::vector<uint8_t> zeros(static_cast<size_t>(kZeroTextureSize) * kZeroTextureSize * 4, 0);
        vt->texture->replaceRegion(0, 0, kZeroTextureSize, kZeroTextureSize, zeros.data(), kZeroTextureSize * 4);
        ZeloAdjustGpuObjectCount(1);
      }
    }
    vt->width = vt->height = kZeroTextureSize;
    vt->serial = -1;
    vt->fourcc = kZeroTextureFormat;
    vt->pixelFormat = kZeroTextureFormat;
    vt->sRGB = false;
    // The empty deleter keeps the object alive whatever happens to the reference count.
    return new std::shared_ptr<video_texture>(vt, [](video_texture*) {});
  }();
  return *zero;
}

std::string LocalTimeText() {
  using namespace std::chrono;
  static std::mutex lock;
  static steady_clock::time_point base{};
  static int64_t baseMsOfDay = -1;  // local milliseconds since midnight at base
  const steady_clock::time_point now = steady_clock::now();
  int64_t ms = 0;
  {
    std::lock_guard l(lock);
    // The wall clock is read on the first call and again once an hour has passed; between those,
    // the steady clock supplies the elapsed time.
    if (baseMsOfDay < 0 || now - base >= hours(1)) {
      const auto wall = system_clock::now();
      const std::time_t t = system_clock::to_time_t(wall);
      std::tm local{};
      localtime_r(&t, &local);
      const int64_t millis = duration_cast<milliseconds>(wall.time_since_epoch()).count() % 1000;
      baseMsOfDay = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000LL + millis;
      base = now;
    }
    // The remainder wraps at midnight: a base of 86,370,000 (23:59:30) plus 45,000 ms gives
    // 15,000, printed as 00:00:15.000.
    ms = (baseMsOfDay + duration_cast<milliseconds>(now - base).count()) % 86'400'000LL;
  }
  char text[32];  // room for any int the compiler can imagine here
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3'600'000),
                static_cast<int>(ms / 60'000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return text;
}

}  // namespace zelo
