#pragma once
// The base of our own classes that keyed archives carry (scenes on the
// pasteboard, objects in show and profile data). An object encodes itself by
// key; a decoder registered under its class name makes it again from the
// decoded keys (core/KeyedArchive.h).
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

class ArchivableObject {
 public:
  virtual ~ArchivableObject() = default;
  // The class name written into archives ("DScene").
  virtual std::string archiveClassName() const = 0;
  // The class and its bases, most derived first; "NSObject" closes the chain.
  virtual std::vector<std::string> archiveClassChain() const { return {archiveClassName(), "NSObject"}; }
  // The keys and values to archive. Values may be any Value, objects too.
  virtual Dictionary encodeKeys() const = 0;
  // Equal objects make equal Values; by default only the same instance is.
  virtual bool isEqual(const ArchivableObject& other) const { return this == &other; }
};

}  // namespace zelo
