#pragma once
// Pixel buffers in process memory and a small drawing canvas over them: the
// bitmap drawing the filters need (an image copied in, rectangles filled,
// one-line text through FreeType with fonts found by fontconfig).
//
// Buffers hold premultiplied 8-bit pixels, top row first. A canvas uses
// pixel units with the origin at the bottom left, so canvas y = 0 is the
// last memory row.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/imagefilter/Image.h"

namespace zelo::ifx {

// Status of a buffer that could not be made.
enum : std::int32_t { kPixelBufferOk = 0, kPixelBufferInvalidSize = -6661, kPixelBufferNoMemory = -6662 };
constexpr int kMaxBufferDimension = 16384;

class PixelBuffer : public std::enable_shared_from_this<PixelBuffer> {
 public:
  // ARGB8 or BGRA8, zeroed. Null with *status set when the size is outside
  // 1..kMaxBufferDimension or memory is refused.
  static std::shared_ptr<PixelBuffer> create(MemoryFormat format, int width, int height,
                                             std::int32_t* status);
  int width() const { return width_; }
  int height() const { return height_; }
  MemoryFormat format() const { return format_; }
  std::size_t bytesPerRow() const { return rowBytes_; }
  // Locks nest; the base address is null while unlocked.
  void lock();
  bool unlock();  // false for an unlock without a lock
  std::uint8_t* baseAddress();
  // An image of the current pixels. The image keeps the buffer alive; draw
  // into the buffer no more once it has been handed on.
  Image image();

 private:
  PixelBuffer() = default;
  int width_ = 0, height_ = 0;
  std::size_t rowBytes_ = 0;
  MemoryFormat format_ = MemoryFormat::ARGB8;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::mutex mutex_;
  int locks_ = 0;
};
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

enum class BlendMode { Copy, SourceOver };

class Canvas {
 public:
  // Over a locked buffer; invalid (no drawing) when the buffer is not locked.
  explicit Canvas(PixelBuffer& buffer);
  bool valid() const { return base_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }

  // RGBA8 straight (not premultiplied) pixels, top row first, scaled into
  // rect by nearest sample.
  void drawRGBA(const std::uint8_t* rgba, int width, int height, const Rect& rect, BlendMode mode);
  void fillRect(const Rect& rect, Colour colour, BlendMode mode);
  // One line of UTF-8 text with its baseline starting at (x, y). Font names are
  // families; "system font" and the design's fonts ("Menlo", "Monaco",
  // "Lucida Grande") take their DejaVu stand-ins where they are not installed
  // (FontStandIns.h). False, logged, when no font loads.
  bool drawText(const std::string& text, const std::string& font, double size, double x, double y,
                Colour colour);
  // The advance width of the text in pixels (0 when no font loads).
  double textWidth(const std::string& text, const std::string& font, double size);

 private:
  void blendPixel(int x, int y, const float premultiplied[4], BlendMode mode);
  std::uint8_t* base_ = nullptr;
  std::size_t rowBytes_ = 0;
  int width_ = 0, height_ = 0;
  MemoryFormat format_;
};

// The advance width of one line of text and the height of its font's line
// (ascender to descender), in pixels; zero when no font loads.
struct TextSize {
  double width = 0, height = 0;
};
TextSize measureText(const std::string& text, const std::string& font, double size);

// The file fontconfig finds for a family name, after the stand-ins above.
std::string fontFileFor(const std::string& family);

}  // namespace zelo::ifx
