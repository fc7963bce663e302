#pragma once
// One decoded Hap frame: its planes in GPU block layout and the compressed
// GL textures made from them.
//
// The player decodes into its two buffers in turn on its own thread, where a
// context shared with the render core's is current; updateTextures() writes
// the planes into the textures there and puts a fence behind the writes. The
// render thread calls waitForUpload() before it samples the textures, so it
// never reads a half-written frame. A buffer is rewritten by its player's
// second-next decode, so a frame handed on stays intact until then.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/HapFrame.h"
#include "platform/PixelFormat.h"
#include "platform/gpu/Metal.h"

namespace zelo::media {

// Four-character codes of the Hap codecs, first character in the high byte.
inline constexpr uint32_t kHapCodecRGB = fourCC("Hap1");
inline constexpr uint32_t kHapCodecRGBA = fourCC("Hap5");
inline constexpr uint32_t kHapCodecYCoCg = fourCC("HapY");
inline constexpr uint32_t kHapCodecYCoCgAlpha = fourCC("HapM");
inline constexpr uint32_t kHapCodecAlpha = fourCC("HapA");
bool isHapCodec(uint32_t codec);

// GL texture formats of the planes.
inline constexpr uint32_t kGLFormatBC1SRGBA = 0x8C4D;  // COMPRESSED_SRGB_ALPHA_S3TC_DXT1
inline constexpr uint32_t kGLFormatBC3SRGBA = 0x8C4F;  // COMPRESSED_SRGB_ALPHA_S3TC_DXT5
inline constexpr uint32_t kGLFormatBC3RGBA = 0x83F3;   // COMPRESSED_RGBA_S3TC_DXT5
inline constexpr uint32_t kGLFormatBC4R = 0x8DBB;      // COMPRESSED_RED_RGTC1

// A block-compressed 2-D texture of one mip level. Deleted with a context of
// its share group current; without one the name is leaked and logged.
class CompressedTexture {
 public:
  ~CompressedTexture();
  CompressedTexture(const CompressedTexture&) = delete;
  CompressedTexture& operator=(const CompressedTexture&) = delete;
  // Null (logged) without a current context or when GL refuses.
  static std::unique_ptr<CompressedTexture> create(uint32_t glFormat, uint32_t width, uint32_t height);
  unsigned name() const { return name_; }
  uint32_t glFormat() const { return format_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // Replaces the whole image with bytes of rows of rowBytes, top block row first.
  bool replace(const uint8_t* bytes, size_t length, size_t rowBytes);

 private:
  CompressedTexture(unsigned name, uint32_t format, uint32_t w, uint32_t h)
      : name_(name), format_(format), width_(w), height_(h) {}
  unsigned name_ = 0;
  uint32_t format_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

class HapFrameBuffer {
 public:
  struct Plane {
    uint8_t* buffer = nullptr;  // owned
    uint32_t length = 0;
    uint32_t format = 0;  // reported texture format of the last decode
  };

  // Null (logged) for a size whose planes cannot be held.
  static std::shared_ptr<HapFrameBuffer> initWithHapType(uint32_t codec, uint32_t width, uint32_t height);
  ~HapFrameBuffer();
  HapFrameBuffer(const HapFrameBuffer&) = delete;
  HapFrameBuffer& operator=(const HapFrameBuffer&) = delete;

  uint32_t codec() const { return codec_; }
  uint32_t frame() const { return frame_; }
  void setFrame(uint32_t frame) { frame_ = frame; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t potWidth() const { return potWidth_; }
  uint32_t potHeight() const { return potHeight_; }
  void setPotWidth(uint32_t w) { potWidth_ = w; }
  void setPotHeight(uint32_t h) { potHeight_ = h; }
  void updatePOT();

  // Plane 0 or 1; null for other indexes.
  Plane* bufferAtIndex(unsigned index);
  const Plane* bufferAtIndex(unsigned index) const;

  // The GL texture format and bytes per block row of a plane of this codec;
  // false for an unknown codec or a plane it does not have.
  bool planeLayout(unsigned index, uint32_t* glFormat, size_t* bytesPerRow) const;

  // Needs a GL context current on the calling thread. Writes the planes into
  // the textures (made on first use) and fences the writes.
  void updateTextures();
  // Makes the GPU of the calling thread's context wait for the last upload.
  // Needs a context of the same share group current.
  void waitForUpload() const;

  const CompressedTexture* colourTexture() const { return colour_.get(); }
  const CompressedTexture* alphaTexture() const { return alpha_.get(); }
  const gpu::TexturePtr& finalTexture() const { return final_; }
  void setFinalTexture(gpu::TexturePtr texture) { final_ = std::move(texture); }

  std::string description() const;

 private:
  HapFrameBuffer() = default;
  uint32_t codec_ = 0;
  uint32_t frame_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t potWidth_ = 1;
  uint32_t potHeight_ = 1;
  Plane planes_[2];
  std::unique_ptr<CompressedTexture> colour_;
  std::unique_ptr<CompressedTexture> alpha_;
  gpu::TexturePtr final_;
  mutable std::mutex fenceMutex_;  // the player writes the fence, the render thread waits on it
  void* fence_ = nullptr;          // GLsync of the last upload
};

// The player's entry: decodes every texture of the frame into the buffer's
// planes (chunks on the shared worker pool) and updates the textures. A
// failure leaves the textures as they were and is returned (logged, except a
// frame whose texture count cannot be read).
int DecodeHapFrameIntoBuffer(const uint8_t* frame, size_t length, HapFrameBuffer* buffer);

}  // namespace zelo::media
