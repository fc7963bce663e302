// Rectangle-texture uploads read back on the headless device, and the
// renderer and config helpers against it.
#include <gtest/gtest.h>

#include <epoxy/egl.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/RectangleTextures.h"
#include "testkit/GLFixture.h"

namespace {

using namespace zelo::gpu;

// The name is generated after the base SetUp and deleted before the base TearDown, because both GL
// calls need a current context.
class RectangleTextureTest : public testkit::GLFixture {
 protected:
  void SetUp() override {
    GLFixture::SetUp();
    glGenTextures(1, &texture);
  }
  void TearDown() override {
    glDeleteTextures(1, &texture);
    GLFixture::TearDown();
  }
  // Copies level 0 of whatever is bound to the rectangle target. The sizes must match the stored
  // level, since glGetTexImage writes the full level without knowing how long the vector is.
  std::vector<uint8_t> ReadBack(GLenum format, int width, int height, int bytesPerPixel) {
    std::vector<uint8_t> out(static_cast<size_t>(width * height * bytesPerPixel), 0xEE);
    // Three two-byte pixels make a 6-byte row. The default alignment of 4 would pad it to 8,
    // shifting the second row and writing past the 12-byte vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, format, GL_UNSIGNED_BYTE, out.data());
    return out;
  }
  GLuint texture = 0;
};

TEST_F(RectangleTextureTest, PackedYuvIsStoredAsTwoBytesAPixelWithRowPadding) {
  // 3 pixels a row, rows padded to 8 bytes.
  const std::array<uint8_t, 16> frame = {10, 20, 30, 40, 50, 60, 0xFF, 0xFF,
                                         11, 21, 31, 41, 51, 61, 0xFF, 0xFF};
  // One expectation serves both codes: bytes are stored in memory order, unswapped, and the 0xFF
  // padding must not reach the texture.
  for (uint32_t code : {kPixelFormat2vuy, kPixelFormatYuvs}) {
    UploadRectangleTexture(texture, code, 3, 2, 8, frame.data());
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    GLint internal = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(internal, GL_RG8);
    EXPECT_EQ(ReadBack(GL_RG, 3, 2, 2),
              (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 11, 21, 31, 41, 51, 61}));
  }
}

TEST_F(RectangleTextureTest, BgraUploadAndStorage) {
  AllocRectangleTexture(texture, 4, 2);
  GLint width = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 4);
  // Packed 8-8-8-8: each pixel's bytes in memory are A, R, G, B.
  const std::array<uint8_t, 8> frame = {0xFF, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60};
  // The upload has to replace the 4 x 2 storage with a 2 x 1 level, because ReadBack below has
  // room for just 8 bytes.
  UploadRectangleTexture(texture, 0, 2, 1, 8, frame.data());
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(ReadBack(GL_RGBA, 2, 1, 4),
            (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x80}));
}

TEST_F(RectangleTextureTest, SoftwareRendererIsNotHardwareAndConfigsMatch) {
  const int before = HardwareRendererFinds();
  EXPECT_FALSE(FindHardwareRenderer(0xFFFFFFFF)) << device().renderer();
  EXPECT_EQ(HardwareRendererFinds(), before);
  EXPECT_FALSE(IsSoftwareRendererName("AMD Radeon RX 6800 (radeonsi, navi21)"));

  const std::vector<int32_t> attributes = FillPixelFormatAttributes();
  // EGL reads attributes up to this terminator, so it is checked before the list is handed over.
  ASSERT_EQ(attributes.back(), EGL_NONE);
  EGLint count = 0;
  ASSERT_TRUE(eglChooseConfig(eglGetCurrentDisplay(), attributes.data(), nullptr, 0, &count));
  EXPECT_GT(count, 0);

  EXPECT_EQ(SharedGLContext(), nullptr);
  int context = 0;
  SetSharedGLContext(&context);
  EXPECT_EQ(SharedGLContext(), &context);
  // Cleared because the stored pointer would otherwise outlive the local it points to.
  SetSharedGLContext(nullptr);
}

}  // namespace
