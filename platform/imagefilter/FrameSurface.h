#pragma once
// Pictures a filter keeps on the GPU between its outputs.
//
// FrameSurface: a copy of one frame, rendered into a texture of its own and
// read back as an image (the shared surface a frame-keeping filter draws its
// input into). ImageAccumulator: a picture of a fixed extent that a filter
// stores and reads again frame after frame (the trail of a decay).
//
// Both hold 8 bits a channel, premultiplied, and keep working-space values as
// they are: a copy written in one colour space and read back in the same one
// is the picture itself, so no colour matching runs either way. Both draw on
// the GL context current on the calling thread, keep the caller's draw state
// (SavedGLState) and never read pixels back to memory.
#include <memory>

#include "platform/imagefilter/Image.h"

namespace zelo::ifx {

class ImageContext;
class PooledTexture;

class FrameSurface : public std::enable_shared_from_this<FrameSurface> {
 public:
  // The surface for a picture of extent `extent`: w and h its width and
  // height truncated to whole pixels, each row w rounded up to a multiple of
  // 8 pixels. Null when no GL context is current, w or h is not positive, or
  // the device cannot make a texture that large.
  static std::shared_ptr<FrameSurface> create(const Rect& extent);

  int width() const;  // w rounded up to 8
  int height() const;

  // Renders the working-space rectangle (extent.x, extent.y, width, height)
  // of `image` into the surface through `context` (made on the current GL
  // context). Columns beyond the picture come out transparent.
  bool draw(ImageContext& context, const Image& image, const Rect& extent);
  // The copy: extent (0, 0, width, height), whatever the picture's origin
  // was; the image keeps the surface alive.
  Image image();

 private:
  FrameSurface() = default;
  std::shared_ptr<PooledTexture> texture_;
};

class ImageAccumulator {
 public:
  // An accumulator of `extent` in an 8-bit format (ARGB8, BGRA8 or RGBA8),
  // clear. Null for an empty or infinite extent or a deep format.
  static std::shared_ptr<ImageAccumulator> create(const Rect& extent, MemoryFormat format);
  ~ImageAccumulator();

  const Rect& extent() const { return extent_; }
  MemoryFormat format() const { return format_; }
  // What it holds over its extent: transparent until an image is stored.
  Image image() const;
  // Renders `image` over the extent now, on the current GL context, and
  // holds that from here on. The image may be built from the accumulator's
  // own image: it is drawn into a texture of its own, never into the one it
  // reads. The stored pixels are also kept as the image's rendering, so
  // drawing the image again on this context copies them instead of running
  // its kernels once more. False when nothing could be drawn (no context, a
  // failed render): the accumulator keeps what it held.
  bool setImage(const Image& image);
  // Transparent again.
  void clear();

 private:
  ImageAccumulator() = default;
  Rect extent_;
  Rect pixels_;  // extent_ in whole pixels: what the texture holds
  MemoryFormat format_ = MemoryFormat::ARGB8;
  std::shared_ptr<PooledTexture> front_;
  std::unique_ptr<ImageContext> context_;
};

}  // namespace zelo::ifx
