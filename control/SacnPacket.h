#pragma once
// The E1.31 (sACN) packet check that the input store and the DMX-to-OSC
// converter share: the root, framing and DMP layers, each with its flags
// and its length, against the datagram they arrived in, before any level is
// read.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelo {

inline constexpr int kSacnMinUniverse = 1;
inline constexpr int kSacnMaxUniverse = 63999;
inline constexpr size_t kSacnRootLayerOffset = 16;  // root flags and length
inline constexpr size_t kSacnFramingLayerOffset = 38;
inline constexpr size_t kSacnPriorityOffset = 108;
inline constexpr size_t kSacnOptionsOffset = 112;
inline constexpr size_t kSacnUniverseOffset = 113;
inline constexpr size_t kSacnDmpLayerOffset = 115;
inline constexpr size_t kSacnPropertyCountOffset = 123;
inline constexpr size_t kSacnStartCodeOffset = 125;
inline constexpr size_t kSacnDataOffset = 126;
inline constexpr uint8_t kSacnStreamTerminatedOption = 0x40;

enum class SacnPacketKind {
  kData,              // levels of a universe, start code 0
  kNotData,           // not E1.31, or another E1.31 packet (synchronisation, discovery, alternate start codes)
  kStreamTerminated,  // its source ends the universe's stream: no levels
  kMalformed,         // a length, flag or field that the datagram or the standard contradicts
};

struct SacnPacketInfo {
  int universe = 0;
  uint8_t priority = 0;
  size_t channels = 0;  // levels after the start code, 0 to 512
};

// True when the datagram opens with E1.31's preamble size and identifier.
bool LooksLikeSacn(std::span<const uint8_t> datagram);

// What the datagram is. info is filled for kData (channels at
// kSacnDataOffset) and, universe and priority only, for kStreamTerminated.
SacnPacketKind CheckSacnPacket(std::span<const uint8_t> datagram, SacnPacketInfo* info);

}  // namespace zelo
