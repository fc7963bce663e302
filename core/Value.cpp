/*
 * Implements a dynamically typed value held in a variant. The typed readers convert between
 * booleans and numbers where they can and otherwise return the caller's fallback, while container
 * access goes through asArray and asDictionary, which give null for any other type. Lookups that
 * miss return the shared null value, so chained indexing needs no checks. The writers turn a null
 * value into the container they need and refuse any other type.
 */
#include "core/Value.h"

#include "core/ArchivableObject.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace zelo {

Date Date::now() {
  using namespace std::chrono;
  const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
  return fromUnixTime(unix);
}

Value Value::data(const void* bytes, std::size_t size) {
  // A size of 0 gives an empty data value, not null; the copy is skipped because memcpy must not
  // be given a null pointer even for 0 bytes.
  Data d(size);
  if (size) std::memcpy(d.data(), bytes, size);
  return Value(std::move(d));
}

// Takes a share in the bytes instead of copying them; a null pointer gives a null value.
Value Value::sharedData(std::shared_ptr<const Data> bytes) {
  Value v;
  if (bytes) v.v_ = SharedData{std::move(bytes)};
  return v;
}

// A single static instance, because operator[] returns a reference that must outlive the call.
const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

const char* Value::typeName(Type type) {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Boolean:
      return "boolean";
    case Type::Integer:
      return "integer";
    case Type::Real:
      return "real";
    case Type::String:
      return "string";
    case Type::Data:
      return "data";
    case Type::Date:
      return "date";
    case Type::Array:
      return "array";
    case Type::Dictionary:
      return "dictionary";
    case Type::Uid:
      return "uid";
    case Type::Object:
      return "object";
  }
  return "unknown";
}

bool Value::boolValue(bool fallback) const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i != 0;
  // True without looking at the number, just as intValue returns INT64_MAX: both rely on
  // BigUnsigned holding only values too large for int64_t.
  if (std::holds_alternative<BigUnsigned>(v_)) return true;
  if (auto* d = std::get_if<double>(&v_)) return std::isnan(*d) ? fallback : *d != 0;
  return fallback;
}

namespace {

// A real truncated toward zero and clamped into [lo, hi] of an integer type.
template <class T>
T clampedInteger(double d) {
  constexpr double kLo = static_cast<double>(std::numeric_limits<T>::min());
  // For int64_t the maximum 2^63 - 1 becomes 2^63 as a double, so the test below must be >=:
  // casting 2^63 itself would be undefined. Thus 1e19 gives INT64_MAX and -2.9 gives -2. NaN
  // passes both tests, so callers must filter it out first.
  constexpr double kHi = static_cast<double>(std::numeric_limits<T>::max());  // rounds up to 2^N
  if (d <= kLo) return std::numeric_limits<T>::min();
  if (d >= kHi) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

}  // namespace

std::int64_t Value::intValue(std::int64_t fallback) const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  if (std::holds_alternative<BigUnsigned>(v_)) return INT64_MAX;
  if (auto* d = std::get_if<double>(&v_)) return std::isnan(*d) ? fallback : clampedInteger<std::int64_t>(*d);
  return fallback;
}

std::uint64_t Value::uintValue(std::uint64_t fallback) const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i < 0 ? fallback : static_cast<std::uint64_t>(*i);
  if (auto* u = std::get_if<BigUnsigned>(&v_)) return u->value;
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  if (auto* d = std::get_if<double>(&v_)) {
    // Any negative real takes the fallback, even -0.5, which intValue would truncate to 0.
    return (std::isnan(*d) || *d < 0) ? fallback : clampedInteger<std::uint64_t>(*d);
  }
  return fallback;
}

// Unlike the integer readers this returns NaN as it is; integers beyond 2^53 may be rounded.
double Value::doubleValue(double fallback) const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* u = std::get_if<BigUnsigned>(&v_)) return static_cast<double>(u->value);
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
  return fallback;
}

std::string Value::stringValue(std::string_view fallback) const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return std::string(fallback);
}

std::optional<Date> Value::dateValue() const {
  if (auto* d = std::get_if<Date>(&v_)) return *d;
  return std::nullopt;
}

std::optional<Uid> Value::uidValue() const {
  if (auto* u = std::get_if<Uid>(&v_)) return *u;
  return std::nullopt;
}

const Array* Value::asArray() const {
  auto* b = std::get_if<Box<Array>>(&v_);
  return b ? &b->get() : nullptr;
}

Array* Value::asArray() {
  auto* b = std::get_if<Box<Array>>(&v_);
  return b ? &b->get() : nullptr;
}

const Dictionary* Value::asDictionary() const {
  auto* b = std::get_if<Box<Dictionary>>(&v_);
  return b ? &b->get() : nullptr;
}

Dictionary* Value::asDictionary() {
  auto* b = std::get_if<Box<Dictionary>>(&v_);
  return b ? &b->get() : nullptr;
}

// Counts container entries only; a string or data value gives 0 whatever its length.
std::size_t Value::size() const {
  if (auto* d = asDictionary()) return d->size();
  if (auto* a = asArray()) return a->size();
  return 0;
}

const Value* Value::find(std::string_view key) const {
  auto* d = asDictionary();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  auto* d = asDictionary();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

// A missing key, a value that is not a dictionary and a stored null all look the same here; find
// tells them apart.
const Value& Value::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : null();
}

const Value& Value::operator[](std::size_t index) const {
  auto* a = asArray();
  return (a && index < a->size()) ? (*a)[index] : null();
}

// Setting null removes the key and succeeds even if it was absent; on a null value it still leaves
// an empty dictionary. The value is taken by copy, so passing an element of this same dictionary
// works.
bool Value::set(std::string_view key, Value value) {
  if (isNull()) v_ = Box<Dictionary>(Dictionary{});
  Dictionary* d = asDictionary();
  if (!d) return false;
  if (value.isNull()) {
    auto it = d->find(key);
    if (it != d->end()) d->erase(it);
    return true;
  }
  // One search serves both cases: lower_bound finds the entry or the place where emplace_hint
  // inserts it.
  auto it = d->lower_bound(key);
  if (it != d->end() && it->first == key) {
    it->second = std::move(value);
  } else {
    d->emplace_hint(it, std::string(key), std::move(value));
  }
  return true;
}

bool Value::remove(std::string_view key) {
  Dictionary* d = asDictionary();
  if (!d) return false;
  auto it = d->find(key);
  if (it == d->end()) return false;
  d->erase(it);
  return true;
}

// Unlike set, this stores a null value as an element, so positions are kept.
bool Value::append(Value value) {
  if (isNull()) v_ = Box<Array>(Array{});
  Array* a = asArray();
  if (!a) return false;
  a->push_back(std::move(value));
  return true;
}

std::shared_ptr<const ArchivableObject> Value::objectValue() const {
  auto* o = std::get_if<ObjectRef>(&v_);
  return o ? o->object : nullptr;
}

bool Value::ObjectRef::operator==(const ObjectRef& other) const {
  // Also covers two null references; a null and a non-null one are unequal.
  if (object == other.object) return true;
  return object && other.object && object->isEqual(*other.object);
}

bool Value::operator==(const Value& other) const {
  // Variants holding different alternatives are unequal, so integer 1 differs from real 1.0 and
  // from true, although the readers convert between them.
  return v_ == other.v_;
}

}  // namespace zelo
