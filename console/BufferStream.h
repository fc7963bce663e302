#pragma once
// Byte-buffer streams of the console library: an output stream that appends
// to a buffer (growing it when it owns it), an input stream that reads a
// buffer with a position, a plain byte block with a read cursor, and a
// base-128 integer encoder. All of it runs on the caller's thread, unlocked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/RefCount.h"
#include "core/ByteSink.h"

// Byte-order flag shared by both streams: when set, the typed 16-, 32- and
// 64-bit operations byte-swap, so the buffer holds those numbers big-endian.
// Raw byte writes and reads are never swapped.
class VBufferStream : public RefCount {
 public:
  bool Swap() const { return swap_ != 0; }
  void SetSwap(bool swap) { swap_ = swap ? 1 : 0; }

 protected:
  ~VBufferStream() override = default;
  uint8_t swap_ = 0;
};

// Thrown (as an int) by a growable stream whose allocation fails while
// throwOnFail is set.
constexpr int kBufferStreamAllocFailed = 1001;

// Also core's byte sink, so core records can write themselves into it.
class VOBufferStream : public VBufferStream, public ByteSink {
 public:
  // An owned buffer of `initialCapacity` bytes that grows as needed.
  explicit VOBufferStream(uint32_t initialCapacity);
  // The caller's fixed buffer: a write that does not fit only sets Failed.
  VOBufferStream(void* buffer, uint32_t capacity);
  ~VOBufferStream() override;

  virtual uint8_t* Data() const { return data_; }
  virtual uint8_t* End() const { return data_ ? data_ + length_ : nullptr; }
  // Hands an owned buffer to the caller (to free with std::free) and leaves
  // the stream without one, so later writes fail. Null when not owned.
  virtual uint8_t* Detach();
  virtual void Reset();
  virtual bool Failed() const { return failed_ != 0; }
  virtual uint32_t Length() const { return length_; }
  // Length = min(n, capacity); Failed is set exactly when n >= capacity.
  virtual void SetLength(uint32_t n);
  virtual bool HasRoom(uint32_t n) const { return uint64_t{length_} + n <= capacity_; }
  // Appends n bytes. Nothing is written once Failed is set; a fixed buffer
  // that cannot hold all n bytes writes none of them.
  virtual VOBufferStream& Write(const void* bytes, uint32_t n);
  // Copies n bytes to offset when they fit the capacity; never grows and
  // never changes Length.
  virtual void WriteAt(const void* bytes, uint32_t n, uint32_t offset);
  // Removes count bytes at offset when offset + count <= Length.
  virtual void Erase(uint32_t count, uint32_t offset);
  virtual void PutInt32At(uint32_t value, uint32_t offset);
  virtual void PutInt16At(uint16_t value, uint32_t offset);
  virtual void PutByteAt(uint8_t value, uint32_t offset);
  // Appends a 24-byte blob header: class, sub ID, version (255 for 0) and
  // index filled in, checksum, sequence, time, console and total size 0.
  virtual void WriteBlobHeader(uint16_t blobClass, uint16_t subId, uint16_t version, uint32_t index);
  // Appends "%d" of the value, without terminator.
  virtual void WriteDecimal(int32_t value);
  // Appends the bytes of a C string without its terminator; null writes nothing.
  virtual void WriteCString(const char* text);

  // The byte sink: Write, and one 16-bit word byte-swapped when Swap is set.
  void WriteBytes(const void* bytes, size_t count) override;
  void WriteWord(uint16_t word) override;

  uint32_t Capacity() const { return capacity_; }
  void SetThrowOnFail(bool on) { throwOnFail_ = on ? 1 : 0; }

 private:
  uint32_t length_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t initialCapacity_ = 0;
  uint8_t failed_ = 0;
  uint8_t owned_ = 0;
  uint8_t throwOnFail_ = 0;
};

class VIBufferStream : public VBufferStream {
 public:
  // Reads the caller's buffer of `size` bytes; it is not freed unless
  // TakeOwnership is called (then with std::free).
  VIBufferStream(const void* data, uint32_t size);
  ~VIBufferStream() override;

  virtual const uint8_t* Data() const { return data_; }
  virtual uint32_t Position() const { return position_; }
  virtual void Seek(uint32_t n);
  virtual const uint8_t* Current() const { return data_ ? data_ + position_ : nullptr; }
  virtual uint32_t Size() const { return size_; }
  virtual uint32_t Remaining() const { return size_ - position_; }
  virtual void TakeOwnership() { owned_ = 1; }
  // Reads n bytes into destination; bytes past the end are zero-filled and
  // AtEnd is set once the position reaches the size. With no destination the
  // read only skips. Returns the address of the position before the read:
  // check Remaining() >= n before reading through it.
  virtual const uint8_t* Read(void* destination, uint32_t n);
  virtual uint8_t PeekByte() const;
  virtual uint16_t PeekInt16() const;
  virtual uint32_t PeekInt32() const;
  virtual uint32_t PeekInt32At(uint32_t offset) const;
  // Bytes from the position up to and including the first byte b; 0 when none.
  virtual uint32_t FindByte(uint8_t b) const;
  // The same in steps of two bytes for a host-order word (never swapped).
  virtual uint32_t FindInt16(uint16_t v) const;

  bool AtEnd() const { return atEnd_ != 0; }

 private:
  uint32_t size_ = 0;
  uint32_t position_ = 0;
  const uint8_t* data_ = nullptr;
  uint8_t atEnd_ = 0;
  uint8_t owned_ = 0;
};

// A plain byte block with a read cursor. Readers advance `cursor` themselves;
// the bounded readers below never read past the block.
class VByteCursor {
 public:
  // Extra bytes beyond `size` in an owned block, so a writer that started an
  // entry below the limit can finish it.
  static constexpr uint16_t kSlackBytes = 100;

  // An owned block of size + 100 bytes; big-endian words.
  explicit VByteCursor(uint16_t size);
  // The caller's block (may be null); not owned.
  VByteCursor(uint8_t* block, uint16_t size, bool swap);
  ~VByteCursor();
  VByteCursor(const VByteCursor&) = delete;
  VByteCursor& operator=(const VByteCursor&) = delete;

  // Points the cursor at another caller block (not owned), keeping the
  // remembered delay and fade. An owned block is freed first.
  void Wrap(uint8_t* newBlock, uint16_t newSize);
  void Rewind() { cursor = block; }

  // Bytes between the cursor and the end of the block (the slack included
  // for an owned block); 0 when the cursor is outside it.
  size_t BytesLeft() const;
  // Bounded readers: past the end they give 0 and leave the cursor there.
  uint8_t ReadByte();
  uint16_t ReadWord();  // swapped when `swap`
  bool Skip(size_t n);  // false (cursor unchanged) when fewer bytes are left

  uint16_t delay = 0;  // remembered delay and fade of the entries, set by the owner
  uint16_t fade = 0;
  uint16_t size = 0;
  uint8_t overflow = 0;
  uint8_t* block = nullptr;
  uint8_t owned = 0;
  uint8_t* cursor = nullptr;
  uint8_t swap = 0;

 private:
  size_t capacity_ = 0;  // bytes of the block that may be touched
};

// Appends the base-128 form of value: 7-bit groups, lowest first, bit 7 set
// on every byte but the last (1 to 5 bytes).
void AppendVarint32(std::string& text, uint32_t value);
