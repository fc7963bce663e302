#pragma once
// A DMX address set: a universe, a set of its 512 channels (0-based) and the
// current address (1-based, 0 = none). A set is usable ("valid") when its
// universe is set, its address lies in 1..512 and the address's channel is
// in the set. Written as the universe letters and the address: "A12",
// "AB512"; a set without a universe is written as "".
#include <cstdint>
#include <string>
#include <string_view>

#include "console/DmxUniverse.h"
#include "core/ChannelSet.h"

class DmxAddressSet {
 public:
  static constexpr uint16_t kFirstAddress = 1;
  static constexpr uint16_t kLastAddress = 512;
  // A set pushed past channel 512 continues in the next universe.
  static constexpr int32_t kModeContinueInNextUniverse = 1;

  DmxAddressSet() { Clear(); }
  DmxAddressSet(const DmxAddressSet& other) = default;
  DmxAddressSet& operator=(const DmxAddressSet& other) = default;

  // Universe and channels from the arguments; the address is the first
  // channel's, or 0 for an empty set.
  static DmxAddressSet FromChannels(DmxUniverse universe, const DmxChannelSet& channels);
  static DmxAddressSet FromChannels(DmxUniverse universe, uint16_t address, const DmxChannelSet& channels);
  // Channels start-1 ... start+count-2; invalid when start is 0 or the run
  // ends past channel 512.
  static DmxAddressSet FromRange(DmxUniverse universe, uint16_t start, uint16_t count);

  // No universe, no channels, address 0, not valid, mode 1.
  void Clear();
  // Marks the set invalid unless it is valid and its universe, address and
  // channels agree.
  void Validate();

  DmxUniverse universe;
  uint16_t address = 0;
  DmxChannelSet channels;
  uint8_t valid = 0;
  int32_t mode = kModeContinueInNextUniverse;

  bool IsValid() const { return valid != 0; }
  // Only valid sets of the same universe and address can be equal.
  bool operator==(const DmxAddressSet& other) const;

  // Both valid and of one universe: the channels of both, the smaller
  // address. An invalid operand leaves this set as it is; another universe
  // makes it invalid.
  void UnionWith(const DmxAddressSet& other);
  // The same into a new set; an invalid operand gives a cleared, invalid set.
  DmxAddressSet Union(const DmxAddressSet& other) const;
  // Both valid and of one universe: the common channels, addressed at the
  // first of them. An invalid operand leaves this set as it is; another
  // universe makes it invalid.
  void IntersectWith(const DmxAddressSet& other);
  // The same into a new set; anything but two valid sets of one universe
  // gives an invalid set.
  DmxAddressSet Intersection(const DmxAddressSet& other) const;

  std::string Format() const;
  // Spaces are ignored; one or two letters, then the address. Stores the
  // universe and address (nothing else) and answers true when the address
  // is 1..512; otherwise changes nothing.
  bool Parse(std::string_view text);
};
