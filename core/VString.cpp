/*
 * Implements strings stored as a length byte followed by the characters, plus the compares they
 * use and helpers for raw buffers of the same layout. Editing methods clamp the count to the room
 * left, move the bytes and then set the length, so text that does not fit is cut silently.
 * Character positions count from 1, and the position searches answer 0 for no match. Searches
 * compare through the string's compare_ function, which decides what counts as equal. The
 * case-blind compare goes through a pointer that is switched at load time to a wider form where
 * the processor supports it.
 */
#include "core/VString.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <locale>
#include <pugixml.hpp>
#include <sstream>

#include "core/MacRomanFromUtf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

int clampCount(int count, int lo, int hi) {
  return count < lo ? lo : (count > hi ? hi : count);
}

// ASCII only: bytes 128 and up never change case.
inline int lowerSigned(uint8_t b) {
  // The signed cast makes bytes 128 and up negative, so the case-blind order puts them before all
  // ASCII characters. The block compares rely on this function for their final answer and so keep
  // the same order.
  int c = static_cast<int8_t>(b);
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}
inline bool isSpace(uint8_t c) {
  return c == ' ' || (c >= 9 && c <= 13);
}
inline bool isAlpha(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

}  // namespace

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// Lower-cases the ASCII capitals of eight bytes at once; bytes 128 and up
// stay as they are.
inline uint64_t lowerEight(uint64_t w) {
  // With the top bits cleared, no sum below can carry into the next byte: the largest is 0x7F +
  // 0x3F = 0xBE. For "M" (0x4D) the sums are 0x72 and 0x8C; only the second has its top bit set,
  // so the byte is a capital, and 0x80 >> 2 gives the 0x20 that turns it into "m".
  const uint64_t seven = w & (0x7F * kEveryByte);
  const uint64_t aboveZ = seven + (0x7F - 'Z') * kEveryByte;  // top bit: byte > 'Z'
  const uint64_t fromA = seven + (0x80 - 'A') * kEveryByte;   // top bit: byte >= 'A'
  const uint64_t capital = (fromA ^ aboveZ) & ~w & (0x80 * kEveryByte);
  return w | (capital >> 2);
}

// The rest of a case-blind compare from character i on (kept out of line,
// so the block loop above stays lean).
__attribute__((noinline)) int16_t compareNoCaseFrom(const uint8_t* a, const uint8_t* b, int i, int n,
                                                    int lengthA, int lengthB) {
  // Stops at the first block that differs once lower-cased, without moving i, so the loop below
  // finds the exact character within the next eight. memcpy allows unaligned text.
  for (; i + 8 <= n; i += 8) {
    uint64_t wa, wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    if (wa != wb && lowerEight(wa) != lowerEight(wb)) break;
  }
  for (; i < n; ++i) {
    const int ca = lowerSigned(a[i]), cb = lowerSigned(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

}  // namespace

namespace {

int16_t compareNoCaseSse2(const uint8_t* a, const uint8_t* b, int lengthA, int lengthB) {
  if (lengthA < 0) lengthA = 0;
  if (lengthB < 0) lengthB = 0;
  const int n = lengthA < lengthB ? lengthA : lengthB;
  int i = 0;
  // Blocks that agree once lower-cased are skipped whole; the first block
  // that differs names the first differing character.
#ifdef __SSE2__
  // A byte is a capital when byte + (128 - 'A') lands in the lowest 26
  // signed values; bytes 128 and up never do.
  const __m128i bias = _mm_set1_epi8(static_cast<char>(128 - 'A'));
  // The added bias wraps "A" to -128 and "Z" to -103, both below the limit of -102, while "["
  // lands on -102 and is left out.
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i caseBit = _mm_set1_epi8(0x20);
  auto lower16 = [&](const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i capital = _mm_cmplt_epi8(_mm_add_epi8(v, bias), limit);
    return _mm_or_si128(v, _mm_and_si128(capital, caseBit));
  };
  for (; i + 16 <= n; i += 16) {
    const unsigned same =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lower16(a + i), lower16(b + i))));
    if (same != 0xFFFF) {
      // Bit k of the mask is set when character k agrees, so the lowest clear bit is the first
      // difference: 0xFFF7 gives i + 3. The test above ensures a clear bit among the low 16.
      i += std::countr_zero(~same);
      return lowerSigned(a[i]) < lowerSigned(b[i]) ? -1 : 1;
    }
  }
#endif
  return compareNoCaseFrom(a, b, i, n, lengthA, lengthB);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ZELO_COMPARE_AVX2 1
// The same with 32-character blocks, on processors that have them.
__attribute__((target("avx2"))) int16_t compareNoCaseAvx2(const uint8_t* a, const uint8_t* b, int lengthA,
                                                          int lengthB) {
  if (lengthA < 0) lengthA = 0;
  if (lengthB < 0) lengthB = 0;
  const int n = lengthA < lengthB ? lengthA : lengthB;
  int i = 0;
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(128 - 'A'));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(-128 + 26));
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  for (; i + 32 <= n; i += 32) {
    // (No lambda here: it would not inherit this function's target.)
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    // AVX2 has only a signed "greater than" for bytes, so the operands are swapped compared with
    // the 16-byte form.
    const __m256i la =
        _mm256_or_si256(va, _mm256_and_si256(_mm256_cmpgt_epi8(limit, _mm256_add_epi8(va, bias)), caseBit));
    const __m256i lb =
        _mm256_or_si256(vb, _mm256_and_si256(_mm256_cmpgt_epi8(limit, _mm256_add_epi8(vb, bias)), caseBit));
    const unsigned same = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(la, lb)));
    if (same != 0xFFFFFFFFu) {
      i += std::countr_zero(~same);
      return lowerSigned(a[i]) < lowerSigned(b[i]) ? -1 : 1;
    }
  }
  return compareNoCaseFrom(a, b, i, n, lengthA, lengthB);
}
#endif

// The compare in use: the plain block form until the loader has run the
// picker below (so a call from any static initialiser is still served).
int16_t (*gCompareNoCase)(const uint8_t*, const uint8_t*, int, int) = compareNoCaseSse2;

#ifdef ZELO_COMPARE_AVX2
// The pointer above has a constant initialiser, so it is set before any code runs and no later
// initialisation undoes the choice made here.
__attribute__((constructor)) void pickCompareNoCase() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) gCompareNoCase = compareNoCaseAvx2;
}
#endif

}  // namespace

int16_t CompareTextNoCase(const uint8_t* a, const uint8_t* b, int lengthA, int lengthB) {
  return gCompareNoCase(a, b, lengthA, lengthB);
}

int16_t CompareBytes(const uint8_t* a, const uint8_t* b, int lengthA, int lengthB) {
  if (lengthA < 0) lengthA = 0;
  if (lengthB < 0) lengthB = 0;
  int n = lengthA < lengthB ? lengthA : lengthB;
  // memcmp must not get null pointers even for zero bytes, hence the test of n. It compares
  // unsigned, so bytes 128 and up sort after ASCII here, the reverse of CompareTextNoCase.
  int c = n ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (c) return c < 0 ? -1 : 1;
  return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

VString::~VString() = default;

const char* VString::CString() const {
  // Writes into the buffer although the method is const: the byte after the last character must
  // belong to the buffer. The result points into the string itself and is no copy.
  text_[1 + text_[0]] = 0;
  return reinterpret_cast<const char*>(text_ + 1);
}

double VString::ToDouble() const {
  // Stored numbers always use ".": read them in the C locale whatever the
  // program's own locale is.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  // Without the C locale this falls back to the program's own, where the decimal sign may differ.
  return cLocale ? strtod_l(CString(), nullptr, cLocale) : std::strtod(CString(), nullptr);
}

void VString::Assign(const void* bytes, int count) {
  if (!bytes) count = 0;
  count = clampCount(count, 0, MaxLength());
  // memmove, because the source may lie inside this string, as when AssignSubstring takes a part
  // of itself.
  if (count) std::memmove(chars(), bytes, static_cast<size_t>(count));
  setLength(count);
}

void VString::Assign(const uint8_t* pascal) {
  if (!pascal) {
    setLength(0);
    return;
  }
  Assign(pascal + 1, pascal[0]);
}

void VString::AssignCString(const char* text) {
  Assign(text, GetCStringLength(text));
}

void VString::AssignSubstring(const VString& source, int start, int count) {
  if (start < 1) start = 1;
  int len = source.Length();
  if (start > len || count <= 0) {
    setLength(0);
    return;
  }
  // Written as a subtraction so that a huge count cannot overflow. From "abcdef", start 3 and
  // count 10 leave 6 - 3 + 1 = 4 characters, "cdef".
  if (count > len - start + 1) count = len - start + 1;
  Assign(source.Chars() + start - 1, count);
}

void VString::AssignChar(char c) {
  Assign(&c, 1);
}

void VString::AssignInt(int value) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d", value);
  Assign(text, n);
}

void VString::AssignFourCC(int32_t code) {
  uint8_t bytes[4];
  std::memcpy(bytes, &code, 4);
  Assign(bytes, 4);
}

int32_t VString::FourCCValue() const {
  int n = Length() < 4 ? Length() : 4;
  uint8_t bytes[4] = {};
  // Short text is aligned to the end with zeros in front: "ab" becomes the bytes 0, 0, "a", "b".
  // Of longer text the first four characters count.
  std::memcpy(bytes + 4 - n, Chars(), static_cast<size_t>(n));
  int32_t code;
  std::memcpy(&code, bytes, 4);
  return code;
}

void VString::Append(const void* bytes, int count) {
  if (!bytes || count <= 0) return;
  int len = Length();
  // With room for 10 characters and 8 in use, an append of 5 adds 2.
  count = clampCount(count, 0, MaxLength() - len);
  if (count <= 0) return;
  std::memmove(chars() + len, bytes, static_cast<size_t>(count));
  setLength(len + count);
}

void VString::AppendChar(char c) {
  Append(&c, 1);
}

void VString::AppendInt(int value) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d", value);
  Append(text, n);
}

void VString::Insert(const void* bytes, int count, int position) {
  if (!bytes || count <= 0) return;
  int len = Length();
  if (position < 1) position = 1;
  if (position > len + 1) position = len + 1;
  count = clampCount(count, 0, MaxLength() - len);
  if (count <= 0) return;
  // Copy first: the bytes may lie inside this string.
  uint8_t insert[kMaxLength];
  std::memcpy(insert, bytes, static_cast<size_t>(count));
  uint8_t* at = chars() + position - 1;
  // The tail must move before the new bytes overwrite it. "abcd" with "XY" at position 3 moves
  // "cd" up by two and gives "abXYcd". When room is short the inserted text is cut, not the tail.
  std::memmove(at + count, at, static_cast<size_t>(len - position + 1));
  std::memcpy(at, insert, static_cast<size_t>(count));
  setLength(len + count);
}

void VString::Delete(int position, int count) {
  int len = Length();
  if (position > len || count <= 0) return;
  if (position < 1) position = 1;
  // Deleting 3 from position 2 of "abcdef" moves "ef" down and leaves "aef"; a count past the end
  // removes just the rest.
  if (count > len - position + 1) count = len - position + 1;
  uint8_t* at = chars() + position - 1;
  std::memmove(at, at + count, static_cast<size_t>(len - position + 1 - count));
  setLength(len - count);
}

void VString::Replace(int position, int count, const void* bytes, int byteCount) {
  uint8_t copy[kMaxLength];
  int n = clampCount(bytes ? byteCount : 0, 0, kMaxLength);
  if (n) std::memcpy(copy, bytes, static_cast<size_t>(n));
  // The replacement was copied first because this call shifts the characters it may lie among.
  // With a position past the end nothing is deleted and Insert appends.
  Delete(position, count);
  Insert(copy, n, position);
}

int VString::Find(const void* pattern, int patternLength, int start) const {
  if (!pattern || patternLength <= 0) return 0;
  if (start < 1) start = 1;
  const auto* p = static_cast<const uint8_t*>(pattern);
  // The upper bound leaves room for the whole pattern, so a pattern longer than the string never
  // enters the loop.
  for (int pos = start; pos <= Length() - patternLength + 1; ++pos)
    if (compare_(Chars() + pos - 1, p, patternLength, patternLength) == 0) return pos;
  return 0;
}

int VString::FindBackward(const void* pattern, int patternLength, int start) const {
  if (!pattern || patternLength <= 0 || patternLength > Length()) return 0;
  const auto* p = static_cast<const uint8_t*>(pattern);
  int last = Length() - patternLength + 1;
  // start is the highest position where a match may begin. For "abc" in "abcabc", start 5 is
  // lowered to 4 and finds 4, while start 3 finds 1.
  for (int pos = start < last ? start : last; pos >= 1; --pos)
    if (compare_(Chars() + pos - 1, p, patternLength, patternLength) == 0) return pos;
  return 0;
}

bool VString::StartsWith(const void* text, int length) const {
  if (!text || length < 0 || Length() < length) return false;
  return compare_(Chars(), static_cast<const uint8_t*>(text), length, length) == 0;
}

bool VString::EndsWith(const void* text, int length) const {
  if (!text || length < 0 || Length() < length) return false;
  return compare_(Chars() + Length() - length, static_cast<const uint8_t*>(text), length, length) == 0;
}

int VString::FindIn(const void* buffer, int bufferLength, int start) const {
  int len = Length();
  // Here this string is the pattern. Unlike in Find, a start below 1 finds nothing instead of
  // counting as 1.
  if (!buffer || start < 1 || len > bufferLength) return 0;
  const auto* b = static_cast<const uint8_t*>(buffer);
  for (int pos = start; pos <= bufferLength - len + 1; ++pos)
    if (compare_(b + pos - 1, Chars(), len, len) == 0) return pos;
  return 0;
}

int VString::FindInBackward(const void* buffer, int bufferLength, int start) const {
  int len = Length();
  if (!buffer || start < 1 || len > bufferLength) return 0;
  const auto* b = static_cast<const uint8_t*>(buffer);
  int last = bufferLength - len + 1;
  for (int pos = start < last ? start : last; pos >= 1; --pos)
    if (compare_(b + pos - 1, Chars(), len, len) == 0) return pos;
  return 0;
}

size_t VString::FindInList(const std::vector<VStr255>& list, size_t first) const {
  for (size_t i = first; i < list.size(); ++i)
    if (compare_(list[i].Chars(), Chars(), list[i].Length(), Length()) == 0) return i;
  // Indexes count from 0 here, so no match is reported as a value past the list: size + 1, not
  // size. Callers should test for an index below the size.
  return list.size() + 1;
}

void VString::MakeUpper() {
  for (int i = 0; i < Length(); ++i) {
    uint8_t& c = chars()[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
  }
}

void VString::MakeLower() {
  for (int i = 0; i < Length(); ++i) {
    uint8_t& c = chars()[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
  }
}

// Reads an optional "-" and then digits up to the first other character: "12ab" gives 12, and text
// without leading digits gives 0. Leading spaces and "+" are not skipped.
int VString::ParseInt() const {
  int i = 0, len = Length();
  bool negative = len > 0 && Chars()[0] == '-';
  if (negative) i = 1;
  // Accumulated as a negative number, whose range reaches INT_MIN.
  long long value = 0;
  for (; i < len && isDigit(Chars()[i]); ++i) {
    value = value * 10 - (Chars()[i] - '0');
    if (value < INT_MIN) {
      value = INT_MIN;
      break;
    }
  }
  if (negative) return static_cast<int>(value);
  // A value beyond the range is held at its limit: "2147483648" accumulates to INT_MIN, which has
  // no positive counterpart in an int, and gives INT_MAX.
  return value < -INT_MAX ? INT_MAX : static_cast<int>(-value);
}

bool VString::IsDigits() const {
  // Carriage returns (13) pass as digits do, and an empty string answers true.
  for (int i = 0; i < Length(); ++i)
    if (!isDigit(Chars()[i]) && Chars()[i] != 13) return false;
  return true;
}

void VString::CopyToCString(char* buffer, size_t size) const {
  if (!buffer || size == 0) return;
  size_t n = static_cast<size_t>(Length()) < size - 1 ? static_cast<size_t>(Length()) : size - 1;
  std::memcpy(buffer, Chars(), n);
  buffer[n] = 0;
}

void VString::CopyPascal(uint8_t* buffer, size_t size) const {
  CopyPascalString(text_, buffer, size);
}

// Splits text into words, digit runs and single other characters, dropping white space. "Ch12 a_1"
// gives "Ch12" and "a_1" with identifiers set, otherwise "Ch", "12", "a", "_" and "1".
std::vector<VStr255> VString::Tokenize(std::string_view text, bool identifiers) {
  std::vector<VStr255> tokens;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0, n = text.size();
  while (i < n) {
    uint8_t c = p[i];
    size_t start = i;
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (isAlpha(c)) {
      ++i;
      while (i < n && (isAlpha(p[i]) || (identifiers && (isDigit(p[i]) || p[i] == '_')))) ++i;
    } else if (isDigit(c)) {
      while (i < n && isDigit(p[i])) ++i;
    } else {
      ++i;
    }
    tokens.emplace_back(p + start, static_cast<int>(i - start));
  }
  return tokens;
}

VStr255::VStr255(int mode, int precision, double value) : VStr255() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(precision);
  // For other modes the stream's general format stays, where precision counts significant digits:
  // 3.14159 at precision 2 gives "3.14e+00" for mode 0, "3.14" for mode 1 and "3.1" otherwise.
  if (mode == 0)
    out << std::scientific;
  else if (mode == 1)
    out << std::fixed;
  out << value;
  const std::string s = out.str();
  Assign(s.data(), static_cast<int>(s.size()));
}

VStr255::VStr255(const pugi::xml_node& node) : VStr255() {
  if (!node) return;
  // Text and CDATA nodes hold their characters directly; for an element, text() looks up its text
  // content. If the conversion below fails, the string stays empty.
  const char* text = (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
                         ? node.value()
                         : node.text().get();
  auto roman = Utf8ToMacRoman(text ? text : "");
  if (roman) Assign(roman->data(), static_cast<int>(roman->size()));
}

void VStringRef::Rebind(uint8_t* buffer, uint16_t capacity) {
  // Two bytes are the least that hold a length byte and the terminator CString writes. Anything
  // smaller switches to the emptied internal buffer, so text_ remains usable.
  if (!buffer || capacity < 2) {
    text_ = fallback_;
    capacity_ = sizeof fallback_;
    fallback_[0] = 0;
    return;
  }
  // The buffer is used in place, not copied, so it must outlive this binding.
  text_ = buffer;
  capacity_ = capacity;
  // A buffer handed over holding more than fits is cut to what fits.
  if (text_[0] > MaxLength()) setLength(MaxLength());
}

VStr255 operator+(const VString& a, const VString& b) {
  // The sum is a VStr255, so whatever Append finds no room for is lost.
  VStr255 r(a);
  r.Append(b);
  return r;
}

VStr255 operator+(const uint8_t* pascal, const VString& b) {
  VStr255 r = VStr255::FromPascal(pascal);
  r.Append(b);
  return r;
}

VStr255 operator+(char c, const VString& b) {
  VStr255 r(c);
  r.Append(b);
  return r;
}

VStr255 operator+(const VString& a, char c) {
  VStr255 r(a);
  r.AppendChar(c);
  return r;
}

int GetCStringLength(const char* text) {
  if (!text) return 0;
  return static_cast<int>(strnlen(text, VString::kMaxLength));
}

uint8_t* ConvertCToPascalString(char* buffer) {
  if (!buffer) return nullptr;
  int n = GetCStringLength(buffer);
  // The characters move up before the length is written over the first one. The length byte takes
  // the room of the old terminator, so "abc" still needs four bytes.
  std::memmove(buffer + 1, buffer, static_cast<size_t>(n));
  auto* p = reinterpret_cast<uint8_t*>(buffer);
  p[0] = static_cast<uint8_t>(n);
  return p;
}

char* ConvertPascalToCString(uint8_t* buffer) {
  if (!buffer) return nullptr;
  // The length must be read before the move overwrites it.
  int n = buffer[0];
  std::memmove(buffer, buffer + 1, static_cast<size_t>(n));
  buffer[n] = 0;
  return reinterpret_cast<char*>(buffer);
}

void CopyPascalString(const uint8_t* source, uint8_t* destination, size_t size) {
  if (!destination || size == 0) return;
  if (!source) {
    destination[0] = 0;
    return;
  }
  size_t n = static_cast<size_t>(source[0]) + 1 < size ? static_cast<size_t>(source[0]) + 1 : size;
  std::memmove(destination, source, n);
  // The copied length byte may count characters that were cut. A source of 10 with size 6 copies 6
  // bytes, so the length becomes 5.
  destination[0] = static_cast<uint8_t>(n - 1);
}

void AppendPascalString(uint8_t* destination, const uint8_t* source, size_t size) {
  if (!destination || !source || size == 0) return;
  // One byte of size goes to the length. With size 10, 6 characters present and 5 to add, the
  // limit is 9 and 3 are added.
  size_t limit = size - 1 < static_cast<size_t>(VString::kMaxLength) ? size - 1 : VString::kMaxLength;
  size_t len = destination[0];
  if (len >= limit) return;
  size_t n = source[0];
  if (n > limit - len) n = limit - len;
  std::memmove(destination + 1 + len, source + 1, n);
  destination[0] = static_cast<uint8_t>(len + n);
}

void MakeFourCharString(int32_t code, uint8_t* buffer) {
  if (!buffer) return;
  // The buffer needs five bytes; the code's bytes follow in memory order, as in AssignFourCC.
  buffer[0] = 4;
  std::memcpy(buffer + 1, &code, 4);
}

void ReadFourCharString(const uint8_t* buffer, int32_t* code) {
  if (!buffer || !code) return;
  // The length byte is not consulted, so the buffer must hold four characters, whereas FourCCValue
  // pads shorter text.
  std::memcpy(code, buffer + 1, 4);
}
