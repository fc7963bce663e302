#pragma once
// A shared surface: pixel memory with an id, shared between decoding,
// rendering, pixel mapping and outputs, and between processes.
//
// The memory is an anonymous shared-memory file; its descriptor can be
// handed to another process, which opens it with importFd(). Each process
// gives its surfaces its own ids (32-bit, never 0, unique among the live
// surfaces of the process). The seed, which counts read-write unlocks, lives
// in the shared memory, so every process sees the same seed.
//
// Reference counted through SharedSurfaceRef; the memory goes when the last
// reference does. baseAddress() is null unless the surface is locked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/PixelFormat.h"

namespace zelo {

class SharedSurface;
using SharedSurfaceRef = std::shared_ptr<SharedSurface>;

struct SurfacePlaneSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytesPerElement = 4;
  std::uint32_t pixelsPerElement = 1;
  std::uint32_t bytesPerRow = 0;  // 0: the row rounded up to kRowAlignmentBytes
};

struct SurfaceProperties {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytesPerElement = 4;
  std::uint32_t pixelsPerElement = 1;
  std::uint32_t bytesPerRow = 0;         // 0: width × bytesPerElement rounded up to kRowAlignmentBytes
  std::uint32_t pixelFormat = 0;         // any code the owner chooses: a PixelFormat or a GPU format number
  std::vector<SurfacePlaneSpec> planes;  // empty: one plane of the sizes above

  // The planes and code of a pixel format, laid out as a pixel buffer is.
  static SurfaceProperties forPixelFormat(PixelFormat format, std::uint32_t width, std::uint32_t height);
};

class SharedSurface {
 public:
  ~SharedSurface();
  SharedSurface(const SharedSurface&) = delete;
  SharedSurface& operator=(const SharedSurface&) = delete;

  // Null (with a logged reason) for sizes that do not fit or when the
  // system refuses the memory.
  static SharedSurfaceRef create(const SurfaceProperties& properties);
  // The live surface with this id in this process, or null.
  static SharedSurfaceRef lookup(std::uint32_t id);
  // Opens a surface another process made, from its descriptor (which stays
  // the caller's; the surface keeps a duplicate). Null, with a logged
  // reason, for anything that is not a well-formed surface.
  static SharedSurfaceRef importFd(int fd);
  static std::size_t liveCount();

  std::uint32_t id() const { return id_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t pixelFormat() const { return pixelFormat_; }
  // Of plane 0.
  std::uint32_t bytesPerElement() const { return planes_[0].bytesPerElement; }
  std::uint32_t pixelsPerElement() const { return planes_[0].pixelsPerElement; }
  std::uint32_t bytesPerRow() const { return planes_[0].bytesPerRow; }
  std::size_t allocSize() const { return dataBytes_; }

  std::uint32_t planeCount() const { return planeCount_; }
  // Zero for a plane index out of range.
  std::uint32_t widthOfPlane(std::uint32_t plane) const;
  std::uint32_t heightOfPlane(std::uint32_t plane) const;
  std::uint32_t bytesPerElementOfPlane(std::uint32_t plane) const;
  std::uint32_t bytesPerRowOfPlane(std::uint32_t plane) const;

  // The descriptor of the shared memory, owned by the surface.
  int fd() const { return fd_; }

  bool lock(LockMode mode);
  // False (logged) for an unlock without a matching lock. A read-write
  // unlock increments the seed; seedOut receives the seed after the unlock.
  bool unlock(LockMode mode, std::uint32_t* seedOut = nullptr);
  std::uint32_t seed() const;
  int lockCount() const;

  void* baseAddress() const { return baseAddressOfPlane(0); }
  void* baseAddressOfPlane(std::uint32_t plane) const;

 private:
  SharedSurface() = default;
  static SharedSurfaceRef adopt(int fd, void* mapping, std::size_t mappingBytes);

  std::uint32_t id_ = 0;
  int fd_ = -1;
  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t dataBytes_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t pixelFormat_ = 0;
  std::uint32_t planeCount_ = 0;
  PlaneLayout planes_[kMaxPlanes]{};

  mutable std::mutex lockMutex_;
  int readOnlyLocks_ = 0;
  int readWriteLocks_ = 0;
};

}  // namespace zelo
