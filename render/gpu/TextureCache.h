#pragma once
// Textures of pixel buffers, kept per buffer and plane for as long as the
// buffer lives, so that a decoder's recycled buffers do not make a texture a
// frame. A surface-backed buffer gets a texture on its surface plane, which
// follows the buffer's CPU writes by itself; a buffer in plain memory is
// uploaded again at every look-up.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/PixelBuffer.h"
#include "platform/gpu/Metal.h"

class ZeloPixelBufferTextureCache {
 public:
  explicit ZeloPixelBufferTextureCache(zelo::gpu::DevicePtr device) : device_(std::move(device)) {}

  // The texture of one plane. Its format follows the plane: for a buffer of
  // one plane BGRA 8-bit ('RGBA': RGBA 8-bit; 8 bytes an element: RGBA
  // 16-bit), for planes of planar buffers 1 or 2 bytes an element R or RG
  // 8-bit, with sixteenBit 2 or 4 bytes R or RG 16-bit. Packed 4:2:2 is one
  // 4-byte texel per two pixels. Null (logged) for a plane out of range, a
  // plane no format fits or memory rows the GPU cannot read.
  zelo::gpu::TexturePtr textureForPixelBuffer(const zelo::PixelBufferRef& buffer, uint32_t plane,
                                              bool sixteenBit = false);
  // Drops the entries whose buffers have gone.
  void flush();
  size_t size() const;

 private:
  struct Entry {
    std::weak_ptr<zelo::PixelBuffer> buffer;
    zelo::gpu::TexturePtr texture;
  };
  zelo::gpu::DevicePtr device_;
  mutable std::mutex mutex_;
  std::map<std::tuple<const zelo::PixelBuffer*, uint32_t, bool>, Entry> entries_;
};

// The texture format of a plane of bytesPerElement; kPixelFormatInvalid
// when none fits. formatCode is the buffer's or surface's format code.
uint32_t ZeloTextureFormatForPlane(uint32_t formatCode, uint32_t planeCount, uint32_t bytesPerElement,
                                   bool sixteenBit);
