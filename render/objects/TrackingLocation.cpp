/*
 * Keeps a table of tracked locations, filled from tracking datagrams or from DMX input, and
 * answers where a location is at a given time. Text is parsed into a 64-bit key, and the same key
 * finds the record for packets and for queries. Packets store position, velocity and receive time;
 * a query extrapolates from these, while a DMX location is read from its universe during the
 * query. One lock guards the table, and helpers that take the table or a record expect it to be
 * held.
 */
#include "render/objects/TrackingLocation.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/DmxInputStore.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/ValueNumbers.h"

namespace zelo {

namespace {

constexpr int kDmxChannels = 512;
constexpr uint32_t kMaxNameNumber = 0xFFFF;
constexpr uint64_t kDropLogIntervalNs = 1'000'000'000;
// The evaluation time of a record not evaluated since it last changed.
constexpr uint64_t kNotEvaluated = UINT64_MAX;

// RTTrP: module count at 17, modules from 18.
constexpr size_t kRttrpCountOffset = 17;
constexpr size_t kRttrpModulesOffset = 18;
constexpr uint8_t kModuleTrackable = 0x01;
constexpr uint8_t kModuleTrackableTimed = 0x51;
constexpr uint8_t kSubCentroid = 0x02;
constexpr uint8_t kSubLed = 0x06;
constexpr size_t kSubPositionOffset = 5;
constexpr size_t kSubCentroidBytes = 29;  // header and three doubles
constexpr size_t kSubLedIndexOffset = 29;
constexpr double kLatencyTick = 0.33333;

// SADI: sender at 4, packet type at 24, time at 28 / 32, count at 38,
// entries from 40.
constexpr size_t kSadiHeaderBytes = 40;
constexpr size_t kSadiPositionEntryBytes = 32;
constexpr size_t kSadiLevelEntryBytes = 16;
constexpr uint32_t kSadiPositions = 0x5054726B;  // "PTrk"
constexpr uint32_t kSadiLevels = 0x4C54726B;     // "LTrk"
constexpr uint32_t kLevelKeyTopByte = 0x7F000000;

// Pointers into records stay good when the map grows, but not past ResetTrackedLocations, so they
// are used only while the lock is held.
struct Table {
  std::mutex lock;  // the tracking lock
  std::unordered_map<uint64_t, TrackedLocation> records;
  std::vector<uint64_t> order;
  std::map<std::string, uint32_t> names;
  uint64_t dropped = 0, lastDropLogNs = 0;
};

Table& table() {
  static Table t;
  return t;
}

// The record of a key, made when new; null (counted, logged once a second)
// when the table is full. Lock held.
TrackedLocation* FindOrCreate(Table& t, uint64_t key, bool* created = nullptr) {
  // Looked up before the size test, so known locations keep updating when the table is full.
  auto it = t.records.find(key);
  if (it != t.records.end()) {
    if (created) *created = false;
    return &it->second;
  }
  if (t.records.size() >= kMaxTrackedLocations) {
    ++t.dropped;
    const uint64_t now = HostTimeNs();
    if (now - t.lastDropLogNs >= kDropLogIntervalNs) {
      LogPrintf("### tracking: the location table is full, %llu new locations dropped so far\n",
                static_cast<unsigned long long>(t.dropped));
      t.lastDropLogNs = now;
    }
    return nullptr;
  }
  TrackedLocation& r = t.records[key];
  r.key = key;
  r.lastEvaluationNs = kNotEvaluated;
  t.order.push_back(key);
  if (created) *created = true;
  return &r;
}

uint32_t NameNumberLocked(Table& t, const std::string& name) {
  auto it = t.names.find(name);
  if (it != t.names.end()) return it->second;
  // Names are removed only all together, so size plus one is unused. Numbers start at 1, and 0
  // means that none was left.
  const uint32_t next = static_cast<uint32_t>(t.names.size()) + 1;
  if (next > kMaxNameNumber) return 0;
  t.names.emplace(name, next);
  return next;
}

std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

// Gives at least one field, even for empty text, which is why ParseLocationKey may read f[0]
// without a test.
std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    out.push_back(Trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// DMX value types of location keys.
struct DmxLocationType {
  const char* name;
  uint32_t code;
};
// The codes carry the width: 1 to 4 are unsigned types of that many bytes, 9 to 12 are signed
// types of code minus 8 bytes.
constexpr DmxLocationType kDmxTypes[] = {{"u8", 1},  {"u16", 2},  {"u24", 3},  {"u32", 4},
                                         {"s8", 9},  {"s16", 10}, {"s24", 11}, {"s32", 12}};
constexpr uint32_t kDmxTypeU8 = 1;

int DmxTypeBytes(int32_t code) {
  return code >= 1 && code <= 4 ? code : code >= 9 && code <= 12 ? code - 8 : 0;
}

// Whether the three values of the type at the 0-based address lie inside
// the universe.
bool DmxLocationFits(int32_t address, int32_t code) {
  // A u16 triple takes 6 bytes, so address 506 fits (506 + 6 = 512) and 507 does not.
  return address >= 0 && address + 3 * DmxTypeBytes(code) <= kDmxChannels;
}

// Reads three values of the type from the 0-based address (which fits);
// an unknown type reads 0.
void ReadDmxLocation(const uint8_t* u, int32_t address, int32_t code, double out[3]) {
  const int width = DmxTypeBytes(code);
  if (width == 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  for (int k = 0; k < 3; ++k) {
    const uint8_t* b = u + address + k * width;
    uint32_t raw = 0;
    for (int i = 0; i < width; ++i) raw = raw << 8 | b[i];
    int32_t v;
    switch (code) {
      case 9:
        // Signed types are offset binary, with the middle of the range as zero: for s8, byte 0 is
        // -128, 128 is 0 and 255 is 127.
        v = static_cast<int32_t>(raw) - 128;
        break;
      case 10:
        v = static_cast<int32_t>(raw) - 32768;
        break;
      case 11:
        v = static_cast<int32_t>(raw) - 8388608;
        break;
      case 12:
        // Flipping the top bit subtracts 2^31 without the overflow that int32_t arithmetic would
        // risk.
        v = static_cast<int32_t>(raw ^ 0x80000000u);
        break;
      default:
        v = static_cast<int32_t>(raw);
        break;
    }
    out[k] = v;
  }
}

// Lock held.
void Evaluate(TrackedLocation& r, uint64_t t, bool created) {
  const uint64_t kind = LocationKind(r.key);
  // The key holds the whole DMX address, so it is unpacked once, when the record is made. The
  // address counts from 1 in the key and from 0 in the record.
  if (created && kind == kLocationKindDmx) {
    r.dmxRead = 1;
    r.protocolOrTimestamp = static_cast<uint32_t>(r.key >> 40 & 0x3);
    r.universe = static_cast<uint32_t>(r.key >> 16 & 0xFFFF);
    r.address = static_cast<int32_t>(r.key & 0xFFFF) - 1;
    r.valueType = static_cast<int32_t>(r.key >> 32 & 0xF);
    // Values that would run past the end of the universe make no location.
    r.valid = DmxLocationFits(r.address, r.valueType) ? 1 : 0;
  }
  // A second query for the same time reuses the first result, even if the DMX input has changed in
  // between.
  if (r.lastEvaluationNs == t) return;
  if (kind == kLocationKindDmx) {
    uint64_t received = 0;
    const uint8_t* u = DmxInputUniverse(static_cast<int>(r.universe), static_cast<int>(r.protocolOrTimestamp),
                                        &received, nullptr, nullptr);
    double v[3] = {0, 0, 0};
    if (u && r.valid) {
      ReadDmxLocation(u, r.address, r.valueType, v);
      r.receiveTimeNs = received;
    }
    for (int i = 0; i < 3; ++i) {
      r.position[i] = r.evaluated[i] = v[i];
      r.velocity[i] = 0;
    }
  } else {
    // Both times become double before the subtraction, so a t earlier than the sample gives a
    // negative dt instead of a huge unsigned one. Position 2 with velocity 4, asked for 0.5 s
    // later, gives 2 + 4 * 0.5 = 4.
    const double dt = (static_cast<double>(t) - static_cast<double>(r.receiveTimeNs)) * 1e-9;
    for (int i = 0; i < 3; ++i) r.evaluated[i] = r.position[i] + r.velocity[i] * dt;
  }
  r.lastEvaluationNs = t;
}

// ---- Bounded reads of a datagram ----

struct Reader {
  const uint8_t* p;
  size_t n;
  bool bigEndian;
  // Written as a subtraction so that at + bytes cannot overflow. The readers below do no check of
  // their own, so this must be called first.
  bool has(size_t at, size_t bytes) const { return at <= n && n - at >= bytes; }
  uint8_t u8(size_t at) const { return p[at]; }
  uint16_t u16(size_t at) const {
    return bigEndian ? static_cast<uint16_t>(p[at] << 8 | p[at + 1])
                     : static_cast<uint16_t>(p[at] | p[at + 1] << 8);
  }
  uint32_t u32(size_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[at + i]) << (bigEndian ? 24 - 8 * i : 8 * i);
    return v;
  }
  uint64_t u64(size_t at) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[at + i]) << (bigEndian ? 56 - 8 * i : 8 * i);
    return v;
  }
  double f64(size_t at) const {
    const uint64_t w = u64(at);
    double d;
    std::memcpy(&d, &w, sizeof d);
    return d;
  }
  float f32(size_t at) const {
    const uint32_t w = u32(at);
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
  }
};

// One trackable position update. Lock held.
void UpdateTracked(Table& t, uint64_t key, bool timed, uint32_t timestamp, uint16_t latency, const double pos[3],
                   uint32_t sourceTag, uint64_t timeNs) {
  bool created = false;
  TrackedLocation* r = FindOrCreate(t, key, &created);
  if (!r) return;
  // A repeat of the last timestamp is ignored; taking it would give zero ticks and wipe the
  // velocity.
  if (!created && timed && r->protocolOrTimestamp == timestamp) return;
  const int64_t delta = static_cast<int64_t>(timestamp) - static_cast<int64_t>(r->protocolOrTimestamp);
  // Latency times the timestamp step, kept to 16 bits; a step back counts as 0. With latency 10,
  // step 3 and a move of 0.05, ticks is 30, about 10 ms, and the velocity is about 5 a second. An
  // untimed module passes timestamp 0, so its velocity is 0.
  const uint32_t ticks = static_cast<uint32_t>((static_cast<uint64_t>(latency) *
                                                static_cast<uint64_t>(delta > 0 ? delta : 0)) %
                                               65536);
  for (int i = 0; i < 3; ++i) {
    // No latency word, or no time between the two samples: no velocity.
    r->velocity[i] = (latency == 0 || latency == 0xFFFF || ticks == 0)
                         ? 0.0
                         : (pos[i] - r->position[i]) * 1000.0 / (ticks * kLatencyTick);
    r->position[i] = pos[i];
  }
  r->protocolOrTimestamp = timestamp;
  r->sourceTag = sourceTag;
  r->valid = 1;
  r->receiveTimeNs = timeNs;
  r->lastEvaluationNs = kNotEvaluated;
}

// Walks modules and their sub-modules by their size fields, stepping over unknown types. A
// malformed size ends the walk, but updates made before it stay. The lock is held throughout, so a
// query never sees a datagram half applied.
void ReceiveRttrp(const Reader& in, uint32_t sourceTag, uint64_t timeNs) {
  if (!in.has(0, kRttrpModulesOffset)) return;
  const unsigned modules = in.u8(kRttrpCountOffset);
  Table& t = table();
  std::lock_guard lock(t.lock);
  size_t at = kRttrpModulesOffset;
  for (unsigned m = 0; m < modules; ++m) {
    // A module of size 0, or one that runs past the datagram, ends it.
    if (!in.has(at, 4)) return;
    const uint8_t type = in.u8(at);
    const size_t size = in.u16(at + 1);
    if (size < 4 || !in.has(at, size)) return;
    const Reader module{in.p + at, size, in.bigEndian};
    const size_t nameLength = module.u8(3);
    if (type == kModuleTrackable || type == kModuleTrackableTimed) {
      const bool timed = type == kModuleTrackableTimed;
      // The name starts at 4, and a timed module puts a 4-byte timestamp after it: a 5-byte name
      // puts the count at 13, or at 9 when untimed. The check on the count also covers the name
      // and timestamp before it.
      const size_t countAt = 4 + nameLength + (timed ? 4 : 0);
      if (!module.has(countAt, 1)) return;
      const std::string name(reinterpret_cast<const char*>(module.p + 4), nameLength);
      const uint32_t number = NameNumberLocked(t, name);
      const uint32_t timestamp = timed ? module.u32(4 + nameLength) : 0;
      const unsigned subs = module.u8(countAt);
      size_t s = countAt + 1;
      for (unsigned k = 0; k < subs; ++k) {
        if (!module.has(s, 5)) return;
        const uint8_t subType = module.u8(s);
        const size_t subSize = module.u16(s + 1);
        if (subSize < 5 || !module.has(s, subSize)) return;
        const Reader sub{module.p + s, subSize, in.bigEndian};
        const uint16_t latency = sub.u16(3);
        if (number != 0 && (subType == kSubCentroid || subType == kSubLed) && sub.has(0, kSubCentroidBytes)) {
          const double pos[3] = {sub.f64(kSubPositionOffset), sub.f64(kSubPositionOffset + 8),
                                 sub.f64(kSubPositionOffset + 16)};
          if (subType == kSubCentroid) {
            UpdateTracked(t, BlackTraxLocationKey(number, kTrackableCentroid), timed, timestamp, latency, pos,
                          sourceTag, timeNs);
          } else if (sub.has(kSubLedIndexOffset, 1)) {
            UpdateTracked(t, BlackTraxLocationKey(number, sub.u8(kSubLedIndexOffset)), timed, timestamp, latency,
                          pos, sourceTag, timeNs);
          }
        }
        s += subSize;
      }
    }
    at += size;
  }
}

void ReceiveSadi(const Reader& in, uint32_t expectedSender, uint32_t sourceTag, uint64_t timeNs) {
  if (!in.has(0, kSadiHeaderBytes)) return;
  if (in.u32(4) != expectedSender) return;
  const unsigned count = in.u16(38);
  if (count == 0) return;
  const uint32_t numerator = in.u32(28), denominator = in.u32(32);
  // 100 over 50 reads as 2, and a denominator of 0 leaves the numerator as it is. Evaluate works
  // from the receive time, not from this one.
  const double time = denominator != 0 ? static_cast<double>(numerator) / denominator : numerator;
  const uint32_t packetType = in.u32(24);
  const size_t entryBytes = packetType == kSadiPositions ? kSadiPositionEntryBytes
                            : packetType == kSadiLevels  ? kSadiLevelEntryBytes
                                                         : 0;
  if (entryBytes == 0) return;
  Table& t = table();
  std::lock_guard lock(t.lock);
  for (unsigned k = 0; k < count; ++k) {
    const size_t at = kSadiHeaderBytes + k * entryBytes;
    if (!in.has(at, entryBytes)) return;
    const uint32_t id = in.u32(at);
    TrackedLocation* r;
    if (packetType == kSadiPositions) {
      r = FindOrCreate(t, SadiLocationKey(id));
      // A full table skips just this entry, since later ones may belong to existing records.
      if (!r) continue;
      for (int i = 0; i < 3; ++i) {
        r->position[i] = in.f32(at + 8 + 4 * i);
        r->velocity[i] = in.f32(at + 20 + 4 * i);
      }
    } else {
      r = FindOrCreate(t, id | kLevelKeyTopByte);
      if (!r) continue;
      r->position[0] = static_cast<int32_t>(in.u32(at + 8));
      r->velocity[0] = static_cast<int32_t>(in.u32(at + 12));
    }
    r->sadiTime = time;
    r->sourceTag = sourceTag;
    r->receiveTimeNs = timeNs;
    r->valid = 1;
    r->lastEvaluationNs = kNotEvaluated;
  }
}

}  // namespace

uint32_t TrackingNameNumber(const std::string& name) {
  Table& t = table();
  std::lock_guard lock(t.lock);
  return NameNumberLocked(t, name);
}

uint64_t ParseLocationKey(std::string_view text) {
  const std::vector<std::string> f = Fields(text);
  const std::string& source = f[0];
  auto number = [](const std::string& s, uint32_t low, uint32_t high) -> std::optional<uint32_t> {
    const std::optional<uint32_t> v = TextWholeNumber(s);
    if (!v || *v < low || *v > high) return std::nullopt;
    return v;
  };
  if (source == "ArtNet" || source == "sACN") {
    if (f.size() != 3 && f.size() != 4) return 0;
    const bool artnet = source == "ArtNet";
    const auto universe = artnet ? number(f[1], 0, 65535) : number(f[1], 1, 63999);
    const auto address = number(f[2], 1, 512);
    if (!universe || !address) return 0;
    uint32_t type = kDmxTypeU8;
    if (f.size() == 4)
      for (const DmxLocationType& t : kDmxTypes)
        if (f[3] == t.name) type = t.code;
    const uint64_t protocol = artnet ? kDmxReadArtNet : kDmxReadSacn;
    // "ArtNet, 3, 10, u16" packs type 2, universe 3 and address 10. Evaluate unpacks the same bit
    // positions, so both must change together; it also tests whether the three values fit the
    // universe, which is not done here.
    return kLocationKindDmx << kLocationKindShift | protocol << 40 | static_cast<uint64_t>(type) << 32 |
           static_cast<uint64_t>(*universe) << 16 | *address;
  }
  if (source == "SADI") {
    if (f.size() != 2) return 0;
    const auto id = TextWholeNumber(f[1]);
    return id ? SadiLocationKey(*id) : 0;
  }
  if (source == "BlackTrax") {
    if (f.size() < 3) return 0;
    // Checked before the name is numbered, so text with a bad index does not use up a number.
    const auto index = number(f.back(), 0, kTrackableCentroid);
    if (!index) return 0;
    std::string name = f[1];
    // A name may hold commas, so the middle fields are joined again: "BlackTrax, A, B, 3" gives
    // the name "A,B" and index 3.
    for (size_t i = 2; i + 1 < f.size(); ++i) name += "," + f[i];
    const uint32_t n = TrackingNameNumber(name);
    return n == 0 ? 0 : BlackTraxLocationKey(n, *index);
  }
  return 0;
}

// A query creates the record of a key not seen before, which counts towards the limit. The caller
// gets a copy made under the lock, so later packets do not change it. If no record can be made,
// the answer is built from the key alone and is not evaluated.
TrackedLocation ZeloTrackingLocation(uint64_t key, uint64_t timeNs) {
  Table& t = table();
  std::lock_guard lock(t.lock);
  bool created = false;
  TrackedLocation* r = FindOrCreate(t, key, &created);
  if (!r) return TrackedLocation{key};
  Evaluate(*r, timeNs, created);
  return *r;
}

void ZeloTrackingLocation(TrackingLocationRecord* out, int ident, uint64_t timeNs) {
  if (!out) return;
  const TrackedLocation r = ZeloTrackingLocation(SadiLocationKey(static_cast<uint32_t>(ident)), timeNs);
  *out = TrackingLocationRecord{};
  out->valid = r.valid != 0;
  out->sampleTimeNs = r.receiveTimeNs;
  for (int i = 0; i < 3; ++i) {
    // The position as received, not the evaluated one, so that it belongs to sampleTimeNs.
    out->position[i] = r.position[i];
    out->velocity[i] = r.velocity[i];
  }
}

void ZeloTrackingReceiveRTTrP(const uint8_t* packet, size_t length, uint32_t kind, uint32_t sourceTag,
                              uint64_t timeNs) {
  if (!packet) return;
  switch (kind) {
    case kRttrpBigEndian:
      ReceiveRttrp({packet, length, true}, sourceTag, timeNs);
      break;
    case kRttrpLittleEndian:
      ReceiveRttrp({packet, length, false}, sourceTag, timeNs);
      break;
    case kSadiSignature:
      ReceiveSadi({packet, length, true}, static_cast<uint32_t>(length), sourceTag, timeNs);
      break;
    default:
      break;
  }
}

// Numbering starts at 1 again, so a BlackTrax key parsed earlier may now stand for another name;
// such texts must be parsed again after a reset.
void ResetTrackedLocations() {
  Table& t = table();
  std::lock_guard lock(t.lock);
  t.records.clear();
  t.order.clear();
  t.names.clear();
  t.dropped = t.lastDropLogNs = 0;
}

size_t TrackedLocationCount() {
  Table& t = table();
  std::lock_guard lock(t.lock);
  return t.records.size();
}

}  // namespace zelo
