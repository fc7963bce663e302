#pragma once
// Text conversions shared by the show model, the control protocols, the
// profile library and the user interface: addresses, ordinals, decimal text
// with a precision, parameter names, OSC-safe text, splitting, and text from
// outside that may be UTF-8 or Mac OS Roman.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelo {

class Value;

// "a.b.c.d" of an address whose most significant byte comes first.
std::string StringFromIPAddress(uint32_t address);
// The text's IPv4 address ("http://" allowed in front); 0 unless it has
// exactly four parts, each a number 0 to 255.
uint32_t IpAddress(std::string_view text);
// "%x.%x.%x.%x.%x.%x" (lower case, no leading zeros).
std::string StringFromMACAddress(const std::array<uint8_t, 6>& mac);
// "1st", "12th", "22nd", "111th".
std::string OrdinalNumberFormat(int n);
// The text's signed 64-bit value seen as unsigned (0 when there is none).
uint64_t UnsignedLongLongValue(std::string_view text);
// The platform integer is 64-bit here, so both read as UnsignedLongLongValue.
inline uint64_t NsUIntegerValue(std::string_view text) { return UnsignedLongLongValue(text); }
inline uint64_t UnsignedIntegerValue(std::string_view text) { return UnsignedLongLongValue(text); }
// The leading ASCII digits; nothing when the text does not start with one.
std::optional<std::string> NumericPrefix(std::string_view text);
std::string StringByRemovingTrailingZeroes(std::string text);
// x with as many decimals as it needs up to the precision (see the .cpp).
std::string StringWithPrecision(int precision, float x);
bool NearlyEqual(double a, double b);

// The console library's parameter-name table, registered by the console
// library at start-up. Unregistered, names give 0 and ids "".
struct ParamNameTable {
  int (*idForName)(const char* upperCaseName) = nullptr;  // 1 ... 59, or 0
  const char* (*nameForId)(int id) = nullptr;             // nullptr outside 1 ... 59
};
void SetParamNameTable(const ParamNameTable& table);
int ParamIDForString(std::string_view name);
std::string StringFromParamID(int id);

// Only the characters OSC address parts may match on ("0-9 + - a-z A-Z"),
// lower-cased; the pattern form also keeps "* ? [ ] { }".
std::string OscLowercaseString(std::string_view text);
std::string OscRegexString(std::string_view text);

// The runs between separator runs; a leading or trailing run gives an empty
// first or last entry; "" gives nothing.
std::vector<std::string> ComponentsSeparatedBySeriesOfCharacters(std::string_view text,
                                                                 std::string_view separators);
std::string StringByRemovingCharacters(std::string_view text, std::string_view characters);
// Runs of characters other than " \t\n\r".
std::vector<std::string> WordArray(std::string_view text);
// Paragraphs without their line ends ("\n", "\r\n", "\r", U+2028, U+2029).
std::vector<std::string> ParagraphArray(std::string_view text);
// The bytes as UTF-8 when they are, else read as Mac OS Roman.
std::string StringWithCStringBestMatch(const char* text);
// The string itself, or a number's text; nothing for other values.
std::optional<std::string> StringFromObject(const Value& object);

// Code points of UTF-8 text (invalid bytes read as Mac OS Roman) and back.
std::u32string DecodeText(std::string_view text);
std::string EncodeText(std::u32string_view text);

}  // namespace zelo
