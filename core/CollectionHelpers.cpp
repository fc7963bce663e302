/*
 * Sets or removes keyed values, and deep-copies property lists by writing them out and parsing
 * them back.
 */
#include "core/CollectionHelpers.h"

#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/SystemLog.h"
#include "core/UserDefaults.h"

namespace zelo {

void SafeSet(Dictionary& d, const char* key, Value value) {
  if (!key) return;
  if (value.isNull())
    d.erase(std::string(key));
  else
    d[key] = std::move(value);
}

void SafeSet(UserDefaults& defaults, const char* key, Value value) {
  if (!key) return;
  defaults.set(key, std::move(value));  // a null value removes the key
}

std::optional<Value> MutableCopyDeepPropertyList(const Value& plist) {
  std::string error;
  std::optional<Value> copy;
  // When writing fails, parsing is skipped and copy stays empty, so the single check below covers
  // a failure of either step.
  if (auto bytes = serializePropertyList(plist, PlistFormat::Binary, &error))
    copy = parsePropertyList(*bytes, &error);
  if (!copy) {
    SystemLog("error serializing property list %@", error);
    LogPrintf("error serializing property list %s\n", error.c_str());
  }
  return copy;
}

}  // namespace zelo
