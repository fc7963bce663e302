#pragma once
// JSON documents as Values, through nlohmann-json.
//
// Reading: objects become dictionaries, arrays arrays, strings strings,
// true/false booleans, null a null Value; a number written with a fraction
// or exponent becomes a real, any other number an integer (unsigned values
// above INT64_MAX stay exact; integers beyond 64 bits become reals). Nesting
// deeper than kMaxJsonDepth is refused.
//
// Writing: data becomes its base64 text, a date its UTC ISO 8601 text
// ("2024-05-17T21:30:15Z", with up to six fraction digits when it has a
// fraction), a uid the dictionary {"CF$UID": n}, a real that is not finite
// null. Reals are written so they read back as the same double and as reals
// ("1.0", never "1"). Dictionary keys come out sorted. Invalid UTF-8 in a
// string is written as U+FFFD.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/Value.h"

namespace zelo {

inline constexpr int kMaxJsonDepth = 512;

// Log "ERROR: JSON '<name>' unreadable: <reason>" and give nullopt on failure.
std::optional<Value> readJson(std::string_view text, std::string_view name = "text");
std::optional<Value> readJsonFile(const std::filesystem::path& path);
// Without logging.
std::optional<Value> parseJson(std::string_view text, std::string* error);

// indent < 0 writes one line; otherwise that many spaces per level.
std::string writeJson(const Value& value, int indent = -1);
// Replaces the file atomically; logs and returns false on failure.
bool writeJsonFile(const Value& value, const std::filesystem::path& path, int indent = 2);

// Base64 (standard alphabet, padded) and the ISO 8601 form used above.
std::string base64Encode(const Data& data);
std::optional<Data> base64Decode(std::string_view text);
std::string isoDateText(Date date);

}  // namespace zelo
