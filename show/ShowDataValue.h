#pragma once
// Reads of show-data, location and drag-payload dictionaries. Show files are
// old and come from more than one writer: a number may be stored as a number
// or as a numeric text ("Universe" of a show-control location is a text).
// A text that is not a number reads as 0; a value of another kind (a
// dictionary where a number belongs) reads as if it were missing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Value.h"

// The value's number: numbers and booleans as they are, texts by their
// leading number (spaces and a sign allowed, "12abc" is 12). Nothing for a
// missing value or one of another kind.
std::optional<int64_t> ShowDataIntegerOf(const zelo::Value& value);
std::optional<double> ShowDataDoubleOf(const zelo::Value& value);
// Booleans, numbers (not 0) and texts ("YES", "true", a number not 0).
std::optional<bool> ShowDataBoolOf(const zelo::Value& value);

// The same by key of a dictionary, with 0 / false for missing values.
int64_t ShowDataInteger(const zelo::Value& dict, std::string_view key);
double ShowDataDouble(const zelo::Value& dict, std::string_view key);
bool ShowDataBool(const zelo::Value& dict, std::string_view key);
// Strings only.
std::optional<std::string> ShowDataString(const zelo::Value& dict, std::string_view key);

// The shortest text that reads back as the same single-precision number,
// independent of the user's locale ("1.5", "29.97", "0.1").
std::string ShortestFloatText(float value);
