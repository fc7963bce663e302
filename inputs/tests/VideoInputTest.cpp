// One video input on the headless GPU: frames handed to PushFrame come back
// from GetCurrentFrame as textures; keep-alive and pausing; the substitute's
// timing and its built-in picture; snapshots of raw frames.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/AppServices.h"
#include "inputs/VideoSnapShot.h"
#include "inputs/tests/VideoInputTestSupport.h"
#include "media/MediaServices.h"
#include "platform/PixelBuffer.h"

namespace {

namespace fs = std::filesystem;
using namespace zelo;
using namespace vinputtest;

// The clocks count nanoseconds, so a millisecond is a million of them and 16 * kMs is one rendered
// frame.
constexpr uint64_t kMs = 1'000'000;

// Holding the clocks as a member means each test begins with both at the same start value. The
// inputs are locals of the test body, so they are gone before the hand-set clocks are taken away
// again.
class VideoInputFrames : public GpuTest {
 protected:
  // A fetch (as a player does, under GlobalMediaLock).
  std::shared_ptr<video_texture> fetch(videoInput& in) {
    // The lock lasts until the texture pointer has been handed back, so the whole call to
    // GetCurrentFrame is covered.
    std::lock_guard lock(GlobalMediaLock());
    return in.GetCurrentFrame();
  }
  // One rendered frame: the clocks a frame on, then the per-frame check.
  void tick(videoInput& in, uint64_t ns = 16 * kMs) {
    // The clocks move before the check, so CheckSourceState sees the new time. In the other order
    // each check would judge the age of a frame one step too early.
    ManualClocks::advance(ns);
    in.CheckSourceState();
  }
  ManualClocks clocks;
};

TEST_F(VideoInputFrames, WithoutFramesTheInputAnswersTheZeroTexture) {
  auto in = MakeInput();
  const std::shared_ptr<video_texture> zero = fetch(*in);
  ASSERT_TRUE(zero);
  // This compares pointers, not contents: another blank texture of the same size would fail here.
  EXPECT_EQ(zero, GetZeroVideoTexture());
  EXPECT_EQ(zero->width, 128u);
  EXPECT_EQ(zero->height, 128u);
  EXPECT_EQ(zero->serial, -1);
  EXPECT_EQ(zero->pixelFormat, 70u);
  ASSERT_TRUE(zero->texture);
  EXPECT_EQ(zero->texture->label(), "ZeroTexture");
  // Four texels read back as 16 bytes, so this texture has 4 bytes a texel.
  EXPECT_EQ(ReadTexels(*zero, 4), std::vector<uint8_t>(16, 0));
  // The fetch above filled the keep-alive, although there was no frame to give out.
  EXPECT_EQ(in->keepAlive.load(), kVideoInputKeepAlive);
}

TEST_F(VideoInputFrames, FramesComeBackWithRisingSerialsAndTheColourSpaceOfTheirWidth) {
  struct Case {
    int width, height;
    uint32_t colourSpace;
  };
  // Frame::describe sets hdColour for widths above 1024. The row with 1024 sits right on that
  // limit and must still come out as Rec601.
  for (const Case c : {Case{1920, 1080, kColourSpaceRec709}, Case{1024, 576, kColourSpaceRec601},
                       Case{640, 480, kColourSpaceRec601}}) {
    SCOPED_TRACE(c.width);
    auto in = MakeInput();
    // MakeInput gives no source, so the test sets active itself. The fetch that follows fills the
    // keep-alive; without one the first PushFrame would pause the input and store nothing.
    in->active = true;
    fetch(*in);
    // Starting from 0 requires the first real serial to be at least 1, well apart from the -1 of
    // the zero texture.
    int32_t last = 0;
    for (int i = 0; i < 3; ++i) {
      // The luma differs from frame to frame (40, 100, 160), so a texture left over from the
      // previous push would be noticed by the byte check below.
      Frame f = Frame::uyvy(c.width, c.height, 128, static_cast<uint8_t>(40 + 60 * i), 128);
      in->PushFrame(f.desc, ManualClocks::host.load());
      const auto got = fetch(*in);
      ASSERT_TRUE(got && got->texture);
      EXPECT_NE(got, GetZeroVideoTexture());
      EXPECT_GT(got->serial, last);
      last = got->serial;
      EXPECT_EQ(got->colourSpace, c.colourSpace);
      EXPECT_EQ(got->width, static_cast<uint32_t>(c.width));
      EXPECT_TRUE(got->isBMDyuv8);
      // The '2vuy' bytes are in the texture as they came.
      EXPECT_EQ(ReadTexels(*got, 1)[1], 40 + 60 * i);
    }
  }
}

TEST_F(VideoInputFrames, FetchedTextureKeepsItsPixelsUntilTheSecondFrameAfter) {
  auto in = MakeInput();
  in->active = true;
  fetch(*in);
  Frame a = Frame::bgra(64, 32, 10, 10, 10), b = Frame::bgra(64, 32, 20, 20, 20), c = Frame::bgra(64, 32, 30, 30, 30);
  in->PushFrame(a.desc, 1);
  // The test keeps this reference across the next push, as a player still drawing would. Frame b
  // must therefore go into a different texture; once c is pushed, nothing more is asked of the
  // held one.
  const auto held = fetch(*in);
  ASSERT_EQ(ReadTexels(*held, 1)[0], 10);
  in->PushFrame(b.desc, 2);
  EXPECT_EQ(ReadTexels(*held, 1)[0], 10) << "overwritten by the first frame after the fetch";
  EXPECT_EQ(ReadTexels(*fetch(*in), 1)[0], 20);
  in->PushFrame(c.desc, 3);
  EXPECT_EQ(ReadTexels(*fetch(*in), 1)[0], 30);

  // A new size, then a new format: textures made afresh.
  const auto before = fetch(*in);
  Frame bigger = Frame::bgra(128, 32, 40, 40, 40);
  in->PushFrame(bigger.desc, 4);
  const auto resized = fetch(*in);
  // Both older textures are still referenced, so a new object cannot have been given one of their
  // addresses, and unequal pointers prove that the texture is new.
  EXPECT_NE(resized, before);
  EXPECT_NE(resized, held);
  EXPECT_EQ(resized->width, 128u);
  // The size stays at 128 x 32 and the format alone changes, so this covers the second reason for
  // making textures anew.
  Frame yuv = Frame::uyvy(128, 32, 128, 99, 128);
  in->PushFrame(yuv.desc, 5);
  const auto reformatted = fetch(*in);
  EXPECT_NE(reformatted, resized);
  EXPECT_NE(reformatted, before);
  EXPECT_TRUE(reformatted->isBMDyuv8);
}

TEST_F(VideoInputFrames, AnInputNobodyFetchesPausesOnceAndAFetchRestartsIt) {
  auto in = MakeInput(243);
  // There is no fetch here, unlike in the other tests, so the keep-alive is already spent when the
  // first frame arrives.
  in->active = true;
  CaptureStdout out;
  Frame f = Frame::bgra(32, 16, 1, 2, 3);
  in->PushFrame(f.desc, 1);
  in->PushFrame(f.desc, 2);
  in->PushFrame(f.desc, 3);
  // Three pushes give one line: it is logged on the change to paused, not for each frame refused.
  EXPECT_EQ(out.count("pausing video_input 243\n"), 1);
  EXPECT_TRUE(in->paused.load());
  // The refused frames were not stored, so this fetch still gets the zero texture. It does refill
  // the keep-alive, and that lets the next push clear paused.
  EXPECT_EQ(fetch(*in), GetZeroVideoTexture());
  in->PushFrame(f.desc, 4);
  EXPECT_FALSE(in->paused.load());
  EXPECT_NE(fetch(*in), GetZeroVideoTexture());

  // Rendered frames without fetches run the keep-alive down; then it pauses
  // again, once.
  for (int i = 0; i < kVideoInputKeepAlive + 1; ++i) tick(*in);
  // The loop ticks once more than kVideoInputKeepAlive, so a value of exactly 0 also shows that
  // the count stops there and does not go negative.
  EXPECT_EQ(in->keepAlive.load(), 0);
  in->PushFrame(f.desc, 5);
  in->PushFrame(f.desc, 6);
  // The capture has run since the start of the test, so the count is the first pause plus this
  // one.
  EXPECT_EQ(out.count("pausing video_input 243\n"), 2);
}

TEST_F(VideoInputFrames, FrameLargerThanItsBufferIsDropped) {
  auto in = MakeInput();
  in->active = true;
  fetch(*in);
  Frame f = Frame::bgra(64, 32, 5, 5, 5);
  // The picture needs 64 * 32 * 4 = 8192 bytes and the description now admits to 8191, the
  // smallest shortfall there is.
  f.desc.dataBytes = f.bytes.size() - 1;
  CaptureStdout out;
  in->PushFrame(f.desc, 1);
  in->PushFrame(f.desc, 2);
  EXPECT_EQ(fetch(*in), GetZeroVideoTexture());
  // Two frames were dropped but the message came once, so a source that keeps sending bad frames
  // does not flood the log.
  EXPECT_EQ(out.count("does not fit"), 1);
  // With the true size back, the same frame is accepted: a drop leaves no lasting state behind.
  f.desc.dataBytes = f.bytes.size();
  in->PushFrame(f.desc, 3);
  EXPECT_NE(fetch(*in), GetZeroVideoTexture());
}

// Frames that change size (and so let go of the textures) while a player
// fetches under GlobalMediaLock: both go on, neither waits for the other for
// ever.
TEST_F(VideoInputFrames, FramesArrivingDuringFetchesNeverDeadlock) {
  auto in = MakeInput();
  in->active = true;
  fetch(*in);
  std::atomic<bool> done{false};
  std::atomic<int> fetches{0};
  std::thread player([&] {
    while (!done.load()) {
      // The lock is taken anew on each round, which gives PushFrame its turn. As frame is declared
      // after it, the texture reference is dropped while GlobalMediaLock is still held.
      std::lock_guard lock(GlobalMediaLock());
      const auto frame = in->GetCurrentFrame();
      if (frame) ++fetches;
    }
  });
  Frame small = Frame::bgra(32, 16, 1, 1, 1), large = Frame::bgra(64, 16, 2, 2, 2);
  // The sizes alternate, so each push after the first finds textures of the wrong width. The last
  // index, 199, is odd and pushes the small frame, hence the width of 32 expected at the end.
  for (int i = 0; i < 200; ++i) in->PushFrame((i % 2 ? small : large).desc, static_cast<uint64_t>(i + 1));
  done = true;
  player.join();
  EXPECT_GT(fetches.load(), 0);
  EXPECT_EQ(fetch(*in)->width, 32u);  // the last frame's
}

// ---- The substitute ----

class VideoInputSubstitute : public VideoInputFrames {
 protected:
  // An input that is active with a source that is never found, so frames
  // come only from the test.
  InputPtr missingCamera(bool showSubstitute) {
    auto in = MakeInput();
    Value s = Value::dictionary({{"SourceType", "AVFoundation"},
                                 {"AVFoundationSource", "Nowhere (usb-0)"},
                                 {"ShowSubstitute", showSubstitute ? "1" : "0"}});
    // Configure is called with both preference locks held. Taking them in one scoped_lock avoids a
    // deadlock with a thread that takes them in the other order.
    std::scoped_lock locks(in->prefLockA, in->prefLockB);
    in->Configure(s, kConfigureFromPrefs);
    return in;
  }
  // Applies the input's present settings once more, with flags of 0 where missingCamera passes
  // kConfigureFromPrefs.
  void reconfigure(videoInput& in) {
    Value s = in.settings;
    std::scoped_lock locks(in.prefLockA, in.prefLockB);
    in.Configure(s, 0);
  }
  void frameNow(videoInput& in) {
    Frame f = Frame::bgra(32, 16, 1, 2, 3);
    // The fetch comes first so that the input is not paused when the frame arrives. The frame
    // carries the present host time and so starts with an age of zero.
    fetch(in);
    in.PushFrame(f.desc, ManualClocks::host.load());
  }
  // Ticks until the clocks are `ns` past `from`, fetching like a layer.
  void runTo(videoInput& in, uint64_t from, uint64_t ns) {
    // The last step is cut short so the clocks land exactly on the target: for 1000 ms that is 62
    // steps of 16 ms and one of 8 ms. If the target has already passed, nothing happens.
    while (ManualClocks::render.load() < from + ns) {
      fetch(in);
      tick(in, std::min<uint64_t>(16 * kMs, from + ns - ManualClocks::render.load()));
    }
  }
};

TEST_F(VideoInputSubstitute, ShownAfterASecondWithoutFramesAndClearedByAFreshFrame) {
  auto in = missingCamera(false);
  ASSERT_TRUE(in->active.load());
  // Out of the reconfiguration's grace first.
  ManualClocks::advance(3000 * kMs);
  frameNow(*in);
  const uint64_t t0 = ManualClocks::render.load();
  // At exactly one second the substitute must still be hidden, so the limit is a strict "more
  // than". The next run goes 20 ms beyond it.
  runTo(*in, t0, 1000 * kMs);
  EXPECT_FALSE(in->substituteShowing.load()) << "shown at exactly 1 s";
  runTo(*in, t0, 1020 * kMs);
  EXPECT_TRUE(in->substituteShowing.load());
  frameNow(*in);
  tick(*in, 50 * kMs);
  EXPECT_FALSE(in->substituteShowing.load()) << "a frame 50 ms old clears it";
  // A frame 0.2 s old does not.
  runTo(*in, ManualClocks::render.load(), 1100 * kMs);
  ASSERT_TRUE(in->substituteShowing.load());
  ManualClocks::advance(1);
  frameNow(*in);
  // At the check this frame is 200 ms and 1 ns old. Together with the 50 ms case above, this
  // places the age at which a frame still clears the substitute between the two.
  ManualClocks::advance(200 * kMs);
  fetch(*in);
  tick(*in, 1);
  EXPECT_TRUE(in->substituteShowing.load());
}

TEST_F(VideoInputSubstitute, ReconfigurationWhileFramesFlowPostponesItTwoSeconds) {
  auto in = missingCamera(false);
  ManualClocks::advance(3000 * kMs);
  frameNow(*in);
  ManualClocks::advance(100 * kMs);
  reconfigure(*in);
  const uint64_t at = ManualClocks::render.load();
  // The last frame came 100 ms before the reconfiguration, so by now there have been 3000 ms of
  // silence, far beyond the usual second. Two seconds of grace plus that second end at 3000 ms
  // after the reconfiguration, between this check and the next.
  runTo(*in, at, 2900 * kMs);
  EXPECT_FALSE(in->substituteShowing.load()) << "the grace of 2 s after the reconfiguration";
  runTo(*in, at, 3100 * kMs);
  EXPECT_TRUE(in->substituteShowing.load());

  // After 5 s of silence a reconfiguration gives no grace.
  auto quiet = missingCamera(false);
  ManualClocks::advance(3000 * kMs);
  frameNow(*quiet);
  // The silence of 5.1 s is just over the limit of 5 s, so a single tick after the reconfiguration
  // is enough to show the substitute.
  ManualClocks::advance(5100 * kMs);
  reconfigure(*quiet);
  fetch(*quiet);
  tick(*quiet, 16 * kMs);
  EXPECT_TRUE(quiet->substituteShowing.load());
}

TEST_F(VideoInputSubstitute, DisabledShowsItAtOnceOnlyWithShowSubstitute) {
  for (const bool show : {true, false}) {
    SCOPED_TRACE(show);
    auto in = MakeInput();
    // The locks are declared after the input and so are released before it is deleted at the end
    // of each round.
    std::scoped_lock locks(in->prefLockA, in->prefLockB);
    in->Configure(Value::dictionary({{"SourceType", "Disabled"}, {"ShowSubstitute", show ? "1" : "0"}}),
                  kConfigureFromPrefs);
    // No tick has run since Configure, so the flag must have been set by the configuration itself.
    EXPECT_EQ(in->substituteShowing.load(), show);
    EXPECT_EQ(in->GetSourceName(), "Disabled");
    EXPECT_FALSE(in->active.load());
    int32_t serial = 0;
    EXPECT_EQ(static_cast<bool>(in->GetSubstituteFrame(&serial)), show);
  }
}

// The pixel at (x, y), top row first, as A R G B.
std::array<uint8_t, 4> At(const PixelBufferRef& b, int x, int y) {
  // Rows are stepped by bytesPerRow, which may be more than width * 4. The caller must hold the
  // buffer's lock while reading.
  const auto* p = static_cast<const uint8_t*>(b->baseAddress()) + static_cast<size_t>(y) * b->bytesPerRow() + x * 4;
  return {p[0], p[1], p[2], p[3]};
}
// Alpha, in p[0], is ignored here and in IsBlue, and the limits leave room for blended edges.
bool IsWhite(const std::array<uint8_t, 4>& p) {
  return p[1] > 200 && p[2] > 200 && p[3] > 200;
}
bool IsBlue(const std::array<uint8_t, 4>& p) {
  return p[1] < 30 && p[2] < 30 && p[3] > 200;
}

TEST_F(VideoInputSubstitute, BuiltInPictureIsBlueWithBorderDiagonalsAndTheInputsTexts) {
  auto in = MakeInput(241);
  {
    // The inner block releases the preference locks before the input is asked for its texts and
    // its frame.
    std::scoped_lock locks(in->prefLockA, in->prefLockB);
    in->Configure(Value::dictionary({{"SourceType", "Disabled"}, {"ShowSubstitute", "1"}}), kConfigureFromPrefs);
  }
  std::vector<std::string> texts;
  for (const auto& t : in->SubstituteTexts()) texts.push_back(t.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Video Input 1", "255.241", "Disabled"}));
  auto other = MakeInput(246);
  EXPECT_EQ(other->SubstituteTexts()[1].text, "255.246");

  int32_t serial = 0;
  const auto texture = in->GetSubstituteFrame(&serial);
  ASSERT_TRUE(texture && texture->texture);
  EXPECT_GE(serial, kSubstituteSerialBase);
  EXPECT_EQ(texture->width, static_cast<uint32_t>(kSubstituteWidth));
  const PixelBufferRef b = in->NewestSubstituteBuffer();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->lock(LockMode::ReadOnly));
  const int w = static_cast<int>(b->width()), h = static_cast<int>(b->height());
  EXPECT_EQ(w, kSubstituteWidth);
  EXPECT_EQ(h, kSubstituteHeight);
  EXPECT_TRUE(IsWhite(At(b, w / 2, 0)));
  EXPECT_TRUE(IsWhite(At(b, 0, h / 2)));
  EXPECT_TRUE(IsWhite(At(b, w - 1, h / 3)));
  // At half height the diagonals are near the middle of the picture, so points 10 pixels in from
  // either side show plain background.
  EXPECT_TRUE(IsBlue(At(b, 10, h / 2)));
  EXPECT_TRUE(IsBlue(At(b, w - 10, h / 2)));
  // Both diagonals.
  EXPECT_TRUE(IsWhite(At(b, w / 4, h / 4)));
  EXPECT_TRUE(IsWhite(At(b, w / 4, h - 1 - h / 4)));
  // The texts: white away from the border and the diagonals.
  int text = 0;
  for (int y = 6; y < h - 6; ++y)
    for (int x = 6; x < w - 6; ++x) {
      // These are the vertical distances to the falling and the rising diagonal at this x. A white
      // pixel more than 5 rows from both, and at least 6 pixels from the edge, can belong only to
      // the texts.
      const double d1 = std::abs(y - x * static_cast<double>(h) / w), d2 = std::abs(h - 1 - y - x * static_cast<double>(h) / w);
      if (d1 > 5 && d2 > 5 && IsWhite(At(b, x, y))) ++text;
    }
  b->unlock(LockMode::ReadOnly);
  EXPECT_GT(text, 300) << "no text drawn";
  // The texture the layers get holds the same picture (B G R A).
  EXPECT_GT(ReadTexels(*texture, w / 2)[(w / 4) * 4], 200);
}

TEST_F(VideoInputSubstitute, SubstituteImageFileIsDrawnAndAMissingOneFallsBack) {
  testkit::TempDir dir;
  // A 2 x 2 red PNG.
  const uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                         0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD,
                         0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
                         0xCF, 0xC0, 0x00, 0x44, 0x0C, 0x10, 0x0A, 0x00, 0x1F, 0xEE, 0x03, 0xFD, 0x8B, 0x5F, 0x14,
                         0xD4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  const fs::path red = dir / "red.png";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before an input reads it.
  std::ofstream(red, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  auto configure = [](videoInput& in, const std::string& image) {
    std::scoped_lock locks(in.prefLockA, in.prefLockB);
    in.Configure(Value::dictionary({{"SourceType", "Disabled"}, {"ShowSubstitute", "1"}, {"SubstituteImage", image}}),
                 kConfigureFromPrefs);
  };
  {
    auto in = MakeInput();
    configure(*in, red.string());
    ASSERT_TRUE(in->substituteImage);
    ASSERT_TRUE(in->GetSubstituteFrame(nullptr));
    const PixelBufferRef b = in->NewestSubstituteBuffer();
    ASSERT_TRUE(b && b->lock(LockMode::ReadOnly));
    const auto p = At(b, static_cast<int>(b->width()) / 2, static_cast<int>(b->height()) / 2);
    b->unlock(LockMode::ReadOnly);
    // Red is high and blue is low at the centre, which the built-in blue picture could not give.
    EXPECT_GT(p[1], 200);
    EXPECT_LT(p[3], 60);
  }
  // Missing, not an image, or a text that names no library file ("a.5" and
  // "2.5.1" are paths; "2.5" is file 5 of library 2, absent here): logged,
  // and the built-in picture shows.
  dir.write("notes.png", "not a picture");
  for (const std::string& text :
       {(dir / "missing.png").string(), (dir / "notes.png").string(), std::string("a.5"), std::string("2.5.1")}) {
    SCOPED_TRACE(text);
    auto in = MakeInput();
    CaptureStdout out;
    configure(*in, text);
    EXPECT_FALSE(in->substituteImage);
    EXPECT_EQ(out.count("substitute image '" + text + "' is no PNG"), 1);
    ASSERT_TRUE(in->GetSubstituteFrame(nullptr));
    const PixelBufferRef b = in->NewestSubstituteBuffer();
    ASSERT_TRUE(b && b->lock(LockMode::ReadOnly));
    EXPECT_TRUE(IsBlue(At(b, 10, static_cast<int>(b->height()) / 2)));
    b->unlock(LockMode::ReadOnly);
  }
}

// ---- Snapshots ----

TEST_F(VideoInputFrames, SnapshotRequestWritesTheNextRawFrameToTheHomeFolder) {
  testkit::TempHome home;
  auto in = MakeInput(241);
  in->active = true;
  fetch(*in);
  CaptureStdout out;
  Frame f = Frame::uyvy(1920, 1080, 100, 50, 150);
  // A request is a step of this counter. The input has to notice the change on its next frame and
  // then count the request as served.
  ++SnapshotRequestCounter();
  in->PushFrame(f.desc, 1);
  in->PushFrame(f.desc, 2);  // one snapshot a request
  const fs::path file = home.home() / "ZeloSnapShot[Camera 241].zeloimg";
  // A header of 16 bytes and 1080 rows of 1920 * 2 = 3840 bytes make 4,147,216.
  const size_t want = 16 + 1080u * 3840u;
  ASSERT_TRUE(testkit::WaitFor([&] { return out.text().find("ZeloSnapShot writing") != std::string::npos; }));
  ASSERT_TRUE(testkit::WaitFor([&] { return fs::exists(file) && fs::file_size(file) == want; }));
  EXPECT_EQ(out.count("ZeloSnapShot writing " + std::to_string(want) + " bytes to "), 1);
  const std::string bytes = testkit::readFile(file);
  // The bytes go through uint8_t before the shift, since a negative char would fill the upper
  // bits. Bytes 07 80 give 7 * 256 + 128 = 1920.
  auto be16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]); };
  EXPECT_EQ(be16(0), 1920);
  EXPECT_EQ(be16(2), 1080);
  EXPECT_EQ(be16(4), 3840);
  EXPECT_EQ(be16(6), 0);
  EXPECT_EQ(bytes.substr(8, 4), "2vuy");
  // These are 100, 50, 150, 50: cb, y, cr, y as pushed. The same four at the very end show that
  // the last row was written too.
  EXPECT_EQ(bytes.substr(16, 4), std::string("\x64\x32\x96\x32", 4));
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x64\x32\x96\x32", 4));
}

TEST(VideoSnapShotFile, CarriesTheMillisecondsSinceMidnightAndAHeightOfZeroWritesNothing) {
  testkit::TempHome home;
  auto snap = VideoSnapShot::create();
  snap->setWidth(4);
  snap->setHeight(2);
  snap->setFourCC(0x42475241);
  const std::vector<uint8_t> pixels(32, 7);
  snap->copyBytes(pixels.data(), pixels.size());
  snap->setName("[Test]");
  // The whole days drop out and leave 43200.25 s, which is 43,200,250 ms.
  snap->setTime(9000 * 86400.0 + 43200.25);  // some day, 12:00:00.250 UTC
  snap->writeToDisk();
  const std::string bytes = testkit::readFile(home.home() / "ZeloSnapShot[Test].zeloimg");
  ASSERT_EQ(bytes.size(), 16u + 32u);
  uint32_t ms = 0;
  // The time is stored in bytes 12 to 15 with the highest byte first.
  for (int i = 12; i < 16; ++i) ms = ms << 8 | static_cast<uint8_t>(bytes[i]);
  EXPECT_EQ(ms, 43'200'250u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[5]), 16);  // 4 bytes a pixel, 4 wide

  auto empty = VideoSnapShot::create();
  empty->setWidth(4);
  empty->setHeight(0);
  empty->copyBytes(pixels.data(), pixels.size());
  empty->setName("[Empty]");
  empty->writeToDisk();
  EXPECT_FALSE(fs::exists(home.home() / "ZeloSnapShot[Empty].zeloimg"));
}

}  // namespace
