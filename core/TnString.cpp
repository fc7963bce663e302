/*
 * Keeps a terminated text in a heap buffer that each object owns alone. Changes build a new buffer
 * first and hand it to replace, which frees the old one, so a source text may lie inside the
 * object's own buffer. The length is measured from the text, while bufferLength_ counts allocated
 * bytes.
 */
#include "core/TnString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
constexpr int kFormatBufferBytes = 256;
}

TnString::TnString() {
  Reserve(1);
}

TnString::TnString(const char* text) {
  Assign(text);
}

TnString::TnString(char c) {
  Reserve(2);
  buffer_[0] = c;
}

TnString::TnString(const TnString& other) {
  Assign(other.c_str());
}

TnString::TnString(TnString&& other) noexcept : buffer_(other.buffer_), bufferLength_(other.bufferLength_) {
  // The pointer must be cleared before Reserve, which would otherwise free the buffer just handed
  // over.
  other.buffer_ = nullptr;
  other.bufferLength_ = 0;
  other.Reserve(1);
}

TnString& TnString::operator=(const TnString& other) {
  if (this != &other) Assign(other.c_str());
  return *this;
}

TnString& TnString::operator=(TnString&& other) noexcept {
  if (this != &other) {
    delete[] buffer_;
    buffer_ = other.buffer_;
    bufferLength_ = other.bufferLength_;
    other.buffer_ = nullptr;
    other.bufferLength_ = 0;
    other.Reserve(1);
  }
  return *this;
}

TnString::~TnString() {
  delete[] buffer_;
  buffer_ = nullptr;
  bufferLength_ = 0;
}

void TnString::replace(char* buffer, int length) {
  delete[] buffer_;
  buffer_ = buffer;
  bufferLength_ = length;
}

// The old text is discarded, not kept: after Reserve(100) Length is 0 and BufferLength is 100.
void TnString::Reserve(int n) {
  if (n < 1) n = 1;
  replace(new char[n](), n);
}

void TnString::Assign(const char* text) {
  if (!text || !*text) {
    Reserve(1);
    return;
  }
  // Copy before freeing: text may point into our own buffer.
  const size_t len = std::strlen(text);
  char* copy = new char[len + 1];
  std::memcpy(copy, text, len + 1);
  replace(copy, static_cast<int>(len + 1));
}

void TnString::Append(const char* text) {
  if (!text) return;
  const size_t old = static_cast<size_t>(Length());
  const size_t add = std::strlen(text);
  // Joining "ab" and "c" allocates 4 bytes, terminator included.
  char* joined = new char[old + add + 1];
  if (old) std::memcpy(joined, buffer_, old);
  std::memcpy(joined + old, text, add);
  joined[old + add] = '\0';
  replace(joined, static_cast<int>(old + add + 1));
}

int TnString::Length() const {
  return buffer_ ? static_cast<int>(std::strlen(buffer_)) : 0;
}

bool TnString::Format(const char* format, ...) {
  char text[kFormatBufferBytes] = {};
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  // The result was built in the local array, so an argument may be this object's own c_str().
  Assign(text);
  return text[0] != '\0';
}
