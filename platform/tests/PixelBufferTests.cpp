/*
 * Tests pixel buffers and the pool that recycles them. A table of expected plane layouts at one
 * odd size is run twice, once in plain memory and once on a shared surface; the other tests cover
 * refusals, nested locks, buffers over a given surface or over the caller's memory, and reuse.
 * Pixel addresses exist only between a lock and its unlock, so tests that touch bytes lock first
 * and unlock with the same mode. The asserts guard later dereferences, since a refused creation
 * gives an empty reference.
 */
#include "platform/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace zelo;

namespace {

// Expected layout of one plane. Width and height count the plane's pixels, while the row holds
// elements: a row is elements times element size, rounded up to a multiple of 64. So 101 × 4 = 404
// becomes 448, 101 × 8 = 808 becomes 832, and 51 pairs × 4 = 204 become 256.
struct PlaneGeometry {
  std::uint32_t width, height, bytesPerElement, bytesPerRow;
};

// The planes stand in plane-index order, and their number is itself an expectation: it must equal
// planeCount(), and more than one means the format is planar.
struct FormatCase {
  PixelFormat format;
  std::vector<PlaneGeometry> planes;
};

// 101 × 51: odd both ways, so the chroma planes round up.
const FormatCase kFormatCases[] = {
    {PixelFormat::ARGB32, {{101, 51, 4, 448}}},
    {PixelFormat::BGRA32, {{101, 51, 4, 448}}},
    {PixelFormat::RGBA32, {{101, 51, 4, 448}}},
    {PixelFormat::ARGB64, {{101, 51, 8, 832}}},
    {PixelFormat::RGBA64, {{101, 51, 8, 832}}},
    {PixelFormat::UYVY422, {{101, 51, 4, 256}}},  // 51 pairs of 4 bytes
    {PixelFormat::YUYV422, {{101, 51, 4, 256}}},
    {PixelFormat::YUV420Planar, {{101, 51, 1, 128}, {51, 26, 1, 64}, {51, 26, 1, 64}}},
    {PixelFormat::YUV420BiPlanarVideo, {{101, 51, 1, 128}, {51, 26, 2, 128}}},
    {PixelFormat::YUV420BiPlanarFull, {{101, 51, 1, 128}, {51, 26, 2, 128}}},
    {PixelFormat::YUV420Alpha8, {{101, 51, 1, 128}, {51, 26, 2, 128}, {101, 51, 1, 128}}},
    {PixelFormat::YUV444Alpha16, {{101, 51, 2, 256}, {101, 51, 4, 448}, {101, 51, 2, 256}}},
};

// Fills every plane completely with its own byte, then checks none was
// overwritten by another: planes are disjoint and as large as they claim.
void expectDisjointPlanes(PixelBuffer& b) {
  // The caller must hold a read-write lock. Plane i gets the byte 0x10 + i, so three planes hold
  // 0x10, 0x11 and 0x12, row padding included.
  for (std::uint32_t i = 0; i < b.planeCount(); ++i) {
    auto* p = static_cast<std::uint8_t*>(b.baseAddressOfPlane(i));
    for (std::uint32_t y = 0; y < b.heightOfPlane(i); ++y)
      std::memset(p + std::size_t(y) * b.bytesPerRowOfPlane(i), 0x10 + i, b.bytesPerRowOfPlane(i));
  }
  // Checking starts only after the last plane is filled. Checking plane 0 right after its own fill
  // would miss a plane 1 that begins inside it.
  for (std::uint32_t i = 0; i < b.planeCount(); ++i) {
    auto* p = static_cast<const std::uint8_t*>(b.baseAddressOfPlane(i));
    const std::size_t bytes = std::size_t(b.bytesPerRowOfPlane(i)) * b.heightOfPlane(i);
    // Wrong bytes are counted first, so a bad plane gives one failure instead of one for each
    // byte.
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < bytes; ++k) wrong += p[k] != 0x10 + i;
    EXPECT_EQ(wrong, 0u) << "plane " << i;
  }
}

}  // namespace

TEST(PixelBuffer, PlaneGeometryOfEveryFormat) {
  for (const bool surfaceBacked : {false, true}) {
    for (const auto& c : kFormatCases) {
      const std::string name = pixelFormatName(static_cast<std::uint32_t>(c.format)) +
                               (surfaceBacked ? " on a surface" : " in memory");
      // Names the format and backing in each failure below, those inside expectDisjointPlanes
      // included, until this pass of the loop ends.
      SCOPED_TRACE(name);
      auto b = PixelBuffer::create(c.format, 101, 51, {.surfaceBacked = surfaceBacked});
      ASSERT_TRUE(b);
      EXPECT_EQ(b->format(), c.format);
      EXPECT_EQ(b->width(), 101u);
      EXPECT_EQ(b->height(), 51u);
      // Must be an assert: the loop below indexes c.planes with the buffer's own plane count.
      ASSERT_EQ(b->planeCount(), c.planes.size());
      EXPECT_EQ(b->isPlanar(), c.planes.size() > 1);
      EXPECT_EQ(isPlanar(c.format), c.planes.size() > 1);
      EXPECT_EQ(bool(b->surface()), surfaceBacked);
      // Read-write, because expectDisjointPlanes writes to the planes.
      ASSERT_TRUE(b->lock(LockMode::ReadWrite));
      for (std::uint32_t i = 0; i < b->planeCount(); ++i) {
        EXPECT_EQ(b->widthOfPlane(i), c.planes[i].width) << "plane " << i;
        EXPECT_EQ(b->heightOfPlane(i), c.planes[i].height) << "plane " << i;
        EXPECT_EQ(b->bytesPerElementOfPlane(i), c.planes[i].bytesPerElement) << "plane " << i;
        EXPECT_EQ(b->bytesPerRowOfPlane(i), c.planes[i].bytesPerRow) << "plane " << i;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->baseAddressOfPlane(i)) % kRowAlignmentBytes, 0u);
      }
      // No listed format has more than three planes, so index 3 is past the end for each of them
      // and must answer zero.
      EXPECT_EQ(b->widthOfPlane(3), 0u);
      // Asked while locked, so the null comes from the index and not from a missing lock.
      EXPECT_EQ(b->baseAddressOfPlane(b->planeCount()), nullptr);
      expectDisjointPlanes(*b);
      EXPECT_TRUE(b->unlock(LockMode::ReadWrite));
    }
  }
}

TEST(PixelBuffer, NewBuffersAreZeroed) {
  auto b = PixelBuffer::create(PixelFormat::BGRA32, 128, 128);
  ASSERT_TRUE(b && b->lock(LockMode::ReadOnly));
  auto* p = static_cast<const std::uint8_t*>(b->baseAddress());
  std::size_t nonZero = 0;
  // The scan takes whole rows, so any padding would have to be zero too.
  for (std::size_t k = 0; k < std::size_t(b->bytesPerRow()) * b->height(); ++k) nonZero += p[k] != 0;
  EXPECT_EQ(nonZero, 0u);
  b->unlock(LockMode::ReadOnly);
}

TEST(PixelBuffer, RefusesBadFormatsAndSizes) {
  EXPECT_FALSE(PixelBuffer::create(PixelFormat::Unknown, 16, 16));
  EXPECT_FALSE(PixelBuffer::create(static_cast<PixelFormat>(fourCC("v210")), 16, 16));
  EXPECT_FALSE(PixelBuffer::create(PixelFormat::BGRA32, 0, 16));
  EXPECT_FALSE(PixelBuffer::create(PixelFormat::BGRA32, 16, 0));
  // One past the limit, the smallest width that is too large.
  EXPECT_FALSE(PixelBuffer::create(PixelFormat::BGRA32, kMaxPixelDimension + 1, 16));
  // The pool refuses the format when it is created, before any buffer is asked for.
  EXPECT_FALSE(PixelBufferPool::create(PixelFormat::Unknown, 16, 16));
  EXPECT_EQ(pixelFormatFromCode(fourCC("2vuy")), PixelFormat::UYVY422);
  EXPECT_EQ(pixelFormatFromCode(80), PixelFormat::Unknown);
  EXPECT_EQ(pixelFormatName(fourCC("BGRA")), "BGRA");
  // A code that does not read as four characters is named by its decimal number.
  EXPECT_EQ(pixelFormatName(32), "32");
}

// The lock count goes 0, 1, 2 with the two locks, then 1 and 0 with the matching unlocks; the
// refused unlocks leave it alone.
TEST(PixelBuffer, PixelsOnlyWhileLockedAndLocksNest) {
  auto b = PixelBuffer::create(PixelFormat::UYVY422, 64, 8);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->baseAddress(), nullptr);
  EXPECT_FALSE(b->unlock(LockMode::ReadOnly)) << "unlock without lock";
  b->lock(LockMode::ReadOnly);
  b->lock(LockMode::ReadWrite);
  EXPECT_EQ(b->lockCount(), 2);
  EXPECT_TRUE(b->unlock(LockMode::ReadOnly));
  // One lock is still held here, but it is the read-write one: locks are counted by mode, and an
  // unlock must match.
  EXPECT_FALSE(b->unlock(LockMode::ReadOnly)) << "only one read-only lock was taken";
  EXPECT_NE(b->baseAddress(), nullptr);
  EXPECT_TRUE(b->unlock(LockMode::ReadWrite));
  EXPECT_EQ(b->lockCount(), 0);
  EXPECT_EQ(b->baseAddress(), nullptr);
}

TEST(PixelBuffer, SurfaceBackedBufferSharesItsSurface) {
  auto b = PixelBuffer::create(PixelFormat::BGRA32, 64, 36, {.surfaceBacked = true});
  ASSERT_TRUE(b && b->surface());
  const auto& s = b->surface();
  EXPECT_EQ(s->pixelFormat(), fourCC("BGRA"));
  EXPECT_EQ(s->width(), 64u);
  EXPECT_EQ(s->bytesPerRow(), b->bytesPerRow());
  const std::uint32_t seed0 = s->seed();
  b->lock(LockMode::ReadOnly);
  b->unlock(LockMode::ReadOnly);
  // A read-only lock and unlock must not look like a change to those who watch the seed.
  EXPECT_EQ(s->seed(), seed0);
  b->lock(LockMode::ReadWrite);
  static_cast<std::uint8_t*>(b->baseAddress())[5] = 0xAB;
  b->unlock(LockMode::ReadWrite);
  EXPECT_EQ(s->seed(), seed0 + 1);
  // Read through the surface's own lock, after the buffer has let go. Byte 5 is the second byte of
  // the second pixel, and finding it here shows that both use the same memory.
  s->lock(LockMode::ReadOnly);
  EXPECT_EQ(static_cast<std::uint8_t*>(s->baseAddress())[5], 0xAB);
  s->unlock(LockMode::ReadOnly);
}

TEST(PixelBuffer, OverAnExistingSurface) {
  auto yuv = SharedSurface::create(SurfaceProperties::forPixelFormat(PixelFormat::YUV420Alpha8, 40, 20));
  ASSERT_TRUE(yuv);
  auto b = PixelBuffer::createWithSurface(yuv);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->format(), PixelFormat::YUV420Alpha8);
  EXPECT_EQ(b->planeCount(), 3u);
  EXPECT_EQ(b->widthOfPlane(1), 20u);

  // A 2vuy surface laid out by its owner with tight rows keeps its rows.
  SurfaceProperties tight;
  // Two pixels share one 4-byte element, so 1920 pixels are 960 elements, or 3840 bytes a row.
  tight.width = 1920;
  tight.height = 4;
  tight.bytesPerElement = 4;
  tight.pixelsPerElement = 2;
  tight.bytesPerRow = 1920 * 2;
  tight.pixelFormat = fourCC("2vuy");
  auto t = PixelBuffer::createWithSurface(SharedSurface::create(tight));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->bytesPerRow(), 3840u);

  // GPU format numbers and mismatched plane counts are not pixel buffers.
  SurfaceProperties gpu;
  gpu.width = gpu.height = 16;
  gpu.pixelFormat = 80;
  EXPECT_FALSE(PixelBuffer::createWithSurface(SharedSurface::create(gpu)));
  SurfaceProperties onePlane = SurfaceProperties::forPixelFormat(PixelFormat::BGRA32, 16, 16);
  // Only the code changes; the layout still describes the single BGRA plane.
  onePlane.pixelFormat = fourCC("y420");
  EXPECT_FALSE(PixelBuffer::createWithSurface(SharedSurface::create(onePlane)));
  EXPECT_FALSE(PixelBuffer::createWithSurface(nullptr));
}

TEST(PixelBuffer, WrapsCallerMemoryAndReleasesItOnce) {
  // An image-sequence frame: tight rows, no padding.
  std::vector<std::uint8_t> pixels(32 * 4 * 8, 0x7F);
  // Counts the release calls. The callbacks hold it by reference, so it must outlive the wrapped
  // buffer.
  int released = 0;
  {
    auto b = PixelBuffer::wrap(PixelFormat::ARGB32, 32, 8, 32 * 4, pixels.data(), [&] { ++released; });
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bytesPerRow(), 128u);
    b->lock(LockMode::ReadOnly);
    EXPECT_EQ(b->baseAddress(), pixels.data());
    b->unlock(LockMode::ReadOnly);
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);

  // Refused memory is released at once.
  EXPECT_FALSE(PixelBuffer::wrap(PixelFormat::ARGB32, 32, 8, 32 * 4 - 1, pixels.data(), [&] { ++released; }));
  EXPECT_FALSE(PixelBuffer::wrap(PixelFormat::ARGB32, 32, 8, 128, nullptr, [&] { ++released; }));
  // One release from the buffer destroyed above and one from each of the two refusals, for the
  // short row and for the null address.
  EXPECT_EQ(released, 3);

  // The chroma plane has 8 rows of 8 Cb/Cr pairs, 16 bytes each. Both vectors are declared before
  // the buffer and so are destroyed after it, which matters as no release callback is given.
  std::vector<std::uint8_t> y(16 * 16), cbcr(16 * 8);
  const WrappedPlane nv12[] = {{y.data(), 16}, {cbcr.data(), 16}};
  auto b = PixelBuffer::wrap(PixelFormat::YUV420BiPlanarVideo, 16, 16, nv12, nullptr);
  ASSERT_TRUE(b);
  b->lock(LockMode::ReadOnly);
  EXPECT_EQ(b->baseAddressOfPlane(1), cbcr.data());
  b->unlock(LockMode::ReadOnly);
  EXPECT_FALSE(PixelBuffer::wrap(PixelFormat::YUV420BiPlanarVideo, 16, 16,
                                 std::span<const WrappedPlane>(nv12, 1), nullptr));
}

TEST(PixelBufferPool, RecyclesBuffersUpToItsIdleLimit) {
  auto pool = PixelBufferPool::create(PixelFormat::BGRA32, 64, 64, {}, 2);
  ASSERT_TRUE(pool);
  // Kept only to compare addresses; the buffer itself goes back to the pool when the inner scope
  // ends.
  const PixelBuffer* first;
  {
    auto a = pool->makeBuffer();
    first = a.get();
    ASSERT_TRUE(a);
  }
  EXPECT_EQ(pool->idleCount(), 1u);
  auto again = pool->makeBuffer();
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(pool->idleCount(), 0u);

  std::vector<PixelBufferRef> many;
  for (int i = 0; i < 5; ++i) many.push_back(pool->makeBuffer());
  many.clear();
  // All five come back at once, but the pool was made with an idle limit of 2 and keeps no more.
  EXPECT_EQ(pool->idleCount(), 2u);
  pool->flush();
  EXPECT_EQ(pool->idleCount(), 0u);

  // Buffers may outlive their pool.
  pool.reset();
  // The order is the point: this buffer is released when its pool is already gone.
  again.reset();
}

TEST(PixelBufferPool, ABufferReturnedLockedComesBackUnlocked) {
  auto pool = PixelBufferPool::create(PixelFormat::BGRA32, 32, 32, {.surfaceBacked = true}, 1);
  ASSERT_TRUE(pool);
  // Holding the surface separately lets its lock count be read after the buffer has gone back.
  SharedSurfaceRef surface;
  {
    auto b = pool->makeBuffer();
    ASSERT_TRUE(b && b->surface());
    surface = b->surface();
    b->lock(LockMode::ReadWrite);
  }
  EXPECT_EQ(surface->lockCount(), 0) << "the forgotten lock was given back to the surface";
  auto b = pool->makeBuffer();
  // The same surface shows that the buffer was recycled. A new buffer would pass the two checks
  // below without proving anything.
  EXPECT_EQ(b->surface(), surface);
  EXPECT_EQ(b->lockCount(), 0);
  EXPECT_EQ(b->baseAddress(), nullptr);
}
