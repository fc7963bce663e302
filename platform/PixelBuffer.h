#pragma once
// A pixel buffer: one image in one of the PixelFormat layouts, in memory of
// its own, in a shared surface, or over memory someone else owns.
//
// Reference counted through PixelBufferRef (a std::shared_ptr); buffers from
// a PixelBufferPool go back to their pool when the last reference drops.
// The pixels are reachable only while the buffer is locked: lock() and
// unlock() nest, and a read-write unlock of a surface-backed buffer
// increments the surface's seed.
//
// Rows of memory we allocate start on kRowAlignmentBytes; wrapped memory
// keeps the caller's rows. New buffers are zeroed; recycled ones keep the
// pixels of their last use.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "platform/PixelFormat.h"
#include "platform/SharedSurface.h"

namespace zelo {

class PixelBuffer;
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

struct PixelBufferOptions {
  bool surfaceBacked = false;  // memory in a shared surface (for the GPU, other processes)
};

// Memory of one plane handed to wrap().
struct WrappedPlane {
  void* data = nullptr;
  std::uint32_t bytesPerRow = 0;
};

class PixelBuffer {
 public:
  using ReleaseFn = std::function<void()>;

  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  // Null, with a logged reason, for an unknown format, a size out of range
  // or memory the system refuses.
  static PixelBufferRef create(PixelFormat format, std::uint32_t width, std::uint32_t height,
                               const PixelBufferOptions& options = {});
  // Over an existing surface whose pixel format is a PixelFormat with the
  // surface's plane count and sizes.
  static PixelBufferRef createWithSurface(SharedSurfaceRef surface);
  // Over memory the caller owns; release runs when the buffer goes (also
  // when wrap refuses the memory). One WrappedPlane per plane of the format.
  static PixelBufferRef wrap(PixelFormat format, std::uint32_t width, std::uint32_t height,
                             std::span<const WrappedPlane> planes, ReleaseFn release);
  static PixelBufferRef wrap(PixelFormat format, std::uint32_t width, std::uint32_t height,
                             std::uint32_t bytesPerRow, void* data, ReleaseFn release);

  PixelFormat format() const { return layout_.format; }
  std::uint32_t width() const { return layout_.width; }
  std::uint32_t height() const { return layout_.height; }
  // Packed formats have one plane.
  std::uint32_t planeCount() const { return layout_.planeCount; }
  bool isPlanar() const { return layout_.planeCount > 1; }
  std::uint32_t bytesPerRow() const { return layout_.planes[0].bytesPerRow; }
  // Zero for a plane index out of range.
  std::uint32_t widthOfPlane(std::uint32_t plane) const;
  std::uint32_t heightOfPlane(std::uint32_t plane) const;
  std::uint32_t bytesPerRowOfPlane(std::uint32_t plane) const;
  std::uint32_t bytesPerElementOfPlane(std::uint32_t plane) const;
  std::size_t dataSize() const { return layout_.totalBytes; }
  const PixelLayout& layout() const { return layout_; }

  // The surface behind the buffer, or null.
  const SharedSurfaceRef& surface() const { return surface_; }

  bool lock(LockMode mode);
  // False (logged) for an unlock without a matching lock.
  bool unlock(LockMode mode);
  int lockCount() const;

  // Null unless locked (or for a plane out of range).
  void* baseAddress() const { return baseAddressOfPlane(0); }
  void* baseAddressOfPlane(std::uint32_t plane) const;

  // The maker's word that the pixels will not change again (a still drawn
  // once): a texture made of them may be uploaded once and kept.
  void setPixelsFixed() { pixelsFixed_.store(true); }
  bool pixelsFixed() const { return pixelsFixed_.load(); }

 private:
  friend class PixelBufferPool;
  PixelBuffer() = default;
  static std::unique_ptr<PixelBuffer> make(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                           const PixelBufferOptions& options);
  static std::unique_ptr<PixelBuffer> makeOverSurface(SharedSurfaceRef surface);
  void releaseForgottenLocks();

  PixelLayout layout_;
  std::uint8_t* planeData_[kMaxPlanes]{};
  std::uint8_t* owned_ = nullptr;  // memory we allocated
  SharedSurfaceRef surface_;
  ReleaseFn release_;

  mutable std::mutex lockMutex_;
  int readOnlyLocks_ = 0;
  int readWriteLocks_ = 0;
  std::atomic<bool> pixelsFixed_{false};
};

// Recycles buffers of one format and size: the render core and the decoders
// make the same buffers every frame.
class PixelBufferPool {
 public:
  static constexpr std::size_t kDefaultMaxIdle = 4;

  // Null, logged, for a format or size create() would refuse.
  static std::shared_ptr<PixelBufferPool> create(PixelFormat format, std::uint32_t width,
                                                 std::uint32_t height, const PixelBufferOptions& options = {},
                                                 std::size_t maxIdle = kDefaultMaxIdle);
  ~PixelBufferPool();

  // A recycled buffer when one is idle, else a new one; null when the
  // system refuses memory.
  PixelBufferRef makeBuffer();
  // Frees the idle buffers.
  void flush();
  std::size_t idleCount() const;

  PixelFormat format() const;
  std::uint32_t width() const;
  std::uint32_t height() const;

  struct State;

 private:
  explicit PixelBufferPool(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zelo
