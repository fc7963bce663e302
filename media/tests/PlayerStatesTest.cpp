// The player's state machine: thread names, generated and error images,
// stills, RTF texts, image sequences.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "core/AtomicFile.h"
#include "core/PropertyList.h"
#include "media/ImageSequence.h"
#include "media/MediaFileRef.h"
#include "media/PlayerMovie.h"
#include "media/StillImages.h"
#include "media/tests/MediaTestSupport.h"
#include "media/tests/PlayerTestSupport.h"
#include "media/tests/SequenceTestImages.h"
#include "testkit/Environment.h"
#include "testkit/TempDir.h"

namespace {

using namespace playertest;
namespace fs = std::filesystem;

// Directory of the error pictures. Without ZELO_SOURCE_DIR it is taken relative to the working
// directory.
std::string SourceResources() {
  const char* src = std::getenv("ZELO_SOURCE_DIR");
  return (fs::path(src ? src : ".") / "resources").string();
}

// Runs turns until the state is reached (at most n turns).
bool RunUntil(TestPlayer& t, uint32_t state, int n = 10) {
  // The state is tested before each turn, so one already reached costs no turn. There is no sleep
  // between turns, so this suits changes the player makes by itself; TurnUntil is for those that
  // wait on the file thread.
  for (int i = 0; i < n && t.p->state.load() != state; ++i) RunPlayerTurn(t.p);
  return t.p->state.load() == state;
}

// Stills, generated images and error pictures are found under frame number 0. Gives null when
// nothing has been put there.
zelo::PixelBufferRef Shown(TestPlayer& t) {
  FrameEntry* e = Entry(t.p, 0);
  return e ? e->pixelBuffer : nullptr;
}

// BGRA bytes of a drawn frame as r, g, b.
std::array<uint32_t, 3> Rgb(const zelo::PixelBufferRef& b, uint32_t x, uint32_t y) {
  const auto px = Pixel(b, x, y);
  return {px[2], px[1], px[0]};
}

// A still file's bytes in the still buffer, as the file thread leaves them.
void LoadStill(TestPlayer& t, const std::string& bytes, int channel,
               const std::string& path = "/x/still.png") {
  // The bytes have to fit the still buffer. Setting the state to kStateStillRead makes the next
  // turn decode them, with no file request, so the path need not exist.
  std::memcpy(t.p->io.still, bytes.data(), bytes.size());
  t.p->io.stillLength = bytes.size();
  // The channel goes with the kind of still: the tests use 2 for PNG, 0 for TIFF and 3 for RTF.
  t.p->channel = channel;
  t.p->fullPath = path;
  t.h->open.store(1);
  t.p->state.store(kStateStillRead);
}

// Makes the PNG through a temporary file and copies its bytes out, so the result does not depend
// on the file afterwards.
std::string PngBytes(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  testkit::TempDir dir;
  mediatest::writePng(dir / "a.png", w, h, false, r, g, b, 255);
  auto v = testkit::readFile(dir / "a.png");
  return std::string(v.begin(), v.end());
}

TEST(PlayerStates, ThreadNamesFollowLayerAndDeck) {
  // Two players share a layer, a then b: numbers 1 and 2 belong to layer 1, and 3 starts layer 2.
  EXPECT_EQ(PlayerThreadBaseName(1), "qt_player:1a ");
  EXPECT_EQ(PlayerThreadBaseName(2), "qt_player:1b ");
  EXPECT_EQ(PlayerThreadBaseName(3), "qt_player:2a ");
  TestPlayer t = MakeTestPlayer();
  const std::string name = PlayerThreadName(t.p);
  // rfind with position 0 tests for a prefix, so whatever follows the state name is not checked.
  EXPECT_EQ(name.rfind(PlayerThreadBaseName(t.h->number) + "[28] (idle)", 0), 0u) << name;
}

TEST(PlayerStates, APlayerThreadOpensAClipOnCommand) {
  // The handle is not freed here, because the player's own thread may still be using it when the
  // test ends.
  PlayerHandle* h = new PlayerHandle;
  RegisterPlayerHandle(h);
  CreatePlayer(h, 320, 240);
  ASSERT_NE(h->player.load(), nullptr);
  // The 320 x 240 asked for above does not decide the width, which is the fixed buffer size.
  EXPECT_EQ(h->width, kPlayerBufferSize);
  // Static because the command carries a pointer to the clip's record, which another thread reads.
  static Clip black(zelo::kTypeGenerated, 2);
  PlayerCommand c{kCmdOpen, 0, &black.d, 1};
  EXPECT_EQ(PostPlayerCommand(h, c), 0);
  // The open is carried out on the player's thread at its own pace, so the state is polled with a
  // limit of 20 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (h->player.load()->state.load() != kStateOneFrame && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(h->player.load()->state.load(), kStateOneFrame);
  EXPECT_EQ(h->frameWidth.load(), 1920);
}

TEST(PlayerStates, GeneratedImages) {
  TestPlayer t = MakeTestPlayer();
  // Number 1 is the colour bars, at 720 x 480; the plain fields further down are 1920 x 1080.
  Clip bars(zelo::kTypeGenerated, 1);
  Open(t, bars);
  ASSERT_EQ(t.p->state.load(), kStateOneFrame);
  zelo::PixelBufferRef f = Shown(t);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width(), 720u);
  EXPECT_EQ(f->height(), 480u);
  EXPECT_EQ(t.p->timing.frameCount, 1);
  // After full white the bars use three quarters of full level: 0.75 x 255 gives 191.
  const std::array<uint32_t, 3> bar[7] = {{255, 255, 255}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                          {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
  // About 102.86 pixels, so bar edges fall between pixels.
  const double width = 720.0 / 7;
  for (int i = 0; i < 7; ++i) {
    // Samples the middle of each bar; for bar 1 that is 1.5 x 102.86, column 154.
    EXPECT_EQ(Rgb(f, uint32_t((i + 0.5) * width), 240), bar[i]) << i;
    // Also samples just right of each bar's left edge, skipping the pixel next to it: bar 1 begins
    // at 102.86, so column 104 is read. Bar 0 has no edge to its left.
    if (i > 0) {
      EXPECT_EQ(Rgb(f, uint32_t(std::ceil(i * width)) + 1, 10), bar[i]) << i;
    }
  }
  const std::pair<int, std::array<uint32_t, 3>> fields[] = {
      {2, {0, 0, 0}}, {3, {255, 255, 255}}, {6, {0, 0, 255}}, {10, {255, 192, 0}}, {11, {192, 255, 0}}};
  for (auto [aux, rgb] : fields) {
    TestPlayer u = MakeTestPlayer();
    Clip c(zelo::kTypeGenerated, aux);
    Open(u, c);
    zelo::PixelBufferRef g = Shown(u);
    ASSERT_TRUE(g) << aux;
    EXPECT_EQ(g->width(), 1920u);
    EXPECT_EQ(g->height(), 1080u);
    EXPECT_EQ(Rgb(g, 960, 540), rgb) << aux;
  }
}

TEST(PlayerStates, AnUnservedTypeShowsTheNoCameraImageOrBlack) {
  mediatest::MediaEnv env;
  testkit::ScopedEnv resources("ZELO_RESOURCES_DIR", SourceResources().c_str());
  // The first preference decides what an error looks like: on, the picture for that error; off,
  // plain black.
  for (int diagnostics : {1, 0}) {
    env.prefs.setCachedUserPrefs(diagnostics, 0);
    TestPlayer t = MakeTestPlayer();
    Clip odd(99, 0);
    Open(t, odd);
    // The error kind and the picture's name are set as soon as the clip is opened, whichever image
    // is shown later.
    EXPECT_EQ(t.p->errorKind.load(), kErrorNotPlayable);
    EXPECT_STREQ(t.p->errorImage, kNoCamImage);
    ASSERT_TRUE(RunUntil(t, kStateOneFrame));
    zelo::PixelBufferRef f = Shown(t);
    ASSERT_TRUE(f);
    if (diagnostics) {
      EXPECT_EQ(f->width(), 640u);  // the picture of resources/no_cam.jpg
      EXPECT_EQ(f->height(), 360u);
    } else {
      // The engine's shared black frame itself is shown, not a copy, so the pointers are equal.
      EXPECT_EQ(f, Engine().blackFrame);
      EXPECT_EQ(t.h->frameWidth.load(), 128);
    }
    // The error stays visible in the status flags even when the deck shows only black.
    EXPECT_TRUE(t.p->statusFlags.load() & kStatusError);
  }
}

TEST(PlayerStates, StillsDecodeOrAreRefused) {
  mediatest::MediaEnv env;
  testkit::ScopedEnv resources("ZELO_RESOURCES_DIR", SourceResources().c_str());
  env.prefs.setCachedUserPrefs(1, 0);
  TestPlayer t = MakeTestPlayer();
  // Width and height differ, so swapped dimensions would show.
  LoadStill(t, PngBytes(6, 4, 10, 200, 30), 2);
  RunPlayerTurn(t.p);
  ASSERT_EQ(t.p->state.load(), kStateOneFrame);
  zelo::PixelBufferRef f = Shown(t);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width(), 6u);
  EXPECT_EQ(Rgb(f, 3, 2), (std::array<uint32_t, 3>{10, 200, 30}));
  EXPECT_EQ(std::string(t.p->codecName), "Still Image");

  TestPlayer big = MakeTestPlayer();
  // One pixel over 16384, the largest width that 16k allows; a height of 1 keeps the image small.
  LoadStill(big, PngBytes(16385, 1, 0, 0, 0), 2);
  const std::string log = mediatest::CapturedLog([&] { RunPlayerTurn(big.p); });
  EXPECT_NE(log.find("Error: Still image is larger than 16k limit: 16385 x 1\n"), std::string::npos) << log;
  EXPECT_EQ(big.p->errorKind.load(), kErrorUnplayable);
  EXPECT_STREQ(big.p->errorImage, kBrokenImage);
  // A refused still does not leave the player without a frame: further turns load the error
  // picture and end in kStateOneFrame, as a good still does.
  ASSERT_TRUE(RunUntil(big, kStateOneFrame));
  EXPECT_EQ(big.h->frameWidth.load(), 640);  // resources/broken.jpg

  TestPlayer junk = MakeTestPlayer();
  LoadStill(junk, "not an image at all", 2);
  // Bytes that do not decode take the same way; after one turn the player is about to load the
  // error picture.
  RunPlayerTurn(junk.p);
  EXPECT_EQ(junk.p->state.load(), kStateErrorImage);
}

TEST(PlayerStates, ATiffStillDecodes) {
  testkit::TempDir dir;
  const fs::path tif = dir / "red.tif";
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i color=c=0x20A040:s=8x6 -frames:v 1 -pix_fmt rgb24 '" + tif.string() +
      "'";
  if (std::system(cmd.c_str()) != 0) TESTKIT_SKIP_OR_FAIL("ffmpeg cannot write TIFF");
  auto bytes = testkit::readFile(tif);
  TestPlayer t = MakeTestPlayer();
  LoadStill(t, std::string(bytes.begin(), bytes.end()), 0, tif.string());
  RunPlayerTurn(t.p);
  ASSERT_EQ(t.p->state.load(), kStateOneFrame);
  EXPECT_EQ(t.h->frameWidth.load(), 8);
  const auto rgb = Rgb(Shown(t), 4, 3);
  // A difference of 2 levels allows for rounding in ffmpeg's colour conversion.
  EXPECT_NEAR(rgb[0], 0x20, 2);
  EXPECT_NEAR(rgb[1], 0xA0, 2);
  EXPECT_NEAR(rgb[2], 0x40, 2);
}

TEST(PlayerStates, RtfTextsAndUnreadableOnesWait) {
  // The sample covers what the reader must handle: font and colour tables that give no text, \par
  // as a line break, \'e9 as one byte by its hex value, and escaped braces as plain characters.
  const std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\fs48 Hello\\par "
      "caf\\'e9 \\{ok\\}}";
  auto text = ReadRtf(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()));
  ASSERT_TRUE(text);
  ASSERT_EQ(text->lines.size(), 2u);
  EXPECT_EQ(text->lines[0], "Hello");
  EXPECT_EQ(text->lines[1], "caf\xe9 {ok}");
  // RTF gives \fs in half points, so 48 is 24 points.
  EXPECT_EQ(text->fontSize, 24);
  // The frame is larger than its text: here by 74 in width and 64 in height.
  EXPECT_EQ(RtfFrameWidth(300), 374);
  EXPECT_EQ(RtfFrameHeight(100), 164);

  TestPlayer t = MakeTestPlayer();
  LoadStill(t, rtf, 3, "/x/a.rtf");
  RunPlayerTurn(t.p);
  ASSERT_EQ(t.p->state.load(), kStateOneFrame);
  double w = 0, h = 0;
  // The expected size is measured from the same text, because it depends on the fonts of the
  // machine.
  MeasureRtfText(*text, w, h);
  EXPECT_GT(w, 0);
  EXPECT_EQ(t.h->frameWidth.load(), RtfFrameWidth(w));
  EXPECT_EQ(t.h->frameHeight.load(), RtfFrameHeight(h));

  TestPlayer bad = MakeTestPlayer();
  // The outer group is never closed, so the text cannot be read. Unlike a broken picture it does
  // not lead to an error image: the player stays in kStateStillRead.
  LoadStill(bad, "{\\rtf1 never closed", 3, "/x/b.rtf");
  EXPECT_GT(RunPlayerTurn(bad.p), 0u);  // waits before trying again, never spins
  EXPECT_EQ(bad.p->state.load(), kStateStillRead);
}

// A folder of numbered PNGs and the cache prepared from it. dir is declared first because the
// initializers of folder and cache use it.
struct Sequence {
  testkit::TempDir dir;
  fs::path folder = dir / "Rain.sequence";
  fs::path cache = dir / "Rain.seqdata";
  explicit Sequence(int frames, const char* fps = "29.97") {
    fs::create_directories(folder);
    for (int n = 1; n <= frames; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "a_%04d.png", n);
      // Red is 10 times the file number, which tells the frames apart; from file 26 on the value
      // would wrap.
      mediatest::writePng(folder / name, 4, 2, false, uint8_t(n * 10), 0, 0, 255);
    }
    zelo::PrepareImageSequence(zelo::Value::dictionary({{"path", folder.string()}, {"fps", fps}}));
  }
};

TEST(PlayerStates, ImageSequencesPlayAtTheirFrameDuration) {
  Sequence s(5);
  TestPlayer t = MakeTestPlayer();
  // The clip names the prepared cache, not the folder of pictures, and its four-character code
  // marks it as a sequence.
  Clip c(zelo::kTypeOtherMovie, 0, 0x0107, s.cache.string());
  c.rec.fourCC = zelo::FourCC("sequ");
  Open(t, c);
  ASSERT_EQ(t.p->state.load(), kStateSequenceLoaded);
  EXPECT_EQ(t.p->timing.frameCount, 5);
  // 1001/30000 s is 33366666.67 ns; the fraction is cut off.
  EXPECT_EQ(t.p->timing.framePeriod, 33366666);  // 1001/30000: 29.97 frames a second
  EXPECT_EQ(t.h->frameWidth.load(), 4);
  RunPlayerTurn(t.p);
  EXPECT_EQ(t.p->state.load(), kStateSequencePlaying);
  FrameEntry* e = Entry(t.p, 0);
  ASSERT_NE(e, nullptr);
  // Frame numbers start at 0 and file numbers at 1. These buffers are in RGBA order, so index 0 is
  // red here, where Rgb reads index 2.
  EXPECT_EQ(Pixel(e->pixelBuffer, 1, 1)[0], 10u);  // frame 0 is a_0001: red 10

  // Without "frame_duration" (or with a zero part) the sequence plays at 30;
  // entries that are not plain names of the cache folder are skipped.
  for (const char* duration : {"", "0/30000"}) {
    zelo::Value list = *zelo::readPropertyListFile(s.cache / zelo::kSequenceCacheListName);
    if (*duration)
      list.set("frame_duration", duration);
    else
      list.remove("frame_duration");
    // The list is read back from disk in each round, so the second round finds the first one's
    // extra entry and adds another; the count has to stay 5 both times.
    zelo::Array files = *list["files"].asArray();
    files.push_back(zelo::Value::dictionary({{"dest_path", "../../etc/passwd"}}));
    list.set("files", zelo::Value(files));
    zelo::writePropertyListFile(list, s.cache / zelo::kSequenceCacheListName, zelo::PlistFormat::Xml);
    TestPlayer u = MakeTestPlayer();
    Open(u, c);
    // 1/30 s in whole nanoseconds.
    EXPECT_EQ(u.p->timing.framePeriod, 33333333) << duration;
    EXPECT_EQ(u.p->timing.frameCount, 5);
  }
}

TEST(PlayerStates, SequenceFramesReadBackInTheirColours) {
  testkit::TempDir dir;
  const std::pair<const char*, std::array<uint8_t, 3>> colours[] = {
      {"red", {255, 0, 0}}, {"green", {0, 255, 0}}, {"blue", {0, 0, 255}}};
  for (bool sixteen : {false, true}) {
    for (const auto& [name, rgb] : colours) {
      const fs::path folder = dir / (std::string(name) + (sixteen ? "16" : "8") + ".sequence");
      fs::create_directories(folder);
      mediatest::writePng(folder / "f_0001.png", 3, 2, sixteen, rgb[0], rgb[1], rgb[2], 255);
      // Here the folder is given as a plain string and not as a dictionary with a path and a frame
      // rate; both forms are accepted.
      zelo::PrepareImageSequence(zelo::Value(folder.string()));
      zelo::PixelBufferRef f =
          LoadSequenceFrameFile(zelo::SequenceCacheFolder(folder.string()) + "/000001.cvbuf");
      ASSERT_TRUE(f) << name;
      EXPECT_EQ(f->format(), sixteen ? zelo::PixelFormat::RGBA64 : zelo::PixelFormat::RGBA32);
      // The last pixel of the last row: a wrong row length or pixel size would show here, though
      // not at the first pixel.
      const auto px = Pixel(f, 2, 1);
      // Full level depends on the depth, so an 8-bit value left unscaled in a 16-bit frame would
      // fail.
      const uint32_t one = sixteen ? 0xFFFF : 0xFF;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(px[c], rgb[c] ? one : 0u) << name << " " << c << " " << sixteen;
      EXPECT_EQ(px[3], one);
    }
  }
}

TEST(PlayerStates, MalformedSequenceFramesGiveNone) {
  testkit::TempDir dir;
  // A frame file starts with four 32-bit numbers, 16 bytes in all: width, height, bytes per row
  // and format. The pixel rows follow.
  auto header = [](uint32_t w, uint32_t h, uint32_t row, uint32_t format) {
    std::string s(16, '\0');
    const uint32_t v[4] = {w, h, row, format};
    std::memcpy(s.data(), v, 16);
    return s;
  };
  // The cases are a file shorter than the header, a size claiming 40 GB that is not there, rows of
  // 12 bytes where 4 pixels need 16, a format that is not accepted, 31 bytes of pixels where 2
  // rows of 16 need 32, and a width of 0.
  const std::pair<const char*, std::string> cases[] = {
      {"short", "abc"},
      {"huge", header(100000, 100000, 400000, 8)},
      {"rows", header(4, 2, 12, 8) + std::string(24, 'x')},
      {"format", header(4, 2, 16, 32) + std::string(32, 'x')},
      {"truncated", header(4, 2, 16, 8) + std::string(31, 'x')},
      {"zero", header(0, 2, 0, 8)},
  };
  for (const auto& [name, bytes] : cases) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    EXPECT_FALSE(LoadSequenceFrameFile(p.string())) << name;
  }
  EXPECT_FALSE(LoadSequenceFrameFile((dir / "missing").string()));
  const fs::path good = dir / "good";
  // The same header with all 32 bytes loads, which shows that the refusals above come from the
  // changed values.
  std::ofstream(good, std::ios::binary) << header(4, 2, 16, 8) + std::string(32, 'x');
  EXPECT_TRUE(LoadSequenceFrameFile(good.string()));
}

TEST(PlayerStates, SixteenBitTiffSequenceGivesFormat16) {
  testkit::TempDir dir;
  const fs::path folder = dir / "Deep.sequence";
  fs::create_directories(folder);
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i color=c=0xFF0000:s=6x4 -frames:v 1 -pix_fmt rgb48le '" +
      (folder / "d_0001.tif").string() + "'";
  if (std::system(cmd.c_str()) != 0) TESTKIT_SKIP_OR_FAIL("ffmpeg cannot write 16-bit TIFF");
  zelo::PrepareImageSequence(zelo::Value(folder.string()));
  const auto bytes = testkit::readFile(fs::path(zelo::SequenceCacheFolder(folder.string())) / "000001.cvbuf");
  // The header is copied out of these bytes below, so there must be at least 16.
  ASSERT_GE(bytes.size(), 16u);
  zelo::SequenceFrameHeader h;
  std::memcpy(&h, bytes.data(), 16);
  EXPECT_EQ(h.format, zelo::kSeqFormatRGBX16);
  // Four channels of 2 bytes make 8 bytes a pixel, so 6 pixels take 48.
  EXPECT_EQ(h.rowBytes, 6u * 8);
  zelo::PixelBufferRef f =
      LoadSequenceFrameFile(zelo::SequenceCacheFolder(folder.string()) + "/000001.cvbuf");
  ASSERT_TRUE(f);
  const auto px = Pixel(f, 5, 3);
  EXPECT_GT(px[0], 0xF000u);  // ffmpeg's colour source passes through YUV
  EXPECT_LT(px[1], 0x1000u);
  // The source has no alpha; the fourth channel is filled with full level.
  EXPECT_EQ(px[3], 0xFFFFu);
}

}  // namespace

namespace {

// Turns of the player until the state is reached, while the file thread
// serves its requests (at most about 10 s).
bool TurnUntil(TestPlayer& t, uint32_t state) {
  // The sleep gives the file thread time to serve a request between turns. The state is tested
  // once more after the loop, since the last turn may have reached it.
  for (int i = 0; i < 1000; ++i) {
    if (t.p->state.load() == state) return true;
    RunPlayerTurn(t.p);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return t.p->state.load() == state;
}

TEST(PlayerStates, AStillFileIsReadByTheFileThread) {
  testkit::TempDir dir;
  mediatest::writePng(dir / "s.png", 12, 8, false, 0, 0, 255, 255);
  TestPlayer t = MakeTestPlayer();
  Clip still(zelo::kTypeStill, 2, 0x0203, (dir / "s.png").string());
  Open(t, still);
  // Open only asks for the file; the picture appears in a later turn, after the file thread has
  // read it.
  EXPECT_EQ(t.p->state.load(), kStateOpening);
  ASSERT_TRUE(TurnUntil(t, kStateOneFrame)) << t.p->state.load();
  EXPECT_EQ(t.h->frameWidth.load(), 12);
  EXPECT_EQ(Rgb(Shown(t), 6, 4), (std::array<uint32_t, 3>{0, 0, 255}));

  TestPlayer gone = MakeTestPlayer();
  Clip missing(zelo::kTypeStill, 2, 0x0204, (dir / "none.png").string());
  Open(gone, missing);
  // A missing file also ends in kStateOneFrame, with the error picture as its frame, so the error
  // kind is what tells the two cases apart.
  ASSERT_TRUE(TurnUntil(gone, kStateOneFrame));
  EXPECT_EQ(gone.p->errorKind.load(), kErrorUnplayable);
}

TEST(PlayerStates, AMovieIsOpenedParsedAndDecoded) {
  testkit::TempDir dir;
  const fs::path movie = dir / "clip.mov";
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x96:rate=25 -frames:v 10 "
      "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p '" +
      movie.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TestPlayer t = MakeTestPlayer();
  // Without the decoder library no frame could be decoded, so the test stops before opening the
  // clip.
  if (!PlayerDecoderLibrary()) TESTKIT_SKIP_OR_FAIL("no decoder library beside the tests");
  Clip clip(zelo::kTypeMovie, 0, 0x0301, movie.string());
  Open(t, clip);
  ASSERT_TRUE(TurnUntil(t, kStatePlaying)) << t.p->state.load();
  EXPECT_EQ(t.p->timing.frameCount, 10);
  // 25 frames a second make 40 ms a frame.
  EXPECT_EQ(t.p->timing.framePeriod, 40'000'000);
  EXPECT_EQ(t.h->frameWidth.load(), 160);
  // Playing begins once the movie is parsed, which can be before its first frame is decoded, so
  // the entry is awaited for up to 200 turns, about 2 s.
  for (int i = 0; i < 200 && !Entry(t.p, 0); ++i) {
    RunPlayerTurn(t.p);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FrameEntry* e = Entry(t.p, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->pixelBuffer);
  EXPECT_EQ(e->pixelBuffer->width(), 160u);

  // Close sets the state to idle at once, but the file is closed by the file thread afterwards.
  // The request returning to kFileRequestNone is the sign that it is done, so the fork is checked
  // after that.
  Post(t, kCmdClose);
  EXPECT_EQ(t.p->state.load(), kStateIdle);
  for (int i = 0; i < 200 && t.h->fileRequest.load() != kFileRequestNone; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(t.p->io.forkOpen());
}

}  // namespace
