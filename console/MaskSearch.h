#pragma once
// Searches of 256-bit masks (32 bytes; bit i is bit i % 8 of byte 31 - i / 8,
// so bit 0 is the lowest bit of the last byte), as the cue model walks its
// parameter filters. The searches look at whole bytes: a result at or above
// count (up to the next multiple of 8) also means that no bit below count
// is set, so callers go on while the result is below count.
#include <cstdint>

constexpr int kMaskSearchBytes = 32;
constexpr int kMaskSearchBits = 256;

// The first set bit, looking at min(count, 256) bits; that bound when none.
int FindFirstMaskBit(const uint8_t mask[kMaskSearchBytes], int count);
// The next set bit after `previous`; the bound when none.
int FindNextMaskBit(const uint8_t mask[kMaskSearchBytes], int previous, int count);
