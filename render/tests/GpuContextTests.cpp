// The render context, colour spaces and the pipeline table on the headless
// device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "render/gpu/PipelineTable.h"
#include "render/tests/RenderTestSupport.h"
#include "testkit/TempDir.h"

using namespace zelo::gpu;
using rendertest::Bgra;
using rendertest::RenderTest;
using ::testing::HasSubstr;

namespace {

using GpuContext = RenderTest;

// Calls the context set-up, the glyph sheet loader, the colour space lookup and the pipeline
// table, then checks their results by descriptor, by object identity, by captured stdout or by
// pixels read back. Tests that need a device use the RenderTest fixture under the name GpuContext;
// it has already built the shared Zelo globals when a test body starts. The drawing tests clear a
// small target to a known colour, cover it with one quad through drawInto and read the texture
// afterwards. Where a message matters, the calls that print it sit between the start and the end
// of a capture.
TEST_F(GpuContext, InitBuildsStatesSamplersGlyphsAndTexels) {
  for (auto& row : ZeloDepthStencilStates)
    for (auto& s : row) EXPECT_TRUE(s);
  EXPECT_EQ(ZeloDepthStencilStates[0][0]->desc.depthCompare, CompareFunction::LessEqual);
  EXPECT_TRUE(ZeloDepthStencilStates[0][0]->desc.depthWrite);
  EXPECT_FALSE(ZeloDepthStencilStates[0][1]->desc.depthWrite);  // stencil write keeps depth
  EXPECT_EQ(ZeloDepthStencilStates[1][2]->desc.stencilDesc.compare, CompareFunction::Equal);
  for (const SamplerPtr* s : {&ZeloSamplerZeroLinearPixel, &ZeloSamplerZeroLinear,
                              &ZeloSamplerEdgeLinearPixel, &ZeloSamplerEdgeLinear, &ZeloSamplerEdgeNearest})
    EXPECT_TRUE(*s);
  EXPECT_FALSE(ZeloSamplerZeroLinearPixel->descriptor().normalizedCoordinates);
  ASSERT_TRUE(ZeloHUDTexture);
  EXPECT_EQ(ZeloHUDTexture->label(), "HUD Texture");
  EXPECT_EQ(ZeloHUDTexture->width(), 160);
  EXPECT_EQ(ZeloHUDTexture->height(), 256);
  // 'A' (65) sits at column 1, row 4: some of its cell is lit, grey = alpha.
  std::vector<uint8_t> sheet = rendertest::readBack(ZeloHUDTexture);
  int lit = 0;
  // The sheet is 16 columns of 10 pixels by 16 rows of 16. Code 65 is 4 * 16 + 1, so its cell
  // covers x 10 to 19 and y 64 to 79.
  for (int y = 64; y < 80; ++y)
    for (int x = 10; x < 20; ++x) {
      Bgra p = rendertest::pixel(sheet, 160, x, y);
      EXPECT_EQ(p[0], p[3]);
      lit += p[3] > 128;
    }
  // The cell has 160 pixels; asking for more than 10 bright ones proves a glyph was drawn without
  // tying the test to its exact shape.
  EXPECT_GT(lit, 10);

  // Each one-texel texture sampled across a target, with blending off.
  for (auto [texel, want] : {std::pair{ZeloWhiteTexel, 255}, std::pair{ZeloClearTexel, 0}}) {
    rendertest::TestImage target(4, 4);
    // Red and alpha start at one half, so a quad that draws nothing leaves about 128 there and
    // fails for the white texel as well as the clear one.
    target.image.clearColour[0] = 0.5f;
    target.image.clearColour[3] = 0.5f;
    rendertest::drawInto(target.image, [&](mglContext* cx) {
      mglSetTexture(texel, 0, cx);
      // Mode 15 stores the source unchanged, as the blend test below expects. With blending on, a
      // clear texel could leave the old colour standing.
      cx->blendMode = 15;
      mglBegin(7, cx);
      mglTexCoord2f(cx, 0.5f, 0.5f);  // the texel's centre, in pixels
      mglVertex2f(cx, -1, -1);
      mglVertex2f(cx, 1, -1);
      mglVertex2f(cx, 1, 1);
      mglVertex2f(cx, -1, 1);
      mglEnd(cx);
    });
    std::vector<uint8_t> px = rendertest::readBack(target.image.texture);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], want) << i;
  }
}

TEST_F(GpuContext, InitTwiceChangesNothing) {
  DevicePtr device = ZeloMetalDevice;
  TexturePtr hud = ZeloHUDTexture;
  ZeloInitRenderContext();
  // The context already exists here, so this is a repeat call. Comparing handles rather than
  // contents catches a rebuild that produces equal but new objects.
  EXPECT_EQ(device, ZeloMetalDevice);
  EXPECT_EQ(hud, ZeloHUDTexture);
}

TEST(GpuDevice, NoContextGivesNoDevice) {
  EXPECT_EQ(MtlDevice::create([] { return std::unique_ptr<GLDevice>(); }), nullptr);
}

// Writes a raw sheet: width and height as 32-bit numbers in the machine's byte order, then four
// bytes per pixel. The pixel count is separate from w and h so that a test can make the data
// disagree with its header.
void writeTex(const std::filesystem::path& path, uint32_t w, uint32_t h, size_t pixels) {
  // The stream closes and flushes when the function returns, so the file is complete before the
  // caller starts the loader.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&w), 4);
  out.write(reinterpret_cast<const char*>(&h), 4);
  std::vector<uint8_t> data(pixels * 4);
  for (size_t i = 0; i < data.size(); i += 4) data[i + 1] = 0x80;  // the byte that counts
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST_F(GpuContext, RawGlyphSheetAloneBuildsTheTexture) {
  testkit::TempDir dir;
  writeTex(dir.path() / "ascii.tex", 16, 8, 16 * 8);
  testing::internal::CaptureStdout();
  TexturePtr t = ZeloLoadHUDTexture(*ZeloMetalDevice, dir.path().string());
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(t);
  EXPECT_THAT(log, HasSubstr("HUD from RAW tex "));
  EXPECT_THAT(log, HasSubstr(" 16 x 8\n"));
  std::vector<uint8_t> px = rendertest::readBack(t);
  // The file's pixels are 0, 0x80, 0, 0. Four equal channels show that the loader takes the second
  // byte and spreads it over the whole pixel.
  EXPECT_EQ(rendertest::pixel(px, 16, 3, 3), (Bgra{0x80, 0x80, 0x80, 0x80}));
}

TEST_F(GpuContext, BadRawGlyphSheetsGiveNoTexture) {
  struct Case {
    uint32_t w, h;
    size_t pixels;
  };
  // The cases are no width, no height, a width of 16385 refused although its data is complete,
  // data one pixel short, and a size that overflows. In the last, 0xFFFFFFFF * 2 * 4 wraps to
  // 0xFFFFFFF8 in 32 bits, which is -8 when signed and so less than the 16 bytes present.
  for (Case c : {Case{0, 8, 0}, Case{16, 0, 0}, Case{16385, 1, 16385}, Case{16, 8, 16 * 8 - 1},
                 Case{0xFFFFFFFF, 2, 4}}) {
    testkit::TempDir dir;
    writeTex(dir.path() / "ascii.tex", c.w, c.h, c.pixels);
    testing::internal::CaptureStdout();
    TexturePtr t = ZeloLoadHUDTexture(*ZeloMetalDevice, dir.path().string());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(t) << c.w << " x " << c.h;
    EXPECT_THAT(log, HasSubstr("ascii.tex: size")) << c.w << " x " << c.h;
  }
  testkit::TempDir empty;
  EXPECT_FALSE(ZeloLoadHUDTexture(*ZeloMetalDevice, empty.path().string()));
}

TEST(ColourSpaces, NamesShareEntriesAndUnknownGivesSRGB) {
  const ZeloColorSpace* srgb = ZeloColorSpaceNamed(nullptr);
  EXPECT_EQ(srgb, ZeloColorSpaceNamed("sRGB"));
  EXPECT_EQ(srgb, ZeloColorSpaceNamed("SRGB"));
  EXPECT_EQ(srgb->systemName, "sRGB");

  // sRGB was requested before the capture, which keeps any creation line of its own out of the log
  // checked below.
  testing::internal::CaptureStdout();
  const ZeloColorSpace* a = ZeloColorSpaceNamed("Rec709");
  const ZeloColorSpace* b = ZeloColorSpaceNamed("rec709");
  const ZeloColorSpace* u1 = ZeloColorSpaceNamed("no-such-space");
  const ZeloColorSpace* u2 = ZeloColorSpaceNamed("NO-SUCH-SPACE");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->systemName, "ITUR_709");
  EXPECT_EQ(u1, srgb);
  EXPECT_EQ(u2, srgb);
  // The first Rec709 line must also be the last creation line, so the other spelling made nothing
  // new. Two failed searches would compare equal too, hence the separate check that the line is
  // there.
  EXPECT_EQ(log.find("Creating new color space: Rec709\n"), log.rfind("Creating new color space:"));
  EXPECT_THAT(log, HasSubstr("Creating new color space: Rec709\n"));
  EXPECT_EQ(log.find("no-such"), std::string::npos);

  for (const char* n : {"linear", "rgb", "adobe", "rec2020", "display-p3", "aces", "romm-rgb"})
    EXPECT_NE(ZeloColorSpaceNamed(n), srgb) << n;
}

TEST_F(GpuContext, PipelineKeysLabelsAndRejections) {
  testing::internal::CaptureStdout();
  // The low 16 bits, 0x0050, show up in the label as [80]. The bits above them pick the type,
  // which the error texts print alone, as 00060000 for key 0x60050.
  RenderPipelinePtr p = getPipelineState(0x50050);
  RenderPipelinePtr again = getPipelineState(0x50050);
  RenderPipelinePtr rejected = getPipelineState(0x60050);
  RenderPipelinePtr outside = getPipelineState(0x210050);
  // These two keys share their low 24 bits and differ in the top byte: 0x30 must give a pipeline
  // without colour writes, 0x0F one with blending off.
  RenderPipelinePtr depthOnly = getPipelineState(0x30040050);
  RenderPipelinePtr opaque = getPipelineState(0x0F040050);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->label(), "mgl Output Rendering Shader RGBBC [80]");
  EXPECT_EQ(p, again);
  EXPECT_EQ(log.find("creating pipeline state mgl Output Rendering Shader RGBBC [80]\n"),
            log.rfind("creating pipeline state mgl Output Rendering Shader RGBBC"));
  EXPECT_FALSE(rejected);
  EXPECT_THAT(log, HasSubstr("ERROR: pipeline type 00060000 was not recognised\n"));
  EXPECT_FALSE(outside);
  EXPECT_THAT(log, HasSubstr("ERROR: pipeline type 00210000 was not recognised\n"));
  ASSERT_TRUE(depthOnly);
  EXPECT_FALSE(depthOnly->writesColour());
  EXPECT_EQ(depthOnly->depthFormat(), kPixelFormatDepth32FStencil8);
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->blend().enabled);
  for (uint32_t key : {0x10050u, 0x20050u, 0x30050u, 0x40050u, 0x70050u, 0xA0050u, 0xB0050u, 0xF0050u,
                       0x4006Eu, 0x100050u, 0x110050u, 0x120050u, 0x130050u, 0x140050u})
    EXPECT_TRUE(getPipelineState(key)) << std::hex << key;
}

// Every blend mode over a known destination, read back from a 16-bit target
// and compared with the mode's formula.
TEST_F(GpuContext, BlendModesFollowTheirFormulas) {
  const float dst[4] = {0.25f, 0.5f, 0.75f, 0.5f};
  const float src[4] = {0.4f, 0.2f, 0.1f, 0.6f};
  // Value of one blend factor for one channel. For channel 3 a colour factor reads alpha as well:
  // f(2, 3) and f(4, 3) both give 0.6, which agrees with the mapping in alphaOf.
  auto f = [&](int factor, int ch) -> float {
    // 0 zero, 1 one, 2 sc, 3 1-sc, 4 sa, 5 1-sa, 6 dc, 7 1-dc, 8 da, 9 1-da
    switch (factor) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return src[ch];
      case 3:
        return 1 - src[ch];
      case 4:
        return src[3];
      case 5:
        return 1 - src[3];
      case 6:
        return dst[ch];
      case 7:
        return 1 - dst[ch];
      case 8:
        return dst[3];
      case 9:
        return 1 - dst[3];
    }
    return 0;
  };
  // Mode: source factor, destination factor (RGB; alpha uses the alpha
  // counterpart), operation 0 add, 1 min, 2 max, 3 reverse subtract, 4 subtract.
  struct Row {
    int s, d, op;
  };
  // Indexed by blend mode, 0 to 14; mode 15 has no row. Mode 0 is {1, 5, 0}, so red is 0.4 * 1 +
  // 0.25 * (1 - 0.6) = 0.5.
  const Row rows[15] = {{1, 5, 0}, {1, 1, 0}, {1, 3, 0}, {6, 5, 0}, {5, 3, 0},
                        {7, 3, 0}, {7, 5, 0}, {3, 7, 0}, {1, 1, 1}, {1, 1, 2},
                        {1, 1, 3}, {1, 1, 4}, {2, 2, 0}, {0, 5, 0}, {5, 4, 0}};
  auto alphaOf = [](int factor) {
    return factor == 2 ? 4 : factor == 3 ? 5 : factor == 6 ? 8 : factor == 7 ? 9 : factor;
  };
  for (int mode = 0; mode < 16; ++mode) {
    ZeloMTLImage image;
    image.kind = 1;
    image.deepColour = true;
    ZeloMTLImage::setupWithSize(&image, 4, 4, 0);
    // The clear colour serves as the blend destination, so the quad is drawn over pixels that hold
    // dst.
    std::memcpy(image.clearColour, dst, sizeof dst);
    rendertest::drawInto(image, [&](mglContext* cx) {
      mglSetPipelineKey(0xF0000, cx);
      mglColor4f(cx, src[0], src[1], src[2], src[3]);
      cx->blendMode = mode;
      mglBegin(7, cx);
      mglVertex2f(cx, -1, -1);
      mglVertex2f(cx, 1, -1);
      mglVertex2f(cx, 1, 1);
      mglVertex2f(cx, -1, 1);
      mglEnd(cx);
    });
    uint16_t px[4];
    // Reads the single pixel at (1, 1). A row takes 32 bytes: 4 pixels of 4 channels at 2 bytes
    // each.
    ASSERT_TRUE(image.texture->getBytes(px, 32, 1, 1, 1, 1));
    for (int ch = 0; ch < 4; ++ch) {
      float want = src[ch];
      if (mode < 15) {
        const Row r = rows[mode];
        const int sf = ch == 3 ? alphaOf(r.s) : r.s, df = ch == 3 ? alphaOf(r.d) : r.d;
        const float s = src[ch] * f(sf, ch), d = dst[ch] * f(df, ch);
        switch (r.op) {
          case 0:
            want = s + d;
            break;
          case 1:
            // Minimum and maximum compare the plain colours; the factors play no part.
            want = std::min(src[ch], dst[ch]);
            break;
          case 2:
            want = std::max(src[ch], dst[ch]);
            break;
          case 3:
            want = d - s;
            break;
          case 4:
            want = s - d;
            break;
        }
      }
      // The target stores only 0 to 1. Mode 10 gives red 0.25 - 0.4 = -0.15, which is stored as 0,
      // and mode 1 gives alpha 1.1, stored as 1.
      want = std::clamp(want, 0.0f, 1.0f);
      EXPECT_NEAR(px[ch] / 65535.0f, want, 0.003f) << "mode " << mode << " channel " << ch;
    }
    mglDeleteContext(&image);
    ReleaseZeloMTLImage(&image);
  }
}

}  // namespace
