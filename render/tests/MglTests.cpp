// mgl contexts, command buffers and immediate mode on the headless device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "render/objects/Maths.h"
#include "render/scene/RenderSupport.h"
#include "render/scene/RenderingPass.h"
#include "render/tests/RenderTestSupport.h"

using namespace zelo::gpu;
using rendertest::Bgra;
using rendertest::RenderTest;
using rendertest::TestImage;
using ::testing::HasSubstr;

namespace {

using Mgl = RenderTest;

// Sends the corners round the outline: (x0, y0), (x1, y0), (x1, y1), (x0, y1). Each texture
// coordinate is set before its vertex because the vertex takes the coordinate current at that
// moment. The caller supplies mglBegin and mglEnd.
void quad(mglContext* cx, float x0, float y0, float x1, float y1, float s0 = 0, float t0 = 0, float s1 = 0,
          float t1 = 0) {
  mglTexCoord2f(cx, s0, t0);
  mglVertex2f(cx, x0, y0);
  mglTexCoord2f(cx, s1, t0);
  mglVertex2f(cx, x1, y0);
  mglTexCoord2f(cx, s1, t1);
  mglVertex2f(cx, x1, y1);
  mglTexCoord2f(cx, s0, t1);
  mglVertex2f(cx, x0, y1);
}

// Reads back the indices of the last mglEnd, which lie straight after the vertices in the
// immediate buffer. A quad takes 128 bytes, 32 for each of its four vertices, so after two quads
// the indices start 256 bytes past immediateOffset. The quad count must therefore be the number
// really stored. Without a buffer the result is empty.
std::vector<uint32_t> indicesOf(mglContext* cx, uint32_t quads, uint32_t count) {
  std::vector<uint32_t> out(count);
  if (!cx->immediateBuffer) return {};
  std::memcpy(out.data(),
              static_cast<uint8_t*>(cx->immediateBuffer->contents()) + cx->immediateOffset + quads * 128,
              count * 4);
  return out;
}

TEST_F(Mgl, ReopeningAnImageGivesItsContextANewCommandBufferAndClears) {
  TestImage target(8, 4);
  target.image.clearColour[1] = 1;  // green
  target.image.clearColour[3] = 1;
  mglContext* first = mglSetImageContext(&target.image);
  ASSERT_NE(first, nullptr);
  // Holding the first buffer keeps it alive after its context lets go. That allows the wait below,
  // and it also means the second buffer can't be given the same address, which would spoil the
  // pointer comparison.
  CommandBufferPtr cb1 = first->commandBuffer;
  EXPECT_EQ(first->width, 8u);
  mglEndContext(first);
  // The completed and gpuDone flags and the pixels can be relied on only once the device has
  // finished, so the wait has to come before the checks.
  cb1->waitUntilCompleted();
  EXPECT_TRUE(first->completed);
  EXPECT_TRUE(target.image.gpuDone);
  std::vector<uint8_t> px = rendertest::readBack(target.image.texture);
  EXPECT_EQ(rendertest::pixel(px, 8, 7, 3), (Bgra{0, 255, 0, 255}));

  mglContext* second = mglSetImageContext(&target.image);
  EXPECT_EQ(second, first);
  EXPECT_NE(second->commandBuffer, cb1);
  EXPECT_NE(second->commandBuffer->serial(), cb1->serial());
  mglEndContext(second);
}

TEST_F(Mgl, QuadsBecomeOneStripOfIndices) {
  TestImage target(4, 4);
  mglContext* cx = mglSetImageContext(&target.image);
  ASSERT_NE(cx, nullptr);
  mglBegin(7, cx);
  quad(cx, -1, -1, 1, 1);
  mglEnd(cx);
  // The corners run round the outline but a strip zigzags, so the last two are swapped: 0, 1, 3, 2
  // gives the triangles 0-1-3 and 1-3-2, which together cover the quad.
  EXPECT_EQ(indicesOf(cx, 1, 4), (std::vector<uint32_t>{0, 1, 3, 2}));
  EXPECT_EQ(cx->immediateCapacity, 262144u);

  mglBegin(7, cx);
  quad(cx, -1, -1, 0, 0);
  quad(cx, 0, 0, 1, 1);
  mglEnd(cx);
  // With several quads each one takes six indices, its first and last doubled: 0 0 1 3 2 2, then 4
  // 4 5 7 6 6. The triangles across the join, such as 2-2-4 and 2-4-4, repeat a corner and have no
  // area, so nothing is drawn between the quads. A single quad needs no doubling.
  EXPECT_EQ(indicesOf(cx, 2, 12), (std::vector<uint32_t>{0, 0, 1, 3, 2, 2, 4, 4, 5, 7, 6, 6}));

  mglBegin(7, cx);  // a fifth vertex is left over
  quad(cx, -1, -1, 1, 1);
  mglVertex2f(cx, 0, 0);
  mglEnd(cx);
  // Finding the indices at 128 bytes shows that the fifth vertex was not stored either; with it
  // they would start at 160. The vertex list must still be emptied, or the leftover would become
  // the first corner of the next batch.
  EXPECT_EQ(indicesOf(cx, 1, 4), (std::vector<uint32_t>{0, 1, 3, 2}));
  EXPECT_TRUE(cx->vertices.empty());

  mglBegin(4, cx);  // triangles are not drawn
  quad(cx, -1, -1, 1, 1);
  mglEnd(cx);
  EXPECT_FALSE(cx->immediateBuffer);
  EXPECT_TRUE(cx->vertices.empty());
  mglEndContext(cx);
}

TEST_F(Mgl, NegativeHeightPixelMatrixPutsPixelZeroTopLeft) {
  TestImage target(64, 36);
  mglContext* cx = mglSetImageContext(&target.image);
  ASSERT_NE(cx, nullptr);
  mglMatrixMode(kMglProjection, cx);
  mglPixelMatrix(1920, -1080, cx);
  ZeloMat4 p;
  mglGetMatrix(kMglProjection, p.m, cx);
  // Applies the column-major matrix to a point with z = 0 and w = 1, for x and y only. For 1920 by
  // -1080 the x scale is 2/1920 with offset -1 and the y scale is -2/1080 with offset 1, so (0, 0)
  // goes to (-1, 1) and (1920, 1080) to (1, -1).
  auto apply = [&](float x, float y) {
    return std::pair{p.m[0] * x + p.m[4] * y + p.m[12], p.m[1] * x + p.m[5] * y + p.m[13]};
  };
  EXPECT_EQ(apply(0, 0), (std::pair{-1.0f, 1.0f}));
  EXPECT_EQ(apply(1920, 1080), (std::pair{1.0f, -1.0f}));

  // Drawn: pixels 0..8 x 0..4 from the top-left come out red.
  mglPixelMatrix(64, -36, cx);
  mglColor4f(cx, 1, 0, 0, 1);
  mglBegin(7, cx);
  quad(cx, 0, 0, 8, 4);
  mglEnd(cx);
  // The context is ended before the wait, so the command buffer has to be taken from it first.
  CommandBufferPtr cb = cx->commandBuffer;
  mglEndContext(cx);
  cb->waitUntilCompleted();
  std::vector<uint8_t> px = rendertest::readBack(target.image.texture);
  EXPECT_EQ(rendertest::pixel(px, 64, 0, 0), (Bgra{0, 0, 255, 255}));
  // Pixel (7, 3) is the last one inside the quad, and the two checked next lie one step beyond its
  // right and bottom edges. Together they catch an error of a single pixel in either direction.
  EXPECT_EQ(rendertest::pixel(px, 64, 7, 3), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(rendertest::pixel(px, 64, 8, 3), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(rendertest::pixel(px, 64, 7, 4), (Bgra{0, 0, 0, 0}));
}

// A 2 x 2 texture across the target, halved in red, clipped to the left
// half and scissored to the top half: only the top-left quarter is drawn.
TEST_F(Mgl, TexturedQuadWithColourTransformClipAndScissor) {
  TexturePtr tex = ZeloMetalDevice->newTexture({kPixelFormatBGRA8, 2, 2, kUsageShaderRead});
  ASSERT_TRUE(tex);
  const uint8_t texels[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  ASSERT_TRUE(tex->replaceRegion(0, 0, 2, 2, texels, 8));
  TestImage target(64, 36);
  rendertest::drawInto(target.image, [&](mglContext* cx) {
    mglMatrixMode(kMglProjection, cx);
    mglPixelMatrix(64, -36, cx);
    mglSetTexture(tex, 0, cx);
    renderColours rc{{0.5f, 1, 1, 1}, {0, 0, 0, 0}, 0, 1};
    mglSetColorTransform(&rc, cx);
    // The clip rectangle limits only the columns here and the scissor only the rows, so each can
    // be checked alone below.
    mglSetClipRect(cx, 0, 0, 32, 36);
    mglScissor(cx, 0, 0, 1000, 18);  // clamped to the target
    mglBegin(7, cx);
    // Two texels span 64 pixels across and 36 down, so each covers 32 by 18 and the centre of the
    // first falls at (16, 9).
    quad(cx, 0, 0, 64, 36, 0, 0, 2, 2);  // texel coordinates: pixel sampler
    mglEnd(cx);
  });
  std::vector<uint8_t> px = rendertest::readBack(target.image.texture);
  // Top-left texel is red (BGRA 0,0,255): halved red is 127 or 128.
  Bgra tl = rendertest::pixel(px, 64, 16, 9);  // the centre of texel (0, 0)
  EXPECT_NEAR(tl[2], 128, 8);                  // bilinear: a little of the neighbours
  EXPECT_EQ(tl[3], 255);
  // Pixel (40, 2) is within the scissor's 18 rows but past the clip's 32 columns; (2, 30) is the
  // reverse. Each would be painted if its one limit failed.
  EXPECT_EQ(rendertest::pixel(px, 64, 40, 2), (Bgra{0, 0, 0, 0}));  // clipped
  EXPECT_EQ(rendertest::pixel(px, 64, 2, 30), (Bgra{0, 0, 0, 0}));  // scissored
}

// A texture drawn texel for pixel (in place, shifted by whole pixels or
// mirrored) comes out texel for texel; half a texel off or magnified, the
// linear filter still blends neighbours.
TEST_F(Mgl, TexelForPixelDrawsGiveTheTexelsAndOthersStillFilter) {
  constexpr int kSide = 8;
  std::vector<uint8_t> texels(kSide * kSide * 4);
  // Blue and green encode the column and row, at most 7 * 32 = 224, so no two texels are equal and
  // a misplaced one shows. Red alternates between 0 and 255 like a chessboard, so a blend of
  // direct neighbours shows as a middling red.
  auto texel = [](int x, int y) {
    return Bgra{uint8_t(x * 32), uint8_t(y * 32), uint8_t((x + y) % 2 ? 255 : 0), 255};
  };
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const Bgra t = texel(x, y);
      std::copy(t.begin(), t.end(), texels.begin() + (y * kSide + x) * 4);
    }
  TexturePtr tex = ZeloMetalDevice->newTexture({kPixelFormatBGRA8, kSide, kSide, kUsageShaderRead});
  ASSERT_TRUE(tex);
  ASSERT_TRUE(tex->replaceRegion(0, 0, kSide, kSide, texels.data(), kSide * 4));

  struct Case {
    const char* name;
    int width, height;
    float x0, y0, x1, y1, s0, t0, s1, t1;
    int shiftX;     // texel for pixel: pixel x - shiftX
    bool mirrored;  // texel for pixel: row kSide - 1 - y
    bool exact;
  };
  const Case cases[] = {
      {"in place", 8, 8, 0, 0, 8, 8, 0, 0, 8, 8, 0, false, true},
      {"shifted two pixels", 12, 8, 2, 0, 10, 8, 0, 0, 8, 8, 2, false, true},
      {"mirrored", 8, 8, 0, 0, 8, 8, 0, 8, 8, 0, 0, true, true},
      {"half a texel off", 8, 8, 0, 0, 8, 8, 0.5f, 0, 8.5f, 8, 0, false, false},
      {"magnified", 16, 16, 0, 0, 16, 16, 0, 0, 8, 8, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage target(c.width, c.height);
    rendertest::drawInto(target.image, [&](mglContext* cx) {
      mglMatrixMode(kMglProjection, cx);
      mglPixelMatrix(float(c.width), -float(c.height), cx);
      mglSetTexture(tex, 0, cx);
      mglBegin(7, cx);
      quad(cx, c.x0, c.y0, c.x1, c.y1, c.s0, c.t0, c.s1, c.t1);
      mglEnd(cx);
    });
    std::vector<uint8_t> px = rendertest::readBack(target.image.texture);
    int blended = 0, wrong = 0;
    // The last column is left out because of the half-texel case. There pixel x samples at s = x +
    // 1, midway between texels x and x + 1, but column 7 samples at s = 8, the edge of the
    // texture, with no right-hand neighbour to blend.
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide - 1; ++x) {
        const Bgra got = rendertest::pixel(px, c.width, x + c.shiftX, y);
        // Source reds are 0 or 255 only, so a value between 20 and 235 must be a mixture. The
        // margins keep small rounding differences out of the count.
        if (got[2] > 20 && got[2] < 235) ++blended;
        if (got != texel(x, c.mirrored ? kSide - 1 - y : y)) ++wrong;
      }
    if (c.exact) {
      EXPECT_EQ(wrong, 0);
    } else {
      // 56 pixels are compared, and more than 8 must be mixtures, so a few stray ones are not
      // enough to pass.
      EXPECT_GT(blended, kSide);
    }
  }
}

std::atomic<int> gCalls{0};
std::vector<int> gStages;
std::mutex gStagesLock;
// The lock is there because the progress callbacks may come from another thread than the test's.
// The order of the pushes is what the test compares.
void recordStage(mglContextProgress*, int stage) {
  std::lock_guard l(gStagesLock);
  gStages.push_back(stage);
}

TEST_F(Mgl, CommitWithScheduledAndCompletedFlagsCallsBoth) {
  TestImage target(4, 4);
  mglContext* cx = mglSetImageContext(&target.image);
  ASSERT_NE(cx, nullptr);
  CommandBufferPtr cb = cx->commandBuffer;
  mglContextProgress progress;
  progress.ident = 0x300;
  progress.context = cx;
  progress.completion = recordStage;
  // The list is global, so stages from an earlier run in the same process would otherwise be
  // counted.
  gStages.clear();
  mglCommitContext(&progress);
  // The progress record lives on this stack and the callbacks are given its address, so the test
  // must not go on before the command buffer has completed.
  cb->waitUntilCompleted();
  std::lock_guard l(gStagesLock);
  EXPECT_EQ(gStages, (std::vector<int>{0, 1}));
  EXPECT_GT(progress.commitTime, 0u);
  EXPECT_GE(progress.scheduledTime, progress.commitTime);
  EXPECT_GE(progress.completedTime, progress.scheduledTime);

  testing::internal::CaptureStdout();
  // A null record must be reported and ignored, not followed.
  mglCommitContext(nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("ERROR: mglCommitContext with incorrect arguments"));
}

TEST_F(Mgl, FifthCommandBufferWaitsForASlot) {
  // The limit of four is counted for each queue, so a new queue starts with all its slots free,
  // whatever other tests have done.
  CommandQueuePtr q = ZeloMetalDevice->newCommandQueue();
  std::vector<CommandBufferPtr> held;
  for (int i = 0; i < 4; ++i) held.push_back(ZeloNewCommandBuffer(q, "test"));
  // The call is expected to block, so it runs on its own thread. Still waiting after 150 ms counts
  // as blocked, while the 10 s below is only an upper bound for a slow machine.
  auto fifth = std::async(std::launch::async, [&] { return ZeloNewCommandBuffer(q, "test"); });
  EXPECT_EQ(fifth.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  // The buffer stays in held after the commit, so it is completion that frees the slot here, not
  // destruction.
  held[0]->commit();  // completing gives its slot back
  ASSERT_EQ(fifth.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  held.push_back(fifth.get());
  auto sixth = std::async(std::launch::async, [&] { return ZeloNewCommandBuffer(q, "test"); });
  EXPECT_EQ(sixth.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  // This is the sole reference to that buffer, so resetting it destroys the buffer. A slot tied to
  // completion alone would stay taken, and the sixth request would wait for ever.
  held[1].reset();  // dropped without a commit: its slot comes back too
  ASSERT_EQ(sixth.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  held.push_back(sixth.get());
  held.clear();
}

TEST_F(Mgl, NoCurrentContextIsLoggedAndDoesNothing) {
  // The current context belongs to a thread, so a new thread is sure to have none, even if an
  // earlier test left one set on this thread.
  std::thread([] {
    testing::internal::CaptureStdout();
    EXPECT_EQ(mglCurrentContext(), nullptr);
    mglBegin(7);  // nothing to draw into, nothing breaks
    mglEnd();
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("ERROR: can't find mglContext for thread "));
    EXPECT_EQ(mglContextCommandBuffer(nullptr), nullptr);
  }).join();

  // A deleted current context counts as none.
  ZeloMTLImage image;
  image.kind = 1;
  ZeloMTLImage::setupWithSize(&image, 4, 4, 0);
  mglContext* cx = mglSetContext(&image, kMglTargetImage, nullptr, true);
  ASSERT_NE(cx, nullptr);
  EXPECT_EQ(mglCurrentContext(), cx);
  // The context is deleted while it is still this thread's current one. The lookup must notice
  // that and return null rather than a pointer to a context that is gone.
  mglDeleteContext(&image);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mglCurrentContext(), nullptr);
  // The text is not needed, but the capture has to be ended before another can begin.
  testing::internal::GetCapturedStdout();
  ReleaseZeloMTLImage(&image);
}

TEST_F(Mgl, TargetWithoutTextureSkipsItsDraws) {
  ZeloMTLImage image;
  image.kind = 7;  // no colour texture
  ZeloMTLImage::setupWithSize(&image, 4, 4, 0);
  mglContext* cx = mglSetImageContext(&image);
  ASSERT_NE(cx, nullptr);
  // No encoder exists, so the begin, vertex and end calls that follow must cope with a null one.
  EXPECT_EQ(cx->encoder, nullptr);
  mglBegin(7, cx);
  quad(cx, -1, -1, 1, 1);
  mglEnd(cx);
  CommandBufferPtr cb = cx->commandBuffer;
  mglEndContext(cx);
  cb->waitUntilCompleted();
  // Skipping the draws must not skip the end of the frame: the command buffer is still committed
  // and the image still marked as done, or whoever waits for it would wait for ever.
  EXPECT_TRUE(image.gpuDone);
  mglDeleteContext(&image);
}

}  // namespace

namespace {

TEST_F(Mgl, BitmapStringDrawsGlyphsFromTheSheet) {
  TestImage target(64, 36);
  rendertest::drawInto(target.image, [&](mglContext* cx) {
    mglMatrixMode(kMglProjection, cx);
    mglPixelMatrix(64, -36, cx);
    TnDrawBitmapString(2, -2, "HI", cx);  // drawn at (x, -y)
  });
  std::vector<uint8_t> px = rendertest::readBack(target.image.texture);
  int lit = 0, outside = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) {
      // The string at (2, -2) starts at pixel (2, 2), and its box is 16 by 13 pixels, 8 across for
      // each of the two characters.
      const bool in = x >= 2 && x < 18 && y >= 2 && y < 15;
      const bool on = rendertest::pixel(px, 64, x, y)[3] > 100;
      (in ? lit : outside) += on;
    }
  // More than ten lit pixels shows that glyphs were drawn without tying the test to their exact
  // shapes; the strict check is that nothing falls outside the box.
  EXPECT_GT(lit, 10);
  EXPECT_EQ(outside, 0);
}

}  // namespace
