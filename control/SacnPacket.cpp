#include "control/SacnPacket.h"

#include <cstring>

namespace zelo {
namespace {

constexpr uint8_t kIdentifier[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
constexpr size_t kIdentifierOffset = 4;
constexpr uint16_t kPreambleSize = 0x0010;
constexpr uint8_t kPduFlags = 0x7;  // the high nibble of every flags-and-length field
constexpr uint32_t kRootVectorData = 0x00000004;
constexpr uint32_t kFramingVectorData = 0x00000002;
constexpr uint8_t kDmpVectorSetProperty = 0x02;
constexpr uint8_t kDmpAddressAndDataType = 0xA1;
constexpr size_t kDmpHeaderBytes = 10;  // DMP flags-and-length to the property count, inclusive
constexpr size_t kMaxProperties = 513;  // the start code and 512 levels

// Reads inside the datagram only; outside it every field reads 0.
class Fields {
 public:
  explicit Fields(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size(); }
  uint8_t u8(size_t at) const { return at < bytes_.size() ? bytes_[at] : 0; }
  uint16_t be16(size_t at) const { return static_cast<uint16_t>(u8(at) << 8 | u8(at + 1)); }
  uint32_t be32(size_t at) const { return static_cast<uint32_t>(be16(at)) << 16 | be16(at + 2); }
  // A layer's flags-and-length field: flags 0x7, and a length that runs
  // from the field to the end of the datagram (one PDU per layer).
  bool layerFits(size_t at) const {
    const uint16_t field = be16(at);
    return (field >> 12) == kPduFlags && (field & 0x0FFFu) == size() - at;
  }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace

bool LooksLikeSacn(std::span<const uint8_t> datagram) {
  return datagram.size() >= kSacnRootLayerOffset && Fields(datagram).be16(0) == kPreambleSize &&
         std::memcmp(datagram.data() + kIdentifierOffset, kIdentifier, sizeof kIdentifier) == 0;
}

SacnPacketKind CheckSacnPacket(std::span<const uint8_t> datagram, SacnPacketInfo* info) {
  if (!LooksLikeSacn(datagram)) return SacnPacketKind::kNotData;
  const Fields f(datagram);
  if (f.be16(2) != 0) return SacnPacketKind::kMalformed;  // post-amble size
  // Root layer: flags and length, vector, sender's CID.
  if (f.size() < kSacnFramingLayerOffset || !f.layerFits(kSacnRootLayerOffset)) {
    return SacnPacketKind::kMalformed;
  }
  // Synchronisation and discovery packets carry no levels.
  if (f.be32(kSacnRootLayerOffset + 2) != kRootVectorData) return SacnPacketKind::kNotData;
  // Framing layer up to the universe, then the DMP layer up to the count.
  if (f.size() < kSacnStartCodeOffset || !f.layerFits(kSacnFramingLayerOffset)) {
    return SacnPacketKind::kMalformed;
  }
  if (f.be32(kSacnFramingLayerOffset + 2) != kFramingVectorData) return SacnPacketKind::kNotData;
  if (!f.layerFits(kSacnDmpLayerOffset) || f.u8(kSacnDmpLayerOffset + 2) != kDmpVectorSetProperty ||
      f.u8(kSacnDmpLayerOffset + 3) != kDmpAddressAndDataType || f.be16(kSacnDmpLayerOffset + 4) != 0 ||
      f.be16(kSacnDmpLayerOffset + 6) != 1) {
    return SacnPacketKind::kMalformed;
  }
  const size_t properties = f.be16(kSacnPropertyCountOffset);
  if (kSacnDmpLayerOffset + kDmpHeaderBytes + properties != f.size() || properties > kMaxProperties) {
    return SacnPacketKind::kMalformed;
  }
  const int universe = f.be16(kSacnUniverseOffset);
  if (universe < kSacnMinUniverse || universe > kSacnMaxUniverse) return SacnPacketKind::kMalformed;
  if (info) {
    info->universe = universe;
    info->priority = f.u8(kSacnPriorityOffset);
    info->channels = 0;
  }
  // A terminated stream's levels are to be ignored, however many it has.
  if (f.u8(kSacnOptionsOffset) & kSacnStreamTerminatedOption) return SacnPacketKind::kStreamTerminated;
  if (properties < 1) return SacnPacketKind::kMalformed;  // not even a start code
  if (f.u8(kSacnStartCodeOffset) != 0) return SacnPacketKind::kNotData;  // alternate start codes
  if (info) info->channels = properties - 1;
  return SacnPacketKind::kData;
}

}  // namespace zelo
