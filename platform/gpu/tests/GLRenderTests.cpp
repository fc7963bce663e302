// Headless rendering on the suite's GL device: clear, draw, read back, and
// the failures that must be logged rather than crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLResources.h"
#include "testkit/GLFixture.h"

namespace zelo::gpu {
namespace {

using ::testing::HasSubstr;

// The sides differ, so code that mixes up width and height fails the probes.
constexpr int kWidth = 64;
constexpr int kHeight = 36;

// A rectangle given in pixels (origin bottom-left) filled with one colour;
// the four corners come from gl_VertexID, so no vertex buffer is needed.
constexpr const char* kQuadVertex = R"(#version 450 core
uniform vec4 rect;    // x, y, width, height in pixels
uniform vec4 target;  // width, height of the target
uniform float depth;  // clip-space z
void main() {
  vec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  vec2 pixel = rect.xy + corner * rect.zw;
  gl_Position = vec4(pixel / target.xy * 2.0 - 1.0, depth, 1.0);
}
)";
constexpr const char* kQuadFragment = R"(#version 450 core
uniform vec4 colour;
out vec4 fragColour;
void main() { fragColour = colour; }
)";

using Pixel = std::array<uint8_t, 4>;

// Indexes tightly packed 4-byte pixels; whether row 0 is the top or the bottom depends on how the
// rows were read. With width 64, pixel 8 of row 4 starts at byte (4 * 64 + 8) * 4 = 1056. There is
// no bounds check, so callers check the size first.
Pixel pixelAt(const std::vector<uint8_t>& rows, int width, int x, int row) {
  const size_t at = (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return {rows[at], rows[at + 1], rows[at + 2], rows[at + 3]};
}

// Adds a one-colour rectangle program and the call that feeds it to the suite's fixture, so that a
// test states its geometry in pixels and not in clip space.
class GLRender : public testkit::GLFixture {
 protected:
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed compile is only
  // recorded here; a test that cannot go on without the program asserts it again.
  Program quadProgram() {
    Program p = Program::compile("test quad", kQuadVertex, kQuadFragment);
    EXPECT_TRUE(p);
    return p;
  }

  // Vertex ids 0 to 3 give the corners (0,0), (1,0), (0,1), (1,1), the order in which a triangle
  // strip covers the rectangle. For {8, 4, 16, 16} on the 64 x 36 target, id 3 is pixel (24, 20),
  // which becomes clip x = 24 / 64 * 2 - 1 = -0.25 and y = 20 / 36 * 2 - 1, about 0.11.
  void drawQuad(const Program& p, const Framebuffer& fb, PixelRect r, Colour c, float z = 0.0f) {
    fb.bind();
    p.setUniform("rect", float(r.x), float(r.y), float(r.width), float(r.height));
    p.setUniform("target", float(fb.width()), float(fb.height()), 0.0f, 0.0f);
    p.setUniform("depth", z);
    p.setUniform("colour", c.r, c.g, c.b, c.a);
    drawGenerated(p, Primitive::TriangleStrip, 4);
  }
};

// Colours of k/255 convert to bytes exactly, so pixels compare with ==.
constexpr Colour kClear{0.0f, 51 / 255.0f, 1.0f, 1.0f};
constexpr Pixel kClearPixel{0, 51, 255, 255};
constexpr Colour kQuad{1.0f, 153 / 255.0f, 0.0f, 1.0f};
constexpr Pixel kQuadPixel{255, 153, 0, 255};

TEST_F(GLRender, ClearsAndDrawsQuadIntoPartOfTexture) {
  EXPECT_FALSE(device().renderer().empty());
  Texture tex = Texture::create(kWidth, kHeight, TextureFormat::RGBA8);
  ASSERT_TRUE(tex);
  Framebuffer fb = Framebuffer::create(tex);
  ASSERT_TRUE(fb);
  Program p = quadProgram();
  ASSERT_TRUE(p);

  fb.clear(kClear);
  // The bottom-left corner region: columns 8..23, rows 4..19 counted from the bottom.
  const PixelRect quad{8, 4, 16, 16};
  drawQuad(p, fb, quad, kQuad);

  std::vector<uint8_t> bottomUp(kWidth * kHeight * 4);
  ASSERT_TRUE(readPixels(fb, {0, 0, kWidth, kHeight}, ReadFormat::RGBA8, bottomUp.data(), bottomUp.size()));
  struct Probe {
    int x, y;
    Pixel expected;
  };
  // The probes sit on both sides of each edge: columns 8 and 23 and rows 4 and 19 are inside,
  // columns 7 and 24 and rows 3 and 20 outside. A quad that is one pixel off in place or size
  // fails.
  const Probe probes[] = {
      {0, 0, kClearPixel},  {63, 35, kClearPixel}, {8, 4, kQuadPixel},    {23, 19, kQuadPixel},
      {7, 4, kClearPixel},  {8, 3, kClearPixel},   {24, 19, kClearPixel}, {23, 20, kClearPixel},
      {15, 10, kQuadPixel}, {40, 30, kClearPixel},
  };
  for (const Probe& pr : probes) {
    EXPECT_EQ(pixelAt(bottomUp, kWidth, pr.x, pr.y), pr.expected)
        << "bottom-up pixel " << pr.x << "," << pr.y;
  }

  // Top-down: the quad sits near the bottom of the image, so far from row 0.
  const std::vector<uint8_t> topDown = readPixelsTopDown(fb);
  ASSERT_EQ(topDown.size(), bottomUp.size());
  // Row y from the bottom is row 35 - y from the top, so the quad's rows 4 and 19 are found at 31
  // and 16. Top-down row 4 is row 31 from the bottom, above the quad.
  EXPECT_EQ(pixelAt(topDown, kWidth, 8, kHeight - 1 - 4), kQuadPixel);
  EXPECT_EQ(pixelAt(topDown, kWidth, 8, 4), kClearPixel);
  EXPECT_EQ(pixelAt(topDown, kWidth, 23, kHeight - 1 - 19), kQuadPixel);

  // A sub-rectangle read-back (columns 6..9, rows 2..5) starts at its own corner.
  const std::vector<uint8_t> part = readPixelsTopDown(fb, {6, 2, 4, 4});
  ASSERT_EQ(part.size(), 4u * 4 * 4);
  // The part is 4 pixels wide with its top row first, so index (2, 1) is column 6 + 2 = 8 and row
  // 5 - 1 = 4, the quad's own corner.
  EXPECT_EQ(pixelAt(part, 4, 2, 1), kQuadPixel);   // (8, 4)
  EXPECT_EQ(pixelAt(part, 4, 2, 2), kClearPixel);  // (8, 3)
  EXPECT_EQ(pixelAt(part, 4, 1, 0), kClearPixel);  // (7, 5)
  EXPECT_EQ(pixelAt(part, 4, 3, 0), kQuadPixel);   // (9, 5)
}

TEST_F(GLRender, HalfFloatTargetKeepsValuesBeyondOne) {
  Texture tex = Texture::create(8, 8, TextureFormat::RGBA16F);
  ASSERT_TRUE(tex);
  Framebuffer fb = Framebuffer::create(tex);
  ASSERT_TRUE(fb);
  // The values lie outside 0 to 1, where a normalised 8-bit target would clamp them, and each has
  // an exact 16-bit float form, so nothing is lost to rounding.
  fb.clear({2.5f, -0.5f, 0.25f, 1.0f});
  float rgba[4] = {};
  ASSERT_TRUE(readPixels(fb, {3, 3, 1, 1}, ReadFormat::RGBA32F, rgba, sizeof rgba));
  EXPECT_FLOAT_EQ(rgba[0], 2.5f);
  EXPECT_FLOAT_EQ(rgba[1], -0.5f);
  EXPECT_FLOAT_EQ(rgba[2], 0.25f);
  EXPECT_FLOAT_EQ(rgba[3], 1.0f);
}

TEST_F(GLRender, DepthAttachmentHidesFartherQuad) {
  Texture tex = Texture::create(16, 16, TextureFormat::RGBA8);
  Framebuffer fb = Framebuffer::create(tex, true);
  ASSERT_TRUE(fb);
  EXPECT_TRUE(fb.hasDepthStencil());
  Program p = quadProgram();
  // Depth starts at 1.0, the far end, so the first quad passes GL_LESS.
  fb.clear(kClear, 1.0f, 0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  // The nearer quad is drawn first, so without a depth test the later white one would cover it. In
  // GL's default depth range clip z -0.5 becomes 0.25 and 0.5 becomes 0.75, and 0.75 is not less
  // than 0.25.
  drawQuad(p, fb, {0, 0, 16, 16}, kQuad, -0.5f);
  drawQuad(p, fb, {0, 0, 16, 16}, {1, 1, 1, 1}, 0.5f);  // behind: must not show
  // Context state outlives the test on a shared device, so the depth test is switched off again.
  glDisable(GL_DEPTH_TEST);
  const std::vector<uint8_t> rows = readPixelsTopDown(fb);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(pixelAt(rows, 16, 5, 5), kQuadPixel);
}

TEST_F(GLRender, UploadedRowsReadBackInTheirOrder) {
  constexpr int w = 3, h = 2;
  // Bottom row red, top row green; a padded stride of 4 pixels.
  std::vector<uint8_t> up(4 * 4 * h, 0);
  for (int x = 0; x < w; ++x) {
    std::memcpy(&up[static_cast<size_t>(x) * 4], "\xff\x00\x00\xff", 4);
    std::memcpy(&up[16 + static_cast<size_t>(x) * 4], "\x00\xff\x00\xff", 4);
  }
  Texture tex = Texture::create(w, h, TextureFormat::RGBA8);
  // Each source row is 16 bytes: 12 of texels and 4 of padding. Were the stride ignored, the
  // second row would start at byte 12, in the zero padding, and the green check would fail.
  ASSERT_TRUE(tex.upload(up.data(), up.size(), 16));
  Framebuffer fb = Framebuffer::create(tex);
  const std::vector<uint8_t> rows = readPixelsTopDown(fb);
  ASSERT_EQ(rows.size(), size_t{w * h * 4});
  EXPECT_EQ(pixelAt(rows, w, 2, 0), (Pixel{0, 255, 0, 255}));  // top row first
  EXPECT_EQ(pixelAt(rows, w, 0, 1), (Pixel{255, 0, 0, 255}));
}

// Uploaded rows and sampling coordinates agree: row 0 of the upload is
// sampled at t = 0, the bottom of the target.
TEST_F(GLRender, SampledTextureDrawsItsTexels) {
  // gl_FragCoord lies on pixel centres, so the 2 x 2 target samples at 0.25 and 0.75, which are
  // the centres of the source's texels. The colours therefore come back unmixed under nearest or
  // linear filtering.
  constexpr const char* kSampleFragment = R"(#version 450 core
uniform sampler2D image;
uniform vec4 target;
out vec4 fragColour;
void main() { fragColour = texture(image, gl_FragCoord.xy / target.xy); }
)";
  Program p = Program::compile("test sample", kQuadVertex, kSampleFragment);
  ASSERT_TRUE(p);
  const uint8_t texels[] = {255, 0, 0,   255, 0,   255, 0,   255,   // bottom row: red, green
                            0,   0, 255, 255, 255, 255, 255, 255};  // top row: blue, white
  Texture source = Texture::create(2, 2, TextureFormat::RGBA8);
  ASSERT_TRUE(source.upload(texels, sizeof texels));
  Texture tex = Texture::create(2, 2, TextureFormat::RGBA8);
  Framebuffer fb = Framebuffer::create(tex);
  // The texture is bound to unit 0 and the sampler uniform is set to the same number; the two must
  // agree for the shader to see this image.
  glBindTextureUnit(0, source.id());
  p.setUniform("image", 0);
  // The empty colour is there only because drawQuad takes one: this fragment shader declares no
  // such uniform.
  drawQuad(p, fb, {0, 0, 2, 2}, {});
  glBindTextureUnit(0, 0);
  const std::vector<uint8_t> rows = readPixelsTopDown(fb);
  ASSERT_EQ(rows.size(), 16u);
  // The read-back is top-down while the upload began at the bottom, so the second uploaded row,
  // blue and white, comes first.
  EXPECT_EQ(pixelAt(rows, 2, 0, 0), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(pixelAt(rows, 2, 1, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixelAt(rows, 2, 0, 1), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(rows, 2, 1, 1), (Pixel{0, 255, 0, 255}));
}

TEST_F(GLRender, BadSizesAndBuffersAreRefusedWithALogLine) {
  EXPECT_FALSE(Texture::create(0, 10, TextureFormat::RGBA8));
  EXPECT_FALSE(Texture::create(10, -1, TextureFormat::RGBA8));
  // 2^30 x 4 texels of 8 bytes come to 2^35 bytes, more than a 32-bit size can hold.
  EXPECT_FALSE(Texture::create(1 << 30, 4, TextureFormat::RGBA16F));
  EXPECT_FALSE(Framebuffer::create(Texture{}));

  Texture tex = Texture::create(4, 4, TextureFormat::RGBA8);
  Framebuffer fb = Framebuffer::create(tex);
  ASSERT_TRUE(fb);
  // 64 bytes are exactly one 4 x 4 RGBA8 image, and the fill value shows later whether a refused
  // read wrote anything.
  std::vector<uint8_t> buf(4 * 4 * 4, 0xAB);

  struct UploadCase {
    const char* name;
    size_t bytes, rowBytes;
  };
  // A tight row is 16 bytes and the image 64. A stride of 12 is below the row, 17 is no multiple
  // of the 4-byte pixel, and with 20 the last row ends at 3 * 20 + 16 = 76, past the 64 bytes
  // given.
  const UploadCase uploads[] = {
      {"one byte short", 63, 0},
      {"stride narrower than a row", 64, 12},
      {"stride not whole pixels", 64, 17},
      {"padded stride past the end", 64, 20},
  };
  for (const UploadCase& c : uploads) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tex.upload(buf.data(), c.bytes, c.rowBytes)) << c.name;
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("upload")) << c.name;
  }

  struct ReadCase {
    const char* name;
    PixelRect rect;
    size_t bytes;
  };
  // The last case guards the bounds check itself: 0x7fffffff + 2 does not fit an int, so a plain x
  // + width <= 4 could wrap to a negative number and let the read through.
  const ReadCase reads[] = {
      {"empty", {0, 0, 0, 4}, 64},
      {"negative origin", {-1, 0, 2, 2}, 64},
      {"past the right", {3, 0, 2, 1}, 64},
      {"past the top", {0, 4, 1, 1}, 64},
      {"buffer too small", {0, 0, 4, 4}, 63},
      {"overflowing origin", {0x7fffffff, 0, 2, 1}, 64},
  };
  for (const ReadCase& c : reads) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readPixels(fb, c.rect, ReadFormat::RGBA8, buf.data(), c.bytes)) << c.name;
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("read-back")) << c.name;
  }
  // Refused reads leave the caller's buffer alone.
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf.back(), 0xAB);
  // This overload has no status to return, so an empty vector is its sign of failure.
  EXPECT_TRUE(readPixelsTopDown(fb, {0, 0, 5, 5}).empty());
}

TEST_F(GLRender, BrokenShadersGiveALoggedErrorAndNoProgram) {
  struct Case {
    const char* name;
    const char* vertex;
    const char* fragment;
    const char* logged;
  };
  // The first two cases break one stage each, by a missing semicolon and by an undeclared name. In
  // the third both stages compile, and the clash of a vec4 output with a vec3 input appears only
  // at the link.
  const Case cases[] = {
      {"vertex syntax", "#version 450 core\nvoid main() { gl_Position = vec4(1.0) }\n", kQuadFragment,
       "vertex shader does not compile"},
      {"fragment unknown name", kQuadVertex,
       "#version 450 core\nout vec4 c;\nvoid main() { c = undefinedThing; }\n",
       "fragment shader does not compile"},
      {"mismatched interface",
       "#version 450 core\nout vec4 v;\nvoid main() { v = vec4(1); gl_Position = v; }\n",
       "#version 450 core\nin vec3 v;\nout vec4 c;\nvoid main() { c = vec4(v, 1); }\n", "does not link"},
      {"empty sources", "", "", "does not"},  // compile or link, as the driver sees it
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    Program p = Program::compile(c.name, c.vertex, c.fragment);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(p) << c.name;
    EXPECT_THAT(log, HasSubstr(std::string("GL program \"") + c.name + "\"")) << c.name;
    EXPECT_THAT(log, HasSubstr(c.logged)) << c.name;
  }

  // Drawing with the failed program is skipped, not a crash or a GL error.
  Texture tex = Texture::create(4, 4, TextureFormat::RGBA8);
  Framebuffer fb = Framebuffer::create(tex);
  // A framebuffer is bound first, so the empty program is what makes the draw be skipped.
  fb.bind();
  testing::internal::CaptureStdout();
  drawGenerated(Program{}, Primitive::Triangles, 3);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("draw skipped"));
}

}  // namespace
}  // namespace zelo::gpu
