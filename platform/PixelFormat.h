#pragma once
// Pixel formats of pixel buffers and shared surfaces, and how their planes
// are laid out in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelo {

// A four-character code, first character in the high byte ('BGRA').
constexpr std::uint32_t fourCC(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// The codes are the ones stored in files and compared by callers.
enum class PixelFormat : std::uint32_t {
  Unknown = 0,
  ARGB32 = 32,                           // bytes A R G B
  BGRA32 = fourCC("BGRA"),               // bytes B G R A
  RGBA32 = fourCC("RGBA"),               // bytes R G B A
  ARGB64 = fourCC("b64a"),               // 16-bit big-endian A R G B
  RGBA64 = fourCC("l64r"),               // 16-bit little-endian R G B A (deep colour)
  UYVY422 = fourCC("2vuy"),              // packed 4:2:2, bytes Cb Y0 Cr Y1
  YUYV422 = fourCC("yuvs"),              // packed 4:2:2, bytes Y0 Cb Y1 Cr
  YUV420Planar = fourCC("y420"),         // 4:2:0, planes Y, Cb, Cr
  YUV420BiPlanarVideo = fourCC("420v"),  // 4:2:0, planes Y and interleaved CbCr, video range
  YUV420BiPlanarFull = fourCC("420f"),   // the same, full range
  YUV420Alpha8 = fourCC("v0a8"),         // 4:2:0 8-bit, planes Y, CbCr, alpha
  YUV444Alpha16 = fourCC("s4as"),        // 4:4:4 16-bit, planes Y, CbCr, alpha
};

// Rows of buffers we allocate start on this boundary.
constexpr std::uint32_t kRowAlignmentBytes = 64;
constexpr std::uint32_t kMaxPixelDimension = 32768;
constexpr std::uint32_t kMaxPlanes = 3;

enum class LockMode { ReadWrite, ReadOnly };

struct PlaneLayout {
  std::uint32_t width = 0;  // in pixels of this plane
  std::uint32_t height = 0;
  std::uint32_t bytesPerElement = 0;
  std::uint32_t pixelsPerElement = 1;  // 2 for packed 4:2:2
  std::uint32_t bytesPerRow = 0;
  std::size_t offset = 0;  // from the start of the buffer's memory
  std::size_t bytes = 0;   // bytesPerRow × height

  std::uint32_t minBytesPerRow() const {
    return (width + pixelsPerElement - 1) / pixelsPerElement * bytesPerElement;
  }
};

struct PixelLayout {
  PixelFormat format = PixelFormat::Unknown;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t planeCount = 0;
  std::array<PlaneLayout, kMaxPlanes> planes{};
  std::size_t totalBytes = 0;
};

// The format for a stored code, or Unknown.
PixelFormat pixelFormatFromCode(std::uint32_t code);
bool isPlanar(PixelFormat format);

// Lays out a width × height image, rows and planes on rowAlignment. False
// for an unknown format, a zero size or one above kMaxPixelDimension.
bool computePixelLayout(PixelFormat format, std::uint32_t width, std::uint32_t height, PixelLayout& out,
                        std::uint32_t rowAlignment = kRowAlignmentBytes);

// "BGRA" for printable codes, the number otherwise ("32").
std::string pixelFormatName(std::uint32_t code);

}  // namespace zelo
