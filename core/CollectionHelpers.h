#pragma once
// Nil-safe setters of dictionaries and user defaults, deep copies of
// property lists, and moving an entry within an ordered list.
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "core/Value.h"

namespace zelo {

class UserDefaults;

// No key: nothing. A null value removes the key; else the key is set.
void SafeSet(Dictionary& dictionary, const char* key, Value value);
void SafeSet(UserDefaults& defaults, const char* key, Value value);

// A copy that has been through the binary property-list form, so it holds
// property-list types only; nothing (logged "error serializing property
// list ...") when something in it is not one.
std::optional<Value> MutableCopyDeepPropertyList(const Value& plist);

// Moves (or inserts) object before reference; with no reference, or one
// that is not in the list, to the end. object == reference leaves a list
// that holds it as it is.
template <typename T>
void MoveOrInsertObject(std::vector<T>& list, const T& object, const T* reference) {
  const auto removeAll = [&](const T& copy) {
    list.erase(std::remove(list.begin(), list.end(), copy), list.end());
  };
  if (reference && *reference == object) {
    if (std::find(list.begin(), list.end(), object) == list.end()) list.push_back(object);
    return;
  }
  // Either may live in the list itself, so work on copies.
  const T kept = object;
  const std::optional<T> before = reference ? std::optional<T>(*reference) : std::nullopt;
  removeAll(kept);
  auto at = before ? std::find(list.begin(), list.end(), *before) : list.end();
  list.insert(at, kept);
}

}  // namespace zelo
