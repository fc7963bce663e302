/*
 * Shortens names in steps, from dropping extensions to dropping single vowels. TrimToLength splits
 * the text into lines and decodes each one, so the limit counts code points rather than bytes, and
 * trimLine does the cutting. The limit is a goal, not a guarantee: a name with no vowel left to
 * drop stays longer.
 */
#include "core/NameTrimmer.h"

#include <functional>

#include "core/TextUtil.h"

namespace zelo {

namespace {
const StringHash& mediaExtensions() {
  static const StringHash set({"mov", "mp4", "jpg", "jpeg", "ZvO", "png", "tif", "tiff", "dgob", "kme", "svg",
                               "svge", "txfx", "txtx", "txlk", "zvlk", "vign"});
  return set;
}

bool isLetter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Lower case only: a capital vowel counts as a consonant below and is not dropped.
bool isVowel(char32_t c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}
bool isConsonant(char32_t c) {
  return isLetter(c) && !isVowel(c);
}
char32_t lower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// from must be in lower case, since only the text is folded before comparing. A capital inside the
// match is lost: "Through" becomes "thru".
void replaceIgnoringCase(std::u32string& s, std::u32string_view from, std::u32string_view to) {
  for (size_t i = 0; i + from.size() <= s.size();) {
    bool match = true;
    for (size_t k = 0; k < from.size() && match; ++k) match = lower(s[i + k]) == from[k];
    if (match) {
      s.replace(i, from.size(), to);
      i += to.size();
    } else {
      ++i;
    }
  }
}

// The extension after the last "." of the last path component, when short.
bool dropKnownExtension(std::u32string& s) {
  const size_t slash = s.rfind(U'/');
  const size_t dot = s.rfind(U'.');
  // A dot at the very start, or one in a folder name before the last slash, does not begin an
  // extension.
  if (dot == std::u32string::npos || dot == 0 || (slash != std::u32string::npos && dot < slash)) return false;
  const size_t len = s.size() - dot - 1;
  if (len == 0 || len > 4) return false;
  if (!mediaExtensions().contains(EncodeText(s.substr(dot + 1)))) return false;
  s.erase(dot);
  return true;
}

std::u32string trimLine(std::u32string s, size_t limit) {
  if (s.size() < limit) return s;
  // Repeats for stacked extensions such as "clip.mov.mp4".
  while (dropKnownExtension(s))
    if (s.size() < limit) return s;
  replaceIgnoringCase(s, U"through", U"thru");
  // The first letter stays out of the pattern and so keeps its case: "Network" becomes "Net".
  replaceIgnoringCase(s, U"etwork", U"et");
  if (s.size() < 2) return s;

  // With limit 10, "Left Monitor" goes to "Left Monitr", "Left Montr" and "Left Mntr", which has 9
  // characters and ends the loop.
  size_t windowEnd = s.size();
  while (s.size() >= limit) {
    size_t f = std::u32string::npos;
    for (size_t i = windowEnd; i-- > 0;)
      if (isVowel(s[i])) {
        f = i;
        break;
      }
    if (f == std::u32string::npos || f == 0) break;
    // Skipping f - 1 loses nothing: it is a consonant if s[f] gets removed, and otherwise a vowel
    // there would be followed by another vowel and be kept.
    windowEnd = f - 1;
    const bool last = f + 1 >= s.size();
    bool remove = isConsonant(s[f - 1]) && s[f - 1] != U'l' && !last && isConsonant(s[f + 1]);
    if (remove) {
      const bool letterTwoAfter = f + 2 < s.size() && isLetter(s[f + 2]);
      if (!letterTwoAfter) {
        if (f == 1) break;  // the word is too short to lose a vowel
        // f is at least 2 here, so f - 2 stays in range.
        remove = isLetter(s[f - 2]);
      }
    }
    if (remove) s.erase(f, 1);
    if (f <= 2) break;
  }
  return s;
}
}  // namespace

StringHash::StringHash(const std::vector<std::string>& entries) : entries_(entries) {
  for (const auto& e : entries_) hashes_.push_back(std::hash<std::string_view>{}(e));
}

bool StringHash::contains(std::string_view text) const {
  const uint64_t h = std::hash<std::string_view>{}(text);
  for (uint64_t x : hashes_)
    if (x == h) return true;
  return false;
}

std::string TrimToLength(std::string_view name, uint32_t limit) {
  if (name.find('\n') != std::string_view::npos) {
    std::string out;
    size_t start = 0;
    while (true) {
      const size_t nl = name.find('\n', start);
      // The piece holds no newline, so the recursion goes one level deep.
      out += TrimToLength(
          name.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), limit);
      if (nl == std::string_view::npos) break;
      out += '\n';
      start = nl + 1;
    }
    return out;
  }
  const std::u32string text = DecodeText(name);
  if (text.size() < limit) return std::string(name);
  return EncodeText(trimLine(text, limit));
}

}  // namespace zelo
