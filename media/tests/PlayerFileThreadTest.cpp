/*
 * Checks how stills and movies are read from disk, from the walk over a file's atoms to the
 * read-ahead of samples during playback. Opening or scheduling posts a request in the player's
 * request block, and the file thread's step serves it, either on a real thread or in a loop on the
 * test's own thread. The playback tests share a fixture whose generated movie fills each frame
 * with its own number, so a lookup can be checked against the frame wanted. Scheduled frames can
 * be looked up once those steps have run.
 */
#include "media/PlayerFileThread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/HostTime.h"
#include "core/tests/LogTestSupport.h"
#include "media/MovieHeader.h"
#include "media/PlayerStatistics.h"
#include "media/tests/PlayerFileTestSupport.h"
#include "testkit/TempDir.h"

using namespace zelo::media;
using zelo::media::test::TestPlayer;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kStillCapacity = 37u << 20;

// Most significant byte first, as atom sizes are stored: 308 becomes 00 00 01 34.
void be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void be64(Bytes& b, uint64_t v) {
  be32(b, uint32_t(v >> 32));
  be32(b, uint32_t(v));
}
// The size field counts its own 8-byte header, so a 300-byte body gives an atom of 308 bytes.
Bytes atom(const char* type, size_t bodyBytes) {
  Bytes b;
  be32(b, uint32_t(bodyBytes + 8));
  b.insert(b.end(), type, type + 4);
  b.resize(b.size() + bodyBytes, 0x5A);
  return b;
}
// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// test opens it. An existing file is replaced.
void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(MediaPlayerFile, AtomWalkReachesTheHeaderOnTheFileThread) {
  testkit::TempDir dir;
  Bytes file = atom("ftyp", 12);
  // 'mdat' with a 64-bit size.
  const uint64_t mdatBytes = 16 + 5000;
  // A 32-bit size of 1 says that the real size follows the type as 64 bits. That makes the header
  // 16 bytes long, which the size includes.
  be32(file, 1);
  file.insert(file.end(), {'m', 'd', 'a', 't'});
  be64(file, mdatBytes);
  file.resize(file.size() + 5000, 0);
  const Bytes moov = atom("moov", 300);
  file.insert(file.end(), moov.begin(), moov.end());
  writeFile(dir / "a.mov", file);

  TestPlayer p;
  PlayerFileThread thread;
  std::atomic<int> walks{0};
  ASSERT_TRUE(thread.start({[] { return true; },
                            [&] {
                              ++walks;
                              // The size is noted before the step runs, while the request is still
                              // the one about to be served.
                              if (p.fileRequest.load() == kFileRequestRead)
                                p.readSizes.push_back(p.io.requestCount);
                              return FileThreadStep(p.ctx);
                            }}));
  p.open(dir / "a.mov");
  // Waits about one second at most, so a walk that stalls fails the checks below and does not hang
  // the test.
  for (int i = 0; i < 500 && p.state != kPlayerStateParseHeader; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  thread.stop();
  EXPECT_EQ(p.state, kPlayerStateParseHeader);
  // Headers are read 16 bytes at a time: ftyp at 0, mdat at 0 + 20 = 20, moov at 20 + 5016 = 5036.
  // The fourth read takes the whole moov atom, 308 bytes with its header, into the still buffer.
  EXPECT_EQ(p.readSizes, (std::vector<uint32_t>{16, 16, 16, 308}));
  EXPECT_EQ(p.io.headerSize, 308u);
  EXPECT_EQ(p.io.fileSize, file.size());
  EXPECT_EQ(p.io.busy.load(), 0u);
  EXPECT_EQ(p.wakes, 1);
  EXPECT_EQ(0, std::memcmp(p.still.data(), moov.data(), moov.size()));
  EXPECT_EQ(p.unplayable, 0);
}

TEST(MediaPlayerFile, StillsAreReadWholeOrRefused) {
  testkit::TempDir dir;
  Bytes small(1000);
  // The pattern varies from byte to byte, so data copied to the wrong offset would not compare
  // equal.
  for (size_t i = 0; i < small.size(); ++i) small[i] = uint8_t(i * 7);
  writeFile(dir / "s.jpg", small);
  {
    TestPlayer p(kStillCapacity);
    p.isStill = true;
    p.open(dir / "s.jpg");
    p.runRequests();
    EXPECT_EQ(p.state, kPlayerStateStillData);
    EXPECT_EQ(p.io.stillLength, 1000u);
    EXPECT_EQ(0, std::memcmp(p.still.data(), small.data(), small.size()));
    EXPECT_EQ(p.wakes, 1);
  }
  // 50,000,000 bytes (sparse) against a 37 MiB buffer.
  {
    const auto big = dir / "big.tif";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    // Sets the length without writing data, so the size check meets a 50 MB file that costs almost
    // no disk space.
    ASSERT_EQ(0, ftruncate(fd, 50'000'000));
    ::close(fd);
    TestPlayer p(kStillCapacity);
    p.isStill = true;
    logtest::CaptureStdout out;
    p.open(big);
    p.runRequests();
    const std::string log = out.take();
    EXPECT_NE(log.find("Error: still image (50000000) too big for buffer (38797312)\n"), std::string::npos)
        << log;
    EXPECT_EQ(p.state, kPlayerStateStillTooLarge);
    EXPECT_EQ(p.unplayable, 1);
    EXPECT_EQ(p.io.busy.load(), 0u);
  }
}

// Files whose walk would loop, crawl or overrun: each ends unplayable, with
// the fork closed and busy clear.
TEST(MediaPlayerFile, DamagedFilesEndUnplayable) {
  testkit::TempDir dir;
  // The claimed size and the real length are separate arguments, so a header can lie about its
  // atom.
  auto sized = [](uint32_t size, const char* type, size_t total) {
    Bytes b;
    be32(b, size);
    b.insert(b.end(), type, type + 4);
    b.resize(total, 0);
    return b;
  };
  Bytes extendedSmall;
  be32(extendedSmall, 1);
  extendedSmall.insert(extendedSmall.end(), {'m', 'd', 'a', 't'});
  // A 64-bit size of 8 is smaller than the 16-byte header that holds it, so following it would
  // land inside that same header.
  be64(extendedSmall, 8);
  extendedSmall.resize(64, 0);
  // The walk passes the 20-byte ftyp, then meets a size of 0. Adding that to the offset would
  // leave it at byte 20 for good.
  Bytes lateZero = atom("ftyp", 12);
  {
    Bytes z = sized(0, "mdat", 40);
    lateZero.insert(lateZero.end(), z.begin(), z.end());
  }
  // Both atoms are well formed, 20 and 38 bytes, so the walk comes to the end of the file at byte
  // 58 without meeting a moov.
  Bytes noMoov = atom("ftyp", 12);
  {
    Bytes f = atom("free", 30);
    noMoov.insert(noMoov.end(), f.begin(), f.end());
  }
  const struct {
    const char* name;
    Bytes file;
    uint32_t capacity;
  } cases[] = {
      {"first atom of size 0", sized(0, "moov", 64), 1u << 20},
      {"size below 8", sized(4, "ftyp", 64), 1u << 20},
      {"extended size below 16", extendedSmall, 1u << 20},
      {"size 0 after the first atom", lateZero, 1u << 20},
      {"no movie header", noMoov, 1u << 20},
      {"header larger than the buffer", atom("moov", 4096), 1024},
      {"atom past the end of the file", sized(5000, "moov", 64), 1u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "bad.mov", c.file);
    TestPlayer p(c.capacity);
    logtest::CaptureStdout out;
    p.open(dir / "bad.mov");
    p.runRequests();
    out.take();
    EXPECT_EQ(p.unplayable, 1);
    // The loop in runRequests gives up after 100 steps, so a low read count shows that the walk
    // ended by itself and was not cut off there.
    EXPECT_LT(p.readSizes.size(), 5u);
    EXPECT_FALSE(p.io.forkOpen());
    EXPECT_EQ(p.io.busy.load(), 0u);
    EXPECT_NE(p.state, kPlayerStateParseHeader);
  }
  // A file that is not there.
  TestPlayer p;
  logtest::CaptureStdout out;
  p.open(dir / "missing.mov");
  p.runRequests();
  const std::string log = out.take();
  EXPECT_NE(log.find("player 3: open request -2\n"), std::string::npos) << log;
  // The 001.002 is the fake player's record number 0x0102, shown as its high and low bytes.
  EXPECT_NE(log.find("### Player 3: (001.002) 'clip.mov' error -2, state 1 refnum:0\n"), std::string::npos)
      << log;
  EXPECT_EQ(p.unplayable, 1);
}

TEST(MediaPlayerFile, BufferSizes) {
  ReadAheadCache cache;
  SizeReadAheadBuffers(cache, 40'000'000, 70000);
  // The three read-ahead buffers are equal slices of one block, so 48 MiB gives 16 MiB each,
  // starting at 0, 16 and 32 MiB.
  EXPECT_EQ(cache.blockSize, 48ull << 20);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cache.entries[i].capacity, 16ull << 20);
    EXPECT_EQ(cache.entries[i].data, cache.block + i * (16ull << 20));
  }
  // 70000 bytes do not fit in one 64 KiB step, so the buffer gets two: 2 x 65536 = 131072.
  EXPECT_EQ(cache.singleFrameCapacity, 131072u);
  // Sizing the same cache again replaces the earlier buffers. A data rate of 0 still leaves 12
  // MiB, or 4 MiB a buffer, while a sample size of 0 leaves no single-frame buffer.
  SizeReadAheadBuffers(cache, 0, 0);
  EXPECT_EQ(cache.blockSize, 12ull << 20);
  EXPECT_EQ(cache.singleFrameCapacity, 0u);
  EXPECT_EQ(cache.singleFrame, nullptr);
}

// A movie of frames whose bytes are their numbers, laid out one after the
// other in a real file, with the sample table a header parse would give.
struct SampleMovie {
  // Sizes vary by up to two bytes, so a neighbour's size or offset shows up as a mismatch. With
  // sampleBytes 1000, frames 0, 1 and 2 start at 64, 1064 and 2065.
  SampleMovie(int frames, uint32_t sampleBytes, const testkit::TempDir& dir) {
    Bytes file(64, 0);  // some bytes before the first sample
    header.frameCount = frames;
    for (int i = 0; i < frames; ++i) {
      header.sampleOffsets.push_back(file.size());
      header.sampleSizes.push_back(sampleBytes + uint32_t(i % 3));
      file.resize(file.size() + sampleBytes + uint32_t(i % 3), uint8_t(i));
    }
    // One offset more than there are frames: the end of the last sample.
    header.sampleOffsets.push_back(file.size());
    header.fileSize = file.size();
    path = dir / "samples.mov";
    writeFile(path, file);
  }
  MovieHeader header;
  std::filesystem::path path;
};

// The size is compared first, so the empty span of a missed lookup is false and not a match. The
// fill is one byte, so frames 256 apart have the same content.
bool holdsFrame(std::span<const uint8_t> bytes, const MovieHeader& h, int frame) {
  if (bytes.size() != h.sampleSizes[size_t(frame)]) return false;
  for (uint8_t b : bytes)
    if (b != uint8_t(frame)) return false;
  return true;
}

struct PlayingFixture {
  // A bytesPerSecond of 0 gives the smallest buffers seen here, 4 MiB each. The fork is opened
  // directly, without the atom walk, because the sample table is already filled in.
  PlayingFixture(int frames, uint32_t sampleBytes, uint32_t bytesPerSecond = 0)
      : movie(frames, sampleBytes, dir) {
    p.io.path = movie.path.string();
    OpenFork(p.io);
    p.state = kPlayerStatePlaying;
    SizeReadAheadBuffers(p.cache, bytesPerSecond, 0);
    view.header = &movie.header;
    view.frameCount = frames;
    view.inIndex = 0;
    view.outIndex = frames - 1;
    view.readBatch = 4;
  }
  // Serves the posted read before returning, so the frames in the result can be looked up at once.
  // The frame passed is the one playback wants now; the other three positions are unused at -1.
  ReadAheadResult schedule(int32_t a) {
    ReadAheadResult r = ScheduleReadAhead(p.ctx, view, 0, {a, -1}, {-1, -1}, HostTimeNs());
    p.runRequests();
    return r;
  }
  // Must stay ahead of movie: members are built in this order, and the movie's constructor writes
  // its file into this directory.
  testkit::TempDir dir;
  SampleMovie movie;
  TestPlayer p;
  ReadAheadView view;
};

TEST(MediaPlayerFile, ReadAheadRunsLoopForward) {
  PlayingFixture f(20, 1000);
  f.view.inIndex = 2;
  f.view.outIndex = 9;
  f.view.looping = true;
  ReadAheadResult r = f.schedule(2);
  ASSERT_EQ(r.result, kReadAheadIssued);
  EXPECT_EQ(r.first, 2);
  EXPECT_EQ(r.count, 4);
  for (int i = 2; i <= 5; ++i)
    EXPECT_TRUE(holdsFrame(ReadAheadLookup(f.p.cache, i, true), f.movie.header, i)) << i;
  // Frames 2 to 5 are held already, so the next run starts at 6.
  r = f.schedule(3);
  EXPECT_EQ(r.first, 6);
  EXPECT_EQ(r.count, 4);  // up to the out frame
  // At the out frame the next run starts at the in frame, one loop pass on.
  r = f.schedule(8);
  ASSERT_EQ(r.result, kReadAheadIssued);
  EXPECT_EQ(r.first, 2);
  EXPECT_EQ(f.p.cache.entries[f.p.cache.current].epoch, 1);
  EXPECT_TRUE(holdsFrame(ReadAheadLookup(f.p.cache, 9, true), f.movie.header, 9));
  EXPECT_TRUE(holdsFrame(ReadAheadLookup(f.p.cache, 2, true), f.movie.header, 2));
  // Frame 2 was looked up last and came from the run of the second pass, which has epoch 1.
  EXPECT_EQ(f.p.cache.lastHitEpoch, 1);
  EXPECT_EQ(f.p.readStats.readCount, 3);
  EXPECT_EQ(f.p.readStats.framesReadTotal, 12);
}

TEST(MediaPlayerFile, ReadAheadStopsAtTheOutFrameWithoutLooping) {
  PlayingFixture f(12, 500);
  f.view.outIndex = 7;
  EXPECT_EQ(f.schedule(0).count, 4);
  EXPECT_EQ(f.schedule(2).first, 4);
  // Frames 0 to 3 and 4 to 7 have been read, so no frame up to the out frame is left to ask for.
  EXPECT_EQ(f.schedule(6).result, 0);  // nothing past frame 7
  for (const ReadAheadEntry& e : f.p.cache.entries) EXPECT_LE(e.last, 7);
  EXPECT_FALSE(ReadAheadLookup(f.p.cache, 8, true).data());
}

TEST(MediaPlayerFile, ReadAheadBackward) {
  PlayingFixture f(12, 500);
  f.view.backward = true;
  f.view.looping = true;
  // Backward runs end at the wanted frame and reach down from it, and first is still the lowest
  // number: 8 to 11, then 4 to 7, then 0 to 3.
  ReadAheadResult r = f.schedule(11);
  EXPECT_EQ(r.first, 8);
  EXPECT_EQ(r.count, 4);
  r = f.schedule(10);
  EXPECT_EQ(r.first, 4);
  r = f.schedule(5);
  EXPECT_EQ(r.first, 0);
  // Frames 8-11 lie behind the play position now and were given up.
  EXPECT_FALSE(ReadAheadLookup(f.p.cache, 9, true).data());
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(holdsFrame(ReadAheadLookup(f.p.cache, i, true), f.movie.header, i)) << i;
}

TEST(MediaPlayerFile, OversizedSamplesAreReadOneAtATime) {
  // Buffers of 4 MiB against samples of 5 MB.
  testkit::TempDir dir;
  PlayingFixture f(3, 5'000'000);
  // A sample of 5,000,000 bytes exceeds a whole 4,194,304-byte buffer, so no run can hold even one
  // frame.
  EXPECT_EQ(f.schedule(0).result, kReadAheadTooLarge);
  EXPECT_EQ(ScheduleSampleRead(f.p.ctx, f.view, 0, 0), -1);
  const auto bytes = ReadSampleSync(f.p.ctx, f.view, 1, HostTimeNs());
  EXPECT_TRUE(holdsFrame(bytes, f.movie.header, 1));
  // Frame 1 has 5,000,001 bytes. 76 steps of 65536 give 4,980,736, which is too small, so it takes
  // 77.
  EXPECT_EQ(f.p.cache.singleFrameCapacity, 5'046'272u);  // grown in 64 KiB steps
  EXPECT_TRUE(holdsFrame(ReadAheadLookup(f.p.cache, 1, true), f.movie.header, 1));
  EXPECT_FALSE(ReadSampleSync(f.p.ctx, f.view, 3, 0).data());  // past the last frame
  EXPECT_EQ(f.p.io.busy.load(), 0u);
}

TEST(MediaPlayerFile, MissesAreLoggedAndFourStartAfresh) {
  PlayingFixture f(30, 100);
  f.p.cache.name = "qt_player:2a ";
  f.schedule(0);
  logtest::CaptureStdout out;
  // Frame 20 is far from the held run 0 to 3, so each lookup misses. The fourth miss is logged
  // with its count and the contents of the buffers.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(ReadAheadLookup(f.p.cache, 20, false).data());
  const std::string log = out.take();
  EXPECT_NE(log.find("qt_player:2a  frame 20:0 not found (4)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  buf[2] (1,0) 0-3\n"), std::string::npos) << log;
  // The next read-ahead drops what it holds and reads from the wanted frame.
  const ReadAheadResult r = f.schedule(20);
  EXPECT_EQ(r.first, 20);
  EXPECT_FALSE(ReadAheadLookup(f.p.cache, 0, true).data());
}

TEST(MediaPlayerFile, SamplesBeforeTheRunStartEndIt) {
  PlayingFixture f(8, 100);
  // Frame 3's sample lies before frame 0's (chunk offsets going backward).
  f.movie.header.sampleOffsets[3] = 0;
  f.movie.header.sampleSizes[3] = 50;
  ReadAheadResult r = f.schedule(0);
  // The run starts at file offset 64, and frame 3 now lies before that, so the run holds frames 0
  // to 2 only.
  EXPECT_EQ(r.count, 3);
  r = f.schedule(1);
  EXPECT_EQ(r.first, 3);
  // A run that starts with frame 3 can go on to frame 6, since those samples all lie after offset
  // 0.
  EXPECT_EQ(r.count, 4);
  // Every frame found holds the bytes its table entry names.
  const Bytes file = [&] {
    std::ifstream in(f.movie.path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }();
  // Frame 3 now names filler bytes and not its own number, so the frames are compared with the
  // file itself and not through holdsFrame.
  for (int i = 0; i <= 6; ++i) {
    const auto got = ReadAheadLookup(f.p.cache, i, true);
    const uint64_t off = f.movie.header.sampleOffsets[size_t(i)];
    ASSERT_EQ(got.size(), f.movie.header.sampleSizes[size_t(i)]) << i;
    EXPECT_EQ(0, std::memcmp(got.data(), file.data() + off, got.size())) << i;
  }
}

TEST(MediaPlayerFile, ReadStatisticsPublishEveryTenReads) {
  PlayingFixture f(400, 100);
  f.view.readBatch = 2;
  for (int i = 0; i < 11; ++i) {
    // Keep one buffer free by moving on.
    ASSERT_EQ(f.schedule(i * 2).result, kReadAheadIssued) << i;
  }
  // The published record covers the first ten reads of two frames each. The eleventh belongs to
  // the next round, which is why readCount is 1.
  EXPECT_EQ(f.p.stats.record.framesRead, 20u);
  EXPECT_EQ(f.p.stats.record.framesPerRead, 2u);
  EXPECT_EQ(f.p.stats.record.mediaNumber, 77);
  EXPECT_EQ(f.p.readStats.readCount, 1);
}

}  // namespace

namespace {

// The prepare's reads: a decoding clip reads half a batch ahead and waits
// for it (or, in random play, the first frame at once) and is set up for
// decoding; a clip the library does not decode reads its one sample.
TEST(MediaPlayerFile, PrepareReadsTheFirstSamples) {
  const struct {
    const char* name;
    bool decodes;
    bool random;
    uint32_t state;
    int32_t last;  // of the current buffer, -1 for the single-frame buffer
  } cases[] = {
      {"read ahead", true, false, kPlayerStateSetUpDecoding, 4},
      {"random play", true, true, kPlayerStateSetUpDecoding, -1},
      {"still frames", false, false, kPlayerStateStillData, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayingFixture f(40, 1000);
    f.view.readBatch = 4;
    f.p.decodes = c.decodes;
    f.p.state = kPlayerStateFirstSamples;
    f.movie.header.bytesPerSecond = 30000;
    // The file thread serves the read-ahead the prepare waits for.
    PlayerFileThread thread;
    ASSERT_TRUE(thread.start({[] { return true; }, [&] { return FileThreadStep(f.p.ctx); }}));
    ASSERT_TRUE(PrepareMovieReads(f.p.ctx, f.view, f.movie.header, 3, c.decodes, c.random, HostTimeNs()));
    for (int i = 0; i < 500 && f.p.state == kPlayerStateFirstSamples; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The step works on the fixture's player, so the thread is stopped before that player is
    // examined.
    thread.stop();
    EXPECT_EQ(f.p.state, c.state);
    EXPECT_EQ(f.p.wakes, 1);
    EXPECT_TRUE(holdsFrame(ReadAheadLookup(f.p.cache, 3, true), f.movie.header, 3));
    // Half of the batch of 4 is two frames, so reading ahead from frame 3 ends at 4. The clip that
    // is not decoded reads frame 3 alone into the same kind of buffer, while random play puts it
    // in the single-frame buffer.
    if (c.last >= 0) {
      EXPECT_EQ(f.p.cache.entries[f.p.cache.current].first, 3);
      EXPECT_EQ(f.p.cache.entries[f.p.cache.current].last, c.last);
    } else {
      EXPECT_EQ(f.p.cache.singleFrameNumber, 3);
    }
  }
}

}  // namespace
