/*
 * Checks the movie header parser on headers built byte by byte in memory, and on ffmpeg movies
 * whose values ffprobe confirms. A Track describes one track, trackAtom() turns it into a 'trak'
 * atom, movie() wraps the tracks in a 'moov', and parse() hands that to the parser with a file
 * size that decides which samples exist. Tests mostly start from simpleTrack(), change a field or
 * two and look at the route, the sample tables or the atom named in the error. The last test
 * covers the step before parsing, the walk through a file's top-level atoms to its header.
 */
#include "media/MovieHeader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "media/tests/HapTestMovies.h"
#include "platform/PixelFormat.h"
#include "testkit/TempDir.h"

using namespace zelo;
using namespace zelo::media;
using hap_test::Bytes;

namespace {

// 37 MiB, or 38,797,312 bytes: the usual upper limit for header data here. Tests of the limit pass
// smaller values.
constexpr uint64_t kStillCapacity = 37ull << 20;

// Atoms are big-endian, so the highest byte goes first: 600 is written as 00 00 02 58.
void be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void be16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void be64(Bytes& b, uint64_t v) {
  be32(b, uint32_t(v >> 32));
  be32(b, uint32_t(v));
}
// The size field counts its own 8-byte header, so a 4-byte body gives an atom of size 12. The
// array parameter admits four-character literals only.
Bytes atom(const char (&type)[5], const Bytes& body) {
  Bytes b;
  be32(b, uint32_t(body.size() + 8));
  be32(b, fourCC(type));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// Builds a new buffer before anything is assigned, so a caller can extend a buffer with itself as
// the first part, as in stbl = cat({stbl, ...}).
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes zeros(size_t n) {
  return Bytes(n, 0);
}

// A track of a hand-made header.
struct Track {
  std::string handler = "vide";
  std::string codec = "Hap1";
  uint32_t timescale = 600;
  // With the timescale of 600, a duration of 20 is one thirtieth of a second.
  std::vector<std::pair<uint32_t, uint32_t>> stts = {{10, 20}};  // count, duration
  uint16_t width = 64, height = 32;
  // Complete atoms placed after the fixed fields of the sample description, such as 'pasp'.
  Bytes extensions;
  // A size other than 0 holds for all samples and makes the size list unnecessary.
  uint32_t constantSize = 100;
  std::vector<uint32_t> sizes;                // with constantSize 0
  std::vector<std::array<uint32_t, 2>> stsc;  // first chunk, samples per chunk; empty: no 'stsc'
  std::vector<uint64_t> offsets;              // chunk offsets
  bool co64 = false;
  // Written to 'stsz' as it stands, independent of how many sizes, chunks or durations are given,
  // so a test can make the tables disagree.
  uint32_t sampleCount = 10;
};

// Writes the fields as given and checks nothing, which lets the tests produce damaged tables. The
// entry counts of 'stts', 'stsc' and the offset table follow their vectors; the sample count does
// not.
Bytes trackAtom(const Track& t) {
  // Version, flags and component type come first, then the handler type that marks the track as
  // video or sound, then 12 bytes of fields left at zero.
  Bytes hdlr = zeros(8);
  hdlr.insert(hdlr.end(), t.handler.begin(), t.handler.end());
  hdlr.resize(hdlr.size() + 12);
  // Version, flags and two dates, then the timescale. The media duration stays 0, so the track
  // length has to come from 'stts'.
  Bytes mdhd = zeros(12);
  be32(mdhd, t.timescale);
  be32(mdhd, 0);
  be32(mdhd, 0);
  // The fixed part of a video sample description, 78 bytes after size and codec: six reserved
  // bytes, a data reference index of 1, and the width and height at offsets 24 and 26.
  Bytes entry = zeros(6);
  be16(entry, 1);
  entry.resize(24);  // version .. spatial quality
  be16(entry, t.width);
  be16(entry, t.height);
  // 72 dots per inch as 16.16 fixed point, for both directions.
  be32(entry, 0x00480000);
  be32(entry, 0x00480000);
  be32(entry, 0);
  be16(entry, 1);
  Bytes name(32, 0);
  // The compressor name is a Pascal string in a 32-byte field: the length 4, then the letters.
  name[0] = 4;
  std::memcpy(&name[1], "Test", 4);
  entry.insert(entry.end(), name.begin(), name.end());
  // A depth of 24 bits, and a colour table id of -1 for no table.
  be16(entry, 24);
  be16(entry, 0xFFFF);
  entry.insert(entry.end(), t.extensions.begin(), t.extensions.end());
  Bytes stsdEntry;
  // The 8 added bytes are the size field and the codec that follows it.
  be32(stsdEntry, uint32_t(entry.size() + 8));
  stsdEntry.insert(stsdEntry.end(), t.codec.begin(), t.codec.end());
  stsdEntry.insert(stsdEntry.end(), entry.begin(), entry.end());
  Bytes stsd = zeros(4);
  be32(stsd, 1);
  stsd.insert(stsd.end(), stsdEntry.begin(), stsdEntry.end());
  Bytes stts = zeros(4);
  be32(stts, uint32_t(t.stts.size()));
  for (auto [c, d] : t.stts) {
    be32(stts, c);
    be32(stts, d);
  }
  Bytes stsz = zeros(4);
  be32(stsz, t.constantSize);
  be32(stsz, t.sampleCount);
  for (uint32_t s : t.sizes) be32(stsz, s);
  Bytes stbl = cat({atom("stsd", stsd), atom("stts", stts), atom("stsz", stsz)});
  // Without an 'stsc' the parser takes one sample per chunk, so the offsets then have to be as
  // many as the samples.
  if (!t.stsc.empty()) {
    Bytes stsc = zeros(4);
    be32(stsc, uint32_t(t.stsc.size()));
    for (auto [first, per] : t.stsc) {
      be32(stsc, first);
      be32(stsc, per);
      // The third value is the sample description index, counted from 1; there is one description.
      be32(stsc, 1);
    }
    stbl = cat({stbl, atom("stsc", stsc)});
  }
  Bytes co = zeros(4);
  be32(co, uint32_t(t.offsets.size()));
  for (uint64_t o : t.offsets) t.co64 ? be64(co, o) : be32(co, uint32_t(o));
  stbl = cat({stbl, t.co64 ? atom("co64", co) : atom("stco", co)});
  const Bytes mdia =
      atom("mdia", cat({atom("mdhd", mdhd), atom("hdlr", hdlr), atom("minf", atom("stbl", stbl))}));
  // 84 zero bytes are the length of a version 0 'tkhd' body.
  return atom("trak", cat({atom("tkhd", zeros(84)), mdia}));
}

// A duration of 0 means that 'mvhd' sets no limit, so by default no frames are cropped.
Bytes movie(const std::vector<Track>& tracks, uint32_t mvhdTimescale = 600, uint32_t mvhdDuration = 0) {
  Bytes mvhd = zeros(12);
  be32(mvhd, mvhdTimescale);
  be32(mvhd, mvhdDuration);
  mvhd.resize(100);
  Bytes body = atom("mvhd", mvhd);
  for (const Track& t : tracks) body = cat({body, trackAtom(t)});
  return atom("moov", body);
}

// One chunk per sample, back to back from offset 1000: with the defaults frame 9 starts at 1900
// and the data ends at 2000. Ten frames of 20 units at 600 run at 30 fps.
Track simpleTrack(uint32_t frames = 10, uint32_t size = 100) {
  Track t;
  t.sampleCount = frames;
  t.constantSize = size;
  t.stts = {{frames, 20}};
  for (uint32_t i = 0; i < frames; ++i) t.offsets.push_back(1000 + i * size);
  return t;
}

// The default file size of 1 MiB lies well past the samples of simpleTrack(), so none count as
// missing unless a test passes a smaller size.
MovieHeader parse(const Bytes& moov, uint64_t fileSize = 1 << 20) {
  return ParseMovieHeader(moov, {fileSize, kStillCapacity});
}

TEST(MediaMovieHeader, TimingTablesAndAspect) {
  Track t = simpleTrack(15);
  t.stts = {{10, 1001}, {5, 1002}};
  t.timescale = 30000;
  MovieHeader h = parse(movie({t}));
  ASSERT_EQ(h.route, MovieRoute::Hap);
  // The first 'stts' entry sets the rate, while the duration adds up all entries: 10010 + 5010 =
  // 15020. The period is 33,366,666 ns and the rate code 7672, both rounded down.
  EXPECT_EQ(h.rate, 1001);
  EXPECT_EQ(h.trackDuration, 10u * 1001 + 5 * 1002);
  EXPECT_EQ(h.framePeriodNs, 1001ll * 1000000000 / 30000);
  EXPECT_EQ(h.rateCode, 256 * 30000 / 1001);

  // With no durations at all the parser falls back to 100 units at 3000, or 30 fps, and the
  // track's own timescale of 30000 is not used.
  t.stts = {};
  h = parse(movie({t}));
  EXPECT_EQ(h.timescale, 3000);
  EXPECT_EQ(h.rate, 100);
  EXPECT_EQ(h.framePeriodNs, 33333333);

  // 'mvhd' says 10 s, the track 12 s of 360 samples: 300 frames.
  Track longer = simpleTrack(360, 10);
  longer.timescale = 600;
  longer.stts = {{360, 20}};
  h = parse(movie({longer}, 600, 6000));
  EXPECT_EQ(h.frameCount, 300);
  EXPECT_TRUE(h.cropped);
  EXPECT_EQ(h.readBatch, 10);  // 30 fps / 3

  // A zero 'mvhd' timescale leaves the movie length unknown: no crop.
  h = parse(movie({longer}, 0, 6000));
  EXPECT_EQ(h.frameCount, 360);

  Track aspect = simpleTrack();
  // Horizontal spacing 4 over vertical spacing 3, which gives 1.3333.
  Bytes pasp;
  be32(pasp, 4);
  be32(pasp, 3);
  aspect.extensions = atom("pasp", pasp);
  EXPECT_NEAR(parse(movie({aspect})).pixelAspectRatio, 1.3333f, 1e-4);
  Bytes zeroSpacing;
  be32(zeroSpacing, 4);
  // A vertical spacing of 0 cannot be divided by, so the ratio falls back to 1.
  be32(zeroSpacing, 0);
  aspect.extensions = atom("pasp", zeroSpacing);
  EXPECT_EQ(parse(movie({aspect})).pixelAspectRatio, 1.0f);
}

TEST(MediaMovieHeader, SizeLimitsAndRoutes) {
  // The first three rows mark the limits: width may reach 16384 but height just 16383, and a
  // larger picture is reported under 'stco'. The others show how the codec picks the route.
  struct Case {
    uint16_t w, h;
    const char* codec;
    MovieRoute route;
    const char* error;
  } cases[] = {
      {16384, 16383, "Hap1", MovieRoute::Hap, ""},     {16385, 100, "Hap1", MovieRoute::Error, "stco"},
      {100, 16384, "Hap1", MovieRoute::Error, "stco"}, {64, 32, "apcn", MovieRoute::Session, ""},
      {64, 32, "dvc ", MovieRoute::Session, ""},       {64, 32, "jpeg", MovieRoute::Session, ""},
      {64, 32, "tiff", MovieRoute::Still, ""},         {64, 32, "avc1", MovieRoute::Controller, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    Track t = simpleTrack();
    t.width = c.w;
    t.height = c.h;
    t.codec = c.codec;
    const MovieHeader h = parse(movie({t}));
    EXPECT_EQ(h.route, c.route);
    EXPECT_EQ(h.error, c.error);
  }
  // An odd ProRes width is kept for display and rounded up to even for decoding.
  Track odd = simpleTrack();
  odd.codec = "apch";
  odd.width = 1919;
  const MovieHeader h = parse(movie({odd}));
  EXPECT_EQ(h.width, 1919);
  EXPECT_EQ(h.decodeWidth, 1920);

  Track sound = simpleTrack();
  sound.handler = "soun";
  // The sound track is the only one here, so no video track is found and the error names 'trak'.
  sound.co64 = true;
  EXPECT_EQ(parse(movie({simpleTrack(), simpleTrack()})).route, MovieRoute::Controller);
  EXPECT_EQ(parse(movie({sound})).error, "trak");
}

// Each table is searched inside its own parent: a video 'stbl' with only
// 'co64' must not take the next track's 'stco'.
TEST(MediaMovieHeader, ChildSearchesStayInTheirParent) {
  Track video = simpleTrack();
  video.co64 = true;
  video.offsets = {};
  // Offsets from 20 GiB upward do not fit 32 bits, so they need 'co64'. The file size of 24 GiB
  // passed below keeps these samples inside the file. Had the search run on into the sound track,
  // the first offset would have been 1000.
  for (uint32_t i = 0; i < 10; ++i) video.offsets.push_back((5ull << 32) + i * 100);
  Track sound = simpleTrack();
  sound.handler = "soun";
  const MovieHeader h = parse(movie({video, sound}), 6ull << 32);
  ASSERT_EQ(h.route, MovieRoute::Hap);
  EXPECT_TRUE(h.wideOffsets);
  EXPECT_EQ(h.sampleOffsets[0], 5ull << 32);
  EXPECT_EQ(h.soundTracks, 1);
}

TEST(MediaMovieHeader, ChunkTableWalk) {
  // Three chunks of 2, 2 and 1 samples; the second chunk lies before the first.
  Track t = simpleTrack(5);
  // A constant size of 0 sends the parser to the size list.
  t.constantSize = 0;
  t.sizes = {10, 20, 30, 40, 50};
  // Each entry holds from its first chunk until the next entry: chunks 1 and 2 have two samples,
  // chunk 3 has one.
  t.stsc = {{1, 2}, {3, 1}};
  t.offsets = {5000, 1000, 9000};
  const MovieHeader h = parse(movie({t}));
  ASSERT_EQ(h.route, MovieRoute::Hap);
  // Within a chunk the offsets grow by the sample sizes: 5000, then 5000 + 10; 1000, then 1000 +
  // 30. The sixth value is the end of the last sample, 9000 + 50, so the list is one longer than
  // the sample count.
  EXPECT_EQ(h.sampleOffsets, (std::vector<uint64_t>{5000, 5010, 1000, 1030, 9000, 9050}));
  EXPECT_EQ(h.sample(3), std::make_pair(uint64_t(1030), uint32_t(40)));
  EXPECT_EQ(h.sample(5), std::nullopt);
  // A sample past the end of the file counts as missing.
  const MovieHeader shortFile = parse(movie({t}), 9020);
  // Sample 4 needs the bytes from 9000 to 9050 and the file ends at 9020, so it is missing while
  // sample 0 at 5000 is still found.
  EXPECT_TRUE(shortFile.sample(0));
  EXPECT_FALSE(shortFile.sample(4));
}

TEST(MediaMovieHeader, DamagedHeadersNameTheirAtom) {
  // Applies one change to an otherwise good track, so an error can come from that change alone.
  auto withTrack = [](auto change) {
    Track t = simpleTrack();
    change(t);
    return movie({t});
  };
  Bytes noMdhdTimescale = withTrack([](Track& t) { t.timescale = 0; });
  Bytes fewChunks = withTrack([](Track& t) { t.offsets.resize(9); });
  // Four chunks of two samples cover 8 of the 10 samples, so the offset table runs out.
  Bytes fewChunksStsc = withTrack([](Track& t) {
    t.stsc = {{1, 2}};
    t.offsets.resize(4);
  });
  // The count still says 10, but three sizes follow.
  Bytes shortSizes = withTrack([](Track& t) {
    t.constantSize = 0;
    t.sizes = {1, 2, 3};
  });
  Bytes truncated = movie({simpleTrack()});
  // The 'moov' size field keeps its old value and now reaches 7 bytes past the data.
  truncated.resize(truncated.size() - 7);
  // An 'mvhd' that claims to pass the end of its parent stops the search for children, so the
  // track behind it is not found and 'trak' is named.
  Bytes badChild = movie({simpleTrack()});
  // The 'mvhd' size field (at 8) made to reach past the header.
  badChild[8] = 0x7F;
  struct Case {
    const char* name;
    Bytes header;
    uint64_t capacity;
    const char* error;
  } cases[] = {
      {"zero media timescale", noMdhdTimescale, kStillCapacity, "mdhd"},
      {"fewer chunks than samples", fewChunks, kStillCapacity, "stco"},
      {"fewer chunks than samples with 'stsc'", fewChunksStsc, kStillCapacity, "stco"},
      {"size table shorter than the count", shortSizes, kStillCapacity, "stsz"},
      {"offset table beyond the still buffer", movie({simpleTrack()}), 600, "stco"},
      {"header cut short", truncated, kStillCapacity, "moov"},
      {"child atom reaching past its parent", badChild, kStillCapacity, "trak"},
      {"not a header", Bytes{0, 0, 0, 8, 'f', 'r', 'e', 'e'}, kStillCapacity, "moov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MovieHeader h = ParseMovieHeader(c.header, {1 << 20, c.capacity});
    EXPECT_EQ(h.route, MovieRoute::Error);
    EXPECT_EQ(h.error, c.error);
  }
}

// A copy that did not finish: the movie plays the frames the file holds, up
// to the first it does not; one that holds none cannot play.
TEST(MediaMovieHeader, AMovieCutShortPlaysTheFramesItHolds) {
  const Bytes moov = movie({simpleTrack(10, 100)});  // frame i at 1000 + 100 i
  const struct {
    uint64_t fileSize;
    int32_t frames, listed;
  } cases[] = {{1 << 20, 10, 0}, {2000, 10, 0}, {1999, 9, 10}, {1550, 5, 10}, {1100, 1, 10}};
  // A frame counts when its last byte is in the file. Frame 9 ends at 2000, so 1999 bytes hold 9
  // frames; 1550 cuts frame 5 (1500 to 1600) and leaves 5; 1100 holds just frame 0. listedFrames
  // is 0 for a complete movie and otherwise the number the header promised.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileSize);
    const MovieHeader h = parse(moov, c.fileSize);
    ASSERT_NE(h.route, MovieRoute::Error) << h.error;
    EXPECT_EQ(h.frameCount, c.frames);
    EXPECT_EQ(h.listedFrames, c.listed);
  }
  // One byte short of the end of frame 0, so nothing can play and the error names 'mdat'.
  const MovieHeader none = parse(moov, 1099);
  EXPECT_EQ(none.route, MovieRoute::Error);
  EXPECT_EQ(none.error, "mdat");
}

// A zlib 'cmov' header parses like the plain one; other compressors fail.
TEST(MediaMovieHeader, CompressedHeaders) {
  Track t = simpleTrack();
  t.codec = "apcn";
  const Bytes plain = movie({t});
  // The buffer has zlib's worst-case size; it is cut to the real length after compressing, so no
  // stray bytes follow the stream.
  Bytes packed(compressBound(plain.size()));
  uLongf packedSize = packed.size();
  ASSERT_EQ(compress2(packed.data(), &packedSize, plain.data(), plain.size(), 9), Z_OK);
  packed.resize(packedSize);
  // 'dcom' names the compressor; 'cmvd' holds the unpacked size and then the packed header. The
  // same zlib data goes in whatever the name, so a refusal comes from the name.
  auto wrap = [&](const char(&compressor)[5]) {
    Bytes dcom;
    be32(dcom, fourCC(compressor));
    Bytes cmvd;
    be32(cmvd, uint32_t(plain.size()));
    cmvd.insert(cmvd.end(), packed.begin(), packed.end());
    return atom("moov", atom("cmov", cat({atom("dcom", dcom), atom("cmvd", cmvd)})));
  };
  const MovieHeader viaZlib = parse(wrap("zlib"));
  const MovieHeader direct = parse(plain);
  ASSERT_EQ(viaZlib.route, MovieRoute::Session);
  EXPECT_EQ(viaZlib.sampleOffsets, direct.sampleOffsets);
  EXPECT_EQ(viaZlib.codec, direct.codec);
  EXPECT_EQ(parse(wrap("Zelo")).error, "cmov");  // no key store
  EXPECT_EQ(parse(wrap("abcd")).error, "cmov");
  Bytes damaged = wrap("zlib");
  // The stream is the last thing in the atom and ends with a four-byte Adler-32 checksum. This
  // changes a checksum byte, so the data unpacks but fails its check.
  damaged[damaged.size() - 3] ^= 0xFF;
  EXPECT_EQ(parse(damaged).error, "cmov");
}

// Collects the standard output of a shell command. A command that cannot be started gives an empty
// string, which then fails the caller's comparisons.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Movies made by ffmpeg agree with ffprobe on codec, size, count, timing and
// every sample's position and size.
TEST(MediaMovieHeader, AgreesWithFfprobe) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    const char* encode;
    MovieRoute route;
  } cases[] = {
      {"hap.mov", "-c:v hap -format hap", MovieRoute::Hap},
      {"prores.mov", "-c:v prores_ks -profile:v 2", MovieRoute::Session},
      {"mjpeg.mov", "-c:v mjpeg", MovieRoute::Session},
      {"mpeg4.mov", "-c:v mpeg4", MovieRoute::Controller},
      // With sound interleaved, chunks hold several samples.
      {"hap_audio.mov", "-c:v hap -format hap_q -f mov", MovieRoute::Hap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    // An extra input for one case. With a second track in the file, the video chunks no longer lie
    // in one unbroken run.
    const std::string audio =
        std::string(c.name) == "hap_audio.mov"
            ? "-f lavfi -i sine=frequency=440:sample_rate=48000 -c:a pcm_s16le -shortest "
            : "";
    ASSERT_TRUE(hap_test::ffmpeg("-f lavfi -i testsrc=size=128x64:rate=25 -t 2 " + audio + c.encode + " " +
                                 hap_test::quotedPath(path)));
    uint64_t fileSize = 0;
    auto moov = ReadMovieHeaderAtom(path.string(), kStillCapacity, &fileSize);
    ASSERT_TRUE(moov);
    const MovieHeader h = ParseMovieHeader(*moov, {fileSize, kStillCapacity});
    ASSERT_EQ(h.route, c.route);

    std::map<std::string, std::string> probe;
    // The output is one key=value per line, such as width=128, and is split at the first equals
    // sign. Values stay strings, so numbers from the header are converted for comparing.
    std::istringstream lines(
        run("ffprobe -v error -select_streams v:0 -show_entries "
            "stream=codec_tag_string,width,height,nb_frames,time_base,r_frame_rate "
            "-of default=nw=1 " +
            hap_test::quotedPath(path)));
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) probe[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The kept description begins with its 4-byte size; the codec comes next.
    const std::string tag(reinterpret_cast<const char*>(h.sampleDescription.data() + 4), 4);
    EXPECT_EQ(tag, probe["codec_tag_string"]);
    EXPECT_EQ(std::to_string(h.width), probe["width"]);
    EXPECT_EQ(std::to_string(h.height), probe["height"]);
    EXPECT_EQ(std::to_string(h.frameCount), probe["nb_frames"]);
    EXPECT_EQ("1/" + std::to_string(h.timescale), probe["time_base"]);
    EXPECT_DOUBLE_EQ(h.framesPerSecond(), 25.0);

    std::istringstream packets(
        run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size "
            "-of csv=p=0 " +
            hap_test::quotedPath(path)));
    int i = 0;
    for (std::string line; std::getline(packets, line); ++i) {
      unsigned long long size = 0, pos = 0;
      // ffprobe prints the fields in its own order, size before position, although the command
      // asks for pos first.
      ASSERT_EQ(std::sscanf(line.c_str(), "%llu,%llu", &size, &pos), 2) << line;
      const auto sample = h.sample(i);
      ASSERT_TRUE(sample) << i;
      EXPECT_EQ(sample->first, pos) << i;
      EXPECT_EQ(sample->second, size) << i;
    }
    // Matches the packet count with the header, so neither side lists frames the other lacks.
    EXPECT_EQ(i, h.frameCount);
  }
}

// Replaces an existing file, which lets the cases below reuse one name, and closes it at the end
// of the statement so it can be read at once.
void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(MediaMovieHeader, FileWalkReachesTheHeader) {
  testkit::TempDir dir;
  const Bytes moov = movie({simpleTrack()});
  const Bytes ftyp = atom("ftyp", Bytes{'q', 't', ' ', ' ', 0, 0, 0, 0});
  Bytes mdat;
  // A 32-bit size of 1 says that a 64-bit size follows the type. That makes the header 16 bytes
  // and the atom 1016 in all, so the walk must use the long size to reach the 'moov'.
  be32(mdat, 1);
  be32(mdat, fourCC("mdat"));
  be64(mdat, 16 + 1000);
  mdat.resize(16 + 1000, 0x11);
  writeFile(dir / "good.mov", cat({ftyp, mdat, moov}));
  uint64_t size = 0;
  const auto found = ReadMovieHeaderAtom((dir / "good.mov").string(), kStillCapacity, &size);
  ASSERT_TRUE(found);
  // The result is the whole atom with its size and type, which is the form ParseMovieHeader()
  // takes.
  EXPECT_EQ(*found, moov);
  EXPECT_EQ(size, ftyp.size() + mdat.size() + moov.size());

  Bytes zeroFirst = cat({ftyp, mdat, moov});
  // A size of 0 means that the atom runs to the end of the file, so no header can follow it.
  std::fill(zeroFirst.begin(), zeroFirst.begin() + 4, 0);
  Bytes tinyAtom = cat({ftyp, mdat, moov});
  // Turns the 'ftyp' size from 16 into 4, less than the 8 bytes of size and type it has to cover.
  tinyAtom[3] = 4;
  Bytes shortExtended = cat({ftyp, mdat, moov});
  // Changes the low bytes of the 64-bit size from 0x03F8 to 0x0008. That is below the 16-byte
  // extended header, so the atom cannot be stepped over.
  shortExtended[ftyp.size() + 15] = 8;
  shortExtended[ftyp.size() + 14] = 0;
  Bytes cut = cat({ftyp, mdat, moov});
  // The 'moov' still states its full size, 10 bytes more than the file has left.
  cut.resize(cut.size() - 10);
  struct Case {
    const char* name;
    Bytes file;
    uint64_t capacity;
  } cases[] = {{"size 0 at offset 0", zeroFirst, kStillCapacity},
               {"size below a header", tinyAtom, kStillCapacity},
               {"extended size below 16", shortExtended, kStillCapacity},
               {"header cut off", cut, kStillCapacity},
               {"header larger than the buffer", cat({ftyp, mdat, moov}), moov.size() - 1},
               {"empty file", Bytes{}, kStillCapacity}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "bad.mov", c.file);
    EXPECT_FALSE(ReadMovieHeaderAtom((dir / "bad.mov").string(), c.capacity));
  }
  EXPECT_FALSE(ReadMovieHeaderAtom((dir / "missing.mov").string(), kStillCapacity));
}

}  // namespace
