/*
 * Checks the reader and the validator of a packed, keyed binary format against small byte arrays
 * written out by hand. Helpers build entries and append the two zero bytes that end a list; the
 * tests then place a VCDesc on the first entry and step, search or convert from there. A VCDesc
 * points into the caller's bytes, so the array has to outlive it. The validator prints what it
 * finds, so its output is captured, and the damage test runs the unbounded readers only on bytes
 * it has passed with result 0.
 */
#include "console/VCDesc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "console/tests/ConsoleLogRecorder.h"
#include "core/ChannelSet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result points into b. A temporary passed within one expression is still alive while the
// outer call reads it.
VCDesc at(const Bytes& b) {
  return VCDescBegin(b.data());
}

// A little-endian fixed entry with a small key: head, type|0x80, data.
Bytes fixedEntry(uint8_t key, uint8_t type, Bytes data) {
  // The key has to be below 16: 0x50 already holds bit 0x10, so key 16 would give the same head as
  // key 0. No length is written, so data must have just the size the type implies, with a pad byte
  // for SInt8.
  Bytes out{uint8_t(0x50 | key), uint8_t(0x80 | type)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Works on a copy, so the caller's bytes stay without a marker and can be used again.
Bytes withEnd(Bytes b) {
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Lowest byte first whatever the host's order: 1000 is 0x3E8 and becomes E8 03 00 00.
Bytes le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Head, type and a 16-bit length make 4 header bytes. The stored size is 3, but the entry takes 4
// + 3 + 1 = 8, because a pad byte keeps the next entry at an even offset.
TEST(VCDescReader, StringEntryWithPadAndEndMarker) {
  Bytes b{0x50, 0x84, 0x03, 0x00, 'A', 'B', 'C', 0x00, 0x00, 0x00};
  VCDesc d = at(b);
  EXPECT_EQ(VCDescKey(d), 0);
  EXPECT_EQ(VCDescType(d), kVCDescString);
  EXPECT_EQ(VCDescEntrySize(d), 8u);
  EXPECT_EQ(VCDescHeaderSize(d), 4u);
  EXPECT_EQ(VCDescStoredSize(d), 3u);
  EXPECT_EQ(std::string(VCDescVStr255(d).View()), "ABC");
  EXPECT_EQ(VCDescCount(d), 1u);
  // Key 0 asks for the next entry: the end marker, which reads as empty.
  VCDesc end = VCDescFindKey(d, 0);
  EXPECT_TRUE(VCDescIsEnd(end));
  EXPECT_EQ(VCDescKey(end), 0);
  EXPECT_EQ(VCDescType(end), 0);
  EXPECT_EQ(VCDescDataPtr(end), nullptr);
}

TEST(VCDescReader, InlineBytesWithSmallAndLargeKeys) {
  // Bit 0x20 in the head means the second byte is the value itself, not a type. Bit 0x80 means a
  // 16-bit key follows: 2C 01 is 0x012C, 300. The entries are therefore 2 and 4 bytes long.
  Bytes small = withEnd({0x33, 0xC8});
  Bytes large = withEnd({0xB0, 0xC8, 0x2C, 0x01});
  for (const Bytes* b : {&small, &large}) {
    VCDesc d = at(*b);
    EXPECT_EQ(VCDescType(d), kVCDescByte);
    EXPECT_EQ(VCDescInteger(d), 200u);
    EXPECT_EQ(VCDescEntrySize(d), b->size() - 2);
  }
  EXPECT_EQ(VCDescKey(at(small)), 3);
  EXPECT_EQ(VCDescKey(at(large)), 300);
  // A search for a real key looks at the starting entry too, while key 0 moves on to the next one.
  EXPECT_EQ(VCDescFindKey(at(large), 300).mData, large.data());
}

TEST(VCDescReader, ByteOrderBitDecidesNumbers) {
  // Heads 0x42 and 0x52 differ only in bit 0x10, the little-endian mark. The bytes 00 00 01 00
  // read as 0x100 = 256 or as 0x10000 = 65536. The bit governs a 16-bit key as well.
  Bytes big = withEnd({0x42, 0x93, 0x00, 0x00, 0x01, 0x00});
  Bytes little = withEnd({0x52, 0x93, 0x00, 0x00, 0x01, 0x00});
  EXPECT_TRUE(VCDescIsBigEndian(at(big)));
  EXPECT_EQ(VCDescInteger(at(big)), 256u);
  EXPECT_EQ(VCDescInteger(at(little)), 65536u);
  // A big-endian 16-bit key.
  Bytes bigKey = withEnd({0xC0, 0x92, 0x01, 0x2C, 0x00, 0x07});
  EXPECT_EQ(VCDescKey(at(bigKey)), 300);
  EXPECT_EQ(VCDescUInt16(at(bigKey)), 7);
}

TEST(VCDescReader, LeadingTagIsSkipped) {
  Bytes plain = withEnd(fixedEntry(2, kVCDescUInt32, le32(1000)));
  // The tag is part of the length given to the validator but does not count as an entry.
  Bytes tagged{'K', 'M', 'D', 'S'};
  tagged.insert(tagged.end(), plain.begin(), plain.end());
  EXPECT_EQ(VCDescInteger(VCDescFindKey(at(tagged), 2)), 1000u);
  EXPECT_EQ(VCDescValidate(tagged.data(), uint32_t(tagged.size()), 65535, false), 0u);
  EXPECT_EQ(VCDescCount(at(tagged)), VCDescCount(at(plain)));
}

TEST(VCDescReader, TypedReadsConvert) {
  float f = -3.75f;
  uint32_t fbits;
  std::memcpy(&fbits, &f, 4);
  Bytes sint16 = withEnd(fixedEntry(1, kVCDescSInt16, {0xFE, 0xFF}));       // -2
  Bytes uint16 = withEnd(fixedEntry(1, kVCDescUInt16, {0xFE, 0xFF}));       // 65534
  Bytes float32 = withEnd(fixedEntry(1, kVCDescFloat32, le32(fbits)));      // -3.75
  Bytes fixed2 = withEnd(fixedEntry(1, kVCDesc2DecimalFixed, le32(1550)));  // 15.50
  Bytes fixed3 = withEnd(fixedEntry(1, kVCDesc3DecimalFixed, le32(1250)));  // 1.25
  Bytes sint8 = withEnd(fixedEntry(1, kVCDescSInt8, {0xFF, 0x00}));         // -1
  Bytes sint64 = withEnd(fixedEntry(1, kVCDescSInt64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  // The stored type decides how bits widen: FE FF as SInt16 keeps its sign in Int32, yet
  // VCDescInteger returns the bare 16 bits, 65534. In the other direction Int16 wraps 65534 to -2.
  EXPECT_EQ(VCDescInt32(at(sint16)), -2);
  EXPECT_EQ(VCDescInteger(at(sint16)), 65534u);
  EXPECT_EQ(VCDescInt16(at(uint16)), -2);
  EXPECT_EQ(VCDescInt64(at(uint16)), 65534);
  EXPECT_EQ(VCDescInt32(at(float32)), -3);  // toward zero
  // The fraction is lost before the scaling: -3.75 becomes -3 and then -300, not -375.
  EXPECT_EQ(VCDescHundredths(at(float32)), -300);
  // One type counts hundredths, the other thousandths: 1550 / 100 = 15.5 and 1250 / 1000 = 1.25.
  EXPECT_FLOAT_EQ(VCDescFloat32(at(fixed2)), 15.5f);
  EXPECT_DOUBLE_EQ(VCDescFloat64(at(fixed3)), 1.25);
  EXPECT_EQ(VCDescInt32(at(sint8)), -1);
  // These two do not take SInt8, though Int32 does. A caller cannot tell this 0 from a stored
  // zero.
  EXPECT_EQ(VCDescUInt16(at(sint8)), 0);
  EXPECT_EQ(VCDescCueValue(at(sint8)), 0);
  EXPECT_EQ(VCDescInt64(at(sint64)), -1);
  EXPECT_EQ(VCDescByte(at(sint64)), 0xFF);
  EXPECT_DOUBLE_EQ(VCDescFloat64(at(sint64)), -1.0);
  EXPECT_EQ(VCDescTaggedCode(at(uint16)), 0xFFFE);
  EXPECT_TRUE(VCDescBool(at(float32)));
  EXPECT_TRUE(VCDescIsFloat(at(float32)));
  EXPECT_TRUE(VCDescIsInteger(at(sint16)));
  // Types an accessor does not take give 0.
  EXPECT_EQ(VCDescConstant(at(uint16)), 0);
  EXPECT_EQ(VCDescInteger(at(withEnd({0x50, 0x84, 0x01, 0x00, 'x', 0x00}))), 0u);
}

TEST(VCDescReader, VectorsAndStrings) {
  Bytes vec = withEnd({0x51, 0x8D, 0x04, 0x00, 0xFF, 0xFF, 0x10, 0x00});  // SInt16 {-1, 16}
  EXPECT_TRUE(VCDescIsVector(at(vec)));
  // The length counts bytes, so 4 bytes of SInt16 are 2 elements. An index past the last gives 0.
  EXPECT_EQ(VCDescElementCount(at(vec)), 2u);
  EXPECT_FLOAT_EQ(VCDescVectorElement(at(vec), 0), -1.0f);
  EXPECT_FLOAT_EQ(VCDescVectorElement(at(vec), 1), 16.0f);
  EXPECT_FLOAT_EQ(VCDescVectorElement(at(vec), 2), 0.0f);

  std::string text(300, 'q');
  // Index 254 is the 255th character, so finding the mark last proves the cut falls after exactly
  // 255.
  text[254] = 'E';
  Bytes s{0x51, 0x84, uint8_t(300 & 0xFF), uint8_t(300 >> 8)};
  s.insert(s.end(), text.begin(), text.end());
  s = withEnd(s);
  VStr255 v = VCDescVStr255(at(s));
  EXPECT_EQ(v.Length(), 255);
  EXPECT_EQ(v.View().back(), 'E');
  char buffer[64];
  // This size includes the closing zero, so 64 leaves room for 63 characters. The Pascal limit
  // below counts text only, so 10 gives a length byte of 10.
  VCDescCString(at(s), buffer, sizeof buffer);
  EXPECT_EQ(std::strlen(buffer), 63u);
  uint8_t pascal[256];
  VCDescPString(at(s), pascal, 10);
  EXPECT_EQ(pascal[0], 10);
  Bytes nonAscii = withEnd({0x51, 0x84, 0x02, 0x00, 0xC3, 0xA9});
  // Text with bytes above 0x7F gives no value, which is distinct from the empty string that a
  // non-text entry gives.
  EXPECT_FALSE(VCDescCFString(at(nonAscii)).has_value());
  EXPECT_EQ(*VCDescCFString(at(vec)), "");
}

TEST(VCDescReader, ChildrenAndChannelRanges) {
  // List key 1: (1 = 5, 2 = 3), (1 = 10).
  Bytes list = withEnd({0x51, 0x81, 0x08, 0x00, 0x31, 0x05, 0x32, 0x03, 0x31, 0x0A, 0x00, 0x00});
  VCDesc d = at(list);
  // The list's length of 8 covers three 2-byte children and its own end marker. Children count
  // from 1, so 0 and 4 are both out of range and give an end marker.
  EXPECT_EQ(VCDescChildCount(d), 3u);
  EXPECT_EQ(VCDescChildIndex(d, 2), 2u);
  EXPECT_EQ(VCDescInteger(VCDescChild(d, 3)), 10u);
  EXPECT_TRUE(VCDescIsEnd(VCDescChild(d, 4)));
  EXPECT_TRUE(VCDescIsEnd(VCDescChild(d, 0)));
  EXPECT_EQ(VCDescInteger(VCDescFindChild(d, 2)), 3u);
  ConsoleChannelSet set;
  // Key 1 starts a range and key 2 holds its count, taken as 1 when absent: 5 with count 3 is 5,
  // 6, 7, and 10 stands alone. Channel c is bit c - 1, so Test(7) asks about channel 8.
  EXPECT_EQ(VCDescConsoleChannelSet(d, set), 4);
  for (int c : {5, 6, 7, 10}) EXPECT_TRUE(set.Test(c - 1)) << c;
  EXPECT_FALSE(set.Test(7));
  // A non-list entry gives no channels and is its own child.
  Bytes one = withEnd({0x31, 0x05});
  EXPECT_EQ(VCDescConsoleChannelSet(at(one), set), 0);
  EXPECT_EQ(VCDescChild(at(one), 2).mData, one.data());
}

TEST(VCDescReader, EmptyVariableEntryIsSteppedOver) {
  // A zero-length Data entry with its 2-byte zero length, then a byte.
  Bytes b = withEnd({0x13, 0x8C, 0x00, 0x00, 0x34, 0x09});
  // Head, type and length still take 4 bytes. A step of 0 here would hold a search on this entry
  // forever.
  EXPECT_EQ(VCDescEntrySize(at(b)), 4u);
  EXPECT_EQ(VCDescInteger(VCDescFindKey(at(b), 4)), 9u);
  EXPECT_FALSE(VCDescCopyData(at(b)).has_value());
  EXPECT_EQ(VCDescValidate(b.data(), uint32_t(b.size()), 65535, false), 0u);
}

// The data is the claimed inflated size in 4 bytes, then the zlib stream. The claim is passed
// separately so that it can disagree with the payload. The entry's length field has 16 bits, so
// stream plus 4 must stay below 65536.
Bytes compressedEntry(const Bytes& payload, uint32_t claimed) {
  uLongf size = compressBound(uLong(payload.size()));
  Bytes z(size);
  compress2(z.data(), &size, payload.data(), uLong(payload.size()), Z_DEFAULT_COMPRESSION);
  z.resize(size);
  Bytes data = le32(claimed);
  data.insert(data.end(), z.begin(), z.end());
  // The length is taken before the pad byte is added, since it counts data only.
  Bytes e{0x51, 0x99, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  e.insert(e.end(), data.begin(), data.end());
  if (e.size() & 1) e.push_back(0);
  return withEnd(e);
}

TEST(VCDescReader, CompressedData) {
  Bytes payload(4000, 'z');
  Bytes good = compressedEntry(payload, 4000);
  EXPECT_EQ(VCDescDataSize(at(good)), 4000u);
  EXPECT_EQ(VCDescCopyData(at(good)), payload);
  EXPECT_TRUE(VCDescCFData(at(good)).Owns());
  // An owning view holds the inflated bytes itself, so Bytes() has to be used before the view goes
  // away.
  EXPECT_EQ(VCDescCFData(at(good)).Bytes().size(), 4000u);
  EXPECT_EQ(VCDescHandle(at(good)), payload);
  uint8_t some[10];
  // A buffer smaller than the data is no error: inflating stops once 10 bytes are filled and
  // returns that count.
  EXPECT_EQ(VCDescCopyInflated(at(good), some, sizeof some), 10u);

  // Inflating to fewer bytes than claimed fails everywhere but the partial copy.
  Bytes shortStream = compressedEntry(payload, 4001);
  EXPECT_FALSE(VCDescCopyData(at(shortStream)).has_value());
  EXPECT_TRUE(VCDescCFData(at(shortStream)).Bytes().empty());
  EXPECT_FALSE(VCDescHandle(at(shortStream)).has_value());

  // A crafted length far beyond what the stream could hold is refused
  // before anything is allocated.
  ConsoleLogRecorder log;
  Bytes crafted = compressedEntry(Bytes(8, 'a'), 0xFFFFFFF0u);
  EXPECT_FALSE(VCDescCopyData(at(crafted)).has_value());
  EXPECT_FALSE(VCDescHandle(at(crafted)).has_value());
  EXPECT_GE(log.count("Refusing compressed descriptor data"), 1);

  // Raw data is a view, not a copy.
  Bytes raw = withEnd({0x51, 0x8C, 0x02, 0x00, 7, 8});
  VCDescCFDataView view = VCDescCFData(at(raw));
  EXPECT_FALSE(view.Owns());
  // The view starts right after the 4 header bytes of raw, so raw must outlive it.
  EXPECT_EQ(view.Bytes().data(), raw.data() + 4);
}

TEST(VCDescReader, BoundedFindRejectsLengthsOutsideTheData) {
  ConsoleLogRecorder log;
  Bytes b = withEnd(fixedEntry(2, kVCDescUInt32, le32(9)));
  const uint8_t* end = b.data() + b.size();
  EXPECT_EQ(VCDescInteger(VCDescFindKeyBounded(at(b), 2, end)), 9u);
  // A missing key is an ordinary result and logs nothing; a length outside the bounds is what gets
  // reported.
  EXPECT_TRUE(VCDescIsEnd(VCDescFindKeyBounded(at(b), 7, end)));
  EXPECT_EQ(log.count("Ignoring data with invalid descriptor stream length."), 0);

  // A Data entry claiming 0x1000 bytes in 10.
  Bytes lying = withEnd({0x51, 0x8C, 0x00, 0x10, 1, 2, 3, 4});
  VCDesc r = VCDescFindKeyBounded(at(lying), 5, lying.data() + lying.size());
  // Comparing the address shows that the answer is the shared empty entry, not a place in the
  // caller's data.
  EXPECT_EQ(r.mData, VCDescEmptyEntry);
  // A start past the end.
  EXPECT_EQ(VCDescFindKeyBounded(at(b), 2, b.data() - 1).mData, VCDescEmptyEntry);
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  for (auto& e : entries) {
    EXPECT_EQ(e.first, 134);
    EXPECT_EQ(e.second, "Ignoring data with invalid descriptor stream length.");
  }
}

TEST(VCDescReader, MessagePayloadKey) {
  // id 250, header to offset 12, entry count at 11.
  Bytes m(12, 0);
  m[0] = 250;
  m[11] = 2;
  Bytes body = withEnd({0x35, 0x01, 0xB0, 0x00, 220, 0x00});  // key 5, then key 220
  m.insert(m.end(), body.begin(), body.end());
  // The second entry, B0 00 DC 00, is an inline 0 with the 16-bit key 220. With false key 5 is
  // passed over; with true it is returned.
  EXPECT_EQ(VCDescMessageKey(m.data(), false), 220);
  EXPECT_EQ(VCDescMessageKey(m.data(), true), 5);
  m[0] = 249;
  EXPECT_EQ(VCDescMessageKey(m.data(), true), 0);
  // The first call returns false, sets the count to 0 and leaves an end marker at offset 12.
  // Repeating it on the emptied message returns true.
  EXPECT_FALSE(VCDescClearMessage(m.data()));
  EXPECT_EQ(m[11], 0);
  EXPECT_TRUE(VCDescIsEnd(VCDescBegin(m.data() + 12)));
  EXPECT_TRUE(VCDescClearMessage(m.data()));
}

struct ValidateCase {
  const char* name;
  Bytes data;
  uint32_t maxKey;
  uint32_t expect;  // exact result, or the bit that must be set when mask is set
  bool mask;
};

TEST(VCDescValidate, Results) {
  Bytes entry = fixedEntry(2, kVCDescUInt32, le32(1));
  Bytes six = withEnd(entry);
  // The cases put the limit between 4 bytes left after the end marker, which pass, and 6, which
  // give kVCDescErrLeftover.
  six.insert(six.end(), 6, 0xAA);
  Bytes four = withEnd(entry);
  four.insert(four.end(), 4, 0xAA);
  // Damaged input may set several bits at once, so the mask cases ask for one bit and ignore the
  // rest. Type 2 is refused here although the readers convert it. In the last case a child claims
  // 0x40 = 64 bytes inside a list of 6.
  const ValidateCase cases[] = {
      {"lone end marker", {0, 0}, 65535, kVCDescErrEmpty, false},
      {"one entry", withEnd(entry), 65535, 0, false},
      {"six trailing bytes", six, 65535, kVCDescErrLeftover, false},
      {"four trailing bytes", four, 65535, 0, false},
      {"type 2", withEnd(fixedEntry(1, kVCDescSInt8, {1, 0})), 65535, kVCDescErrBadType, true},
      {"type 40", withEnd({0x11, 40}), 65535, kVCDescErrBadType, true},
      {"key above maximum", withEnd(entry), 1, kVCDescErrKeyTooLarge, false},
      {"vector of odd size", withEnd({0x51, 0x8D, 0x03, 0x00, 1, 2, 3, 0}), 65535, kVCDescErrBadVectorSize,
       true},
      {"entry longer than data", withEnd({0x51, 0x8C, 0x00, 0x01, 1, 2}), 65535, kVCDescErrEntryTooLarge,
       true},
      {"no end marker", entry, 65535, kVCDescErrEntryTooLarge, true},
      {"ends in a header", {0x91}, 65535, kVCDescErrHeaderTooLarge, true},
      {"header larger than room", {0x91, 0x93, 0x00}, 65535, kVCDescErrHeaderTooLarge, true},
      {"list child too long", withEnd({0x51, 0x81, 0x06, 0x00, 0x51, 0x8C, 0x40, 0x00, 0x00, 0x00}), 65535,
       kVCDescErrEntryTooLarge, true},
  };
  for (const ValidateCase& c : cases) {
    // Copy into a buffer of exactly the stated length so reading past it is caught.
    std::vector<uint8_t> exact(c.data);
    // gtest allows one capture of standard output at a time, so each has to be ended before the
    // next begins.
    testing::internal::CaptureStdout();
    uint32_t r = VCDescValidate(exact.data(), uint32_t(exact.size()), c.maxKey, false);
    testing::internal::GetCapturedStdout();
    if (c.mask)
      EXPECT_TRUE(r & c.expect) << c.name << " gave " << std::hex << r;
    else
      EXPECT_EQ(r, c.expect) << c.name << " gave " << std::hex << r;
  }
  EXPECT_EQ(VCDescValidate(nullptr, 10, 65535, false), kVCDescErrNullDesc);
}

TEST(VCDescValidate, DeepNestingIsRefusedNotRecursedForever) {
  // 2000 lists, each holding the next: far deeper than any writer goes.
  Bytes b{0, 0};
  // Each round adds 6 header bytes and 2 end bytes, giving 2 + 2000 * 8 = 16002 bytes. A type byte
  // without 0x80 is followed by a 32-bit length instead of a 16-bit one.
  for (int i = 0; i < 2000; ++i) {
    Bytes entry{0x51, 0x01};
    Bytes length = le32(uint32_t(b.size()));
    entry.insert(entry.end(), length.begin(), length.end());
    entry.insert(entry.end(), b.begin(), b.end());
    b = withEnd(entry);
  }
  testing::internal::CaptureStdout();
  uint32_t r = VCDescValidate(b.data(), uint32_t(b.size()), 65535, false);
  testing::internal::GetCapturedStdout();
  // Which error bit is set does not matter.
  EXPECT_NE(r, 0u);
}

TEST(VCDescValidate, DumpPrintsBannersAndLines) {
  // The entries take 8, 8 and 6 bytes, and the end marker brings the total to the 24 that the
  // banner prints.
  Bytes b = withEnd({0x51, 0x81, 0x04, 0x00, 0x33, 0xC8, 0x00, 0x00, 0x50, 0x84, 0x03,
                     0x00, 'A',  'B',  'C',  0x00, 0x51, 0x8D, 0x02, 0x00, 0x01, 0x00});
  testing::internal::CaptureStdout();
  EXPECT_EQ(VCDescValidate(b.data(), uint32_t(b.size()), 65535, true), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(std::string(35, '-') +
                     "\n         VCDesc Dump Start         \n\nTotal Desc Length: 24  Max Key Size: 65535\n"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find("List Key Value: 1\n   Byte: 200  Key: 3\nEnd List\nString: ABC\nSInt16 Vector  Key: 1\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("\n         VCDesc Dump End         \n"), std::string::npos);

  testing::internal::CaptureStdout();
  VCDescValidateV6(b.data(), uint32_t(b.size()), 65535, true);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("       V6  VCDesc Dump Start         "), std::string::npos);
  EXPECT_NE(out.find("       V6  VCDesc Dump End         "), std::string::npos);
  EXPECT_EQ(out.find("Byte: 200"), std::string::npos);  // no entry lines in the older walk
}

TEST(VCDescValidate, OlderLayoutKeysAndOrder) {
  // Small key 17 in the head's five bits, a big-endian 16-bit length.
  Bytes v6 = withEnd({0x51, 0x8C, 0x00, 0x02, 0xAB, 0xCD});
  // The head 0x51 has low five bits 0x11 = 17, where the newer layout reads key 1 plus the
  // little-endian bit. The length 00 02 is 2, matching the two data bytes.
  EXPECT_EQ(VCDescCheckV6(v6.data(), uint32_t(v6.size())), 0u);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(VCDescValidateV6(v6.data(), uint32_t(v6.size()), 16, false) & kVCDescErrKeyTooLarge);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("++++ Fatal Error - VCDesc Keyword 17 larger than the specified Max  keyword 16"),
            std::string::npos);
}

}  // namespace

#include <random>

#include "console/BufferStream.h"
#include "console/VCDescStream.h"

namespace {

// Reads everything a validated descriptor offers, recursively.
void readAll(VCDesc d, int depth) {
  // The descriptor must have passed the validator, as stepping relies on the stored lengths. The
  // values are dropped; what counts is that reading them stays inside the buffer.
  for (; !VCDescIsEnd(d); d = VCDescNext(d)) {
    (void)VCDescFloat64(d);
    (void)VCDescVStr255(d);
    (void)VCDescCopyData(d);
    (void)VCDescVectorElement(d, 1);
    // The limit bounds the recursion to depths 0 through 40.
    if (VCDescIsList(d) && depth < 40) readAll(VCDescChildren(d), depth + 1);
  }
}

TEST(VCDescValidate, DamagedCopiesNeverReadOutside) {
  VCDescStream w(64);
  w.BeginDesc(1);
  w.PutCString(27, "Manufacturer");
  w.PutNumber(3, 0.1);
  w.BeginDesc(0);
  w.PutCompressed(14, std::vector<uint8_t>(300, 'x'));
  w.PutUTCDateTime(26, 0x0102030405060708ull);
  w.EndDesc(false);
  w.EndDesc(false);
  w.PutByte(300, 9);
  uint8_t end[2] = {0, 0};
  // EndDesc closed the two lists, but the outermost level still needs its end marker, which is
  // written by hand.
  w.Stream()->Write(end, 2);
  const std::vector<uint8_t> good(w.Stream()->Data(), w.Stream()->Data() + w.Stream()->Length());
  // Damage only means something if the undamaged bytes are valid, so the test stops here
  // otherwise.
  ASSERT_EQ(VCDescValidate(good.data(), uint32_t(good.size()), 65535, false), 0u);

  // A fixed seed repeats the same damage in each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  testing::internal::CaptureStdout();
  // Tries each shorter prefix, starting with the empty one.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
    if (VCDescValidate(part.data(), uint32_t(part.size()), 65535, false) == 0)
      readAll(VCDescBegin(part.data()), 0);
  }
  // Replaces 1 to 3 bytes per round. A round can still validate, and then all of it is read.
  // Nothing is compared afterwards: a crash or a memory checker's report is what fails the test.
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bad = good;
    for (int flips = 1 + int(rng() % 3); flips > 0; --flips) bad[rng() % bad.size()] = uint8_t(rng());
    if (VCDescValidate(bad.data(), uint32_t(bad.size()), 65535, false) == 0)
      readAll(VCDescBegin(bad.data()), 0);
    (void)VCDescCheckV6(bad.data(), uint32_t(bad.size()));
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
