/*
 * Appends to and reads from flat byte buffers with 32-bit lengths, optionally swapping the byte
 * order of 16- and 32-bit values. The writer's appends end in Write, which grows an owned buffer
 * and refuses to grow a borrowed one; a failure sticks, so a caller can chain writes and check
 * once. The readers clamp at the end of their data and yield zeros there instead of failing. A
 * separate cursor walks small blocks with 16-bit sizes, and a free function appends
 * variable-length integers to a string.
 */
#include "console/BufferStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint16_t swap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}
uint32_t swap32(uint32_t v) {
  return __builtin_bswap32(v);
}

constexpr uint32_t kBlobHeaderBytes = 24;
constexpr uint16_t kBlobVersionUnset = 255;

}  // namespace

// ---- VOBufferStream ----

VOBufferStream::VOBufferStream(uint32_t initialCapacity) : initialCapacity_(initialCapacity) {
  // At least one byte is requested because malloc(0) may return null, which would look like a
  // failed allocation.
  data_ = static_cast<uint8_t*>(std::malloc(initialCapacity ? initialCapacity : 1));
  if (data_) {
    capacity_ = initialCapacity;
    owned_ = 1;
  } else {
    failed_ = 1;
  }
}

VOBufferStream::VOBufferStream(void* buffer, uint32_t capacity)
    : data_(static_cast<uint8_t*>(buffer)), capacity_(buffer ? capacity : 0), initialCapacity_(capacity) {}

VOBufferStream::~VOBufferStream() {
  if (owned_) std::free(data_);
}

// Hands the block to the caller, who must release it with std::free. The stream is left without
// storage, so later writes fail; a borrowed buffer yields null and leaves the stream unchanged.
uint8_t* VOBufferStream::Detach() {
  if (!owned_) return nullptr;
  uint8_t* out = data_;
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  failed_ = 0;
  owned_ = 0;
  return out;
}

void VOBufferStream::Reset() {
  length_ = 0;
  failed_ = 0;
}

void VOBufferStream::SetLength(uint32_t n) {
  length_ = std::min(n, capacity_);
  failed_ = n >= capacity_ ? 1 : 0;
}

VOBufferStream& VOBufferStream::Write(const void* bytes, uint32_t n) {
  if (failed_) return *this;
  // Summed in 64 bits, so a length near the 32-bit limit cannot wrap and pass the capacity test.
  const uint64_t needed = uint64_t{length_} + n;
  if (needed <= capacity_ && data_) {
    if (n) std::memcpy(data_ + length_, bytes, n);
    length_ += n;
    return *this;
  }
  if (!owned_) {
    failed_ = 1;
    return *this;
  }
  // Grow to three times the size, or by n when n is larger.
  const uint64_t grown = uint64_t{capacity_} + std::max<uint64_t>(uint64_t{2} * capacity_, n);
  // With capacity 100 and length 90, writing 20 bytes grows to 300, while writing 500 grows to
  // 600. Since length never exceeds capacity, either size holds the old bytes plus n. The old
  // block is freed only after the copy, so a failed allocation leaves the earlier contents intact.
  uint8_t* bigger = grown <= UINT32_MAX ? static_cast<uint8_t*>(std::malloc(grown)) : nullptr;
  if (!bigger) {
    failed_ = 1;
    if (throwOnFail_) throw kBufferStreamAllocFailed;
    return *this;
  }
  if (length_) std::memcpy(bigger, data_, length_);
  std::free(data_);
  data_ = bigger;
  capacity_ = static_cast<uint32_t>(grown);
  if (n) std::memcpy(data_ + length_, bytes, n);
  length_ += n;
  return *this;
}

// Patches bytes in place, bounded by capacity rather than length. The length does not move, and a
// range that does not fit is dropped whole without setting failed_.
void VOBufferStream::WriteAt(const void* bytes, uint32_t n, uint32_t offset) {
  if (!data_ || uint64_t{offset} + n > capacity_) return;
  if (n) std::memcpy(data_ + offset, bytes, n);
}

void VOBufferStream::Erase(uint32_t count, uint32_t offset) {
  if (!data_ || uint64_t{offset} + count > length_) return;
  // The ranges may overlap, hence memmove. With length 10, erasing 3 bytes at offset 2 moves the 5
  // bytes from offset 5 down and leaves length 7.
  std::memmove(data_ + offset, data_ + offset + count, length_ - offset - count);
  length_ -= count;
}

void VOBufferStream::PutInt32At(uint32_t value, uint32_t offset) {
  if (swap_) value = swap32(value);
  WriteAt(&value, 4, offset);
}

void VOBufferStream::PutInt16At(uint16_t value, uint32_t offset) {
  if (swap_) value = swap16(value);
  WriteAt(&value, 2, offset);
}

void VOBufferStream::PutByteAt(uint8_t value, uint32_t offset) {
  if (data_ && offset < capacity_) data_[offset] = value;
}

void VOBufferStream::WriteBlobHeader(uint16_t blobClass, uint16_t subId, uint16_t version, uint32_t index) {
  // Starts zeroed, so the bytes between the fields set below go out as zeros. Building it here
  // makes the header a single Write, appended whole or not at all.
  uint8_t header[kBlobHeaderBytes] = {};
  auto put16 = [&](size_t at, uint16_t v) {
    if (swap_) v = swap16(v);
    std::memcpy(header + at, &v, 2);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    if (swap_) v = swap32(v);
    std::memcpy(header + at, &v, 4);
  };
  put16(2, blobClass);
  put16(4, subId);
  // A version of 0 is stored as 255, so a reader never finds 0 in this field.
  put16(12, version ? version : kBlobVersionUnset);
  put32(16, index);
  Write(header, kBlobHeaderBytes);
}

void VOBufferStream::WriteDecimal(int32_t value) {
  // The longest result, -2147483648, takes 11 characters plus the terminator. The terminator is
  // not written to the stream.
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", value);
  Write(text, static_cast<uint32_t>(n));
}

void VOBufferStream::WriteCString(const char* text) {
  if (text) Write(text, static_cast<uint32_t>(std::strlen(text)));
}

void VOBufferStream::WriteBytes(const void* bytes, size_t count) {
  // Checked before the cast, which would otherwise cut the count to its low 32 bits and write too
  // little.
  if (count > UINT32_MAX) {
    failed_ = 1;
    return;
  }
  Write(bytes, static_cast<uint32_t>(count));
}

void VOBufferStream::WriteWord(uint16_t word) {
  if (swap_) word = swap16(word);
  Write(&word, 2);
}

// ---- VIBufferStream ----

VIBufferStream::VIBufferStream(const void* data, uint32_t size)
    : size_(data ? size : 0), data_(static_cast<const uint8_t*>(data)), atEnd_(size_ == 0 ? 1 : 0) {}

VIBufferStream::~VIBufferStream() {
  if (owned_) std::free(const_cast<uint8_t*>(data_));
}

void VIBufferStream::Seek(uint32_t n) {
  position_ = std::min(n, size_);
  atEnd_ = n >= size_ ? 1 : 0;
}

// Consumes n bytes and returns the position from before the move. A null destination only skips.
// With 3 bytes left, reading 8 copies 3 and zeroes the other 5, so the destination is always fully
// set. The end flag rises once the last byte is consumed, not on the next read.
const uint8_t* VIBufferStream::Read(void* destination, uint32_t n) {
  const uint8_t* before = Current();
  if (!destination) {
    position_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{position_} + n, size_));
    if (position_ == size_) atEnd_ = 1;
    return before;
  }
  auto* out = static_cast<uint8_t*>(destination);
  const uint32_t available = std::min(n, size_ - position_);
  if (available) std::memcpy(out, data_ + position_, available);
  position_ += available;
  if (position_ == size_) atEnd_ = 1;
  if (available < n) std::memset(out + available, 0, n - available);
  return before;
}

uint8_t VIBufferStream::PeekByte() const {
  return position_ < size_ ? data_[position_] : 0;
}

uint16_t VIBufferStream::PeekInt16() const {
  // A short remainder gives 0, the same as a stored zero; callers that must tell them apart need
  // to check Remaining() first.
  if (Remaining() < 2) return 0;
  uint16_t v;
  std::memcpy(&v, data_ + position_, 2);
  return swap_ ? swap16(v) : v;
}

uint32_t VIBufferStream::PeekInt32() const {
  if (Remaining() < 4) return 0;
  uint32_t v;
  std::memcpy(&v, data_ + position_, 4);
  return swap_ ? swap32(v) : v;
}

uint32_t VIBufferStream::PeekInt32At(uint32_t offset) const {
  if (uint64_t{position_} + offset + 4 > size_) return 0;
  uint32_t v;
  std::memcpy(&v, data_ + position_ + offset, 4);
  return swap_ ? swap32(v) : v;
}

// Returns a one-based distance from the position, leaving 0 for not found. In 41 42 43 (hex),
// searching for 42 gives 2, the count to skip to land just past the match.
uint32_t VIBufferStream::FindByte(uint8_t b) const {
  if (atEnd_ || position_ >= size_) return 0;
  const void* hit = std::memchr(data_ + position_, b, size_ - position_);
  if (!hit) return 0;
  return static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - (data_ + position_)) + 1;
}

uint32_t VIBufferStream::FindInt16(uint16_t v) const {
  // Steps in pairs from the current position, so a match at an odd distance is not seen. Words are
  // compared as stored, without swap_; the result counts bytes through the end of the match.
  for (uint32_t at = position_; size_ - at >= 2 && at < size_; at += 2) {
    uint16_t w;
    std::memcpy(&w, data_ + at, 2);
    if (w == v) return at - position_ + 2;
  }
  return 0;
}

// ---- VByteCursor ----

VByteCursor::VByteCursor(uint16_t size)
    : size(size), owned(1), swap(1), capacity_(size_t{size} + kSlackBytes) {
  block = static_cast<uint8_t*>(std::calloc(capacity_, 1));
  if (!block) {
    owned = 0;
    capacity_ = 0;
  }
  cursor = block;
}

VByteCursor::VByteCursor(uint8_t* block, uint16_t size, bool swap)
    : size(size), block(block), cursor(block), swap(swap ? 1 : 0), capacity_(block ? size : 0) {}

VByteCursor::~VByteCursor() {
  if (owned) std::free(block);
}

void VByteCursor::Wrap(uint8_t* newBlock, uint16_t newSize) {
  if (owned) std::free(block);
  owned = 0;
  block = newBlock;
  cursor = newBlock;
  size = newSize;
  capacity_ = newBlock ? newSize : 0;
  overflow = 0;
}

// Measures to the capacity, which for an allocated block includes the slack beyond size. A cursor
// outside the block counts as nothing left, which stops the reads and Skip.
size_t VByteCursor::BytesLeft() const {
  if (!block || cursor < block || cursor > block + capacity_) return 0;
  return static_cast<size_t>(block + capacity_ - cursor);
}

uint8_t VByteCursor::ReadByte() {
  if (BytesLeft() < 1) return 0;
  return *cursor++;
}

uint16_t VByteCursor::ReadWord() {
  // With a single byte left the cursor stays put, so that byte can still be read by ReadByte.
  if (BytesLeft() < 2) return 0;
  uint16_t v;
  std::memcpy(&v, cursor, 2);
  cursor += 2;
  return swap ? swap16(v) : v;
}

bool VByteCursor::Skip(size_t n) {
  if (BytesLeft() < n) return false;
  cursor += n;
  return true;
}

void AppendVarint32(std::string& text, uint32_t value) {
  // Seven bits per byte, lowest first, with the top bit marking that more follow: 300 becomes AC
  // 02 (hex). Zero still takes one byte, and the largest value takes five.
  while (value >= 0x80) {
    text.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  text.push_back(static_cast<char>(value));
}
