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
#include <cstddef>
#include <cstdint>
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

class DStatusArray {
 public:
  DStatusArray() = delete;
  // Clears every plane, then lets every root fixture with an index above 0
  // bind its leaves. Planes never move once made: a controller left bound
  // (a cell no longer in the patch) keeps writing into valid memory.
  static void initWithRootFixtures(const std::vector<FixtureCell*>& roots);
  // The plane of a leaf fixture, or the fallback entry; never logs.
  static const StatusPlane* statusForChannelSpec(const DChannelSpec& spec);
  // The writable plane, or null with an error line. A fixture whose spec
  // has no plane binds into a scratch plane of its own (FixtureCell), never
  // into the shared fallback entry.
  static StatusPlane* mutableStatusForChannelSpec(const DChannelSpec& spec);
  // The number of root fixtures served (only grows).
  static int maxID();
  // One read-only, all-zero plane: its header and every entry read invalid.
  static const StatusPlane* fallbackEntry();
};

// A set of leaf fixtures: bit i is mask 0x80 >> (i % 8) of byte i / 8.
struct DChannelBits {
  std::array<uint8_t, kChannelBitCount / 8> bytes{};

  void Clear() { bytes.fill(0); }
  bool Test(int index) const;
  void Set(int index, bool on);
  void ClearBit(int index) { Set(index, false); }
  int Count() const;
  int First() const;
  int Last() const;
  int Next(int after) const;  // a negative after is reported
  int Previous(int below) const;
  DChannelBits& operator|=(const DChannelBits& o);
  DChannelBits& operator&=(const DChannelBits& o);
  DChannelBits operator~() const;
  bool operator==(const DChannelBits&) const = default;

 private:
  int FindFrom(int start) const;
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
int ChannelBitForSpec(const DChannelSpec& spec);
DChannelSpec ChannelSpecForBit(int bit);
// {0, -1, -1} for an empty set, or after the last.
DChannelSpec ChannelSetFirstSpec(const DChannelBits& set);
DChannelSpec ChannelSetNextSpec(const DChannelBits& set, const DChannelSpec& previous);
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

}  // namespace zelo
