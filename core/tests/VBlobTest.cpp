/*
 * Checks blob blocks, which are a 24-byte header followed by a payload, together with the stamp,
 * checksum, sanity codes, comparison, copies and dumps that rest on that layout. A test either
 * lets the VBlob constructor build and stamp a block, or prepares the bytes by hand and passes
 * them over through mallocCopy. The order of steps matters: an edit after stamping leaves the
 * checksum stale until Stamp() runs again. Blobs made with new are reference counted and are let
 * go with Release(), not delete. RecordingConsoleLog collects what BlobSanity logs, so both code
 * and text can be compared.
 */
#include "core/VBlob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/tests/RecordingConsoleLog.h"

namespace {

// Reading by byte offset pins the layout itself, independent of the struct declaration, and memcpy
// avoids an unaligned access.
template <class T>
T fieldAt(const uint8_t* block, size_t offset) {
  T v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

// A malloc'd copy of a block, as a blob takes it over.
void* mallocCopy(const void* data, size_t size) {
  void* p = std::malloc(size);
  std::memcpy(p, data, size);
  return p;
}

TEST(VBlob, NewBlobHeaderLayout) {
  const uint8_t payload[] = {1, 2, 3, 4, 5};
  VBlob blob(189, 1, 77, 3, sizeof payload, 0, 0, payload);
  const uint8_t* b = blob.Data();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(fieldAt<uint16_t>(b, 2), 189);
  EXPECT_EQ(fieldAt<uint16_t>(b, 4), 1);
  EXPECT_EQ(fieldAt<uint32_t>(b, 16), 77u);
  EXPECT_EQ(fieldAt<uint16_t>(b, 12), 3);
  // The stored length counts the header too: 24 + 5 = 29.
  EXPECT_EQ(fieldAt<uint32_t>(b, 20), 29u);
  EXPECT_EQ(fieldAt<uint16_t>(b, 14), 0);
  EXPECT_NE(fieldAt<uint32_t>(b, 8), 0u);
  EXPECT_EQ(blob.PayloadLength(), 5u);
  EXPECT_EQ(std::memcmp(blob.Payload(), payload, 5), 0);
  // The checksum is stored in the first word, which the sum itself leaves out.
  EXPECT_EQ(fieldAt<uint16_t>(b, 0), blob.Checksum());
  EXPECT_EQ(BlobSanity(&blob, 189, 1, 77, 29), 0u);

  VBlob empty(189, 0, 0, 1, 0);
  EXPECT_TRUE(empty.HasNoPayload());
  EXPECT_EQ(empty.Payload(), nullptr);
}

TEST(VBlob, StampSequenceWithinOneSecond) {
  VBlobHeader h{};
  // The length must be set before stamping, because the checksum takes its range from it.
  h.length = kVBlobHeaderBytes;
  const uint32_t t = 800000000;
  StampVBlobHeaderAt(&h, sizeof h, t);
  EXPECT_EQ(h.sequence, 0);
  StampVBlobHeaderAt(&h, sizeof h, t);
  EXPECT_EQ(h.sequence, 1);
  EXPECT_EQ(h.time, t);
  // A new second starts the sequence again at 0.
  StampVBlobHeaderAt(&h, sizeof h, t + 1);
  EXPECT_EQ(h.sequence, 0);
  EXPECT_EQ(h.console, 0);

  // The stamp's time is whole seconds since 2001.
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) - kBlobEpochUnixSeconds;
  // The two clock reads can fall on either side of a second's change, hence the tolerance.
  EXPECT_NEAR(static_cast<double>(VBlobTimeNow()), static_cast<double>(now), 2.0);
}

TEST(VBlob, ConcurrentStampsInOneSecondNeverShareASequence) {
  constexpr int kThreads = 4, kEach = 200;
  const uint32_t t = 800000100;
  std::vector<std::vector<uint16_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < kEach; ++i) {
        // Every stamp uses a fresh header, so distinct numbers can only come from a counter shared
        // by all threads.
        VBlobHeader h{};
        h.length = kVBlobHeaderBytes;
        StampVBlobHeaderAt(&h, sizeof h, t);
        // The outer vector already has its full size and each thread appends only to its own inner
        // one, so no lock is needed here.
        seen[k].push_back(h.sequence);
      }
    });
  for (auto& th : threads) th.join();
  std::set<uint16_t> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  // The set drops duplicates, so it reaches 800 only if no two stamps got the same number.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

TEST(VBlob, ChecksumCoversWordsOneToLengthOverTwoMinusTwo) {
  uint8_t block[24];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i + 1);
  const uint32_t len = 24;
  std::memcpy(block + 20, &len, 4);
  uint16_t expected = 0;
  // For length 24 the last word summed is 24 / 2 - 2 = 10, at offset 20. The checksum word at
  // offset 0 and the final word at offset 22 stay out, and the sum wraps at 16 bits.
  for (size_t off = 2; off < 22; off += 2)
    expected = static_cast<uint16_t>(expected + fieldAt<uint16_t>(block, off));
  VBlob blob(mallocCopy(block, sizeof block), sizeof block);
  EXPECT_EQ(blob.Checksum(), expected);

  VBlobHeader tiny{};
  // 5 / 2 - 2 is 0, so the range from word one is empty and the sum is 0.
  tiny.length = 5;
  EXPECT_EQ(VBlobChecksum(&tiny, sizeof tiny), 0);
}

TEST(VBlob, ShortBlockIsReadOnlyWithinItsSize) {
  // The header claims 1000 bytes; only 40 exist.
  VBlob full(189, 0, 1, 1, 16);
  std::vector<uint8_t> bytes(full.Data(), full.Data() + 40 - 0);
  uint32_t lying = 1000;
  std::memcpy(bytes.data() + 20, &lying, 4);
  VBlob* blob = new VBlob(mallocCopy(bytes.data(), 40), 40);
  // This raises the count to 2, which is why the Release() at the end reports 1.
  blob->Retain();
  // Length() is held to the block's 40 bytes, which leaves 40 - 24 = 16 for the payload, whatever
  // the header claims.
  EXPECT_EQ(blob->Length(), 40u);
  EXPECT_EQ(blob->PayloadLength(), 16u);
  // The first 30 bytes are equal, but a different size already means different data.
  EXPECT_FALSE(blob->SameData(bytes.data(), 30));
  EXPECT_NE(blob->DumpText(100).find("Length: 1000"), std::string::npos);
  char hex[200];
  // The text is not checked; the call is here to run the dump on a block shorter than its header
  // says.
  blob->DumpHex(hex, sizeof hex, true);
  VBlob* copy = blob->Clone();
  EXPECT_EQ(copy->BlockSize(), 40u);
  copy->Release();

  RecordingConsoleLog log;
  EXPECT_EQ(BlobSanity(blob, 189, 0, 1, 0), 0x80000000u);
  ASSERT_EQ(log.Texts().size(), 1u);
  EXPECT_EQ(log.Texts()[0],
            "\xE2\x80\xA2 Blob Sanity. Fatal Header Error 3: header length 1000, block holds 40 bytes");
  EXPECT_EQ(blob->Release(), 1);
}

TEST(VBlob, SanityCodes) {
  VBlob blob(189, 0, 5, 1, 8);
  // The blob's own length is 24 + 8 = 32. Mismatches add up: a wrong subID gives 0x4000 and a
  // wrong index 0x2000, together 0x6000. An expected index or length of 0 is not compared, so the
  // third case yields only the class bit 0x8000.
  struct Case {
    uint16_t cls, sub;
    uint32_t index, length, code;
  } cases[] = {
      {189, 0, 5, 32, 0},     {189, 1, 6, 0, 0x6000},    {190, 0, 0, 0, 0x8000},
      {190, 1, 0, 0, 0xC000}, {189, 0, 0, 31, 0x400000}, {189, 0, 0, 10, 0x80000000},
  };
  for (const auto& c : cases) {
    RecordingConsoleLog log;
    EXPECT_EQ(BlobSanity(&blob, c.cls, c.sub, c.index, c.length), c.code) << std::hex << c.code;
    EXPECT_EQ(log.Entries().empty(), c.code == 0);
  }
  RecordingConsoleLog log;
  BlobSanity(&blob, 189, 1, 6, 0);
  EXPECT_EQ(log.Entries().back(),
            (RecordingConsoleLog::Entry{0, "\xE2\x80\xA2 Blob Sanity.  Code:  00006000"}));
  // A null blob gives 0, while a blob without data gives 1 and logs a line.
  EXPECT_EQ(BlobSanity(nullptr, 1, 1, 1, 1), 0u);
  VBlob none(nullptr, 0);
  EXPECT_EQ(BlobSanity(&none, 1, 0, 0, 0), 1u);
  EXPECT_EQ(log.Texts().back(), "\xE2\x80\xA2 Blob Sanity. Zero Data Ptr");
}

TEST(VBlob, EditAfterStampFailsTheChecksumTest) {
  RecordingConsoleLog log;
  VBlob stamped(189, 0, 0, 1, 4);
  // SetVersion changes a summed header word without stamping again, so the stored checksum no
  // longer fits.
  stamped.SetVersion(2);
  EXPECT_EQ(BlobSanity(&stamped, 189, 0, 0, 0), 0x800000u);
  stamped.Stamp();
  EXPECT_EQ(BlobSanity(&stamped, 189, 0, 0, 0), 0u);

  // This header has neither time nor checksum. A block that was never stamped is not held to the
  // checksum, so the same edit passes.
  VBlobHeader raw{};
  raw.classID = 189;
  raw.length = kVBlobHeaderBytes;
  VBlob never(mallocCopy(&raw, sizeof raw), sizeof raw);
  never.SetVersion(2);
  EXPECT_EQ(BlobSanity(&never, 189, 0, 0, 0), 0u);
}

TEST(VBlob, IsNewerThan) {
  // Builds a blob with a chosen time and sequence, which the constructor would stamp itself. The
  // edited header is copied into a new block, so the first blob can be released; the caller owns
  // the one returned.
  auto make = [](uint32_t time, uint16_t seq) {
    VBlob* b = new VBlob(189, 0, 3, 1, 0);
    VBlobHeader h = *b->Header();
    h.time = time;
    h.sequence = seq;
    VBlob* out = new VBlob(mallocCopy(&h, sizeof h), sizeof h);
    b->Release();
    return out;
  };
  VBlob* base = make(1000, 2);
  struct Case {
    uint32_t time;
    uint16_t seq;
    // Against time 1000 and sequence 2, a later time wins up to 60 seconds ahead, whatever the
    // sequence; 61 seconds ahead no longer counts. The sequence decides only when the times are
    // equal.
    bool newer;
  } cases[] = {{1060, 0, true}, {1061, 0, false}, {1001, 0, true},
               {1000, 3, true}, {1000, 2, false}, {999, 9, false}};
  for (const auto& c : cases) {
    VBlob* other = make(c.time, c.seq);
    EXPECT_EQ(other->IsNewerThan(base), c.newer) << c.time << " " << c.seq;
    other->Release();
  }
  EXPECT_TRUE(base->IsNewerThan(nullptr));
  VBlob* otherClass = new VBlob(190, 0, 3, 1, 0);
  EXPECT_FALSE(otherClass->IsNewerThan(base));
  otherClass->Release();
  base->Release();
}

TEST(VBlob, CloneStampsANewIndex) {
  VBlob* blob = new VBlob(189, 0, 3, 1, 6);
  VBlob* same = blob->Clone();
  EXPECT_EQ(same->RefCount(), 1);
  EXPECT_TRUE(VBlob::HeaderEquals(blob, same));
  EXPECT_TRUE(blob->SameData(same->Data(), same->BlockSize()));
  // Passing an index changes the copy's header, so it has to be stamped again; the sanity check
  // below would otherwise report the checksum.
  VBlob* moved = blob->Clone(9);
  EXPECT_EQ(moved->Header()->index, 9u);
  EXPECT_FALSE(VBlob::HeaderEquals(blob, moved));
  EXPECT_EQ(BlobSanity(moved, 189, 0, 9, 0), 0u);
  EXPECT_TRUE(VBlob::HeaderEquals(nullptr, nullptr));
  EXPECT_FALSE(VBlob::HeaderEquals(blob, nullptr));
  moved->Release();
  same->Release();
  blob->Release();
}

TEST(VBlob, Dumps) {
  std::vector<uint8_t> payload(70);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  VBlob blob(189, 1, 4, 2, 69, 0, 0, payload.data());
  // The argument is a number of lines of 32 bytes each. Two lines show 64 of the 69 payload bytes,
  // hence the closing dots; three show them all.
  const std::string text = blob.DumpText(2);
  EXPECT_EQ(text.rfind("Blob for Class: 189 (Edit) time:  Console: 0 Seq: ", 0), 0u) << text;
  EXPECT_NE(text.find("Index: 4 Version: 2  Length: 93 "), std::string::npos);
  // The payload is shown as 16-bit words, so the bytes 00 01 appear as 0100 on a little-endian
  // machine.
  EXPECT_NE(text.find("\n  000000 - 0100 0302"), std::string::npos);
  EXPECT_NE(text.find("\n  000020 - 2120"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "...");
  // The odd last byte shows as two digits.
  EXPECT_EQ(blob.DumpText(3).substr(blob.DumpText(3).size() - 13), " 4140 4342 44");

  VBlob labels(189, 220, 0, 1, 0), odd(189, 7, 0, 1, 0);
  EXPECT_NE(labels.DumpText(5).find("Labels "), std::string::npos);
  EXPECT_NE(odd.DumpText(5).find("Unknown/Invalid SubID: 7 "), std::string::npos);

  char hex[64];
  blob.DumpHex(hex, sizeof hex, false);
  // The fields are class 189, subID 1, version 2, index 4 and length 93, then payload bytes in
  // memory order. This text is 61 characters long, and another group would need nine more than the
  // 64-byte buffer can take.
  EXPECT_STREQ(hex, "00BD 0001 0002 0004 005D  00010203 04050607 08090A0B 0C0D0E0F");
  char small[25];
  // The fill shows that the terminator below was written by the call. The header part needs 25
  // characters and a terminator, so a 25-byte buffer gets an empty text, not a cut one.
  std::memset(small, 'x', sizeof small);
  blob.DumpHex(small, sizeof small, true);
  EXPECT_EQ(small[0], 0);
  char stamped[46];
  blob.DumpHex(stamped, sizeof stamped, true);
  EXPECT_EQ(std::strlen(stamped), 44u);  // header and stamp; no room for a byte group
  EXPECT_EQ(std::string(stamped).substr(0, 25), "00BD 0001 0002 0004 005D ");
}

}  // namespace
