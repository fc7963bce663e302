#pragma once
// Shortening display names for narrow table cells: known media extensions
// go first, then "through" and "network" shrink, then vowels inside words
// are dropped from the end towards the start.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelo {

// A set of texts compared by hash (equal hashes count as a match).
class StringHash {
 public:
  explicit StringHash(const std::vector<std::string>& entries);
  bool contains(std::string_view text) const;

 private:
  std::vector<uint64_t> hashes_;
  std::vector<std::string> entries_;
};

// The name shortened towards fewer than limit characters; each line of a
// multi-line text on its own.
std::string TrimToLength(std::string_view name, uint32_t limit);

}  // namespace zelo
