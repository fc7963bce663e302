#pragma once
// Stills for the players and the image-sequence cache: bitmap decoding
// (PNG, JPEG, GIF and TGA through stb_image, TIFF through libtiff, 8 or 16
// bits a component), a small RTF reader of our own, and frames drawn on the
// CPU (copy-blended images, filled rectangles, FreeType text).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/PixelBuffer.h"

namespace zelo::ifx {
class Canvas;
class PixelBuffer;
}  // namespace zelo::ifx

namespace zelo::media {

// Straight (not premultiplied) RGBA, top row first.
struct DecodedStill {
  int width = 0;
  int height = 0;
  bool sixteenBit = false;
  std::vector<uint8_t> rgba8;    // 8-bit images
  std::vector<uint16_t> rgba16;  // 16-bit images
};

// The pixel size from the header, without decoding; false when the data is
// no image we read.
bool StillImageSize(std::span<const uint8_t> data, int& width, int& height);
// Nothing (logged by the caller) for data that does not decode, or an image
// above kMaxImagePixels.
std::optional<DecodedStill> DecodeStillImage(std::span<const uint8_t> data);

// The text of an RTF document: one entry per line. Nothing when the data is
// not RTF ("{\rtf" first) or its groups do not balance.
struct RtfText {
  std::vector<std::string> lines;  // Latin-1 bytes
  double fontSize = 12;            // points, the document's first \fs
};
std::optional<RtfText> ReadRtf(std::span<const uint8_t> data);
inline constexpr const char* kRtfFont = "sans-serif";
// The size the text takes: the widest line and the lines' height.
void MeasureRtfText(const RtfText& text, double& width, double& height);
// The frame of a text of that size: 37 pixels each side, 32 above and below.
inline int RtfFrameWidth(double textWidth) {
  return static_cast<int>(textWidth + 74);
}
inline int RtfFrameHeight(double textHeight) {
  return static_cast<int>(textHeight + 64);
}

// A frame being drawn: a premultiplied BGRA buffer with a canvas over it
// (origin bottom left). finish() hands the pixels over as a pixel buffer.
class FrameCanvas {
 public:
  // Invalid (logged "### createCGContext ...") when the buffer cannot be made.
  FrameCanvas(int width, int height, const char* label);
  ~FrameCanvas();
  FrameCanvas(const FrameCanvas&) = delete;
  FrameCanvas& operator=(const FrameCanvas&) = delete;
  bool valid() const { return canvas_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  ifx::Canvas& canvas() { return *canvas_; }

  void fill(float r, float g, float b, float a = 1.0f);
  void fillRect(double x, double y, double w, double h, float r, float g, float b, float a = 1.0f);
  // The image unscaled at the origin, replacing what is there.
  void copyImage(const DecodedStill& image);
  bool drawText(const std::string& text, const std::string& font, double size, double x, double y, float r,
                float g, float b);
  PixelBufferRef finish();

 private:
  int width_ = 0, height_ = 0;
  std::shared_ptr<ifx::PixelBuffer> buffer_;
  std::unique_ptr<ifx::Canvas> canvas_;
};

// The font of the drawn texts (the patch card, the error image's number):
// DejaVu Sans Mono where Monaco is missing.
inline constexpr const char* kMonospaceFont = "Monaco";

}  // namespace zelo::media
