/*
 * Turns runs of 32-bit words into file output and walks a file image back into typed views. The
 * layout helpers give sizes and float offsets within one vertex, and parseImage checks a record's
 * stride against layoutFloats. Writing goes on after a failure and only sets a flag. Parsing stops
 * at the first record it can't accept and returns what it gathered as spans into the caller's
 * bytes, so those bytes must outlive the ParsedImage.
 */
#include "meshbake/VertexArrayFile.h"

#include <cstring>

namespace meshbake {

int layoutFloats(uint32_t layout) {
  switch (layout) {
    case kGL_V2F:
      return 2;
    case kGL_V3F:
      return 3;
    case kGL_N3F_V3F:
      return 6;
    case kGL_T2F_V3F:
      return 5;
    case kGL_T2F_N3F_V3F:
      return 8;
    default:
      return 0;
  }
}

bool layoutHasTexture(uint32_t layout) {
  return layout == kGL_T2F_V3F || layout == kGL_T2F_N3F_V3F;
}
bool layoutHasNormal(uint32_t layout) {
  return layout == kGL_N3F_V3F || layout == kGL_T2F_N3F_V3F;
}

// The position is the last attribute of each listed layout, so this equals layoutFloats less the
// position's own floats: 8 - 3 = 5 for kGL_T2F_N3F_V3F.
int positionOffset(uint32_t layout) {
  switch (layout) {
    case kGL_N3F_V3F:
      return 3;
    case kGL_T2F_V3F:
      return 2;
    case kGL_T2F_N3F_V3F:
      return 5;
    default:
      return 0;
  }
}

int normalOffset(uint32_t layout) {
  switch (layout) {
    case kGL_N3F_V3F:
      return 0;
    case kGL_T2F_N3F_V3F:
      return 2;
    default:
      return -1;
  }
}

void WordWriter::writeWords(const uint32_t* words, size_t count) {
  if (!source_) {
    if (count && std::fwrite(words, sizeof(uint32_t), count, file_) != count) failed_ = true;
    return;
  }
  // Formatting by hand: printf per word is the slow part of a large C file.
  static const char kHex[] = "0123456789abcdef";
  // One source line is 13 characters: tab, 0x, eight digits, comma and newline. The first shift is
  // 28, so the top nibble leads and 0x2A21 becomes 0x00002a21.
  char line[16] = {'\t', '0', 'x'};
  for (size_t i = 0; i < count; ++i) {
    uint32_t w = words[i];
    for (int d = 0; d < 8; ++d) line[3 + d] = kHex[(w >> (28 - 4 * d)) & 0xF];
    line[11] = ',';
    line[12] = '\n';
    if (std::fwrite(line, 1, 13, file_) != 13) failed_ = true;
  }
}

void WordWriter::writeText(const char* text) {
  if (std::fputs(text, file_) < 0) failed_ = true;
}

namespace {
// Copied with memcpy since the offset may not suit a uint32_t's alignment. There is no bounds
// check here; the caller has to know that four bytes remain.
uint32_t wordAt(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t w;
  std::memcpy(&w, bytes.data() + offset, 4);
  return w;
}
float floatAt(std::span<const uint8_t> bytes, size_t offset) {
  float f;
  std::memcpy(&f, bytes.data() + offset, 4);
  return f;
}
}  // namespace

std::optional<ParsedImage> parseImage(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFileHeaderBytes) return std::nullopt;
  ParsedImage image;
  image.magic = wordAt(bytes, 4);
  if (image.magic != kMagicBinary && image.magic != kMagicSource) return std::nullopt;
  size_t pos = kFileHeaderBytes;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = wordAt(bytes, pos);
    if (size == 0) break;
    // The loop condition keeps pos within the buffer, so the subtraction can't wrap. A size below
    // 8 would not even cover the size and tag words.
    if (size < 8 || size % 4 != 0 || size > bytes.size() - pos) break;
    uint32_t tag = wordAt(bytes, pos + 4);
    if (tag == kTagVertex && size >= kVertexHeaderBytes) {
      image.count = wordAt(bytes, pos + 8);
      image.stride = wordAt(bytes, pos + 12);
      image.layout = wordAt(bytes, pos + 16);
      image.xMin = floatAt(bytes, pos + 20);
      image.yMin = floatAt(bytes, pos + 24);
      image.xMax = floatAt(bytes, pos + 28);
      image.yMax = floatAt(bytes, pos + 32);
      // Multiplied in 64 bits, as a count of 0x40000000 with stride 12 would wrap to 0 in 32 bits.
      uint64_t dataBytes = uint64_t(image.count) * image.stride;
      // The data must fit the record, and the stride must be the layout's.
      if (dataBytes > size - kVertexHeaderBytes || image.stride != uint32_t(layoutFloats(image.layout)) * 4) {
        break;
      }
      image.vertexData = bytes.subspan(pos + kVertexHeaderBytes, size_t(dataBytes));
      image.hasVertices = true;
    } else if (tag == kTagIndex && size >= kIndexHeaderWords * 4) {
      uint32_t n = wordAt(bytes, pos + 8);
      if (uint64_t(n) * 4 > size - kIndexHeaderWords * 4) break;
      IndexList list;
      list.indexType = wordAt(bytes, pos + 12);
      list.primitive = wordAt(bytes, pos + 16);
      list.indices = {reinterpret_cast<const uint32_t*>(bytes.data() + pos + 20), n};
      image.lists.push_back(list);
    }
    pos += size;
  }
  return image;
}

}  // namespace meshbake
