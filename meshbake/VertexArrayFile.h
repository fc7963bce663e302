#pragma once
// The vertex-array file (".vtxa"): 32-bit little-endian words, tagged records
// after an 8-byte header, a zero size word ends the walk. The compiler writes
// it, the thumbnail renderer reads it back.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

namespace meshbake {

static_assert(std::endian::native == std::endian::little,
              "vertex-array words are written as they lie in memory");

// Four-character codes are held as the big-endian value of their characters.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}
constexpr uint32_t kMagicBinary = fourCC('Z', 'v', 'O', 'L');
constexpr uint32_t kMagicSource = fourCC('Z', 'v', 'O', 'C');
constexpr uint32_t kTagVertex = fourCC('v', 'r', 't', 'x');
constexpr uint32_t kTagIndex = fourCC('i', 'n', 'd', 'x');
constexpr uint32_t kTagTexRange = fourCC('t', 'x', 's', 'z');

// Interleaved layouts, by their GL codes.
constexpr uint32_t kGL_V2F = 0x2A20;
constexpr uint32_t kGL_V3F = 0x2A21;
constexpr uint32_t kGL_N3F_V3F = 0x2A25;
constexpr uint32_t kGL_T2F_V3F = 0x2A27;
constexpr uint32_t kGL_T2F_N3F_V3F = 0x2A2B;

constexpr uint32_t kGL_TRIANGLES = 4;
constexpr uint32_t kGL_TRIANGLE_STRIP = 5;
constexpr uint32_t kGL_TRIANGLE_FAN = 6;
constexpr uint32_t kGL_UNSIGNED_INT = 0x1405;

constexpr size_t kFileHeaderBytes = 8;
constexpr size_t kVertexHeaderBytes = 36;
constexpr size_t kTexRangeBytes = 24;
constexpr size_t kEndMarkerBytes = 8;
constexpr size_t kIndexHeaderWords = 5;

constexpr float kEmptyLow = 3.4028235e38f;
constexpr float kEmptyHigh = -3.4028235e38f;

// Floats per vertex of a layout; 0 for an unknown one.
int layoutFloats(uint32_t layout);
bool layoutHasTexture(uint32_t layout);
bool layoutHasNormal(uint32_t layout);
// Float offset of the position and of the normal (-1 when none) in a vertex.
int positionOffset(uint32_t layout);
int normalOffset(uint32_t layout);

// Writes runs of words either raw or as the "\t0x%08x,\n" lines of C source.
// Remembers a failed write so the caller can report it once at the end.
class WordWriter {
 public:
  WordWriter(std::FILE* file, bool source) : file_(file), source_(source) {}
  void writeWords(const uint32_t* words, size_t count);
  void writeText(const char* text);
  bool failed() const { return failed_; }

 private:
  std::FILE* file_;
  bool source_;
  bool failed_ = false;
};

// One index list of a parsed image.
struct IndexList {
  uint32_t primitive = 0;
  uint32_t indexType = 0;
  std::span<const uint32_t> indices;
};

// The drawable content of an image, checked against the bytes read: every
// list and the vertex data lie inside the buffer.
struct ParsedImage {
  uint32_t magic = 0;
  uint32_t layout = 0;
  uint32_t stride = 0;  // bytes
  uint32_t count = 0;
  float xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::span<const uint8_t> vertexData;
  std::vector<IndexList> lists;
  bool hasVertices = false;
};

// Walks an image from offset 8 until a zero size, the end of the bytes or a
// record that does not fit. Nothing when the magic at 4 is neither ZvOL nor ZvOC.
std::optional<ParsedImage> parseImage(std::span<const uint8_t> bytes);

}  // namespace meshbake
