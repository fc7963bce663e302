#pragma once
// Tracked locations: where a control of a 3D object takes a three-part
// value from. A location is named by a 64-bit key (kind in bits 56-63):
//   1 DMX: three values read from an input universe (protocol in bits
//     40-41, value type in 32-35, universe in 16-31, 1-based address in 0-15);
//   2 SADI: a tracked id (bits 0-31) of the SADI tracking protocol;
//   3 BlackTrax: an RTTrP trackable (name number in bits 16-31) and its
//     marker (0-255) or its centroid (256).
// Keys come from location texts ("ArtNet,1,10,u16", "sACN,2,1",
// "SADI,7", "BlackTrax,Stage Left,256"). The table is fed by the tracking
// receiver (datagrams that reach the sync socket) and read by the render
// thread; one mutex, the tracking lock, guards the table, its key list and
// the name registry, and readers copy records out under it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/MediaServices.h"

namespace zelo {

inline constexpr uint64_t kLocationKindDmx = 1;
inline constexpr uint64_t kLocationKindSadi = 2;
inline constexpr uint64_t kLocationKindBlackTrax = 3;
inline constexpr int kLocationKindShift = 56;
inline constexpr uint32_t kTrackableCentroid = 256;
// Signatures of tracking datagrams (their first word, big-endian).
inline constexpr uint32_t kRttrpBigEndian = 0x41544334;
inline constexpr uint32_t kRttrpLittleEndian = 0x54413443;
inline constexpr uint32_t kSadiSignature = 0x53414449;
// The table holds at most this many locations; new ones beyond are dropped.
inline constexpr size_t kMaxTrackedLocations = 16384;

constexpr uint64_t LocationKind(uint64_t key) {
  return key >> kLocationKindShift;
}
constexpr uint64_t SadiLocationKey(uint32_t id) {
  return kLocationKindSadi << kLocationKindShift | id;
}
constexpr uint64_t BlackTraxLocationKey(uint32_t nameNumber, uint32_t index) {
  return kLocationKindBlackTrax << kLocationKindShift | static_cast<uint64_t>(nameNumber & 0xFFFF) << 16 |
         (index & 0xFFFF);
}

// One location, as the table keeps it.
struct TrackedLocation {
  uint64_t key = 0;
  uint64_t receiveTimeNs = 0;
  uint64_t lastEvaluationNs = 0;
  uint8_t valid = 0;
  uint32_t sourceTag = 0;
  uint32_t dmxRead = 0;
  uint32_t protocolOrTimestamp = 0;  // DMX: the protocol; tracked: the RTTrP timestamp
  uint32_t universe = 0;
  int32_t address = 0;  // 0-based
  int32_t valueType = 0;
  double sadiTime = 0;
  double position[3] = {};
  double velocity[3] = {};  // units per second
  double evaluated[3] = {};
};

// The key of a location text; 0 when it names no location. A BlackTrax name
// is registered (numbered) on first sight.
uint64_t ParseLocationKey(std::string_view text);

// The number of a trackable name, registering it when new; 0 when the
// registry is full.
uint32_t TrackingNameNumber(const std::string& name);

// A copy of the key's record evaluated at timeNs (made on first use).
TrackedLocation ZeloTrackingLocation(uint64_t key, uint64_t timeNs);

// The media library's tracked idents are SADI ids.
void ZeloTrackingLocation(TrackingLocationRecord* out, int ident, uint64_t timeNs);

// One received datagram of signature kind: RTTrP (either byte order) or
// SADI, anything else is ignored. length bounds every read and is the SADI
// sender id a packet must carry; sourceTag is the sender's address.
void ZeloTrackingReceiveRTTrP(const uint8_t* packet, size_t length, uint32_t kind, uint32_t sourceTag,
                              uint64_t timeNs);

// Forgets every location and name (tests and a new show).
void ResetTrackedLocations();
size_t TrackedLocationCount();

}  // namespace zelo
