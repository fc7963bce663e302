/*
 * Packs bytes into a zlib stream behind a 4-byte length and unpacks them again. compress() writes
 * the stream after a gap and fills the length in last; decompress() uses that length to size its
 * buffer, but first tests it against the size limits. Both report failure as nullopt and keep no
 * state.
 */
#include "core/DataCompression.h"

#include <zlib.h>

#include <cstring>

#include "core/LogPrintf.h"

namespace zelo {

namespace {
constexpr size_t kLengthFieldBytes = 4;
}

std::optional<std::vector<uint8_t>> compress(std::span<const uint8_t> bytes) {
  if (bytes.size() > UINT32_MAX) {
    LogPrintf("NSData Compression Failed: %zu bytes do not fit the 32-bit length field\n", bytes.size());
    return std::nullopt;
  }
  // The worst-case size goes in; compress2 replaces it with the size really written, which the
  // final resize uses.
  uLongf capacity = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(kLengthFieldBytes + capacity);
  int rc = compress2(out.data() + kLengthFieldBytes, &capacity, bytes.data(),
                     static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) {
    LogPrintf("NSData Compression Failed: Error: %d\n", rc);
    return std::nullopt;
  }
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  std::memcpy(out.data(), &length, kLengthFieldBytes);  // machine byte order, as stored files expect
  out.resize(kLengthFieldBytes + capacity);
  return out;
}

std::optional<std::vector<uint8_t>> decompress(std::span<const uint8_t> block) {
  if (block.size() <= kLengthFieldBytes) return std::nullopt;
  uint32_t expected = 0;
  std::memcpy(&expected, block.data(), kLengthFieldBytes);
  const uint64_t streamBytes = block.size() - kLengthFieldBytes;
  // Tested before the buffer is allocated: 10 stream bytes can yield at most 10,320 bytes, so a
  // larger claim is refused.
  if (expected > kMaxDecompressedBytes || expected > streamBytes * kMaxZlibRatio) {
    LogPrintf("decompress: length field %u is impossible for %llu compressed bytes, data dropped\n", expected,
              static_cast<unsigned long long>(streamBytes));
    return std::nullopt;
  }
  std::vector<uint8_t> out(expected);
  uLongf produced = expected;
  uLong consumed = static_cast<uLong>(streamBytes);
  int rc = uncompress2(out.data(), &produced, block.data() + kLengthFieldBytes, &consumed);
  if (rc != Z_OK) return std::nullopt;
  // The length field may exceed what the stream yields; the surplus zero bytes are cut off here.
  out.resize(produced);
  return out;
}

}  // namespace zelo
