#pragma once
// Matching of OSC address patterns against names (menu titles, controller
// names). Pattern rules: "?" one character, "*" any run (empty included),
// "[abc]" / "[a-z]" / "[!a-z]" a set, "{foo,bar}" alternatives; every other
// character stands for itself, compared case-insensitively. The whole name
// must match. Network text never becomes a regular expression here: the work
// is bounded by the product of the two lengths, and a malformed pattern (an
// unclosed "[" or "{", a nested "{") matches nothing.
#include <cstddef>
#include <string_view>

namespace zelo {

// Longer patterns or names never match (no OSC address part comes close).
inline constexpr size_t kOscPatternMaxLength = 1024;

bool OscPatternIsWellFormed(std::string_view pattern);
bool OscPatternMatches(std::string_view pattern, std::string_view name);

}  // namespace zelo
