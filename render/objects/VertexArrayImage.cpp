/*
 * Decodes a vertex-array image in memory without copying it. WalkVertexArrayImage checks the
 * header and lists the records; a caller then hands a listed chunk, with the same bytes, to
 * ReadVtxaVertices or ReadVtxaIndices, which decode its header and return a span into those bytes.
 * The bytes must therefore outlive the results.
 */
#include "render/objects/VertexArrayImage.h"

#include <algorithm>
#include <cstring>

namespace zelo {

namespace {
constexpr uint32_t kTopBit = 0x80000000u;
constexpr size_t kRecordHeaderBytes = 8;
}  // namespace

uint32_t VtxaWord(std::span<const uint8_t> bytes, size_t offset) {
  // Subtracting after the first test keeps a huge offset from wrapping round, as offset + 4 could.
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  const uint8_t* p = bytes.data() + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float VtxaFloat(std::span<const uint8_t> bytes, size_t offset) {
  const uint32_t w = VtxaWord(bytes, offset);
  float f;
  // Copies the bit pattern, since reading the word through a float pointer would break the
  // aliasing rules.
  std::memcpy(&f, &w, sizeof f);
  return f;
}

VtxaWalk WalkVertexArrayImage(std::span<const uint8_t> bytes) {
  VtxaWalk walk;
  if (bytes.size() < kVtxaHeaderBytes + 4) return walk;
  const uint32_t magic = VtxaWord(bytes, 4);
  if (magic != kVtxaMagicBinary && magic != kVtxaMagicSource) return walk;
  if (VtxaWord(bytes, kVtxaHeaderBytes) == 0) return walk;
  walk.accepted = true;
  const uint32_t total = VtxaWord(bytes, 0);
  // A total of 8 or less is ignored and the bytes set the end. The end limits where a record may
  // start; its length is checked against the bytes alone.
  const size_t end = total > kVtxaHeaderBytes ? std::min<size_t>(total, bytes.size()) : bytes.size();
  size_t pos = kVtxaHeaderBytes;
  while (pos < end) {
    if (bytes.size() - pos < 4) {
      walk.malformed = true;
      break;
    }
    const uint32_t length = VtxaWord(bytes, pos);
    // These sizes end the list normally, whereas a size of 4 passes here and is malformed below.
    if (length == 0 || length % 4 != 0 || (length & kTopBit) != 0) break;
    if (length < kRecordHeaderBytes || length > bytes.size() - pos) {
      walk.malformed = true;
      break;
    }
    walk.chunks.push_back({VtxaWord(bytes, pos + 4), pos, length});
    pos += length;
  }
  return walk;
}

uint32_t VtxaLayoutStride(uint32_t layout) {
  switch (layout) {
    case kGlV2F:
      return 8;
    case kGlV3F:
      return 12;
    case kGlN3FV3F:
      return 24;
    case kGlT2FV3F:
      return 20;
    case kGlT2FN3FV3F:
      return 32;
    default:
      return 0;
  }
}

bool ReadVtxaVertices(std::span<const uint8_t> bytes, const VtxaChunk& c, VtxaVertices& out) {
  if (c.length < kVtxaVertexHeaderBytes || c.offset + c.length > bytes.size()) return false;
  out.count = VtxaWord(bytes, c.offset + 8);
  out.layout = VtxaWord(bytes, c.offset + 16);
  out.stride = VtxaLayoutStride(out.layout);
  out.xMin = VtxaFloat(bytes, c.offset + 20);
  out.yMin = VtxaFloat(bytes, c.offset + 24);
  out.xMax = VtxaFloat(bytes, c.offset + 28);
  out.yMax = VtxaFloat(bytes, c.offset + 32);
  // Widened to 64 bits so that a large count cannot wrap. 4 vertices at stride 20 need 80 bytes,
  // so a record of at least 116. An unknown layout has stride 0 and passes with empty data, so
  // callers must check stride.
  const uint64_t need = static_cast<uint64_t>(out.count) * out.stride;
  if (need > c.length - kVtxaVertexHeaderBytes) return false;
  out.data = bytes.subspan(c.offset + kVtxaVertexHeaderBytes, static_cast<size_t>(need));
  return true;
}

bool ReadVtxaIndices(std::span<const uint8_t> bytes, const VtxaChunk& c, VtxaIndices& out) {
  if (c.length < kVtxaIndexHeaderBytes || c.offset + c.length > bytes.size()) return false;
  out.count = VtxaWord(bytes, c.offset + 8);
  out.type = VtxaWord(bytes, c.offset + 12);
  out.primitive = VtxaWord(bytes, c.offset + 16);
  const uint64_t need = static_cast<uint64_t>(out.count) * 4;
  if (need > c.length - kVtxaIndexHeaderBytes) return false;
  out.data = bytes.subspan(c.offset + kVtxaIndexHeaderBytes, static_cast<size_t>(need));
  return true;
}

// An index past the end of data gives 0.
uint32_t VtxaIndices::at(uint32_t i) const {
  return VtxaWord(data, static_cast<size_t>(i) * 4);
}

}  // namespace zelo
