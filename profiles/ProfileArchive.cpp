/*
 * Checks which classes a keyed archive names before it is decoded, and reads typed values out of
 * archived key dictionaries. ArchiveNamesOnlyClasses looks at the raw property list alone, so it
 * has to run ahead of the unarchiving call, as UnarchiveLegacyNames does. The readers look a key
 * up, test its type and fall back to a default without logging.
 */
#include "profiles/ProfileArchive.h"

#include "core/LogPrintf.h"
#include "core/PropertyList.h"

bool ArchiveNamesOnlyClasses(std::span<const uint8_t> archive, const ArchiveClassAllowList& allowed,
                             std::string_view what) {
  const int whatLength = int(what.size());
  std::string error;
  auto plist = zelo::parsePropertyList(archive, &error);
  const zelo::Value* objects = plist ? plist->find("$objects") : nullptr;
  if (!objects || !objects->asArray()) {
    LogPrintf("%.*s are not a keyed archive%s%s\n", whatLength, what.data(), error.empty() ? "" : ": ",
              error.c_str());
    return false;
  }
  for (const zelo::Value& object : *objects->asArray()) {
    const zelo::Value* name = object.find("$classname");
    // Entries without a class name are no class entries and pass unchecked. A class name that is
    // not a string is refused like an unlisted one and logged as "?".
    if (!name) continue;
    const std::string* className = name->asString();
    if (!className || !allowed.count(*className)) {
      LogPrintf("%.*s archive names the class \"%s\", which a profile never holds; ignored\n", whatLength,
                what.data(), className ? className->c_str() : "?");
      return false;
    }
  }
  return true;
}

std::string ArchivedString(const zelo::Dictionary& keys, std::string_view key) {
  // An absent key and an archived empty string look the same here; ArchivedOptionalString keeps
  // them apart.
  return ArchivedOptionalString(keys, key).value_or("");
}

std::optional<std::string> ArchivedOptionalString(const zelo::Dictionary& keys, std::string_view key) {
  auto it = keys.find(key);
  if (it == keys.end() || !it->second.asString()) return std::nullopt;
  return *it->second.asString();
}

int64_t ArchivedInt(const zelo::Dictionary& keys, std::string_view key) {
  auto it = keys.find(key);
  return it != keys.end() && it->second.isNumber() ? it->second.intValue() : 0;
}

double ArchivedReal(const zelo::Dictionary& keys, std::string_view key) {
  auto it = keys.find(key);
  return it != keys.end() && it->second.isNumber() ? it->second.doubleValue() : 0;
}

bool ArchivedBool(const zelo::Dictionary& keys, std::string_view key) {
  auto it = keys.find(key);
  // Booleans and integers both count, so an archived 1 reads as true; a value of another type
  // reads as false.
  return it != keys.end() && (it->second.isBool() || it->second.isInteger()) && it->second.boolValue();
}

std::optional<std::vector<std::string>> ArchivedStrings(const zelo::Dictionary& keys, std::string_view key) {
  auto it = keys.find(key);
  if (it == keys.end() || !it->second.asArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const zelo::Value& v : *it->second.asArray())
    if (const std::string* s = v.asString()) out.push_back(*s);
  return out;
}
