/*
 * Compresses a known text with zlib and checks that InflateBuffer restores it from either wrapper.
 * The result is one signed number: the inflated length on success, a negative value on failure.
 */
#include "media/InflateBuffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// deflate with the given window bits: 15 zlib, 31 gzip.
std::vector<uint8_t> deflateWith(const std::string& text, int windowBits) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // One deflate call with Z_FINISH must complete the stream, so the buffer has 128 spare bytes for
  // the wrapper and for text that does not shrink.
  std::vector<uint8_t> out(text.size() + 128);
  // zlib's next_in is not const by default; deflate only reads through it.
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

const std::string kHeader = std::string("moov mvhd trak mdia minf ") + std::string(300, 'x') + "end";

TEST(MediaInflateBuffer, GzipAndZlibGiveTheSameBytesAndTheirLength) {
  for (int bits : {15, 31}) {
    SCOPED_TRACE(bits);
    auto packed = deflateWith(kHeader, bits);
    std::vector<uint8_t> out(kHeader.size());
    ASSERT_EQ(zelo::InflateBuffer(packed.data(), static_cast<uint32_t>(packed.size()), out.data(),
                                  static_cast<uint32_t>(out.size())),
              static_cast<int32_t>(kHeader.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), kHeader);
  }
}

TEST(MediaInflateBuffer, OneByteShortIsABufferErrorAndTrailingBytesAreIgnored) {
  auto packed = deflateWith(kHeader, 15);
  std::vector<uint8_t> out(kHeader.size());
  // The text has 328 bytes, so a capacity of 327 must give the error and not a shortened length.
  EXPECT_EQ(zelo::InflateBuffer(packed.data(), static_cast<uint32_t>(packed.size()), out.data(),
                                static_cast<uint32_t>(out.size() - 1)),
            Z_BUF_ERROR);
  packed.insert(packed.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  EXPECT_EQ(zelo::InflateBuffer(packed.data(), static_cast<uint32_t>(packed.size()), out.data(),
                                static_cast<uint32_t>(out.size())),
            static_cast<int32_t>(kHeader.size()));
  // Damaged data is refused, not read past.
  std::vector<uint8_t> junk(64, 0x55);
  EXPECT_LT(zelo::InflateBuffer(junk.data(), 64, out.data(), static_cast<uint32_t>(out.size())), 0);
}

}  // namespace
