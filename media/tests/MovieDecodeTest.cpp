/*
 * Runs the movie decode layer against small movies that ffmpeg writes into a temporary directory.
 * The parsed header picks the route: sessions and the player controller deliver through
 * collectFrame() into a Delivered record, while Hap passes hand their frames to TestDeck.
 * PlayingMovie holds what a decode pass needs (header, file side, read-ahead view, decode state,
 * deck), and its pass() runs one decode pass and then the file requests it queued. The controller
 * delivers while a test is waiting, so Delivered is read under its mutex there and is declared
 * before the state that owns the controller.
 */
#include "media/MovieDecode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/tests/LogTestSupport.h"
#include "media/tests/HapTestMovies.h"
#include "media/tests/PlayerFileTestSupport.h"
#include "testkit/GLFixture.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

using namespace zelo;
using namespace zelo::media;
using hap_test::Bytes;
using hap_test::ffmpeg;
using hap_test::quotedPath;
using zelo::media::test::TestPlayer;

namespace {

// 37 MiB, that is 38,797,312 bytes. The same limit goes to the header reader, to the parser and to
// the file-side player, so all three agree on how large a header may be.
constexpr uint32_t kStill = 37u << 20;

// The library is opened on the first call and shared by the tests after it. ADD_FAILURE() does not
// stop a test, and there is no object to return a reference to, so a missing library ends the
// whole program.
decoders::DecoderLibrary& library() {
  static std::unique_ptr<decoders::DecoderLibrary> lib = decoders::DecoderLibrary::openBesideProgram();
  if (!lib) {
    ADD_FAILURE() << "libZeloDecoders.so not found";
    std::abort();
  }
  return *lib;
}

// Gives a default MovieHeader when the file has no readable header atom. The file size travels on
// to the parser, which uses it to decide which listed samples the file really holds.
MovieHeader readHeader(const std::filesystem::path& movie) {
  uint64_t fileSize = 0;
  auto moov = ReadMovieHeaderAtom(movie.string(), kStill, &fileSize);
  if (!moov) return {};
  MovieParseOptions options;
  options.fileSize = fileSize;
  options.stillCapacity = kStill;
  return ParseMovieHeader(*moov, options);
}

// Reads one sample straight from the file at the offset and size the header lists, without the
// player's read-ahead. A frame the header does not have gives an empty buffer.
Bytes sampleBytes(const std::filesystem::path& movie, const MovieHeader& h, int frame) {
  const auto s = h.sample(frame);
  if (!s) return {};
  std::ifstream in(movie, std::ios::binary);
  Bytes b(s->second);
  in.seekg(std::streamoff(s->first));
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  return b;
}

// What the player's pixel-buffer callback would receive.
struct Delivered {
  // Guards frames, which the controller's callback may extend while the test is looking at them.
  std::mutex mutex;
  std::vector<std::pair<uint32_t, PixelBufferRef>> frames;
  // When set, collectFrame() also reports each frame to this state, so that a decode pass learns
  // its request is answered. Tests that call a session directly leave it null.
  MovieDecodeState* decode = nullptr;
};
// The inst pointer is the Delivered given when the callback was registered. The image becomes a
// PixelBufferRef before the lock is taken, and the decode state is told after the frame is in the
// list, so whoever reacts to the note finds the frame there.
void collectFrame(void* image, void* inst, int64_t, int64_t, uint32_t number) {
  auto* d = static_cast<Delivered*>(inst);
  PixelBufferRef buffer = decoders::DecoderLibrary::adoptImage(image);
  std::lock_guard<std::mutex> lock(d->mutex);
  d->frames.emplace_back(number, std::move(buffer));
  if (d->decode) NoteDeliveredFrame(*d->decode, number);
}

// Mean absolute difference of a BGRA buffer against ffmpeg's BGRA decode.
double meanDifference(const PixelBufferRef& buffer, const Bytes& reference) {
  // The base address is read between lock() and unlock(), as the pixels are reachable by the CPU
  // for that time.
  buffer->lock(LockMode::ReadOnly);
  const auto* base = static_cast<const uint8_t*>(buffer->baseAddress());
  const uint32_t w = buffer->width(), h = buffer->height();
  double sum = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w * 4; ++x) {
      if (x % 4 == 3) continue;  // alpha
      // The decoded buffer may pad its rows, so it is stepped by bytesPerRow(); the raw ffmpeg
      // output is packed at w * 4 bytes a row. Going through int keeps the difference of two bytes
      // signed.
      sum += std::abs(int(base[y * buffer->bytesPerRow() + x]) - int(reference[(y * w) * 4 + x]));
    }
  buffer->unlock(LockMode::ReadOnly);
  // Three colour bytes count per pixel, so the result is in levels of 0 to 255: a picture that is
  // off by 2 in every colour byte gives exactly 2.0.
  return sum / (double(w) * h * 3);
}

// Decodes the first frame alone, so the result compares with frame 0 of the movie. The raw file
// lands beside the movie under its stem (prores0.mov gives prores0.bgra), which keeps the cases in
// one directory apart.
Bytes referenceBGRA(const std::filesystem::path& movie) {
  const auto out = movie.parent_path() / (movie.stem().string() + ".bgra");
  if (!ffmpeg("-i " + quotedPath(movie) + " -frames:v 1 -sws_flags bilinear -f rawvideo -pix_fmt bgra " +
              quotedPath(out)))
    return {};
  return hap_test::readAll(out);
}

// The codecs our sessions serve, from ffmpeg-made movies: each sample
// decodes to a BGRA frame that matches ffmpeg's own decode.
TEST(MediaMovieDecode, SessionsDecodeTheListedCodecs) {
  testkit::TempDir dir;
  const struct {
    const char* name;
    std::string args;
    // A reference to a five-char array, so the table takes four-character literals whose length
    // the compiler checks and fourCC() can use them directly.
    const char (&codec)[5];
  } cases[] = {
      {"prores0", "-c:v prores_ks -profile:v 0", "apco"},
      {"prores1", "-c:v prores_ks -profile:v 1", "apcs"},
      {"prores2", "-c:v prores_ks -profile:v 2", "apcn"},
      {"prores3", "-c:v prores_ks -profile:v 3", "apch"},
      {"prores4", "-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le", "ap4h"},
      {"prores5", "-c:v prores_ks -profile:v 5 -pix_fmt yuv444p10le", "ap4x"},
      {"dv", "-c:v dvvideo -pix_fmt yuv420p", "dvcp"},
      {"jpeg", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p", "jpeg"},
  };
  // Used after the loop to show that a codec outside the table is refused; the cases create
  // services of their own.
  auto service = library().createDecompressionService();
  ASSERT_TRUE(service);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // DV has fixed frame sizes, and at 25 frames a second that is 720x576. The other encoders
    // accept the small picture, which keeps the test fast.
    const std::string size = std::string(c.name) == "dv" ? "720x576" : "160x96";
    const auto movie = dir / (std::string(c.name) + ".mov");
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v 3 " + c.args + " " +
                       quotedPath(movie)));
    MovieHeader h = readHeader(movie);
    // Asserted before a session is made, because the steps below make sense for the session route
    // alone.
    ASSERT_EQ(h.route, MovieRoute::Session);
    EXPECT_EQ(h.codec, fourCC(c.codec));
    EXPECT_TRUE(library().canDecode(h.codec, h.width, h.height));

    MovieDecodeState decode;
    decode.service = library().createDecompressionService();
    Delivered delivered;
    ASSERT_TRUE(CreateMovieSession(decode, h, &collectFrame, &delivered));
    const Bytes sample = sampleBytes(movie, h, 0);
    // The number is set before the sample goes in, since decompressImage() may call back before it
    // returns and the callback carries the number.
    decode.session->setFrameNumber(0);
    decode.session->decompressImage(sample.data(), uint32_t(sample.size()));
    ASSERT_EQ(delivered.frames.size(), 1u);  // before decompressImage returned
    const PixelBufferRef& frame = delivered.frames[0].second;
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format(), PixelFormat::BGRA32);
    EXPECT_TRUE(frame->surface());
    EXPECT_EQ(int32_t(frame->width()), h.width);
    EXPECT_EQ(int32_t(frame->height()), h.height);
    // The two decoders convert YUV to RGB with their own rounding and chroma filtering, so the
    // pictures are compared by mean error. Below 3 levels of 255 still catches swapped channels or
    // a wrong matrix.
    EXPECT_LT(meanDifference(frame, referenceBGRA(movie)), 3.0);
  }
  // H.264 is not served by a session: the capability query says no and the service gives a null
  // session for it.
  EXPECT_FALSE(library().canDecode(fourCC("avc1"), 64, 64));
  EXPECT_EQ(service->decompressionSessionForFormat(fourCC("avc1"), 64, 64, 64), nullptr);
}

// A sample that is not a frame of the codec delivers nothing and the next
// good one decodes.
TEST(MediaMovieDecode, DamagedSamplesDeliverNothing) {
  testkit::TempDir dir;
  const auto movie = dir / "p.mov";
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=size=64x32:rate=25 -frames:v 2 -c:v prores_ks " + quotedPath(movie)));
  MovieHeader h = readHeader(movie);
  MovieDecodeState decode;
  decode.service = library().createDecompressionService();
  Delivered delivered;
  ASSERT_TRUE(CreateMovieSession(decode, h, &collectFrame, &delivered));
  Bytes sample = sampleBytes(movie, h, 1);
  // Keeps the first third of the sample, so a 900-byte frame becomes 300 bytes and its tail is
  // missing as well as its contents changed.
  Bytes damaged(sample.begin(), sample.begin() + long(sample.size() / 3));
  // Starting at 8 leaves the ProRes frame size and its identifier intact, so the decoder accepts
  // the start of the frame and meets the damage further in.
  for (size_t i = 8; i < damaged.size(); i += 3) damaged[i] ^= 0xA5;
  logtest::CaptureStdout out;
  decode.session->decompressImage(damaged.data(), uint32_t(damaged.size()));
  // Four bytes cannot hold even the frame's size and identifier.
  decode.session->decompressImage(damaged.data(), 4);
  out.take();
  // Emptied here so that the count below is that of the good sample alone.
  delivered.frames.clear();
  decode.session->decompressImage(sample.data(), uint32_t(sample.size()));
  EXPECT_EQ(delivered.frames.size(), 1u);
}

// The encoder is given an even width and the finished file is edited, which yields a ProRes movie
// whose description says 1919 while its frames hold 1920 columns. The parser must keep 1919 as the
// shown width and round the decode width up to 1920, and the session must deliver the wider
// buffer.
TEST(MediaMovieDecode, OddWidthProResDecodesOneColumnWider) {
  testkit::TempDir dir;
  const auto movie = dir / "odd.mov";
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 1 -c:v prores_ks -profile:v 2 " +
                     quotedPath(movie)));
  // Patch the sample description's width to 1919.
  Bytes file = hap_test::readAll(movie);
  const uint8_t stsd[] = {'s', 't', 's', 'd'};
  auto at = std::search(file.begin(), file.end(), stsd, stsd + 4);
  ASSERT_NE(at, file.end());
  // From the 'stsd' type: 4 bytes of type, 8 of version, flags and entry count, then 32 into the
  // entry (size, codec, reserved bytes, reference index, version, revision, vendor and two quality
  // fields) to reach the 16-bit width.
  const size_t width = size_t(at - file.begin()) + 4 + 8 + 32;  // entry after the table header
  // Makes sure the offset really points at the width before a byte is changed; 1920 is stored as
  // 0x07 0x80.
  ASSERT_EQ(file[width] << 8 | file[width + 1], 1920);
  file[width + 1] = 0x7F;  // 0x077F = 1919
  // The temporary stream closes at the end of this statement, so the patched bytes are on disk
  // before the header is read again.
  std::ofstream(movie, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));

  // The width message is logged during parsing, so capturing starts before readHeader() and ends
  // right after it.
  logtest::CaptureStdout out;
  MovieHeader h = readHeader(movie);
  const std::string log = out.take();
  EXPECT_NE(log.find("ProRes422 codec, width not div by 2!\n"), std::string::npos);
  EXPECT_EQ(h.width, 1919);
  EXPECT_EQ(h.decodeWidth, 1920);
  MovieDecodeState decode;
  decode.service = library().createDecompressionService();
  Delivered delivered;
  ASSERT_TRUE(CreateMovieSession(decode, h, &collectFrame, &delivered));
  const Bytes sample = sampleBytes(movie, h, 0);
  decode.session->decompressImage(sample.data(), uint32_t(sample.size()));
  ASSERT_EQ(delivered.frames.size(), 1u);
  EXPECT_EQ(delivered.frames[0].second->width(), 1920u);
}

// The player's frame map and position, as the decode pass sees them: the
// wanted frames are the position and the next one.
class TestDeck : public MovieDecodeClient {
 public:
  // With a Delivered attached the map counts as filled even before the first frame arrives;
  // without one it is empty until a Hap frame is put.
  bool frameMapEmpty() override { return put.empty() && delivered == nullptr; }
  uint64_t lastFetchNs() override { return lastFetch; }
  // Offers the position and its successor, leaving out frames past the end and frames already in
  // the map. At position 0 of 8 frames with an empty map it gives {0, 1} and firstMissing 0; at
  // position 7 it gives {7}. When nothing is missing the list is empty and firstMissing is -1.
  std::vector<int32_t> buildDecodeList(int32_t* firstMissing) override {
    std::vector<int32_t> list;
    *firstMissing = -1;
    for (int32_t f : {position, position + 1}) {
      if (f >= frameCount || inMap(f)) continue;
      if (*firstMissing < 0) *firstMissing = f;
      list.push_back(f);
    }
    return list;
  }
  int32_t currentFrame() override { return current; }
  void setCurrentFrame(int32_t f) override { current = f; }
  bool currentFrameReportedMissing() override { return false; }
  bool randomMode() override { return random; }
  bool quietLookups() override { return true; }
  // Fixed, distinct times stand in for the render clock, so a pass does not depend on when the
  // test runs.
  uint64_t renderMidTime() override { return 1000; }
  uint64_t renderDisplayTime() override { return 2000; }
  int64_t displayStamp() override { return 3000; }
  void putHapFrame(std::shared_ptr<HapFrameBuffer> frame, uint64_t, int32_t number) override {
    put.emplace_back(number, std::move(frame));
  }
  void setFrameSize(int32_t w, int32_t h) override { size = {w, h}; }
  void setState(uint32_t s) override { state = s; }
  void addCatchUp(int32_t n) override { catchUp += n; }
  void updatePosition() override {}
  std::pair<int32_t, int32_t> computedPair() override { return {position, position + 1}; }

  // A frame is in the map if it came as a Hap buffer or through the session callback. The second
  // list is searched under its mutex, since the callback writes to it.
  bool inMap(int32_t f) {
    for (auto& p : put)
      if (p.first == f) return true;
    if (delivered) {
      std::lock_guard<std::mutex> lock(delivered->mutex);
      for (auto& p : delivered->frames)
        if (int32_t(p.first) == f) return true;
    }
    return false;
  }

  int32_t position = 0;
  int32_t frameCount = 0;
  // Starts at -1, before any frame; the pass moves it on through setCurrentFrame().
  int32_t current = -1;
  bool random = false;
  // Host time of the deck's last fetch. A pass compares it with the present, so it must be recent
  // or the deck counts as idle.
  uint64_t lastFetch = 0;
  std::vector<std::pair<int32_t, std::shared_ptr<HapFrameBuffer>>> put;
  Delivered* delivered = nullptr;
  std::pair<int32_t, int32_t> size{0, 0};
  uint32_t state = kPlayerStatePlaying;
  int catchUp = 0;
};

// A movie opened on the file side as the player has it in state 8.
struct PlayingMovie {
  // The header is parsed first, because the file size, the read-ahead buffer sizes and the view
  // are all taken from it.
  explicit PlayingMovie(const std::filesystem::path& movie) : p(kStill) {
    header = readHeader(movie);
    p.io.path = movie.string();
    OpenFork(p.io);
    p.io.fileSize = header.fileSize;
    p.state = kPlayerStatePlaying;
    SizeReadAheadBuffers(p.cache, header.bytesPerSecond, header.bytesPerTwoFrames);
    // The view points into this same object, so a PlayingMovie has to stay where it was built and
    // must not be copied.
    view.header = &header;
    view.frameCount = header.frameCount;
    // The out point is inclusive: 8 frames give index 7.
    view.outIndex = header.frameCount - 1;
    // A very slow movie can have a batch of zero in its header; at least one frame is read at a
    // time.
    view.readBatch = std::max(1, header.readBatch);
    deck.frameCount = header.frameCount;
    // Set to the present so that the first pass does not find the deck idle.
    deck.lastFetch = HostTimeNs();
  }
  // Requests are run after the pass has ended, so what it schedules is there for the next pass and
  // cannot help the current one. That makes the split between direct reads and read-ahead
  // repeatable, with no reader thread involved.
  DecodePassResult pass() {
    DecodePassResult r = RunDecodePass(decode, header, p.ctx, view, p.stats, deck);
    p.runRequests();  // the read-ahead the pass scheduled
    return r;
  }
  MovieHeader header;
  TestPlayer p;
  ReadAheadView view;
  MovieDecodeState decode;
  TestDeck deck;
};

class MediaMovieDecodeGL : public testkit::GLFixture {};

TEST_F(MediaMovieDecodeGL, HapPassesDecodeTwoFramesFromTheReadAhead) {
  testkit::TempDir dir;
  const auto movie = dir / "hap.mov";
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=size=64x32:rate=30 -frames:v 8 -c:v hap -format hap " + quotedPath(movie)));
  PlayingMovie m(movie);
  ASSERT_EQ(m.header.route, MovieRoute::Hap);
  m.decode.hapType = m.header.hapType;
  // A Hap pass decodes into these buffers in turn, so both are created before the first pass, with
  // the movie's type and its 64x32 size.
  for (auto& b : m.decode.hapBuffers) b = HapFrameBuffer::initWithHapType(m.header.hapType, 64, 32);

  // Nothing read ahead yet: both frames are read at once.
  DecodePassResult r = m.pass();
  EXPECT_EQ(r.decoded, 2);
  ASSERT_EQ(m.deck.put.size(), 2u);
  EXPECT_EQ(m.deck.put[0].first, 0);
  EXPECT_EQ(m.deck.put[1].first, 1);
  EXPECT_NE(m.deck.put[0].second, m.deck.put[1].second);  // the two buffers in turn
  EXPECT_EQ(m.deck.put[1].second->frame(), 1u);
  EXPECT_EQ(m.deck.size, std::make_pair(64, 32));
  // The current frame is the last one decoded, one ahead of the position 0.
  EXPECT_EQ(m.deck.current, 1);
  EXPECT_EQ(m.p.stats.record.framesDecoded, 2u);
  // The expected sum is that of the two samples decoded, although pass() has run the scheduled
  // read-ahead by this point.
  EXPECT_EQ(m.p.stats.record.bytesRead, uint64_t(m.header.sampleSizes[0] + m.header.sampleSizes[1]));

  // The pass scheduled a run from the position; the next frames come from it.
  m.deck.position = 2;
  // Acts as a marker: a synchronous read of a single frame would write its number here, so -1
  // after the pass shows that frames 2 and 3 came from the read-ahead.
  m.p.cache.singleFrameNumber = -1;
  r = m.pass();
  EXPECT_EQ(r.decoded, 2);
  EXPECT_EQ(m.p.cache.singleFrameNumber, -1);  // no synchronous read
  EXPECT_EQ(m.deck.put.back().first, 3);

  // A deck that has not fetched for more than half a second is not fed.
  m.deck.position = 4;
  // 600 ms ago, beyond the half-second limit, set back by hand so the test need not sleep.
  m.deck.lastFetch = HostTimeNs() - 600'000'000;
  r = m.pass();
  EXPECT_EQ(r.end, DecodePassEnd::DeckIdle);
  EXPECT_EQ(r.decoded, 0);

  // A damaged sample is dropped, not handed on.
  m.deck.lastFetch = HostTimeNs();
  // The position is still 4, so these are the two frames the next pass wants. Three bytes are less
  // than the smallest Hap section header of four. The fetch time was renewed above; otherwise the
  // pass would stop as idle and the map would stay unchanged for the wrong reason.
  m.header.sampleSizes[4] = 3;
  m.header.sampleSizes[5] = 3;
  SizeReadAheadBuffers(m.p.cache, m.header.bytesPerSecond, m.header.bytesPerTwoFrames);
  const size_t before = m.deck.put.size();
  logtest::CaptureStdout out;
  m.pass();
  out.take();
  EXPECT_EQ(m.deck.put.size(), before);
}

// With a single frame there is nothing to follow, so the pass stores it, moves the player to the
// one-frame state and ends with OneFrame. The successor at position 1 is left out of the decode
// list because it is not below the frame count.
TEST_F(MediaMovieDecodeGL, OneFrameMovieStaysOnShow) {
  testkit::TempDir dir;
  const auto movie = dir / "one.mov";
  ASSERT_TRUE(hap_test::makeHapMovie(movie, "hap", "snappy", 1, 64, 32));
  PlayingMovie m(movie);
  ASSERT_EQ(m.header.frameCount, 1);
  m.decode.hapType = m.header.hapType;
  for (auto& b : m.decode.hapBuffers) b = HapFrameBuffer::initWithHapType(m.header.hapType, 64, 32);
  const DecodePassResult r = m.pass();
  EXPECT_EQ(r.end, DecodePassEnd::OneFrame);
  EXPECT_EQ(m.deck.state, kPlayerStateOneFrame);
  EXPECT_EQ(m.deck.put.size(), 1u);
}

TEST(MediaMovieDecode, SessionPassesDeliverIntoTheFrameMap) {
  testkit::TempDir dir;
  const auto movie = dir / "p.mov";
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=size=64x32:rate=25 -frames:v 6 -c:v prores_ks " + quotedPath(movie)));
  PlayingMovie m(movie);
  m.decode.service = library().createDecompressionService();
  Delivered delivered;
  // Lets the callback tell the pass that its request was answered. Without it the first frame
  // would stay outstanding and the second would not be submitted in this pass.
  delivered.decode = &m.decode;
  // The deck now looks up session frames in the same list the callback fills.
  m.deck.delivered = &delivered;
  ASSERT_TRUE(CreateMovieSession(m.decode, m.header, &collectFrame, &delivered));
  DecodePassResult r = m.pass();
  EXPECT_EQ(r.end, DecodePassEnd::Done);
  EXPECT_EQ(r.decoded, 2);
  ASSERT_EQ(delivered.frames.size(), 2u);
  EXPECT_EQ(delivered.frames[0].first, 0u);
  EXPECT_EQ(delivered.frames[1].first, 1u);
  // Zero means that no decode is outstanding: the last frame's delivery cleared the start time.
  EXPECT_EQ(m.decode.decodeStartNs.load(), 0u);
}

// A session whose frames come later (or never): the pass waits for it, but
// not longer than 200 ms.
class SlowSession : public decoders::DecompressionSession {
 public:
  void setPixBufCallback(decoders::PixBufCallback, void*) override {}
  bool valid() const override { return true; }
  void setFrameTime(int64_t) override {}
  void setFramePlayheadTime(int64_t) override {}
  void setFrameNumber(uint32_t) override {}
  // Counts the call and delivers nothing, so the request stays outstanding until the test notes
  // the frame by hand.
  void decompressImage(const uint8_t*, uint32_t) override { ++calls; }
  int calls = 0;
};

TEST(MediaMovieDecode, OutstandingSessionDecodeBlocksAtMost200ms) {
  testkit::TempDir dir;
  const auto movie = dir / "p.mov";
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=size=64x32:rate=25 -frames:v 6 -c:v prores_ks " + quotedPath(movie)));
  PlayingMovie m(movie);
  // The decode state owns the session; the plain pointer is kept to read the call count and is
  // valid as long as m.
  auto* slow = new SlowSession;
  m.decode.session.reset(slow);
  DecodePassResult r = m.pass();
  EXPECT_EQ(r.end, DecodePassEnd::SessionPending);
  // Two frames are wanted, but the first was submitted and has not come back, so the second has to
  // wait.
  EXPECT_EQ(slow->calls, 1);  // one frame in the library at a time
  EXPECT_EQ(m.deck.catchUp, 2);
  r = m.pass();
  EXPECT_EQ(r.end, DecodePassEnd::SessionPending);
  // The request is still younger than 200 ms, so this pass submits nothing.
  EXPECT_EQ(slow->calls, 1);
  // Makes the outstanding request look 250 ms old. That is past the 200 ms limit, so the next pass
  // gives up waiting and submits again.
  m.decode.decodeStartNs = HostTimeNs() - 250'000'000;
  r = m.pass();
  EXPECT_EQ(slow->calls, 2);
  // The frame arrives: the next pass goes on at once.
  NoteDeliveredFrame(m.decode, uint32_t(m.decode.requestedFrame.load()));
  r = m.pass();
  EXPECT_EQ(slow->calls, 3);
}

// The player controller plays files we do not read ourselves.
TEST(MediaMovieDecode, ControllerPlaysAnyMovieFile) {
  testkit::TempDir dir;
  const auto movie = dir / "m.mp4";
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=64x48:rate=30 -frames:v 30 -c:v mpeg4 " + quotedPath(movie)));
  Delivered delivered;  // outlives the controller, which delivers until it is gone
  MovieDecodeState decode;
  decode.controller = library().createAVPlayerController();
  ASSERT_TRUE(decode.controller);
  decode.controller->setPixBufCallback(&collectFrame, &delivered);
  decode.controller->setVidRec(&decode.videoRecord);
  decode.controller->setThreadName("qt_player:1a ");
  ASSERT_EQ(OpenWithController(decode, movie.string(), false, HostTimeNs()), 0);
  EXPECT_EQ(decode.platformPlayerMode, 1u);
  ControllerInfo info;
  // Opening goes on in the background, so the information is polled, for 500 rounds of 5 ms or
  // about 2.5 seconds at least.
  for (int i = 0; i < 500 && !info.ready; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    info = ReadControllerInformation(decode, "m.mp4");
  }
  ASSERT_TRUE(info.ready);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  // A thirtieth of a second in whole nanoseconds, rounded down.
  EXPECT_EQ(info.framePeriodNs, 33'333'333u);
  EXPECT_EQ(info.frameCount, 30);
  EXPECT_EQ(info.codec, fourCC("mp4v"));
  // The rate code is frames per second times 256, so 30 fps gives 7680.
  EXPECT_EQ(info.rateCode, 30 * 256);
  EXPECT_NEAR(decode.controller->mediaFrameRate(), 30.0, 1e-9);

  // Held at frame 15: the controller delivers that frame.
  ControllerPlaybackView view;
  view.held = true;
  // One nanosecond past the start of frame 15 in units of the rounded period: 499,999,996 /
  // 33,333,333 gives 15.
  view.positionNs = 15 * 33'333'333 + 1;
  view.frameCount = info.frameCount;
  UpdateControllerPlayback(decode, view, nullptr);
  EXPECT_EQ(decode.videoRecord.rate.load(), 0.0f);
  EXPECT_EQ(decode.videoRecord.firstFrameRequest.load(), 1);
  // The last frame of 30, as an inclusive index.
  EXPECT_EQ(decode.videoRecord.outFrame.load(), 29);
  // Polls for about two seconds. The lock sits in an inner block so that it is released during the
  // sleep; held throughout, it would keep the callback from adding the frame that is waited for.
  auto waitFor = [&](uint32_t number) {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard<std::mutex> lock(delivered.mutex);
        for (auto& f : delivered.frames)
          if (f.first == number) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  EXPECT_TRUE(waitFor(15));
  {
    // The block ends the lock before waitFor() is called again, which takes the same mutex and
    // would otherwise deadlock.
    std::lock_guard<std::mutex> lock(delivered.mutex);
    ASSERT_FALSE(delivered.frames.empty());
    // The very first delivery is frame 15, so the frames decoded on the way to it were not handed
    // on.
    EXPECT_EQ(delivered.frames[0].first, 15u);
    EXPECT_EQ(delivered.frames[0].second->width(), 64u);
  }
  // Playing on from there, and back to the start.
  view.held = false;
  // The speed is 16.16 fixed point: 65536 is 1.0, which appears below as a rate of 1.0f.
  view.speedFactor = 65536;
  view.frameShown = true;
  view.positionNs = 20 * 33'333'333;
  UpdateControllerPlayback(decode, view, nullptr);
  EXPECT_EQ(decode.videoRecord.rate.load(), 1.0f);
  // The controller works one frame ahead of the position, so position 20 must bring frame 21.
  EXPECT_TRUE(waitFor(21));
  view.positionNs = 2 * 33'333'333;
  UpdateControllerPlayback(decode, view, nullptr);
  // Deliveries began at frame 15 and ran forward, so frame 3 can come only from the jump back to
  // position 2.
  EXPECT_TRUE(waitFor(3));
  decode.controller->close();
}

// An HEVC movie with B-frames and one key frame for its whole length: the
// controller follows the position frame by frame without seeking back (which
// delivers frames again), and reaches a position far ahead by decoding on
// rather than seeking back to the same key frame for ever.
TEST(MediaMovieDecode, ControllerFollowsALongGroupOfPictures) {
  testkit::TempDir dir;
  const auto movie = dir / "h.mov";
  // A key frame interval of 1000 is longer than the 100 frames, which leaves the first frame as
  // the one key frame. B-frames make the decode order differ from the display order.
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=126x70:rate=25 -frames:v 100 -c:v libx265 -tag:v hvc1 "
                     "-x265-params keyint=1000:min-keyint=1000:bframes=3:log-level=error " +
                     quotedPath(movie)));
  Delivered delivered;  // outlives the controller
  MovieDecodeState decode;
  decode.controller = library().createAVPlayerController();
  decode.controller->setPixBufCallback(&collectFrame, &delivered);
  decode.controller->setVidRec(&decode.videoRecord);
  ASSERT_EQ(OpenWithController(decode, movie.string(), false, HostTimeNs()), 0);
  ControllerInfo info;
  // The lambda assigns to info, so the values of the successful attempt remain for the checks
  // below.
  ASSERT_TRUE(testkit::WaitFor([&] { return (info = ReadControllerInformation(decode, "h.mov")).ready; }));
  ASSERT_EQ(info.frameCount, 100);
  const int64_t frame = int64_t(info.framePeriodNs);
  // Looks at the newest frame and accepts a later number too, since the controller may already be
  // ahead of the position. This relies on numbers that rise, which the loop at the end checks.
  auto arrived = [&](uint32_t number) {
    return testkit::WaitFor([&] {
      std::lock_guard<std::mutex> lock(delivered.mutex);
      return !delivered.frames.empty() && delivered.frames.back().first >= number;
    });
  };
  ControllerPlaybackView view;
  view.speedFactor = 65536;
  view.frameCount = info.frameCount;
  for (uint32_t n = 0; n < 40; ++n) {
    view.positionNs = int64_t(n) * frame;
    // False for the first step alone, when no frame has been on show yet.
    view.frameShown = n > 0;
    UpdateControllerPlayback(decode, view, nullptr);
    ASSERT_TRUE(arrived(n)) << "frame " << n;
  }
  // Two seconds and more ahead: frame 95 comes by decoding on.
  view.positionNs = 94 * frame;
  // At 40 ms a frame the position jumps from 1.56 s (frame 39) to 3.76 s (frame 94). Any seek back
  // would land on frame 0, so decoding on is the way to get there.
  UpdateControllerPlayback(decode, view, nullptr);
  EXPECT_TRUE(arrived(95));
  // Closed before the list is checked, so the check covers a finished run.
  decode.controller->close();
  std::lock_guard<std::mutex> lock(delivered.mutex);
  // Numbers must rise strictly. A seek back would show here as a repeated or smaller number, while
  // skipped frames are allowed.
  for (size_t i = 1; i < delivered.frames.size(); ++i)
    ASSERT_GT(delivered.frames[i].first, delivered.frames[i - 1].first) << "delivered again at " << i;
}

TEST(MediaMovieDecode, ControllerErrors) {
  testkit::TempDir dir;
  const auto audio = dir / "audio.mp4";
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=440:duration=0.5 -c:a aac " + quotedPath(audio)));
  const auto junk = dir / "junk.mov";
  std::ofstream(junk) << "not a movie at all";
  const struct {
    std::filesystem::path path;
    int32_t error;
    const char* line;
  } cases[] = {
      {audio, 1, "### AVPlayer error: no video track found\n   for file:'clip'\n"},
      {junk, 2, "### AVPlayer error: failed to load file\n   for file:'clip'\n"},
  };
  for (const auto& c : cases) {
    MovieDecodeState decode;
    decode.controller = library().createAVPlayerController();
    decode.controller->setVidRec(&decode.videoRecord);
    // Opening returns 0 even for these files: the failure is found later and arrives in
    // videoRecord.error, which the loop below polls.
    ASSERT_EQ(OpenWithController(decode, c.path.string(), false, 0), 0);
    for (int i = 0; i < 400 && decode.videoRecord.error.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The error line is written when the information is read, so capturing begins just before that
    // call. The name passed in, "clip", is the one the message shows.
    logtest::CaptureStdout out;
    const ControllerInfo info = ReadControllerInformation(decode, "clip");
    const std::string log = out.take();
    EXPECT_FALSE(info.ready);
    EXPECT_EQ(info.error, c.error);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  // The two immediate failures: no controller gives -1, and an empty path with a controller gives
  // -2 and a log line.
  MovieDecodeState none;
  EXPECT_EQ(OpenWithController(none, "x", false, 0), -1);
  none.controller = library().createAVPlayerController();
  logtest::CaptureStdout out;
  EXPECT_EQ(OpenWithController(none, "", false, 0), -2);
  EXPECT_NE(out.take().find("ERROR: path nil."), std::string::npos);
}

}  // namespace

namespace {

// Movies the player does not read itself (two video tracks here) go to the
// controller, which plays them from their first track.
TEST(MediaMovieDecode, TwoVideoTracksPlayThroughTheController) {
  testkit::TempDir dir;
  const auto movie = dir / "two.mov";
  // The tracks differ in size, so the width of 64 found later proves that the first one is played.
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=size=64x32:rate=25:duration=0.4 "
             "-f lavfi -i testsrc=size=32x16:rate=25:duration=0.4 -map 0 -map 1 "
             "-c:v prores_ks " +
             quotedPath(movie)));
  logtest::CaptureStdout out;
  MovieHeader h = readHeader(movie);
  EXPECT_EQ(h.route, MovieRoute::Controller);
  EXPECT_EQ(h.videoTracks, 2);
  LogMovieInfo(h, 0x0105, "two.mov", "qt_player:1a ", 0);
  const std::string log = out.take();
  EXPECT_NE(log.find("## movie info for: 001:two.mov\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" *will open using AVPlayer...\n"), std::string::npos) << log;

  Delivered delivered;  // outlives the controller
  MovieDecodeState decode;
  decode.controller = library().createAVPlayerController();
  decode.controller->setPixBufCallback(&collectFrame, &delivered);
  decode.controller->setVidRec(&decode.videoRecord);
  ASSERT_EQ(OpenWithController(decode, movie.string(), false, 0), 0);
  ControllerInfo info;
  for (int i = 0; i < 400 && !info.ready; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    info = ReadControllerInformation(decode, "two.mov");
  }
  ASSERT_TRUE(info.ready);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.codec, fourCC("ap4h"));  // prores_ks keeps the test pattern's 4:4:4
  ControllerPlaybackView view;
  // Held without setting a position, the controller is expected to deliver frame 0.
  view.held = true;
  view.frameCount = info.frameCount;
  UpdateControllerPlayback(decode, view, nullptr);
  bool got = false;
  for (int i = 0; i < 400 && !got; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(delivered.mutex);
    got = !delivered.frames.empty();
  }
  ASSERT_TRUE(got);
  // Taken again because the controller is still alive and may add frames. As the last local it is
  // released first, before the controller is destroyed.
  std::lock_guard<std::mutex> lock(delivered.mutex);
  EXPECT_EQ(delivered.frames[0].first, 0u);
  EXPECT_EQ(delivered.frames[0].second->width(), 64u);
}

}  // namespace
