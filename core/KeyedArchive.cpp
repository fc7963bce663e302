/*
 * Flattens a Value tree into the numbered object table of a keyed archive and rebuilds the tree
 * from such a table. Encoder appends entries and links them by UID, then finish wraps the table in
 * a binary property list; Decoder follows the UIDs from the root and turns each entry back into a
 * Value. Built-in classes are handled here, while other class names go to the decoder found in an
 * ArchiveClassRegistry. The two public functions at the end drive one Encoder or Decoder per call
 * and log failures.
 */
#include "core/KeyedArchive.h"

#include <set>
#include <vector>

#include "core/LogPrintf.h"
#include "core/PropertyList.h"

namespace zelo {

namespace {
constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr int64_t kArchiveVersion = 100000;
constexpr const char* kNullMarker = "$null";

// Built-in classes by the names the archives carry.
enum class BuiltIn { None, Array, Dictionary, String, Data, Date, Number };
// Mutable and immutable names map to the same kind, as a Value makes no such distinction. None
// means the name must be looked up in the registry.
BuiltIn builtInClass(const std::string& name) {
  static const std::map<std::string, BuiltIn, std::less<>> kNames = {
      {"NSArray", BuiltIn::Array},
      {"NSMutableArray", BuiltIn::Array},
      {"NSDictionary", BuiltIn::Dictionary},
      {"NSMutableDictionary", BuiltIn::Dictionary},
      {"NSString", BuiltIn::String},
      {"NSMutableString", BuiltIn::String},
      {"NSData", BuiltIn::Data},
      {"NSMutableData", BuiltIn::Data},
      {"NSDate", BuiltIn::Date},
      {"NSNumber", BuiltIn::Number}};
  auto it = kNames.find(name);
  return it == kNames.end() ? BuiltIn::None : it->second;
}

// objects_ becomes "$objects", and a Uid is an index into it. Only class entries are shared; equal
// strings or numbers get an entry each. After a failure the table is half built and must be
// dropped.
class Encoder {
 public:
  // Index 0 is taken by the null marker before anything else is added, which is why Uid{0} can
  // stand for null on both sides.
  Encoder() { objects_.push_back(Value(kNullMarker)); }

  // Adds the value and all it holds, and returns the index of its entry. The root is depth 0, so
  // depth 512 still passes. An object reached twice is written twice, and one that contained
  // itself would end at the depth limit.
  std::optional<Uid> encode(const Value& v, int depth) {
    if (depth > kMaxArchiveDepth) return fail("nesting deeper than " + std::to_string(kMaxArchiveDepth));
    switch (v.type()) {
      case Value::Type::Null:
        return Uid{0};
      case Value::Type::Boolean:
      case Value::Type::Integer:
      case Value::Type::Real:
      case Value::Type::String:
      case Value::Type::Data:
        return add(v);
      case Value::Type::Date: {
        Dictionary d{{"NS.time", v.dateValue()->sinceReference}};
        d["$class"] = classEntry("NSDate", {"NSDate", "NSObject"});
        return add(Value(std::move(d)));
      }
      case Value::Type::Array: {
        // The container takes its index before its contents and is filled in last. As a root, [5]
        // gives 1 to the array, 2 to the number and 3 to the class entry; entry 1 then becomes
        // NS.objects [2] with $class 3.
        const Uid self = reserve();
        Array refs;
        for (const Value& item : *v.asArray()) {
          auto uid = encode(item, depth + 1);
          if (!uid) return std::nullopt;
          refs.push_back(*uid);
        }
        Dictionary d{{"NS.objects", Value(std::move(refs))}};
        d["$class"] = classEntry("NSArray", {"NSArray", "NSObject"});
        objects_[self.index] = Value(std::move(d));
        return self;
      }
      case Value::Type::Dictionary: {
        const Uid self = reserve();
        // Keys and values are two lists matched by position, so each pass must append exactly one
        // UID to both.
        Array keys, values;
        for (const auto& [key, item] : *v.asDictionary()) {
          keys.push_back(add(Value(key)));
          auto uid = encode(item, depth + 1);
          if (!uid) return std::nullopt;
          values.push_back(*uid);
        }
        Dictionary d{{"NS.keys", Value(std::move(keys))}, {"NS.objects", Value(std::move(values))}};
        d["$class"] = classEntry("NSDictionary", {"NSDictionary", "NSObject"});
        objects_[self.index] = Value(std::move(d));
        return self;
      }
      case Value::Type::Object: {
        auto object = v.objectValue();
        const Uid self = reserve();
        Dictionary d;
        for (const auto& [key, item] : object->encodeKeys()) {
          // Names starting with '$' would collide with "$class", which sits in the same dictionary
          // as the object's own keys.
          if (key.empty() || key[0] == '$') return fail("object key '" + key + "' is reserved");
          if (item.isBool() || item.isInteger() || item.isReal()) {
            d[key] = item;  // scalars sit in the object itself, as archives keep them
            continue;
          }
          auto uid = encode(item, depth + 1);
          if (!uid) return std::nullopt;
          d[key] = *uid;
        }
        const auto chain = object->archiveClassChain();
        d["$class"] = classEntry(object->archiveClassName(), chain);
        objects_[self.index] = Value(std::move(d));
        return self;
      }
      case Value::Type::Uid:
        return fail("a uid value has no archived form");
    }
    return fail("unknown value");
  }

  // Call once, after encode has succeeded: it moves the table out of the encoder. Empty data
  // signals a failure that is already logged.
  Data finish(Uid root) {
    Dictionary top{{"root", root}};
    Dictionary archive{{"$archiver", kArchiverName},
                       {"$version", kArchiveVersion},
                       {"$top", Value(std::move(top))},
                       {"$objects", Value(std::move(objects_))}};
    std::string error;
    auto bytes = serializePropertyList(Value(std::move(archive)), PlistFormat::Binary, &error);
    if (!bytes) {
      LogPrintf("ERROR: archive not written: %s\n", error.c_str());
      return {};
    }
    return *bytes;
  }

  const std::string& error() const { return error_; }

 private:
  std::optional<Uid> fail(const std::string& why) {
    error_ = why;
    return std::nullopt;
  }
  Uid add(Value v) {
    objects_.push_back(std::move(v));
    return Uid{objects_.size() - 1};
  }
  Uid reserve() { return add(Value()); }
  // The first use of a name fixes its entry, so a different chain passed later under the same name
  // has no effect.
  Uid classEntry(const std::string& name, const std::vector<std::string>& chain) {
    auto it = classes_.find(name);
    if (it != classes_.end()) return it->second;
    Array names;
    for (const auto& c : chain) names.push_back(Value(c));
    const Uid uid = add(Value::dictionary({{"$classname", name}, {"$classes", Value(std::move(names))}}));
    classes_.emplace(name, uid);
    return uid;
  }

  Array objects_;
  std::map<std::string, Uid> classes_;
  std::string error_;
};

// Keeps references to the table and the registry, so both must outlive it. The counters and the
// memo span the whole archive, and the first failure ends the reading.
class Decoder {
 public:
  Decoder(const Array& objects, const ArchiveClassRegistry& registry)
      : objects_(objects), registry_(registry) {}

  // Resolves one UID to its Value. The memo is tried before visiting_, so an index found in
  // visiting_ is still being decoded further up the call chain, which means a cycle.
  std::optional<Value> decode(const Value& ref, int depth) {
    auto uid = ref.uidValue();
    if (!uid) return fail("a reference that is not a UID");
    if (uid->index >= objects_.size())
      return fail("UID " + std::to_string(uid->index) + " beyond the objects");
    if (depth > kMaxArchiveDepth) return fail("nesting deeper than " + std::to_string(kMaxArchiveDepth));
    const size_t index = uid->index;
    if (index == 0) return count(1) ? std::optional<Value>(Value()) : std::nullopt;
    // A shared object is decoded once; each further use counts all it holds.
    if (auto hit = memo_.find(index); hit != memo_.end())
      return count(hit->second.second) ? std::optional<Value>(hit->second.first) : std::nullopt;
    if (!visiting_.insert(index).second) return fail("a cycle through object " + std::to_string(index));
    // Taken before the object counts itself, so the difference stored in the memo covers the
    // object and everything below it: 11 for an array of ten numbers.
    const uint64_t before = produced_;
    if (!count(1)) return std::nullopt;
    auto result = decodeObject(objects_[index], depth);
    visiting_.erase(index);
    if (result) memo_.emplace(index, std::make_pair(*result, produced_ - before));
    return result;
  }

  const std::string& error() const { return error_; }

 private:
  std::optional<Value> fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return std::nullopt;
  }

  // Limits the expanded size, not the table size. Twenty nested arrays that each name the next one
  // twice, the last naming a number, expand to 2^21 - 1 = 2,097,151 values and are refused, though
  // the table is tiny. The sum cannot wrap, since both the old total and any memo count are within
  // the limit.
  bool count(uint64_t values) {
    produced_ += values;
    if (produced_ <= kMaxArchiveValues) return true;
    fail("more than " + std::to_string(kMaxArchiveValues) + " values");
    return false;
  }

  std::optional<Value> decodeObject(const Value& o, int depth) {
    switch (o.type()) {
      case Value::Type::String:
        // The marker also reads as null when a UID other than 0 leads to it.
        if (*o.asString() == kNullMarker) return Value();
        [[fallthrough]];
      case Value::Type::Boolean:
      case Value::Type::Integer:
      case Value::Type::Real:
      case Value::Type::Data:
      case Value::Type::Date:
        return o;
      case Value::Type::Dictionary:
        break;
      default:
        return fail(std::string("an object of type ") + Value::typeName(o.type()));
    }
    const Dictionary& d = *o.asDictionary();
    auto cls = d.find("$class");
    // From here on the entry is a dictionary, and its class decides how the other keys are read.
    // classNameOf relies on this check that the reference is a UID.
    if (cls == d.end() || !cls->second.isUid()) return fail("an object without a class");
    auto className = classNameOf(cls->second);
    if (!className) return std::nullopt;

    switch (builtInClass(*className)) {
      case BuiltIn::Array: {
        const Value& refs = o["NS.objects"];
        if (!refs.isArray()) return fail(*className + " without NS.objects");
        Array out;
        for (const Value& r : *refs.asArray()) {
          auto item = decode(r, depth + 1);
          if (!item) return std::nullopt;
          out.push_back(std::move(*item));
        }
        return Value(std::move(out));
      }
      case BuiltIn::Dictionary: {
        const Value& keys = o["NS.keys"];
        const Value& values = o["NS.objects"];
        // Unequal lengths are refused because the loop below reads both lists with one index.
        if (!keys.isArray() || !values.isArray() || keys.size() != values.size())
          return fail(*className + " whose keys and objects do not pair");
        Dictionary out;
        for (size_t i = 0; i < keys.size(); ++i) {
          auto key = decode(keys[i], depth + 1);
          if (!key) return std::nullopt;
          if (!key->isString()) return fail(*className + " with a key that is not a string");
          auto value = decode(values[i], depth + 1);
          if (!value) return std::nullopt;
          // When a key occurs twice, the later value replaces the earlier one.
          out[*key->asString()] = std::move(*value);
        }
        return Value(std::move(out));
      }
      case BuiltIn::String: {
        const Value& s = o["NS.string"];
        // The text may sit in the entry itself or behind another UID; NS.data below is read the
        // same way.
        if (s.isString()) return s;
        if (s.isUid()) return decode(s, depth + 1);
        return fail(*className + " without NS.string");
      }
      case BuiltIn::Data: {
        const Value& b = o["NS.data"];
        if (b.isData()) return b;
        if (b.isUid()) return decode(b, depth + 1);
        return fail(*className + " without NS.data");
      }
      case BuiltIn::Date: {
        const Value& t = o["NS.time"];
        if (!t.isNumber()) return fail("NSDate without NS.time");
        return Value(Date{t.doubleValue()});
      }
      case BuiltIn::Number:
        // Plain numbers and booleans sit bare in the table and were returned above, before any
        // class lookup.
        return fail("NSNumber in a form this reader does not know");
      case BuiltIn::None:
        break;
    }

    // This lookup is what limits reading to known classes: a name without a decoder fails the
    // whole archive.
    ArchiveDecoder make = registry_.decoder(*className);
    if (!make) return fail("class '" + *className + "' is not allowed here");
    Dictionary keys;
    for (const auto& [key, item] : d) {
      // "$class" was used to choose the decoder and is not passed on as one of the object's keys.
      if (key == "$class") continue;
      auto v = decodeField(item, depth + 1);
      if (!v) return std::nullopt;
      keys[key] = std::move(*v);
    }
    auto object = make(keys);
    if (!object) return fail("class '" + *className + "' refused its keys");
    return Value(std::move(object));
  }

  // Fields of our own objects: references are decoded, arrays of them too.
  std::optional<Value> decodeField(const Value& item, int depth) {
    if (item.isUid()) return decode(item, depth);
    if (item.isArray()) {
      Array out;
      for (const Value& e : *item.asArray()) {
        auto v = decodeField(e, depth + 1);
        if (!v) return std::nullopt;
        out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    // Scalars stored inline by the encoder pass through unchanged. So does an inline dictionary,
    // whose UIDs stay UIDs.
    return item;
  }

  // The caller must have checked that ref is a UID. Index 0 is refused because it belongs to the
  // null marker. Only $classname is read; the $classes chain plays no part in decoding.
  std::optional<std::string> classNameOf(const Value& ref) {
    const size_t index = ref.uidValue()->index;
    if (index == 0 || index >= objects_.size()) {
      fail("a class UID beyond the objects");
      return std::nullopt;
    }
    const Value& entry = objects_[index];
    const Value& name = entry["$classname"];
    if (!name.isString()) {
      fail("a class entry without $classname");
      return std::nullopt;
    }
    return *name.asString();
  }

  const Array& objects_;
  const ArchiveClassRegistry& registry_;
  // Indices whose decoding has begun but not finished.
  std::set<size_t> visiting_;
  // Finished objects by index, each with the number of values it expands to.
  std::map<size_t, std::pair<Value, uint64_t>> memo_;
  uint64_t produced_ = 0;
  std::string error_;
};
}  // namespace

ArchiveClassRegistry& ArchiveClassRegistry::shared() {
  // C++ initialises a local static once, even when several threads arrive together.
  static ArchiveClassRegistry registry;
  return registry;
}

void ArchiveClassRegistry::registerClass(const std::string& className, ArchiveDecoder decoder) {
  std::lock_guard lock(mutex_);
  // decodeObject settles built-in names before it asks the registry, so a decoder stored under one
  // would not be reached. The call is ignored without a log line; registering any other name again
  // replaces its decoder.
  if (builtInClass(className) != BuiltIn::None) return;  // the built-ins are not replaceable
  decoders_[className] = std::move(decoder);
}

// Returns a copy made under the lock, so the decoder itself runs after the mutex is released and
// may use the registry.
ArchiveDecoder ArchiveClassRegistry::decoder(const std::string& className) const {
  std::lock_guard lock(mutex_);
  auto it = decoders_.find(className);
  return it == decoders_.end() ? nullptr : it->second;
}

std::optional<Data> ArchivedDataFromObject(const Value& root) {
  Encoder encoder;
  auto uid = encoder.encode(root, 0);
  if (!uid) {
    LogPrintf("ERROR: archive not written: %s\n", encoder.error().c_str());
    return std::nullopt;
  }
  Data bytes = encoder.finish(*uid);
  // finish has already logged the reason, so nothing more is logged here.
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::optional<Value> UnarchivedObjectFromData(std::span<const uint8_t> data,
                                              const ArchiveClassRegistry& registry) {
  auto unreadable = [](const std::string& why) -> std::optional<Value> {
    LogPrintf("ERROR: archive unreadable: %s\n", why.c_str());
    return std::nullopt;
  };
  std::string error;
  auto plist = parsePropertyList(data, &error);
  if (!plist) return unreadable(error);
  // These references point into plist, and the decoder reads the table through one of them, so
  // plist must stay alive until decoding is done.
  const Value& objects = (*plist)["$objects"];
  const Value& top = (*plist)["$top"];
  if (!plist->isDictionary() || (*plist)["$archiver"].stringValue() != kArchiverName || !objects.isArray() ||
      objects.size() == 0 || !top.isDictionary())
    return unreadable("not a keyed archive");
  const Value* root = top.find("root");
  // An archive whose root has another name is accepted as long as it is the only entry in $top;
  // with several entries and no "root" the choice would be ambiguous.
  if (!root && top.size() == 1) root = &top.asDictionary()->begin()->second;
  if (!root) return unreadable("no root object");
  Decoder decoder(*objects.asArray(), registry);
  auto value = decoder.decode(*root, 0);
  if (!value) return unreadable(decoder.error());
  return value;
}

}  // namespace zelo
