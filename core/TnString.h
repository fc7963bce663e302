#pragma once
// A small owned C string: a heap buffer that always holds a terminated text
// (titles and texts of the overlay windows and a few render and show objects).
#include <cstdint>

class TnString {
 public:
  TnString();                  // the empty text in a 1-byte buffer
  TnString(const char* text);  // NOLINT: a C string converts
  explicit TnString(char c);   // a 2-byte buffer holding c
  TnString(const TnString& other);
  TnString(TnString&& other) noexcept;
  TnString& operator=(const TnString& other);
  TnString& operator=(TnString&& other) noexcept;
  ~TnString();

  // Replaces the buffer with n zero bytes (never fewer than one, so the
  // buffer always holds a terminated text).
  void Reserve(int n);
  // Copies text; null or empty gives the empty text.
  void Assign(const char* text);
  // Appends text; nothing for null.
  void Append(const char* text);
  int Length() const;
  // Formats at most 255 characters and assigns them; true when not empty.
  bool Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const char* c_str() const { return buffer_ ? buffer_ : ""; }
  int BufferLength() const { return bufferLength_; }

 private:
  void replace(char* buffer, int length);

  char* buffer_ = nullptr;
  int32_t bufferLength_ = 0;
};
