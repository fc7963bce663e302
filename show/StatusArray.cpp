/*
 * Keeps the process-wide table of status planes and the bit sets that name leaf fixtures. A
 * rebuild closes the table to readers, clears the planes, lets each indexed root bind again,
 * advances the generation and opens the table. The writable lookup tests gHasBuffer, not gReady,
 * so it still answers while a rebuild has readers shut out. The channel sets work apart from the
 * table: they are plain bit arithmetic over 128 slots per root, and a bad index is logged and
 * refused.
 */
#include "show/StatusArray.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#include "core/TnLog.h"
#include "core/VLogFrontEnds.h"
#include "show/FixtureCell.h"

namespace zelo {

namespace {

// The console log's kind for an error line (shown on the status line too).
constexpr int kVLogErrorKind = 2;
constexpr int kMaxBadIndexReports = 100;

DChannelBits gPatchedChannels;
std::atomic<int> gBadIndexReports{0};

// Resets the plane in place. Its address stays the same, so a pointer still bound to it remains
// usable.
void ClearPlane(StatusPlane& p) {
  p.valid = 0;
  p.typeId = 0;
  p.spec = DChannelSpec{0, 0, 0};
  p.entries.fill(ParamData{});
}

}  // namespace

namespace status_detail {
std::array<std::atomic<RootPlanes*>, kMaxStatusRoots> gRows{};
// Highest root index served so far. Lookups refuse rows at or above it.
std::atomic<int> gMaxID{0};
std::atomic<bool> gReady{false};
std::atomic<uint32_t> gGeneration{0};
// Read-only: a lookup that finds no plane answers it, and nothing ever
// binds into it.
const StatusPlane gFallback{};
}  // namespace status_detail

using namespace status_detail;

namespace {
std::atomic<bool> gHasBuffer{false};

}  // namespace

// ---- The status table ----

void DStatusArray::initWithRootFixtures(const std::vector<FixtureCell*>& roots) {
  // From here until the last line of this method, readers get the fallback plane.
  gReady.store(false);
  int n = 0;
  // The highest fixture index decides the row count, not the vector's length: two roots with
  // indexes 1 and 7 give n = 7.
  for (const FixtureCell* r : roots)
    if (r) n = std::max(n, r->fixIndex());
  if (n > kMaxStatusRoots) {
    LogAtLevelAllowingFlood(kLogError, "ERROR: %d root fixtures, the status table serves %d", n,
                            kMaxStatusRoots);
    n = kMaxStatusRoots;
  }
  for (FixtureCell* r : roots)
    if (r) r->releaseStatusArray();
  // An empty patch still makes row 0, so gHasBuffer holds true after any rebuild and a later
  // lookup fails on its index instead.
  const int rows = std::max(n, 1);
  for (int i = 0; i < rows; ++i)
    if (!gRows[static_cast<size_t>(i)].load()) gRows[static_cast<size_t>(i)].store(new RootPlanes());
  gHasBuffer.store(true);
  // Walks every row ever made, not just the first n, because an earlier and larger patch may have
  // left records in higher rows.
  for (auto& row : gRows)
    if (RootPlanes* planes = row.load())
      for (StatusPlane& p : *planes) ClearPlane(p);
  // Must come before the binding below, since mutableStatusForChannelSpec refuses rows at or above
  // gMaxID. Going from 7 roots to 3 keeps 7, and the cleared extra rows read as invalid.
  gMaxID.store(std::max(gMaxID.load(), n));
  for (FixtureCell* r : roots)
    if (r && r->fixIndex() > 0) r->initStatusArray();
  // Advanced before gReady is set, so a reader that sees the table open also sees the new
  // generation.
  gGeneration.fetch_add(1);
  gReady.store(true);
}

StatusPlane* DStatusArray::mutableStatusForChannelSpec(const DChannelSpec& spec) {
  if (!gHasBuffer.load()) {
    LogAtLevelAllowingFlood(kLogError, "ERROR: uninitialized fixture status sRootStatus!");
    return nullptr;
  }
  // Widened to 64 bits before subtracting, so parentID 0 becomes -1 and is refused instead of
  // wrapping.
  const int64_t row = static_cast<int64_t>(spec.parentID) - 1;
  const int maxID = gMaxID.load();
  if (row < 0 || row >= maxID) {
    LogAtLevelAllowingFlood(kLogError, "ERROR: invalid status fixture parentIdx %d maxID %d!",
                            static_cast<int>(row), maxID);
    return nullptr;
  }
  if (spec.masterIdx >= 2) {
    LogAtLevelAllowingFlood(kLogError, "ERROR: invalid status fixture master index %d (limit is %d)!",
                            spec.masterIdx, 1);
    return nullptr;
  }
  // Applies even when masterIdx already picks a plane: {1, 0, 5} is refused here although
  // PlaneIndex would answer 0.
  if (spec.layerIdx >= 3) {
    LogAtLevelAllowingFlood(kLogError, "ERROR: invalid status fixture layer index %d (limit is %d)!",
                            spec.layerIdx, 2);
    return nullptr;
  }
  const int plane = PlaneIndex(spec);
  RootPlanes* planes = gRows[static_cast<size_t>(row)].load();
  // A spec with both indexes negative passes the limits above and is caught here as plane -1.
  if (plane < 0 || !planes) {
    LogAtLevelAllowingFlood(kLogError, "ERROR: invalid status fixture index uninitialized %d/%d",
                            spec.masterIdx, spec.layerIdx);
    return nullptr;
  }
  return &(*planes)[static_cast<size_t>(plane)];
}

int DStatusArray::maxID() {
  return gMaxID.load();
}

const StatusPlane* DStatusArray::fallbackEntry() {
  return &gFallback;
}

// ---- Channel sets ----

void ChannelBitsReportBadIndex(int index) {
  // The atomic increment gives each caller its own number, so the limit holds across threads. The
  // caller that gets 99 prints its error and then the closing notice.
  const int n = gBadIndexReports.fetch_add(1);
  if (n >= kMaxBadIndexReports) return;
  VLogPrintf(kVLogErrorKind, "BITSERROR: Attempted access of invalid channel %d", index + 1);
  if (n + 1 == kMaxBadIndexReports)
    VLogPrintf(kVLogErrorKind, "No longer reporting reporting channel errors to prevent flooding.");
}

bool DChannelBits::Test(int index) const {
  if (index < 0 || index >= kChannelBitCount) {
    ChannelBitsReportBadIndex(index);
    return false;
  }
  // Index 130 is byte 16, mask 0x80 >> 2 = 0x20.
  return (bytes[static_cast<size_t>(index / 8)] & (0x80 >> (index % 8))) != 0;
}

void DChannelBits::Set(int index, bool on) {
  if (index < 0 || index >= kChannelBitCount) {
    ChannelBitsReportBadIndex(index);
    return;
  }
  uint8_t& b = bytes[static_cast<size_t>(index / 8)];
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (index % 8));
  b = on ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

int DChannelBits::Count() const {
  int n = 0;
  for (uint8_t b : bytes) n += std::popcount(b);
  return n;
}

// Scans bytes from the top. Within a byte the lowest set bit is the highest index: 0x28 has three
// trailing zeros, so it answers offset 7 - 3 = 4.
int DChannelBits::Last() const {
  for (int i = kChannelBitCount / 8 - 1; i >= 0; --i) {
    const uint8_t b = bytes[static_cast<size_t>(i)];
    if (b) return i * 8 + 7 - std::countr_zero(b);
  }
  return -1;
}

int DChannelBits::ReportedNone(int index) {
  ChannelBitsReportBadIndex(index);
  return -1;
}

// The bound is exclusive, so kChannelBitCount starts from the very last bit and 0 quietly finds
// nothing. A negative bound is reported, one above the count is not.
int DChannelBits::Previous(int below) const {
  if (below < 0) {
    ChannelBitsReportBadIndex(below);
    return -1;
  }
  if (below > kChannelBitCount) return -1;
  for (int i = below - 1; i >= 0; --i)
    if (bytes[static_cast<size_t>(i / 8)] & (0x80 >> (i % 8))) return i;
  return -1;
}

DChannelBits& DChannelBits::operator|=(const DChannelBits& o) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] |= o.bytes[i];
  return *this;
}

DChannelBits& DChannelBits::operator&=(const DChannelBits& o) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] &= o.bytes[i];
  return *this;
}

// Flips all 8192 bits, including slots 5 to 127 of each root, which never have a plane.
DChannelBits DChannelBits::operator~() const {
  DChannelBits out;
  for (size_t i = 0; i < bytes.size(); ++i) out.bytes[i] = static_cast<uint8_t>(~bytes[i]);
  return out;
}

// A childless root is placed by its position in the vector, a child by the parentID in its own
// spec. A null root is skipped but still takes up its position.
void ChannelSetBuildFromFixtures(const std::vector<FixtureCell*>& roots) {
  gPatchedChannels.Clear();
  const size_t n = std::min(roots.size(), static_cast<size_t>(kMaxStatusRoots));
  for (size_t i = 0; i < n; ++i) {
    const FixtureCell* root = roots[i];
    if (!root) continue;
    if (root->numCellChildren() == 0) {
      gPatchedChannels.Set(static_cast<int>(i) * kChannelBitsPerRoot, true);
      continue;
    }
    for (int k = 0; k < root->numCellChildren(); ++k) {
      const FixtureCell* child = root->cellChild(k);
      if (!child) continue;
      const DChannelSpec spec = child->channelSpec();
      if (spec.parentID < 1 || spec.parentID > static_cast<uint32_t>(kMaxStatusRoots)) continue;
      // Output masters past the first have no plane, and their slot would be
      // the first layer's.
      if (spec.masterIdx > 1) continue;
      // Without this, layer -1 would land on base + 1, the output master's slot.
      if (spec.masterIdx < 0 && spec.layerIdx < 0) continue;
      const int base = static_cast<int>(spec.parentID - 1) * kChannelBitsPerRoot;
      // Layer 1 of parent 3 is bit 256 + 2 + 1 = 259.
      gPatchedChannels.Set(spec.masterIdx >= 0 ? base + spec.masterIdx : base + 2 + spec.layerIdx, true);
    }
  }
}

const DChannelBits& PatchedChannelSet() {
  return gPatchedChannels;
}

// An out-of-range parent leaves the set empty and logs nothing.
void ChannelBitsForFixture(DChannelBits& out, int parentID) {
  out.Clear();
  if (parentID < 1 || parentID > kMaxStatusRoots) return;
  const int base = (parentID - 1) * kChannelBitsPerRoot;
  out.Set(base, true);
  for (int slot = 1; slot < kChannelBitsPerRoot; ++slot)
    if (gPatchedChannels.Test(base + slot)) out.Set(base + slot, true);
}

// Does not consult the patched set. Fixture mask 2, part mask 1 and layer mask 4 set bits 128 and
// 132.
void ChannelBitsFromMasks(DChannelBits& out, uint64_t fixtureMask, uint64_t partMask, uint64_t layerMask) {
  out.Clear();
  for (int i = 0; i < kMaxStatusRoots; ++i) {
    if (!(fixtureMask >> i & 1)) continue;
    const int base = i * kChannelBitsPerRoot;
    if (partMask & 1) out.Set(base, true);
    if (partMask & 2) out.Set(base + 1, true);
    for (int k = 0; k < 3; ++k)
      if (layerMask >> k & 1) out.Set(base + 2 + k, true);
  }
}

}  // namespace zelo
