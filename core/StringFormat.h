#pragma once
// Type-safe printf-style formatting with "%@" for strings and objects.
//
// StringWithFormat("%@ has %d cues (%.1f%%)", name, count, pct) understands the
// printf conversions (flags, width, precision, "*", length modifiers are
// accepted and ignored since every argument carries its own type) plus "%@",
// which writes a string (std::string, std::string_view, const char*) or an
// object's description(): anything with a description() member, a
// std::exception (its what()), numbers and bools. No argument ever goes
// through C varargs, so a wrong specifier can never read the wrong memory:
// a mismatched argument is written in its natural form, a missing one writes
// nothing, "%n" is refused. A "%" inside an argument is always literal.
#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

namespace zelo_format {

struct Arg {
  enum class Kind : uint8_t { kSigned, kUnsigned, kDouble, kText, kPointer, kObject };
  Kind kind = Kind::kSigned;
  uint8_t bytes = 0;  // size of an integer argument, for unsigned views of signed values
  union {
    long long i;
    unsigned long long u;
    double d;
    const void* p;
  };
  std::string_view text;  // kText: the string (data() may be null for a null C string)
  std::string (*describe)(const void*) = nullptr;  // kObject

  Arg() : i(0) {}
};

template <typename T>
concept HasDescription = requires(const T& t) {
  { t.description() } -> std::convertible_to<std::string>;
};

template <typename T>
std::string describeObject(const void* p) {
  const T& t = *static_cast<const T*>(p);
  if constexpr (HasDescription<T>) {
    return std::string(t.description());
  } else {
    return std::string(t.what());
  }
}

template <typename T>
Arg makeArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = Arg::Kind::kSigned;
    a.bytes = 1;
    a.i = v ? 1 : 0;
  } else if constexpr (std::is_enum_v<U>) {
    return makeArg(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = Arg::Kind::kSigned;
    a.bytes = sizeof(U);
    a.i = static_cast<long long>(v);
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = Arg::Kind::kUnsigned;
    a.bytes = sizeof(U);
    a.u = static_cast<unsigned long long>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = Arg::Kind::kDouble;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    a.kind = Arg::Kind::kText;
    a.text = v ? std::string_view(v) : std::string_view();
  } else if constexpr (std::is_array_v<U> &&
                       std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
    a.kind = Arg::Kind::kText;
    a.text = std::string_view(v);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    a.kind = Arg::Kind::kText;
    a.text = std::string_view(v);
    if (!a.text.data()) a.text = std::string_view("", 0);
  } else if constexpr (HasDescription<U> || std::is_base_of_v<std::exception, U>) {
    a.kind = Arg::Kind::kObject;
    a.p = &v;
    a.describe = &describeObject<U>;
  } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
    a.kind = Arg::Kind::kPointer;
    a.p = static_cast<const void*>(v);
  } else {
    static_assert(sizeof(U) == 0, "StringWithFormat: this argument type has no text form");
  }
  return a;
}

// Formats with the given arguments; a null format gives "".
std::string formatArgs(const char* format, const Arg* args, size_t count);

}  // namespace zelo_format

template <typename... Args>
std::string StringWithFormat(const char* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return zelo_format::formatArgs(format, nullptr, 0);
  } else {
    const zelo_format::Arg list[] = {zelo_format::makeArg(args)...};
    return zelo_format::formatArgs(format, list, sizeof...(Args));
  }
}
