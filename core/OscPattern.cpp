/*
 * Matches a name against a wildcard pattern by backtracking over pairs of positions.
 * OscPatternMatches checks the pattern first, and Matcher relies on that: it looks up closing
 * brackets without testing for a missing one. match remembers the pairs that failed and step tries
 * the choices at one pair, the two calling each other until both texts are used up or no choice is
 * left.
 */
#include "core/OscPattern.h"

#include <vector>

namespace zelo {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Index of the closing character of a "[...]" or "{...}" starting at open, or
// npos when there is none (or, for braces, when another "{" or a "[" comes first).
size_t closingOf(std::string_view p, size_t open) {
  const char close = p[open] == '[' ? ']' : '}';
  for (size_t i = open + 1; i < p.size(); ++i) {
    if (p[i] == close) return i;
    if (p[open] == '{' && (p[i] == '{' || p[i] == '[')) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// "!" negates only in first place, so an empty set matches nothing and "!" alone matches any
// character.
bool inSet(std::string_view set, char c) {
  bool negate = false;
  size_t i = 0;
  if (!set.empty() && set[0] == '!') {
    negate = true;
    i = 1;
  }
  bool found = false;
  c = lower(c);
  for (; i < set.size(); ++i) {
    // A range needs a character after the "-", so in "[a-]" the "-" stands for itself.
    if (i + 2 < set.size() && set[i + 1] == '-') {
      char a = lower(set[i]), b = lower(set[i + 2]);
      // Reversed bounds are accepted: "z-a" works like "a-z".
      if (a > b) std::swap(a, b);
      if (c >= a && c <= b) found = true;
      i += 2;
    } else if (lower(set[i]) == c) {
      found = true;
    }
  }
  return found != negate;
}

class Matcher {
 public:
  // The extra row and column stand for the positions just past the end of each text, which are
  // valid states.
  Matcher(std::string_view p, std::string_view t)
      : p_(p), t_(t), failed_((p.size() + 1) * (t.size() + 1), false) {}

  bool match(size_t pi, size_t ti) {
    // A state already explored failed (success returns at once), so each
    // (pattern, name) position pair is worked on once.
    const size_t key = pi * (t_.size() + 1) + ti;
    if (failed_[key]) return false;
    const bool ok = step(pi, ti);
    if (!ok) failed_[key] = true;
    return ok;
  }

 private:
  bool step(size_t pi, size_t ti) {
    if (pi == p_.size()) return ti == t_.size();
    const char c = p_[pi];
    switch (c) {
      case '*':
        // Either the star ends here or it takes one more character and stays in force. Each call
        // advances at least one position, so the recursion is no deeper than the two lengths
        // together.
        return match(pi + 1, ti) || (ti < t_.size() && match(pi, ti + 1));
      case '?':
        return ti < t_.size() && match(pi + 1, ti + 1);
      case '[': {
        const size_t end = closingOf(p_, pi);
        return ti < t_.size() && inSet(p_.substr(pi + 1, end - pi - 1), t_[ti]) && match(end + 1, ti + 1);
      }
      case '{': {
        const size_t end = closingOf(p_, pi);
        size_t start = pi + 1;
        // "<=" lets an empty last alternative be tried: in "{a,}" start reaches end and alt is
        // empty.
        while (start <= end) {
          size_t comma = p_.find(',', start);
          if (comma == std::string_view::npos || comma > end) comma = end;
          const std::string_view alt = p_.substr(start, comma - start);
          // ti does not exceed the name's length, so the subtraction cannot wrap, and the test
          // keeps the reads of t_ below in range.
          if (alt.size() <= t_.size() - ti) {
            bool same = true;
            for (size_t k = 0; k < alt.size() && same; ++k) same = lower(alt[k]) == lower(t_[ti + k]);
            // A fitting alternative counts only if the rest matches too: for "{a,ab}c" and "abc",
            // "a" fits but "c" then meets "b", so "ab" is tried. Wildcards inside braces are
            // compared as plain characters.
            if (same && match(end + 1, ti + alt.size())) return true;
          }
          start = comma + 1;
        }
        return false;
      }
      default:
        return ti < t_.size() && lower(c) == lower(t_[ti]) && match(pi + 1, ti + 1);
    }
  }

  std::string_view p_, t_;
  std::vector<bool> failed_;
};

}  // namespace

bool OscPatternIsWellFormed(std::string_view pattern) {
  if (pattern.size() > kOscPatternMaxLength) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '[' || c == '{') {
      const size_t end = closingOf(pattern, i);
      if (end == std::string_view::npos) return false;
      // Jumps to the closing character, so the contents of a set, such as the "{" in "[{]", are
      // not taken for openers.
      i = end;
    } else if (c == ']' || c == '}') {
      return false;
    }
  }
  return true;
}

bool OscPatternMatches(std::string_view pattern, std::string_view name) {
  if (!OscPatternIsWellFormed(pattern) || name.size() > kOscPatternMaxLength) return false;
  Matcher m(pattern, name);
  return m.match(0, 0);
}

}  // namespace zelo
