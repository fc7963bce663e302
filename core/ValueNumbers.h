#pragma once
// Numbers and flags of stored values that may be texts or numbers, read the
// way settings written by this system and by its peers expect: a text gives
// its leading number ("12abc" is 12), a number converts, anything else gives
// the fallback. Texts from outside are never trusted: overflow clamps, and a
// text that is not a finite number gives the fallback.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Value.h"

namespace zelo {

// Leading blanks, an optional sign, digits; clamps to the 32-bit range.
std::optional<int32_t> TextInt32(std::string_view text);
std::optional<int64_t> TextInt64(std::string_view text);
// A leading "-" reads the signed value and keeps its bits.
std::optional<uint64_t> TextUInt64(std::string_view text);
// A finite number at the start of the text.
std::optional<double> TextDouble(std::string_view text);
// Leading blanks, signs and zeros skipped; then Y, y, T, t or a digit 1 to 9
// is true.
bool TextBool(std::string_view text);

// A whole number of 0 or more within 32 bits, all of the text and nothing
// else ("007" is 7; "", "-1", "1x" and "4294967296" are not).
std::optional<uint32_t> TextWholeNumber(std::string_view text);

int32_t ValueInt32(const Value& v, int32_t fallback = 0);
int64_t ValueInt64(const Value& v, int64_t fallback = 0);
uint64_t ValueUInt64(const Value& v, uint64_t fallback = 0);
double ValueDouble(const Value& v, double fallback = 0);
bool ValueBool(const Value& v, bool fallback = false);

}  // namespace zelo
