#pragma once
// A PNG file of RGBA pixels, written here from the format (signature,
// IHDR, one zlib IDAT of unfiltered rows, IEND), for tests that send
// pictures.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace controltest {

inline void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  const auto n = static_cast<uint32_t>(data.size());
  png.insert(png.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
  png.insert(png.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
}

// rgba: width * height * 4 bytes, rows top to bottom.
inline std::vector<uint8_t> MakePng(int width, int height, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                               uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                               8, 6, 0, 0, 0};
  PutChunk(png, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), rgba.begin() + long(y) * width * 4, rgba.begin() + long(y + 1) * width * 4);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(size);
  compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  z.resize(size);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace controltest
