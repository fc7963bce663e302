// Compute passes: sampling blocks, region copies, peeks and their refusals,
// the peek log, the kernel table, and video textures: read-back into 4:2:2
// against FFmpeg's conversion, the matrix choice, set-up and the v210 unpack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "app/RenderDebugState.h"
#include "platform/WorkQueue.h"
#include "render/gpu/ComputePasses.h"
#include "render/gpu/VideoTexture.h"
#include "render/tests/RenderTestSupport.h"
#include "testkit/TempDir.h"

using namespace zelo::gpu;
using ::testing::HasSubstr;

namespace {

using ComputePasses = rendertest::RenderTest;

// The scale is the source rectangle's size over the destination's, and the step is that scale cut
// to a whole number but no lower than 1. A 350-wide rectangle on 100 columns gives 3.5 and a step
// of 3; a 50-wide one gives 0.5, where cutting alone would leave a step of 0.
TEST(SamplingParams, ScaleStepAndFlip) {
  struct Case {
    double rectWidth;
    float scale;
    int step;
  } cases[] = {{200, 2.0f, 2}, {50, 0.5f, 1}, {100, 1.0f, 1}, {350, 3.5f, 3}};
  for (const Case& c : cases) {
    const ZeloSamplingParams p = ZeloMakeSamplingParams({10, 20, c.rectWidth, 40}, 100, 40, false, 300, 7);
    SCOPED_TRACE(c.rectWidth);
    EXPECT_FLOAT_EQ(p.scale[0], c.scale);
    EXPECT_EQ(p.step[0], c.step);
    EXPECT_EQ(p.origin[0], 10);
    EXPECT_EQ(p.origin[1], 20);
    EXPECT_EQ(p.mode, 7);
  }
  const ZeloSamplingParams f = ZeloMakeSamplingParams({10, 20, 100, 80}, 100, 40, true, 300, 0);
  // Flipped, the origin is counted back from the height of 300 passed in: 300 - 20 = 280. The
  // vertical scale turns negative, -(80 / 40) = -2, but the step stays a positive box size.
  EXPECT_EQ(f.origin[1], 280);
  EXPECT_FLOAT_EQ(f.scale[1], -2.0f);
  EXPECT_EQ(f.step[1], 2);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&f);
  EXPECT_EQ(bytes[32], 0);
}

// A BGRA image of w x h whose pixel (x, y) is (B, G, R, A) = fill(x, y).
template <class F>
void fillImage(rendertest::TestImage& img, int w, int h, F fill) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto p = fill(x, y);
      std::memcpy(&px[(static_cast<size_t>(y) * w + x) * 4], p.data(), 4);
    }
  ZeloMTLImage::uploadRegion(&img.image, 0, 0, w, h, px.data());
}

// A one-shot latch between a completion callback and the test body. The flag is kept under the
// mutex, so a signal that comes before wait() is not lost, and wait() returns false after ten
// seconds instead of hanging. Nothing clears the flag, so a second request needs a new Done.
struct Done {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  void signal() {
    std::lock_guard l(m);
    done = true;
    // Notifying with the mutex held matters for lifetime: the waiter cannot leave wait(), and so
    // cannot destroy this object on its stack, until signal() is done with the condition variable.
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [this] { return done; });
  }
};

TEST_F(ComputePasses, PixmapSamplingAveragesTheStepBox) {
  rendertest::TestImage src(8, 4), dst(4, 2);
  // Shrinking 8 x 4 to 4 x 2 makes a destination pixel cover two by two source pixels. Destination
  // column 1 covers columns 2 and 3, with red 40 and 60, so it must read 50.
  fillImage(src, 8, 4, [](int x, int) { return rendertest::Bgra{0, 0, static_cast<uint8_t>(x * 20), 255}; });
  Done done;
  renderPixmapContext(&dst.image, src.image.texture, 0,
                      [](void* r, MtlCommandBuffer*) { static_cast<Done*>(r)->signal(); }, &done,
                      {0, 0, 8, 4});
  ASSERT_TRUE(done.wait());
  const auto px = rendertest::readBack(dst.image.texture);
  // Destination x samples source x 2x and 2x+1: red (40x + 10).
  for (int x = 0; x < 4; ++x) EXPECT_NEAR(rendertest::pixel(px, 4, x, 1)[2], 40 * x + 10, 1) << x;
}

// A flipped destination reads the rectangle bottom up: its row 0 averages
// the rectangle's last two source rows, none of them outside the source.
TEST_F(ComputePasses, PixmapSamplingOfAFlippedImageStartsAtTheRectanglesLastRow) {
  rendertest::TestImage src(8, 4), whole(4, 2), part(4, 1);
  // The four rows carry red 10, 70, 130 and 190, so rows 2 and 3 average 160 and rows 1 and 2
  // average 100. Neighbouring rows lie 60 apart, so a start that is one row off misses the
  // tolerance by far.
  fillImage(src, 8, 4, [](int, int y) {
    return rendertest::Bgra{0, 0, static_cast<uint8_t>(y * 60 + 10), 255};
  });
  struct Case {
    rendertest::TestImage* dst;
    ZeloCopyRect rect;
    std::vector<int> rows;  // expected red of each destination row
  } cases[] = {
      {&whole, {0, 0, 8, 4}, {160, 40}},  // rows 2 and 3, then 0 and 1
      {&part, {0, 1, 8, 2}, {100}},       // one up from the bottom: rows 1 and 2
  };
  for (const Case& c : cases) {
    c.dst->image.flipped = true;
    Done done;
    renderPixmapContext(
        &c.dst->image, src.image.texture, 0,
        [](void* r, MtlCommandBuffer*) { static_cast<Done*>(r)->signal(); }, &done, c.rect);
    ASSERT_TRUE(done.wait());
    const auto px = rendertest::readBack(c.dst->image.texture);
    for (size_t y = 0; y < c.rows.size(); ++y)
      EXPECT_NEAR(rendertest::pixel(px, 4, 1, int(y))[2], c.rows[y], 1) << c.rect.y << " row " << y;
  }
}

TEST_F(ComputePasses, SamplingWithoutSourceBails) {
  rendertest::TestImage dst(4, 2);
  testing::internal::CaptureStdout();
  renderStatusContext(&dst.image, nullptr, nullptr, nullptr, {0, 0, 4, 2});
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("***renderStatusContext has no srctex, bailing"));
}

TEST_F(ComputePasses, RegionCopyTakesOriginAndAngle) {
  rendertest::TestImage src(8, 8);
  fillImage(src, 8, 8, [](int x, int y) {
    return rendertest::Bgra{static_cast<uint8_t>(y * 10), 0, static_cast<uint8_t>(x * 10), 255};
  });
  TexturePtr slot;
  CommandBufferPtr cb = ZeloNewCommandBuffer(ZeloComputeQueue(), "test");
  // The slot starts empty and receives a texture of the rectangle's size. With the origin at (2,
  // 3), copied pixel (3, 1) is source (5, 4), which has blue 40 and red 50. The copy goes into the
  // caller's command buffer, so the caller has to commit it and wait before reading.
  ZeloCopyTextureRegion(src.image.texture, &slot, cb, 0, {2, 3, 4, 2});
  cb->commit();
  cb->waitUntilCompleted();
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->width(), 4);
  EXPECT_EQ(slot->height(), 2);
  const auto px = rendertest::readBack(slot);
  EXPECT_EQ(rendertest::pixel(px, 4, 0, 0), (rendertest::Bgra{30, 0, 20, 255}));
  EXPECT_EQ(rendertest::pixel(px, 4, 3, 1), (rendertest::Bgra{40, 0, 50, 255}));

  // A quarter turn walks the rows down the source's columns.
  CommandBufferPtr cb2 = ZeloNewCommandBuffer(ZeloComputeQueue(), "test");
  // The slot still holds a 4 x 2 texture and must come back 2 wide. The expected pixels fit a turn
  // of pixel centres about the origin: (0.5, 0.5) turns to (-0.5, 0.5), which from (4, 2) is (3.5,
  // 2.5), in source pixel (3, 2). One column further, (1.5, 0.5) ends at (3.5, 3.5), in source
  // pixel (3, 3).
  ZeloCopyTextureRegion(src.image.texture, &slot, cb2, M_PI / 2, {4, 2, 2, 2});
  cb2->commit();
  cb2->waitUntilCompleted();
  const auto turned = rendertest::readBack(slot);
  EXPECT_EQ(slot->width(), 2);
  EXPECT_EQ(rendertest::pixel(turned, 2, 0, 0)[0], 20);  // source (3, 2)
  EXPECT_EQ(rendertest::pixel(turned, 2, 1, 0)[0], 30);  // source (3, 3)
}

TEST_F(ComputePasses, TexturePeekCopiesTheRectangle) {
  rendertest::TestImage src(8, 8);
  fillImage(src, 8, 8, [](int x, int y) {
    return rendertest::Bgra{1, static_cast<uint8_t>(y), static_cast<uint8_t>(x), 0x80};
  });
  ZeloPeekRequest req;
  req.texture = src.image.texture;
  req.x = 2;
  req.y = 1;
  req.width = 3;
  req.height = 2;
  req.name = "probe";
  req.userValue = 9;
  Done done;
  ZeloPeekResult got;
  // The result has to be copied before signal(), because the test reads got as soon as wait()
  // returns.
  ASSERT_TRUE(mtl_texture_peek(req, [&](const ZeloPeekResult& r) {
    got = r;
    done.signal();
  }));
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(got.order, kFourCCBGRA);
  EXPECT_EQ(got.bytesPerPixel, 4u);
  EXPECT_EQ(got.userValue, 9);
  ASSERT_TRUE(got.sample);
  // The sample's width is a multiple of 4, so a request for 3 columns gets a wider sample. The
  // text below still shows three columns, which means the formatter goes by the requested width.
  EXPECT_EQ(got.sample->width() % 4, 0u);
  const std::string text = ZeloFormatPeekResult(got);
  EXPECT_THAT(text,
              HasSubstr("PeekResult(texture) probe 9 Sample: 2,1 3x2 - 32 bpp\n\n  RR GG\n  BB AA\n\n"));
  // Row 0 of the sample is source row 1: red = x, green = 1.
  EXPECT_THAT(text, HasSubstr("  02,01  03,01  04,01\n  01,80  01,80  01,80\n\n"));
}

TEST_F(ComputePasses, PeeksRefuseRectanglesOutsideTheSource) {
  rendertest::TestImage src(8, 8);
  // A rectangle must end short of the bounds: 4 + 4 = 8 and 7 + 1 = 8 merely reach the edge of the
  // 8 x 8 source and are refused as well. The other two cases are a negative origin and a zero
  // width.
  struct Case {
    int x, y, w, h;
  } bad[] = {{4, 0, 4, 2}, {-1, 0, 2, 2}, {0, 0, 0, 2}, {0, 7, 2, 1}};
  for (const Case& c : bad) {
    ZeloPeekRequest req;
    req.texture = src.image.texture;
    req.x = c.x, req.y = c.y, req.width = c.w, req.height = c.h;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mtl_texture_peek(req, [](const ZeloPeekResult&) { ADD_FAILURE() << "ran"; }));
    char want[200];
    std::snprintf(
        want, sizeof want,
        "mtl_texture_peek: sampling rect (org:%dx%d, size:%dx%d) is not inside texture bounds 8x8\n", c.x,
        c.y, c.w, c.h);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(want));
  }

  zelo::SurfaceProperties props;
  props.width = 8;
  props.height = 8;
  auto surface = zelo::SharedSurface::create(props);
  for (const Case& c : bad) {
    ZeloPeekRequest req;
    req.surface = surface;
    req.x = c.x, req.y = c.y, req.width = c.w, req.height = c.h;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(io_surface_peek(req, 0, [](const ZeloPeekResult&) { ADD_FAILURE() << "copied"; }));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("is not inside IOSurface bounds 8x8"));
  }
  EXPECT_FALSE(io_surface_peek(ZeloPeekRequest{}, 0, nullptr));
}

TEST_F(ComputePasses, SurfacePeekReadsUpsideDownSources) {
  zelo::SurfaceProperties props;
  props.width = 4;
  props.height = 4;
  props.pixelFormat = kFourCCBGRA;
  auto surface = zelo::SharedSurface::create(props);
  ASSERT_TRUE(surface->lock(zelo::LockMode::ReadWrite));
  auto* base = static_cast<uint8_t*>(surface->baseAddress());
  // A row is filled with its number plus one, so one byte identifies it. The offset uses
  // bytesPerRow because a surface may pad its rows beyond these 16 bytes.
  for (int y = 0; y < 4; ++y) std::memset(base + y * surface->bytesPerRow(), y + 1, 16);
  surface->unlock(zelo::LockMode::ReadWrite);
  ZeloPeekRequest req;
  req.surface = surface;
  req.x = 1, req.y = 0, req.width = 2, req.height = 2;
  // With this flag the rectangle's rows are counted from the bottom: y = 0 with a height of 2
  // gives the bytes 4 and 3, where an upright read would give 1 and 2.
  req.flags = 1;
  std::vector<uint8_t> firstBytes;
  // There is no latch here: firstBytes is checked straight after the call, so the test depends on
  // the callback having run before io_surface_peek returns.
  ASSERT_TRUE(io_surface_peek(req, 0, [&](const ZeloPeekResult& r) {
    EXPECT_TRUE(r.fromSurface);
    EXPECT_EQ(r.sample->bytesPerRow() % 16, 0u);
    r.sample->lock(zelo::LockMode::ReadOnly);
    const auto* s = static_cast<const uint8_t*>(r.sample->baseAddress());
    firstBytes = {s[0], s[r.sample->bytesPerRow()]};
    r.sample->unlock(zelo::LockMode::ReadOnly);
    EXPECT_THAT(ZeloFormatPeekResult(r), HasSubstr("PeekResult(IOSurface)"));
  }));
  EXPECT_EQ(firstBytes, (std::vector<uint8_t>{4, 3}));  // rows 3, then 2
}

TEST_F(ComputePasses, KernelTableBuildsOnRequest) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(getComputePipelineState(0x600));
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("getComputePipelineState: created 'depth_fill'"));
  EXPECT_EQ(getComputePipelineState(0x600), getComputePipelineState(0x600));
  EXPECT_FALSE(getComputePipelineState(0x900));
  for (uint32_t key : {0x100u, 0x200u, 0x300u, 0x400u, 0x500u, 0x700u, 0x800u})
    EXPECT_TRUE(getComputePipelineState(key)) << std::hex << key;
  const ZeloKernelSpec* spec = ZeloKernelSpecForKey(0x400);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->values[0], 8u);
  // Groups of the kernel's declared size cover the grid, rounding up.
  const auto kernel = getComputePipelineState(0x100);
  const uint32_t w = kernel->threadsPerThreadgroup(0), h = kernel->threadsPerThreadgroup(1);
  // One thread more than a full group needs 2 groups, and one more than two full groups needs 3.
  // Deriving the grid from w and h keeps these counts right whatever size the kernel declares.
  const zelo::gpu::Size3 groups = ZeloThreadgroupsFor(w + 1, 2 * h + 1, kernel.get());
  EXPECT_EQ(groups.width, 2u);
  EXPECT_EQ(groups.height, 3u);
}

// ---- Video textures

TEST_F(ComputePasses, TwoVuyMatrixChoiceAndUnchangedSetUp) {
  // The 2020 matrix takes both the 3840 x 2160 frame and quality 3; the other two cases each lack
  // one of these and get 709.
  struct Case {
    uint32_t w, h;
    int quality;
    const float* matrix;
  } cases[] = {{3840, 2160, 3, ZeloRGBToYCbCr2020},
               {3840, 2160, 2, ZeloRGBToYCbCr709},
               {1920, 1080, 3, ZeloRGBToYCbCr709}};
  for (const Case& c : cases) {
    video_texture vt;
    vt.needsReadback = false;
    EXPECT_EQ(video_texture::setupTexture(&vt, c.w, c.h, ZeloFourCC("2vuy"), c.quality), 1);
    EXPECT_EQ(vt.colourMatrix, c.matrix);
    // A 2vuy texel of four bytes carries two pixels, which halves the texture's width: 3840
    // becomes 1920.
    EXPECT_EQ(vt.pixelsPerTexel, 2u);
    EXPECT_EQ(vt.texture->width(), static_cast<int>(c.w / 2));
    EXPECT_EQ(video_texture::setupTexture(&vt, c.w, c.h, ZeloFourCC("2vuy"), c.quality), 0);
  }
  // The count is taken once the loop's textures are gone. The block below bounds the lifetime of
  // vt, so the count must return to this value after it.
  const int64_t live = ZeloLiveVideoTextureCount();
  {
    video_texture vt;
    video_texture::setupTexture(&vt, 64, 32, ZeloFourCC("BGRA"), 2);
    ASSERT_TRUE(vt.surface);
    EXPECT_EQ(vt.surface->bytesPerRow(), 256u);
    EXPECT_EQ(vt.readbackKey, 0x100u);
    EXPECT_EQ(ZeloLiveVideoTextureCount(), live + 1);
  }
  EXPECT_EQ(ZeloLiveVideoTextureCount(), live);
}

// Converts a BGRA frame to packed UYVY with the ffmpeg command line. A failed command gives an
// empty vector, so callers must check the size before they index the result.
std::vector<uint8_t> ffmpegUyvy(const std::vector<uint8_t>& bgra, int w, int h, const std::string& folder) {
  const std::string in = folder + "/in.bgra", out = folder + "/out.uyvy";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ffmpeg opens it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(bgra.data()), static_cast<std::streamsize>(bgra.size()));
  // The target is limited-range BT.709. The scaler flags ask for nearest samples and exact,
  // repeatable rounding, since blended chroma would move the reference away from a plain
  // pair-by-pair conversion.
  const std::string cmd = "ffmpeg -loglevel error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(w) +
                          "x" + std::to_string(h) + " -i '" + in +
                          "' -sws_flags neighbor+accurate_rnd+bitexact "
                          "-vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt uyvy422 -f rawvideo '" +
                          out + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST_F(ComputePasses, TwoVuyReadBackMatchesFfmpeg) {
  constexpr int W = 16, H = 4;
  // Colours change every second column, so any chroma siting agrees.
  std::vector<uint8_t> bgra(W * H * 4);
  // Values may wrap: blue for pair 7 in row 3 is 217 + 51 = 268, stored as 12. That does no harm,
  // because both converters receive the same stored bytes.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &bgra[(y * W + x) * 4];
      const int pair = x / 2;
      p[0] = static_cast<uint8_t>(pair * 31 + y * 17);
      p[1] = static_cast<uint8_t>(255 - pair * 29);
      p[2] = static_cast<uint8_t>((pair * 67 + y * 50) % 256);
      p[3] = 255;
    }
  testkit::TempDir tmp;
  const std::vector<uint8_t> want = ffmpegUyvy(bgra, W, H, tmp.path().string());
  ASSERT_EQ(want.size(), static_cast<size_t>(W * H * 2)) << "ffmpeg did not convert";

  rendertest::TestImage src(W, H);
  ZeloMTLImage::uploadRegion(&src.image, 0, 0, W, H, bgra.data());
  video_texture vt;
  ASSERT_EQ(video_texture::setupTexture(&vt, W, H, ZeloFourCC("2vuy"), 2), 1);
  ASSERT_TRUE(vt.surface);
  Done done;
  vt.onReadback = [](video_texture*, void* r) {
    EXPECT_TRUE(zelo::SerialQueue::named(kDecklinkOutputQueue).isCurrent());
    static_cast<Done*>(r)->signal();
  };
  vt.refcon = &done;
  video_texture::processToIOSurface(&vt, &src.image);
  ASSERT_TRUE(done.wait());
  ASSERT_TRUE(vt.surface->lock(zelo::LockMode::ReadOnly));
  const auto* base = static_cast<const uint8_t*>(vt.surface->baseAddress());
  int worst = 0;
  // The surface is walked by its own stride, while ffmpeg's output is packed at 32 bytes a row. A
  // difference of 1 is allowed for rounding.
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < W * 2; ++i)
      worst = std::max(worst, std::abs(base[y * vt.surface->bytesPerRow() + i] - want[y * W * 2 + i]));
  vt.surface->unlock(zelo::LockMode::ReadOnly);
  EXPECT_LE(worst, 1);
}

// Whole frames as the outputs convert them, frame after frame: rows shared
// out among the work groups, rows that are not a multiple of the kernel's
// lanes, and frames far beyond what one invocation may loop over.
TEST_F(ComputePasses, TwoVuyReadBackOfWholeFramesMatchesFfmpeg) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{1920, 1080}, Case{1000, 3}, Case{3840, 2160}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    std::vector<uint8_t> bgra(static_cast<size_t>(c.w) * c.h * 4);
    // A fixed seed repeats the same frames from run to run. The generator relies on unsigned
    // wrap-around at 32 bits, and colours come from bits 8 to 31 because the lowest bits of such a
    // sequence repeat after a short cycle.
    uint32_t seed = 12345;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; x += 2) {
        seed = seed * 1664525u + 1013904223u;
        // Both pixels of a pair get one colour, so chroma siting does not matter. This needs an
        // even width, as an odd one would write past the row's last column.
        for (int k = 0; k < 2; ++k) {
          uint8_t* p = &bgra[(static_cast<size_t>(y) * c.w + x + k) * 4];
          p[0] = static_cast<uint8_t>(seed >> 8), p[1] = static_cast<uint8_t>(seed >> 16);
          p[2] = static_cast<uint8_t>(seed >> 24), p[3] = 255;
        }
      }
    testkit::TempDir tmp;
    const std::vector<uint8_t> want = ffmpegUyvy(bgra, c.w, c.h, tmp.path().string());
    ASSERT_EQ(want.size(), static_cast<size_t>(c.w) * c.h * 2) << "ffmpeg did not convert";
    rendertest::TestImage src(c.w, c.h);
    ZeloMTLImage::uploadRegion(&src.image, 0, 0, c.w, c.h, bgra.data());
    video_texture vt;
    // Quality 2 matters for the 3840 x 2160 case: quality 3 would select the 2020 matrix there and
    // no longer match the BT.709 reference.
    ASSERT_EQ(video_texture::setupTexture(&vt, c.w, c.h, ZeloFourCC("2vuy"), 2), 1);
    // Twice into a cleared surface: the second frame is whole too.
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_TRUE(vt.surface->lock(zelo::LockMode::ReadWrite));
      // Clearing first keeps the second frame from passing on rows left by the first.
      std::memset(vt.surface->baseAddress(), 0, vt.surface->allocSize());
      vt.surface->unlock(zelo::LockMode::ReadWrite);
      Done done;
      vt.onReadback = [](video_texture*, void* r) { static_cast<Done*>(r)->signal(); };
      vt.refcon = &done;
      ASSERT_TRUE(video_texture::processToIOSurface(&vt, &src.image));
      ASSERT_TRUE(done.wait());
      ASSERT_TRUE(vt.surface->lock(zelo::LockMode::ReadOnly));
      const auto* base = static_cast<const uint8_t*>(vt.surface->baseAddress());
      int worst = 0, worstRow = -1;
      for (int y = 0; y < c.h; ++y)
        for (int i = 0; i < c.w * 2; ++i) {
          const int d =
              std::abs(base[y * vt.surface->bytesPerRow() + i] - want[static_cast<size_t>(y) * c.w * 2 + i]);
          if (d > worst) worst = d, worstRow = y;
        }
      vt.surface->unlock(zelo::LockMode::ReadOnly);
      EXPECT_LE(worst, 1) << "frame " << frame << ", row " << worstRow;
    }
  }
}

TEST_F(ComputePasses, ShortRowsAreRefused) {
  video_texture vt;
  ASSERT_EQ(video_texture::setupInputTexture(&vt, 8, 2, ZeloFourCC("BGRA")), 1);
  EXPECT_EQ(video_texture::setupInputTexture(&vt, 8, 2, ZeloFourCC("BGRA")), 0);
  // The buffer holds the whole frame, so the refusal below comes from the stated row length alone:
  // 8 pixels need 32 bytes, 31 are refused and exactly 32 are accepted.
  std::vector<uint8_t> frame(8 * 2 * 4, 7);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(video_texture::loadTexture(&vt, frame.data(), 8 * 4 - 1));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("frame dropped"));
  EXPECT_TRUE(video_texture::loadTexture(&vt, frame.data(), 8 * 4));
}

// Packs three 10-bit samples into one word, the first in the lowest bits, with the top two bits
// left zero. Arguments must lie in 0 to 1023, or they spill into their neighbour.
uint32_t v210Word(int a, int b, int c) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 10 | static_cast<uint32_t>(c) << 20;
}

TEST_F(ComputePasses, V210UploadUnpacksAKnownFrame) {
  video_texture vt;
  ASSERT_EQ(video_texture::setupInputTexture(&vt, 6, 2, ZeloFourCC("v210")), 1);
  ASSERT_TRUE(vt.rawTexture);
  // Row 0: a grey ramp Y = 64 + 175 k; row 1: BT.709 red.
  const int Y[6] = {64, 239, 414, 589, 764, 939};
  // Six pixels take four words, in the order Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y, with one Cb and one
  // Cr for two neighbouring pixels. Chroma 512 is neutral, which makes row 0 grey.
  uint32_t words[2][4] = {
      {v210Word(512, Y[0], 512), v210Word(Y[1], 512, Y[2]), v210Word(512, Y[3], 512),
       v210Word(Y[4], 512, Y[5])},
      {v210Word(409, 250, 960), v210Word(250, 409, 250), v210Word(960, 250, 409), v210Word(250, 960, 250)}};
  ASSERT_TRUE(video_texture::loadTexture(&vt, words, 16));
  // loadTexture is given no completion callback, so an empty command buffer is committed after it
  // on the compute queue, and waiting for that stands in for waiting for the unpack.
  CommandBufferPtr fence = ZeloNewCommandBuffer(ZeloComputeQueue(), "test");
  fence->commit();
  fence->waitUntilCompleted();
  const auto px = rendertest::readBack(vt.texture);
  for (int x = 0; x < 6; ++x) {
    // Limited-range luma spans 876 steps, mapped to 255 and rounded: 239 gives 175 / 876 * 255 =
    // 50.9, so 51, and 939 gives 254.7, so 255.
    const int grey = static_cast<int>((Y[x] - 64) / 876.0 * 255 + 0.5);
    EXPECT_NEAR(rendertest::pixel(px, 6, x, 0)[1], grey, 1) << x;
    const auto red = rendertest::pixel(px, 6, x, 1);
    EXPECT_GE(red[2], 252) << x;
    EXPECT_LE(red[1], 3) << x;
    EXPECT_LE(red[0], 3) << x;
  }
  std::vector<uint8_t> shortRow(8);
  EXPECT_FALSE(video_texture::loadTexture(&vt, shortRow.data(), 8));
}

}  // namespace

