/*
 * Holds preferences as values in one dictionary behind a mutex, checks incoming text against a
 * schema entry, and writes the user defaults once a polled delay has run out. The setters store a
 * value and then call noteChanged, which steps the change generation and starts or shortens the
 * delay that saveIfDue watches. setFromString is the checked way in, while updatePlistValue puts a
 * JSON value at a path without consulting the schema. The mutex is not recursive, so a locked
 * section ends before another locking method or a hook is called.
 */
#include "app/PrefStore.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/HostTime.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/StringFormat.h"
#include "core/UserDefaults.h"

namespace zelo {
namespace {

// Keys whose change reshapes the product (layer count, texture size, profile).
constexpr std::string_view kProductKeys[] = {"DMX_Profile", "TexWidth", "TexHeight", "layercount",
                                             "DMX_MasterCount"};

// Splits a message into path and value. JSON requires control characters inside strings to be
// escaped, so valid JSON text never holds this one raw.
constexpr char kPathSeparator = '\x0B';

// A missing field gives empty text, and a number gives its decimal text, so callers compare and
// parse without testing the field's kind.
std::string EntryText(const Value& entry, std::string_view key) {
  const Value* v = entry.find(key);
  return v ? PrefObjectDescription(*v) : std::string();
}

// A missing field reads as 0: an entry without "_local" uses the shared dictionary, and one
// without "_now" or "_live" has those switched off.
int EntryInt(const Value& entry, std::string_view key) {
  const Value* v = entry.find(key);
  return v ? PrefObjectIntValue(*v) : 0;
}

// A point text "{x,y}" (blanks allowed); false when it is none.
bool ParsePoint(const std::string& text, double& x, double& y) {
  return std::sscanf(text.c_str(), " { %lf , %lf }", &x, &y) == 2;
}

// A list or dictionary text from an editor or a peer: a property list (XML or
// binary) or JSON, which is what this store writes as a container's text.
std::optional<Value> ParseContainerText(std::string_view text) {
  // The property list is tried before JSON. Both parsers write to the same error text, which is
  // dropped, since callers need only know that neither form matched.
  std::string error;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (auto v = parsePropertyList(std::span<const uint8_t>(bytes, text.size()), &error)) return v;
  if (auto v = parseJson(text, &error)) return v;
  return std::nullopt;
}

// Empty parts are kept: "a//b" gives "a", "", "b". The loop bound includes path.size(), so "a/"
// still yields its empty last part, and an empty path yields one empty part.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.emplace_back(path.substr(start));
      break;
    }
    parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Secrets never reach the log.
bool IsSecretPath(std::string_view text) {
  // Matches anywhere in the text, so it serves for a bare key as well as for a whole path with its
  // value.
  return text.find("media_key") != std::string_view::npos;
}

}  // namespace

// Text without leading digits gives 0, "12.7" gives 12, and values beyond the range of int are
// clamped to its ends.
int TextIntValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // Only one sign is consumed, so "--5" stops at the second one and gives 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    // Holding v at INT_MAX + 1 keeps the multiplication from overflowing however many digits
    // follow, and still lets "-2147483648" reach INT_MIN exactly after negation.
    if (v > static_cast<long long>(INT_MAX) + 1) {
      v = static_cast<long long>(INT_MAX) + 1;
    }
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// strtod needs a terminated string, hence the copy. Text with no number, and text that reads as
// infinity or NaN, gives 0; "2.5x" gives 2.5.
double TextDoubleValue(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(d)) return 0;
  return d;
}

// A stored number is clamped rather than cut to 32 bits, so 3000000000 reads as 2147483647, the
// same as its text would.
int PrefObjectIntValue(const Value& v) {
  if (const std::string* s = v.asString()) return TextIntValue(*s);
  const int64_t i = v.intValue(0);
  if (i > INT_MAX) return INT_MAX;
  if (i < INT_MIN) return INT_MIN;
  return static_cast<int>(i);
}

double PrefObjectDoubleValue(const Value& v) {
  if (const std::string* s = v.asString()) return TextDoubleValue(*s);
  return v.doubleValue(0);
}

std::string PrefObjectDescription(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return {};
    case Value::Type::String:
      return *v.asString();
    case Value::Type::Boolean:
      // Written as digits so that TextIntValue reads the same truth value back; the word "true"
      // would read as 0.
      return v.boolValue() ? "1" : "0";
    case Value::Type::Integer:
      return v.isBigUnsigned() ? std::to_string(v.uintValue()) : std::to_string(v.intValue());
    case Value::Type::Real:
      // %g keeps six significant digits: 1234.5678 becomes "1234.57".
      return StringWithFormat("%g", v.doubleValue());
    default:
      return writeJson(v);
  }
}

UserDefaults& PrefStore::userDefaults() {
  return defaults_ ? *defaults_ : UserDefaults::standard();
}

// Any hook may be left empty, since each call site tests it first. hooks_ is not covered by
// mutex_, so install the hooks before other threads use the store.
void PrefStore::setHooks(PrefStoreHooks hooks) {
  hooks_ = std::move(hooks);
}

// These copies answer ids 1 and 2 of userPrefById. Storing the preferences of the same names in
// the dictionary does not change them.
void PrefStore::setCachedUserPrefs(int showDiagnostics, int enableHUD) {
  showDiagnostics_.store(showDiagnostics);
  enableHUD_.store(enableHUD);
}

// A mark of 0 means nothing is waiting, and kSaveAtNextTick skips the delay. Otherwise the save
// comes at the first call more than 10 s after the mark: a mark at 100 s is saved just past 110 s.
bool PrefStore::saveIfDue(uint64_t nowNs) {
  const uint64_t mark = saveMark_.load();
  if (mark == 0) return false;
  if (mark != kSaveAtNextTick && nowNs <= mark + kSaveDelayNs) return false;
  LogLine("\nSaving preferences");
  SavePrefsFile();
  userDefaults().synchronize();
  saveMark_.store(0);
  return true;
}

// Returns by value, so the caller keeps nothing that points into the dictionary once the lock is
// gone. A missing key gives a null value.
Value PrefStore::prefObject(std::string_view key) {
  std::lock_guard lock(mutex_);
  const Value* v = shared_.find(key);
  return v ? *v : Value();
}

void PrefStore::storeShared(std::string_view key, Value value) {
  // Readers on the render thread wait on this lock: the old value is swapped
  // out under it and freed after it.
  std::unique_lock lock(mutex_);
  // After the swap the parameter holds the old value, which is destroyed on return, past the
  // unlock. A new key or a null value has nothing to swap and goes through set.
  if (Value* existing = shared_.find(key); existing && !value.isNull()) {
    std::swap(*existing, value);
    lock.unlock();
    return;
  }
  shared_.set(key, std::move(value));
}

// The value is in place before the change is noted, so a window that re-reads the store from the
// hook sees the new one.
void PrefStore::setPrefObject(std::string_view key, Value value) {
  storeShared(key, std::move(value));
  noteChanged();
}

// A missing key and text that is no number both give 0; use prefObject where the difference
// matters.
int PrefStore::intPref(std::string_view key) {
  std::lock_guard lock(mutex_);
  const Value* v = shared_.find(key);
  return v ? PrefObjectIntValue(*v) : 0;
}

double PrefStore::floatPref(std::string_view key) {
  std::lock_guard lock(mutex_);
  const Value* v = shared_.find(key);
  return v ? PrefObjectDoubleValue(*v) : 0;
}

// Numbers are stored as text, the same form setFromString stores for them.
void PrefStore::setIntPref(std::string_view key, int value) {
  setPrefObject(key, Value(std::to_string(value)));
}

// %f keeps six decimals, so 0.1234567 is stored as "0.123457".
void PrefStore::setFloatPref(std::string_view key, double value) {
  setPrefObject(key, Value(StringWithFormat("%f", value)));
}

// The per-machine (address) preferences live in this machine's user
// defaults; a value of another kind there counts as none.
std::optional<int> PrefStore::addrPref(std::string_view key) {
  // An empty result means this machine has no setting of its own, which differs from a stored 0.
  const Value v = userDefaults().value(key);
  if (v.isNull()) return std::nullopt;
  if (!v.isNumber() && !v.isBool() && !v.isString()) {
    LogPrintf("### machine preference '%.*s' is no number, ignored\n", static_cast<int>(key.size()), key.data());
    return std::nullopt;
  }
  return PrefObjectIntValue(v);
}

// The shared copy follows, so that readers of the shared preference (the DMX
// input) see the machine's value.
void PrefStore::setAddrPref(std::string_view key, int value) {
  // The defaults are set first; setIntPref then updates the shared copy and notes the change,
  // which schedules the save that writes the defaults to disk.
  userDefaults().set(key, Value(value));
  setIntPref(key, value);
}

// Keeps a stored value within the inclusive range, and replaces a missing or outside one with the
// default, not with the nearest bound: for range 1 to 8 and default 4, a stored "9" becomes 4. The
// inner block frees the mutex before setIntPref takes it again.
void PrefStore::assertIntPref(std::string_view key, int min, int max, int dflt) {
  bool ok;
  {
    std::lock_guard lock(mutex_);
    const Value* v = shared_.find(key);
    ok = v && PrefObjectIntValue(*v) >= min && PrefObjectIntValue(*v) <= max;
  }
  if (!ok) setIntPref(key, dflt);
}

void PrefStore::assertFloatPref(std::string_view key, double min, double max, double dflt) {
  bool ok;
  {
    std::lock_guard lock(mutex_);
    const Value* v = shared_.find(key);
    ok = v && !(PrefObjectDoubleValue(*v) < min) && !(PrefObjectDoubleValue(*v) > max);
  }
  if (!ok) setFloatPref(key, dflt);
}

// Test and store share one lock, so a value set by another thread in between cannot be
// overwritten. Any value already present is kept whatever its kind, and then no change is noted.
void PrefStore::assertStringPref(std::string_view key, Value dflt) {
  {
    std::lock_guard lock(mutex_);
    if (shared_.find(key)) return;
    shared_.set(key, std::move(dflt));
  }
  noteChanged();
}

Value PrefStore::schema() {
  std::lock_guard lock(mutex_);
  return schema_;
}

Value PrefStore::schemaEntry(std::string_view key) {
  std::lock_guard lock(mutex_);
  const Value* v = schema_.find(key);
  return v ? *v : Value();
}

// Changes the description only: no generation step and no save follow.
void PrefStore::setSchemaEntry(std::string_view key, Value entry) {
  std::lock_guard lock(mutex_);
  schema_.set(key, std::move(entry));
}

// The low six bits are the counter; masking removes the origin bits above it. It runs from 1 to 62
// and then returns to 1, so the result is never 0.
uint8_t PrefStore::nextGenerationNumber() const {
  const uint8_t g = generation_.load() & 0x3F;
  return g < kGenerationWrap ? static_cast<uint8_t>(g + 1) : 1;
}

// A first change at 100 s would be saved after 110 s; a second at 101 s moves the mark to 98 s,
// and a third at 102 s to 96 s, so the save comes after 106 s. Once the mark is 7 s old it stays
// put. The test against the step keeps the unsigned subtraction from wrapping or reaching 0, which
// would cancel the save.
void PrefStore::noteChanged() {
  const uint64_t now = HostTimeNs();
  uint64_t mark = saveMark_.load();
  if (mark == 0) {
    mark = now;
  } else if (mark != kSaveAtNextTick && mark + kSaveMarkYoungNs > now && mark > kSaveMarkStepNs) {
    // Each further change within the delay brings the save nearer, so a
    // stream of edits is still saved within a few seconds of its start.
    mark -= kSaveMarkStepNs;
  }
  saveMark_.store(mark);
  const uint8_t origin = origin_.load();
  generation_.store(static_cast<uint8_t>(nextGenerationNumber() | origin));
  // Runs with mutex_ free, since the hook may read preferences back. A change with a non-zero
  // origin does not call it.
  if (origin == 0 && hooks_.readNewPrefsDirectory) hooks_.readNewPrefsDirectory();
}

// Sets the generation without scheduling a save. A non-zero value is taken as it is; 0 asks for
// the next number combined with the origin passed here, not the stored origin_.
void PrefStore::bumpGeneration(uint8_t value, uint8_t origin) {
  uint8_t next = value ? value : static_cast<uint8_t>(origin | nextGenerationNumber());
  if (next == 0) next = 1;
  generation_.store(next);
  if (origin == 0 && hooks_.readNewPrefsDirectory) hooks_.readNewPrefsDirectory();
}

int PrefStore::userPrefById(int id) {
  switch (id) {
    case 1:
      return showDiagnostics_.load();
    case 2:
      return enableHUD_.load();
    case 4:
      return hooks_.dmxUniverse ? hooks_.dmxUniverse() : 0;
    default:
      LogPrintf("## Unknown getUserPref selector %d\n", id);
      return 0;
  }
}

// An empty result means there is nothing to show, while empty text is a valid value. The entry is
// a copy, so the camera hook runs without the lock.
std::optional<std::string> PrefStore::description(std::string_view key) {
  const Value entry = schemaEntry(key);
  if (!entry.isDictionary()) return std::nullopt;
  const int local = EntryInt(entry, "_local");
  const std::string type = EntryText(entry, "_type");
  Value found;
  switch (local) {
    case 1:  // no local dictionary in this build
      break;
    case 4:
      if (hooks_.cameraSettings) found = hooks_.cameraSettings(EntryInt(entry, "_ident"));
      break;
    case 5:
      return std::nullopt;
    case 2:
    case 3:
      break;
    default:
      found = prefObject(key);
      break;
  }
  // With nothing stored, the schema type supplies a neutral text: an "int" reads as "0", a "str"
  // as "", and a "dict" as an empty JSON container. An unknown type gives no result.
  if (!found.isNull()) return PrefObjectDescription(found);
  if (type == "s_array") return PrefObjectDescription(Value(Array{}));
  if (type == "dict") return PrefObjectDescription(Value(Dictionary{}));
  if (type == "bool" || type == "int" || type == "float") return std::string("0");
  if (type == "str" || type == "list") return std::string();
  return std::nullopt;
}

// Answers -1 only when a list or dictionary text is refused, before anything is stored. Otherwise
// it answers 0, even for a key without a schema entry, which stores nothing.
int PrefStore::setFromString(std::string_view key, std::string_view given, bool notify) {
  const Value entry = schemaEntry(key);
  if (entry.isDictionary()) {
    const std::string type = EntryText(entry, "_type");
    std::string checked(given);
    Value parsed;
    bool isContainer = false;
    if (type == "int") {
      double lo, hi;
      // With "_rng" of "{1,8}", "12" becomes "8" and "0" becomes "1". Text already in range is
      // kept as given.
      if (entry.contains("_rng") && ParsePoint(EntryText(entry, "_rng"), lo, hi)) {
        const int v = TextIntValue(checked);
        if (v < lo)
          checked = std::to_string(static_cast<int>(lo));
        else if (v > hi)
          checked = std::to_string(static_cast<int>(hi));
      }
      // Tests the value after clamping. With tags 1, 2 and 4, a "3" is replaced by the entry's
      // default, which is not checked again.
      if (const Value* tags = entry.find("_list_tags")) {
        const int v = TextIntValue(checked);
        bool match = false;
        if (const Array* a = tags->asArray())
          for (const Value& t : *a) match = match || PrefObjectIntValue(t) == v;
        if (!match) checked = EntryText(entry, "_dflt");
      }
    } else if (type == "float") {
      double lo, hi;
      // Only a bound that replaces the value is written with two decimals: for "{0,1}", "1.5"
      // becomes "1.00" while "0.125" stays.
      if (entry.contains("_rng") && ParsePoint(EntryText(entry, "_rng"), lo, hi)) {
        const double v = TextDoubleValue(checked);
        if (v < lo)
          checked = StringWithFormat("%0.2f", lo);
        else if (v > hi)
          checked = StringWithFormat("%0.2f", hi);
      }
    } else if (type == "bool") {
      const int v = TextIntValue(checked);
      if (v > 1)
        checked = "1";
      else if (v < 0)
        checked = "0";
    } else if (type == "s_array" || type == "dict") {
      const bool wantArray = type == "s_array";
      std::optional<Value> v = ParseContainerText(given);
      if (!v || (wantArray ? !v->isArray() : !v->isDictionary())) {
        LogPrintf("Preference '%.*s': the value is not a %s, ignored\n", static_cast<int>(key.size()),
                  key.data(), wantArray ? "list" : "dictionary");
        return -1;
      }
      parsed = std::move(*v);
      if (!wantArray && key.starts_with("VideoInput")) {
        // The description is looked up here for this input and replaces one carried in the given
        // text; without the hook it is empty.
        const int ident = EntryInt(entry, "_ident");
        const std::string source =
            hooks_.videoInputDescription ? hooks_.videoInputDescription(ident) : std::string();
        parsed.set("SourceDescription", Value(source));
      }
      isContainer = true;
    }

    const int local = EntryInt(entry, "_local");
    // Leaves before the change is noted, so nothing is stored, no hook runs and no save is
    // scheduled.
    if (local == 3) return 0;
    bool stored = false;
    std::string tag;
    if (local == 1 || local == 2) {
      // The local dictionary does not exist in this build; 2 stores nothing.
    } else {
      tag = "prefs";
      // Uses storeShared because noteChanged follows for every remaining "_local" kind;
      // setPrefObject would step the generation twice.
      storeShared(key, isContainer ? std::move(parsed) : Value(checked));
      stored = true;
    }
    noteChanged();
    // Later changes leave this special mark alone, so the next saveIfDue saves without waiting.
    if (EntryInt(entry, "_now") != 0) saveMark_.store(kSaveAtNextTick);
    if (EntryInt(entry, "_live") != 0 && hooks_.setLivePreference)
      hooks_.setLivePreference(std::string(key), checked);
    // A secret is never published.
    if (stored && notify && hooks_.remoteWrite && !IsSecretPath(key)) {
      // Builds "prefs/<key>", the separator, and the text as it was given, not the clamped form.
      std::string write = tag;
      write += '/';
      write += key;
      write += kPathSeparator;
      write += given;
      hooks_.remoteWrite(write);
    }
  }
  // Reached after the store, so the hook derives from the new values. It also runs for a key that
  // has no schema entry.
  for (std::string_view k : kProductKeys) {
    if (k == key) {
      if (hooks_.productPrefsChanged) hooks_.productPrefsChanged();
      break;
    }
  }
  return 0;
}

int ApplyPreferencesFile(const std::string& path) {
  const std::optional<Value> file = readPropertyListFile(path);
  const Dictionary* entries = file ? file->asDictionary() : nullptr;
  if (!entries) {
    LogPrintf("### launch preferences '%s': not a readable dictionary, ignored\n", path.c_str());
    return 0;
  }
  int set = 0;
  // Each entry stands alone: a refused one is left out of the count and the rest are still
  // applied.
  for (const auto& [key, value] : *entries) {
    if (!GetPrefSchema().contains(key)) {
      // A preference the program holds without an entry of the schema (the
      // flags asserted at start-up, such as "ndi_audio_output") is set as the
      // remote editor sets one, so its mirror follows.
      PrefsProvider* store = GetPrefsProvider();
      // Without a schema entry, a key counts as a preference only if it already has a value in the
      // store.
      if (!store || GetPrefObject(key).isNull()) {
        LogPrintf("### launch preferences: '%s' is no preference, ignored\n", key.c_str());
        continue;
      }
      store->updatePlistValue("preferences/" + key + kPathSeparator + writeJson(value));
      ++set;
      continue;
    }
    // Containers become JSON text here, which setFromString parses back. A -1 from it is not
    // counted.
    if (SetPrefFromString(key.c_str(), PrefObjectDescription(value).c_str(), true) == 0) ++set;
  }
  LogPrintf("launch preferences '%s': %d set\n", path.c_str(), set);
  return set;
}

// Stored as text inside the "DMX_Univ" entry, and ignored when that entry is absent or no
// dictionary.
void PrefStore::publishMaxUniverseOffset(int offset) {
  std::lock_guard lock(mutex_);
  if (Value* entry = schema_.find("DMX_Univ"); entry && entry->isDictionary())
    entry->set("_patchBlueprintsMaxUniverseOffset", Value(std::to_string(offset)));
}

// Takes a path such as "preferences/A/2/name", the separator, and JSON. A number in the path picks
// a list element, other parts name dictionary keys. The generation and the save mark stay as they
// are; only the live hook is told.
void PrefStore::updatePlistValue(std::string_view argument) {
  const size_t sep = argument.find(kPathSeparator);
  if (sep == std::string_view::npos || argument.find(kPathSeparator, sep + 1) != std::string_view::npos)
    return;
  std::string_view path = argument.substr(0, sep);
  const std::string_view json = argument.substr(sep + 1);
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::vector<std::string> parts = SplitPath(path);
  if (parts.size() < 2) return;
  // Only the shared dictionary can be written: this build has no local one,
  // and a path never names anything outside these roots.
  if (parts[0] != "preferences") return;
  std::string error;
  std::optional<Value> value = parseJson(json, &error);
  // Parsed before the walk, so malformed JSON cannot leave newly made levels behind.
  if (!value) return;

  const std::string shownArgument =
      IsSecretPath(argument) ? parts[0] + "/" + parts[1] + " <hidden>" : std::string(argument);
  std::string liveText;
  {
    std::lock_guard lock(mutex_);
    // The key runs one step behind the path: the loop enters the child it names, and the last key
    // is left for the write below. With only two parts the loop is skipped and the value goes
    // straight into shared_. These pointers hold only while the lock does.
    Value* container = &shared_;
    std::string key = parts[1];
    for (size_t i = 2; i < parts.size(); ++i) {
      Value* next = nullptr;
      if (Array* a = container->asArray()) {
        const int index = TextIntValue(key);
        // Lists are never extended: an index equal to the size is refused.
        if (index < 0 || static_cast<size_t>(index) >= a->size()) return;
        next = &(*a)[static_cast<size_t>(index)];
      } else if (container->isDictionary()) {
        next = container->find(key);
        if (!next) {
          // A missing level is created where the path says, inside the
          // container being walked.
          container->set(key, Value(Dictionary{}));
          next = container->find(key);
        }
      } else {
        LogPrintf("Error: can't enter a pref location of type %s\n", Value::typeName(container->type()));
        return;
      }
      container = next;
      key = parts[i];
    }
    if (Array* a = container->asArray()) {
      const int index = TextIntValue(key);
      if (index < 0 || static_cast<size_t>(index) >= a->size()) {
        LogPrintf("can't set an array at index %d %s '%s'\n", index, key.c_str(), shownArgument.c_str());
        return;
      }
      (*a)[static_cast<size_t>(index)] = std::move(*value);
    } else if (container->isDictionary()) {
      container->set(key, std::move(*value));
    } else {
      LogPrintf("Error: can't enter a pref location of type %s\n", Value::typeName(container->type()));
      return;
    }
    // The live hook takes a whole preference, so the text is made from the top-level value even
    // when only a nested part changed. It is copied under the lock and handed over after it.
    const Value* top = shared_.find(parts[1]);
    liveText = top ? PrefObjectDescription(*top) : std::string();
  }
  if (hooks_.setLivePreference) hooks_.setLivePreference(parts[1], liveText);
}

}  // namespace zelo
