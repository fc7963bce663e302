#pragma once
// The console library's string: a length-prefixed text of at most 255 bytes
// (one length byte, then the characters; no terminator kept) with its own
// compare function, case-insensitive by default.
//
// VStr255 keeps its text inline; VStringRef works over a caller's buffer.
// A text never holds more than 255 characters, nor more than capacity - 2,
// so the buffer always has room for the length byte, the characters and the
// terminator that CString writes. Operations that would exceed that keep
// what fits. Positions are 1-based. Case mapping and character classes are
// ASCII: bytes 128 to 255 never change case and are neither letters, digits
// nor white space.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

// (characters A, characters B, length A, length B) -> negative, 0 or positive.
using VCompareFunction = int16_t (*)(const uint8_t* a, const uint8_t* b, int lengthA, int lengthB);

// Each character taken as a signed byte and lower-cased; the first
// difference decides, then the shorter text sorts first. -1, 0 or 1.
int16_t CompareTextNoCase(const uint8_t* a, const uint8_t* b, int lengthA, int lengthB);
// The same with unsigned bytes and no case mapping.
int16_t CompareBytes(const uint8_t* a, const uint8_t* b, int lengthA, int lengthB);

class VStr255;

class VString {
 public:
  static constexpr int kMaxLength = 255;

  virtual ~VString() = 0;

  int Length() const { return text_[0]; }
  int MaxLength() const {
    return capacity_ >= 2 ? (capacity_ - 2 < kMaxLength ? capacity_ - 2 : kMaxLength) : 0;
  }
  // The length-prefixed form and the characters.
  const uint8_t* Pascal() const { return text_; }
  const uint8_t* Chars() const { return text_ + 1; }
  std::string_view View() const { return {reinterpret_cast<const char*>(text_ + 1), size_t(text_[0])}; }
  uint16_t Capacity() const { return capacity_; }

  VCompareFunction CompareFunction() const { return compare_; }
  void SetCompareFunction(VCompareFunction compare) { compare_ = compare ? compare : CompareTextNoCase; }

  // Writes a terminator after the last character; a pointer to the first.
  const char* CString() const;
  double ToDouble() const;

  void Assign(const void* bytes, int count);
  void Assign(const uint8_t* pascal);
  void Assign(const VString& other) { Assign(other.Chars(), other.Length()); }
  void AssignCString(const char* text);
  // Characters start.. (start 0 counts as 1; empty past the end).
  void AssignSubstring(const VString& source, int start, int count);
  void AssignChar(char c);
  void AssignInt(int value);
  void AssignFourCC(int32_t code);
  int32_t FourCCValue() const;

  void Append(const void* bytes, int count);
  void Append(const VString& other) { Append(other.Chars(), other.Length()); }
  void AppendChar(char c);
  void AppendInt(int value);

  void Insert(const void* bytes, int count, int position);
  void Delete(int position, int count);
  void Replace(int position, int count, const void* bytes, int byteCount);

  // Positions are 1-based; 0 means not found.
  int Find(const void* pattern, int patternLength, int start = 1) const;
  int FindBackward(const void* pattern, int patternLength, int start) const;
  bool StartsWith(const void* text, int length) const;
  bool EndsWith(const void* text, int length) const;
  // Where this string lies in the buffer.
  int FindIn(const void* buffer, int bufferLength, int start) const;
  int FindInBackward(const void* buffer, int bufferLength, int start) const;
  // 0-based index of the first equal element at or after `first`;
  // list.size() + 1 when none.
  size_t FindInList(const std::vector<VStr255>& list, size_t first = 0) const;

  void MakeUpper();
  void MakeLower();

  // An optional "-", then decimal digits up to the first other character;
  // 0 without digits. Values beyond the int range stop at its limit.
  int ParseInt() const;
  // True when empty or all decimal digits and carriage returns.
  bool IsDigits() const;

  void CopyToCString(char* buffer, size_t size) const;
  void CopyPascal(uint8_t* buffer, size_t size) const;

  // Splits at white space (dropped): a run of letters is one token (with
  // `identifiers`, digits and "_" after the first letter continue it), a run
  // of digits is one token, any other character a token of its own.
  static std::vector<VStr255> Tokenize(std::string_view text, bool identifiers);

 protected:
  VString(uint8_t* buffer, uint16_t capacity, VCompareFunction compare)
      : text_(buffer), compare_(compare ? compare : CompareTextNoCase), capacity_(capacity) {}
  VString(const VString&) = delete;
  VString& operator=(const VString&) = delete;

  void setLength(int n) { text_[0] = static_cast<uint8_t>(n); }
  uint8_t* chars() { return text_ + 1; }

  uint8_t* text_;
  VCompareFunction compare_;
  uint16_t capacity_;
};

class VStr255 final : public VString {
 public:
  static constexpr uint16_t kCapacity = 257;

  VStr255() : VString(buffer_, kCapacity, CompareTextNoCase) { buffer_[0] = 0; }
  VStr255(const char* text) : VStr255() { AssignCString(text); }
  VStr255(const void* bytes, int count) : VStr255() { Assign(bytes, count); }
  explicit VStr255(char c) : VStr255() { AssignChar(c); }
  VStr255(const VStr255& other) : VString(buffer_, kCapacity, other.compare_) { Assign(other); }
  VStr255(const VString& other) : VString(buffer_, kCapacity, other.CompareFunction()) { Assign(other); }
  // Substring: characters from `start` (1-based, 0 counts as 1), clipped.
  VStr255(const VString& source, int start, int count = kMaxLength) : VStr255() {
    compare_ = source.CompareFunction();
    AssignSubstring(source, start, count);
  }
  explicit VStr255(int value) : VStr255() { AssignInt(value); }
  // Mode 0 scientific, 1 fixed, anything else the general form.
  VStr255(int mode, int precision, double value);
  // The node's text read as Mac OS Roman, cut at 255; empty for a null
  // node or a text that Mac OS Roman cannot hold.
  explicit VStr255(const pugi::xml_node& node);

  static VStr255 FromPascal(const uint8_t* pascal) {
    VStr255 s;
    s.Assign(pascal);
    return s;
  }
  // The int's four bytes in memory order.
  static VStr255 FromFourCC(int32_t code) {
    VStr255 s;
    s.AssignFourCC(code);
    return s;
  }

  VStr255& operator=(const VStr255& other) {
    if (this != &other) {
      compare_ = other.compare_;
      Assign(other);
    }
    return *this;
  }
  VStr255& operator=(const VString& other) {
    if (this != &other) {
      compare_ = other.CompareFunction();
      Assign(other);
    }
    return *this;
  }
  ~VStr255() override = default;

 private:
  // Left uninitialised on purpose: only the length byte matters, and every
  // constructor sets it (this string is made as a temporary everywhere).
  uint8_t buffer_[kCapacity];
};

class VStringRef final : public VString {
 public:
  // A buffer below 2 bytes (or none) leaves the string empty for good.
  VStringRef(uint8_t* buffer, uint16_t capacity) : VString(fallback_, sizeof fallback_, CompareTextNoCase) {
    Rebind(buffer, capacity);
  }
  // Copies share the buffer.
  VStringRef(const VStringRef& other) : VString(fallback_, sizeof fallback_, other.compare_) {
    if (other.text_ != other.fallback_) {
      text_ = other.text_;
      capacity_ = other.capacity_;
    }
  }
  VStringRef& operator=(const VStringRef& other) {
    compare_ = other.compare_;
    if (other.text_ == other.fallback_) {
      text_ = fallback_;
      capacity_ = sizeof fallback_;
    } else {
      text_ = other.text_;
      capacity_ = other.capacity_;
    }
    return *this;
  }
  void Rebind(uint8_t* buffer, uint16_t capacity);
  ~VStringRef() override = default;

 private:
  uint8_t fallback_[2] = {};
};

VStr255 operator+(const VString& a, const VString& b);
VStr255 operator+(const uint8_t* pascal, const VString& b);
VStr255 operator+(char c, const VString& b);
VStr255 operator+(const VString& a, char c);

// Length up to 255 (255 when longer); 0 for null.
int GetCStringLength(const char* text);
// In place, C string <-> length-prefixed (at most 255 characters); null
// stays null.
uint8_t* ConvertCToPascalString(char* buffer);
char* ConvertPascalToCString(uint8_t* buffer);
// Copies min(size, length + 1) bytes; the length byte becomes the count
// copied. A null source gives an empty destination.
void CopyPascalString(const uint8_t* source, uint8_t* destination, size_t size);
// Appends, keeping the destination at most size - 1 characters.
void AppendPascalString(uint8_t* destination, const uint8_t* source, size_t size);
// A four-character length-prefixed string of the int's bytes, and back.
void MakeFourCharString(int32_t code, uint8_t* buffer);
void ReadFourCharString(const uint8_t* buffer, int32_t* code);
