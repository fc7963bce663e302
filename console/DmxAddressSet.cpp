/*
 * Builds, combines, prints and parses a set of DMX channels in one universe together with a
 * current address. The factories and set operations fill in the fields and then let Validate
 * decide. Validate can drop the valid flag but not raise it, so code that makes a set usable
 * raises the flag first. Channels count from 0 and addresses from 1, hence the shifts by one.
 */
#include "console/DmxAddressSet.h"

#include <algorithm>

DmxAddressSet DmxAddressSet::FromChannels(DmxUniverse universe, const DmxChannelSet& channels) {
  const int first = channels.FirstChannel();
  // An empty channel set has no first channel and gets address 0, which Validate rejects.
  return FromChannels(universe, static_cast<uint16_t>(first < 0 ? 0 : first + 1), channels);
}

DmxAddressSet DmxAddressSet::FromChannels(DmxUniverse universe, uint16_t address,
                                          const DmxChannelSet& channels) {
  DmxAddressSet set;
  set.universe = universe;
  set.channels = channels;
  set.mode = kModeContinueInNextUniverse;
  set.address = address;
  set.valid = 1;
  set.Validate();
  return set;
}

DmxAddressSet DmxAddressSet::FromRange(DmxUniverse universe, uint16_t start, uint16_t count) {
  DmxAddressSet set;
  set.universe = universe;
  set.mode = kModeContinueInNextUniverse;
  set.address = start;
  // Worked out in int so that a large start and count cannot wrap: start 500 with 13 slots ends at
  // 512 and fits, 14 slots end at 513 and stay invalid.
  const int last = static_cast<int>(start) + static_cast<int>(count) - 1;
  if (start != 0 && count != 0 && last <= kLastAddress) {
    set.channels.SetRange(start - 1, last - 1, true);
    set.valid = 1;
    set.Validate();
  }
  return set;
}

void DmxAddressSet::Clear() {
  universe.Clear();
  channels.Clear();
  address = 0;
  valid = 0;
  mode = kModeContinueInNextUniverse;
}

void DmxAddressSet::Validate() {
  if (!valid) return;
  if (!universe.IsSet() || address < kFirstAddress || address > kLastAddress || channels.IsEmpty()) {
    valid = 0;
    return;
  }
  valid = channels.Test(address - 1) ? 1 : 0;
}

bool DmxAddressSet::operator==(const DmxAddressSet& other) const {
  // An invalid set equals nothing, not even itself.
  if (!valid || !other.valid || universe != other.universe || address != other.address) return false;
  return channels == other.channels;
}

void DmxAddressSet::UnionWith(const DmxAddressSet& other) {
  if (!valid || !other.valid) return;
  if (universe != other.universe) {
    valid = 0;
    return;
  }
  channels |= other.channels;
  address = std::min(address, other.address);
  Validate();
}

DmxAddressSet DmxAddressSet::Union(const DmxAddressSet& other) const {
  DmxAddressSet result;
  if (!valid || !other.valid) return result;
  result = *this;
  result.UnionWith(other);
  return result;
}

void DmxAddressSet::IntersectWith(const DmxAddressSet& other) {
  if (!valid || !other.valid) return;
  if (universe != other.universe) {
    valid = 0;
    return;
  }
  channels &= other.channels;
  const int first = channels.FirstChannel();
  // With no common channel the address stays, and Validate drops the flag for the empty set.
  if (first >= 0) address = static_cast<uint16_t>(first + 1);
  Validate();
}

DmxAddressSet DmxAddressSet::Intersection(const DmxAddressSet& other) const {
  DmxAddressSet result = *this;
  // Checked here because IntersectWith leaves a valid set untouched when the other is invalid.
  if (!valid || !other.valid || universe != other.universe) {
    result.valid = 0;
    return result;
  }
  result.IntersectWith(other);
  return result;
}

std::string DmxAddressSet::Format() const {
  if (!universe.IsSet()) return {};
  return universe.Format() + std::to_string(address);
}

bool DmxAddressSet::Parse(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (c != ' ') compact += c;
  size_t letters = 0;
  const uint16_t parsedUniverse = DmxUniverse::ParseLetters(compact, &letters);
  if (letters > 2) return false;
  int parsedAddress = 0;
  size_t i = letters;
  // Five digits are enough to see that an address is out of range.
  for (int digits = 0; i < compact.size() && compact[i] >= '0' && compact[i] <= '9' && digits < 5;
       ++i, ++digits)
    parsedAddress = parsedAddress * 10 + (compact[i] - '0');
  if (i < compact.size() && compact[i] >= '0' && compact[i] <= '9') return false;
  if (parsedAddress < kFirstAddress || parsedAddress > kLastAddress) return false;
  // Stored after all checks, so a refused text changes nothing; the channels and the valid flag
  // are left as they were.
  universe.Set(parsedUniverse);
  address = static_cast<uint16_t>(parsedAddress);
  return true;
}
