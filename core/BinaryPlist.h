#pragma once
// The binary property-list form ("bplist00"), written and read by our own
// code in time linear in the document's size (core/PropertyList.h is the
// interface the rest of the program uses).
//
// Writing: strings, numbers, dates, uids and data are stored once each, as
// other writers of the form do; every reference to an equal value refers to
// that one object. Dictionaries keep their key order. Text that is all ASCII
// is stored as bytes, other text as UTF-16 (big-endian, code units counted).
//
// Reading: the object graph is walked before any value is made: it must be
// acyclic, no deeper than kMaxPlistDepth, expand into at most
// kMaxPlistObjects values and about kMaxPlistExpandedBytes bytes of memory.
// A data object referred to from several places is made once and shared by
// every value that refers to it, so it costs its size once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/Value.h"

namespace zelo {

// About the most memory the values read from one binary property list may
// take, counting a shared data object once and everything else at every
// place it is referred from.
inline constexpr std::uint64_t kMaxPlistExpandedBytes = std::uint64_t{2} << 30;

// Null, a string or key with a 0 byte, or an archivable object anywhere
// fails, with the place named in error.
std::optional<Data> writeBinaryPropertyList(const Value& root, std::string* error);
std::optional<Value> readBinaryPropertyList(std::span<const std::uint8_t> bytes, std::string* error);

}  // namespace zelo
