// Hap frames unpacked on the headless GPU through the shader library's
// pipelines, read back and compared with ffmpeg's own decode of the same
// movie, or with the colours of blocks built here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/tests/LogTestSupport.h"
#include "media/HapFrameBuffer.h"
#include "media/tests/HapTestMovies.h"
#include "render/gpu/HapImage.h"
#include "render/gpu/PipelineTable.h"
#include "render/tests/RenderTestSupport.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;
using namespace zelo::media;
using hap_test::Bytes;

constexpr int kW = 64, kH = 36;

class HapImage : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // The player's side: plane textures are made and deleted with a context
    // of the device's share group current.
    context_ = ZeloMetalDevice->createSharedContext();
    ASSERT_TRUE(context_);
    ASSERT_TRUE(context_->makeCurrent());
  }
  void TearDown() override {
    frames_.clear();
    if (context_) context_->doneCurrent();
  }

  std::shared_ptr<HapFrameBuffer> keep(std::shared_ptr<HapFrameBuffer> b) {
    frames_.push_back(b);
    return b;
  }

  // Encodes the frame on a command buffer of our own, commits, waits and
  // reads the final texture back (BGRA, top row first).
  std::vector<uint8_t> unpack(HapFrameBuffer* hap, bool* made = nullptr) {
    gpu::CommandBufferPtr cb = ZeloMetalDevice->newCommandQueue()->commandBuffer();
    const ifx::Image image = HapToCIImage(hap, cb);
    cb->commit();
    cb->waitUntilCompleted();
    if (made) *made = static_cast<bool>(image);
    if (!image || !hap->finalTexture()) return {};
    return rendertest::readBack(hap->finalTexture());
  }

  std::unique_ptr<gpu::GLDevice> context_;
  std::vector<std::shared_ptr<HapFrameBuffer>> frames_;
};

struct Encode {
  const char* format;  // ffmpeg's -format
  uint32_t codec;
  bool alpha;  // the source has an alpha ramp
};

// Largest difference per channel between our BGRA read-back and ffmpeg's
// RGBA decode, premultiplied as our images are.
int WorstDifference(const std::vector<uint8_t>& bgra, const Bytes& rgba) {
  int worst = 0;
  for (size_t i = 0; i + 3 < rgba.size() && i + 3 < bgra.size(); i += 4) {
    const double a = rgba[i + 3] / 255.0;
    const int expected[4] = {int(std::lround(rgba[i + 2] * a)), int(std::lround(rgba[i + 1] * a)),
                             int(std::lround(rgba[i] * a)), rgba[i + 3]};
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(bgra[i + c]) - expected[c]));
  }
  return worst;
}

TEST_F(HapImage, FfmpegMoviesUnpackAsFfmpegDecodesThem) {
  const Encode cases[] = {
      {"hap", kHapCodecRGB, false},
      {"hap_alpha", kHapCodecRGBA, true},
      {"hap_q", kHapCodecYCoCg, false},
  };
  for (const Encode& c : cases) {
    SCOPED_TRACE(c.format);
    testkit::TempDir dir;
    const auto movie = dir / "clip.mov";
    // A pattern with colour detail, and for the alpha codec a left-to-right alpha ramp.
    const std::string source =
        std::string("-f lavfi -i \"testsrc2=size=") + std::to_string(kW) + "x" + std::to_string(kH) +
        ":rate=1" + (c.alpha ? ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*4'" : "") + "\"";
    ASSERT_TRUE(hap_test::ffmpeg(source + " -frames:v 1 -c:v hap -format " + c.format + " " +
                                 hap_test::quotedPath(movie)));
    const Bytes packet = hap_test::firstPacket(movie);
    const Bytes reference = hap_test::referenceRGBA(movie);
    ASSERT_EQ(reference.size(), size_t(kW * kH * 4));
    auto hap = keep(HapFrameBuffer::initWithHapType(c.codec, kW, kH));
    ASSERT_TRUE(hap);
    ASSERT_EQ(DecodeHapFrameIntoBuffer(packet.data(), packet.size(), hap.get()), kHapResultNoError);
    const std::vector<uint8_t> px = unpack(hap.get());
    ASSERT_EQ(px.size(), reference.size());
    EXPECT_LE(WorstDifference(px, reference), 3);
    if (c.alpha) {
      // The ramp really went through: transparent at the left, nearly opaque at the right.
      EXPECT_LE(rendertest::pixel(px, kW, 0, 10)[3], 3);
      EXPECT_GE(rendertest::pixel(px, kW, kW - 1, 10)[3], 245);
    }
    // A later frame through the same buffer reuses its texture.
    const gpu::TexturePtr final = hap->finalTexture();
    EXPECT_FALSE(unpack(hap.get()).empty());
    EXPECT_EQ(hap->finalTexture(), final);
  }
}

// Solid blocks: a DXT5 block of one alpha value and one 565 colour, and a
// BC4 block of one value.
void FillDxt5(HapFrameBuffer::Plane* p, uint8_t alpha, uint16_t rgb565) {
  for (uint32_t at = 0; at + 16 <= p->length; at += 16) {
    const uint8_t block[16] = {alpha,
                               alpha,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               uint8_t(rgb565),
                               uint8_t(rgb565 >> 8),
                               uint8_t(rgb565),
                               uint8_t(rgb565 >> 8),
                               0,
                               0,
                               0,
                               0};
    std::memcpy(p->buffer + at, block, 16);
  }
}
void FillBc4(HapFrameBuffer::Plane* p, uint8_t value) {
  for (uint32_t at = 0; at + 8 <= p->length; at += 8) {
    const uint8_t block[8] = {value, value, 0, 0, 0, 0, 0, 0};
    std::memcpy(p->buffer + at, block, 8);
  }
}

TEST_F(HapImage, YCoCgWithAlphaPlaneAndAlphaOnlyFrames) {
  // Co in red (5 bits), Cg in green (6 bits), scale in blue, Y in alpha.
  const int co5 = 24, cg6 = 32, scale5 = 0;
  const uint8_t y = 128, a = 128;
  auto hapM = keep(HapFrameBuffer::initWithHapType(kHapCodecYCoCgAlpha, 8, 8));
  ASSERT_TRUE(hapM);
  FillDxt5(hapM->bufferAtIndex(0), y, uint16_t(co5 << 11 | cg6 << 5 | scale5));
  FillBc4(hapM->bufferAtIndex(1), a);
  hapM->updateTextures();
  ASSERT_TRUE(hapM->colourTexture() && hapM->alphaTexture());
  const std::vector<uint8_t> m = unpack(hapM.get());
  ASSERT_FALSE(m.empty());
  const double co = co5 / 31.0 - 0.50196078431373, cg = cg6 / 63.0 - 0.50196078431373;
  const double scale = scale5 / 31.0 * (255.0 / 8.0) + 1.0, Y = y / 255.0, A = a / 255.0;
  const double rgb[3] = {Y + co / scale - cg / scale, Y + cg / scale, Y - co / scale - cg / scale};
  const rendertest::Bgra p = rendertest::pixel(m, 8, 5, 2);
  EXPECT_NEAR(p[2], rgb[0] * A * 255, 2);
  EXPECT_NEAR(p[1], rgb[1] * A * 255, 2);
  EXPECT_NEAR(p[0], rgb[2] * A * 255, 2);
  EXPECT_NEAR(p[3], a, 1);

  // Alpha only, exposed as the colour plane; no alpha texture is needed.
  auto hapA = keep(HapFrameBuffer::initWithHapType(kHapCodecAlpha, 8, 8));
  ASSERT_TRUE(hapA);
  FillBc4(hapA->bufferAtIndex(0), 200);
  hapA->updateTextures();
  ASSERT_TRUE(hapA->colourTexture());
  ASSERT_FALSE(hapA->alphaTexture());
  const std::vector<uint8_t> alphaOnly = unpack(hapA.get());
  ASSERT_FALSE(alphaOnly.empty());
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(rendertest::pixel(alphaOnly, 8, 3, 6)[c], 200, 1) << c;
}

TEST_F(HapImage, FramesItCannotUnpackAreRefusedWithTheirCodec) {
  struct Case {
    uint32_t codec;
    const char* log;
  } cases[] = {
      {fourCC("Hap7"), "HapToCIImage: unknown Hap type 'Hap7'\n"},
      {kHapCodecYCoCgAlpha, "HapToCIImage: Hap type 'HapM' needs alphaTexture\n"},
      {kHapCodecYCoCg, "HapToCIImage: Hap type 'HapY' needs colourTexture\n"},
  };
  for (const Case& c : cases) {
    auto bare = keep(HapFrameBuffer::initWithHapType(c.codec, 8, 8));  // planes never uploaded
    ASSERT_TRUE(bare);
    logtest::CaptureStdout out;
    bool made = true;
    EXPECT_TRUE(unpack(bare.get(), &made).empty());
    const std::string log = out.take();
    EXPECT_FALSE(made) << c.log;
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_FALSE(bare->finalTexture()) << c.log;  // nothing made, nothing drawn
  }
  EXPECT_EQ(HapShaderIndex(fourCC("Hap7")), -1);
}

}  // namespace
