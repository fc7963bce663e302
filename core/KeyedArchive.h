#pragma once
// Keyed archives: the property-list form in which show data, profiles and
// the pasteboard keep object graphs ("$archiver", "$version", "$top" with
// "root", "$objects" referenced by UID, class entries with "$classname" and
// "$classes"), read and written through libplist as binary property lists.
//
// Reading makes only classes that the registry knows: the built-in
// dictionaries, arrays, strings, numbers, data and dates, and our own
// classes whose owners registered a decoder. An unknown class, a bad UID, a
// cycle, nesting over kMaxArchiveDepth or a graph that expands into more than
// kMaxArchiveValues values makes the whole archive unreadable (logged).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/ArchivableObject.h"
#include "core/Value.h"

namespace zelo {

inline constexpr int kMaxArchiveDepth = 512;
inline constexpr uint64_t kMaxArchiveValues = 2'000'000;

// Makes an object of a registered class from its decoded keys; nullptr
// when the keys do not describe a valid object (the archive is then
// unreadable).
using ArchiveDecoder = std::function<std::shared_ptr<const ArchivableObject>(const Dictionary& keys)>;

class ArchiveClassRegistry {
 public:
  // The built-in classes only.
  ArchiveClassRegistry() = default;
  // The process-wide registry that owners register their classes with.
  static ArchiveClassRegistry& shared();

  void registerClass(const std::string& className, ArchiveDecoder decoder);
  // The decoder of a registered class of ours, or nullptr.
  ArchiveDecoder decoder(const std::string& className) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ArchiveDecoder> decoders_;
};

// The archive of the value as its root object; nothing (logged) when the
// value holds something an archive cannot carry (a uid).
std::optional<Data> ArchivedDataFromObject(const Value& root);
// The root object; nothing (logged) when the data is not a readable keyed
// archive of known classes. A null root reads back as a null Value.
std::optional<Value> UnarchivedObjectFromData(
    std::span<const uint8_t> data, const ArchiveClassRegistry& registry = ArchiveClassRegistry::shared());

}  // namespace zelo
