/*
 * Allocates, fills and configures GL rectangle textures, and uploads a plain 2D texture, on
 * whichever context is current on the calling thread. A rectangle texture gets its storage from an
 * allocation or an upload and its filtering from a separate sampling call; these leave it bound.
 * Apart from the GL work, two process-wide atomics hold a count of successful hardware checks and
 * a shared context pointer, so threads can read them without a lock.
 */
#include "platform/gpu/RectangleTextures.h"

#include <epoxy/egl.h>

#include <atomic>
#include <cstring>

#include "platform/gpu/GLHeaders.h"

namespace zelo::gpu {
namespace {

std::atomic<int> gHardwareFinds{0};
std::atomic<void*> gSharedContext{nullptr};

bool IsPackedYuv(uint32_t pixelFormat) {
  return pixelFormat == kPixelFormatYuvs || pixelFormat == kPixelFormat2vuy;
}

}  // namespace

// Null pixels reserve storage only: the texels are undefined until something draws or uploads into
// them.
void AllocRectangleTexture(uint32_t texture, int width, int height) {
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               nullptr);
}

// Row length counts texels, not bytes, so bytesPerRow must be a multiple of the texel size: 3840
// bytes is 1920 two-byte texels or 960 four-byte ones.
void UploadRectangleTexture(uint32_t texture, uint32_t pixelFormat, int width, int height, size_t bytesPerRow,
                            const void* pixels) {
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  // With the default alignment of 4, a 6-byte row of three two-byte texels would be stepped as 8
  // bytes and skew the picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (IsPackedYuv(pixelFormat)) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / 2));
    // The two bytes of a texel land unconverted in red and green; turning them into RGB is left to
    // whoever samples them.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RG8, width, height, 0, GL_RG, GL_UNSIGNED_BYTE, pixels);
  } else if (pixelFormat == kPixelFormatRGBA) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / 4));
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 pixels);
  } else {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / 4));
    // Blue sits in the top byte of each 32-bit word, so on a little-endian machine the bytes lie
    // in memory as A, R, G, B.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8,
                 pixels);
  }
  // Unpack state belongs to the context, so GL's defaults go back for later uploads.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void SetRectangleTextureSampling(uint32_t texture, bool linear) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

int MaxRectangleTextureSize() {
  GLint size = 0;
  glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &size);
  return size;
}

void UnbindRectangleTexture() {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
}

void UploadBound2DTexture(int width, int height, bool hasAlpha, const void* pixels) {
  // GL's default minifying filter needs mipmaps; without this the single-level texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // RGB rows are tightly packed: 5 pixels take 15 bytes, where alignment 4 would read 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, hasAlpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

bool IsSoftwareRendererName(const char* renderer) {
  // An unknown renderer counts as software.
  if (!renderer) return true;
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (std::strstr(renderer, name)) return true;
  return false;
}

bool FindHardwareRenderer(uint32_t /*displayMask*/) {
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (IsSoftwareRendererName(renderer)) return false;
  // Counts successful calls, not distinct renderers.
  gHardwareFinds.fetch_add(1);
  return true;
}

int HardwareRendererFinds() {
  return gHardwareFinds.load();
}

// The sizes are minimums. A surface type of 0 replaces EGL's default demand for window support,
// and the last EGL_NONE ends the list while the one before it is the caveat's value.
std::vector<int32_t> FillPixelFormatAttributes() {
  // Desktop GL, on any kind of surface (windows on a display, none headless).
  return {EGL_RED_SIZE,
          8,
          EGL_GREEN_SIZE,
          8,
          EGL_BLUE_SIZE,
          8,
          EGL_ALPHA_SIZE,
          8,
          EGL_RENDERABLE_TYPE,
          EGL_OPENGL_BIT,
          EGL_SURFACE_TYPE,
          0,
          EGL_CONFIG_CAVEAT,
          EGL_NONE,
          EGL_NONE};
}

void* SharedGLContext() {
  return gSharedContext.load();
}
// Stores the bare pointer without taking ownership.
void SetSharedGLContext(void* context) {
  gSharedContext.store(context);
}

}  // namespace zelo::gpu
