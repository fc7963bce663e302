#pragma once
// The channel status table: every leaf fixture (a server's global master,
// output master and layers, or a server without children) publishes the live
// record of each of its parameters in one process-wide table, so that value
// editors, fixture panels and the OSC feedback compare a parameter across
// fixtures without reaching into the play thread's objects. Beside it the
// channel sets: one bit per leaf fixture, 128 per root fixture.
//
// The table lives here, beside the cells that bind it, because the cells,
// the OSC feedback and the value editors all read it; it is plain data.
//
// Threads: rebuilt on the thread that updates the fixture connections, with
// the play-thread lock held so that no controller writes while its slot moves;
// controllers write their records on the play tick; readers take planes as
// they find them and compare change counters. A reader during a rebuild gets
// the fallback entry.
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "show/CueValueController.h"

namespace zelo {

class FixtureCell;

// Root fixtures the table and the channel sets can address.
inline constexpr int kMaxStatusRoots = 64;
// Planes of one root fixture: global master (or the childless root itself),
// output master 1, layers 0 to 2.
inline constexpr int kPlanesPerRoot = 5;
inline constexpr int kChannelBitsPerRoot = 128;
inline constexpr int kChannelBitCount = kMaxStatusRoots * kChannelBitsPerRoot;  // 8192

inline constexpr DChannelSpec kEmptyChannelSpec{0, -1, -1};

struct DChannelBits;

class DStatusArray {
 public:
  DStatusArray() = delete;
  // Clears every plane, then lets every root fixture with an index above 0
  // bind its leaves. Planes never move once made: a controller left bound
  // (a cell no longer in the patch) keeps writing into valid memory.
  static void initWithRootFixtures(const std::vector<FixtureCell*>& roots);
  // The plane of a leaf fixture, or the fallback entry; never logs. Inline:
  // the OSC feedback and every editor refresh look planes up per leaf.
  static inline const StatusPlane* statusForChannelSpec(const DChannelSpec& spec);
  // The writable plane, or null with an error line. A fixture whose spec
  // has no plane binds into a scratch plane of its own (FixtureCell), never
  // into the shared fallback entry.
  static StatusPlane* mutableStatusForChannelSpec(const DChannelSpec& spec);
  // The number of root fixtures served (only grows).
  static int maxID();
  // One read-only, all-zero plane: its header and every entry read invalid.
  static const StatusPlane* fallbackEntry();
  // Calls fn(plane) for every valid plane whose leaf bit is in the set, in
  // bit order: exactly the planes a ChannelSetFirstSpec/ChannelSetNextSpec
  // walk finds valid through statusForChannelSpec, reached without visiting
  // the bits that can have none (only slots 0 to 4 of a served root do), so
  // an empty or sparse selection costs one byte test per served root.
  template <typename Fn>
  static void forEachValidPlaneInSet(const DChannelBits& set, Fn&& fn);
  // Whether the set holds a leaf that can have a plane (a bit the walk
  // above would look at); false: no walk of the set finds any plane.
  static inline bool setReachesAnyPlane(const DChannelBits& set);
  // Advances at every rebuild (every entry may have changed).
  static inline uint32_t generation();
};

namespace status_detail {
using RootPlanes = std::array<StatusPlane, kPlanesPerRoot>;
// The table's state, read by the inline lookups. Rows are made when a
// rebuild first needs them and are never freed: bound controllers keep
// pointers into them. `ready` is set only once the rows exist, so a reader
// that sees it set finds the buffer.
extern std::array<std::atomic<RootPlanes*>, kMaxStatusRoots> gRows;
extern std::atomic<int> gMaxID;
extern std::atomic<bool> gReady;
extern std::atomic<uint32_t> gGeneration;
extern const StatusPlane gFallback;

// The plane index inside a root's row, or -1.
inline int PlaneIndex(const DChannelSpec& spec) {
  if (spec.masterIdx == 0 || spec.masterIdx == 1) return spec.masterIdx;
  if (spec.masterIdx < 0 && spec.layerIdx >= 0 && spec.layerIdx <= 2) return 2 + spec.layerIdx;
  return -1;
}
}  // namespace status_detail

inline const StatusPlane* DStatusArray::statusForChannelSpec(const DChannelSpec& spec) {
  using namespace status_detail;
  if (!gReady.load(std::memory_order_acquire)) return &gFallback;
  // parentID 0 wraps past every served row.
  const uint32_t row = spec.parentID - 1u;
  if (row >= static_cast<uint32_t>(gMaxID.load(std::memory_order_relaxed))) return &gFallback;
  const int plane = PlaneIndex(spec);
  if (plane < 0) return &gFallback;
  RootPlanes* planes = gRows[row].load(std::memory_order_acquire);
  if (!planes) return &gFallback;
  return &(*planes)[static_cast<size_t>(plane)];
}

// A set of leaf fixtures: bit i is mask 0x80 >> (i % 8) of byte i / 8.
struct DChannelBits {
  std::array<uint8_t, kChannelBitCount / 8> bytes{};

  void Clear() { bytes.fill(0); }
  bool Test(int index) const;
  void Set(int index, bool on);
  void ClearBit(int index) { Set(index, false); }
  int Count() const;
  int First() const { return FindFrom(0); }
  int Last() const;
  int Next(int after) const {  // a negative after is reported
    if (after < 0) return ReportedNone(after);
    return FindFrom(after + 1);
  }
  int Previous(int below) const;
  DChannelBits& operator|=(const DChannelBits& o);
  DChannelBits& operator&=(const DChannelBits& o);
  DChannelBits operator~() const;
  bool operator==(const DChannelBits&) const = default;

 private:
  // The first set bit at or after start (0 to kChannelBitCount), or -1:
  // 64 bits at a time, the bytes read most significant first.
  int FindFrom(int start) const {
    if (start >= kChannelBitCount) return -1;
    // The very bit first: a root's leaves sit side by side, and this test is
    // one the branch predictor runs ahead of, so a walk along a run of set
    // bits does not wait for each word's load and bit scan.
    if (bytes[static_cast<size_t>(start) / 8] & (0x80u >> (start % 8))) return start;
    size_t word = static_cast<size_t>(start) / 64;
    uint64_t w = Word(word) & (~uint64_t{0} >> (start % 64));
    while (w == 0) {
      if (++word == kChannelBitCount / 64) return -1;
      w = Word(word);
    }
    return static_cast<int>(word * 64) + std::countl_zero(w);
  }
  uint64_t Word(size_t i) const {
    uint64_t w;
    std::memcpy(&w, bytes.data() + i * 8, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  static int ReportedNone(int index);
};
static_assert(sizeof(DChannelBits) == 1024, "a channel set is 1024 bytes");

// The selection a fixture panel hands to the update of every tab, group
// and editor: the leaf fixtures whose values are compared with the panel's
// own, then a byte, a spec, a word and a byte that no update reads (the
// panel passes 0, {0, -1, -1}, 0, 0).
struct DSelection {
  DChannelBits bits;
  uint8_t mode = 0;
  DChannelSpec spec{0, -1, -1};
  uint16_t word = 0;
  uint8_t flag = 0;
};
static_assert(offsetof(DSelection, bits) == 0 && offsetof(DSelection, mode) == 1024 &&
                  offsetof(DSelection, spec) == 1028 && offsetof(DSelection, word) == 1040 &&
                  offsetof(DSelection, flag) == 1042 && sizeof(DSelection) == 1044,
              "a selection is the bits, a byte, a spec, a word and a byte");

// The bit of a channel address, -1 when it names none.
inline int ChannelBitForSpec(const DChannelSpec& spec) {
  if (spec.parentID < 1 || spec.parentID > static_cast<uint32_t>(kMaxStatusRoots)) return -1;
  const int base = static_cast<int>(spec.parentID - 1) * kChannelBitsPerRoot;
  if (spec.masterIdx >= 0) return spec.masterIdx < kChannelBitsPerRoot ? base + spec.masterIdx : -1;
  if (spec.layerIdx < 0 || spec.layerIdx >= kChannelBitsPerRoot - 2) return -1;
  return base + 2 + spec.layerIdx;
}
inline DChannelSpec ChannelSpecForBit(int bit) {
  if (bit < 0 || bit >= kChannelBitCount) return kEmptyChannelSpec;
  const uint32_t parent = static_cast<uint32_t>(bit / kChannelBitsPerRoot + 1);
  const int slot = bit % kChannelBitsPerRoot;
  if (slot < 2) return DChannelSpec{parent, slot, -1};
  return DChannelSpec{parent, -1, slot - 2};
}
// {0, -1, -1} for an empty set, or after the last. Inline: walked per leaf.
inline DChannelSpec ChannelSetFirstSpec(const DChannelBits& set) {
  return ChannelSpecForBit(set.First());
}
inline DChannelSpec ChannelSetNextSpec(const DChannelBits& set, const DChannelSpec& previous) {
  // A spec without a bit starts the search from -1, which is reported.
  return ChannelSpecForBit(set.Next(ChannelBitForSpec(previous)));
}
// Rebuilds the global patched-channel set from the root fixtures.
void ChannelSetBuildFromFixtures(const std::vector<FixtureCell*>& roots);
const DChannelBits& PatchedChannelSet();
// Slot 0 of that root fixture and every further bit of it that is patched.
void ChannelBitsForFixture(DChannelBits& out, int parentID);
// Fixture mask bit i: root i + 1; part mask bits 0 and 1: slots 0 and 1;
// layer mask bits 0 to 2: layers 0 to 2.
void ChannelBitsFromMasks(DChannelBits& out, uint64_t fixtureMask, uint64_t partMask, uint64_t layerMask);
// Logs a bad index (the first 100 of the process).
void ChannelBitsReportBadIndex(int index);

inline uint32_t DStatusArray::generation() {
  return status_detail::gGeneration.load(std::memory_order_relaxed);
}

inline bool DStatusArray::setReachesAnyPlane(const DChannelBits& set) {
  using namespace status_detail;
  if (!gReady.load(std::memory_order_acquire)) return false;
  const int rows = gMaxID.load(std::memory_order_relaxed);
  constexpr uint8_t kPlaneSlots = static_cast<uint8_t>(0xFF00 >> kPlanesPerRoot);
  for (int row = 0; row < rows; ++row)
    if (set.bytes[static_cast<size_t>(row) * (kChannelBitsPerRoot / 8)] & kPlaneSlots) return true;
  return false;
}

template <typename Fn>
void DStatusArray::forEachValidPlaneInSet(const DChannelBits& set, Fn&& fn) {
  using namespace status_detail;
  if (!gReady.load(std::memory_order_acquire)) return;
  const int rows = gMaxID.load(std::memory_order_relaxed);
  static_assert(kPlanesPerRoot <= 8 && kChannelBitsPerRoot % 8 == 0);
  constexpr uint8_t kPlaneSlots = static_cast<uint8_t>(0xFF00 >> kPlanesPerRoot);  // slots 0 to 4
  for (int row = 0; row < rows; ++row) {
    uint8_t leaves = set.bytes[static_cast<size_t>(row) * (kChannelBitsPerRoot / 8)] & kPlaneSlots;
    if (!leaves) continue;
    RootPlanes* planes = gRows[static_cast<size_t>(row)].load(std::memory_order_acquire);
    if (!planes) continue;
    while (leaves) {
      const int slot = std::countl_zero(leaves);
      leaves = static_cast<uint8_t>(leaves & ~(0x80u >> slot));
      const StatusPlane& plane = (*planes)[static_cast<size_t>(slot)];
      if (plane.valid) fn(plane);
    }
  }
}

}  // namespace zelo
