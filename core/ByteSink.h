#pragma once
// The small output-stream face that core records write themselves through.
// The console library's buffer stream implements it; core never sees the
// stream itself.

#include <cstddef>
#include <cstdint>

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Appends the bytes as they are.
  virtual void WriteBytes(const void* bytes, size_t count) = 0;

  // Appends one 16-bit word: in machine order (little-endian), or
  // byte-swapped (big-endian) when the stream's swap flag is set.
  virtual void WriteWord(uint16_t word) = 0;
};
