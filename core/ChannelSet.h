#pragma once
// Fixed-size bit sets of channels: the 512 channels of one DMX universe and
// the 2000 channels of a console. Channel index i (0-based, channel number
// i + 1) is bit 7 - i % 8 of byte i / 8, so the first channel is the top bit
// of the first byte; the bytes are the stored form.
//
// Every operation that takes an index checks it; a bad index is reported to
// the console log (the first 100 per class, then once that reports stop) and
// the operation does nothing (a test reads false, a search answers -1).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>

namespace channel_set_detail {

// Reports a bad index of one set class (counter shared by the class).
void ReportBadIndex(bool dmx, long index);
void ResetBadIndexReports(bool dmx);
int BadIndexReports(bool dmx);

inline uint64_t loadBig(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}
inline void storeBig(uint8_t* p, uint64_t w) {
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof w);
}

}  // namespace channel_set_detail

template <class Derived, int kChannelCount, int kByteCount, bool kDmx>
class ChannelBitSet {
  static_assert(kByteCount % 8 == 0 && kByteCount * 8 >= kChannelCount);

 public:
  static constexpr int kChannels = kChannelCount;
  static constexpr int kBytes = kByteCount;

  ChannelBitSet() { Clear(); }

  void Clear() { std::memset(bytes_, 0, sizeof bytes_); }
  void SetAll() {
    std::memset(bytes_, 0xFF, kChannels / 8);
    if constexpr (kChannels % 8) bytes_[kChannels / 8] = static_cast<uint8_t>(0xFF00 >> (kChannels % 8));
  }

  bool Test(int i) const {
    if (!checked(i)) return false;
    return bytes_[i >> 3] & (0x80 >> (i & 7));
  }
  void Set(int i, bool on = true) {
    if (!checked(i)) return;
    if (on)
      bytes_[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
    else
      bytes_[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
  }
  void ClearChannel(int i) { Set(i, false); }
  void Toggle(int i) {
    if (!checked(i)) return;
    bytes_[i >> 3] ^= static_cast<uint8_t>(0x80 >> (i & 7));
  }

  // Every channel between a and b inclusive, in either order.
  void SetRange(int a, int b, bool on) {
    int lo = a < b ? a : b, hi = a < b ? b : a;
    if (!checked(lo) || !checked(hi)) return;
    for (int i = lo; i <= hi; ++i) setBit(i, on);
  }
  void ClearRange(int a, int b) { SetRange(a, b, false); }
  void ToggleRange(int first, int last) {
    if (!checked(first) || !checked(last)) return;
    if (first > last) {
      channel_set_detail::ReportBadIndex(kDmx, first);
      return;
    }
    for (int i = first; i <= last; ++i) bytes_[i >> 3] ^= static_cast<uint8_t>(0x80 >> (i & 7));
  }
  // Channels a to b (either order) take their values from the other set.
  void CopyRange(const Derived& other, int a, int b) {
    int lo = a < b ? a : b, hi = a < b ? b : a;
    if (!checked(lo) || !checked(hi)) return;
    for (int i = lo; i <= hi; ++i) setBit(i, other.testBit(i));
  }
  bool AnyInRange(int first, int last) const {
    if (!checked(first) || !checked(last)) return false;
    if (first > last) {
      channel_set_detail::ReportBadIndex(kDmx, first);
      return false;
    }
    int n = nextAfter(first - 1);
    return n >= 0 && n <= last;
  }

  bool IsEmpty() const {
    for (int w = 0; w < kWords; ++w)
      if (word(w)) return false;
    return true;
  }
  int FirstChannel() const { return nextAfter(-1); }
  // Lowest set index above `after`, -1 when none.
  int NextChannel(int after) const {
    if (after < 0) {
      channel_set_detail::ReportBadIndex(kDmx, after);
      return -1;
    }
    return nextAfter(after);
  }
  int LastChannel() const {
    for (int w = kWords - 1; w >= 0; --w) {
      uint64_t v = channel_set_detail::loadBig(bytes_ + w * 8);
      if (v) return w * 64 + 63 - std::countr_zero(v);
    }
    return -1;
  }
  // Highest set index below `before`, -1 when none.
  int PreviousChannel(int before) const {
    if (before < 0) {
      channel_set_detail::ReportBadIndex(kDmx, before);
      return -1;
    }
    if (before > kChannels || before == 0) return -1;
    int i = before - 1;
    int w = i >> 6;
    uint64_t v = channel_set_detail::loadBig(bytes_ + w * 8) & (~uint64_t{0} << (63 - (i & 63)));
    for (;;) {
      if (v) return w * 64 + 63 - std::countr_zero(v);
      if (--w < 0) return -1;
      v = channel_set_detail::loadBig(bytes_ + w * 8);
    }
  }
  int Count() const {
    int n = 0;
    for (int w = 0; w < kWords; ++w) n += std::popcount(word(w));
    return n;
  }

  Derived& operator&=(const Derived& o) {
    for (int b = 0; b < kBytes; ++b) bytes_[b] &= o.bytes_[b];
    return self();
  }
  Derived& operator|=(const Derived& o) {
    for (int b = 0; b < kBytes; ++b) bytes_[b] |= o.bytes_[b];
    return self();
  }
  Derived& operator^=(const Derived& o) {
    for (int b = 0; b < kBytes; ++b) bytes_[b] ^= o.bytes_[b];
    return self();
  }
  Derived& Subtract(const Derived& o) {
    for (int b = 0; b < kBytes; ++b) bytes_[b] &= static_cast<uint8_t>(~o.bytes_[b]);
    return self();
  }
  friend Derived operator&(Derived a, const Derived& b) { return a &= b; }
  friend Derived operator|(Derived a, const Derived& b) { return a |= b; }
  friend Derived operator^(Derived a, const Derived& b) { return a ^= b; }
  Derived AndNot(const Derived& o) const {
    Derived r = self();
    return r.Subtract(o);
  }
  Derived operator~() const {
    Derived r = self();
    r.Invert();
    return r;
  }
  void Invert() {
    for (int b = 0; b < kBytes; ++b) bytes_[b] = static_cast<uint8_t>(~bytes_[b]);
    clearBeyondRange();
  }

  friend bool operator==(const Derived& a, const Derived& b) {
    return std::memcmp(a.bytes_, b.bytes_, kBytes) == 0;
  }

  // Channel i moves to i + n; channels moved past the end are dropped.
  Derived operator<<(int n) const {
    Derived r = self();
    return r <<= n;
  }
  // Channel i + n moves to i.
  Derived operator>>(int n) const {
    Derived r = self();
    return r >>= n;
  }
  Derived& operator<<=(int n) {
    if (n <= 0) return self();
    if (n >= kChannels) {
      Clear();
      return self();
    }
    const int byteShift = n >> 3, bitShift = n & 7;
    for (int j = kBytes - 1; j >= 0; --j) {
      int src = j - byteShift;
      unsigned v = src >= 0 ? bytes_[src] >> bitShift : 0;
      if (bitShift && src - 1 >= 0) v |= bytes_[src - 1] << (8 - bitShift);
      bytes_[j] = static_cast<uint8_t>(v);
    }
    clearBeyondRange();
    return self();
  }
  Derived& operator>>=(int n) {
    if (n <= 0) return self();
    if (n >= kChannels) {
      Clear();
      return self();
    }
    const int byteShift = n >> 3, bitShift = n & 7;
    for (int j = 0; j < kBytes; ++j) {
      int src = j + byteShift;
      unsigned v = src < kBytes ? (bytes_[src] << bitShift) & 0xFF : 0;
      if (bitShift && src + 1 < kBytes) v |= bytes_[src + 1] >> (8 - bitShift);
      bytes_[j] = static_cast<uint8_t>(v);
    }
    return self();
  }

  // Run-length form: alternating counts of clear and set channels from
  // channel 0 up to the last set one, runs above 255 split by a 0 count of
  // the other kind. Answers the bytes written, or -1 when they would not
  // leave at least two bytes of the buffer free (nothing is written past
  // `size`).
  int PackRuns(uint8_t* out, int size) const {
    int last = LastChannel();
    if (last < 0) return 0;
    int n = 0;
    auto put = [&](int count) {
      while (count > 255) {
        if (n + 2 >= size - 1) return false;
        out[n++] = 255;
        out[n++] = 0;
        count -= 255;
      }
      if (n + 1 >= size - 1) return false;
      out[n++] = static_cast<uint8_t>(count);
      return true;
    };
    int i = 0;
    bool on = false;
    while (i <= last) {
      int j = i;
      while (j <= last && testBit(j) == on) ++j;
      if (!put(j - i)) return -1;
      i = j;
      on = !on;
    }
    return n;
  }
  // Rebuilds the set from the run-length form; counts running past the
  // last channel are reported once and ignored.
  void UnpackRuns(const uint8_t* runs, int count) {
    Clear();
    int i = 0;
    bool on = false;
    for (int k = 0; k < count; ++k, on = !on) {
      int n = runs[k];
      if (i + n > kChannels) {
        channel_set_detail::ReportBadIndex(kDmx, kChannels);
        n = kChannels - i;
        if (on)
          for (int c = i; c < i + n; ++c) setBit(c, true);
        return;
      }
      if (on)
        for (int c = i; c < i + n; ++c) setBit(c, true);
      i += n;
    }
  }

  const uint8_t* Bytes() const { return bytes_; }
  uint8_t* Bytes() { return bytes_; }

  // The class's bad-index report counter (process-wide).
  static int BadIndexReports() { return channel_set_detail::BadIndexReports(kDmx); }
  static void ResetBadIndexReports() { channel_set_detail::ResetBadIndexReports(kDmx); }

 private:
  static constexpr int kWords = kBytes / 8;

  // Lowest set index above `after` (-1 allowed), unchecked.
  int nextAfter(int after) const {
    int i = after + 1;
    if (i >= kChannels) return -1;
    int w = i >> 6;
    uint64_t v = channel_set_detail::loadBig(bytes_ + w * 8) & (~uint64_t{0} >> (i & 63));
    for (;;) {
      if (v) return w * 64 + std::countl_zero(v);
      if (++w >= kWords) return -1;
      v = channel_set_detail::loadBig(bytes_ + w * 8);
    }
  }

  static bool checked(long i) {
    if (i >= 0 && i < kChannels) return true;
    channel_set_detail::ReportBadIndex(kDmx, i);
    return false;
  }
  bool testBit(int i) const { return bytes_[i >> 3] & (0x80 >> (i & 7)); }
  void setBit(int i, bool on) {
    if (on)
      bytes_[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
    else
      bytes_[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
  }
  uint64_t word(int w) const {
    uint64_t v;
    std::memcpy(&v, bytes_ + w * 8, sizeof v);
    return v;
  }
  void clearBeyondRange() {
    if constexpr (kChannels % 8) bytes_[kChannels / 8] &= static_cast<uint8_t>(0xFF00 >> (kChannels % 8));
    constexpr int firstFree = (kChannels + 7) / 8;
    if constexpr (firstFree < kBytes) std::memset(bytes_ + firstFree, 0, kBytes - firstFree);
  }
  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }

  template <class, int, int, bool>
  friend class ChannelBitSet;

 protected:
  alignas(8) uint8_t bytes_[kBytes];
};

// The 512 channels of one DMX universe (64 bytes).
class DmxChannelSet final : public ChannelBitSet<DmxChannelSet, 512, 64, true> {};
static_assert(sizeof(DmxChannelSet) == 64);

// The 2000 channels of a console (256 bytes; bytes 250 to 255 stay 0).
class ConsoleChannelSet final : public ChannelBitSet<ConsoleChannelSet, 2000, 256, false> {};
static_assert(sizeof(ConsoleChannelSet) == 256);

// "1-3, 5, 10-12", wrapping long sets onto lines indented by nine spaces;
// "Empty" for an empty set.
std::ostream& operator<<(std::ostream& out, const DmxChannelSet& set);
std::ostream& operator<<(std::ostream& out, const ConsoleChannelSet& set);
