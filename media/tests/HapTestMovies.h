#pragma once
// Test movies made with Debian's ffmpeg, and the bytes of their frames.
#include <gtest/gtest.h>
#include <snappy.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hap_test {

using Bytes = std::vector<uint8_t>;

inline Bytes readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs ffmpeg quietly with args (paths are ours, under a temp folder).
inline bool ffmpeg(const std::string& args) {
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + args;
  return std::system(command.c_str()) == 0;
}

inline std::string quotedPath(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// A one-frame Hap movie of ffmpeg's test pattern.
inline bool makeHapMovie(const std::filesystem::path& out, const std::string& format,
                         const std::string& compressor, int chunks, int width, int height) {
  return ffmpeg("-f lavfi -i testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                ":rate=1 -frames:v 1 -c:v hap -format " + format + " -compressor " + compressor +
                " -chunks " + std::to_string(chunks) + " " + quotedPath(out));
}

// The first video sample of a movie, as stored.
inline Bytes firstPacket(const std::filesystem::path& movie) {
  const std::filesystem::path out = movie.string() + ".packet";
  if (!ffmpeg("-i " + quotedPath(movie) + " -map 0:v -frames:v 1 -c:v copy -f rawvideo " + quotedPath(out)))
    return {};
  return readAll(out);
}

// ffmpeg's own decode of the first frame as RGBA rows, top first.
inline Bytes referenceRGBA(const std::filesystem::path& movie) {
  const std::filesystem::path out = movie.string() + ".rgba";
  if (!ffmpeg("-i " + quotedPath(movie) + " -frames:v 1 -f rawvideo -pix_fmt rgba " + quotedPath(out)))
    return {};
  return readAll(out);
}

// Section header bytes: the short form when the length fits 24 bits and
// longForm is not asked for.
inline Bytes header(size_t length, uint8_t type, bool longForm = false) {
  if (!longForm && length > 0 && length < (1u << 24)) {
    return {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), type};
  }
  return {0, 0, 0, type, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
}

inline Bytes section(uint8_t type, const Bytes& data, bool longForm = false) {
  Bytes out = header(data.size(), type, longForm);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline void putLE32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

struct Chunk {
  uint8_t compressor;  // 0x0A or 0x0B
  Bytes stored;
};

// Splits texture into n chunks, each stored with compressor, optionally with
// an offset table that lists them in reverse storage order.
inline std::vector<Chunk> splitChunks(const Bytes& texture, int n, uint8_t compressor) {
  std::vector<Chunk> chunks;
  const size_t step = (texture.size() + n - 1) / n;
  for (size_t at = 0; at < texture.size(); at += step) {
    Bytes raw(texture.begin() + at, texture.begin() + std::min(texture.size(), at + step));
    if (compressor == 0x0B) {
      std::string packed;
      snappy::Compress(reinterpret_cast<const char*>(raw.data()), raw.size(), &packed);
      chunks.push_back({compressor, Bytes(packed.begin(), packed.end())});
    } else {
      chunks.push_back({compressor, raw});
    }
  }
  return chunks;
}

// A complex texture section of format nibble from chunks. With reversed the
// chunk data is stored last chunk first and found through an offset table.
inline Bytes complexSection(uint8_t formatNibble, const std::vector<Chunk>& chunks, bool reversed = false) {
  Bytes compressors, sizes, offsets, data;
  for (const Chunk& c : chunks) {
    compressors.push_back(c.compressor);
    putLE32(sizes, uint32_t(c.stored.size()));
  }
  if (reversed) {
    std::vector<uint32_t> at(chunks.size());
    for (size_t i = chunks.size(); i-- > 0;) {
      at[i] = uint32_t(data.size());
      data.insert(data.end(), chunks[i].stored.begin(), chunks[i].stored.end());
    }
    for (uint32_t o : at) putLE32(offsets, o);
  } else {
    for (const Chunk& c : chunks) data.insert(data.end(), c.stored.begin(), c.stored.end());
  }
  Bytes instructions = section(0x02, compressors);
  const Bytes sizeTable = section(0x03, sizes);
  instructions.insert(instructions.end(), sizeTable.begin(), sizeTable.end());
  if (reversed) {
    const Bytes offsetTable = section(0x04, offsets);
    instructions.insert(instructions.end(), offsetTable.begin(), offsetTable.end());
  }
  Bytes body = section(0x01, instructions);
  body.insert(body.end(), data.begin(), data.end());
  return section(uint8_t(0xC0 | formatNibble), body);
}

}  // namespace hap_test
