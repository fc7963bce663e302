#include "core/BinaryPlist.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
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

[[gnu::always_inline]] inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
[[gnu::always_inline]] inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The first 16 bytes of a range (with its length) as two words that tell
// any two ranges of up to 16 bytes apart, read with overlapping loads
// rather than byte by byte. Longer ranges: bytes 0 to 15 exactly.
[[gnu::always_inline]] inline void headWords(const std::uint8_t* p, std::size_t n, std::uint64_t& w0,
                                             std::uint64_t& w1) {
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

// The hash of a byte range from its head words and, past 16 bytes, the rest.
[[gnu::always_inline]] inline std::uint64_t hashBytes(const std::uint8_t* p, std::size_t n, std::uint64_t w0,
                                                      std::uint64_t w1) {
  std::uint64_t h = (w0 * 0x9E3779B97F4A7C15ull) ^ (w1 * 0xC2B2AE3D27D4EB4Full) ^ n;
  std::size_t at = 16;
  for (; at + 8 <= n; at += 8) h = (h ^ load64(p + at)) * 0x9E3779B97F4A7C15ull;
  if (at < n) h = (h ^ load64(p + n - 8)) * 0xC2B2AE3D27D4EB4Full;  // the tail, overlapping
  return mix(h);
}

// A byte range as the tables see it: its head words and its hash.
struct ByteKey {
  const std::uint8_t* p;
  std::size_t n;
  std::uint64_t w0, w1, hash;

  ByteKey() = default;
  [[gnu::always_inline]] ByteKey(const void* bytes, std::size_t size)
      : p(static_cast<const std::uint8_t*>(bytes)), n(size) {
    headWords(p, n, w0, w1);
    hash = hashBytes(p, n, w0, w1);
  }
};

// Equal texts, without a call for the short ones.
[[gnu::always_inline]] inline bool sameBytes(const std::string& a, const std::string& b) {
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

// Object numbers are 32-bit while writing: no value tree that fits in
// memory comes near 4 billion objects (and the reader refuses far fewer).
constexpr std::uint64_t kMaxWrittenObjects = 0xFFFFFFF0u;

// A zeroed array of hash-table slots. A large show's tables are read at
// random, so large arrays are mapped on their own and asked for huge pages
// (where the system gives them), which keeps the address translations of a
// lookup in the processor's caches too.
template <class Slot>
class SlotArray {
 public:
  SlotArray() = default;
  explicit SlotArray(std::size_t n) : n_(n) {
    const std::size_t bytes = n * sizeof(Slot);
    if (bytes >= kMapped) {
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      madvise(p, bytes, MADV_HUGEPAGE);
      p_ = static_cast<Slot*>(p);
      mapped_ = true;
    } else {
      p_ = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
      if (!p_) throw std::bad_alloc();
    }
  }
  ~SlotArray() { release(); }
  SlotArray(const SlotArray&) = delete;
  SlotArray& operator=(const SlotArray&) = delete;
  void swap(SlotArray& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    std::swap(mapped_, o.mapped_);
  }

  std::size_t size() const { return n_; }
  Slot& operator[](std::size_t i) { return p_[i]; }
  const Slot* begin() const { return p_; }
  const Slot* end() const { return p_ + n_; }
  const Slot& operator[](std::size_t i) const { return p_[i]; }

 private:
  static constexpr std::size_t kMapped = std::size_t{2} << 20;

  void release() {
    if (mapped_)
      munmap(p_, n_ * sizeof(Slot));
    else
      std::free(p_);
  }

  Slot* p_ = nullptr;
  std::size_t n_ = 0;
  bool mapped_ = false;
};

// The strings (or data) written so far, each once: a flat, linearly probed
// hash table whose 32-byte slots hold the key's length, its first 16 bytes,
// where the rest of it is and its object number, so that looking up a
// short text reads one slot and nothing else, and a large show's table is
// one array. Ranges of 4 GB or more are not entered (each is written anew).
class ByteTable {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  ByteTable() : slots_(std::size_t{1} << (64 - shift_)) {}

  // Asks for the key's first slot ahead of its lookup.
  [[gnu::always_inline]] void prefetch(const ByteKey& k) const {
    __builtin_prefetch(&slots_[std::size_t(k.hash >> shift_)]);
  }

  // Once the key's first slot is in: asks for the rest of a long key
  // there that may be its equal.
  [[gnu::always_inline]] void prefetchRest(const ByteKey& k) const {
    const Slot& s = slots_[std::size_t(k.hash >> shift_)];
    if (k.n > 16 && s.w0 == k.w0 && s.n == k.n && s.p != k.p) __builtin_prefetch(s.p + 16);
  }

  // The object number stored for an equal key; or kNone, having stored
  // `index` for this one.
  [[gnu::always_inline]] std::uint32_t findOrAdd(const ByteKey& k, std::uint32_t index) {
    if (k.n > 0xFFFFFFFFu) return kNone;
    const std::size_t mask = slots_.size() - 1;
    const auto n = static_cast<std::uint32_t>(k.n);
    for (std::size_t i = std::size_t(k.hash >> shift_);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.index1 == 0) {
        s = Slot{k.w0, k.w1, k.p, n, index + 1};
        if (++used_ * 2 > slots_.size()) grow();
        return kNone;
      }
      if (s.w0 == k.w0 && s.w1 == k.w1 && s.n == n &&
          (n <= 16 || s.p == k.p || std::memcmp(s.p + 16, k.p + 16, n - 16) == 0))
        return s.index1 - 1;
    }
  }

 private:
  struct Slot {
    std::uint64_t w0 = 0, w1 = 0;  // the head words
    const std::uint8_t* p = nullptr;
    std::uint32_t n = 0;
    std::uint32_t index1 = 0;  // object number + 1; 0: empty
  };
  static_assert(sizeof(Slot) == 32);

  void grow() {
    SlotArray<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    const std::size_t mask = slots_.size() - 1;
    constexpr std::size_t kAhead = 16;  // long keys' bytes asked for this many slots ahead
    for (std::size_t j = 0; j < old.size(); ++j) {
      if (j + kAhead < old.size() && old[j + kAhead].n > 16) __builtin_prefetch(old[j + kAhead].p + 16);
      const Slot& s = old[j];
      if (s.index1 == 0) continue;
      std::size_t i = std::size_t(hashBytes(s.p, s.n, s.w0, s.w1) >> shift_);
      while (slots_[i].index1 != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  unsigned shift_ = 64 - 10;  // 1,024 slots to begin with: small lists stay small
  std::size_t used_ = 0;
  SlotArray<Slot> slots_;
};

// The same for 64-bit patterns of a kind (numbers, dates, uids, booleans,
// the addresses of large shared blobs).
class BitsTable {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  BitsTable() : slots_(std::size_t{1} << (64 - shift_)) {}

  // The object number stored for the pattern, or kNone.
  std::uint32_t find(std::uint64_t bits, std::uint8_t kind) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = start(bits, kind);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.index1 == 0) return kNone;
      if (s.bits == bits && s.kind == kind) return s.index1 - 1;
    }
  }

  // The object number stored for the pattern; or kNone, having stored
  // `index` for it.
  std::uint32_t findOrAdd(std::uint64_t bits, std::uint8_t kind, std::uint32_t index) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = start(bits, kind);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.index1 == 0) {
        s = Slot{bits, kind, index + 1};
        if (++used_ * 2 > slots_.size()) grow();
        return kNone;
      }
      if (s.bits == bits && s.kind == kind) return s.index1 - 1;
    }
  }

 private:
  struct Slot {
    std::uint64_t bits = 0;
    std::uint32_t kind = 0;
    std::uint32_t index1 = 0;  // object number + 1; 0: empty
  };

  std::size_t start(std::uint64_t bits, std::uint8_t kind) const {
    return std::size_t(mix(bits ^ (std::uint64_t{kind} << 56)) >> shift_);
  }

  void grow() {
    SlotArray<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.index1 == 0) continue;
      std::size_t i = start(s.bits, std::uint8_t(s.kind));
      while (slots_[i].index1 != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  unsigned shift_ = 64 - 6;  // 64 slots to begin with
  std::size_t used_ = 0;
  SlotArray<Slot> slots_;
};

enum : std::uint8_t { kTagInt = 1, kTagBig, kTagReal, kTagDate, kTagBool, kTagUid };

// The scalars' bytes as they are written: one buffer grown by doubling,
// written through a pointer and never cleared first.
class Out {
 public:
  explicit Out(std::size_t reserve) : cap_(reserve), b_(static_cast<std::uint8_t*>(std::malloc(cap_))) {
    if (!b_) throw std::bad_alloc();
  }
  ~Out() { std::free(b_); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  std::size_t size() const { return n_; }
  const std::uint8_t* data() const { return b_; }
  [[gnu::always_inline]] std::uint8_t* grow(std::size_t n) {
    if (n > cap_ - n_) reserve(n);
    std::uint8_t* p = b_ + n_;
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

 private:
  void reserve(std::size_t n) {
    const std::size_t cap = std::max(cap_ * 2, n_ + n);
    auto* b = static_cast<std::uint8_t*>(std::realloc(b_, cap));
    if (!b) throw std::bad_alloc();
    b_ = b;
    cap_ = cap;
  }

  std::size_t cap_;
  std::uint8_t* b_;
  std::size_t n_ = 0;
};

// Big-endian numbers of 1, 2, 4 or 8 bytes into a byte pointer.
[[gnu::always_inline]] inline std::uint8_t* putBe(std::uint8_t* p, std::uint64_t v, std::size_t n) {
  switch (n) {
    case 1:
      *p = static_cast<std::uint8_t>(v);
      break;
    case 2: {
      const auto w = __builtin_bswap16(static_cast<std::uint16_t>(v));
      std::memcpy(p, &w, 2);
      break;
    }
    case 4: {
      const auto w = __builtin_bswap32(static_cast<std::uint32_t>(v));
      std::memcpy(p, &w, 4);
      break;
    }
    default: {
      const auto w = __builtin_bswap64(v);
      std::memcpy(p, &w, 8);
      break;
    }
  }
  return p + n;
}

class Writer {
 public:
  Writer() : out_(1 << 16) {
    out_.bytes(kMagic.data(), kMagic.size());
    offsets_.reserve(1 << 12);
    refs_.reserve(1 << 12);
    containers_.reserve(1 << 10);
  }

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
    return finish();
  }

 private:
  struct Container {
    std::uint64_t index;
    std::uint64_t refStart;
    std::uint64_t count;  // references (2 per dictionary entry)
    std::uint8_t kind;
  };

  std::uint32_t newObject() {
    if (offsets_.size() >= kMaxWrittenObjects) fail(nullptr, "more objects than a binary property list holds");
    offsets_.push_back(out_.size());
    return static_cast<std::uint32_t>(offsets_.size() - 1);
  }

  // A marker with its count: 1 byte, or 2 and an integer's bytes.
  static std::size_t countBytes(std::uint64_t n) { return n < kLongCount ? 1 : 2 + bytesFor(n); }

  static std::uint8_t* putCount(std::uint8_t* p, std::uint8_t kind, std::uint64_t n) {
    if (n < kLongCount) {
      *p++ = static_cast<std::uint8_t>(kind << 4 | n);
      return p;
    }
    *p++ = static_cast<std::uint8_t>(kind << 4 | kLongCount);
    const std::size_t size = bytesFor(n);
    *p++ = static_cast<std::uint8_t>(kKindInt << 4 | std::countr_zero(size));
    return putBe(p, n, size);
  }

  void count(std::uint8_t kind, std::uint64_t n) {
    std::uint8_t* p = out_.grow(countBytes(n));
    putCount(p, kind, n);
  }

  void integer(std::uint64_t n) {
    const std::size_t size = bytesFor(n);
    out_.byte(static_cast<std::uint8_t>(kKindInt << 4 | std::countr_zero(size)));
    out_.be(n, size);
  }

  // A tagged 64-bit scalar: the number of its equal, or a new object.
  template <class Emit>
  std::uint32_t bitsObject(std::uint64_t bits, std::uint8_t tag, Emit emit) {
    const auto next = static_cast<std::uint32_t>(offsets_.size());
    const std::uint32_t found = numbers_.findOrAdd(bits, tag, next);
    if (found != BitsTable::kNone) return found;
    const std::uint32_t index = newObject();
    emit();
    return index;
  }

  std::uint32_t text(const std::string& s, const Value* owner) { return text(s, owner, ByteKey(s.data(), s.size())); }

  std::uint32_t text(const std::string& s, const Value* owner, const ByteKey& key) {
    const auto next = static_cast<std::uint32_t>(offsets_.size());
    const std::uint32_t found = strings_.findOrAdd(key, next);
    if (found != ByteTable::kNone) return found;
    const std::uint32_t index = newObject();
    if (std::memchr(s.data(), 0, s.size())) {
      fail(owner, owner && owner->isString() ? "string with a 0 byte" : "key with a 0 byte");
      return index;
    }
    const bool ascii = s.size() <= 16 ? ((key.w0 | key.w1) & 0x8080808080808080ull) == 0
                                      : std::all_of(s.begin(), s.end(), [](char c) {
                                          return (static_cast<unsigned char>(c) & 0x80) == 0;
                                        });
    if (ascii) {
      std::uint8_t* p = out_.grow(countBytes(s.size()) + s.size());
      p = putCount(p, kKindAscii, s.size());
      if (!s.empty()) std::memcpy(p, s.data(), s.size());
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

  // A large blob shared by many values is looked up by its address first,
  // so it is hashed once, not once per reference.
  static constexpr std::size_t kByAddress = 1024;

  std::uint32_t data(const Data& d) {
    const bool large = d.size() >= kByAddress;
    const auto address = reinterpret_cast<std::uintptr_t>(d.data());
    if (large) {
      const std::uint32_t found = shared_.find(address, kTagBig);
      if (found != BitsTable::kNone) return found;
    }
    std::uint32_t index = bytes_.findOrAdd(ByteKey(d.data(), d.size()), std::uint32_t(offsets_.size()));
    if (index == ByteTable::kNone) {
      index = newObject();
      std::uint8_t* p = out_.grow(countBytes(d.size()) + d.size());
      p = putCount(p, kKindData, d.size());
      if (!d.empty()) std::memcpy(p, d.data(), d.size());
    }
    if (large) shared_.findOrAdd(address, kTagBig, index);
    return index;
  }

  // Data below kByAddress, its key made already.
  std::uint32_t smallData(const Data& d, const ByteKey& key) {
    std::uint32_t index = bytes_.findOrAdd(key, std::uint32_t(offsets_.size()));
    if (index != ByteTable::kNone) return index;
    index = newObject();
    std::uint8_t* p = out_.grow(countBytes(d.size()) + d.size());
    p = putCount(p, kKindData, d.size());
    if (!d.empty()) std::memcpy(p, d.data(), d.size());
    return index;
  }

  std::uint32_t assign(const Value& v, int depth) {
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
    // a reference is known; its references are kept in one shared array,
    // in the place taken for them before its children are written.
    const std::uint32_t index = newObject();
    const std::size_t refStart = refs_.size();
    std::uint8_t kind;
    std::size_t n;
    if (const Array* a = v.asArray()) {
      kind = kKindArray;
      n = a->size();
      refs_.resize(refStart + n);
      std::size_t i = 0;
      for (const Value& item : *a) {
        const std::uint32_t child = assign(item, depth + 1);
        refs_[refStart + i++] = child;
      }
    } else {
      kind = kKindDict;
      const Dictionary& d = *v.asDictionary();
      const std::size_t entries = d.size();
      n = 2 * entries;
      refs_.resize(refStart + n);
      dictionary(d, depth, refStart, entries);
    }
    containers_.push_back(Container{index, refStart, n, kind});
    return index;
  }

  // A dictionary's entries, a few at a time: the nodes are walked and what
  // their keys and values need from memory (a table slot, a blob's bytes)
  // is asked for first, so that those reads overlap rather than come one
  // after another; then the entries are written in order. Dictionaries side
  // by side (the scenes of a list) mostly have the keys of the one before
  // at their depth, and often its texts: those are compared with it before
  // they are looked up.
  void dictionary(const Dictionary& d, int depth, std::size_t refStart, std::size_t entries) {
    std::vector<Memo>& memo = memos_[std::size_t(depth)];  // the children's depths have their own
    if (memo.size() < entries) memo.resize(entries);
    std::vector<Pending>& batch = batches_[std::size_t(depth)];
    if (batch.empty()) batch.resize(kBatch);
    auto it = d.begin();
    for (std::size_t k = 0; it != d.end();) {
      std::size_t b = 0;
      for (; b < kBatch && it != d.end(); ++b, ++it) {
        Pending& p = batch[b];
        p.key = &it->first;
        p.item = &it->second;
        p.text = p.item->asString();
        p.data = p.text ? nullptr : p.item->asData();
        if (p.data) __builtin_prefetch(p.data);
      }
      for (std::size_t i = 0; i < b; ++i) {
        Pending& p = batch[i];
        const Memo& m = memo[k + i];
        p.keyIndex = m.key && sameBytes(*m.key, *p.key) ? m.keyIndex : ByteTable::kNone;
        if (p.keyIndex == ByteTable::kNone) {
          p.keyBytes = ByteKey(p.key->data(), p.key->size());
          strings_.prefetch(p.keyBytes);
        }
        p.valueIndex = ByteTable::kNone;
        if (p.text) {
          if (m.value && sameBytes(*m.value, *p.text)) {
            p.valueIndex = m.valueIndex;
          } else {
            p.valueBytes = ByteKey(p.text->data(), p.text->size());
            strings_.prefetch(p.valueBytes);
          }
        } else if (p.data && !p.data->empty()) {
          __builtin_prefetch(p.data->data());
        }
      }
      for (std::size_t i = 0; i < b; ++i) {
        Pending& p = batch[i];
        if (p.data && p.data->size() < kByAddress) {
          p.valueBytes = ByteKey(p.data->data(), p.data->size());
          bytes_.prefetch(p.valueBytes);
        }
      }
      for (std::size_t i = 0; i < b; ++i) {
        const Pending& p = batch[i];
        if (p.data && p.data->size() < kByAddress) bytes_.prefetchRest(p.valueBytes);
      }
      for (std::size_t i = 0; i < b; ++i, ++k) {
        const Pending& p = batch[i];
        Memo& m = memo[k];
        std::uint32_t keyIndex = p.keyIndex;
        if (keyIndex == ByteTable::kNone) {
          keyIndex = text(*p.key, nullptr, p.keyBytes);
          m.key = p.key;
          m.keyIndex = keyIndex;
        }
        refs_[refStart + k] = keyIndex;
        if (failed_ && !failedAt_) failedAt_ = p.item;  // a bad key: named by its entry
        std::uint32_t child = p.valueIndex;
        if (child == ByteTable::kNone) {
          if (failed_) {
            child = 0;
          } else if (p.text) {
            child = text(*p.text, p.item, p.valueBytes);
          } else if (p.data && p.data->size() < kByAddress) {
            child = smallData(*p.data, p.valueBytes);
          } else {
            child = assign(*p.item, depth + 1);
          }
          if (p.text) {
            m.value = p.text;
            m.valueIndex = child;
          }
        }
        refs_[refStart + entries + k] = child;
      }
    }
  }

  // The containers after the scalars, then the offset table and the
  // trailer, into one buffer of the file's exact size.
  Data finish() {
    const std::uint64_t objects = offsets_.size();
    const std::size_t refSize = bytesFor(objects);
    std::uint64_t table = out_.size();
    for (const Container& c : containers_)
      table += countBytes(c.kind == kKindDict ? c.count / 2 : c.count) + c.count * refSize;
    const std::size_t offsetSize = bytesFor(table);
    Data file(table + objects * offsetSize + kTrailerBytes);
    std::memcpy(file.data(), out_.data(), out_.size());
    std::uint8_t* p = file.data() + out_.size();
    for (const Container& c : containers_) {
      offsets_[c.index] = std::uint64_t(p - file.data());
      p = putCount(p, c.kind, c.kind == kKindDict ? c.count / 2 : c.count);
      const std::uint32_t* r = refs_.data() + c.refStart;
      const std::uint32_t* end = r + c.count;
      switch (refSize) {
        case 1:
          for (; r != end; ++r) *p++ = static_cast<std::uint8_t>(*r);
          break;
        case 2:
          for (; r != end; ++r) p = putBe(p, *r, 2);
          break;
        default:
          for (; r != end; ++r) p = putBe(p, *r, 4);
          break;
      }
    }
    switch (offsetSize) {
      case 1:
        for (std::uint64_t off : offsets_) *p++ = static_cast<std::uint8_t>(off);
        break;
      case 2:
        for (std::uint64_t off : offsets_) p = putBe(p, off, 2);
        break;
      case 4:
        for (std::uint64_t off : offsets_) p = putBe(p, off, 4);
        break;
      default:
        for (std::uint64_t off : offsets_) p = putBe(p, off, 8);
        break;
    }
    std::memset(p, 0, 6);
    p += 6;
    *p++ = static_cast<std::uint8_t>(offsetSize);
    *p++ = static_cast<std::uint8_t>(refSize);
    p = putBe(p, objects, 8);
    p = putBe(p, 0, 8);  // the top object
    putBe(p, table, 8);
    return file;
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

  // What the last dictionary at a depth held at one place: its key, and
  // its value when that was a text, with their object numbers.
  struct Memo {
    const std::string* key = nullptr;
    std::uint32_t keyIndex = 0;
    std::uint32_t valueIndex = 0;
    const std::string* value = nullptr;
  };
  std::vector<std::vector<Memo>> memos_ = std::vector<std::vector<Memo>>(kMaxPlistDepth);
  // Per depth, the dictionary entries on their way (see dictionary()).
  struct Pending {
    const std::string* key;
    const Value* item;
    const std::string* text;  // the value, when a text
    const Data* data;         // the value, when data
    std::uint32_t keyIndex;   // from the memo, or kNone
    std::uint32_t valueIndex;
    ByteKey keyBytes, valueBytes;
  };
  static constexpr std::size_t kBatch = 16;
  std::vector<std::vector<Pending>> batches_ = std::vector<std::vector<Pending>>(kMaxPlistDepth);
  Out out_;
  std::vector<std::uint64_t> offsets_;   // of every object, by number
  std::vector<std::uint32_t> refs_;      // every container's references, each container's in one run
  std::vector<Container> containers_;  // in the order their bytes are written
  std::u16string units_;
  ByteTable strings_, bytes_;
  BitsTable numbers_, shared_;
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
