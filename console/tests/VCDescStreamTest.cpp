/*
 * Checks the byte format that VCDescStream writes, partly against literal bytes and partly by
 * reading it back with the VCDesc functions. The reader walks the entries until a pair of zero
 * bytes, so withEnd adds that pair before a buffer is read. BeginDesc and EndDesc bracket a nested
 * list, whose length is filled in when it closes.
 */
#include "console/VCDescStream.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/BufferStream.h"
#include "core/ChannelSet.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const VCDescStream& w) {
  const uint8_t* d = w.Stream()->Data();
  return Bytes(d, d + w.Stream()->Length());
}

// Writes the end pair into the stream itself, so it has to be called once, after the last entry.
Bytes withEnd(VCDescStream& w) {
  uint8_t end[2] = {0, 0};
  w.Stream()->Write(end, 2);
  return bytesOf(w);
}

// Keys up to 15 sit in the low half of the first byte; a larger one leaves that half 0 and follows
// at the end, as 300 does with 0x2C, 0x01. Numbers are low byte first, and data of odd length is
// padded to an even size, as after "ABC". In the nested case the length of 8 is the 6 bytes of the
// inner entry plus the end pair.
TEST(VCDescStream, ExactBytes) {
  struct Case {
    const char* name;
    void (*write)(VCDescStream&);
    Bytes expect;
  };
  const Case cases[] = {
      {"PutInt32", [](VCDescStream& w) { w.PutInt32(2, 1000); }, {0x52, 0x93, 0xE8, 0x03, 0x00, 0x00}},
      {"PutSigned 127", [](VCDescStream& w) { w.PutSigned(5, 127); }, {0x35, 0x7F}},
      {"PutSigned -1", [](VCDescStream& w) { w.PutSigned(5, -1); }, {0x55, 0x85, 0xFF, 0xFF}},
      {"PutSigned 128", [](VCDescStream& w) { w.PutSigned(5, 128); }, {0x55, 0x85, 0x80, 0x00}},
      {"PutUnsigned 255", [](VCDescStream& w) { w.PutUnsigned(5, 255); }, {0x35, 0xFF}},
      {"PutUnsigned 256", [](VCDescStream& w) { w.PutUnsigned(5, 256); }, {0x55, 0x92, 0x00, 0x01}},
      {"PutByte key 300", [](VCDescStream& w) { w.PutByte(300, 200); }, {0xB0, 0xC8, 0x2C, 0x01}},
      {"PutCString empty", [](VCDescStream& w) { w.PutCString(7, "", false); }, {0x17, 0x00}},
      {"PutCString empty skipped", [](VCDescStream& w) { w.PutCString(7, "", true); }, {}},
      {"PutCString empty key 0",
       [](VCDescStream& w) { w.PutCString(0, nullptr, false); },
       {0x10, 0x84, 0x00, 0x00}},
      {"PutData nothing",
       [](VCDescStream& w) { w.PutData(3, kVCDescData, nullptr, 0); },
       {0x13, 0x8C, 0x00, 0x00}},
      {"PutCString odd",
       [](VCDescStream& w) { w.PutCString(0, "ABC"); },
       {0x50, 0x84, 0x03, 0x00, 'A', 'B', 'C', 0}},
      {"PutKey", [](VCDescStream& w) { w.PutKey(20); }, {0x90, 0x00, 0x14, 0x00}},
      {"PutKey 0", [](VCDescStream& w) { w.PutKey(0); }, {}},
      {"nested",
       [](VCDescStream& w) {
         w.BeginDesc(1);
         w.PutInt32(2, 1000);
         w.EndDesc(false);
       },
       {0x51, 0x81, 0x08, 0x00, 0x52, 0x93, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00}},
      {"empty dropped",
       [](VCDescStream& w) {
         w.BeginDesc(1);
         w.EndDesc(true);
       },
       {}},
      {"dropped inside dropped",
       [](VCDescStream& w) {
         w.BeginDesc(17);
         w.BeginDesc(12);
         w.EndDesc(true);
         w.EndDesc(true);
       },
       {}},
      {"empty kept",
       [](VCDescStream& w) {
         w.BeginDesc(1);
         w.EndDesc(false);
       },
       {0x51, 0x81, 0x02, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    VCDescStream w(64);
    c.write(w);
    EXPECT_EQ(bytesOf(w), c.expect) << c.name;
    // Back at 0 only if every BeginDesc in the case was closed, including the lists that were
    // dropped.
    EXPECT_EQ(w.Depth(), 0u) << c.name;
  }
}

// A number takes a smaller form only if it survives exactly. 0.5 and 5e9 (9765625 * 512) fit a
// 32-bit float without loss, 0.1 does not, and 1e300 is out of its range.
TEST(VCDescStream, NumbersPickTheirForm) {
  struct Case {
    double value;
    uint16_t type;
  } cases[] = {{2.0, kVCDescByte},    {-2.0, kVCDescSInt16}, {0.5, kVCDescFloat32},
               {0.1, kVCDescFloat64}, {5e9, kVCDescFloat32}, {1e300, kVCDescFloat64}};
  for (auto c : cases) {
    VCDescStream w(64);
    w.PutNumber(3, c.value);
    Bytes b = withEnd(w);
    VCDesc d = VCDescBegin(b.data());
    EXPECT_EQ(VCDescType(d), c.type) << c.value;
    EXPECT_DOUBLE_EQ(VCDescFloat64(d), c.value) << c.value;
  }
  VCDescStream w(64);
  // The same value of 250 is stored under two types, chosen by the key: 149 gives a two-decimal
  // number, 150 a cue spec.
  w.PutCueSpec(149, 250);
  w.PutCueSpec(150, 250);
  w.PutCueSpecParts(151, 2, 15.5f);
  Bytes b = withEnd(w);
  VCDesc d = VCDescBegin(b.data());
  EXPECT_EQ(VCDescType(VCDescFindKey(d, 149)), kVCDesc2DecimalFixed);
  EXPECT_EQ(VCDescType(VCDescFindKey(d, 150)), kVCDescCueSpec);
  // The cue number goes above bit 20 and the part below it is in hundredths: 15.5 becomes 1550.
  EXPECT_EQ(VCDescCueValue(VCDescFindKey(d, 151)), int32_t((2u << 20) + 1550));
}

// Data is compressed only where that pays: 4000 equal bytes are, three bytes stay raw and empty
// data writes no entry at all.
TEST(VCDescStream, CompressedOrRaw) {
  VCDescStream w(64);
  Bytes same(4000, 0x41);
  Bytes three{1, 2, 3};
  w.PutCompressed(4, same);
  w.PutCompressed(5, three);
  w.PutCompressed(6, Bytes{});
  Bytes b = withEnd(w);
  VCDesc d = VCDescBegin(b.data());
  VCDesc big = VCDescFindKey(d, 4);
  ASSERT_EQ(VCDescType(big), kVCDescCompressed);
  const uint8_t* data = VCDescDataPtr(big);
  // The compressed data begins with the unpacked length, low byte first.
  EXPECT_EQ(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24, 4000);
  EXPECT_EQ(VCDescCopyData(big), same);
  EXPECT_EQ(VCDescType(VCDescFindKey(d, 5)), kVCDescData);
  EXPECT_EQ(VCDescCopyData(VCDescFindKey(d, 5)), three);
  EXPECT_TRUE(VCDescIsEnd(VCDescFindKey(d, 6)));
  EXPECT_EQ(VCDescValidate(b.data(), uint32_t(b.size()), 65535, false), 0u);
}

TEST(VCDescStream, ChannelSetsAsRuns) {
  ConsoleChannelSet set;
  // Channel numbers count from 1 and bits from 0.
  for (int c : {5, 6, 7, 10}) set.Set(c - 1);
  VCDescStream w(64);
  w.PutConsoleChannelSet(1, set, true);
  ConsoleChannelSet none;
  w.PutConsoleChannelSet(2, none, true);
  Bytes b = withEnd(w);
  // A run is its first channel under key 1 and its length under key 2: 5 with 3 stands for 5 to 7.
  // Channel 10 is alone and gets no length. The empty set leaves no bytes, so the last pair of
  // zeros comes from withEnd.
  EXPECT_EQ(b, (Bytes{0x51, 0x81, 0x08, 0x00, 0x31, 0x05, 0x32, 0x03, 0x31, 0x0A, 0x00, 0x00, 0x00, 0x00}));
  ConsoleChannelSet back;
  EXPECT_EQ(VCDescConsoleChannelSet(VCDescBegin(b.data()), back), 4);
  EXPECT_EQ(std::memcmp(&back, &set, sizeof set), 0);
}

// 70000 bytes exceed what a 16-bit length can hold, so both the data and the list around it need
// the long form.
TEST(VCDescStream, LongListsAndDepthLimit) {
  VCDescStream w(16);  // grows
  w.BeginDesc(300);
  Bytes blob(70000, 0x5A);
  w.PutData(1, kVCDescData, blob.data(), uint32_t(blob.size()));
  w.EndDesc(false);
  for (uint32_t i = 0; i < VCDescStream::kMaxDepth; ++i) ASSERT_TRUE(w.BeginDesc(2));
  uint32_t before = w.Stream()->Length();
  // A refused BeginDesc writes nothing and opens nothing, so it must not be matched by an EndDesc;
  // the loop below closes just the kMaxDepth lists that were opened.
  EXPECT_FALSE(w.BeginDesc(2));
  EXPECT_EQ(w.Stream()->Length(), before);
  for (uint32_t i = 0; i < VCDescStream::kMaxDepth; ++i) w.EndDesc(false);
  Bytes b = withEnd(w);
  EXPECT_FALSE(w.Stream()->Failed());
  // Fetched after the last write because the result points into the stream's own buffer, which can
  // move when it grows.
  VCDesc top = w.ValidatedData();
  ASSERT_EQ(top.mData, w.Stream()->Data());
  VCDesc list = VCDescFindKey(top, 300);
  EXPECT_EQ(VCDescStoredSize(VCDescChild(list, 1)), 70000u);
  EXPECT_EQ(VCDescKey(VCDescNext(list)), 2);
}

}  // namespace
