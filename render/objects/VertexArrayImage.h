#pragma once
// A bounded reader of vertex-array images (".vtxa" files and images handed
// to the gobo drawing): 32-bit little-endian words, an 8-byte header (total,
// magic), then records of (size, tag, ...) until a zero size. Every read is
// bounded by the bytes at hand, never by the sizes the image claims.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zelo {

inline constexpr uint32_t kVtxaMagicBinary = 0x5A764F4C;  // "ZvOL"
inline constexpr uint32_t kVtxaMagicSource = 0x5A764F43;  // "ZvOC"
inline constexpr uint32_t kVtxaTagVertex = 0x76727478;    // "vrtx"
inline constexpr uint32_t kVtxaTagIndex = 0x696E6478;     // "indx"
inline constexpr uint32_t kVtxaTagTexRange = 0x7478737A;  // "txsz"

inline constexpr uint32_t kGlV2F = 0x2A20;
inline constexpr uint32_t kGlV3F = 0x2A21;
inline constexpr uint32_t kGlN3FV3F = 0x2A25;
inline constexpr uint32_t kGlT2FV3F = 0x2A27;
inline constexpr uint32_t kGlT2FN3FV3F = 0x2A2B;
inline constexpr uint32_t kGlTriangles = 4;
inline constexpr uint32_t kGlTriangleStrip = 5;
inline constexpr uint32_t kGlTriangleFan = 6;
inline constexpr uint32_t kGlQuads = 7;
inline constexpr uint32_t kGlUnsignedInt = 0x1405;

inline constexpr size_t kVtxaHeaderBytes = 8;
inline constexpr size_t kVtxaVertexHeaderBytes = 36;
inline constexpr size_t kVtxaIndexHeaderBytes = 20;
inline constexpr size_t kVtxaTexRangeBytes = 24;

struct VtxaChunk {
  uint32_t tag = 0;
  size_t offset = 0;    // of the record's size word
  uint32_t length = 0;  // header included
};

struct VtxaWalk {
  bool accepted = false;   // the magic and a first record are there
  bool malformed = false;  // a record runs past the bytes or is shorter than its header
  std::vector<VtxaChunk> chunks;
};

// The little-endian word at offset; 0 past the end.
uint32_t VtxaWord(std::span<const uint8_t> bytes, size_t offset);
float VtxaFloat(std::span<const uint8_t> bytes, size_t offset);

// Walks the records from byte 8: stops at a size of 0, one that is not a
// multiple of 4 or has its top bit set, or at the image's own total when that
// is shorter than the bytes. A record that does not fit in the bytes (or
// is shorter than 8) marks the walk malformed and ends it.
VtxaWalk WalkVertexArrayImage(std::span<const uint8_t> bytes);

// Bytes per vertex of an interleaved layout; 0 for one this reader refuses.
uint32_t VtxaLayoutStride(uint32_t layout);

// A vertex record, checked: its vertices lie inside the record.
struct VtxaVertices {
  uint32_t count = 0;
  uint32_t stride = 0;  // of the layout
  uint32_t layout = 0;
  float xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::span<const uint8_t> data;
};
// False when the record is too short for its header or its vertices.
bool ReadVtxaVertices(std::span<const uint8_t> bytes, const VtxaChunk& chunk, VtxaVertices& out);

// An index record, checked: its indices lie inside the record.
struct VtxaIndices {
  uint32_t count = 0;
  uint32_t type = 0;
  uint32_t primitive = 0;
  std::span<const uint8_t> data;  // count little-endian words
  uint32_t at(uint32_t i) const;
};
bool ReadVtxaIndices(std::span<const uint8_t> bytes, const VtxaChunk& chunk, VtxaIndices& out);

}  // namespace zelo
