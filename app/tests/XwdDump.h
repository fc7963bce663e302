/*
 * Unpacks the bytes of an xwd file into rows of 0x00RRGGBB pixels without padding: ReadXwd checks
 * the header and the sizes before it reads a pixel, and gives none with the reason in `why` when
 * they do not fit.
 */
#pragma once
// Window dumps of an X server of a test's own, read from xwd's files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mainroad {

// An XWD dump of one window: 32-bit pixels, as Xvfb's 24-bit screen gives.
struct WindowDump {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
  // Unchecked: x must be below width and y below height.
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

inline std::optional<WindowDump> ReadXwd(const std::string& bytes, std::string* why) {
  auto word = [&](size_t i) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + i * 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  // 100 bytes hold words 0 to 24; the highest one read below is 19.
  if (bytes.size() < 100) {
    *why = "no XWD header";
    return std::nullopt;
  }
  const uint32_t headerSize = word(0), version = word(1), format = word(2);
  const uint32_t width = word(4), height = word(5), byteOrder = word(7), bitsPerPixel = word(11);
  const uint32_t bytesPerLine = word(12), colours = word(19);
  if (version != 7 || format != 2 || bitsPerPixel != 32) {
    *why = "XWD of version " + std::to_string(version) + ", format " + std::to_string(format) + ", " +
           std::to_string(bitsPerPixel) + " bits a pixel";
    return std::nullopt;
  }
  // The pixels follow the header and 12 bytes for each colour entry: a header of 104 bytes with
  // 256 colours puts them at 104 + 3072 = 3176.
  const size_t data = size_t(headerSize) + size_t(colours) * 12;
  if (width == 0 || height == 0 || bytesPerLine < width * 4 ||
      data + size_t(bytesPerLine) * height > bytes.size()) {
    *why = "XWD image does not fit its file";
    return std::nullopt;
  }
  WindowDump d;
  d.width = width;
  d.height = height;
  d.pixels.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p =
          reinterpret_cast<const uint8_t*>(bytes.data()) + data + size_t(y) * bytesPerLine + x * 4;
      // Byte order 0 has blue first: the bytes 30 20 10 00 (hex) give 0x00102030, as 00 10 20 30
      // do in the other order.
      d.pixels[size_t(y) * width + x] = byteOrder == 0 ? (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                                                       : (uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
  return d;
}

}  // namespace mainroad
