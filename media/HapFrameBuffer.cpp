/*
 * Turns Hap frames into GL compressed textures by way of planes held in main memory.
 * initWithHapType() sizes and zeroes the planes from the codec; DecodeHapFrameIntoBuffer() fills
 * them and then runs updateTextures(), which makes the textures when first needed, copies the
 * planes in and leaves a fence behind. waitForUpload() queues a GPU wait on that fence from the
 * sampling context. fenceMutex_ guards the fence handle alone, so planes and textures rely on the
 * callers keeping their turns.
 */
#include "media/HapFrameBuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/LogPrintf.h"
#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLHeaders.h"

namespace zelo::media {
namespace {

constexpr uint32_t kBlockPixels = 4;
constexpr uint32_t kBC1BlockBytes = 8;   // DXT1 and RGTC1
constexpr uint32_t kBC3BlockBytes = 16;  // DXT5

// The counter is 64-bit so that doubling cannot wrap to zero and loop for ever when v is above
// 0x80000000; such values are capped there. 1920 gives 2048, 1024 stays 1024 and 0 gives 1.
uint32_t nextPowerOfTwo(uint32_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p > 0x80000000u ? 0x80000000u : uint32_t(p);
}

std::string fourChars(uint32_t codec) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char(codec >> (24 - 8 * i));
  return s;
}

// Block sizes of the two planes of a codec (0: no plane); false when unknown.
bool blockBytesOf(uint32_t codec, uint32_t* plane0, uint32_t* plane1) {
  *plane1 = 0;
  switch (codec) {
    case kHapCodecRGB:
    case kHapCodecAlpha:
      *plane0 = kBC1BlockBytes;
      return true;
    case kHapCodecRGBA:
    case kHapCodecYCoCg:
      *plane0 = kBC3BlockBytes;
      return true;
    case kHapCodecYCoCgAlpha:
      *plane0 = kBC3BlockBytes;
      *plane1 = kBC1BlockBytes;
      return true;
    default:
      *plane0 = 0;
      return false;
  }
}

}  // namespace

bool isHapCodec(uint32_t codec) {
  uint32_t a, b;
  return blockBytesOf(codec, &a, &b);
}

CompressedTexture::~CompressedTexture() {
  if (!name_) return;
  if (!gpu::GLDevice::current()) {
    LogPrintf("### compressed texture %u leaked: no GL context current at release\n", name_);
    return;
  }
  glDeleteTextures(1, &name_);
}

std::unique_ptr<CompressedTexture> CompressedTexture::create(uint32_t glFormat, uint32_t width,
                                                             uint32_t height) {
  if (!gpu::GLDevice::current()) {
    LogPrintf("### compressed texture: no GL context current\n");
    return nullptr;
  }
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (width == 0 || height == 0 || width > uint32_t(maxSize) || height > uint32_t(maxSize)) {
    LogPrintf("### compressed texture: size %u x %u outside 1..%d\n", width, height, maxSize);
    return nullptr;
  }
  // Drains errors left by earlier GL calls; the check further down would otherwise blame this
  // texture for them.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint name = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &name);
  // The storage is immutable and has one level, so size and format are settled here and replace()
  // can only overwrite the pixels.
  glTextureStorage2D(name, 1, glFormat, GLsizei(width), GLsizei(height));
  glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // GL holds an error until it is read, so this one check covers all the calls since the drain.
  if (GLenum err = glGetError(); err != GL_NO_ERROR) {
    LogPrintf("### compressed texture: format 0x%04X %u x %u refused (GL error 0x%04X)\n", glFormat, width,
              height, err);
    glDeleteTextures(1, &name);
    return nullptr;
  }
  return std::unique_ptr<CompressedTexture>(new CompressedTexture(name, glFormat, width, height));
}

// Block rows round up, so a partial last row still counts: height 1080 gives 270 rows, 1082 gives
// 271. rowBytes must be the tight row of the texture's own format, because GL works out the
// expected size itself and refuses a different one.
bool CompressedTexture::replace(const uint8_t* bytes, size_t length, size_t rowBytes) {
  const size_t blockRows = (height_ + kBlockPixels - 1) / kBlockPixels;
  const size_t needed = blockRows * rowBytes;
  if (!bytes || length < needed) {
    LogPrintf("### compressed texture %u: %zu bytes for an image of %zu\n", name_, length, needed);
    return false;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glCompressedTextureSubImage2D(name_, 0, 0, 0, GLsizei(width_), GLsizei(height_), format_, GLsizei(needed),
                                bytes);
  if (GLenum err = glGetError(); err != GL_NO_ERROR) {
    LogPrintf("### compressed texture %u: upload refused (GL error 0x%04X)\n", name_, err);
    return false;
  }
  return true;
}

// An unknown codec or an empty size still yields a buffer, just one without planes: the block
// sizes or the lengths come out as 0 and the loop passes over them.
std::shared_ptr<HapFrameBuffer> HapFrameBuffer::initWithHapType(uint32_t codec, uint32_t width,
                                                                uint32_t height) {
  std::shared_ptr<HapFrameBuffer> b(new HapFrameBuffer());
  b->codec_ = codec;
  b->width_ = width;
  b->height_ = height;
  b->updatePOT();
  uint32_t block0 = 0, block1 = 0;
  blockBytesOf(codec, &block0, &block1);
  // W x H of the rounded-up size holds a 16-byte-block plane; half of it an
  // 8-byte-block one.
  const uint64_t w = (uint64_t(width) + 3) / 4 * 4;
  const uint64_t h = (uint64_t(height) + 3) / 4 * 4;
  const uint32_t blocks[2] = {block0, block1};
  for (int i = 0; i < 2; ++i) {
    if (!blocks[i]) continue;
    // 1920 x 1080 gives 2,073,600 bytes for a 16-byte-block plane and 1,036,800 for an 8-byte one;
    // a width of 1921 counts as 1924.
    const uint64_t length = w * h * blocks[i] / kBC3BlockBytes;
    if (length > UINT32_MAX) {
      LogPrintf("### HapFrameBuffer: %u x %u is too large\n", width, height);
      return nullptr;
    }
    if (length == 0) continue;
    b->planes_[i].buffer = static_cast<uint8_t*>(std::calloc(1, size_t(length)));
    if (!b->planes_[i].buffer) {
      LogPrintf("### HapFrameBuffer: no memory for a plane of %llu bytes\n", (unsigned long long)length);
      // Dropping b here runs its destructor, which frees a first plane already allocated.
      return nullptr;
    }
    b->planes_[i].length = uint32_t(length);
  }
  return b;
}

HapFrameBuffer::~HapFrameBuffer() {
  std::free(planes_[0].buffer);
  std::free(planes_[1].buffer);
  if (fence_ && gpu::GLDevice::current()) glDeleteSync(static_cast<GLsync>(fence_));
}

void HapFrameBuffer::updatePOT() {
  potWidth_ = nextPowerOfTwo(width_);
  potHeight_ = nextPowerOfTwo(height_);
}

HapFrameBuffer::Plane* HapFrameBuffer::bufferAtIndex(unsigned index) {
  return index < 2 ? &planes_[index] : nullptr;
}
const HapFrameBuffer::Plane* HapFrameBuffer::bufferAtIndex(unsigned index) const {
  return index < 2 ? &planes_[index] : nullptr;
}

// The outputs are written only on success. Plain RGB and RGBA get sRGB formats, so sampling turns
// them linear; YCoCg and alpha planes are not display colours and are read as stored. A 1920-pixel
// row is 480 blocks, hence 3840 bytes for DXT1 and 7680 for DXT5.
bool HapFrameBuffer::planeLayout(unsigned index, uint32_t* glFormat, size_t* bytesPerRow) const {
  uint32_t block0 = 0, block1 = 0;
  if (!blockBytesOf(codec_, &block0, &block1) || index > 1) return false;
  const uint32_t block = index == 0 ? block0 : block1;
  if (!block) return false;
  switch (codec_) {
    case kHapCodecRGB:
      *glFormat = kGLFormatBC1SRGBA;
      break;
    case kHapCodecRGBA:
      *glFormat = kGLFormatBC3SRGBA;
      break;
    case kHapCodecYCoCg:
      *glFormat = kGLFormatBC3RGBA;
      break;
    case kHapCodecYCoCgAlpha:
      *glFormat = index == 0 ? kGLFormatBC3RGBA : kGLFormatBC4R;
      break;
    default:  // alpha only
      *glFormat = kGLFormatBC4R;
  }
  *bytesPerRow = size_t((uint64_t(width_) + 3) / 4) * block;
  return true;
}

void HapFrameBuffer::updateTextures() {
  uint32_t format0 = 0;
  size_t row0 = 0;
  if (!planeLayout(0, &format0, &row0)) {
    const std::string code = fourChars(codec_);
    LogPrintf("unknown HAP codec '%.4s'\n", code.c_str());
    return;
  }
  bool wrote = false;
  if (planes_[0].buffer && planes_[0].length) {
    if (!colour_) colour_ = CompressedTexture::create(format0, width_, height_);
    if (colour_) wrote |= colour_->replace(planes_[0].buffer, planes_[0].length, row0);
  }
  uint32_t format1 = 0;
  size_t row1 = 0;
  if (codec_ == kHapCodecYCoCgAlpha && planes_[1].buffer && planes_[1].length &&
      planeLayout(1, &format1, &row1)) {
    if (!alpha_) alpha_ = CompressedTexture::create(format1, width_, height_);
    if (alpha_) wrote |= alpha_->replace(planes_[1].buffer, planes_[1].length, row1);
  }
  // With no upload done, the previous fence still marks the newest one.
  if (!wrote) return;
  std::lock_guard lock(fenceMutex_);
  // Swapped under the lock, so waitForUpload() cannot pick up a handle that is being deleted.
  if (fence_) glDeleteSync(static_cast<GLsync>(fence_));
  fence_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // Other contexts only see a fence once it has reached the GPU.
  glFlush();
}

void HapFrameBuffer::waitForUpload() const {
  std::lock_guard lock(fenceMutex_);
  // The wait is queued in the GPU's command stream and does not block the calling thread, so the
  // lock is held briefly.
  if (fence_ && gpu::GLDevice::current()) glWaitSync(static_cast<GLsync>(fence_), 0, GL_TIMEOUT_IGNORED);
}

std::string HapFrameBuffer::description() const {
  const std::string code = fourChars(codec_);
  char text[160];
  std::snprintf(text, sizeof text, "HapFrameBuffer: %p '%.4s' %d x %d (%d:%d)",
                static_cast<const void*>(this), code.c_str(), int(width_), int(height_),
                int(planes_[0].length), int(planes_[1].length));
  return text;
}

// The planes are decoded before the textures are touched. When a later plane fails, an earlier one
// already holds the new frame while the textures still show the old.
int DecodeHapFrameIntoBuffer(const uint8_t* frame, size_t length, HapFrameBuffer* buffer) {
  unsigned count = 0;
  if (int r = HapFrameTextureCount(frame, length, &count); r != kHapResultNoError) return r;
  if (!buffer) return kHapResultNoError;
  for (unsigned i = 0; i < count; ++i) {
    HapFrameBuffer::Plane* plane = buffer->bufferAtIndex(i);
    // Textures beyond the second have no plane here and are skipped.
    if (!plane) continue;
    uint32_t format = 0;
    const int r = HapFrameDecode(frame, length, i, HapRunChunksInParallel, nullptr, plane->buffer,
                                 plane->length, nullptr, &format);
    // Stored before the result is checked, so it becomes 0 when the section was not found.
    plane->format = format;
    // The caller logs a damaged movie once; a line a frame would flood the log.
    if (r != kHapResultNoError) return r;
  }
  buffer->updateTextures();
  return kHapResultNoError;
}

}  // namespace zelo::media
