#pragma once
// UTF-8 text into Mac OS Roman, the byte encoding of stored console and
// profile texts.

#include <optional>
#include <string>
#include <string_view>

// The Mac OS Roman bytes of a UTF-8 text; nothing when the text is not
// valid UTF-8 or holds a character that Mac OS Roman lacks.
std::optional<std::string> Utf8ToMacRoman(std::string_view utf8);
