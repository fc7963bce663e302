/*
 * Builds pixel buffers over three kinds of memory: allocated here, a shared surface, or planes
 * owned by the caller. Whichever way one is made, it ends up with a layout and one address per
 * plane, and these stay fixed while the lock counters decide whether the addresses are given out.
 * A pool hands out buffers whose deleter puts them back on its idle list. That list sits in a
 * state object the deleters refer to weakly, so buffers may outlive their pool.
 */
#include "platform/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/LogPrintf.h"

namespace zelo {

namespace {

const char* lockName(LockMode mode) {
  return mode == LockMode::ReadOnly ? "read-only" : "read-write";
}

// The function is moved out and the member cleared before the call, so it runs at most once.
void runRelease(PixelBuffer::ReleaseFn& release) {
  if (release) {
    auto r = std::move(release);
    release = nullptr;
    r();
  }
}

}  // namespace

// Returns a unique_ptr rather than a PixelBufferRef so that the pool can attach its own deleter;
// create() adds the ordinary one.
std::unique_ptr<PixelBuffer> PixelBuffer::make(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                               const PixelBufferOptions& options) {
  PixelLayout layout;
  if (!computePixelLayout(format, width, height, layout)) {
    LogPrintf("### PixelBuffer: refused format %s at %ux%u\n",
              pixelFormatName(static_cast<std::uint32_t>(format)).c_str(), width, height);
    return nullptr;
  }
  if (options.surfaceBacked) {
    auto surface = SharedSurface::create(SurfaceProperties::forPixelFormat(format, width, height));
    return surface ? makeOverSurface(std::move(surface)) : nullptr;
  }
  auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignmentBytes, layout.totalBytes));
  if (!memory) {
    LogPrintf("### PixelBuffer: no memory for %zu bytes\n", layout.totalBytes);
    return nullptr;
  }
  std::memset(memory, 0, layout.totalBytes);
  std::unique_ptr<PixelBuffer> b(new PixelBuffer);
  b->layout_ = layout;
  // Only this path sets owned_. For surface and wrapped buffers it stays null, and the
  // destructor's free does nothing.
  b->owned_ = memory;
  for (std::uint32_t i = 0; i < layout.planeCount; ++i) b->planeData_[i] = memory + layout.planes[i].offset;
  return b;
}

PixelBufferRef PixelBuffer::create(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                   const PixelBufferOptions& options) {
  return PixelBufferRef(make(format, width, height, options));
}

PixelBufferRef PixelBuffer::createWithSurface(SharedSurfaceRef surface) {
  return PixelBufferRef(makeOverSurface(std::move(surface)));
}

// Accepts a surface only if its plane count, plane sizes and element sizes equal those computed
// for the format. Rows may be longer but not shorter: where a plane needs 400 bytes per row, 448
// is accepted and 384 refused.
std::unique_ptr<PixelBuffer> PixelBuffer::makeOverSurface(SharedSurfaceRef surface) {
  if (!surface) return nullptr;
  const PixelFormat format = pixelFormatFromCode(surface->pixelFormat());
  PixelLayout layout;
  if (format == PixelFormat::Unknown ||
      !computePixelLayout(format, surface->width(), surface->height(), layout) ||
      layout.planeCount != surface->planeCount()) {
    LogPrintf("### PixelBuffer: surface %u of format %s does not hold a pixel buffer\n", surface->id(),
              pixelFormatName(surface->pixelFormat()).c_str());
    return nullptr;
  }
  // The surface's rows may be laid out differently from ours; keep its.
  for (std::uint32_t i = 0; i < layout.planeCount; ++i) {
    auto& p = layout.planes[i];
    if (surface->widthOfPlane(i) != p.width || surface->heightOfPlane(i) != p.height ||
        surface->bytesPerElementOfPlane(i) != p.bytesPerElement ||
        surface->bytesPerRowOfPlane(i) < p.minBytesPerRow()) {
      LogPrintf("### PixelBuffer: surface %u plane %u does not match format %s\n", surface->id(), i,
                pixelFormatName(surface->pixelFormat()).c_str());
      return nullptr;
    }
    p.bytesPerRow = surface->bytesPerRowOfPlane(i);
    p.bytes = std::size_t(p.bytesPerRow) * p.height;
  }
  // The surface's whole allocation is reported, which can be more than the sum of its planes.
  layout.totalBytes = surface->allocSize();
  // Plane addresses are fixed for the surface's life; read them once.
  surface->lock(LockMode::ReadOnly);
  std::unique_ptr<PixelBuffer> b(new PixelBuffer);
  for (std::uint32_t i = 0; i < layout.planeCount; ++i) {
    b->planeData_[i] = static_cast<std::uint8_t*>(surface->baseAddressOfPlane(i));
    // Offsets are measured from the first plane's address, so plane 0 has offset 0.
    layout.planes[i].offset = static_cast<std::size_t>(b->planeData_[i] - b->planeData_[0]);
  }
  // Must name the same mode as the lock above. Read-only is enough for reading addresses, and it
  // is the read-write unlock that advances the surface's seed.
  surface->unlock(LockMode::ReadOnly);
  b->layout_ = layout;
  b->surface_ = std::move(surface);
  return b;
}

PixelBufferRef PixelBuffer::wrap(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                 std::span<const WrappedPlane> planes, ReleaseFn release) {
  PixelLayout layout;
  const char* problem = nullptr;
  if (!computePixelLayout(format, width, height, layout))
    problem = "unknown format or size out of range";
  else if (planes.size() != layout.planeCount)
    problem = "wrong number of planes";
  // Testing problem first also protects the indexing: with a wrong number of planes the loop never
  // starts, so planes[i] stays in range.
  for (std::uint32_t i = 0; !problem && i < layout.planeCount; ++i) {
    if (!planes[i].data)
      problem = "no memory";
    else if (planes[i].bytesPerRow < layout.planes[i].minBytesPerRow())
      problem = "rows shorter than the width";
  }
  if (problem) {
    LogPrintf("### PixelBuffer: cannot wrap %s %ux%u: %s\n",
              pixelFormatName(static_cast<std::uint32_t>(format)).c_str(), width, height, problem);
    // Responsibility for the memory passed to this function with the call, so a refusal has to run
    // release too; the caller must not free it again.
    runRelease(release);
    return nullptr;
  }
  PixelBufferRef b(new PixelBuffer);
  layout.totalBytes = 0;
  for (std::uint32_t i = 0; i < layout.planeCount; ++i) {
    auto& p = layout.planes[i];
    p.bytesPerRow = planes[i].bytesPerRow;
    p.bytes = std::size_t(p.bytesPerRow) * p.height;
    p.offset = 0;  // planes of wrapped memory need not be contiguous
    // Counts the rows of the planes and no gaps between them: 1920-byte rows of 1080 and 540 lines
    // give 2073600 + 1036800 = 3110400 bytes.
    layout.totalBytes += p.bytes;
    b->planeData_[i] = static_cast<std::uint8_t*>(planes[i].data);
  }
  b->layout_ = layout;
  b->release_ = std::move(release);
  return b;
}

PixelBufferRef PixelBuffer::wrap(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t bytesPerRow, void* data, ReleaseFn release) {
  // A local is enough here, because the other wrap copies the address and row length before it
  // returns.
  const WrappedPlane plane{data, bytesPerRow};
  return wrap(format, width, height, std::span<const WrappedPlane>(&plane, 1), std::move(release));
}

PixelBuffer::~PixelBuffer() {
  // Locks are given back while surface_ is still held. The caller's release comes last, when this
  // buffer has no more use for the wrapped memory.
  releaseForgottenLocks();
  std::free(owned_);
  runRelease(release_);
}

std::uint32_t PixelBuffer::widthOfPlane(std::uint32_t plane) const {
  return plane < layout_.planeCount ? layout_.planes[plane].width : 0;
}
std::uint32_t PixelBuffer::heightOfPlane(std::uint32_t plane) const {
  return plane < layout_.planeCount ? layout_.planes[plane].height : 0;
}
std::uint32_t PixelBuffer::bytesPerRowOfPlane(std::uint32_t plane) const {
  return plane < layout_.planeCount ? layout_.planes[plane].bytesPerRow : 0;
}
std::uint32_t PixelBuffer::bytesPerElementOfPlane(std::uint32_t plane) const {
  return plane < layout_.planeCount ? layout_.planes[plane].bytesPerElement : 0;
}

bool PixelBuffer::lock(LockMode mode) {
  std::lock_guard lk(lockMutex_);
  // The surface is locked and the counter raised under one mutex, so the counters match the locks
  // this buffer holds on the surface.
  if (surface_) surface_->lock(mode);
  ++(mode == LockMode::ReadOnly ? readOnlyLocks_ : readWriteLocks_);
  return true;
}

bool PixelBuffer::unlock(LockMode mode) {
  std::lock_guard lk(lockMutex_);
  // The modes are counted apart, so an unlock must name the mode it was locked with. After a
  // single read-only lock, a read-write unlock returns false, leaves the read-only count at 1 and
  // does not touch the surface.
  int& count = mode == LockMode::ReadOnly ? readOnlyLocks_ : readWriteLocks_;
  if (count == 0) {
    LogPrintf("### PixelBuffer %s %ux%u: %s unlock without a matching lock\n",
              pixelFormatName(static_cast<std::uint32_t>(layout_.format)).c_str(), layout_.width,
              layout_.height, lockName(mode));
    return false;
  }
  --count;
  if (surface_) surface_->unlock(mode);
  return true;
}

int PixelBuffer::lockCount() const {
  std::lock_guard lk(lockMutex_);
  return readOnlyLocks_ + readWriteLocks_;
}

void* PixelBuffer::baseAddressOfPlane(std::uint32_t plane) const {
  if (plane >= layout_.planeCount) return nullptr;
  std::lock_guard lk(lockMutex_);
  // Either kind of lock opens the address. The check happens only here, so the caller has to keep
  // the lock for as long as it uses the pointer.
  return readOnlyLocks_ + readWriteLocks_ > 0 ? planeData_[plane] : nullptr;
}

// A buffer dropped or recycled while locked would leave its surface locked
// for good; the locks are given back, and said so.
void PixelBuffer::releaseForgottenLocks() {
  std::lock_guard lk(lockMutex_);
  if (readOnlyLocks_ + readWriteLocks_ == 0) return;
  LogPrintf("### PixelBuffer %s %ux%u released while locked (%d read-only, %d read-write)\n",
            pixelFormatName(static_cast<std::uint32_t>(layout_.format)).c_str(), layout_.width,
            layout_.height, readOnlyLocks_, readWriteLocks_);
  if (surface_) {
    // One unlock per counted lock, in the matching mode, since locks nest: two read-only locks
    // left behind need two unlocks.
    for (; readOnlyLocks_ > 0; --readOnlyLocks_) surface_->unlock(LockMode::ReadOnly);
    for (; readWriteLocks_ > 0; --readWriteLocks_) surface_->unlock(LockMode::ReadWrite);
  }
  readOnlyLocks_ = readWriteLocks_ = 0;
}

// ------------------------------------------------------------ PixelBufferPool

struct PixelBufferPool::State {
  // The fields down to maxIdle are set in create() before the pool is shared and not changed
  // afterwards, so they are read without the mutex; m guards idle.
  PixelFormat format;
  std::uint32_t width;
  std::uint32_t height;
  PixelBufferOptions options;
  std::size_t maxIdle;
  mutable std::mutex m;
  std::vector<std::unique_ptr<PixelBuffer>> idle;
};

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(PixelFormat format, std::uint32_t width,
                                                         std::uint32_t height,
                                                         const PixelBufferOptions& options,
                                                         std::size_t maxIdle) {
  PixelLayout layout;
  // Checked once here, so a format or size that cannot work fails at creation and not at the first
  // makeBuffer().
  if (!computePixelLayout(format, width, height, layout)) {
    LogPrintf("### PixelBufferPool: refused format %s at %ux%u\n",
              pixelFormatName(static_cast<std::uint32_t>(format)).c_str(), width, height);
    return nullptr;
  }
  auto state = std::make_shared<State>();
  state->format = format;
  state->width = width;
  state->height = height;
  state->options = options;
  state->maxIdle = maxIdle;
  return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(std::move(state)));
}

PixelBufferPool::~PixelBufferPool() = default;

PixelBufferRef PixelBufferPool::makeBuffer() {
  std::unique_ptr<PixelBuffer> b;
  {
    std::lock_guard lk(state_->m);
    if (!state_->idle.empty()) {
      // Takes the buffer returned last. When none is idle, the new one is made after the mutex is
      // released, so a slow allocation does not hold up other threads.
      b = std::move(state_->idle.back());
      state_->idle.pop_back();
    }
  }
  if (!b) b = PixelBuffer::make(state_->format, state_->width, state_->height, state_->options);
  if (!b) return nullptr;
  // The last reference hands the buffer back, while the pool lives.
  std::weak_ptr<State> pool = state_;
  return PixelBufferRef(b.release(), [pool](PixelBuffer* raw) {
    // From here the buffer is freed on leaving unless it is moved into idle, which covers both a
    // pool that is gone and a full idle list. Being declared before the lock, it is destroyed
    // after the mutex is released.
    std::unique_ptr<PixelBuffer> owned(raw);
    // Done before the buffer enters idle, so its next user starts with no locks held.
    owned->releaseForgottenLocks();
    owned->pixelsFixed_.store(false);  // its next use writes it anew
    if (auto s = pool.lock()) {
      std::lock_guard lk(s->m);
      if (s->idle.size() < s->maxIdle) s->idle.push_back(std::move(owned));
    }
  });
}

void PixelBufferPool::flush() {
  // Declared before the lock and so destroyed after it: the buffers are freed with the mutex
  // already released. Buffers in use are not affected and can still come back to the idle list
  // later.
  std::vector<std::unique_ptr<PixelBuffer>> gone;
  std::lock_guard lk(state_->m);
  gone.swap(state_->idle);
}

std::size_t PixelBufferPool::idleCount() const {
  std::lock_guard lk(state_->m);
  return state_->idle.size();
}

PixelFormat PixelBufferPool::format() const {
  return state_->format;
}
std::uint32_t PixelBufferPool::width() const {
  return state_->width;
}
std::uint32_t PixelBufferPool::height() const {
  return state_->height;
}

}  // namespace zelo
