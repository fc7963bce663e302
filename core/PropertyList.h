#pragma once
// Property lists in their XML and binary ("bplist00") forms. The binary form
// is written and read by our own code (core/BinaryPlist.h), in time linear in
// the document's size; the XML form through libplist.
//
// Reading detects the form from the bytes. Before a document is read its
// nesting depth is checked (and, for the binary form, its object graph: no
// cycles, and shared objects may not expand into more than kMaxPlistObjects
// values or about kMaxPlistExpandedBytes bytes); a data object stored once
// is held once, however often it is referred to.
//
// Dates keep their exact seconds in the binary form; the XML form holds whole
// seconds, so writing XML rounds a date down to its second. Integers keep
// their sign and the unsigned values above INT64_MAX in both forms.
//
// A Value that is not a property list (null anywhere, a string or key with a
// 0 byte) is not written: the write fails with a logged error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/Value.h"

namespace zelo {

enum class PlistFormat { Binary, Xml };

// Deepest nesting of arrays and dictionaries accepted when reading.
inline constexpr int kMaxPlistDepth = 512;
// Most values a binary property list may expand into when read.
inline constexpr std::uint64_t kMaxPlistObjects = 20'000'000;

// These log "ERROR: property list '<name>' unreadable: <reason>" (or
// "... not written: ...") and give an empty result on failure.
std::optional<Value> readPropertyList(std::span<const std::uint8_t> bytes, std::string_view name = "data");
std::optional<Value> readPropertyList(std::string_view bytes, std::string_view name = "data");
std::optional<Value> readPropertyListFile(const std::filesystem::path& path);
std::optional<Data> writePropertyList(const Value& root, PlistFormat format, std::string_view name = "data");
// Replaces the file atomically (see writeFileAtomically).
bool writePropertyListFile(const Value& root, const std::filesystem::path& path,
                           PlistFormat format = PlistFormat::Binary);

// The same without logging, for callers that write their own log line.
std::optional<Value> parsePropertyList(std::span<const std::uint8_t> bytes, std::string* error);
std::optional<Data> serializePropertyList(const Value& root, PlistFormat format, std::string* error);

// True when the bytes start like a binary property list.
bool isBinaryPropertyList(std::span<const std::uint8_t> bytes);

}  // namespace zelo
