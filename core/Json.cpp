/*
 * Turns JSON text into Values and Values back into text, and supplies the base64 and ISO 8601
 * forms the writer needs for data and dates. Reading feeds the parser's events to ValueBuilder,
 * which fills the tree in place; parseJson hands back the reason for a failure, and readJson and
 * readJsonFile log it. Writing first builds a complete nlohmann document with toJson, which
 * writeJson dumps and writeJsonFile stores.
 */
#include "core/Json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <vector>

#include "core/AtomicFile.h"
#include "core/LogPrintf.h"

namespace zelo {

namespace {

// Builds Values straight from the parser's events, with no intermediate
// document, and refuses documents nested too deeply.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Value()); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t i) override { return put(Value(static_cast<std::int64_t>(i))); }
  bool number_unsigned(number_unsigned_t u) override { return put(Value(static_cast<std::uint64_t>(u))); }
  bool number_float(number_float_t d, const string_t&) override { return put(Value(static_cast<double>(d))); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t& b) override { return put(Value(Data(b.begin(), b.end()))); }
  bool start_object(std::size_t) override { return open(Value(Dictionary{})); }
  // The key event comes before its value, so the name waits in the slot of the innermost container
  // until put or open moves it out.
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(Array{})); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  Value& result() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Stores a finished value as the root when no container is open, otherwise in the innermost one.
  // A repeated key overwrites, so {"a":1,"a":2} gives 2.
  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& top = *stack_.back();
    if (Array* a = top.asArray()) {
      a->push_back(std::move(v));
    } else {
      // A JSON null stays in the dictionary; set() would drop it.
      top.asDictionary()->insert_or_assign(std::move(keys_.back()), std::move(v));
    }
    return true;
  }
  bool open(Value container) {
    // stack_ holds the containers already open, so 512 levels pass and the 513th is refused. The
    // reason is set here because the parser raises no parse_error when a handler returns false.
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
      error_ = "nested deeper than " + std::to_string(kMaxJsonDepth);
      return false;
    }
    Value* slot = nullptr;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else {
      Value& top = *stack_.back();
      if (Array* a = top.asArray()) {
        a->push_back(std::move(container));
        slot = &a->back();
      } else {
        auto [it, inserted] =
            top.asDictionary()->insert_or_assign(std::move(keys_.back()), std::move(container));
        slot = &it->second;
      }
    }
    stack_.push_back(slot);
    // Arrays get a key slot too, though they never use it, so that keys_ and stack_ keep the same
    // length and close can pop both.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  Value root_;
  // Containers being filled; a pointer stays valid because only the
  // innermost container grows.
  std::vector<Value*> stack_;
  std::vector<std::string> keys_;
  std::string error_;
};

nlohmann::json toJson(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return nullptr;
    case Value::Type::Boolean:
      return v.boolValue();
    case Value::Type::Integer:
      // Values above INT64_MAX do not fit the signed type, so they leave through the unsigned one.
      if (v.isBigUnsigned()) return v.uintValue();
      return v.intValue();
    case Value::Type::Real: {
      const double d = v.doubleValue();
      // JSON has no spelling for infinity or NaN.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case Value::Type::String:
      return *v.asString();
    case Value::Type::Data:
      return base64Encode(*v.asData());
    case Value::Type::Date:
      return isoDateText(*v.dateValue());
    case Value::Type::Uid:
      // nlohmann takes a braced list of string-and-value pairs for an object, so this is a
      // dictionary and not an array.
      return nlohmann::json{{"CF$UID", v.uidValue()->index}};
    case Value::Type::Object:
      return nullptr;  // our own classes travel in keyed archives, not JSON
    case Value::Type::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const Value& item : *v.asArray()) a.push_back(toJson(item));
      return a;
    }
    case Value::Type::Dictionary: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& [key, item] : *v.asDictionary()) o[key] = toJson(item);
      return o;
    }
  }
  return nullptr;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// error may be null and is written only on failure. Both a refused document and an exception
// thrown while building end as nullopt.
std::optional<Value> parseJson(std::string_view text, std::string* error) {
  ValueBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!ok) {
    if (error) *error = builder.error().empty() ? "malformed JSON" : builder.error();
    return std::nullopt;
  }
  return std::move(builder.result());
}

std::optional<Value> readJson(std::string_view text, std::string_view name) {
  std::string error;
  auto v = parseJson(text, &error);
  if (!v) {
    // The length is passed along because a string_view need not end in a zero byte.
    LogPrintf("ERROR: JSON '%.*s' unreadable: %s\n", static_cast<int>(name.size()), name.data(),
              error.c_str());
  }
  return v;
}

std::optional<Value> readJsonFile(const std::filesystem::path& path) {
  std::string error;
  auto bytes = readFileBytes(path, &error);
  if (!bytes) {
    LogPrintf("ERROR: JSON '%s' unreadable: %s\n", path.c_str(), error.c_str());
    return std::nullopt;
  }
  return readJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                  path.string());
}

std::string writeJson(const Value& value, int indent) {
  return toJson(value).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool writeJsonFile(const Value& value, const std::filesystem::path& path, int indent) {
  std::string text = writeJson(value, indent);
  text += '\n';
  std::string error;
  if (!writeFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                           &error)) {
    LogPrintf("ERROR: JSON '%s' not written: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

std::string base64Encode(const Data& data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const std::uint32_t n = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += kBase64[(n >> 6) & 63];
    out += kBase64[n & 63];
  }
  // One byte is left over: 77 makes n 0x4D0000, whose top two six-bit groups are 19 and 16, giving
  // "TQ==".
  if (i + 1 == data.size()) {
    const std::uint32_t n = data[i] << 16;
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const std::uint32_t n = data[i] << 16 | data[i + 1] << 8;
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += kBase64[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// Gathers six bits per character and emits a byte as soon as eight are there. Whitespace is
// skipped and any other foreign character refuses the text. Padding may be absent: "TQ" and "TQ=="
// both give the byte 77.
std::optional<Data> base64Decode(std::string_view text) {
  Data out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      continue;
    } else {
      return std::nullopt;
    }
    if (pad) return std::nullopt;  // data after padding
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // For "TQ", 19 and 16 make acc 1232 with 12 bits; 1232 >> 4 is 77 and 4 bits remain. Bits
    // already used stay in acc, and the cast cuts them off.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Six bits left mean a last group of one character, as in "T", which cannot hold a byte. Two or
  // four left are the normal filler and are ignored.
  if (pad > 2 || bits >= 6) return std::nullopt;
  return out;
}

std::string isoDateText(Date date) {
  const double unix = date.unixTime();
  if (!std::isfinite(unix)) return "";
  // floor, not truncation, keeps the fraction non-negative before 1970: -0.25 is second -1 plus
  // 750000 micros, written "1969-12-31T23:59:59.75Z".
  double whole = std::floor(unix);
  long micros = std::lround((unix - whole) * 1e6);
  // Rounding can reach a full second: a fraction of 0.9999997 gives 1000000, which six digits
  // cannot show, so it carries.
  if (micros >= 1000000) {
    whole += 1;
    micros -= 1000000;
  }
  const auto t = static_cast<std::time_t>(whole);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(text, n);
  if (micros) {
    // Six digits first, then the trailing zeros go: 250000 becomes ".25". As micros is not zero
    // here, the loop meets another digit before the dot.
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%06ld", micros);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

}  // namespace zelo
