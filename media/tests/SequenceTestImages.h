#pragma once
// Small PNG files for the tests, written by hand so 16-bit images are
// possible too (RGBA, no filtering).
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mediatest {

inline void pngChunk(std::string& out, const char* type, const std::string& data) {
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
  };
  be32(static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A w x h RGBA image of one colour (components 0-255, scaled to 16 bits when asked).
inline void writePng(const std::filesystem::path& path, int w, int h, bool sixteen, uint8_t r, uint8_t g,
                     uint8_t b, uint8_t a = 255) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) {
      for (uint8_t c : {r, g, b, a}) {
        raw.push_back(static_cast<char>(c));
        if (sixteen) raw.push_back(static_cast<char>(c));
      }
    }
  }
  uLongf size = compressBound(raw.size());
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(size);
  std::string ihdr;
  for (uint32_t v : {static_cast<uint32_t>(w), static_cast<uint32_t>(h)})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>((v >> s) & 0xFF));
  ihdr += std::string{static_cast<char>(sixteen ? 16 : 8), 6, 0, 0, 0};
  std::string png = "\x89PNG\r\n\x1a\n";
  pngChunk(png, "IHDR", ihdr);
  pngChunk(png, "IDAT", z);
  pngChunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

}  // namespace mediatest
