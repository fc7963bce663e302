/*
 * Converts between text and the values the program works with: addresses, ordinals, decimals,
 * parameter names, word and paragraph lists, and code points. The functions are independent and
 * keep no state except the parameter-name table, which is read without a lock and so must be set
 * before other threads look names up. Text of unknown encoding is first turned into UTF-8, so the
 * code-point loop can rely on well-formed sequences.
 */
#include "core/TextUtil.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/MacRoman.h"
#include "core/Value.h"

namespace zelo {

namespace {
ParamNameTable gParamTable;  // set once at start-up, before any lookup

constexpr std::string_view kOscSafe = "1234567890+-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kOscPatternExtra = "*?[]{}";

// Keeps the characters found in either list, lower-cased. Both lists are ASCII, so the bytes of a
// multi-byte UTF-8 character are all dropped.
std::string keepOnly(std::string_view text, std::string_view a, std::string_view b) {
  std::string out;
  for (char c : text)
    if (a.find(c) != std::string_view::npos || b.find(c) != std::string_view::npos)
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isWhole(double v) {
  return v - std::floor(v) < 0.000001;
}

// 64 bytes are enough because the values come from a float: the largest has 39 digits, plus sign,
// point and three decimals.
std::string format(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}
}  // namespace

std::string StringFromIPAddress(uint32_t a) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

uint32_t IpAddress(std::string_view text) {
  if (text.rfind("http://", 0) == 0) text.remove_prefix(7);
  uint32_t result = 0;
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part covers "", "1..2" and a trailing dot. Three digits at most keep v far from
    // overflow, and the count stops a fifth part before it shifts the first one out.
    if (part.empty() || part.size() > 3 || ++parts > 4) return 0;
    unsigned v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return 0;
    result = result << 8 | v;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4 ? result : 0;
}

std::string StringFromMACAddress(const std::array<uint8_t, 6>& m) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%x.%x.%x.%x.%x.%x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

std::string OrdinalNumberFormat(int n) {
  // Widened before taking the absolute value, because the lowest int has no positive counterpart
  // in int.
  const long long a = std::llabs(static_cast<long long>(n));
  const char* suffix = "th";
  // A tens digit of 1 keeps "th": 111 has 11 tens, whose last digit is 1, while 22 has 2 tens and
  // goes on to "nd".
  if ((a / 10) % 10 != 1) {
    switch (a % 10) {
      case 1:
        suffix = "st";
        break;
      case 2:
        suffix = "nd";
        break;
      case 3:
        suffix = "rd";
        break;
    }
  }
  return std::to_string(n) + suffix;
}

uint64_t UnsignedLongLongValue(std::string_view text) {
  // strtoll needs a terminating zero, which a string_view doesn't promise. It also clamps values
  // beyond the signed 64-bit range, and "-1" comes out as the largest unsigned value.
  std::string s(text);
  return static_cast<uint64_t>(std::strtoll(s.c_str(), nullptr, 10));
}

std::optional<std::string> NumericPrefix(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  return std::string(text.substr(0, n));
}

// "2.500" gives "2.5" and "2.000" gives "2": the point goes only once no zeros are left behind it.
std::string StringByRemovingTrailingZeroes(std::string text) {
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Tries the shorter forms first. With precision 3, 2.5 gives "2.5" because 25 is whole, 2.25 gives
// "2.25" because 225 is whole, and 1.125 keeps three decimals. Precision 2 prints either one or
// two decimals for a fraction, and a precision above 3 acts as 3.
std::string StringWithPrecision(int p, float xf) {
  const double x = xf;
  if (p <= 0 || isWhole(x)) return format("%.0f", x);
  if (p == 1 || isWhole(10 * x)) return format("%.1f", x);
  if (p >= 3) return format(isWhole(100 * x) ? "%.2f" : "%.3f", x);
  return format("%.2f", x);
}

bool NearlyEqual(double a, double b) {
  return std::fabs(a - b) < 0.000001;
}

void SetParamNameTable(const ParamNameTable& table) {
  gParamTable = table;
}

// Looks the name up in upper case, so case doesn't matter to the caller. An unregistered table and
// a non-ASCII name both give 0.
int ParamIDForString(std::string_view name) {
  if (!gParamTable.idForName) return 0;
  std::string upper;
  for (char c : name) {
    if (static_cast<unsigned char>(c) > 0x7F) return 0;  // the table holds ASCII names only
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return gParamTable.idForName(upper.c_str());
}

std::string StringFromParamID(int id) {
  // The range is checked here, so the registered function is called only with ids 1 to 59.
  if (!gParamTable.nameForId || id < 1 || id > 59) return "";
  const char* name = gParamTable.nameForId(id);
  return name ? MacRomanToUtf8(name) : "";
}

std::string OscLowercaseString(std::string_view text) {
  return keepOnly(text, kOscSafe, {});
}
std::string OscRegexString(std::string_view text) {
  return keepOnly(text, kOscSafe, kOscPatternExtra);
}

// With "," as separator, ",a,,b," gives "", "a", "b", "": the double comma counts as one
// separator. A text of separators alone gives two empty entries.
std::vector<std::string> ComponentsSeparatedBySeriesOfCharacters(std::string_view text,
                                                                 std::string_view seps) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t i = 0;
  std::string current;
  while (i < text.size()) {
    if (seps.find(text[i]) != std::string_view::npos) {
      out.push_back(current);
      current.clear();
      while (i < text.size() && seps.find(text[i]) != std::string_view::npos) ++i;
      // The final check outside the loop adds only non-empty text, so the empty entry after a
      // trailing run has to be added here.
      if (i == text.size()) out.emplace_back();
    } else {
      current += text[i++];
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::string StringByRemovingCharacters(std::string_view text, std::string_view chars) {
  std::string out;
  for (char c : text)
    if (chars.find(c) == std::string_view::npos) out += c;
  return out;
}

std::vector<std::string> WordArray(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : ComponentsSeparatedBySeriesOfCharacters(text, " \t\n\r"))
    if (!w.empty()) out.push_back(std::move(w));
  return out;
}

std::vector<std::string> ParagraphArray(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  // True while text follows the last line end. It keeps "a\n" from yielding an extra empty
  // paragraph, while "a\n\nb" still yields the empty one in the middle.
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    size_t terminator = 0;
    if (c == '\n') terminator = 1;
    if (c == '\r') terminator = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") terminator = 3;
    if (terminator) {
      out.push_back(current);
      current.clear();
      open = false;
      // The loop's own increment skips the last byte of the line end.
      i += terminator - 1;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) out.push_back(current);
  return out;
}

std::string StringWithCStringBestMatch(const char* text) {
  return text ? Utf8OrMacRoman(text) : "";
}

std::optional<std::string> StringFromObject(const Value& v) {
  switch (v.type()) {
    case Value::Type::String:
      return v.stringValue();
    case Value::Type::Integer:
      return v.isBigUnsigned() ? std::to_string(v.uintValue()) : std::to_string(v.intValue());
    case Value::Type::Real: {
      char buf[40];
      // 17 significant digits let any double be read back exactly, at the price of text such as
      // "0.10000000000000001" for 0.1.
      std::snprintf(buf, sizeof buf, "%.17g", v.doubleValue());
      return std::string(buf);
    }
    case Value::Type::Boolean:
      return v.boolValue() ? "1" : "0";
    default:
      return std::nullopt;
  }
}

std::u32string DecodeText(std::string_view text) {
  const std::string utf8 = Utf8OrMacRoman(text);
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length, and its low bits start the code point: C3 A9 starts
    // with 3, then 3 << 6 | 0x29 gives 0xE9.
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + k < utf8.size(); ++k)
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

// Each further byte carries six bits, lowest last: 0x20AC becomes E2 82 AC.
std::string EncodeText(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace zelo
