// The layer media decks on the headless GPU: frames blended and wrapped
// without copies, Hap frames unpacked, mask images uploaded, and a layer
// whose control record names a still drawing it through a real deck.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/HostTime.h"
#include "media/HapFrameBuffer.h"
#include "media/MaskTexture.h"
#include "media/MediaServices.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "media/TnMediaItem.h"
#include "media/ZeloPixelBuffer.h"
#include "media/tests/MediaTestLibrary.h"
#include "media/tests/SequenceTestImages.h"
#include "render/RenderMediaServices.h"
#include "render/gpu/HapImage.h"
#include "render/scene/TnLayer.h"
#include "render/tests/SceneTestSupport.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;
using namespace zelo::media;
using decktest::TestLibrary;

class MediaDeck : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    InstallRenderMediaServices();
  }
  void TearDown() override { SetMediaDeckServices({}); }

  // The image's pixels in working space, 0..w x 0..h, bottom row first.
  std::vector<uint8_t> render(const ifx::Image& image, int w, int h) {
    rendertest::TestImage target(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    gpu::CommandBufferPtr cb = ZeloMetalDevice->newCommandQueue()->commandBuffer();
    ZeloMTLImage::renderCIImage(&target.image, image, cb, 0, 0, w, h);
    cb->commit();
    cb->waitUntilCompleted();
    return rendertest::readBack(target.image.texture);
  }
};

PixelBufferRef SolidBuffer(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
  PixelBufferRef buffer = PixelBuffer::create(PixelFormat::BGRA32, w, h);
  buffer->lock(LockMode::ReadWrite);
  auto* p = static_cast<uint8_t*>(buffer->baseAddress());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = p + y * buffer->bytesPerRow() + x * 4;
      px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
    }
  buffer->unlock(LockMode::ReadWrite);
  return buffer;
}

// A deck with a movie open whose player is a record without its thread:
// the test puts the frames into its frame map.
struct MovieDeck {
  TestLibrary lib;
  TnMediaItem deck;
  qt_player* p = nullptr;
  static constexpr int64_t kPeriod = 40'000'000;
  MovieDeck() {
    lib.add(0x0101, kTypeMovie, 0, "/movie.mov");
    deck.RegisterHandle();
    p = MakePlayerRecord(deck.handle(), 64, 64);
    MediaSelection sel;
    sel.fileNumber = 0x0101;
    EXPECT_TRUE(deck.OpenMedia(sel, {}, 0));
    PlayerHandle* h = deck.handle();
    h->open.store(1);
    h->frameState.store(2);
    h->frameWidth.store(8);
    h->frameHeight.store(8);
    p->state.store(kStatePlaying);
    PlayerPositionState& t = p->timing;
    t.frameCount = 20;
    t.framePeriod = kPeriod;
    t.outIndex = 19;
    t.stopped.store(1);
  }
  void put(int n, PixelBufferRef buffer) {
    PutPlayerFrame(deck.handle(), PlayerFrame{std::move(buffer), nullptr}, 0, n * kPeriod, n);
  }
};

TEST_F(MediaDeck, BlendModesWeighConsecutiveFrames) {
  MovieDeck m;
  PixelBufferRef ten = SolidBuffer(8, 8, 0, 0, 200);     // red
  PixelBufferRef eleven = SolidBuffer(8, 8, 200, 0, 0);  // blue
  void* tenPixels = nullptr;
  ten->lock(LockMode::ReadOnly);
  tenPixels = ten->baseAddress();
  ten->unlock(LockMode::ReadOnly);
  m.put(10, ten);
  m.put(11, eleven);
  m.p->timing.position.store(MovieDeck::kPeriod * 43 / 4);  // 10.75 periods

  m.deck.SetOption(3, 254);  // record byte 22: blend by the lookup fraction
  ASSERT_TRUE(m.deck.UpdateFrameImages());
  EXPECT_FALSE(m.deck.pending);
  // The frame became an image over the buffer's own memory.
  FrameEntry* entry = m.p->frames.map.at(10).get();
  ASSERT_TRUE(entry->image);
  const auto* wrapper = static_cast<const ZeloPixelBuffer*>(entry->image.get());
  const ifx::Image wrapped = *static_cast<const ifx::Image*>(wrapper->image().get());
  EXPECT_EQ(wrapped.node()->kind, ifx::ImageNode::Kind::Memory);
  EXPECT_EQ(wrapped.node()->data, tenPixels);
  EXPECT_FALSE(entry->pixelBuffer);

  ifx::Image out = m.deck.GetOutputImage(true, true);
  ASSERT_TRUE(out);
  auto px = render(out, 8, 8);
  rendertest::Bgra p = rendertest::pixel(px, 8, 4, 4);
  EXPECT_NEAR(p[2], 50, 3);   // 25 % of frame 10
  EXPECT_NEAR(p[0], 150, 3);  // 75 % of frame 11

  m.deck.SetOption(3, 0);  // never blends: the next frame alone
  px = render(m.deck.GetOutputImage(true, true), 8, 8);
  p = rendertest::pixel(px, 8, 4, 4);
  EXPECT_LE(p[2], 2);
  EXPECT_NEAR(p[0], 200, 2);
  EXPECT_TRUE(m.deck.FrameImage(1));
}

TEST_F(MediaDeck, CropRectanglesOfTheHandleApply) {
  MovieDeck m;
  m.put(0, SolidBuffer(8, 8, 10, 20, 30));
  m.deck.handle()->cropEnabled.store(1);
  const double crop[4] = {0.25, 0, 0.5, 1};
  std::copy(crop, crop + 4, m.deck.handle()->activeRect);
  m.p->timing.position.store(0);
  ASSERT_TRUE(m.deck.UpdateFrameImages());
  const ifx::Image out = m.deck.GetOutputImage(true, true);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.extent(), (ifx::Rect{2, 0, 4, 8}));
}

TEST_F(MediaDeck, DeepColourFramesAreShown) {
  MovieDeck m;
  PixelBufferRef deep = PixelBuffer::create(PixelFormat::RGBA64, 4, 4);
  ASSERT_TRUE(deep);
  deep->lock(LockMode::ReadWrite);
  for (uint32_t y = 0; y < 4; ++y) {
    auto* row = reinterpret_cast<uint8_t*>(deep->baseAddress()) + y * deep->bytesPerRow();
    const uint16_t rgba[4] = {0xFFFF, 0x8080, 0x0000, 0xFFFF};
    for (uint32_t x = 0; x < 4; ++x) std::memcpy(row + x * 8, rgba, 8);
  }
  deep->unlock(LockMode::ReadWrite);
  m.put(0, deep);
  m.p->timing.position.store(0);
  ASSERT_TRUE(m.deck.UpdateFrameImages());
  const ifx::Image out = m.deck.GetOutputImage(true, true);
  ASSERT_TRUE(out);
  const auto px = render(out, 4, 4);
  const rendertest::Bgra p = rendertest::pixel(px, 4, 1, 1);
  EXPECT_GE(p[2], 250);
  EXPECT_NEAR(p[1], 128, 2);
  EXPECT_LE(p[0], 2);
}

// ---- Hap ----

uint32_t Code(const char* s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// An 8 x 8 'Hap1' frame of one colour: DXT1 blocks of colour 0 only.
std::shared_ptr<HapFrameBuffer> SolidHap1(uint16_t rgb565) {
  auto hap = HapFrameBuffer::initWithHapType(Code("Hap1"), 8, 8);
  if (!hap) return nullptr;
  HapFrameBuffer::Plane* plane = hap->bufferAtIndex(0);
  for (uint32_t at = 0; at + 8 <= plane->length; at += 8) {
    uint8_t block[8] = {
        uint8_t(rgb565), uint8_t(rgb565 >> 8), uint8_t(rgb565), uint8_t(rgb565 >> 8), 0, 0, 0, 0};
    std::memcpy(plane->buffer + at, block, 8);
  }
  return hap;
}

TEST_F(MediaDeck, HapFramesBecomeImagesOfTheirFinalTexture) {
  auto hap = SolidHap1(0xF800);  // pure red
  ASSERT_TRUE(hap);
  std::unique_ptr<gpu::GLDevice> context = ZeloMetalDevice->createSharedContext();
  ASSERT_TRUE(context);
  ASSERT_TRUE(context->makeCurrent());
  hap->updateTextures();
  ASSERT_TRUE(hap->colourTexture());

  const ifx::Image image = HapToCIImage(hap.get(), nullptr);
  ASSERT_TRUE(image);
  ASSERT_TRUE(hap->finalTexture());
  const gpu::TexturePtr final = hap->finalTexture();
  const auto px = rendertest::readBack(final);
  const rendertest::Bgra p = rendertest::pixel(px, 8, 3, 3);
  EXPECT_GE(p[2], 250);
  EXPECT_LE(p[1], 4);
  EXPECT_EQ(p[3], 255);
  EXPECT_TRUE(HapToCIImage(hap.get(), nullptr));
  EXPECT_EQ(hap->finalTexture(), final);  // reused for the next frame
  hap.reset();                            // its plane textures go with the context current
  context->doneCurrent();

  auto bare = HapFrameBuffer::initWithHapType(Code("HapY"), 8, 8);
  ASSERT_TRUE(bare);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(HapToCIImage(bare.get(), nullptr));  // its planes were never uploaded
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("HapToCIImage: Hap type 'HapY' needs colourTexture\n"), std::string::npos) << log;
  EXPECT_EQ(HapShaderIndex(Code("Hap7")), -1);
  EXPECT_EQ(HapShaderIndex(Code("HapM")), 19);
}

// ---- Masks ----

TEST_F(MediaDeck, MaskImagesHoldTheirProfiles) {
  MaskTexture::clearMaskList();
  TestLibrary lib;
  auto mask = LookupMediaMask("0.0", 0);
  ASSERT_TRUE(mask);
  ASSERT_TRUE(mask->valid());
  auto x = std::static_pointer_cast<ZeloMTLImageWrapper>(mask->mtl_texture_x());
  auto y = std::static_pointer_cast<ZeloMTLImageWrapper>(mask->mtl_texture_y());
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->mtlImage()->label, "MaskTexture");
  const auto px = rendertest::readBack(x->mtlImage()->texture);
  ASSERT_EQ(px.size(), mask->xProfile().size() * 4);
  EXPECT_EQ(std::memcmp(px.data(), mask->xProfile().data(), px.size()), 0);
  const auto py = rendertest::readBack(y->mtlImage()->texture);
  ASSERT_EQ(py.size(), mask->yProfile().size() * 4);
  EXPECT_EQ(std::memcmp(py.data(), mask->yProfile().data(), py.size()), 0);
  MaskTexture::clearMaskList();
}

// ---- A layer and its real decks ----

TEST_F(MediaDeck, AControlRecordNamingAStillDrawsIt) {
  scenetest::ScenePrefs prefs{1};
  testkit::TempDir dir;
  mediatest::writePng(dir / "001.png", 16, 16, false, 200, 40, 20, 255);
  TestLibrary lib;
  lib.add(0x0101, kTypeStill, 0, (dir / "001.png").string(), "001.png");

  TnLayer layer;
  layer.Setup(0);
  ASSERT_TRUE(layer.Deck(0)->handle()->player.load());
  uint8_t r[kLayerRecordBytes] = {};
  scenetest::NeutralColour(r);
  r[11] = 1;
  r[12] = 1;
  zelo::gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  bool drawn = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<uint8_t> px;
  while (!drawn && std::chrono::steady_clock::now() < until) {
    layer.ProcessMediaSelection(r, HostTimeNs());
    layer.ProcessControlRecord(r);
    zelo::gpu::CommandBufferPtr cb = ZeloNewCommandBuffer(queue, "test");
    layer.UpdateMedia(nullptr, cb);
    cb->commit();
    cb->waitUntilCompleted();
    if (layer.currentDeck == 1 && layer.CurrentDeck()->HasFrame() && layer.frameBufferA.image &&
        layer.frameBufferA.image->width == 16) {
      px = rendertest::readBack(layer.frameBufferA.image->texture);
      drawn = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(drawn) << "the still never reached the layer";
  EXPECT_EQ(layer.CurrentDeck()->mediaKind, static_cast<int>(kTypeStill));
  const rendertest::Bgra p = rendertest::pixel(px, 16, 8, 8);
  EXPECT_NEAR(p[2], 200, 3);
  EXPECT_NEAR(p[1], 40, 3);
  EXPECT_NEAR(p[0], 20, 3);
  layer.CurrentDeck()->Close();
}

}  // namespace
