/*
 * Checks the compressed block format: a four-byte length of the original data in machine byte
 * order, followed by a zlib stream. Blocks are read back by decompress and by an outside tool,
 * then damaged in several ways that must give an empty result.
 */
#include "core/DataCompression.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "testkit/TempDir.h"

using zelo::compress;
using zelo::decompress;

namespace {
std::vector<uint8_t> bytesOf(const std::string& s) {
  return {s.begin(), s.end()};
}
}  // namespace

TEST(DataCompression, RoundTripsEmptyTextAndNoise) {
  // The fixed seed gives the same noise on each run. Random bytes hardly compress, so this covers
  // a block that is not smaller than its input.
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(100000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  for (const auto& input : {std::vector<uint8_t>{}, bytesOf("Show Files, Show Files, Show Files"), noise}) {
    auto block = compress(input);
    ASSERT_TRUE(block);
    uint32_t length = 0;
    std::memcpy(&length, block->data(), 4);
    EXPECT_EQ(length, input.size());
    auto back = decompress(*block);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, input);
  }
}

// The stream after the length field is a plain zlib stream another tool reads.
TEST(DataCompression, EmptyDataIsZeroLengthThenAStreamZlibFlateReads) {
  auto block = compress({});
  ASSERT_TRUE(block);
  ASSERT_GT(block->size(), 4u);
  // Empty input still produces a stream after its zero length, which is why the block is longer
  // than four bytes.
  EXPECT_EQ(std::vector<uint8_t>(block->begin(), block->begin() + 4), std::vector<uint8_t>(4, 0));

  testkit::TempDir dir;
  const std::string text = "cue 12.5 on list 3\n";
  auto textBlock = compress(bytesOf(text));
  ASSERT_TRUE(textBlock);
  std::string stream(textBlock->begin() + 4, textBlock->end());
  auto in = dir.write("stream.z", stream);
  auto out = dir / "stream.txt";
  std::string cmd = "zlib-flate -uncompress < '" + in.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testkit::readFile(out), text);
}

TEST(DataCompression, BadBlocksGiveNothing) {
  std::vector<uint8_t> text(5000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 23);
  auto good = *compress(text);

  std::vector<uint8_t> tooSmall = good;
  // The stream expands to 5000 bytes, far more than the 100 claimed.
  const uint32_t small = 100;
  std::memcpy(tooSmall.data(), &small, 4);

  std::vector<uint8_t> damaged = good;
  damaged[damaged.size() / 2] ^= 0x5A;
  damaged[damaged.size() - 1] ^= 0xFF;  // the checksum too

  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);

  // A length field claiming 4 GiB over a few bytes must not be allocated.
  std::vector<uint8_t> huge = good;
  const uint32_t big = 0xFFFFFFF0u;
  std::memcpy(huge.data(), &big, 4);
  // Within 1 GiB but more than the stream could ever expand to.
  std::vector<uint8_t> impossible(good.begin(), good.begin() + 14);
  // Ten stream bytes remain after the length field. Deflate expands at most about 1032 times, so
  // they could give roughly 10 KB, not 10 MiB.
  const uint32_t tenMiB = 10u << 20;
  std::memcpy(impossible.data(), &tenMiB, 4);

  // Four zero bytes claim an empty result but carry no stream, so they are refused.
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  } cases[] = {{"empty", {}},
               {"four bytes", {0, 0, 0, 0}},
               {"length too small", tooSmall},
               {"damaged", damaged},
               {"truncated", truncated},
               {"huge length", huge},
               {"impossible ratio", impossible}};
  for (const auto& c : cases) EXPECT_FALSE(decompress(c.block)) << c.what;
}
