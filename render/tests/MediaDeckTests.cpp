// The layer media decks on the headless GPU: frames blended and wrapped
// without copies, Hap frames unpacked, mask images uploaded, and a layer
// whose control record names a still drawing it through a real deck.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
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

// Gives the decks the real render services on the headless GPU, so their frames become images that
// can be drawn and read back.
class MediaDeck : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    InstallRenderMediaServices();
  }
  // The services are global, and a test may have replaced them with its own. Clearing them keeps a
  // replacement from being called after the locals it captured are gone.
  void TearDown() override { SetMediaDeckServices({}); }

  // The image's pixels in working space, 0..w x 0..h, bottom row first.
  std::vector<uint8_t> render(const ifx::Image& image, int w, int h) {
    rendertest::TestImage target(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    gpu::CommandBufferPtr cb = ZeloMetalDevice->newCommandQueue()->commandBuffer();
    ZeloMTLImage::renderCIImage(&target.image, image, cb, 0, 0, w, h);
    cb->commit();
    // The pixels are read on the CPU, so the GPU has to be finished first.
    cb->waitUntilCompleted();
    return rendertest::readBack(target.image.texture);
  }
};

// The colour arguments are in memory order, blue first: (0, 0, 200) is red. Rows are stepped by
// bytesPerRow, which may be more than w * 4, and the memory is written only between lock and
// unlock.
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
  // lib is declared before deck, so the file table exists when the deck opens 0x0101 and is still
  // there when the deck is destroyed.
  TestLibrary lib;
  TnMediaItem deck;
  qt_player* p = nullptr;
  // Nanoseconds: 40 ms a frame, or 25 frames a second. Tests set the position in the same unit.
  static constexpr int64_t kPeriod = 40'000'000;
  MovieDeck() {
    lib.add(0x0101, kTypeMovie, 0, "/movie.mov");
    // The handle is registered before the player record is made for it and before the movie opens.
    deck.RegisterHandle();
    p = MakePlayerRecord(deck.handle(), 64, 64);
    MediaSelection sel;
    sel.fileNumber = 0x0101;
    // EXPECT rather than ASSERT: a fatal assertion returns from the function, which gtest does not
    // allow in a constructor.
    EXPECT_TRUE(deck.OpenMedia(sel, {}, 0));
    PlayerHandle* h = deck.handle();
    // From here on the test writes the state itself, since no player thread is there to do it: an
    // open movie of 8 x 8 frames, playing, with 20 frames of which 19 is the last. Tests with
    // frames of another size may store their own.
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
    // Frame n is stamped n * 40 ms and found under key n in frames.map. The buffer is moved in, so
    // a test that wants to compare it later must pass a copy of its reference.
    PutPlayerFrame(deck.handle(), PlayerFrame{std::move(buffer), nullptr}, 0, n * kPeriod, n);
  }
};

TEST_F(MediaDeck, BlendModesWeighConsecutiveFrames) {
  MovieDeck m;
  PixelBufferRef ten = SolidBuffer(8, 8, 0, 0, 200);     // red
  PixelBufferRef eleven = SolidBuffer(8, 8, 200, 0, 0);  // blue
  void* tenPixels = nullptr;
  ten->lock(LockMode::ReadOnly);
  // Only the address is kept, to be compared with the image's data pointer further down. It is not
  // read through after the unlock.
  tenPixels = ten->baseAddress();
  ten->unlock(LockMode::ReadOnly);
  m.put(10, ten);
  m.put(11, eleven);
  // 43 / 4 periods are 430 ms, three quarters of the way from frame 10 to frame 11.
  m.p->timing.position.store(MovieDeck::kPeriod * 43 / 4);  // 10.75 periods

  m.deck.SetOption(3, 254);  // record byte 22: blend by the lookup fraction
  ASSERT_TRUE(m.deck.UpdateFrameImages());
  EXPECT_FALSE(m.deck.pending);
  // The frame became an image over the buffer's own memory.
  FrameEntry* entry = m.p->frames.map.at(10).get();
  ASSERT_TRUE(entry->image);
  // The entry holds its image without a type. The casts are valid only because the render services
  // put a ZeloPixelBuffer there, which in turn holds an ifx::Image.
  const auto* wrapper = static_cast<const ZeloPixelBuffer*>(entry->image.get());
  const ifx::Image wrapped = *static_cast<const ifx::Image*>(wrapper->image().get());
  EXPECT_EQ(wrapped.node()->kind, ifx::ImageNode::Kind::Memory);
  EXPECT_EQ(wrapped.node()->data, tenPixels);
  // The buffer reference has left the entry, so the image is now what keeps the pixels alive.
  EXPECT_FALSE(entry->pixelBuffer);

  ifx::Image out = m.deck.GetOutputImage(true, true);
  ASSERT_TRUE(out);
  auto px = render(out, 8, 8);
  rendertest::Bgra p = rendertest::pixel(px, 8, 4, 4);
  // 200 * 0.25 = 50 for red and 200 * 0.75 = 150 for blue. The tolerance allows for rounding in
  // the blend.
  EXPECT_NEAR(p[2], 50, 3);   // 25 % of frame 10
  EXPECT_NEAR(p[0], 150, 3);  // 75 % of frame 11

  m.deck.SetOption(3, 0);  // never blends: the next frame alone
  // There is no new UpdateFrameImages here: the option takes effect when the output image is asked
  // for, from the frames the deck already holds.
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
  // Fractions of the frame as x, y, width, height. On 8 x 8 pixels that is x = 0.25 * 8 = 2 and
  // width = 0.5 * 8 = 4, at full height. The extent keeps its offset of 2 and is not moved to the
  // origin.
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
    // Each sample has two equal bytes, so this test cannot notice a byte swap; the 'b64a' test
    // below uses samples that can. 0x8080 is 128 * 257 and comes out as 128 in 8 bits.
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

// ---- Planar and 'b64a' frames ----

// A 64 x 36 planar frame on a shared surface: one Y, Cb, Cr everywhere and
// alpha opaque on the left half, half on the right. 8-bit planes for
// 'v0a8' (4:2:0), 16-bit for 's4as' (4:4:4).
constexpr uint32_t kPlanarW = 64, kPlanarH = 36;
// With these levels each of R, G and B stays inside 0..1 after the conversion, so clamping cannot
// hide a wrong coefficient.
constexpr double kY = 150, kCb = 100, kCr = 180;  // 8-bit levels
PixelBufferRef PlanarFrame(PixelFormat format) {
  PixelBufferRef b = PixelBuffer::create(format, kPlanarW, kPlanarH, {true});
  if (!b) return nullptr;
  const bool sixteen = format == PixelFormat::YUV444Alpha16;
  b->lock(LockMode::ReadWrite);
  for (uint32_t plane = 0; plane < b->planeCount(); ++plane) {
    auto* base = static_cast<uint8_t*>(b->baseAddressOfPlane(plane));
    // step is the size of one sample, so bpe / step is the number of samples in an element: one
    // for luma and alpha, two for the interleaved Cb and Cr. Sizes come from each plane itself,
    // because the chroma plane of 4:2:0 is smaller than the picture.
    const uint32_t bpe = b->bytesPerElementOfPlane(plane), step = sixteen ? 2 : 1;
    for (uint32_t y = 0; y < b->heightOfPlane(plane); ++y)
      for (uint32_t x = 0; x < b->widthOfPlane(plane); ++x)
        for (uint32_t i = 0; i < bpe / step; ++i) {
          double v = plane == 0   ? kY
                     : plane == 1 ? (i == 0 ? kCb : kCr)
                                  : (x < b->widthOfPlane(plane) / 2 ? 255 : 128);
          uint8_t* at = base + y * b->bytesPerRowOfPlane(plane) + x * bpe + i * step;
          if (sixteen) {
            // Multiplying by 257 repeats the byte and keeps the level the same in 16 bits: 150
            // becomes 38550, or 0x9696.
            const uint16_t v16 = static_cast<uint16_t>(v * 257);
            std::memcpy(at, &v16, 2);
          } else {
            *at = static_cast<uint8_t>(v);
          }
        }
  }
  b->unlock(LockMode::ReadWrite);
  return b;
}

// What the planar compositor makes of (Y, Cb, Cr) at alpha a: BT.709 video
// range (luma scale 1.1643835, chroma scale 1.1383928), the chroma centre of
// the key, the gamma 2.2 exponent, premultiplied; 8-bit B G R A.
std::array<double, 4> Bt709VideoRange(double chromaCentre, double alpha) {
  // 0.0627451 is 16 / 255, black in video range. For luma 150 this gives 1.1643835 * (0.5882 -
  // 0.0627), or about 0.612.
  const double yy = 1.1643835 * (kY / 255 - 0.0627451);
  const double cb = kCb / 255 - chromaCentre, cr = kCr / 255 - chromaCentre, k = 1.1383928;
  // With the chroma centre at 0.5, cb is about -0.108 and cr about 0.206, which makes R, G and B
  // about 0.98, 0.53 and 0.38.
  const double rgb[3] = {yy + 1.5748 * k * cr, yy - 0.1873 * k * cb - 0.4681 * k * cr, yy + 1.8556 * k * cb};
  double out[3];
  // Alpha is applied after the exponent, so the colour is premultiplied in its final encoding. At
  // full alpha red comes to about 249.
  for (int i = 0; i < 3; ++i) out[i] = std::pow(std::clamp(rgb[i], 0.0, 1.0), 2.2 / 1.8) * alpha * 255;
  return {out[2], out[1], out[0], alpha * 255};
}

TEST_F(MediaDeck, PlanarFramesAreCompositedFromTheirPlanes) {
  struct Case {
    PixelFormat format;
    double chromaCentre;  // key 0x101: 0.5013; key 0x111: exactly 0.5
  } cases[] = {{PixelFormat::YUV420Alpha8, 0.5013}, {PixelFormat::YUV444Alpha16, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(pixelFormatName(static_cast<uint32_t>(c.format)));
    MovieDeck m;
    // The movie deck starts with 8 x 8 in its handle, so the size is replaced before the planar
    // frame is put in.
    m.deck.handle()->frameWidth.store(kPlanarW);
    m.deck.handle()->frameHeight.store(kPlanarH);
    PixelBufferRef frame = PlanarFrame(c.format);
    ASSERT_TRUE(frame);
    m.put(0, frame);
    m.p->timing.position.store(0);
    // Capturing starts before the frame is turned into an image and ends after it was drawn, so a
    // refusal printed at either stage would be found.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.deck.UpdateFrameImages());
    const ifx::Image out = m.deck.GetOutputImage(true, true);
    ASSERT_TRUE(out);
    EXPECT_EQ(out.extent(), (ifx::Rect{0, 0, kPlanarW, kPlanarH}));
    // No surface properties: the picture is RGB already.
    const auto* wrapper = static_cast<const ZeloPixelBuffer*>(m.p->frames.map.at(0)->image.get());
    const ifx::Image wrapped = *static_cast<const ifx::Image*>(wrapper->image().get());
    EXPECT_FALSE(ifx::integerProperty(wrapped.properties(), "pixelFormat"));
    const auto px = render(out, kPlanarW, kPlanarH);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("are not shown"), std::string::npos);
    // Alpha changes at column 32: column 8 is in the opaque half and column 50 in the half with
    // alpha 128. Both are far enough from the edge not to mix with the other side.
    for (auto [x, alpha] : {std::pair{8, 1.0}, std::pair{50, 128 / 255.0}}) {
      const std::array<double, 4> want = Bt709VideoRange(c.chromaCentre, alpha);
      const rendertest::Bgra got = rendertest::pixel(px, kPlanarW, x, 20);
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 2) << "x " << x << " channel " << i;
    }
    // The wrapper holds the buffer while its image lives.
    EXPECT_EQ(wrapper->pix(), frame);
  }
}

TEST_F(MediaDeck, PlanarFramesAreCroppedAsPackedOnes) {
  MovieDeck m;
  m.put(0, PlanarFrame(PixelFormat::YUV420Alpha8));
  m.deck.handle()->cropEnabled.store(1);
  // The fractions apply to the frame's own 64 x 36 pixels: x = 0.25 * 64 = 16 and width = 0.5 * 64
  // = 32. The handle still says 8 x 8 here, so taking the size from there would fail.
  const double crop[4] = {0.25, 0, 0.5, 1};
  std::copy(crop, crop + 4, m.deck.handle()->activeRect);
  m.p->timing.position.store(0);
  ASSERT_TRUE(m.deck.UpdateFrameImages());
  const ifx::Image out = m.deck.GetOutputImage(true, true);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.extent(), (ifx::Rect{16, 0, 32, 36}));
}

// The render core finds no texture for a frame's luma plane: that frame has
// no picture, and the next one is shown.
TEST_F(MediaDeck, APlanarFrameWithoutPlaneTexturesIsSkipped) {
  // A copy of the installed services with one function replaced. The empty image it returns is the
  // answer for a frame whose planes have no textures.
  MediaDeckServices services = DeckServices();
  int asked = 0;
  services.pixelBufferImage = [&asked](const PixelBufferRef&) {
    ++asked;
    return ifx::Image();
  };
  SetMediaDeckServices(services);
  MovieDeck m;
  m.put(0, PlanarFrame(PixelFormat::YUV420Alpha8));
  m.p->timing.position.store(0);
  // The update still succeeds for a frame without a picture. What shows the gap is that the output
  // image is empty and pending stays set.
  ASSERT_TRUE(m.deck.UpdateFrameImages());
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(m.deck.GetOutputImage(true, true));
  EXPECT_TRUE(m.deck.pending);
  // The replaced service is still installed and would return nothing, so this packed frame must
  // get its picture without it. The position moves on one period so that frame 1 is looked up.
  m.put(1, SolidBuffer(8, 8, 0, 0, 200));
  m.p->timing.position.store(MovieDeck::kPeriod);
  ASSERT_TRUE(m.deck.UpdateFrameImages());
  const ifx::Image out = m.deck.GetOutputImage(true, true);
  ASSERT_TRUE(out);
  EXPECT_NEAR(rendertest::pixel(render(out, 8, 8), 8, 4, 4)[2], 200, 2);
}

// 16-bit big-endian A R G B samples whose two bytes differ: a swap or a
// channel shift would show. Left half (A, R, G, B) = (FFFF, C812, 6450,
// 1E90), right half pure red.
PixelBufferRef B64aFrame(uint32_t w, uint32_t h) {
  PixelBufferRef b = PixelBuffer::create(PixelFormat::ARGB64, w, h);
  if (!b) return nullptr;
  b->lock(LockMode::ReadWrite);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t left[4] = {0xFFFF, 0xC812, 0x6450, 0x1E90}, red[4] = {0xFFFF, 0xFFFF, 0, 0};
      const uint16_t* v = x < w / 2 ? left : red;
      uint8_t* at = static_cast<uint8_t*>(b->baseAddress()) + y * b->bytesPerRow() + x * 8;
      // The bytes are written one at a time, high byte first, so the layout does not depend on the
      // byte order of the host.
      for (int i = 0; i < 4; ++i) at[i * 2] = uint8_t(v[i] >> 8), at[i * 2 + 1] = uint8_t(v[i]);
    }
  b->unlock(LockMode::ReadWrite);
  return b;
}

TEST_F(MediaDeck, B64aFramesShowTheirBigEndianSamplesWithoutACopy) {
  MovieDeck m;
  PixelBufferRef frame = B64aFrame(8, 8);
  ASSERT_TRUE(frame);
  frame->lock(LockMode::ReadOnly);
  const void* memory = frame->baseAddress();
  frame->unlock(LockMode::ReadOnly);
  m.put(0, frame);
  m.p->timing.position.store(0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.deck.UpdateFrameImages());
  const ifx::Image out = m.deck.GetOutputImage(true, true);
  ASSERT_TRUE(out);
  const auto* wrapper = static_cast<const ZeloPixelBuffer*>(m.p->frames.map.at(0)->image.get());
  const ifx::Image wrapped = *static_cast<const ifx::Image*>(wrapper->image().get());
  EXPECT_EQ(wrapped.node()->kind, ifx::ImageNode::Kind::Memory);
  EXPECT_EQ(wrapped.node()->data, memory);  // over the buffer's own memory
  const auto px = render(out, 8, 8);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("are not shown"), std::string::npos);
  const rendertest::Bgra left = rendertest::pixel(px, 8, 1, 3), red = rendertest::pixel(px, 8, 6, 3);
  // 0xC812 / 257 is about 199.3, within 1 of 0xC8. Swapped bytes would show 0x12 instead, and a
  // shifted channel would put one of the other levels here.
  EXPECT_NEAR(left[2], 0xC8, 1);
  EXPECT_NEAR(left[1], 0x64, 1);
  EXPECT_NEAR(left[0], 0x1E, 1);
  EXPECT_EQ(left[3], 255);
  EXPECT_EQ(red, (rendertest::Bgra{0, 0, 255, 255}));
}

// ---- Hap ----

uint32_t Code(const char* s) {
  // First character in the highest byte: "Hap1" is 0x48617031. The uint8_t casts keep a negative
  // char from filling the upper bits with ones.
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// An 8 x 8 'Hap1' frame of one colour: DXT1 blocks of colour 0 only.
std::shared_ptr<HapFrameBuffer> SolidHap1(uint16_t rgb565) {
  auto hap = HapFrameBuffer::initWithHapType(Code("Hap1"), 8, 8);
  if (!hap) return nullptr;
  HapFrameBuffer::Plane* plane = hap->bufferAtIndex(0);
  // A DXT1 block is 8 bytes for 4 x 4 pixels, so the 8 x 8 picture takes four blocks, 32 bytes.
  // The bound leaves out a tail too short for a whole block.
  for (uint32_t at = 0; at + 8 <= plane->length; at += 8) {
    // Both end colours are the same RGB565 value, low byte first, and the zero index bits pick
    // colour 0 for all 16 pixels.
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
  // updateTextures uploads through the context that is current on this thread, so one that shares
  // its textures with the device is made current first.
  ASSERT_TRUE(context->makeCurrent());
  hap->updateTextures();
  ASSERT_TRUE(hap->colourTexture());

  const ifx::Image image = HapToCIImage(hap.get(), nullptr);
  ASSERT_TRUE(image);
  ASSERT_TRUE(hap->finalTexture());
  // Holding the texture here keeps it alive, so the comparison after the second conversion cannot
  // match a new texture that happens to reuse a freed address.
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
  // -1 is the answer for a code that has no shader.
  EXPECT_EQ(HapShaderIndex(Code("Hap7")), -1);
  EXPECT_EQ(HapShaderIndex(Code("HapM")), 19);
}

// ---- Masks ----

TEST_F(MediaDeck, MaskImagesHoldTheirProfiles) {
  // The mask list outlives a test. It is emptied first so that the mask is built with the services
  // installed here, and again at the end so that none of its images stay behind.
  MaskTexture::clearMaskList();
  TestLibrary lib;
  auto mask = LookupMediaMask("0.0", 0);
  ASSERT_TRUE(mask);
  ASSERT_TRUE(mask->valid());
  // The mask keeps its textures without a type. The cast is valid only while the render services
  // are the ones that made them.
  auto x = std::static_pointer_cast<ZeloMTLImageWrapper>(mask->mtl_texture_x());
  auto y = std::static_pointer_cast<ZeloMTLImageWrapper>(mask->mtl_texture_y());
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->mtlImage()->label, "MaskTexture");
  const auto px = rendertest::readBack(x->mtlImage()->texture);
  // One profile entry is one 4-byte pixel, so the texture can be compared with the profile byte
  // for byte.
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

  // The folder and the library are declared before the layer, so the file and its entry are still
  // there while the decks are destroyed.
  TnLayer layer;
  layer.Setup(0);
  // Unlike MovieDeck, this deck needs a real player, because the test waits for it to load the
  // file by itself.
  ASSERT_TRUE(layer.Deck(0)->handle()->player.load());
  uint8_t r[kLayerRecordBytes] = {};
  scenetest::NeutralColour(r);
  // High and low byte of file 0x0101, the number the still was added under.
  r[11] = 1;
  r[12] = 1;
  zelo::gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  bool drawn = false;
  // The still is loaded on the player's own time, so the loop polls up to a limit of 20 s. The
  // steady clock does not jump when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<uint8_t> px;
  while (!drawn && std::chrono::steady_clock::now() < until) {
    // The same record is sent on each turn, as a console repeats its values. An unchanged file
    // number must not start the load again, or the still might not arrive.
    layer.ProcessMediaSelection(r, HostTimeNs());
    layer.ProcessControlRecord(r);
    zelo::gpu::CommandBufferPtr cb = ZeloNewCommandBuffer(queue, "test");
    layer.UpdateMedia(nullptr, cb);
    cb->commit();
    cb->waitUntilCompleted();
    // What the layer draws: its frame buffer, or the still's own texture.
    ZeloTextureSpec spec;
    layer.GetOutputTexture(&spec);
    // The first clip lands on deck 1. The width of 16 tells the still apart from the 256-wide
    // white picture a layer has while its deck has no frame.
    if (layer.currentDeck == 1 && layer.CurrentDeck()->HasFrame() && spec.texture && spec.width == 16) {
      px = rendertest::readBack(spec.texture);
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
