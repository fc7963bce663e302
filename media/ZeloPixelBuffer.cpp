/*
 * Wraps one frame's storage and controls when each reference to it is taken and let go. The
 * factory functions build a wrapper around a pixel buffer, a surface or a Hap buffer, and the
 * destructor gives back what the wrapper holds. A live-input frame goes back through one
 * process-wide callback, which has to be registered before the first wrapper holding such a frame
 * dies. The image and texture have a mutex of their own, while the other fields are read and
 * written without a lock.
 */
#include "media/ZeloPixelBuffer.h"

#include <atomic>
#include <utility>

#include "core/LogPrintf.h"
#include "media/HapFrameBuffer.h"

namespace zelo::media {
namespace {
// Null until the live inputs register. It is atomic because a wrapper's destructor may load it on
// another thread than the one that stored it.
std::atomic<LiveInputBufferRelease> gLiveInputRelease{nullptr};
constexpr const char* kReleaseLabel = "ZeloPixelBuffer dealloc";
}  // namespace

void SetLiveInputBufferRelease(LiveInputBufferRelease release) {
  gLiveInputRelease.store(release);
}

ZeloPixelBuffer::ZeloPixelBuffer(PixelBufferRef buffer, uint64_t time) {
  doubleRetain_ = false;
  setPix(std::move(buffer));
  setTime(time);
}

// With doubleRetain on, setPix(nullptr) clears the second reference as well, so both pixel buffer
// references go here. The Hap pointer is left alone, as it is not owned.
ZeloPixelBuffer::~ZeloPixelBuffer() {
  {
    std::lock_guard lock(objectMutex_);
    image_.reset();
  }
  setPix(nullptr);
  {
    std::lock_guard lock(objectMutex_);
    tex_.reset();
  }
  if (syphonWrap_) {
    if (LiveInputBufferRelease release = gLiveInputRelease.load()) {
      release(syphonWrap_, kReleaseLabel);
    } else {
      LogPrintf("### %s: no live inputs to give frame %p back to\n", kReleaseLabel,
                static_cast<void*>(syphonWrap_));
    }
  }
  ios_.reset();
}

std::shared_ptr<ZeloPixelBuffer> ZeloPixelBuffer::withBuf(PixelBufferRef buffer, uint64_t time,
                                                          uint64_t playhead) {
  auto w = std::make_shared<ZeloPixelBuffer>(std::move(buffer), time);
  w->setPlayhead(playhead);
  return w;
}

std::shared_ptr<ZeloPixelBuffer> ZeloPixelBuffer::withIOSurface(SharedSurfaceRef surface, uint64_t time,
                                                                uint64_t playhead) {
  auto w = std::make_shared<ZeloPixelBuffer>(nullptr, time);
  w->setIos(std::move(surface));
  w->setPlayhead(playhead);
  return w;
}

std::shared_ptr<ZeloPixelBuffer> ZeloPixelBuffer::withHap(HapFrameBuffer* hap, uint64_t time) {
  auto w = std::make_shared<ZeloPixelBuffer>(nullptr, time);
  w->setHap(hap);
  // Once per frame: a debug line, not the operator's log.
  if (hap) LogDebugAt("media", __FILE__, __LINE__, "hap buffer %d\n", int(hap->frame()));
  return w;
}

void ZeloPixelBuffer::setPix(PixelBufferRef buffer) {
  // The second reference is copied before the move below empties the parameter.
  PixelBufferRef second = doubleRetain_ ? buffer : nullptr;
  // Both new references exist before the old ones go.
  PixelBufferRef oldFirst = std::exchange(pix_, std::move(buffer));
  PixelBufferRef oldSecond = std::exchange(secondRef_, std::move(second));
}

void ZeloPixelBuffer::setDoubleRetain(bool on) {
  doubleRetain_ = on;
  // Switching off drops only the extra reference, and pix_ keeps its own. Switching on while no
  // buffer is held leaves both null until the next setPix.
  secondRef_ = on ? pix_ : nullptr;
}

std::shared_ptr<void> ZeloPixelBuffer::image() const {
  std::lock_guard lock(objectMutex_);
  return image_;
}
void ZeloPixelBuffer::setImage(std::shared_ptr<void> image) {
  // Declared before the lock, so it is destroyed after the mutex is released. The old image's
  // destructor can then take its time, or call back into this wrapper, without holding
  // objectMutex_.
  std::shared_ptr<void> old;
  std::lock_guard lock(objectMutex_);
  old = std::exchange(image_, std::move(image));
}
gpu::TexturePtr ZeloPixelBuffer::tex() const {
  std::lock_guard lock(objectMutex_);
  return tex_;
}
void ZeloPixelBuffer::setTex(gpu::TexturePtr texture) {
  // As in setImage, the old texture is let go only after the mutex is released.
  gpu::TexturePtr old;
  std::lock_guard lock(objectMutex_);
  old = std::exchange(tex_, std::move(texture));
}

}  // namespace zelo::media
