#include "core/BinaryPlist.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/PropertyList.h"
#include "core/TextUtil.h"

namespace zelo {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerBytes = 32;

// Object kinds (the marker's high nibble).
enum : std::uint8_t {
  kKindSimple = 0x0,
  kKindInt = 0x1,
  kKindReal = 0x2,
  kKindDate = 0x3,
  kKindData = 0x4,
  kKindAscii = 0x5,
  kKindUtf16 = 0x6,
  kKindUid = 0x8,
  kKindArray = 0xA,
  kKindSet = 0xC,
  kKindDict = 0xD,
};
constexpr std::uint8_t kFalse = 0x08;
constexpr std::uint8_t kTrue = 0x09;
constexpr std::uint8_t kLongCount = 0x0F;

// The smallest of 1, 2, 4 and 8 bytes that holds n.
std::size_t bytesFor(std::uint64_t n) {
  return n < (1u << 8) ? 1 : n < (1u << 16) ? 2 : n <= 0xFFFFFFFFu ? 4 : 8;
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// ---------------------------------------------------------------- writing

// An output buffer grown by doubling; bytes are written through a pointer.
class Out {
 public:
  explicit Out(std::size_t reserve) : b_(std::max<std::size_t>(reserve, 64)) {}
  std::size_t size() const { return n_; }
  std::uint8_t* grow(std::size_t n) {
    if (n > b_.size() - n_) b_.resize(std::max(b_.size() * 2, n_ + n));
    std::uint8_t* p = b_.data() + n_;
    n_ += n;
    return p;
  }
  void byte(std::uint8_t x) { *grow(1) = x; }
  void be(std::uint64_t v, std::size_t n) {
    std::uint8_t* p = grow(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  }
  void bytes(const void* p, std::size_t n) {
    if (n) std::memcpy(grow(n), p, n);
  }
  Data take() {
    b_.resize(n_);
    return std::move(b_);
  }

 private:
  Data b_;
  std::size_t n_ = 0;
};

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The first 16 bytes of a range (with its length) as two words that tell
// any two ranges of up to 16 bytes apart, read with overlapping loads
// rather than byte by byte. Longer ranges: bytes 0 to 15 exactly.
void headWords(const std::uint8_t* p, std::size_t n, std::uint64_t& w0, std::uint64_t& w1) {
  if (n >= 16) {
    w0 = load64(p);
    w1 = load64(p + 8);
  } else if (n >= 8) {
    w0 = load64(p);
    w1 = load64(p + n - 8);
  } else if (n >= 4) {
    w0 = load32(p) | std::uint64_t{load32(p + n - 4)} << 32;
    w1 = 0;
  } else {
    w0 = 0;
    for (std::size_t i = 0; i < n; ++i) w0 |= std::uint64_t{p[i]} << (8 * i);
    w1 = 0;
  }
}

// A byte range as the tables see it: its head words (kept in the table, so
// most keys compare without reading the text again) and a hash of it all.
struct ByteKey {
  const std::uint8_t* p;
  std::size_t n;
  std::uint64_t w0, w1, hash;

  ByteKey(const void* bytes, std::size_t size) : p(static_cast<const std::uint8_t*>(bytes)), n(size) {
    headWords(p, n, w0, w1);
    std::uint64_t h = (w0 * 0x9E3779B97F4A7C15ull) ^ (w1 * 0xC2B2AE3D27D4EB4Full) ^ n;
    std::size_t at = 16;
    for (; at + 8 <= n; at += 8) h = (h ^ load64(p + at)) * 0x9E3779B97F4A7C15ull;
    if (at < n) h = (h ^ load64(p + n - 8)) * 0xC2B2AE3D27D4EB4Full;  // the tail, overlapping
    hash = mix(h);
  }
};

// Equal texts, without a call for the short ones.
bool sameBytes(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const auto* x = reinterpret_cast<const std::uint8_t*>(a.data());
  const auto* y = reinterpret_cast<const std::uint8_t*>(b.data());
  if (n > 16) return std::memcmp(x, y, n) == 0;
  std::uint64_t a0, a1, b0, b1;
  headWords(x, n, a0, a1);
  headWords(y, n, b0, b1);
  return a0 == b0 && a1 == b1;
}

// One table of the objects written so far whose equals are written once: a
// flat, linearly probed hash table of 8-byte slots (a tag of the hash and
// the entry's number), so that a large show's table stays in the caches;
// the entries, in the order they came, hold the keys. Key: a byte range
// (strings and data) or a tagged 64-bit pattern (numbers, dates, uids,
// booleans).
class UniqueTable {
 public:
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  UniqueTable() { slots_.resize(std::size_t{1} << (64 - shift_)); }

  // The index stored for the key, or kNone after reserving an entry that
  // set() fills.
  std::uint64_t findBytes(const ByteKey& k) {
    const std::uint32_t tag = tagOf(k.hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = start(k.hash);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.entry == 0) return reserve(s, tag, Entry{kNone, k.p, k.n, k.w0, k.w1, k.hash});
      if (s.tag != tag) continue;
      const Entry& e = entries_[s.entry - 1];
      if (e.size == k.n && e.w0 == k.w0 && e.w1 == k.w1 &&
          (k.n <= 16 || e.p == k.p || std::memcmp(e.p + 16, k.p + 16, k.n - 16) == 0))
        return e.index;
    }
  }
  std::uint64_t findBits(std::uint64_t bits, std::uint8_t kind) {
    const std::uint64_t hash = mix(bits ^ (std::uint64_t{kind} << 56));
    const std::uint32_t tag = tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = start(hash);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.entry == 0) return reserve(s, tag, Entry{kNone, nullptr, kind, bits, 0, hash});
      if (s.tag != tag) continue;
      const Entry& e = entries_[s.entry - 1];
      if (e.w0 == bits && e.size == kind) return e.index;
    }
  }
  void set(std::uint64_t index) {
    entries_.back().index = index;
    if (entries_.size() * 2 > slots_.size()) rehash();
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = 0;  // number + 1; 0: empty
  };
  struct Entry {
    std::uint64_t index;
    const std::uint8_t* p;
    std::size_t size;  // bytes, or the kind of a bit pattern
    std::uint64_t w0;  // the first 16 bytes, or the bit pattern
    std::uint64_t w1;
    std::uint64_t hash;
  };

  static std::uint32_t tagOf(std::uint64_t hash) { return std::uint32_t(hash); }
  // The first slot to probe: the hash's top bits.
  std::size_t start(std::uint64_t hash) const { return std::size_t(hash >> shift_); }

  std::uint64_t reserve(Slot& s, std::uint32_t tag, const Entry& e) {
    entries_.push_back(e);
    s.tag = tag;
    s.entry = std::uint32_t(entries_.size());
    return kNone;
  }

  void rehash() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.entry == 0) continue;
      std::size_t i = start(entries_[s.entry - 1].hash);
      while (slots_[i].entry != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  unsigned shift_ = 64 - 10;  // 1,024 slots to begin with
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

enum : std::uint8_t { kTagInt = 1, kTagBig, kTagReal, kTagDate, kTagBool, kTagUid };

class Writer {
 public:
  Writer() : out_(1 << 16) { out_.bytes(kMagic.data(), kMagic.size()); }

  std::optional<Data> write(const Value& root, std::string* error) {
    if (root.isNull()) {
      fail(&root, "null value");
    } else if (!root.isArray() && !root.isDictionary()) {
      fail(nullptr,
           std::string("a ") + Value::typeName(root.type()) + " cannot be the top of a binary property list");
    } else {
      assign(root, 0);
    }
    if (failed_) {
      if (error) *error = failure_ + placeOf(root);
      return std::nullopt;
    }
    writeContainers();
    return finish();
  }

 private:
  struct Container {
    std::uint64_t index;
    std::uint64_t refStart;
    std::uint64_t count;  // references (2 per dictionary entry)
    std::uint8_t kind;
  };

  std::uint64_t newObject() {
    offsets_.push_back(out_.size());
    return offsets_.size() - 1;
  }

  void count(std::uint8_t kind, std::uint64_t n) {
    if (n < kLongCount) {
      out_.byte(static_cast<std::uint8_t>(kind << 4 | n));
      return;
    }
    out_.byte(static_cast<std::uint8_t>(kind << 4 | kLongCount));
    integer(n);
  }

  void integer(std::uint64_t n) {
    const std::size_t size = bytesFor(n);
    out_.byte(static_cast<std::uint8_t>(kKindInt << 4 | std::countr_zero(size)));
    out_.be(n, size);
  }

  // A tagged 64-bit scalar: the index of its equal, or a new object.
  template <class Emit>
  std::uint64_t bitsObject(std::uint64_t bits, std::uint8_t tag, Emit emit) {
    const std::uint64_t found = numbers_.findBits(bits, tag);
    if (found != UniqueTable::kNone) return found;
    const std::uint64_t index = newObject();
    numbers_.set(index);
    emit();
    return index;
  }

  std::uint64_t text(const std::string& s, const Value* owner) {
    const std::uint64_t found = strings_.findBytes(ByteKey(s.data(), s.size()));
    if (found != UniqueTable::kNone) return found;
    const std::uint64_t index = newObject();
    strings_.set(index);
    if (std::memchr(s.data(), 0, s.size())) {
      fail(owner, owner && owner->isString() ? "string with a 0 byte" : "key with a 0 byte");
      return index;
    }
    const bool ascii =
        std::all_of(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
    if (ascii) {
      count(kKindAscii, s.size());
      out_.bytes(s.data(), s.size());
      return index;
    }
    units_.clear();
    for (char32_t cp : DecodeText(s)) {
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        units_.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        units_.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        units_.push_back(cp > 0x10FFFF ? char16_t{0xFFFD} : static_cast<char16_t>(cp));
      }
    }
    count(kKindUtf16, units_.size());
    std::uint8_t* p = out_.grow(units_.size() * 2);
    for (char16_t u : units_) {
      *p++ = static_cast<std::uint8_t>(u >> 8);
      *p++ = static_cast<std::uint8_t>(u);
    }
    return index;
  }

  std::uint64_t data(const Data& d) {
    // A large blob shared by many values is looked up by its address first,
    // so it is hashed once, not once per reference.
    constexpr std::size_t kByAddress = 1024;
    if (d.size() >= kByAddress) {
      const std::uint64_t found = shared_.findBits(reinterpret_cast<std::uintptr_t>(d.data()), kTagBig);
      if (found != UniqueTable::kNone) return found;
    }
    std::uint64_t index = bytes_.findBytes(ByteKey(d.data(), d.size()));
    if (index == UniqueTable::kNone) {
      index = newObject();
      bytes_.set(index);
      count(kKindData, d.size());
      out_.bytes(d.data(), d.size());
    }
    if (d.size() >= kByAddress) shared_.set(index);
    return index;
  }

  std::uint64_t assign(const Value& v, int depth) {
    if (failed_) return 0;
    switch (v.type()) {
      case Value::Type::Null:
        fail(&v, "null value");
        return 0;
      case Value::Type::Boolean: {
        const bool b = v.boolValue();
        return bitsObject(b, kTagBool, [&] { out_.byte(b ? kTrue : kFalse); });
      }
      case Value::Type::Integer: {
        if (v.isBigUnsigned()) {
          const std::uint64_t u = v.uintValue();
          return bitsObject(u, kTagBig, [&] {
            out_.byte(kKindInt << 4 | 4);  // 16 bytes, the high half 0
            out_.be(0, 8);
            out_.be(u, 8);
          });
        }
        const std::int64_t i = v.intValue();
        return bitsObject(static_cast<std::uint64_t>(i), kTagInt, [&] {
          if (i < 0) {
            out_.byte(kKindInt << 4 | 3);
            out_.be(static_cast<std::uint64_t>(i), 8);
          } else {
            integer(static_cast<std::uint64_t>(i));
          }
        });
      }
      case Value::Type::Real: {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v.doubleValue());
        return bitsObject(bits, kTagReal, [&] {
          out_.byte(kKindReal << 4 | 3);
          out_.be(bits, 8);
        });
      }
      case Value::Type::Date: {
        const double s = v.dateValue()->sinceReference;
        if (!std::isfinite(s)) {
          fail(&v, "date out of range");
          return 0;
        }
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(s);
        return bitsObject(bits, kTagDate, [&] {
          out_.byte(kKindDate << 4 | 3);
          out_.be(bits, 8);
        });
      }
      case Value::Type::Uid: {
        const std::uint64_t u = v.uidValue()->index;
        return bitsObject(u, kTagUid, [&] {
          const std::size_t size = bytesFor(u);
          out_.byte(static_cast<std::uint8_t>(kKindUid << 4 | (size - 1)));
          out_.be(u, size);
        });
      }
      case Value::Type::String:
        return text(*v.asString(), &v);
      case Value::Type::Data:
        return data(*v.asData());
      case Value::Type::Object:
        fail(&v, "archivable object (only a keyed archive holds one)");
        return 0;
      case Value::Type::Array:
      case Value::Type::Dictionary:
        break;
    }
    if (depth >= kMaxPlistDepth) {
      fail(&v, "nested deeper than " + std::to_string(kMaxPlistDepth));
      return 0;
    }
    // The container's own bytes come after every scalar, once the width of
    // a reference is known.
    const std::uint64_t index = offsets_.size();
    offsets_.push_back(0);
    const std::size_t start = scratch_.size();
    std::uint8_t kind;
    if (const Array* a = v.asArray()) {
      kind = kKindArray;
      for (const Value& item : *a) {
        const std::uint64_t child = assign(item, depth + 1);
        scratch_.push_back(child);
      }
    } else {
      kind = kKindDict;
      // Dictionaries side by side (the scenes of a list) mostly have the
      // keys of the one before at their depth: those are compared with it
      // before they are looked up.
      std::vector<KeyMemo>& memo = keyMemos_[size_t(depth)];  // never moves: sized once
      size_t k = 0;
      for (const auto& [key, item] : *v.asDictionary()) {
        if (k < memo.size() && sameBytes(*memo[k].key, key)) {
          scratch_.push_back(memo[k].index);
        } else {
          const std::uint64_t index = text(key, nullptr);
          if (k >= memo.size()) memo.resize(k + 1);
          memo[k] = KeyMemo{&key, index};
          scratch_.push_back(index);
        }
        ++k;
        if (failed_ && !failedAt_) failedAt_ = &item;  // a bad key: named by its entry
        const std::uint64_t child = assign(item, depth + 1);
        scratch_.push_back(child);
      }
    }
    const std::uint64_t n = scratch_.size() - start;
    const std::uint64_t refStart = refs_.size();
    refs_.resize(refStart + n);
    if (kind == kKindArray) {
      std::copy(scratch_.begin() + static_cast<std::ptrdiff_t>(start), scratch_.end(),
                refs_.begin() + refStart);
    } else {
      // Keys first, then values.
      const std::uint64_t entries = n / 2;
      for (std::uint64_t e = 0; e < entries; ++e) {
        refs_[refStart + e] = scratch_[start + 2 * e];
        refs_[refStart + entries + e] = scratch_[start + 2 * e + 1];
      }
    }
    scratch_.resize(start);
    containers_.push_back(Container{index, refStart, n, kind});
    return index;
  }

  void writeContainers() {
    const std::size_t refSize = bytesFor(offsets_.size());
    for (const Container& c : containers_) {
      offsets_[c.index] = out_.size();
      count(c.kind, c.kind == kKindDict ? c.count / 2 : c.count);
      std::uint8_t* p = out_.grow(c.count * refSize);
      for (std::uint64_t k = 0; k < c.count; ++k) {
        const std::uint64_t r = refs_[c.refStart + k];
        for (std::size_t b = 0; b < refSize; ++b)
          *p++ = static_cast<std::uint8_t>(r >> (8 * (refSize - 1 - b)));
      }
    }
  }

  Data finish() {
    const std::uint64_t table = out_.size();
    const std::size_t offsetSize = bytesFor(table);
    const std::size_t refSize = bytesFor(offsets_.size());
    std::uint8_t* p = out_.grow(offsets_.size() * offsetSize);
    for (std::uint64_t off : offsets_)
      for (std::size_t b = 0; b < offsetSize; ++b)
        *p++ = static_cast<std::uint8_t>(off >> (8 * (offsetSize - 1 - b)));
    out_.be(0, 6);
    out_.byte(static_cast<std::uint8_t>(offsetSize));
    out_.byte(static_cast<std::uint8_t>(refSize));
    out_.be(offsets_.size(), 8);
    out_.be(0, 8);  // the top object
    out_.be(table, 8);
    return out_.take();
  }

  void fail(const Value* at, const std::string& why) {
    if (failed_) return;
    failed_ = true;
    failure_ = why;
    failedAt_ = at;
  }

  // " at '<path>'" of the value that failed (or whose key failed), found
  // again from the root: paid only when writing fails.
  std::string placeOf(const Value& root) const {
    if (!failedAt_) return "";
    std::vector<std::string> path;
    std::function<bool(const Value&)> walk = [&](const Value& v) -> bool {
      if (&v == failedAt_) return true;
      if (const Array* a = v.asArray()) {
        for (std::size_t i = 0; i < a->size(); ++i) {
          path.push_back(std::to_string(i));
          if (walk((*a)[i])) return true;
          path.pop_back();
        }
      } else if (const Dictionary* d = v.asDictionary()) {
        for (const auto& [k, item] : *d) {
          path.push_back(k);
          if (walk(item)) return true;
          path.pop_back();
        }
      }
      return false;
    };
    if (!walk(root) || path.empty()) return " at the top";
    std::string text;
    for (const std::string& p : path) text += (text.empty() ? "" : "/") + p;
    return " at '" + text + "'";
  }

  struct KeyMemo {
    const std::string* key;
    std::uint64_t index;
  };
  // Per depth, the last dictionary's keys.
  std::vector<std::vector<KeyMemo>> keyMemos_ = std::vector<std::vector<KeyMemo>>(kMaxPlistDepth);
  Out out_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint64_t> scratch_;
  std::vector<std::uint64_t> refs_;
  std::vector<Container> containers_;
  std::u16string units_;
  UniqueTable strings_, bytes_, numbers_, shared_;
  bool failed_ = false;
  const Value* failedAt_ = nullptr;
  std::string failure_;
};

// ---------------------------------------------------------------- reading

struct Trailer {
  std::size_t offsetBytes = 0;
  std::size_t refBytes = 0;
  std::uint64_t objects = 0;
  std::uint64_t top = 0;
  std::uint64_t offsetTable = 0;
};

// One object's marker, read and bounded: its kind, its count (bytes, code
// units or references; entries for a dictionary) and where its payload
// starts. Every payload ends before the offset table.
struct Head {
  std::uint8_t kind = 0;
  std::uint8_t info = 0;
  std::uint64_t count = 0;
  std::uint64_t at = 0;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

  std::optional<Value> read(std::string& error) {
    if (!readTrailer(error) || !checkShape(error)) return std::nullopt;
    Value top;
    if (!build(t_.top, top, error)) return std::nullopt;
    return top;
  }

 private:
  std::uint64_t be(std::uint64_t at, std::size_t n) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b_[at + i];
    return v;
  }
  // True when n bytes from at lie before the offset table.
  bool fits(std::uint64_t at, std::uint64_t n) const {
    return at <= t_.offsetTable && n <= t_.offsetTable - at;
  }

  bool readTrailer(std::string& error) {
    if (b_.size() < kMagic.size() + kTrailerBytes) {
      error = "binary property list too short";
      return false;
    }
    const std::uint64_t at = b_.size() - kTrailerBytes;
    t_.offsetBytes = b_[at + 6];
    t_.refBytes = b_[at + 7];
    t_.objects = be(at + 8, 8);
    t_.top = be(at + 16, 8);
    t_.offsetTable = be(at + 24, 8);
    if (t_.offsetBytes < 1 || t_.offsetBytes > 8 || t_.refBytes < 1 || t_.refBytes > 8) {
      error = "binary property list has a bad trailer";
      return false;
    }
    if (t_.objects == 0 || t_.top >= t_.objects || t_.offsetTable < kMagic.size() || t_.offsetTable > at ||
        t_.objects > (at - t_.offsetTable) / t_.offsetBytes) {
      error = "binary property list has a bad object table";
      return false;
    }
    return true;
  }

  bool head(std::uint64_t object, Head& h) const {
    const std::uint64_t off = be(t_.offsetTable + object * t_.offsetBytes, t_.offsetBytes);
    if (off < kMagic.size() || off >= t_.offsetTable) return false;
    const std::uint8_t marker = b_[off];
    h.kind = marker >> 4;
    h.info = marker & 0x0F;
    h.at = off + 1;
    h.count = 0;
    switch (h.kind) {
      case kKindSimple:
        return h.info == (kFalse & 0x0F) || h.info == (kTrue & 0x0F);
      case kKindInt:
        return h.info <= 4 && fits(h.at, std::uint64_t{1} << h.info);
      case kKindReal:
        return (h.info == 2 || h.info == 3) && fits(h.at, std::uint64_t{1} << h.info);
      case kKindDate:
        return h.info == 3 && fits(h.at, 8);
      case kKindUid:
        return h.info < 8 && fits(h.at, h.info + 1u);
      case kKindData:
      case kKindAscii:
      case kKindUtf16:
      case kKindArray:
      case kKindSet:
      case kKindDict:
        break;
      default:
        return false;
    }
    h.count = h.info;
    if (h.info == kLongCount) {
      if (!fits(h.at, 1)) return false;
      const std::uint8_t m = b_[h.at];
      const std::size_t n = std::size_t{1} << (m & 0x0F);
      if ((m >> 4) != kKindInt || n > 8 || !fits(h.at + 1, n)) return false;
      h.count = be(h.at + 1, n);
      h.at += 1 + n;
    }
    std::uint64_t unit = 1;
    if (h.kind == kKindUtf16) unit = 2;
    if (h.kind == kKindArray || h.kind == kKindSet) unit = t_.refBytes;
    if (h.kind == kKindDict) unit = 2 * t_.refBytes;
    return h.count <= (t_.offsetTable - std::min(h.at, t_.offsetTable)) / unit && fits(h.at, h.count * unit);
  }

  static bool isContainer(const Head& h) {
    return h.kind == kKindArray || h.kind == kKindSet || h.kind == kKindDict;
  }
  std::uint64_t refs(const Head& h) const { return h.kind == kKindDict ? 2 * h.count : h.count; }
  std::uint64_t ref(const Head& h, std::uint64_t k) const { return be(h.at + k * t_.refBytes, t_.refBytes); }

  // A value's own memory, the dictionary entry's and the bytes of a text,
  // roughly as the values read take them.
  static constexpr std::uint64_t kValueBytes = 48;
  static constexpr std::uint64_t kEntryBytes = 64;

  // The object graph, walked once without recursion: acyclic, not too deep,
  // not too large once expanded. Counts the references to each object so
  // the build can share data objects.
  bool checkShape(std::string& error) {
    enum : std::uint8_t { kUnseen, kOpen, kDone };
    state_.assign(t_.objects, kUnseen);
    std::vector<std::uint16_t> depth(t_.objects, 0);
    std::vector<std::uint64_t> values(t_.objects, 0);
    std::vector<std::uint64_t> bytes(t_.objects, 0);
    std::uint64_t sharedBytes = 0;
    struct Frame {
      std::uint64_t object;
      Head h;
      std::uint64_t next;
    };
    std::vector<Frame> stack;
    const auto tooLarge = [&](std::uint64_t n, std::uint64_t b) {
      if (n > kMaxPlistObjects) {
        error = "binary property list expands into more than " + std::to_string(kMaxPlistObjects) + " values";
        return true;
      }
      if (b > kMaxPlistExpandedBytes) {
        error = "binary property list expands into more than " + std::to_string(kMaxPlistExpandedBytes) +
                " bytes";
        return true;
      }
      return false;
    };
    // A scalar is done at once; a container is pushed.
    const auto open = [&](std::uint64_t i) -> bool {
      Head h;
      if (!head(i, h)) {
        error = "binary property list has an object outside its data";
        return false;
      }
      if (isContainer(h)) {
        if (stack.size() >= static_cast<std::size_t>(kMaxPlistDepth)) {
          error = "binary property list nested deeper than " + std::to_string(kMaxPlistDepth);
          return false;
        }
        state_[i] = kOpen;
        stack.push_back(Frame{i, h, 0});
        return true;
      }
      state_[i] = kDone;
      values[i] = 1;
      bytes[i] = kValueBytes;
      if (h.kind == kKindAscii) bytes[i] += h.count;
      if (h.kind == kKindUtf16) bytes[i] += 3 * h.count;
      if (h.kind == kKindData) sharedBytes += h.count;
      return !tooLarge(0, sharedBytes);
    };
    refCounts_.assign(t_.objects, 0);
    refCounts_[t_.top] = 1;
    if (!open(t_.top)) return false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < refs(f.h)) {
        const std::uint64_t child = ref(f.h, f.next++);
        if (child >= t_.objects) {
          error = "binary property list refers to a missing object";
          return false;
        }
        if (refCounts_[child] < 2) ++refCounts_[child];
        if (state_[child] == kOpen) {
          error = "binary property list contains itself";
          return false;
        }
        if (state_[child] == kUnseen && !open(child)) return false;
        continue;
      }
      // Every child done: fold them into this container.
      std::uint16_t d = 0;
      std::uint64_t n = 1, b = kValueBytes + (f.h.kind == kKindDict ? f.h.count * kEntryBytes : 0);
      for (std::uint64_t k = 0; k < refs(f.h); ++k) {
        const std::uint64_t child = ref(f.h, k);
        d = std::max(d, depth[child]);
        n += values[child];
        b += bytes[child];
        if (tooLarge(n, b + sharedBytes)) return false;
      }
      const std::uint64_t i = f.object;
      if (d + 1 > kMaxPlistDepth) {
        // A shared container reached again from deeper down.
        error = "binary property list nested deeper than " + std::to_string(kMaxPlistDepth);
        return false;
      }
      depth[i] = static_cast<std::uint16_t>(d + 1);
      values[i] = n;
      bytes[i] = b;
      state_[i] = kDone;
      stack.pop_back();
    }
    return true;
  }

  bool text(const Head& h, std::string& out, std::string& error) const {
    if (h.kind == kKindAscii) {
      out.assign(reinterpret_cast<const char*>(b_.data() + h.at), h.count);
      return true;
    }
    if (h.kind != kKindUtf16) {
      error = "binary property list has a dictionary key that is not a string";
      return false;
    }
    out.clear();
    out.reserve(h.count);
    std::u32string points;
    points.reserve(h.count);
    for (std::uint64_t k = 0; k < h.count; ++k) {
      char32_t u = static_cast<char32_t>(be(h.at + 2 * k, 2));
      if (u >= 0xD800 && u < 0xDC00 && k + 1 < h.count) {
        const char32_t low = static_cast<char32_t>(be(h.at + 2 * k + 2, 2));
        if (low >= 0xDC00 && low < 0xE000) {
          points += 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          ++k;
          continue;
        }
      }
      points += (u >= 0xD800 && u < 0xE000) ? char32_t{0xFFFD} : u;
    }
    out = EncodeText(points);
    return true;
  }

  bool build(std::uint64_t object, Value& out, std::string& error) {
    Head h;
    if (!head(object, h)) {
      error = "malformed binary property list";
      return false;
    }
    switch (h.kind) {
      case kKindSimple:
        out = Value(h.info == (kTrue & 0x0F));
        return true;
      case kKindInt: {
        const std::size_t n = std::size_t{1} << h.info;
        // 1, 2 and 4 bytes are unsigned, 8 bytes signed; 16 bytes carry the
        // unsigned values above INT64_MAX in their low half.
        if (n == 16) {
          const std::uint64_t u = be(h.at + 8, 8);
          out = u <= static_cast<std::uint64_t>(INT64_MAX) ? Value(static_cast<std::int64_t>(u)) : Value(u);
        } else {
          out = Value(static_cast<std::int64_t>(be(h.at, n)));
        }
        return true;
      }
      case kKindReal:
        out = h.info == 2
                  ? Value(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(be(h.at, 4)))))
                  : Value(std::bit_cast<double>(be(h.at, 8)));
        return true;
      case kKindDate:
        out = Value(Date{std::bit_cast<double>(be(h.at, 8))});
        return true;
      case kKindUid:
        out = Value(Uid{be(h.at, h.info + 1u)});
        return true;
      case kKindData: {
        const bool shared = refCounts_[object] > 1;
        if (shared) {
          if (auto it = sharedData_.find(object); it != sharedData_.end()) {
            out = Value::sharedData(it->second);
            return true;
          }
        }
        auto bytes = std::make_shared<const Data>(b_.begin() + static_cast<std::ptrdiff_t>(h.at),
                                                  b_.begin() + static_cast<std::ptrdiff_t>(h.at + h.count));
        if (shared) sharedData_.emplace(object, bytes);
        out = Value::sharedData(std::move(bytes));
        return true;
      }
      case kKindAscii:
      case kKindUtf16: {
        std::string s;
        if (!text(h, s, error)) return false;
        out = Value(std::move(s));
        return true;
      }
      case kKindArray:
      case kKindSet: {
        Array a(h.count);
        for (std::uint64_t k = 0; k < h.count; ++k)
          if (!build(ref(h, k), a[k], error)) return false;
        out = Value(std::move(a));
        return true;
      }
      case kKindDict: {
        Dictionary d;
        std::string key;
        for (std::uint64_t k = 0; k < h.count; ++k) {
          Head kh;
          if (!head(ref(h, k), kh) || !text(kh, key, error)) {
            if (error.empty()) error = "malformed binary property list";
            return false;
          }
          Value item;
          if (!build(ref(h, h.count + k), item, error)) return false;
          // Keys usually come sorted: then the hint places each in constant time.
          d.insert_or_assign(d.end(), std::move(key), std::move(item));
        }
        out = Value(std::move(d));
        return true;
      }
      default:
        error = "malformed binary property list";
        return false;
    }
  }

  std::span<const std::uint8_t> b_;
  Trailer t_;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint8_t> refCounts_;  // 0, 1, or 2 for "more than one"
  std::unordered_map<std::uint64_t, std::shared_ptr<const Data>> sharedData_;
};

}  // namespace

std::optional<Data> writeBinaryPropertyList(const Value& root, std::string* error) {
  return Writer().write(root, error);
}

std::optional<Value> readBinaryPropertyList(std::span<const std::uint8_t> bytes, std::string* error) {
  std::string why;
  auto v = Reader(bytes).read(why);
  if (!v && error) *error = why.empty() ? "malformed binary property list" : why;
  return v;
}

}  // namespace zelo
