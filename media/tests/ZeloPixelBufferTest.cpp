/*
 * Checks which references a ZeloPixelBuffer wrapper owns and gives back when it is destroyed. Weak
 * pointers and use counts watch the pixel buffers and surfaces, while a fixture replaces the
 * live-input release call with one that records its arguments. The recorder is global, so the
 * fixture clears its list and installs it before each test and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/HapFrameBuffer.h"
#include "media/ZeloPixelBuffer.h"

using namespace zelo;
using namespace zelo::media;

namespace {

std::vector<std::pair<void*, std::string>> gReleased;
void recordRelease(SyphonImageWrapper* frame, const char* label) {
  gReleased.emplace_back(frame, label);
}

class MediaPixelBufferWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    gReleased.clear();
    SetLiveInputBufferRelease(recordRelease);
  }
  void TearDown() override { SetLiveInputBufferRelease(nullptr); }
};

TEST_F(MediaPixelBufferWrap, HoldsItsPixelBufferAcrossResets) {
  std::weak_ptr<PixelBuffer> watch;
  {
    auto wrapper = ZeloPixelBuffer::withBuf(PixelBuffer::create(PixelFormat::BGRA32, 8, 8), 1000, 7);
    ASSERT_TRUE(wrapper->pix());
    watch = wrapper->pix();
    EXPECT_EQ(wrapper->time(), 1000u);
    EXPECT_EQ(wrapper->playhead(), 7u);
    EXPECT_FALSE(wrapper->doubleRetain());
    // Setting the buffer it already holds, as its only owner, keeps it.
    wrapper->setPix(wrapper->pix());
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(watch.use_count(), 1);
    // Double retain makes the wrapper hold a second reference to the same buffer, and setting that
    // buffer again keeps the count at 2. Both references must go with the wrapper.
    wrapper->setDoubleRetain(true);
    EXPECT_EQ(watch.use_count(), 2);
    wrapper->setPix(wrapper->pix());
    EXPECT_EQ(watch.use_count(), 2);
  }
  EXPECT_TRUE(watch.expired());
}

TEST_F(MediaPixelBufferWrap, ReleasesOnlyWhatItTookOver) {
  auto hap = HapFrameBuffer::initWithHapType(kHapCodecRGB, 16, 16);
  auto surface = SharedSurface::create(SurfaceProperties::forPixelFormat(PixelFormat::BGRA32, 8, 8));
  ASSERT_TRUE(surface);
  std::weak_ptr<SharedSurface> surfaceWatch = surface;
  {
    // The wrapper gets a bare pointer and no share in the ownership, so hap must outlive it.
    auto wrapper = ZeloPixelBuffer::withHap(hap.get(), 42);
    EXPECT_EQ(wrapper->hap(), hap.get());
    EXPECT_FALSE(wrapper->pix());
  }
  EXPECT_EQ(hap.use_count(), 1);  // the player's buffer is untouched
  EXPECT_TRUE(gReleased.empty());

  {
    // Moving the surface in leaves the wrapper with the only reference, so the weak pointer
    // follows the wrapper's lifetime.
    auto wrapper = ZeloPixelBuffer::withIOSurface(std::move(surface), 5, 6);
    EXPECT_FALSE(surfaceWatch.expired());
  }
  EXPECT_TRUE(surfaceWatch.expired());  // its reference was taken over and given back
  EXPECT_TRUE(gReleased.empty());       // no live-input frame, no call to the live inputs

  // An invented address that must never be dereferenced; the recorder only stores it.
  auto* liveFrame = reinterpret_cast<SyphonImageWrapper*>(uintptr_t(0x1234));
  {
    auto wrapper = ZeloPixelBuffer::withBuf(nullptr, 0, 0);
    wrapper->setSyphonWrap(liveFrame);
  }
  ASSERT_EQ(gReleased.size(), 1u);
  EXPECT_EQ(gReleased[0].first, static_cast<void*>(liveFrame));
  EXPECT_EQ(gReleased[0].second, "ZeloPixelBuffer dealloc");
}

}  // namespace
