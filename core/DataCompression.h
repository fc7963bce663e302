#pragma once
// The length-prefixed compressed form of stored data (profiles, scenes,
// pixel maps, image remaps): 4 bytes of uncompressed length in the machine's
// byte order (little-endian here), then a zlib stream at the default level.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelo {

// Largest uncompressed size decompress() will allocate for.
inline constexpr uint64_t kMaxDecompressedBytes = 1ull << 30;
// zlib's largest expansion of a stream (a stream of one repeated byte).
inline constexpr uint64_t kMaxZlibRatio = 1032;

// The compressed form of the bytes. Refused (nullopt, logged
// "NSData Compression Failed: ...") for 4 GiB or more, which the 32-bit
// length field cannot hold, or when zlib fails.
std::optional<std::vector<uint8_t>> compress(std::span<const uint8_t> bytes);

// The bytes of a compressed block, or nullopt for a block of 4 bytes or
// fewer, a damaged or truncated stream, a length field too small for the
// stream, or a length field beyond what the stream could hold (logged).
std::optional<std::vector<uint8_t>> decompress(std::span<const uint8_t> block);

}  // namespace zelo
