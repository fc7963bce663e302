#pragma once
// Number scanning over bounded text, in the manner of scanf's "%f" and "%d"
// (leading white space skipped, longest valid prefix taken), without ever
// reading past the end of the text.
#include <cstdint>
#include <string_view>

namespace meshbake {

struct Cursor {
  const char* p;
  const char* end;
  explicit Cursor(std::string_view text) : p(text.data()), end(text.data() + text.size()) {}
  Cursor(const char* begin, const char* finish) : p(begin), end(finish) {}
  bool done() const { return p >= end; }
  char peek() const { return p < end ? *p : '\0'; }
  std::string_view rest() const { return {p, size_t(end - p)}; }
};

void skipSpace(Cursor& c);
// "%f": on success advances the cursor behind the number.
bool scanFloat(Cursor& c, float& value);
// "%d": values beyond int saturate.
bool scanInt(Cursor& c, int& value);
// Reads an integer the way a string's longLongValue does: leading white
// space, the longest integer prefix, 0 when there is none, saturating.
long long leadingInteger(std::string_view text);

bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWith(std::string_view text, std::string_view prefix);

}  // namespace meshbake
