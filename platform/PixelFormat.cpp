/*
 * Holds one table of pixel formats and turns it into memory layouts. The code check, the planar
 * test and the layout computation search it through shapeOf, so a format missing from the table is
 * unknown to each of them. Layout works plane by plane, carrying a running offset that ends as the
 * total size. Naming a code needs no table entry.
 */
#include "platform/PixelFormat.h"

#include <cctype>

namespace zelo {

namespace {

// One plane of a format: subsampling and element size.
struct PlaneShape {
  std::uint8_t hSub, vSub, bytesPerElement, pixelsPerElement;
};

struct FormatShape {
  PixelFormat format;
  std::uint8_t planeCount;
  PlaneShape planes[kMaxPlanes];
};

constexpr PlaneShape kFull1{1, 1, 1, 1};
constexpr PlaneShape kHalf2{2, 2, 2, 1};  // interleaved CbCr at half size both ways
constexpr PlaneShape kHalf1{2, 2, 1, 1};

constexpr FormatShape kFormats[] = {
    {PixelFormat::ARGB32, 1, {{1, 1, 4, 1}}},
    {PixelFormat::BGRA32, 1, {{1, 1, 4, 1}}},
    {PixelFormat::RGBA32, 1, {{1, 1, 4, 1}}},
    {PixelFormat::ARGB64, 1, {{1, 1, 8, 1}}},
    {PixelFormat::RGBA64, 1, {{1, 1, 8, 1}}},
    {PixelFormat::UYVY422, 1, {{1, 1, 4, 2}}},
    {PixelFormat::YUYV422, 1, {{1, 1, 4, 2}}},
    {PixelFormat::YUV420Planar, 3, {kFull1, kHalf1, kHalf1}},
    {PixelFormat::YUV420BiPlanarVideo, 2, {kFull1, kHalf2}},
    {PixelFormat::YUV420BiPlanarFull, 2, {kFull1, kHalf2}},
    {PixelFormat::YUV420Alpha8, 3, {kFull1, kHalf2, kFull1}},
    {PixelFormat::YUV444Alpha16, 3, {{1, 1, 2, 1}, {1, 1, 4, 1}, {1, 1, 2, 1}}},
};

const FormatShape* shapeOf(PixelFormat format) {
  for (const auto& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

// a need not be a power of two but must not be 0: 100 on 64 gives 163 / 64 = 2, times 64 = 128.
std::size_t alignUp(std::size_t v, std::size_t a) {
  return (v + a - 1) / a * a;
}

}  // namespace

PixelFormat pixelFormatFromCode(std::uint32_t code) {
  const auto f = static_cast<PixelFormat>(code);
  return shapeOf(f) ? f : PixelFormat::Unknown;
}

bool isPlanar(PixelFormat format) {
  const auto* s = shapeOf(format);
  return s && s->planeCount > 1;
}

bool computePixelLayout(PixelFormat format, std::uint32_t width, std::uint32_t height, PixelLayout& out,
                        std::uint32_t rowAlignment) {
  const auto* s = shapeOf(format);
  if (!s || width == 0 || height == 0 || width > kMaxPixelDimension || height > kMaxPixelDimension ||
      rowAlignment == 0)
    return false;
  // out is touched only once the arguments have passed, so a refused call leaves it as it was.
  out = PixelLayout{};
  out.format = format;
  out.width = width;
  out.height = height;
  out.planeCount = s->planeCount;
  std::size_t offset = 0;
  for (std::uint32_t i = 0; i < s->planeCount; ++i) {
    const PlaneShape& ps = s->planes[i];
    PlaneLayout& p = out.planes[i];
    // Rounds up so that an odd edge keeps its chroma: 1921 wide at half size gives 961, whose 1922
    // bytes of CbCr become a 1984-byte row on 64.
    p.width = (width + ps.hSub - 1) / ps.hSub;
    p.height = (height + ps.vSub - 1) / ps.vSub;
    p.bytesPerElement = ps.bytesPerElement;
    p.pixelsPerElement = ps.pixelsPerElement;
    p.bytesPerRow = static_cast<std::uint32_t>(alignUp(p.minBytesPerRow(), rowAlignment));
    p.offset = offset;
    p.bytes = std::size_t(p.bytesPerRow) * p.height;
    // The last plane is padded too, so totalBytes is a multiple of rowAlignment.
    offset = alignUp(offset + p.bytes, rowAlignment);
  }
  out.totalBytes = offset;
  return true;
}

std::string pixelFormatName(std::uint32_t code) {
  // Code 32 unpacks to 0, 0, 0, 32; the zeros are not printable, so the number is returned.
  char c[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
  for (char ch : c)
    if (!std::isprint(static_cast<unsigned char>(ch))) return std::to_string(code);
  return std::string(c, 4);
}

}  // namespace zelo
