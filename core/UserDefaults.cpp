/*
 * Keeps one dictionary of settings in memory, loaded from a property list and written back on
 * request. Reads and changes touch only values_ under mutex_; dirty_ records that memory differs
 * from the file, and synchronize() does nothing without it. fileUnreadable_ links a failed load to
 * the next save, which renames the bad file before writing a new one. The methods whose names end
 * in Locked expect the caller to hold mutex_, which is not recursive, so public methods call those
 * and not one another.
 */
#include "core/UserDefaults.h"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/AtomicFile.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"

namespace zelo {

namespace {

// An empty HOME counts as unset; the password database comes next, and /tmp is the last resort, so
// the result is not empty for lack of a variable.
std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// Takes the number at the start of the string and ignores what follows, so "2.5 dB" gives 2.5.
// Text with no leading number, or one out of range such as "1e999", gives nullopt. errno is
// cleared first because strtod leaves an old value in place on success.
std::optional<double> parseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  if (errno == ERANGE || end == s.c_str()) return std::nullopt;
  return d;
}

}  // namespace

std::filesystem::path UserDefaults::configFolder() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    base = homeFolder() / ".config";
  }
  return base / "ZeloPlayer";
}

std::filesystem::path UserDefaults::pathForDomain(std::string_view domain) {
  std::string name(domain);
  for (char& c : name) {
    if (c == '/') c = '_';  // a domain names a file, never a folder
  }
  // Keeps the file name from being empty or hidden: "" becomes "_.plist" and ".x" becomes
  // "_.x.plist".
  if (name.empty() || name[0] == '.') name.insert(0, "_");
  return configFolder() / (name + ".plist");
}

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults(pathForDomain(kStandardDomain));
  return defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file) : path_(std::move(file)) {
  std::lock_guard lock(mutex_);
  loadLocked();
}

// Replaces values_ only after the whole file has been read, parsed and found to be a dictionary. A
// missing file is no failure: it gives an empty store. On failure values_ and dirty_ stay as they
// were, so unsaved changes can still be written later.
bool UserDefaults::loadLocked() {
  std::string error;
  bool missing = false;
  auto bytes = readFileBytes(path_, &error, &missing);
  if (!bytes && missing) {
    values_ = Value(Dictionary{});
    dirty_ = false;
    fileUnreadable_ = false;
    return true;
  }
  std::optional<Value> v;
  if (bytes) {
    v = parsePropertyList(*bytes, &error);
    if (v && !v->isDictionary()) {
      error = std::string("holds a ") + Value::typeName(v->type()) + ", not a dictionary";
      v.reset();
    }
  }
  if (!v) {
    LogPrintf("ERROR: user defaults '%s' unreadable: %s; keeping the %zu values held in memory\n",
              path_.c_str(), error.c_str(), values_.size());
    fileUnreadable_ = true;
    return false;
  }
  values_ = std::move(*v);
  dirty_ = false;
  fileUnreadable_ = false;
  return true;
}

bool UserDefaults::reload() {
  std::lock_guard lock(mutex_);
  return loadLocked();
}

// The pointer leads into values_, so it may be used only while mutex_ is held; callers copy the
// value out before unlocking.
const Value* UserDefaults::findLocked(std::string_view key) const {
  return values_.find(key);
}

Value UserDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Value* v = findLocked(key);
  return v ? *v : Value();
}

bool UserDefaults::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return findLocked(key) != nullptr;
}

void UserDefaults::set(std::string_view key, Value value) {
  std::lock_guard lock(mutex_);
  // Removing a key that is absent changes nothing, so the store is not marked dirty and no write
  // follows.
  if (value.isNull() && !values_.contains(key)) return;
  values_.set(key, std::move(value));
  dirty_ = true;
}

void UserDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (values_.remove(key)) dirty_ = true;
}

Dictionary UserDefaults::snapshot() const {
  std::lock_guard lock(mutex_);
  // Dereferenced without a test because values_ starts as a dictionary and loadLocked() refuses
  // any other type.
  return *values_.asDictionary();
}

bool UserDefaults::boolValue(std::string_view key, bool fallback) const {
  std::lock_guard lock(mutex_);
  const Value* v = findLocked(key);
  if (!v) return fallback;
  if (const std::string* s = v->asString()) {
    // Just these spellings count as words. Others, such as "Yes", go on to parseNumber() and end
    // in the fallback, while "0" gives false and "0.5" gives true.
    if (*s == "YES" || *s == "yes" || *s == "true" || *s == "TRUE") return true;
    if (*s == "NO" || *s == "no" || *s == "false" || *s == "FALSE") return false;
    auto d = parseNumber(*s);
    return d ? *d != 0 : fallback;
  }
  return v->boolValue(fallback);
}

std::int64_t UserDefaults::intValue(std::string_view key, std::int64_t fallback) const {
  std::lock_guard lock(mutex_);
  const Value* v = findLocked(key);
  if (!v) return fallback;
  if (const std::string* s = v->asString()) {
    auto d = parseNumber(*s);
    // Wrapped in a Value so that the string "2.5" converts by the same rules as a stored number
    // 2.5.
    return d ? Value(*d).intValue(fallback) : fallback;
  }
  return v->intValue(fallback);
}

double UserDefaults::doubleValue(std::string_view key, double fallback) const {
  std::lock_guard lock(mutex_);
  const Value* v = findLocked(key);
  if (!v) return fallback;
  if (const std::string* s = v->asString()) return parseNumber(*s).value_or(fallback);
  return v->doubleValue(fallback);
}

std::string UserDefaults::stringValue(std::string_view key, std::string_view fallback) const {
  std::lock_guard lock(mutex_);
  const Value* v = findLocked(key);
  return v ? v->stringValue(fallback) : std::string(fallback);
}

Data UserDefaults::dataValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Value* v = findLocked(key);
  return (v && v->asData()) ? *v->asData() : Data{};
}

Dictionary UserDefaults::dictionaryValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Value* v = findLocked(key);
  return (v && v->asDictionary()) ? *v->asDictionary() : Dictionary{};
}

Array UserDefaults::arrayValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Value* v = findLocked(key);
  return (v && v->asArray()) ? *v->asArray() : Array{};
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;
  std::string error;
  // Serialized before the disk is touched, so values that cannot be written leave the existing
  // file in place.
  auto bytes = serializePropertyList(values_, PlistFormat::Binary, &error);
  if (!bytes) {
    LogPrintf("ERROR: user defaults '%s' not saved: %s\n", path_.c_str(), error.c_str());
    return false;
  }
  std::error_code ec;
  // The error code is not tested here; if the folder is still missing, the write below fails and
  // is logged.
  std::filesystem::create_directories(path_.parent_path(), ec);
  // The existence test also covers a retry: when the rename worked but the write failed, the flag
  // is still set though no file is left to move.
  if (fileUnreadable_ && std::filesystem::exists(path_, ec)) {
    std::filesystem::path aside = path_;
    aside += ".unreadable";
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
      LogPrintf("ERROR: user defaults '%s' not saved: cannot move the unreadable file aside: %s\n",
                path_.c_str(), std::strerror(errno));
      return false;
    }
    LogPrintf("user defaults: moved the unreadable '%s' aside to '%s' and saved the values held\n",
              path_.c_str(), aside.c_str());
  }
  if (!writeFileAtomically(path_, *bytes, &error)) {
    LogPrintf("ERROR: user defaults '%s' not saved: %s\n", path_.c_str(), error.c_str());
    return false;
  }
  // Cleared only after the write succeeded, so a failed save is tried again by the next call.
  dirty_ = false;
  fileUnreadable_ = false;
  return true;
}

}  // namespace zelo
