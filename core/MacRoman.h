#pragma once
// Text from outside (peers, files, old show data) as UTF-8: valid UTF-8 is
// kept, anything else is read as Mac OS Roman.
#include <cstdint>
#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view bytes);
// Each byte as its Mac OS Roman character, encoded as UTF-8.
std::string MacRomanToUtf8(std::string_view bytes);
// The bytes themselves when they are UTF-8, else their Mac OS Roman reading.
std::string Utf8OrMacRoman(std::string_view bytes);
// The Unicode code point of a Mac OS Roman byte.
char32_t MacRomanCodePoint(uint8_t byte);
