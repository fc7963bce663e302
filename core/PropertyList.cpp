/*
 * Converts between property list bytes and Value trees. Reading looks at the leading bytes: the
 * binary magic hands the job to readBinaryPropertyList, while XML text passes checkXmlDepth,
 * libplist's parser and then fromNode. Writing mirrors this: binary goes straight to
 * writeBinaryPropertyList, and XML goes through toNode, libplist and padXmlDateYears. The small
 * binary encoder and decoder here serve the XML route, for dates and large integers that
 * libplist's own calls do not carry exactly. parsePropertyList and serializePropertyList report
 * errors as text; the read and write wrappers add the log line and file access.
 */
#include "core/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/AtomicFile.h"
#include "core/BinaryPlist.h"
#include "core/LogPrintf.h"

namespace zelo {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kBinaryTrailerBytes = 32;
// Object markers of the binary form (high nibble).
constexpr std::uint8_t kMarkerInt = 0x1;
constexpr std::uint8_t kMarkerDate = 0x3;
constexpr std::uint8_t kMarkerArray = 0xA;
constexpr std::uint8_t kMarkerSet = 0xC;
constexpr std::uint8_t kMarkerDict = 0xD;

// plist_t is a plain void pointer, hence a unique_ptr of void with this deleter. plist_free
// releases a node with everything below it, so a node that already sits in a container must not be
// held this way.
struct PlistDeleter {
  void operator()(void* p) const {
    if (p) plist_free(p);
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// A bounds-checked reader of big-endian fields of a binary property list.
class BinaryView {
 public:
  explicit BinaryView(std::span<const std::uint8_t> bytes) : b_(bytes) {}
  std::size_t size() const { return b_.size(); }
  // Compares n with the room left instead of adding at + n, which could wrap around for a huge
  // value read from the data.
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  // byte and uint do no range check of their own; the caller must have proved the range first,
  // with has() or through readTrailer's checks.
  std::uint8_t byte(std::uint64_t at) const { return b_[at]; }
  // n is at most 8, or the top bytes are shifted out. The bytes 01 00 with n = 2 give (1 << 8) | 0
  // = 256.
  std::uint64_t uint(std::uint64_t at, std::size_t n) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b_[at + i];
    return v;
  }

 private:
  std::span<const std::uint8_t> b_;
};

// Once readTrailer has returned true, both widths are 1 to 8, top is below objects, and the whole
// offset table ends at or before the trailer. containerRefs and scalarEncoding look up object
// numbers below objects on the strength of that.
struct BinaryTrailer {
  std::size_t offsetBytes = 0;
  std::size_t refBytes = 0;
  std::uint64_t objects = 0;
  std::uint64_t top = 0;
  std::uint64_t offsetTable = 0;
};

// Offsets and object references are 1 to 8 bytes wide; writers use 3 bytes
// for more than 65535 objects.
bool validIntSize(std::size_t n) {
  return n >= 1 && n <= 8;
}

bool readTrailer(const BinaryView& v, BinaryTrailer& t, std::string& error) {
  // At least 8 + 32 = 40 bytes, which keeps the subtraction below from wrapping and the trailer
  // fields in range.
  if (v.size() < kBinaryMagic.size() + kBinaryTrailerBytes) {
    error = "binary property list too short";
    return false;
  }
  const std::uint64_t at = v.size() - kBinaryTrailerBytes;
  t.offsetBytes = v.byte(at + 6);
  t.refBytes = v.byte(at + 7);
  t.objects = v.uint(at + 8, 8);
  t.top = v.uint(at + 16, 8);
  t.offsetTable = v.uint(at + 24, 8);
  // Has to come before the object table test, which divides by offsetBytes.
  if (!validIntSize(t.offsetBytes) || !validIntSize(t.refBytes)) {
    error = "binary property list has a bad trailer";
    return false;
  }
  // Dividing the room by the entry width avoids the overflow that objects * offsetBytes could
  // give. If offsetTable lies past the trailer the unsigned subtraction wraps, but the last test
  // still refuses the data. With the trailer at 100, the table at 90 and 2-byte offsets, up to
  // (100 - 90) / 2 = 5 objects pass.
  if (t.objects == 0 || t.top >= t.objects || t.offsetTable < kBinaryMagic.size() ||
      t.objects > (at - t.offsetTable) / t.offsetBytes || t.offsetTable > at) {
    error = "binary property list has a bad object table";
    return false;
  }
  return true;
}

// The object refs of the container at object index i, as (first ref offset,
// count); count 0 for a scalar. False when the object lies outside the data.
bool containerRefs(const BinaryView& v, const BinaryTrailer& t, std::uint64_t i, std::uint64_t& refsAt,
                   std::uint64_t& refCount) {
  refCount = 0;
  const std::uint64_t off = v.uint(t.offsetTable + i * t.offsetBytes, t.offsetBytes);
  if (off < kBinaryMagic.size() || off >= t.offsetTable) return false;
  const std::uint8_t marker = v.byte(off);
  const std::uint8_t kind = marker >> 4;
  if (kind != kMarkerArray && kind != kMarkerSet && kind != kMarkerDict) return true;
  std::uint64_t count = marker & 0x0F;
  std::uint64_t at = off + 1;
  // A low nibble of 15 means the count follows as an integer object. For AF 11 01 00 the marker 11
  // gives n = 1 << 1 = 2 bytes, so count is 256 and the refs start at off + 4.
  if (count == 0x0F) {
    if (!v.has(at, 1)) return false;
    const std::uint8_t intMarker = v.byte(at);
    const std::size_t n = std::size_t{1} << (intMarker & 0x0F);
    if ((intMarker >> 4) != kMarkerInt || n > 8 || !v.has(at + 1, n)) return false;
    count = v.uint(at + 1, n);
    at += 1 + n;
  }
  // Keeps offsetTable - at below from wrapping.
  if (at > t.offsetTable) return false;
  // A dictionary of n entries holds n key refs and then n value refs, so the number of refs
  // doubles; the limit test stops that from overflowing.
  if (kind == kMarkerDict) {
    if (count > std::numeric_limits<std::uint64_t>::max() / 2) return false;
    count *= 2;
  }
  if (count > (t.offsetTable - at) / t.refBytes) return false;
  refsAt = at;
  refCount = count;
  return true;
}

bool startsWith(std::span<const std::uint8_t> b, std::size_t at, std::string_view s) {
  return at <= b.size() && s.size() <= b.size() - at && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

// Without a match the result is b.size(), which ends the caller's scan.
std::size_t skipPast(std::span<const std::uint8_t> b, std::size_t from, std::string_view end) {
  for (std::size_t i = from; i < b.size(); ++i) {
    if (startsWith(b, i, end)) return i + end.size();
  }
  return b.size();
}

// The deepest nesting of <array> and <dict> in an XML property list,
// tokenised the simple way its reader does: comments, CDATA sections,
// processing instructions and declarations are skipped, every other tag runs
// to the next '>'.
bool checkXmlDepth(std::span<const std::uint8_t> b, std::string& error) {
  int depth = 0;
  std::size_t i = 0;
  while (i < b.size()) {
    if (b[i] != '<') {
      ++i;
      continue;
    }
    if (startsWith(b, i, "<!--")) {
      i = skipPast(b, i + 4, "-->");
    } else if (startsWith(b, i, "<![CDATA[")) {
      i = skipPast(b, i + 9, "]]>");
    } else if (startsWith(b, i, "<?")) {
      i = skipPast(b, i + 2, "?>");
    } else {
      const bool closing = startsWith(b, i, "</");
      const std::size_t name = i + (closing ? 2 : 1);
      const bool container = startsWith(b, name, "array") || startsWith(b, name, "dict");
      const std::size_t end = skipPast(b, name, ">");
      // skipPast returns the place after '>', so end - 2 is the character before it: <array/>
      // opens and closes at once and adds no depth.
      const bool empty = end >= 2 && end <= b.size() && b[end - 2] == '/';
      if (container && closing) {
        // A stray closing tag cannot push the depth below 0, where it would hide later nesting
        // from the limit.
        depth = std::max(0, depth - 1);
      } else if (container && !empty && b[i + 1] != '!') {
        if (++depth > kMaxPlistDepth) {
          error = "XML property list nested deeper than " + std::to_string(kMaxPlistDepth);
          return false;
        }
      }
      i = end;
    }
  }
  return true;
}

// libplist keeps more of a value than its getters give: the sign of an
// integer with the top bit set and the exact seconds of a date. Its binary
// writer keeps both, so read them from the binary form of a one-element array.
std::optional<std::vector<std::uint8_t>> scalarEncoding(plist_t node) {
  PlistPtr array(plist_new_array());
  // The array takes ownership of what is appended, so it gets a copy and the caller's node stays
  // where it is.
  plist_array_append_item(array.get(), plist_copy(node));
  char* out = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(array.get(), &out, &length);
  if (!out) return std::nullopt;
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(out), length);
  std::optional<std::vector<std::uint8_t>> result;
  BinaryView v(bytes);
  BinaryTrailer t;
  std::string error;
  std::uint64_t refsAt = 0, refCount = 0;
  if (readTrailer(v, t, error) && containerRefs(v, t, t.top, refsAt, refCount) && refCount == 1) {
    const std::uint64_t child = v.uint(refsAt, t.refBytes);
    if (child < t.objects) {
      const std::uint64_t off = v.uint(t.offsetTable + child * t.offsetBytes, t.offsetBytes);
      // Takes everything from the value's offset up to the offset table, marker byte first; that
      // is the value alone when it is the last object stored.
      if (off < t.offsetTable) result.emplace(bytes.begin() + off, bytes.begin() + t.offsetTable);
    }
  }
  plist_to_bin_free(out);
  return result;
}

// The reverse: a libplist node made from one encoded object, for the values
// its constructors cannot express.
plist_t nodeFromEncoding(const std::vector<std::uint8_t>& object) {
  // The magic fills bytes 0 to 7, the array's marker and ref bytes 8 and 9, and the value starts
  // at 10. The offset entries 08 and 0A below rely on exactly this layout.
  std::vector<std::uint8_t> b(kBinaryMagic.begin(), kBinaryMagic.end());
  b.push_back(0xA1);  // array of one
  b.push_back(0x01);  // ref to object 1
  b.insert(b.end(), object.begin(), object.end());
  const std::uint64_t offsetTable = b.size();
  b.push_back(0x08);  // object 0 (the array)
  b.push_back(0x0A);  // object 1
  const std::uint8_t trailer[6] = {};
  b.insert(b.end(), trailer, trailer + 6);
  b.push_back(1);  // offset size
  b.push_back(1);  // ref size
  auto put64 = [&](std::uint64_t x) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(x >> s));
  };
  put64(2);
  put64(0);
  put64(offsetTable);
  plist_t array = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(b.data()), static_cast<std::uint32_t>(b.size()), &array);
  PlistPtr holder(array);
  if (!array || plist_get_node_type(array) != PLIST_ARRAY || plist_array_get_size(array) != 1) return nullptr;
  // holder frees the array and its item on return, so the caller gets a copy of its own, to free
  // or to append to a container.
  return plist_copy(plist_array_get_item(array, 0));
}

// Marker 33 is type 3 with 1 << 3 = 8 bytes, followed by the bits of the double in big-endian
// order. 1.0 becomes 33 3F F0 and six zero bytes, 9 bytes in all.
std::vector<std::uint8_t> encodeDate(double seconds) {
  std::uint64_t bits;
  std::memcpy(&bits, &seconds, sizeof bits);
  std::vector<std::uint8_t> o{static_cast<std::uint8_t>(kMarkerDate << 4 | 3)};
  for (int s = 56; s >= 0; s -= 8) o.push_back(static_cast<std::uint8_t>(bits >> s));
  return o;
}

// An 8-byte integer with the top bit set reads as negative, so these values take the 16-byte form
// with a zero upper half. 2^63 becomes 14, eight zero bytes, 80 and seven zero bytes.
std::vector<std::uint8_t> encodeBigUnsigned(std::uint64_t value) {
  std::vector<std::uint8_t> o{static_cast<std::uint8_t>(kMarkerInt << 4 | 4)};  // 16 bytes
  o.insert(o.end(), 8, 0);
  for (int s = 56; s >= 0; s -= 8) o.push_back(static_cast<std::uint8_t>(value >> s));
  return o;
}

// Recurses once per nesting level; parsePropertyList has bounded the depth with checkXmlDepth
// before this runs. On failure error is set and out keeps its old value.
bool fromNode(plist_t node, Value& out, std::string& error) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      out = Value(b != 0);
      return true;
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // Above INT64_MAX the getter gives the same 64 bits for a negative number and a large
      // unsigned one, and only the encoded marker tells them apart: all bits set is
      // 18446744073709551615 with marker 14, and -1 otherwise.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        out = Value(static_cast<std::int64_t>(u));
        return true;
      }
      auto enc = scalarEncoding(node);
      const bool big = enc && !enc->empty() && (*enc)[0] == (kMarkerInt << 4 | 4);
      if (big) {
        out = Value(u);
      } else {
        out = Value(static_cast<std::int64_t>(u));  // two's complement: a negative integer
      }
      return true;
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      out = Value(d);
      return true;
    }
    case PLIST_STRING: {
      std::uint64_t n = 0;
      const char* s = plist_get_string_ptr(node, &n);
      out = Value(std::string(s ? s : "", s ? n : 0));
      return true;
    }
    case PLIST_DATA: {
      std::uint64_t n = 0;
      const char* p = plist_get_data_ptr(node, &n);
      out = Value::data(p, p ? n : 0);
      return true;
    }
    case PLIST_DATE: {
      auto enc = scalarEncoding(node);
      // Exactly 8 bytes must follow the marker, since the loop below reads bytes 1 to 8.
      if (!enc || enc->size() != 9 || (*enc)[0] != (kMarkerDate << 4 | 3)) {
        error = "unreadable date";
        return false;
      }
      std::uint64_t bits = 0;
      for (int i = 1; i < 9; ++i) bits = (bits << 8) | (*enc)[i];
      double seconds;
      std::memcpy(&seconds, &bits, sizeof seconds);
      out = Value(Date{seconds});
      return true;
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(node, &u);
      out = Value(Uid{u});
      return true;
    }
    case PLIST_ARRAY: {
      const std::uint32_t n = plist_array_get_size(node);
      Array a;
      a.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        Value item;
        if (!fromNode(plist_array_get_item(node, i), item, error)) return false;
        a.push_back(std::move(item));
      }
      out = Value(std::move(a));
      return true;
    }
    case PLIST_DICT: {
      Dictionary d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      bool ok = true;
      while (ok) {
        // libplist allocates the key at each step and the iterator once, and both are ours to
        // free; item still belongs to the dictionary.
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        Value v;
        ok = fromNode(item, v, error);
        if (ok) d.insert_or_assign(std::string(key ? key : ""), std::move(v));
        std::free(key);
      }
      std::free(it);
      if (!ok) return false;
      out = Value(std::move(d));
      return true;
    }
    default:
      error = "unexpected node type";
      return false;
  }
}

// Returns a new node that the caller owns, or null with error set. The whole recursion shares one
// path string: each level appends its index or key and cuts back to base after the item, so a null
// third item under the key a is reported as "null value at 'a/2'".
plist_t toNode(const Value& v, PlistFormat format, std::string& path, std::string& error) {
  auto fail = [&](const std::string& why) -> plist_t {
    error = why + (path.empty() ? std::string(" at the top") : " at '" + path + "'");
    return nullptr;
  };
  switch (v.type()) {
    case Value::Type::Null:
      return fail("null value");
    case Value::Type::Boolean:
      return plist_new_bool(v.boolValue() ? 1 : 0);
    case Value::Type::Integer:
      if (v.isBigUnsigned()) {
        plist_t n = nodeFromEncoding(encodeBigUnsigned(v.uintValue()));
        return n ? n : fail("unencodable integer");
      }
      return plist_new_uint(static_cast<std::uint64_t>(v.intValue()));
    case Value::Type::Real:
      return plist_new_real(v.doubleValue());
    case Value::Type::String: {
      const std::string& s = *v.asString();
      // plist_new_string takes a C string and would cut the text at the 0 byte.
      if (s.find('\0') != std::string::npos) return fail("string with a 0 byte");
      return plist_new_string(s.c_str());
    }
    case Value::Type::Data: {
      const Data& d = *v.asData();
      return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Date: {
      double s = v.dateValue()->sinceReference;
      if (!std::isfinite(s)) return fail("date out of range");
      // The XML form holds whole seconds; round down here, since libplist
      // would round dates before 2001 toward the epoch.
      if (format == PlistFormat::Xml) s = std::floor(s);
      plist_t n = nodeFromEncoding(encodeDate(s));
      return n ? n : fail("unencodable date");
    }
    case Value::Type::Uid:
      return plist_new_uid(v.uidValue()->index);
    case Value::Type::Object:
      return fail("archivable object (only a keyed archive holds one)");
    case Value::Type::Array: {
      // Frees the part built so far when an item fails; release() hands the finished node to the
      // caller.
      PlistPtr node(plist_new_array());
      const Array& a = *v.asArray();
      const std::size_t base = path.size();
      for (std::size_t i = 0; i < a.size(); ++i) {
        path += (base ? "/" : "") + std::to_string(i);
        plist_t item = toNode(a[i], format, path, error);
        if (!item) return nullptr;
        path.resize(base);
        plist_array_append_item(node.get(), item);
      }
      return node.release();
    }
    case Value::Type::Dictionary: {
      PlistPtr node(plist_new_dict());
      const std::size_t base = path.size();
      for (const auto& [key, item] : *v.asDictionary()) {
        path += (base ? "/" : "") + key;
        if (key.find('\0') != std::string::npos) return fail("key with a 0 byte");
        plist_t child = toNode(item, format, path, error);
        if (!child) return nullptr;
        path.resize(base);
        plist_dict_set_item(node.get(), key.c_str(), child);
      }
      return node.release();
    }
  }
  return fail("unknown value");
}

// libplist writes the year of a date without leading zeros ("1-01-01T..."),
// which other readers refuse; ISO 8601 wants four digits.
void padXmlDateYears(Data& xml) {
  constexpr std::string_view kTag = "<date>";
  for (std::size_t i = 0; i + kTag.size() < xml.size(); ++i) {
    if (std::memcmp(xml.data() + i, kTag.data(), kTag.size()) != 0) continue;
    std::size_t at = i + kTag.size(), digits = 0;
    while (at + digits < xml.size() && xml[at + digits] >= '0' && xml[at + digits] <= '9') ++digits;
    // Only one to three digits followed by '-' are a short year: <date>1-01-01 gets 4 - 1 = 3
    // zeros and becomes <date>0001-01-01.
    if (digits > 0 && digits < 4 && at + digits < xml.size() && xml[at + digits] == '-') {
      xml.insert(xml.begin() + static_cast<std::ptrdiff_t>(at), 4 - digits, '0');
    }
    i = at;
  }
}

// The three bytes are the UTF-8 byte order mark. The result may equal b.size(), which startsWith
// treats as no match.
std::size_t skipXmlPreamble(std::span<const std::uint8_t> b) {
  std::size_t i = startsWith(b, 0, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
  return i;
}

}  // namespace

bool isBinaryPropertyList(std::span<const std::uint8_t> bytes) {
  return startsWith(bytes, 0, kBinaryMagic);
}

std::optional<Value> parsePropertyList(std::span<const std::uint8_t> bytes, std::string* errorOut) {
  std::string error;
  auto failed = [&]() -> std::optional<Value> {
    if (errorOut) *errorOut = error;
    return std::nullopt;
  };
  // libplist takes 32-bit lengths; without this test the cast below would drop the upper bits and
  // only part of the input would be parsed.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    error = "too large";
    return failed();
  }
  plist_t root = nullptr;
  const auto* chars = reinterpret_cast<const char*>(bytes.data());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // The exact magic is tested first, so the looser "bplist" test after it catches only other
  // versions, which get a message of their own.
  if (isBinaryPropertyList(bytes)) {
    std::optional<Value> v = readBinaryPropertyList(bytes, &error);
    if (!v) return failed();
    return v;
  } else if (startsWith(bytes, 0, "bplist")) {
    error = "unsupported binary property list version";
    return failed();
  } else if (startsWith(bytes, skipXmlPreamble(bytes), "<")) {
    // Has to run before fromNode, whose recursion it bounds.
    if (!checkXmlDepth(bytes, error)) return failed();
    plist_from_xml(chars, length, &root);
    if (!root) error = "malformed XML property list";
  } else {
    error = bytes.empty() ? "empty" : "not a property list";
  }
  if (!root) return failed();
  PlistPtr holder(root);
  Value out;
  if (!fromNode(root, out, error)) return failed();
  return out;
}

std::optional<Data> serializePropertyList(const Value& root, PlistFormat format, std::string* errorOut) {
  if (format == PlistFormat::Binary) return writeBinaryPropertyList(root, errorOut);
  std::string error, path;
  PlistPtr node(toNode(root, format, path, error));
  if (!node) {
    if (errorOut) *errorOut = error;
    return std::nullopt;
  }
  char* out = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node.get(), &out, &length);
  if (!out) {
    if (errorOut) *errorOut = "libplist could not write it";
    return std::nullopt;
  }
  // Copied before plist_to_xml_free releases libplist's buffer; padXmlDateYears also needs a
  // buffer that can grow.
  Data bytes(reinterpret_cast<const std::uint8_t*>(out), reinterpret_cast<const std::uint8_t*>(out) + length);
  plist_to_xml_free(out);
  padXmlDateYears(bytes);
  return bytes;
}

std::optional<Value> readPropertyList(std::span<const std::uint8_t> bytes, std::string_view name) {
  std::string error;
  auto v = parsePropertyList(bytes, &error);
  if (!v) {
    LogPrintf("ERROR: property list '%.*s' unreadable: %s\n", static_cast<int>(name.size()), name.data(),
              error.c_str());
  }
  return v;
}

std::optional<Value> readPropertyList(std::string_view bytes, std::string_view name) {
  return readPropertyList(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), name);
}

std::optional<Value> readPropertyListFile(const std::filesystem::path& path) {
  std::string error;
  auto bytes = readFileBytes(path, &error);
  // A file that cannot be read is logged here, content that cannot be parsed in readPropertyList,
  // so one failure gives one log line.
  if (!bytes) {
    LogPrintf("ERROR: property list '%s' unreadable: %s\n", path.c_str(), error.c_str());
    return std::nullopt;
  }
  return readPropertyList(*bytes, path.string());
}

std::optional<Data> writePropertyList(const Value& root, PlistFormat format, std::string_view name) {
  std::string error;
  auto bytes = serializePropertyList(root, format, &error);
  if (!bytes) {
    LogPrintf("ERROR: property list '%.*s' not written: %s\n", static_cast<int>(name.size()), name.data(),
              error.c_str());
  }
  return bytes;
}

bool writePropertyListFile(const Value& root, const std::filesystem::path& path, PlistFormat format) {
  // The whole document is in memory before the file is touched, so a Value that cannot be
  // serialized leaves an existing file as it was.
  auto bytes = writePropertyList(root, format, path.string());
  if (!bytes) return false;
  std::string error;
  if (!writeFileAtomically(path, *bytes, &error)) {
    LogPrintf("ERROR: property list '%s' not written: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

}  // namespace zelo
