/*
 * Checks Hap decoding from the section headers up to the textures on the GPU. The layout tests
 * build frames byte by byte, pass them through decode() and compare result code, format, length
 * and output. Others run the chunk callback on the shared worker pool, and check plane sizes
 * without decoding anything. The GL tests decode into a HapFrameBuffer, which uploads its
 * textures, and read these back to compare with ffmpeg's picture or with an earlier state.
 */
#include <gtest/gtest.h>
#include <snappy.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "media/HapFrame.h"
#include "media/HapFrameBuffer.h"
#include "media/tests/HapTestMovies.h"
#include "platform/WorkQueue.h"
#include "platform/gpu/GLHeaders.h"
#include "testkit/GLFixture.h"
#include "testkit/TempDir.h"

using namespace zelo::media;
using namespace hap_test;

namespace {

// Fills a buffer with bytes that show misplaced data. i * 7 alone repeats every 256 bytes; the i
// >> 5 term adds 8 per 256, so with seed 1 byte 0 is 1 and byte 256 is 9. Chunks put back in the
// wrong order therefore don't compare equal.
Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 5));
  return b;
}

// The result and format start at values the tests never expect, so one the decoder failed to write
// is noticed.
struct Decoded {
  int result = -1;
  size_t used = 0;
  uint32_t format = 0xDEAD;
  Bytes out;
};

Decoded decode(const Bytes& frame, unsigned index, size_t outputLength) {
  Decoded d;
  // The output has exactly the length passed to the decoder, so a write past it is a heap overrun
  // that a sanitizer can catch.
  d.out.assign(outputLength, 0xEE);
  d.result = HapFrameDecode(frame.data(), frame.size(), index, HapRunChunksInParallel, nullptr, d.out.data(),
                            d.out.size(), &d.used, &d.format);
  return d;
}

// In the type byte the low half gives the texture format and the high half the compression, 0xA
// being none. The long form puts the length in a field of its own after the first four header
// bytes.
TEST(MediaHapLayout, PlainSectionsCopyAndReportTheirFormat) {
  const Bytes texture = pattern(64);
  struct Case {
    uint8_t type;
    bool longForm;
    uint32_t format;
  } cases[] = {{0xAB, false, kHapFormatRGB_DXT1},
               {0xAB, true, kHapFormatRGB_DXT1},
               {0xAE, false, kHapFormatRGBA_DXT5},
               {0xAF, false, kHapFormatYCoCg_DXT5},
               {0xA1, true, kHapFormatA_RGTC1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.type) << " long " << c.longForm);
    const Decoded d = decode(section(c.type, texture, c.longForm), 0, 100);
    ASSERT_EQ(d.result, kHapResultNoError);
    // The output has room for 100 bytes, but only the 64 of the texture are reported as used.
    EXPECT_EQ(d.used, texture.size());
    EXPECT_EQ(d.format, c.format);
    EXPECT_TRUE(std::equal(texture.begin(), texture.end(), d.out.begin()));
  }
  // An unknown format nibble is reported as 0 and refused.
  const Decoded bad = decode(section(0xA7, texture), 0, 100);
  EXPECT_EQ(bad.result, kHapResultBadFrame);
  EXPECT_EQ(bad.format, 0u);
}

TEST(MediaHapLayout, ContainerCountsAndFindsItsTextures) {
  const Bytes colour = pattern(32, 3), alpha = pattern(16, 9);
  Bytes inner = section(0xAF, colour);
  // The second texture has a long header and the first a short one, so finding it depends on
  // stepping over each header by its real size.
  const Bytes second = section(0xA1, alpha, true);
  inner.insert(inner.end(), second.begin(), second.end());
  const Bytes frame = section(kHapSectionMultipleImages, inner);

  unsigned count = 0;
  ASSERT_EQ(HapFrameTextureCount(frame.data(), frame.size(), &count), kHapResultNoError);
  EXPECT_EQ(count, 2u);
  const Decoded t0 = decode(frame, 0, 32), t1 = decode(frame, 1, 16);
  ASSERT_EQ(t0.result, kHapResultNoError);
  ASSERT_EQ(t1.result, kHapResultNoError);
  EXPECT_EQ(t0.format, kHapFormatYCoCg_DXT5);
  EXPECT_EQ(t1.format, kHapFormatA_RGTC1);
  EXPECT_EQ(t1.out, alpha);

  const Bytes plain = section(0xAB, colour);
  // A frame that is not a container counts as one texture, and index 1 is then refused as a bad
  // argument, not as a bad frame.
  ASSERT_EQ(HapFrameTextureCount(plain.data(), plain.size(), &count), kHapResultNoError);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(decode(plain, 1, 64).result, kHapResultBadArguments);
  EXPECT_EQ(decode(frame, 2, 64).result, kHapResultBadArguments);  // index above 1
  // An empty container is well formed but has no texture 0, so the index is what gets refused.
  const Bytes empty = section(kHapSectionMultipleImages, {}, true);
  EXPECT_EQ(decode(empty, 0, 64).result, kHapResultBadArguments);
}

TEST(MediaHapLayout, ChunkedSectionsDecodeInTableOrder) {
  const Bytes texture = pattern(4096);
  for (uint8_t compressor : {uint8_t(0x0A), uint8_t(0x0B)}) {
    // 3 does not divide 4096, so this case has chunks of unequal size. With 16 chunks each has 256
    // bytes on average before compression.
    for (int n : {1, 3, 16}) {
      for (bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "compressor " << int(compressor) << " chunks " << n << " reversed " << reversed);
        // The reversed flag changes how the frame is built but must not change the decoded bytes.
        // The output is larger than the texture, so the used length has to come from the chunks.
        const Decoded d = decode(complexSection(0xB, splitChunks(texture, n, compressor), reversed), 0, 5000);
        ASSERT_EQ(d.result, kHapResultNoError);
        EXPECT_EQ(d.used, texture.size());
        EXPECT_TRUE(std::equal(texture.begin(), texture.end(), d.out.begin()));
      }
    }
  }
}

// The parallel callback runs every chunk exactly once before it returns,
// for any count against the pool's size, and in line (on the calling
// thread) when called from a pool thread.
std::atomic<unsigned> gRuns[200];
std::atomic<bool> gOffThread{false};
// One copy per thread, set only by the thread that makes the call. A chunk that finds it false is
// running on some other thread.
thread_local bool tCaller = false;

// Chunks may run at the same time, so the counters are atomic, while each call writes only the
// result of its own job.
void countRun(HapChunkJob* jobs, unsigned index) {
  gRuns[index].fetch_add(1);
  if (!tCaller) gOffThread = true;
  jobs[index].result = kHapResultNoError;
}

// The first part calls from the test's thread, the second from inside a pool task, where a call
// that waited for other pool threads could block the pool.
TEST(MediaHapLayout, ParallelChunksRunOnceEachBeforeTheCallReturns) {
  zelo::WorkerPool& pool = zelo::WorkerPool::shared();
  const unsigned threads = pool.threadCount();
  auto runAll = [](unsigned count) {
    std::vector<HapChunkJob> jobs(count);
    // Starts each job as failed, so a chunk that was never run can't pass for a good one.
    for (HapChunkJob& j : jobs) j.result = kHapResultInternalError;
    for (auto& r : gRuns) r = 0;
    tCaller = true;
    HapRunChunksInParallel(countRun, jobs.data(), count, nullptr);
    tCaller = false;
    for (unsigned i = 0; i < count; ++i) {
      ASSERT_EQ(gRuns[i].load(), 1u) << "chunk " << i << " of " << count;
      EXPECT_EQ(jobs[i].result, kHapResultNoError);
    }
    // Counters past the count must stay at zero, which shows that no index outside the job list
    // was handed out.
    for (unsigned i = count; i < 200; ++i) ASSERT_EQ(gRuns[i].load(), 0u);
  };
  // The counts lie below, at and above the number of pool threads, and 200 uses the whole counter
  // array.
  for (unsigned count : {1u, 2u, 3u, threads, threads + 1, 2 * threads + 3, 200u}) {
    SCOPED_TRACE(testing::Message() << count << " chunks on " << threads << " pool threads");
    // Repeated because a chunk lost or run twice through a race may not show up in a single round.
    for (int round = 0; round < 20; ++round) runAll(count);
  }
  // From a pool thread: every chunk on that thread.
  gOffThread = false;
  // gOffThread is cleared just above because the calls from the test's thread may well have set
  // it.
  zelo::WorkGroup group;
  pool.async(group, [&] {
    std::vector<HapChunkJob> jobs(16);
    for (auto& r : gRuns) r = 0;
    // Set inside the task, since the pool thread is the caller this time.
    tCaller = true;
    HapRunChunksInParallel(countRun, jobs.data(), 16, nullptr);
    tCaller = false;
  });
  // The counters and the flag are read only after the task has finished. If it has not done so
  // within 60 seconds, the test stops here.
  ASSERT_TRUE(group.waitFor(zelo::Millis(60000)));
  EXPECT_FALSE(gOffThread.load());
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(gRuns[i].load(), 1u);
}

// Several chunks fail: the frame reports the first failing one in chunk
// order, whichever thread finished first.
TEST(MediaHapLayout, FirstFailingChunkInOrderIsReported) {
  const Bytes texture = pattern(4096);
  const Bytes frame = complexSection(0xB, splitChunks(texture, 8, 0x0B), false);
  // Runs the real callback first, then overwrites two good results, the later chunk before the
  // earlier one. The codes differ so that the reported one tells which chunk was picked: chunk 2
  // gives the internal error.
  auto failing = [](HapDecodeWorkFn work, HapChunkJob* jobs, unsigned count, void* info) {
    HapRunChunksInParallel(work, jobs, count, info);
    jobs[6].result = kHapResultBadFrame;
    jobs[2].result = kHapResultInternalError;
  };
  Bytes out(texture.size());
  size_t used = 0;
  uint32_t format = 0;
  EXPECT_EQ(
      HapFrameDecode(frame.data(), frame.size(), 0, failing, nullptr, out.data(), out.size(), &used, &format),
      kHapResultInternalError);
  EXPECT_EQ(used, 0u);
}

// Damaged frames: every case is refused with its code, reading nothing
// outside the frame (the sanitizers watch) and reporting no bytes used.
TEST(MediaHapLayout, DamagedFramesAreRefused) {
  // Each case breaks one thing in a frame that is otherwise in order, so the expected code can be
  // put down to that one thing.
  const Bytes texture = pattern(256);
  const Bytes good = complexSection(0xB, splitChunks(texture, 4, 0x0B), true);
  // Builds a chunked frame from raw tables: a 0x01 section holding the compressors (0x02), sizes
  // (0x03) and optional offsets (0x04), followed by the chunk data. Nothing is checked, so the
  // tables may contradict each other. Without offsets the chunks lie one after another.
  auto withTables = [](const Bytes& compressors, const Bytes& sizes, const Bytes& offsets,
                       const Bytes& data) {
    Bytes ins = section(0x02, compressors);
    Bytes s = section(0x03, sizes);
    ins.insert(ins.end(), s.begin(), s.end());
    if (!offsets.empty()) {
      Bytes o = section(0x04, offsets);
      ins.insert(ins.end(), o.begin(), o.end());
    }
    Bytes body = section(0x01, ins);
    body.insert(body.end(), data.begin(), data.end());
    return section(0xCB, body);
  };
  // Packs the table entries as 32-bit little-endian numbers.
  auto le = [](std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) putLE32(b, x);
    return b;
  };
  const Bytes data = pattern(32);
  Bytes truncated = good;
  // The header still gives the old length, which now reaches one byte past the end.
  truncated.pop_back();
  Bytes badSnappy = withTables({0x0B}, le({32}), {}, Bytes(32, 0xFF));
  // The data part of the hand-made tables is 32 bytes. Sizes 16 and 17 end at 33, and offset 30
  // with size 8 ends at 38, so both run past it. In the wrapping case 0x10 + 0xFFFFFFF8 is
  // 0x100000008, which cut to 32 bits is 8 and would look as if it fitted; the sum has to be
  // checked in a wider type or by subtraction.
  struct Case {
    const char* name;
    Bytes frame;
    size_t output;
    int result;
  } cases[] = {
      {"compressor table 4 against size table 3",
       withTables({0x0A, 0x0A, 0x0A, 0x0A}, le({8, 8, 8}), {}, data), 64, kHapResultBadFrame},
      {"no size table",
       section(0xCB,
               [&] {
                 Bytes b = section(0x01, section(0x02, {0x0A}));
                 b.insert(b.end(), data.begin(), data.end());
                 return b;
               }()),
       64, kHapResultBadFrame},
      {"empty instructions", section(0xCB, section(0x01, {}, true)), 64, kHapResultBadFrame},
      {"instructions of another type", section(0xCB, section(0x05, data)), 64, kHapResultBadFrame},
      {"chunk past its section", withTables({0x0A, 0x0A}, le({16, 17}), {}, data), 64, kHapResultBadFrame},
      {"offset past its section", withTables({0x0A}, le({8}), le({30}), data), 64, kHapResultBadFrame},
      {"offset and size wrapping 32 bits",
       withTables({0x0A, 0x0A}, le({16, 0xFFFFFFF8u}), le({0, 0x10}), data), 64, kHapResultBadFrame},
      {"unknown chunk compressor", withTables({0x0A, 0x0C}, le({16, 16}), {}, data), 64, kHapResultBadFrame},
      {"chunk that is not snappy", badSnappy, 64, kHapResultBadFrame},
      {"frame one byte short", truncated, 512, kHapResultBadFrame},
      {"header of 3 bytes", Bytes{1, 0, 0}, 64, kHapResultBadFrame},
      {"long header cut", Bytes{0, 0, 0, 0xAB, 1, 0}, 64, kHapResultBadFrame},
      {"chunked output one byte short", good, texture.size() - 1, kHapResultBufferTooSmall},
      {"plain output one byte short", section(0xAB, texture), texture.size() - 1, kHapResultBufferTooSmall},
      {"snappy output one byte short",
       [&] {
         // Compresses the whole texture as a single snappy block. It unpacks to 256 bytes, and the
         // output offers 255.
         std::string packed;
         snappy::Compress(reinterpret_cast<const char*>(texture.data()), texture.size(), &packed);
         return section(0xBB, Bytes(packed.begin(), packed.end()));
       }(),
       texture.size() - 1, kHapResultBufferTooSmall},
      {"snappy section not snappy", section(0xBB, Bytes(8, 0xFF)), 64, kHapResultInternalError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.frame, 0, c.output);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.used, 0u);
  }
  // Missing arguments.
  uint32_t format = 0;
  uint8_t out[8];
  // Each call leaves out one needed argument in turn: the frame, the chunk callback, the output
  // and the place for the format.
  EXPECT_EQ(HapFrameDecode(nullptr, 0, 0, HapRunChunksInParallel, nullptr, out, 8, nullptr, &format), 1);
  EXPECT_EQ(HapFrameDecode(good.data(), good.size(), 0, nullptr, nullptr, out, 8, nullptr, &format), 1);
  EXPECT_EQ(HapFrameDecode(good.data(), good.size(), 0, HapRunChunksInParallel, nullptr, nullptr, 8, nullptr,
                           &format),
            1);
  EXPECT_EQ(
      HapFrameDecode(good.data(), good.size(), 0, HapRunChunksInParallel, nullptr, out, 8, nullptr, nullptr),
      1);
}

// Planes are counted in 4 x 4 blocks, with partial blocks rounded up: 8 bytes a block for RGB and
// alpha, 16 for the other colour planes. So 1920 x 1080 is 480 * 270 * 8 = 1036800 bytes, and 6 x
// 5 is 2 * 2 * 16 = 64. The pot sizes are the next power of two, with 0 giving 1.
TEST(MediaHapFrameBuffer, PlaneSizesFollowTheCodec) {
  struct Case {
    uint32_t codec, width, height, plane0, plane1, potW, potH;
  } cases[] = {
      {kHapCodecRGB, 1920, 1080, 1036800, 0, 2048, 2048},
      {kHapCodecRGBA, 1, 1, 16, 0, 1, 1},
      {kHapCodecYCoCg, 6, 5, 64, 0, 8, 8},
      {kHapCodecYCoCgAlpha, 8, 4, 32, 16, 8, 4},
      {kHapCodecAlpha, 4, 4, 8, 0, 4, 4},
      {kHapCodecRGB, 0, 0, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    auto b = HapFrameBuffer::initWithHapType(c.codec, c.width, c.height);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bufferAtIndex(0)->length, c.plane0);
    EXPECT_EQ(b->bufferAtIndex(1)->length, c.plane1);
    EXPECT_EQ(b->bufferAtIndex(0)->buffer != nullptr, c.plane0 != 0);
    EXPECT_EQ(b->potWidth(), c.potW);
    EXPECT_EQ(b->potHeight(), c.potH);
    // Index 1 gives a plane even when it is empty, with length 0, while an index past the two
    // planes gives null.
    EXPECT_EQ(b->bufferAtIndex(2), nullptr);
  }
  auto hd = HapFrameBuffer::initWithHapType(kHapCodecRGB, 1920, 1080);
  uint32_t glFormat = 0;
  size_t rowBytes = 0;
  ASSERT_TRUE(hd->planeLayout(0, &glFormat, &rowBytes));
  EXPECT_EQ(rowBytes, 3840u);  // 480 blocks of 8 bytes
  EXPECT_EQ(glFormat, kGLFormatBC1SRGBA);
  EXPECT_NE(hd->description().find("'Hap1' 1920 x 1080 (1036800:0)"), std::string::npos);
}

// Scaled YCoCg (the colour plane of HapY and HapM) to RGB, as the renderer's
// shader does it.
void ycocgToRGB(const uint8_t* in, uint8_t* out) {
  // The third byte carries the chroma scale: 0 gives 1, 8 gives 2 and 24 gives 4. Chroma is
  // centred on byte 128, so 128, 128, 0 with luma in the fourth byte gives a grey of that luma.
  const double scale = in[2] / 255.0 * (255.0 / 8.0) + 1.0;
  const double co = (in[0] / 255.0 - 0.5 * 256.0 / 255.0) / scale;
  const double cg = (in[1] / 255.0 - 0.5 * 256.0 / 255.0) / scale;
  const double y = in[3] / 255.0;
  const double rgb[3] = {y + co - cg, y + cg, y - co - cg};
  // Every input byte has been read by now, so in and out may be the same pixel, which is how the
  // ffmpeg test calls it.
  for (int i = 0; i < 3; ++i) out[i] = uint8_t(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 255.0));
  out[3] = 255;
}

Bytes readTexture(const CompressedTexture& t) {
  Bytes out(size_t(t.width()) * t.height() * 4);
  // GL unpacks the compressed blocks itself, so the result is plain RGBA, four bytes a pixel,
  // whatever the texture's format.
  glGetTextureImage(t.name(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
  return out;
}

int maxDifference(const Bytes& a, const Bytes& b, int channels) {
  int worst = 0;
  // Only pixels that both buffers hold are compared, so a difference in size does not show in the
  // result.
  for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4) {
    for (int c = 0; c < channels; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
  }
  return worst;
}

// For the tests that create textures and read them back, which need the GL set-up of the base
// fixture.
class MediaHapGL : public testkit::GLFixture {};

// ffmpeg-made frames: every compressed form decodes to the bytes of the
// uncompressed frame, and the uploaded textures read back as ffmpeg decodes.
TEST_F(MediaHapGL, FfmpegFramesDecodeAndUpload) {
  // Both sides are powers of two and whole numbers of blocks, so there is no padding in the pixels
  // compared.
  constexpr int kW = 128, kH = 64;
  testkit::TempDir dir;
  struct Format {
    const char* name;
    uint32_t codec;
    uint8_t nibble;
  } formats[] = {
      {"hap", kHapCodecRGB, 0xB}, {"hap_alpha", kHapCodecRGBA, 0xE}, {"hap_q", kHapCodecYCoCg, 0xF}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    const auto plainMovie = dir / (std::string(f.name) + "-none.mov");
    ASSERT_TRUE(makeHapMovie(plainMovie, f.name, "none", 1, kW, kH));
    const Bytes plain = firstPacket(plainMovie);
    const Bytes reference = referenceRGBA(plainMovie);
    ASSERT_EQ(reference.size(), size_t(kW * kH * 4));
    const uint8_t* rawSection = nullptr;
    size_t rawLength = 0;
    uint8_t type = 0;
    // Takes off the section header, leaving the bare texture bytes that each compressed form must
    // decode to. The type check below makes sure this movie really is uncompressed.
    ASSERT_EQ(HapFindSection(plain.data(), plain.size(), 0, &rawSection, &rawLength, &type), 0);
    ASSERT_EQ(type, 0xA0 | f.nibble);
    const Bytes raw(rawSection, rawSection + rawLength);

    std::vector<std::pair<std::string, Bytes>> frames = {{"none", plain}};
    for (int chunks : {1, 4}) {
      const auto movie = dir / (std::string(f.name) + "-snappy-" + std::to_string(chunks) + ".mov");
      ASSERT_TRUE(makeHapMovie(movie, f.name, "snappy", chunks, kW, kH));
      frames.push_back({"snappy " + std::to_string(chunks), firstPacket(movie)});
    }
    // ffmpeg chunks only snappy data; uncompressed chunks are built here.
    frames.push_back({"none 4 chunks", complexSection(f.nibble, splitChunks(raw, 4, 0x0A), true)});

    for (const auto& [label, frame] : frames) {
      SCOPED_TRACE(label);
      // A new buffer for each frame, so a decode that wrote nothing could not pass on the bytes of
      // the previous one.
      auto buffer = HapFrameBuffer::initWithHapType(f.codec, kW, kH);
      ASSERT_TRUE(buffer);
      ASSERT_EQ(DecodeHapFrameIntoBuffer(frame.data(), frame.size(), buffer.get()), kHapResultNoError);
      const HapFrameBuffer::Plane* plane = buffer->bufferAtIndex(0);
      ASSERT_EQ(plane->length, raw.size());
      EXPECT_EQ(std::memcmp(plane->buffer, raw.data(), raw.size()), 0);
      ASSERT_TRUE(buffer->colourTexture());
      // The upload must be finished before the texture is read back.
      buffer->waitForUpload();
      Bytes pixels = readTexture(*buffer->colourTexture());
      if (f.codec == kHapCodecYCoCg) {
        // These textures hold scaled YCoCg, which GL returns unconverted, whereas ffmpeg's
        // reference is RGB.
        for (size_t i = 0; i < pixels.size(); i += 4) ycocgToRGB(&pixels[i], &pixels[i]);
      }
      // Alpha is left out for the plain RGB codec. A difference of 2 allows for rounding, as GL
      // and ffmpeg unpack the blocks separately.
      EXPECT_LE(maxDifference(pixels, reference, f.codec == kHapCodecRGB ? 3 : 4), 2);
    }
  }
}

TEST_F(MediaHapGL, FailedDecodeLeavesTheTextures) {
  constexpr uint32_t kW = 16, kH = 8;
  // 16 x 8 is 4 x 2 blocks of 8 bytes, 64 bytes in all, which is width * height / 2.
  const Bytes first = pattern(kW * kH / 2, 5);
  auto buffer = HapFrameBuffer::initWithHapType(kHapCodecRGB, kW, kH);
  const Bytes good = section(0xAB, first);
  ASSERT_EQ(DecodeHapFrameIntoBuffer(good.data(), good.size(), buffer.get()), 0);
  ASSERT_TRUE(buffer->colourTexture());
  EXPECT_EQ(buffer->bufferAtIndex(0)->format, kHapFormatRGB_DXT1);
  const Bytes before = readTexture(*buffer->colourTexture());

  // One byte more than the plane holds, and made with another seed, so an upload of it would
  // change the pixels.
  const Bytes tooLarge = section(0xAB, pattern(first.size() + 1, 9));
  EXPECT_EQ(DecodeHapFrameIntoBuffer(tooLarge.data(), tooLarge.size(), buffer.get()),
            kHapResultBufferTooSmall);
  Bytes damaged = complexSection(0xB, splitChunks(pattern(first.size(), 9), 2, 0x0A));
  // The frame ends before its header says it does, so it is refused although its chunks are stored
  // uncompressed.
  damaged.pop_back();
  EXPECT_EQ(DecodeHapFrameIntoBuffer(damaged.data(), damaged.size(), buffer.get()), kHapResultBadFrame);
  // Checked once after both failures: neither the oversized nor the damaged frame may have reached
  // the texture.
  EXPECT_EQ(readTexture(*buffer->colourTexture()), before);

  // A HapM frame fills both planes and both textures.
  auto twoPlanes = HapFrameBuffer::initWithHapType(kHapCodecYCoCgAlpha, kW, kH);
  // The colour plane takes 16 bytes a block, so 8 blocks make 128 bytes, or width * height. The
  // alpha plane takes 8 bytes a block, half of that.
  Bytes inner = section(0xAF, pattern(kW * kH, 1));
  const Bytes alpha = section(0xA1, pattern(kW * kH / 2, 2));
  inner.insert(inner.end(), alpha.begin(), alpha.end());
  const Bytes frame = section(kHapSectionMultipleImages, inner);
  ASSERT_EQ(DecodeHapFrameIntoBuffer(frame.data(), frame.size(), twoPlanes.get()), 0);
  ASSERT_TRUE(twoPlanes->colourTexture());
  ASSERT_TRUE(twoPlanes->alphaTexture());
  EXPECT_EQ(twoPlanes->bufferAtIndex(1)->format, kHapFormatA_RGTC1);
  EXPECT_EQ(twoPlanes->alphaTexture()->glFormat(), kGLFormatBC4R);
}

}  // namespace
