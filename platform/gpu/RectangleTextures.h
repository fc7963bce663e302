#pragma once
// Small GL helpers of the sync and display code: rectangle-texture storage
// and uploads of BGRA or packed 4:2:2 YCbCr frames, the hardware-renderer
// check, the EGL config attributes, and the shared GL context slot.
//
// Call the texture and renderer helpers with a GL context current.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelo::gpu {

// Four-character pixel format codes, as the frames carry them.
inline constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint8_t(d);
}
inline constexpr uint32_t kPixelFormatYuvs = FourCC('y', 'u', 'v', 's');
inline constexpr uint32_t kPixelFormat2vuy = FourCC('2', 'v', 'u', 'y');
// 8-bit R, G, B, A bytes a pixel (alpha premultiplied, last), uploaded as
// RGBA with the packed 8-8-8-8 reversed type: the text labels' pictures.
inline constexpr uint32_t kPixelFormatRGBA = FourCC('R', 'G', 'B', 'A');

// Binds the rectangle texture and gives it RGBA storage of the size, no data.
void AllocRectangleTexture(uint32_t texture, int width, int height);
// Replaces the whole image at level 0. "yuvs" and "2vuy" frames (2 bytes a
// pixel) are stored as RG8 of the same bytes, one texel a pixel, so a shader
// reads the luma and the alternating chroma byte; "RGBA" pictures are RGBA
// with the packed 8-8-8-8 reversed type (bytes R, G, B, A); any other code
// is BGRA with 4 bytes a pixel (packed 8-8-8-8). bytesPerRow sets the row
// length.
void UploadRectangleTexture(uint32_t texture, uint32_t pixelFormat, int width, int height, size_t bytesPerRow,
                            const void* pixels);

// A rectangle texture's sampling: nearest or linear filtering both ways,
// base level only, clamped to the edges. Leaves the texture bound.
void SetRectangleTextureSampling(uint32_t texture, bool linear);
// The largest side of a rectangle texture the current context takes.
int MaxRectangleTextureSize();
// Unbinds the rectangle texture target on unit 0.
void UnbindRectangleTexture();

// Fills the texture bound to GL_TEXTURE_2D with 8-bit RGBA rows (RGB when
// hasAlpha is false, 3 bytes a pixel), top row first: nearest filtering both
// ways, base level only, clamped to the edges, internal format RGBA.
void UploadBound2DTexture(int width, int height, bool hasAlpha, const void* pixels);

// True when the current context's renderer is not a software one (llvmpipe,
// softpipe, swrast); each find raises HardwareRendererFinds(). The display
// mask is kept for the callers' sake; there is one renderer per context.
bool FindHardwareRenderer(uint32_t displayMask);
int HardwareRendererFinds();
bool IsSoftwareRendererName(const char* renderer);

// An EGL config attribute list: desktop GL, 8 bits per colour and alpha
// (32-bit colour), any surface kind, no slow (software-fallback) configs,
// terminated by EGL_NONE.
std::vector<int32_t> FillPixelFormatAttributes();

// The context every output shares its objects with; none until stored.
void* SharedGLContext();
void SetSharedGLContext(void* context);

}  // namespace zelo::gpu
