/*
 * Tests surfaces whose pixels live in shared memory: their ids, lock counting, layouts and import
 * by file descriptor. Each surface carries a seed that rises by one with every successful
 * read-write unlock, which is how other holders, in this process or another, notice new pixels.
 * Import takes nothing on faith: the memory must be sealed against resizing and its header must
 * describe planes that fit.
 */
#include "platform/SharedSurface.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "testkit/TempDir.h"

using namespace zelo;

namespace {

SurfaceProperties bgra(std::uint32_t w, std::uint32_t h) {
  return SurfaceProperties::forPixelFormat(PixelFormat::BGRA32, w, h);
}

// A sealed shared-memory file holding the given bytes, as another process
// could hand us.
int sealedMemory(const void* bytes, std::size_t size, std::size_t total) {
  // Sealing has to be allowed at creation, or adding the seals below fails. The file is first set
  // to its full size, because afterwards it can neither shrink nor grow; bytes beyond those
  // written read as zero.
  const int fd = memfd_create("test-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(total)) != 0 ||
      pwrite(fd, bytes, size, 0) != ssize_t(size) || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
    return -1;
  return fd;
}

}  // namespace

TEST(SharedSurface, IdsAreNonZeroUniqueAndLookedUp) {
  std::set<std::uint32_t> ids;
  std::vector<SharedSurfaceRef> live;
  for (int i = 0; i < 20; ++i) {
    auto s = SharedSurface::create(bgra(16, 16));
    ASSERT_TRUE(s);
    EXPECT_NE(s->id(), 0u);
    ids.insert(s->id());
    live.push_back(s);
  }
  EXPECT_EQ(ids.size(), 20u);
  // Looking up a live id gives the same object, not a second one over the same memory.
  EXPECT_EQ(SharedSurface::lookup(live[3]->id()), live[3]);
  EXPECT_FALSE(SharedSurface::lookup(0));
  // The id and the live count are taken before the erase, which drops the last reference and so
  // ends the surface.
  const std::uint32_t gone = live[5]->id();
  const std::size_t count = SharedSurface::liveCount();
  live.erase(live.begin() + 5);
  EXPECT_FALSE(SharedSurface::lookup(gone));
  EXPECT_EQ(SharedSurface::liveCount(), count - 1);
}

TEST(SharedSurface, SeedCountsReadWriteUnlocks) {
  auto s = SharedSurface::create(bgra(32, 8));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->seed(), 0u);
  EXPECT_EQ(s->baseAddress(), nullptr) << "pixels only while locked";
  // A value the surface would not produce here, so that a refused unlock can be seen to leave it
  // untouched.
  std::uint32_t seed = 99;
  EXPECT_FALSE(s->unlock(LockMode::ReadWrite, &seed)) << "unlock without lock";
  EXPECT_EQ(seed, 99u);

  s->lock(LockMode::ReadOnly);
  EXPECT_NE(s->baseAddress(), nullptr);
  EXPECT_TRUE(s->unlock(LockMode::ReadOnly, &seed));
  EXPECT_EQ(seed, 0u);

  s->lock(LockMode::ReadWrite);
  s->lock(LockMode::ReadWrite);
  EXPECT_EQ(s->lockCount(), 2);
  EXPECT_FALSE(s->unlock(LockMode::ReadOnly)) << "no read-only lock held";
  EXPECT_TRUE(s->unlock(LockMode::ReadWrite, &seed));
  // The seed rises with each read-write unlock, not only with the last: 1 here with a lock still
  // held, then 2.
  EXPECT_EQ(seed, 1u);
  EXPECT_TRUE(s->unlock(LockMode::ReadWrite));
  EXPECT_EQ(s->seed(), 2u);
  EXPECT_EQ(s->lockCount(), 0);
}

TEST(SharedSurface, OwnerChosenLayout) {
  // A thumbnail read-back surface: 240 × 180, 4 bytes per element, 960 per row.
  SurfaceProperties p;
  p.width = 240;
  p.height = 180;
  p.bytesPerElement = 4;
  p.bytesPerRow = 960;
  p.pixelFormat = 80;  // a GPU format number, not a pixel-buffer format
  auto s = SharedSurface::create(p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bytesPerRow(), 960u);
  // 960 bytes × 180 rows = 172,800, with nothing added.
  EXPECT_EQ(s->allocSize(), 172800u);
  EXPECT_EQ(s->pixelFormat(), 80u);
  EXPECT_EQ(s->planeCount(), 1u);

  // Zero lets the surface choose the row length: 241 × 4 = 964, which becomes 1024.
  p.bytesPerRow = 0;
  p.width = 241;
  EXPECT_EQ(SharedSurface::create(p)->bytesPerRow(), 1024u) << "rounded up to 64 bytes";

  auto yuv =
      SharedSurface::create(SurfaceProperties::forPixelFormat(PixelFormat::YUV420BiPlanarVideo, 64, 32));
  ASSERT_TRUE(yuv);
  EXPECT_EQ(yuv->planeCount(), 2u);
  EXPECT_EQ(yuv->widthOfPlane(1), 32u);
  EXPECT_EQ(yuv->heightOfPlane(1), 16u);
  EXPECT_EQ(yuv->bytesPerElementOfPlane(1), 2u);
  EXPECT_EQ(yuv->bytesPerRowOfPlane(2), 0u);
  yuv->lock(LockMode::ReadOnly);
  // The chroma plane must start after the luma plane, at least 64 × 32 = 2048 bytes further on.
  EXPECT_GE(
      static_cast<std::uint8_t*>(yuv->baseAddressOfPlane(1)) - static_cast<std::uint8_t*>(yuv->baseAddress()),
      64 * 32);
  EXPECT_EQ(yuv->baseAddressOfPlane(2), nullptr);
  yuv->unlock(LockMode::ReadOnly);
}

TEST(SharedSurface, RefusesLayoutsThatDoNotFit) {
  SurfaceProperties p = bgra(100, 10);
  p.bytesPerRow = 399;  // one byte short of a row
  EXPECT_FALSE(SharedSurface::create(p));
  EXPECT_FALSE(SharedSurface::create(bgra(0, 10)));
  EXPECT_FALSE(SharedSurface::create(bgra(kMaxPixelDimension + 1, 10)));
  SurfaceProperties four = bgra(8, 8);
  // Four planes are one more than the largest pixel format here uses.
  four.planes.assign(4, SurfacePlaneSpec{8, 8, 1, 1, 0});
  EXPECT_FALSE(SharedSurface::create(four));
  SurfaceProperties noElement = bgra(8, 8);
  noElement.bytesPerElement = 0;
  EXPECT_FALSE(SharedSurface::create(noElement));
}

TEST(SharedSurface, ChildProcessMapsItByDescriptor) {
  auto s = SharedSurface::create(bgra(64, 4));
  ASSERT_TRUE(s);
  s->lock(LockMode::ReadWrite);
  // Fills the whole allocation, so the child can check both its first and its last byte.
  std::memset(s->baseAddress(), 0x5A, s->allocSize());
  s->unlock(LockMode::ReadWrite);
  ASSERT_EQ(s->seed(), 1u);

  // The child reports through its exit code, as a failed expectation there would not reach this
  // process: 10 for a failed import, 11 for wrong properties, 12 for pixels without a lock, 13 for
  // none under a lock, 14 for wrong bytes.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own mapping from the descriptor alone.
    auto theirs = SharedSurface::importFd(s->fd());
    int rc = 0;
    if (!theirs)
      rc = 10;
    else if (theirs->width() != 64 || theirs->height() != 4 || theirs->bytesPerRow() != 256 ||
             theirs->pixelFormat() != fourCC("BGRA") || theirs->seed() != 1)
      rc = 11;
    else if (theirs->baseAddress() != nullptr)
      rc = 12;
    if (rc == 0) {
      theirs->lock(LockMode::ReadWrite);
      auto* p = static_cast<std::uint8_t*>(theirs->baseAddress());
      if (p == static_cast<std::uint8_t*>(nullptr))
        rc = 13;
      else if (p[0] != 0x5A || p[theirs->allocSize() - 1] != 0x5A)
        rc = 14;
      else
        p[1] = 0xC3;
      theirs->unlock(LockMode::ReadWrite);
    }
    // Leaves at once, without running the parent's exit handlers or the remaining tests in the
    // child.
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(s->seed(), 2u) << "the child's write unlock is seen here";
  s->lock(LockMode::ReadOnly);
  EXPECT_EQ(static_cast<std::uint8_t*>(s->baseAddress())[1], 0xC3);
  s->unlock(LockMode::ReadOnly);
}

TEST(SharedSurface, ImportRefusesWhatIsNotASurface) {
  // An ordinary file: not sealed, so its size could change under us.
  testkit::TempDir dir;
  const std::string path = (dir / "plain").string();
  const int plain = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(ftruncate(plain, 8192), 0);
  EXPECT_FALSE(SharedSurface::importFd(plain));
  close(plain);
  EXPECT_FALSE(SharedSurface::importFd(-1));

  const std::uint8_t junk[64] = {1, 2, 3};
  // Sealed like a real surface, so only the missing header can be the reason for refusal.
  const int noHeader = sealedMemory(junk, sizeof junk, 8192);
  ASSERT_GE(noHeader, 0);
  EXPECT_FALSE(SharedSurface::importFd(noHeader));
  close(noHeader);

  // A well-formed header whose plane runs past the end of the memory.
  std::uint32_t h[34] = {};
  h[0] = fourCC("ZSRF");
  h[1] = 1;
  h[2] = 64;  // width
  h[3] = 64;  // height
  h[4] = fourCC("BGRA");
  h[5] = 1;     // planes
  h[8] = 4096;  // data bytes, low word
  h[10] = 64;   // plane width
  h[11] = 64;   // plane height
  h[12] = 4;    // bytes per element
  h[13] = 1;    // pixels per element
  h[14] = 256;  // bytes per row: 64 rows need 16384 bytes
  // The first 4096 bytes are for the header and the rest for pixels. The memory matches the 4096
  // data bytes the header claims, but the plane needs 256 × 64 = 16,384.
  const int overrun = sealedMemory(h, sizeof h, 4096 + 4096);
  ASSERT_GE(overrun, 0);
  EXPECT_FALSE(SharedSurface::importFd(overrun));
  // The same header with data to match is accepted.
  close(overrun);
  h[8] = 16384;
  const int good = sealedMemory(h, sizeof h, 4096 + 16384);
  ASSERT_GE(good, 0);
  auto s = SharedSurface::importFd(good);
  // The caller may close its descriptor once the import is done; the surface does not depend on
  // it.
  close(good);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width(), 64u);
  EXPECT_EQ(s->bytesPerRow(), 256u);
}
