/*
 * Checks the byte streams, the byte cursor, the reference count and the varint writer against
 * exact bytes and lengths. Several cases reuse one stream through Reset or Seek, so the order of
 * steps matters: an expectation rests on the position, length or failed state left by the steps
 * before it. bytesOf copies the written part of a stream for comparison as a whole.
 */
#include "console/BufferStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const VOBufferStream& s) {
  return {s.Data(), s.Data() + s.Length()};
}

// Reports its destruction through a counter that the test owns, which must outlive the object.
class Counted : public RefCount {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

}  // namespace

TEST(RefCount, LastReleaseDestroysAndNeverRetainedObjectIsNotLeaked) {
  int destroyed = 0;
  auto* a = new Counted(&destroyed);
  EXPECT_EQ(a->RetainCount(), 0);
  a->AddRef();
  a->AddRef();
  a->Release();
  EXPECT_EQ(destroyed, 0);
  a->Release();
  EXPECT_EQ(destroyed, 1);

  auto* b = new Counted(&destroyed);
  // Released at count 0, without any AddRef: the object must still be destroyed.
  b->Release();
  EXPECT_EQ(destroyed, 2);
}

TEST(VOBufferStream, GrowableStreamTriplesOrGrowsByTheWrite) {
  VOBufferStream s(100);
  std::vector<uint8_t> data(1000, 7);
  s.Write(data.data(), 150);
  EXPECT_EQ(s.Capacity(), 300u);  // 100 + max(200, 150)
  // 150 bytes are in and 1150 are needed. Growing by twice the capacity would give only 900, so
  // the size of the write decides.
  s.Write(data.data(), 1000);
  EXPECT_EQ(s.Capacity(), 1300u);  // 300 + max(600, 1000)
  EXPECT_EQ(s.Length(), 1150u);
  EXPECT_FALSE(s.Failed());
  EXPECT_EQ(s.Data()[1149], 7);
}

TEST(VOBufferStream, FixedBufferThatCannotHoldAWriteWritesNothingAndStaysFailed) {
  uint8_t buffer[8] = {};
  VOBufferStream s(buffer, sizeof buffer);
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  s.Write(six, 6).Write(six, 3);
  EXPECT_TRUE(s.Failed());
  EXPECT_EQ(s.Length(), 6u);
  EXPECT_EQ(buffer[6], 0);  // not even the part that would fit
  // One byte would fit in the two that are free, but the failed state refuses writes until Reset.
  s.Write(six, 1);
  EXPECT_EQ(s.Length(), 6u);
  s.Reset();
  EXPECT_FALSE(s.Failed());
  s.Write(six, 2);
  EXPECT_EQ(s.Length(), 2u);
}

TEST(VOBufferStream, LengthEraseDetachAndPositionedStores) {
  VOBufferStream s(10);
  // A length equal to the capacity is taken but marks the stream failed; one byte less clears the
  // mark.
  s.SetLength(10);
  EXPECT_EQ(s.Length(), 10u);
  EXPECT_TRUE(s.Failed());
  s.SetLength(9);
  EXPECT_FALSE(s.Failed());

  s.Reset();
  s.WriteCString("abcdef");
  // The count comes first, then the offset. Erase(2, 3) would need five bytes and only four are
  // left, while Erase(1, 1) removes the b.
  s.Erase(2, 4);  // the last two bytes
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Data()), s.Length()), "abcd");
  s.Erase(2, 3);  // reaches past the end: nothing
  EXPECT_EQ(s.Length(), 4u);
  s.Erase(1, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Data()), s.Length()), "acd");

  s.SetSwap(true);
  s.PutInt16At(0x0102, 0);
  s.PutInt32At(0x03040506, 8);  // 8 + 4 > 10: ignored
  // Positioned stores reach any byte within the capacity of 10 and leave the length at 3.
  s.PutByteAt(9, 9);
  EXPECT_EQ(s.Data()[0], 1);
  EXPECT_EQ(s.Data()[1], 2);
  EXPECT_EQ(s.Data()[9], 9);
  EXPECT_EQ(s.Length(), 3u);

  // The caller now owns the block and releases it with free; the stream has none left, so the next
  // write fails.
  uint8_t* taken = s.Detach();
  ASSERT_NE(taken, nullptr);
  std::free(taken);
  s.Write("x", 1);
  EXPECT_TRUE(s.Failed());
  EXPECT_EQ(s.Detach(), nullptr);
}

TEST(VOBufferStream, BlobHeaderDecimalAndWords) {
  VOBufferStream s(100);
  // 189 is 0xBD and lands low byte first at offset 2; the version is at offset 12 of the 24 bytes.
  s.WriteBlobHeader(189, 0, 1, 0);
  const std::vector<uint8_t> header = {0x00, 0x00, 0xBD, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0x01, 0x00, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytesOf(s), header);

  s.Reset();
  s.WriteBlobHeader(189, 2, 0, 5);
  EXPECT_EQ(s.Data()[12], 255);  // version 0 is written as 255
  EXPECT_EQ(s.Data()[16], 5);

  s.Reset();
  s.WriteDecimal(-42);
  s.WriteWord(0x0102);
  s.SetSwap(true);
  s.WriteWord(0x0102);
  EXPECT_EQ(bytesOf(s), (std::vector<uint8_t>{'-', '4', '2', 0x02, 0x01, 0x01, 0x02}));
}

TEST(VIBufferStream, ShortReadsZeroFillAndSetAtEnd) {
  const uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  VIBufferStream in(data, sizeof data);
  EXPECT_FALSE(in.AtEnd());
  in.Read(nullptr, 4);  // skip
  uint8_t out[8];
  // Filled with 0xEE so that the three zeros after the five remaining bytes are known to come from
  // Read.
  std::memset(out, 0xEE, sizeof out);
  const uint8_t* at = in.Read(out, 8);
  EXPECT_EQ(at, data + 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{5, 6, 7, 8, 9, 0, 0, 0}));
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(in.Remaining(), 0u);
  in.Read(out, 2);
  EXPECT_EQ(out[0], 0);

  VIBufferStream exact(data, 3);
  // Reading exactly to the end also counts as being at the end, without a short read.
  exact.Read(out, 3);
  EXPECT_TRUE(exact.AtEnd());

  VIBufferStream skip(data, 3);
  skip.Read(nullptr, 100);
  EXPECT_EQ(skip.Position(), 3u);
  EXPECT_TRUE(skip.AtEnd());

  VIBufferStream empty(data, 0);
  EXPECT_TRUE(empty.AtEnd());
}

TEST(VIBufferStream, PeeksAndFindsStayInsideAndNeverMove) {
  const uint8_t data[7] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
  VIBufferStream in(data, sizeof data);
  in.Seek(1);
  EXPECT_EQ(in.PeekByte(), 0x20);
  EXPECT_EQ(in.PeekInt16(), 0x3020);
  in.SetSwap(true);
  EXPECT_EQ(in.PeekInt16(), 0x2030);
  EXPECT_EQ(in.PeekInt32(), 0x20304050u);
  // The offset counts from the position 1, so this reads bytes 3 to 6; offset 3 would need byte 7,
  // which is past the end.
  EXPECT_EQ(in.PeekInt32At(2), 0x40506070u);
  EXPECT_EQ(in.PeekInt32At(3), 0u);  // would pass the end
  // A find answers how many bytes from the position reach through the match: 1 for a byte right at
  // the position, 0 for no match. The word at index 3 therefore gives 4.
  EXPECT_EQ(in.FindByte(0x20), 1u);
  EXPECT_EQ(in.FindByte(0x50), 4u);
  EXPECT_EQ(in.FindByte(0x99), 0u);
  uint16_t word;
  std::memcpy(&word, data + 3, 2);
  EXPECT_EQ(in.FindInt16(word), 4u);  // host order, two-byte steps from the position
  EXPECT_EQ(in.Position(), 1u);
  EXPECT_FALSE(in.AtEnd());

  in.Seek(6);
  EXPECT_EQ(in.PeekInt16(), 0);  // one byte left
  EXPECT_EQ(in.FindInt16(0x70), 0u);
  in.Seek(99);
  EXPECT_EQ(in.Position(), 7u);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(in.PeekByte(), 0);
  EXPECT_EQ(in.FindByte(0x70), 0u);
}

TEST(VByteCursor, OwnedBlockHasSlackAndReadersStopAtTheEnd) {
  VByteCursor owned(10);
  EXPECT_TRUE(owned.owned);
  EXPECT_TRUE(owned.swap);
  EXPECT_EQ(owned.BytesLeft(), 110u);

  uint8_t block[3] = {0x12, 0x34, 0x56};
  VByteCursor c(block, sizeof block, true);
  EXPECT_EQ(c.ReadWord(), 0x1234);
  // A word that does not fit gives 0 and consumes nothing, so the next ReadByte still gets 0x56.
  EXPECT_EQ(c.ReadWord(), 0);  // one byte left
  EXPECT_EQ(c.ReadByte(), 0x56);
  EXPECT_EQ(c.ReadByte(), 0);
  EXPECT_FALSE(c.Skip(1));
  EXPECT_EQ(c.cursor, block + 3);

  // A null block counts as empty whatever length is claimed.
  VByteCursor none(nullptr, 255, true);
  EXPECT_EQ(none.BytesLeft(), 0u);
  EXPECT_EQ(none.ReadWord(), 0);
}

TEST(AppendVarint32, GroupsOfSevenBitsLowestFirst) {
  struct Case {
    uint32_t value;
    std::string bytes;
  };
  // 300 has the low seven bits 0x2C, written as 0xAC with the continuation bit, then 300 >> 7 = 2.
  // Zero needs the explicit one-character string, as a "\0" literal would convert to an empty one.
  const Case cases[] = {{0, std::string(1, '\0')},
                        {127, "\x7F"},
                        {300, "\xAC\x02"},
                        {16384, "\x80\x80\x01"},
                        {0xFFFFFFFF, "\xFF\xFF\xFF\xFF\x0F"}};
  for (const Case& c : cases) {
    // The leading p shows that the function appends rather than replaces.
    std::string out = "p";
    AppendVarint32(out, c.value);
    EXPECT_EQ(out, "p" + c.bytes) << c.value;
  }
}
