#pragma once
// Reading our own objects back from keyed archives of profile data: a class
// allow-list checked before anything is decoded, and readers of archived
// keys in which a missing key and a key of the wrong type read alike, as the
// default.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ArchivableObject.h"
#include "core/Value.h"

using ArchiveClassAllowList = std::set<std::string, std::less<>>;

// True when every class entry of the archive names an allowed class; false
// (logged with `what`) when it is no keyed archive or names another class.
bool ArchiveNamesOnlyClasses(std::span<const uint8_t> archive, const ArchiveClassAllowList& allowed,
                             std::string_view what);

std::string ArchivedString(const zelo::Dictionary& keys, std::string_view key);
// Nothing for a missing key, $null or a value that is no string.
std::optional<std::string> ArchivedOptionalString(const zelo::Dictionary& keys, std::string_view key);
int64_t ArchivedInt(const zelo::Dictionary& keys, std::string_view key);
double ArchivedReal(const zelo::Dictionary& keys, std::string_view key);
bool ArchivedBool(const zelo::Dictionary& keys, std::string_view key);
// The strings of an array (other elements dropped); nothing without an array.
std::optional<std::vector<std::string>> ArchivedStrings(const zelo::Dictionary& keys, std::string_view key);

// The objects of class T in an archived array, others dropped. Decoded
// objects are new and owned by the decoded graph alone, so handing them out
// as mutable is safe.
template <class T>
std::vector<std::shared_ptr<T>> ArchivedObjects(const zelo::Dictionary& keys, std::string_view key) {
  std::vector<std::shared_ptr<T>> out;
  auto it = keys.find(key);
  if (it == keys.end() || !it->second.asArray()) return out;
  for (const zelo::Value& v : *it->second.asArray()) {
    if (auto object = std::dynamic_pointer_cast<const T>(v.objectValue()))
      out.push_back(std::const_pointer_cast<T>(object));
  }
  return out;
}

// Archive values of plain fields.
inline zelo::Value ArchiveStrings(const std::vector<std::string>& strings) {
  zelo::Array a;
  for (const auto& s : strings) a.emplace_back(s);
  return zelo::Value(std::move(a));
}
template <class T>
zelo::Value ArchiveObjects(const std::vector<std::shared_ptr<T>>& objects) {
  zelo::Array a;
  for (const auto& o : objects) a.emplace_back(std::shared_ptr<const zelo::ArchivableObject>(o));
  return zelo::Value(std::move(a));
}
// Element-wise isEqual of two object lists.
template <class T>
bool SameObjects(const std::vector<std::shared_ptr<T>>& a, const std::vector<std::shared_ptr<T>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i] || !b[i] || !a[i]->isEqual(*b[i])) return false;
  return true;
}
