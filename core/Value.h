#pragma once
// One dynamic value for property-list data: show files, preferences, mixes,
// user defaults, JSON documents.
//
// A Value is null or one of: boolean, integer, real, string (UTF-8), data
// (bytes), date, array, dictionary, the keyed-archive object reference
// (uid) that binary property lists carry, and an archivable object: an
// instance of one of our own classes that keyed archives carry
// (core/ArchivableObject.h). An object is immutable and shared between
// copies; it is not a property-list type. Values have value semantics: a copy
// is a deep copy, moving is cheap. Data bytes are immutable once made, so
// copies share them: a blob that a show refers to from many places is held
// once. Dictionaries keep their keys sorted
// (byte-wise), the order a property-list writer emits them in, so writing the
// same dictionary twice gives the same bytes.
//
// Integers hold every signed 64-bit value and, beside them, the unsigned
// values above INT64_MAX that property lists can carry; the two never
// overlap, so equality is mathematical.
//
// Accessors never throw: asking for the wrong type gives the fallback, or
// nullptr from the pointer accessors. Null is not a property-list type; a
// null inside a container makes writing a property list fail.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zelo {

class Value;
class ArchivableObject;
// Integer types other than bool and char, which would be surprising as numbers.
template <class T>
concept PlainInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
using Data = std::vector<std::uint8_t>;

// Seconds between the Unix epoch and the property-list epoch 2001-01-01 00:00:00 UTC.
inline constexpr double kPlistEpochUnixSeconds = 978307200.0;

// A point in time as seconds since 2001-01-01 00:00:00 UTC.
struct Date {
  double sinceReference = 0;

  static Date fromUnixTime(double unixSeconds) { return Date{unixSeconds - kPlistEpochUnixSeconds}; }
  double unixTime() const { return sinceReference + kPlistEpochUnixSeconds; }
  static Date now();
  bool operator==(const Date&) const = default;
};

// A keyed-archive object reference.
struct Uid {
  std::uint64_t index = 0;
  bool operator==(const Uid&) const = default;
};

class Value {
 public:
  enum class Type : std::uint8_t {
    Null,
    Boolean,
    Integer,
    Real,
    String,
    Data,
    Date,
    Array,
    Dictionary,
    Uid,
    Object
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <PlainInteger T>
  Value(T i) {
    if constexpr (std::is_unsigned_v<T>) {
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(INT64_MAX)) {
        v_ = BigUnsigned{static_cast<std::uint64_t>(i)};
        return;
      }
    }
    v_ = static_cast<std::int64_t>(i);
  }
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Data d) : v_(SharedData{std::make_shared<const Data>(std::move(d))}) {}
  // Bytes held elsewhere already: this value shares them. Null gives null.
  static Value sharedData(std::shared_ptr<const Data> bytes);
  Value(Date d) : v_(d) {}
  Value(Uid u) : v_(u) {}
  // A null object gives a null value.
  Value(std::shared_ptr<const ArchivableObject> object) {
    if (object) v_ = ObjectRef{std::move(object)};
  }
  Value(Array a) : v_(Box<Array>(std::move(a))) {}
  Value(Dictionary d) : v_(Box<Dictionary>(std::move(d))) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value() = default;

  // Builders for the containers: Value::dictionary({{"key", 1}, {"other", "text"}}).
  static Value dictionary(std::initializer_list<std::pair<const std::string, Value>> items = {}) {
    return Value(Dictionary(items));
  }
  static Value array(std::initializer_list<Value> items = {}) { return Value(Array(items)); }
  static Value data(const void* bytes, std::size_t size);

  Type type() const { return kTypes[v_.index()]; }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Boolean; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  // Integer or real.
  bool isNumber() const { return isInteger() || isReal(); }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isUid() const { return type() == Type::Uid; }
  bool isObject() const { return type() == Type::Object; }
  // True for an integer above INT64_MAX (only uintValue() gives it exactly).
  bool isBigUnsigned() const { return std::holds_alternative<BigUnsigned>(v_); }

  // Numbers convert among themselves the way a number object does: a boolean
  // is 0 or 1, a real is truncated toward zero (clamped to the integer range,
  // NaN gives the fallback). Anything else gives the fallback.
  bool boolValue(bool fallback = false) const;
  std::int64_t intValue(std::int64_t fallback = 0) const;
  // Negative integers give the fallback.
  std::uint64_t uintValue(std::uint64_t fallback = 0) const;
  double doubleValue(double fallback = 0) const;
  // The string, or the fallback when this is not a string.
  std::string stringValue(std::string_view fallback = {}) const;
  std::optional<Date> dateValue() const;
  std::optional<Uid> uidValue() const;
  // The archivable object, or nullptr.
  std::shared_ptr<const ArchivableObject> objectValue() const;

  // Null when this is not of that type.
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  std::string* asString() { return std::get_if<std::string>(&v_); }
  // Data is read only: set a new Data value to change it. Copies of one data
  // value give the same pointer.
  const Data* asData() const {
    auto* d = std::get_if<SharedData>(&v_);
    return d ? d->bytes.get() : nullptr;
  }
  const Array* asArray() const;
  Array* asArray();
  const Dictionary* asDictionary() const;
  Dictionary* asDictionary();

  // Containers. On a dictionary, size() counts entries; on an array,
  // elements; otherwise 0.
  std::size_t size() const;
  // The entry for key, or nullptr (also when this is not a dictionary).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The entry for key or the element at index; a shared null value when
  // there is none, so lookups chain: show["mixes"]["main"].intValue().
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const Value& operator[](std::size_t index) const;
  const Value& operator[](int index) const {
    return index < 0 ? null() : (*this)[static_cast<std::size_t>(index)];
  }

  // Sets key to value. A null this becomes an empty dictionary first; a null
  // value removes the key. Returns false, changing nothing, when this is
  // neither null nor a dictionary.
  bool set(std::string_view key, Value value);
  // Removes key; false when there was no such entry.
  bool remove(std::string_view key);
  // Appends to an array (a null this becomes an empty array first); false,
  // changing nothing, when this is neither null nor an array.
  bool append(Value value);

  bool operator==(const Value& other) const;

  static const Value& null();
  static const char* typeName(Type type);

 private:
  // A container held by pointer so Value can name itself; copies are deep.
  template <class T>
  class Box {
   public:
    explicit Box(T&& t) : p_(std::make_unique<T>(std::move(t))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
      if (this != &o) p_ = std::make_unique<T>(*o.p_);
      return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    T& get() const { return *p_; }
    bool operator==(const Box& o) const { return *p_ == *o.p_; }

   private:
    std::unique_ptr<T> p_;
  };
  struct ObjectRef {
    std::shared_ptr<const ArchivableObject> object;
    bool operator==(const ObjectRef& other) const;  // the object's isEqual
  };
  struct BigUnsigned {
    std::uint64_t value;
    bool operator==(const BigUnsigned&) const = default;
  };
  struct SharedData {
    std::shared_ptr<const Data> bytes;  // never null
    bool operator==(const SharedData& o) const { return bytes == o.bytes || *bytes == *o.bytes; }
  };

  using Storage = std::variant<std::monostate, bool, std::int64_t, BigUnsigned, double, std::string,
                               SharedData, Date, Box<Array>, Box<Dictionary>, Uid, ObjectRef>;
  static constexpr Type kTypes[] = {Type::Null,  Type::Boolean,    Type::Integer, Type::Integer,
                                    Type::Real,  Type::String,     Type::Data,    Type::Date,
                                    Type::Array, Type::Dictionary, Type::Uid,     Type::Object};
  static_assert(std::size(kTypes) == std::variant_size_v<Storage>);

  Storage v_;
};

}  // namespace zelo
