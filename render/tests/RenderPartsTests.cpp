// Images, vertex and text buffers, the buffer cleanup, rendering passes,
// semaphores, fade times, digits and camera maths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "render/gpu/BufferCleanup.h"
#include "render/mgl/TextBuffer.h"
#include "render/mgl/VertexBuffer.h"
#include "render/objects/Camera.h"
#include "render/scene/RenderSupport.h"
#include "render/scene/RenderingPass.h"
#include "render/tests/RenderTestSupport.h"

using namespace zelo::gpu;
using rendertest::RenderTest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Images = RenderTest;

// setupWithSize answers 1 when it rebuilt the image and 0 when size and format match what is
// there. The local reference to the first texture keeps its address from being reused, so the
// later comparison with the new texture means something.
TEST_F(Images, SetupRebuildsOnlyOnChange) {
  ZeloMTLImage im;
  im.kind = 1;
  EXPECT_EQ(ZeloMTLImage::setupWithSize(&im, 64, 36, 0), 1);
  TexturePtr first = im.texture;
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->tracked());
  EXPECT_EQ(ZeloMTLImage::setupWithSize(&im, 64, 36, 0), 0);
  EXPECT_EQ(im.texture, first);
  EXPECT_EQ(ZeloMTLImage::setupWithSize(&im, 64, 36, 110), 1);  // format alone
  EXPECT_NE(im.texture, first);
  EXPECT_EQ(im.pixelFormat, kPixelFormatBGRA8);  // follows deepColour only
  // The replaced texture is handed to the shared cleanup list instead of being dropped at once.
  EXPECT_TRUE(BufferCleanup::shared().holds(first.get()));
  ReleaseZeloMTLImage(&im);

  // This kind gets no colour texture, yet the call still answers 1 because the depth texture was
  // built.
  ZeloMTLImage none;
  none.kind = 7;
  none.hasDepth = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZeloMTLImage::setupWithSize(&none, 16, 16, 0), 1);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("  has_depth: depth_tex "));
  EXPECT_FALSE(none.texture);
  EXPECT_TRUE(none.depthTexture);
}

// The factor 1.1383928 is 255/224 and the offset 0.0627451 is 16/255. So m[0] is 1.5748 x
// 1.1383928, about 1.7927, while key 0 leaves its 1.402 unscaled.
TEST(ColourMatrix, VideoRange709ScalesTheCoefficients) {
  ZeloColourMatrix m = ZeloYCbCrMatrixForKey(0x111);
  const float want[4] = {1.5748f, -0.1873f, -0.4681f, 1.8556f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(m.m[i], want[i] * 1.1383928f);
  EXPECT_FLOAT_EQ(m.m[4], 0.0627451f);
  EXPECT_FLOAT_EQ(m.m[5], 0.5f);  // bit 0x10
  EXPECT_FLOAT_EQ(m.m[7], 1.1383928f);
  ZeloColourMatrix full601 = ZeloYCbCrMatrixForKey(0x0);
  EXPECT_FLOAT_EQ(full601.m[0], 1.402f);
  EXPECT_FLOAT_EQ(full601.m[6], 1.0f);
}

using Buffers = RenderTest;

// Copies indices out of the buffer. The base is an offset in bytes but the count is in 32-bit
// indices, so the caller must keep base + count * 4 inside the allocation.
std::vector<uint32_t> range(ZeloVertexBuffer& vb, uint32_t base, uint32_t count) {
  std::vector<uint32_t> out(count);
  std::memcpy(out.data(), static_cast<uint8_t*>(vb.contents()) + base, count * 4);
  return out;
}

// A 2 x 1 grid has 3 x 2 = 6 vertices of 32 bytes, so its indices start at byte 192. The strip
// pairs each upper vertex with the one below it (0 3, 1 4, 2 5) and repeats the last. The grid
// lines run along the rows in alternating direction (0 1 2, then 5 4 3), then down and up the
// columns from the right (2 5, 4 1, 0 3).
TEST_F(Buffers, GridRangesAndSizes) {
  auto g = ZeloMakeGridVertexBuffer(2, 1, false);
  ASSERT_TRUE(g->contents());
  EXPECT_EQ(g->indexbase, 6u * 32);
  EXPECT_EQ(range(*g, g->indexbase, g->indexcnt), (std::vector<uint32_t>{0, 3, 1, 4, 2, 5, 5}));
  EXPECT_EQ(range(*g, g->gridbase, g->gridcnt), (std::vector<uint32_t>{0, 1, 2, 5, 4, 3, 2, 5, 4, 1, 0, 3}));
  // With two rows the strip has to jump from vertex 5 to vertex 3. The repeats 5 5 3 3 make
  // triangles without area there, so nothing is drawn across the jump.
  auto g2 = ZeloMakeGridVertexBuffer(2, 2, false);
  EXPECT_EQ(range(*g2, g2->indexbase, g2->indexcnt),
            (std::vector<uint32_t>{0, 3, 1, 4, 2, 5, 5, 3, 3, 6, 4, 7, 5, 8, 8}));
  // Eight floats make one 32-byte vertex, so this points at vertex 8, the last of the nine and the
  // far corner of the grid.
  const float* last = reinterpret_cast<const float*>(g2->contents()) + 8 * 8;
  EXPECT_EQ(last[0], 1.0f);
  EXPECT_EQ(last[1], 1.0f);
  EXPECT_EQ(last[4], 1.0f);

  // Small requests are raised to 262144 bytes, and 300000 goes up to 5 x 65536 = 327680. A managed
  // buffer skips that large minimum: 5000 becomes 8192.
  ZeloVertexBuffer vb;
  vb.setSize(1000);
  EXPECT_EQ(vb.size, 262144u);
  vb.setSize(300000);
  EXPECT_EQ(vb.size, 327680u);
  vb.setSize(1000);  // keeps the larger allocation
  EXPECT_EQ(vb.size, 327680u);
  ZeloVertexBuffer managed;
  managed.managed = true;
  managed.setSize(5000);
  EXPECT_EQ(managed.size, 8192u);

  testing::internal::CaptureStdout();
  vb.loadWithVertexType(5, nullptr, 1, nullptr, 0);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("loadWithVertexType - unknown type (5)\n"));
}

// Fifteen characters go into a row of ten: A to J fill columns 0 to 9, K to O are dropped, and the
// cursor becomes null at the row's end. A cell is 16 bits, with the character in the low seven and
// the colour in the nine above. Full red sets the top three (0xE000), white all nine (0xFF80).
TEST_F(Buffers, TextGridWritesStopAtTheRowEnd) {
  auto t = ZeloTextBuffer::CreateTextBuffer(10, 2);
  t->setLocation(0, 0);
  t->putstr("ABCDEFGHIJKLMNO");
  EXPECT_EQ(t->cursor(), nullptr);
  const uint16_t* cells = t->contents();
  EXPECT_EQ(cells[9], 0xFF80 | 'J');
  EXPECT_EQ(cells[10], 0);  // nothing spilled into the next row
  t->setColourR(1, 0, 0);
  EXPECT_EQ(t->colour, 0xE000);
  t->setColourR(1, 1, 1);
  EXPECT_EQ(t->colour, 0xFF80);
  // One step outside the 10 x 2 grid on each side. The cursor must be null there and putstr must
  // write nothing, or column 10 of row 0 would land in row 1 and row 2 would run past the cells.
  for (auto [x, y] : {std::pair{10, 0}, std::pair{0, 2}, std::pair{-1, 0}, std::pair{0, -1}}) {
    t->setLocation(x, y);
    EXPECT_EQ(t->cursor(), nullptr) << x << "," << y;
    t->putstr("Z");
  }
  EXPECT_EQ(cells[19], 0);
  t->setBounds(10, 2);  // the same bounds keep the cells
  EXPECT_EQ(t->contents()[9], 0xFF80 | 'J');
}

using Cleanup = RenderTest;

TEST_F(Cleanup, BatchesByAgeAndCount) {
  DevicePtr dev = ZeloMetalDevice;
  ASSERT_TRUE(dev);
  // The clock is a plain variable in nanoseconds that the list reads through the callback, so the
  // test moves time forward without sleeping.
  uint64_t now = 1;
  BufferCleanup list([&] { return now; }, [] { return false; });
  auto tex = [&] { return dev->newTexture({kPixelFormatBGRA8, 1, 1, kUsageShaderRead}); };
  TexturePtr a = tex();
  // Queuing the same texture twice keeps one entry.
  list.bufferCleanup(a, false);
  list.bufferCleanup(a, false);
  EXPECT_EQ(list.currentCount(), 1u);
  // Once the local reference is gone the list is the last owner, so the weak pointer tells exactly
  // when the list lets go. The null calls below add nothing and just give the list a chance to
  // look at the clock.
  std::weak_ptr<MtlTexture> weakA = a;
  a.reset();
  now += 5'000'000'000ull;
  list.bufferCleanup(nullptr, false);
  EXPECT_EQ(list.currentCount(), 1u);  // under 64 waits for 6 s
  // The age is now 5 + 1.5 = 6.5 s. A texture passes through two stages, current and then pending,
  // and is freed when the next batch pushes it out, not when it first comes of age.
  now += 1'500'000'000ull;
  list.bufferCleanup(nullptr, false);  // > 6 s: to pending
  EXPECT_EQ(list.pendingCount(), 1u);
  now += 6'500'000'000ull;
  list.bufferCleanup(nullptr, false);  // released at the next batch
  EXPECT_EQ(list.pendingCount(), 0u);
  EXPECT_TRUE(weakA.expired());

  // A batch of 64 need not wait the 6 s: 3.1 s is enough to move it to pending.
  for (int i = 0; i < 64; ++i) list.bufferCleanup(tex(), false);
  now += 3'100'000'000ull;
  list.bufferCleanup(nullptr, false);
  EXPECT_EQ(list.pendingCount(), 64u);
  EXPECT_EQ(list.currentCount(), 0u);

  // The forced cleanup takes the tracked texture out and marks it volatile, while the plain one
  // stays queued. The locals keep both alive for the checks.
  BufferCleanup forced([&] { return now; }, [] { return false; });
  TexturePtr tracked = tex(), plain = tex();
  tracked->setTracked(true);
  forced.bufferCleanup(tracked, true);
  forced.bufferCleanup(plain, false);
  forced.forceCleanupTrackedTextures();
  EXPECT_EQ(forced.currentCount(), 1u);
  EXPECT_TRUE(forced.holds(plain.get()));
  EXPECT_EQ(tracked->purgeableState(), kPurgeableVolatile);
}

TEST(Passes, RingReuseAbortAndForeignRelease) {
  // The ring is the process's: made by the first acquire of the process,
  // which need not be this test's.
  const bool fresh = ZeloRenderingPass::RingPass(0) == nullptr;
  testing::internal::CaptureStdout();
  ZeloRenderingPass* first = ZeloRenderingPass::Acquire();
  const std::string log = testing::internal::GetCapturedStdout();
  size_t created = 0;
  for (size_t at = log.find("### created ZeloRenderingPass: "); at != std::string::npos;
       at = log.find("### created ZeloRenderingPass: ", at + 1))
    ++created;
  EXPECT_EQ(created, fresh ? 4u : 0u);
  mglContextProgress* r = ZeloRenderingPass::AcquireOutput(first, 3);
  r->ident = 3 | 0x30300;
  // Leaves a count of one on the semaphore, which would let the next user of this pass through too
  // early if reuse did not clear it.
  TnSemaphoreSignal(first->layersDone);  // a late signal nobody waited for
  ZeloRenderingPass::Release(first, r, false);
  // The ring has four passes, so three more acquires use up the others and the next one returns to
  // the first slot.
  for (int i = 0; i < 3; ++i) ZeloRenderingPass::Acquire();
  ZeloRenderingPass* fifth = ZeloRenderingPass::Acquire();
  EXPECT_EQ(fifth, first);                                                 // drained: reused
  EXPECT_EQ(TnSemaphoreWait(fifth->layersDone, 0), kTnSemaphoreTimedOut);  // reset forgot the signal

  // A record never released: the pass is abandoned on its next turn.
  int slot = -1;
  // The ring may already have turned before this test began, so the slot is looked up by pointer
  // instead of being taken as 0.
  for (int i = 0; i < 4; ++i)
    if (ZeloRenderingPass::RingPass(i) == fifth) slot = i;
  ASSERT_GE(slot, 0);
  mglContextProgress* stuck = ZeloRenderingPass::AcquireOutput(fifth, 7);
  stuck->ident = 7 | 0x30300;
  // The count belongs to the process, so the test compares against its value before the turn.
  const size_t abortedBefore = ZeloRenderingPass::AbortedCount();
  for (int i = 0; i < 3; ++i) ZeloRenderingPass::Acquire();
  ZeloRenderingPass* replacement = ZeloRenderingPass::Acquire();
  EXPECT_NE(replacement, fifth);
  EXPECT_EQ(ZeloRenderingPass::AbortedCount(), abortedBefore + 1);
  EXPECT_TRUE(fifth->aborted);
  EXPECT_EQ(ZeloRenderingPass::RingPass(slot), replacement);

  // A release of a record the map does not hold for that key.
  mglContextProgress foreign;
  foreign.ident = 7;
  testing::internal::CaptureStdout();
  ZeloRenderingPass::Release(fifth, &foreign, false);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("ERROR: invalid access of progress_map (output 7 "));
  EXPECT_EQ(fifth->outputsOutstanding, 1);
  // The abandoned pass must stay valid after it leaves the ring, since a completion can still
  // arrive for it.
  ZeloRenderingPass::Release(fifth, stuck, false);  // the late completion still finds it
  EXPECT_EQ(fifth->outputsOutstanding, 0);
}

// Mix numbers run to 999: records of mixes whose numbers share a low byte
// are each released from their own entry, so the pass comes free.
TEST(Passes, RecordsOfMixesAbove255AreReleasedFromTheirOwnEntries) {
  ZeloRenderingPass pass;
  ZeloRenderingPass::Init(&pass, 2);
  std::vector<mglContextProgress*> outputs, screens;
  // In hex these are 0x001, 0x101 and 0x201, with the same low byte. Entries keyed by that byte
  // would fall together and the outstanding counts would not reach 3.
  for (int mix : {1, 257, 513}) {
    mglContextProgress* o = ZeloRenderingPass::AcquireOutput(&pass, mix);
    *o = mglContextProgress{};
    // All three outputs get the ident 0x30301, because 0x300 already covers the bits in which 257
    // and 513 differ from 1. The ident alone therefore cannot tell Release which entry to free.
    o->ident = static_cast<uint32_t>(mix) | 0x30300;
    o->pass = &pass;
    outputs.push_back(o);
    mglContextProgress* s = ZeloRenderingPass::AcquireScreen(&pass, mix);
    *s = mglContextProgress{};
    s->ident = static_cast<uint32_t>(mix);
    s->pass = &pass;
    screens.push_back(s);
  }
  EXPECT_EQ(pass.outputsOutstanding, 3);
  EXPECT_EQ(pass.screensOutstanding, 3);
  EXPECT_TRUE(pass.busy());
  testing::internal::CaptureStdout();
  // Completions come in any order, each on its own thread.
  std::vector<std::thread> completions;
  // The index is captured by value because the threads outlive the loop step that starts them.
  for (int i = 2; i >= 0; --i) {
    completions.emplace_back([&, i] { ZeloRenderingPass::Release(&pass, screens[i], true); });
    completions.emplace_back([&, i] { ZeloRenderingPass::Release(&pass, outputs[i], false); });
  }
  // Joined before the counts are read, so the checks see all six releases.
  for (std::thread& t : completions) t.join();
  EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("invalid access of progress_map")));
  EXPECT_EQ(pass.outputsOutstanding, 0);
  EXPECT_EQ(pass.screensOutstanding, 0);
  EXPECT_FALSE(pass.busy());

  // A record of another pass is still refused, counts untouched.
  mglContextProgress* held = ZeloRenderingPass::AcquireScreen(&pass, 257);
  mglContextProgress stranger;
  stranger.ident = 257;
  testing::internal::CaptureStdout();
  // The message says screen 1 for mix 257, since it prints the low byte of the ident.
  ZeloRenderingPass::Release(&pass, &stranger, true);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("ERROR: invalid access of progress_map (screen 1 "));
  EXPECT_EQ(pass.screensOutstanding, 1);
  ZeloRenderingPass::Release(&pass, held, true);
  EXPECT_EQ(pass.screensOutstanding, 0);
}

// A negative timeout counts microseconds and a positive one milliseconds. The upper bound of
// 500000 us would catch -1500 being taken for 1.5 s.
TEST(Support, SemaphoreWaitUnitsAndRememberedSignals) {
  TnSemaphore s;
  TnSemaphoreInit(&s);
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  EXPECT_EQ(TnSemaphoreWait(&s, -1500), kTnSemaphoreTimedOut);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - t0).count();
  EXPECT_GE(us, 1500);
  EXPECT_LT(us, 500000);
  t0 = clock::now();
  EXPECT_EQ(TnSemaphoreWait(&s, 1500), kTnSemaphoreTimedOut);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count(), 1500);
  // A signal sent before the wait is kept, so the wait returns at once instead of running out its
  // 5 s.
  TnSemaphoreSignal(&s);
  t0 = clock::now();
  EXPECT_EQ(TnSemaphoreWait(&s, 5000), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count(), 1000);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TnSemaphoreSignal(&s);
  });
  EXPECT_EQ(TnSemaphoreWait(&s, 5000), 0);
  later.join();
}

TEST(Support, FadeTimesDigitsAndMapping) {
  // The codes do not follow one even scale: 55 to 56 adds a whole second, 255 drops to 10 ms after
  // the 310 s of 254, and codes outside 0 to 255 give 0.
  for (auto [code, ms] :
       {std::pair{0, 0.0}, std::pair{3, 335.0}, std::pair{4, 750.0}, std::pair{5, 1000.0},
        std::pair{55, 11000.0}, std::pair{56, 12000.0}, std::pair{128, 40000.0}, std::pair{180, 65000.0},
        std::pair{254, 310000.0}, std::pair{255, 10.0}, std::pair{256, 0.0}, std::pair{-1, 0.0}})
    EXPECT_EQ(ZeloDmxTimeValue(code), ms) << code;

  // n is the number of digits and p how many of them follow the point. So 1234 with n 5 and p 2 is
  // padded to 01234 and written 012.34, p 0 writes no point, and a number too long for n loses its
  // leading digits.
  struct Case {
    uint32_t v;
    int n, p;
    const char* want;
  };
  for (Case c : {Case{1234, 5, 2, "012.34"}, Case{1234, 4, 0, "1234"}, Case{7, 3, 3, ".007"},
                 Case{123456789, 8, 0, "23456789"}}) {
    char out[16];
    // The filler shows whether the formatter writes beyond its last digit; callers must add any
    // terminator themselves.
    std::memset(out, '#', sizeof out);
    TnFormatDigits(out, c.v, c.n, c.p);
    const size_t len = std::strlen(c.want);
    EXPECT_EQ(std::string(out, len), c.want);
    EXPECT_EQ(out[len], '#');  // unterminated
  }
  // An even spread over 0 to 65535 would give about -0.000015 for 0x7FFF, so this holds the
  // mapping to an exact centre.
  EXPECT_DOUBLE_EQ(TnMapValue16(0x7FFF, -1, 1), 0.0);
  EXPECT_DOUBLE_EQ(TnMapValue16(65535, -1, 1), 1.0);
  EXPECT_DOUBLE_EQ(TnMapValue8(255, 2, 4), 4.0);
}

void expectMatrixNear(const ZeloMat4& a, const ZeloMat4& b) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5) << i;
}

// The reset camera sits at z = 1, hence the view's shift of -1. Its frustum has a half height
// equal to the near distance of 0.1, which is a 90 degree angle, and the scale of -1 flips y.
TEST(CameraMaths, ResetCameraAndProjections) {
  CameraSetup s;
  CameraReset(&s);
  const float a = 16.0f / 9.0f;
  expectMatrixNear(
      CameraProjection(s, a),
      MatrixMultiply(MatrixFrustum(-0.1f * a, 0.1f * a, -0.1f, 0.1f, 0.1f, 500), MatrixScale(1, -1, 1)));
  expectMatrixNear(CameraView(s), MatrixTranslation(0, 0, -1));
  s.astigmatism = 1;
  EXPECT_NEAR(CameraProjection(s, a).m[0],
              CameraProjection(CameraSetup{{0, 0, 1}, {}, 0, 0, 0, 0, 90, 0, 0, false}, a).m[0] * 2, 1e-4);
  // Clears the astigmatism before the ortho case, whose expected matrix has no aspect ratio in it.
  CameraReset(&s);
  s.ortho = true;
  s.offsetX = 0.5f;
  expectMatrixNear(CameraProjection(s, a),
                   MatrixMultiply(MatrixTranslation(0.5f, 0, 0), MatrixScale(1, -1, 1)));

  // Depth 0 at the near plane, 1 at the far one.
  ZeloMat4 f = MatrixFrustum(-1, 1, -1, 1, 0.1f, 500);
  // Depth on the view axis after the divide by w, with matrices stored by column. The range is 0
  // to 1, not -1 to 1.
  auto depth = [&](float z) { return (f.m[10] * z + f.m[14]) / (f.m[11] * z); };
  EXPECT_NEAR(depth(-0.1f), 0.0f, 1e-6);
  EXPECT_NEAR(depth(-500.0f), 1.0f, 1e-5);
  EXPECT_EQ(f.m[8], 0.0f);
  EXPECT_EQ(f.m[9], 0.0f);
  // The ortho of a centred pixel surface sends pixel (0, 0) to the centre.
  ZeloMat4 o = MatrixOrtho(-960, 960, 540, -540, 0, 1);
  EXPECT_NEAR(o.m[12], 0.0f, 1e-6);
  EXPECT_NEAR(o.m[13], 0.0f, 1e-6);
  EXPECT_LT(o.m[5], 0.0f);

  float m[16];
  MatrixSetIdentity(m);
  MatrixTranslateInPlace(m, 1, 2, 3);
  // The rotation acts before the translation already in the matrix, so m[12] stays 1; the other
  // way round the shift (1, 2) would turn to (-2, 1).
  MatrixRotateInPlace(m, 90, 0, 0, 2);  // axis not unit: normalised
  double p[3] = {1, 0, 0};
  ZeloMat4 t;
  std::memcpy(t.m, m, 64);
  EXPECT_NEAR(m[12], 1.0f, 1e-6);
  EXPECT_NEAR(m[1], 1.0f, 1e-6);  // x axis turned onto y
  MatrixTransformPoint(MatrixIdentity().m, p);
  EXPECT_DOUBLE_EQ(p[0], 1.0);
  ZeloMat4 q = QuaternionToMatrix(QuaternionFromEuler(0, 0, 90));
  // The sign is left open here, so this check does not fix the direction of the turn.
  EXPECT_NEAR(std::abs(q.m[1]), 1.0f, 1e-6);
}

}  // namespace
