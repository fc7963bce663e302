/*
 * Moves video frames between CPU memory and GPU textures. For output, setupTexture picks a texel
 * layout from the FourCC and puts the texture on a shared surface; processToIOSurface then runs a
 * compute kernel that writes a rendered image into it. For input, setupInputTexture makes the
 * texture and loadTexture fills it, directly or through an unpack draw when processKey is set.
 * Setup must come before loading or read-back, which return false without a texture. A
 * process-wide atomic count follows the textures that setup creates and releaseTexture drops.
 */
#include "render/gpu/VideoTexture.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "app/RenderDebugState.h"
#include "core/LogPrintf.h"
#include "platform/WorkQueue.h"
#include "platform/gpu/GLHeaders.h"
#include "render/gpu/ComputePasses.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/PipelineTable.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"

using namespace zelo::gpu;

// The last column is the video-range offset. White (1, 1, 1) gives a luma of 0.1826 + 0.6142 +
// 0.0620 + 0.0627 = 0.9215, which is 235 of 255. In the two chroma rows the first three factors
// cancel to about 0, so greys land on 0.5019, or 128.
const float ZeloRGBToYCbCr709[16] = {0.1826f, 0.6142f, 0.0620f, 0.0627f,  -0.1006f, -0.3385f,
                                     0.4392f, 0.5019f, 0.4392f, -0.3990f, -0.0402f, 0.5019f,
                                     0,       0,       0,       1};
const float ZeloRGBToYCbCr2020[16] = {0.2256f, 0.5823f, 0.0509f, 0.0627f,  -0.1226f, -0.3166f,
                                      0.4392f, 0.5019f, 0.4392f, -0.4039f, -0.0353f, 0.5019f,
                                      0,       0,       0,       1};

namespace {

std::atomic<int64_t> gLiveVideoTextures{0};
// Changed only through ZeloAdjustGpuObjectCount; the setup and release code below counts in
// gLiveVideoTextures instead.
std::atomic<int64_t> gGpuObjects{0};
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr uint32_t kUsageReadWriteTarget = kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget;

// The '2vuy' kernel's work: bands of four rows, which its groups claim one
// by one, at most perGroup each (well below the loop iterations a software
// rasteriser allows an invocation), in groups enough for every band and at
// least one for each thread of the rasteriser.
struct TwoVuyBands {
  uint32_t groups, perGroup;
};
// The width is in texels, so a 1920 x 1080 '2vuy' picture comes in as 960 x 1080: 270 bands, 4 *
// 60 = 240 iterations a band, 16384 / 240 = 68 bands a group. Four groups would cover the bands,
// but the thread minimum raises that to 16. The inner max calls keep a zero width from dividing by
// zero and a zero height from giving no groups.
TwoVuyBands twoVuyBands(uint32_t width, uint32_t height) {
  constexpr uint32_t kRows = 4, kThreads = 16, kIterationsPerGroup = 16384;
  const uint32_t bands = (height + kRows - 1) / kRows;
  const uint32_t perBand = kRows * ((width + 15) / 16);
  const uint32_t perGroup = std::max<uint32_t>(1, kIterationsPerGroup / std::max<uint32_t>(1, perBand));
  return {std::max<uint32_t>({1, std::min(kThreads, bands), (bands + perGroup - 1) / perGroup}), perGroup};
}

// Undoes ZeloFourCC, highest byte first, for log lines. Bytes that are not printable pass through
// unchanged.
std::string fourccText(uint32_t f) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((f >> (24 - 8 * i)) & 0xFF);
  return s;
}

}  // namespace

bool ZeloEncodeTextureCopy(const CommandBufferPtr& cb, const TexturePtr& source, const TexturePtr& target) {
  if (!cb || !source || !target || source->width() != target->width() || source->height() != target->height() ||
      source->pixelFormat() != target->pixelFormat())
    return false;
  // Done now, while encoding, and not when the buffer executes, so the copy sees the surface as it
  // was at this call.
  source->syncFromSurface();
  const GLuint from = source->name(), to = target->name();
  const GLsizei w = source->width(), h = source->height();
  // The lambda works with bare GL names. It captures source as well only to keep that texture, and
  // so its name, alive until the copy has run. The copy moves raw texels without conversion, which
  // is why the formats had to be equal above.
  cb->encodeCustom([from, to, w, h, source] { glCopyImageSubData(from, GL_TEXTURE_2D, 0, 0, 0, 0, to, GL_TEXTURE_2D, 0, 0, 0, 0, w, h, 1); },
                   {target});
  return true;
}

int64_t ZeloLiveVideoTextureCount() {
  return gLiveVideoTextures.load();
}

int64_t ZeloGpuObjectCount() {
  return gGpuObjects.load();
}

// A negative delta takes objects off again; callers have to balance their own additions.
void ZeloAdjustGpuObjectCount(int64_t delta) {
  gGpuObjects.fetch_add(delta);
}

video_texture::video_texture() = default;

video_texture::~video_texture() {
  // The texture goes to the deferred release with purge: nobody reuses the
  // memory of a frame object that is gone.
  if (texture) {
    ZeloPurgeTexture(texture, true);
    texture.reset();
  }
  // The texture is already null here, so it is not purged twice, but counted_ is still set and
  // this call takes the frame off the live count.
  releaseTexture();
  rawTexture.reset();
  surface.reset();
  rowBuffer.clear();
}

// Can be called repeatedly: the texture is purged only when there is one, and counted_ lets each
// counted texture lower the live count once.
void video_texture::releaseTexture() {
  if (texture) {
    ZeloPurgeTexture(texture, false);
    texture.reset();
  }
  if (counted_) {
    --gLiveVideoTextures;
    counted_ = false;
  }
}

// Rebuilds the output frame from scratch. Without a live texture the unchanged test fails, so a
// setup that could not create one is tried again at the next call with the same arguments. The
// quality is not part of that test and is read only during a rebuild.
int video_texture::setupTexture(video_texture* vt, uint32_t width, uint32_t height, uint32_t fourcc,
                                int quality) {
  if (!vt) return 0;
  if (vt->texture && vt->width == width && vt->height == height && vt->fourcc == fourcc) return 0;
  vt->releaseTexture();
  vt->rawTexture.reset();
  vt->rowBuffer.clear();
  vt->surface.reset();
  vt->rawWidth = 0;
  vt->sixteenBit = false;
  vt->rowBytes = 0;
  vt->pixelsPerTexel = 0;
  vt->colourMatrix = nullptr;

  // surfaceWidth counts texels and differs from width only for the packed 4:2:2 codes. A FourCC
  // not listed below keeps these defaults of two bytes a pixel.
  uint32_t format = kPixelFormatRG8, bytes = 2, surfaceWidth = width;
  switch (fourcc) {
    case ZeloFourCC("RGBA"):
      format = kPixelFormatRGBA8, bytes = 4, vt->readbackKey = 0x100;
      break;
    case ZeloFourCC("BGRA"):
      format = kPixelFormatBGRA8, bytes = 4, vt->readbackKey = 0x100;
      break;
    case ZeloFourCC("ABGR"):
      format = kPixelFormatRGBA8, bytes = 4, vt->readbackKey = 0x800;
      break;
    case ZeloFourCC("2vuy"):
    case ZeloFourCC("2yuv"):
    case ZeloFourCC("UYVY"):
    case ZeloFourCC("YVYU"):
      format = kPixelFormatRGBA8, bytes = 4, vt->readbackKey = 0x200;
      // Two pixels share one 4-byte texel, so a 1920-pixel row becomes 960 texels or 3840 bytes.
      surfaceWidth = width / 2;
      vt->pixelsPerTexel = 2;
      // Either dimension over the limit is enough: at quality 3, 3840 x 2160 takes the 2020
      // matrix, while 1920 x 1080 stays with 709.
      vt->colourMatrix =
          quality == 3 && (width > 1920 || height > 1080) ? ZeloRGBToYCbCr2020 : ZeloRGBToYCbCr709;
      break;
    case ZeloFourCC("Y16V"):
      format = kPixelFormatRG16, bytes = 4, vt->sixteenBit = true;
      break;
    case ZeloFourCC("v210"):
      format = kPixelFormatRG16, bytes = 4, vt->sixteenBit = true;
      // For a width of 1920 this gives rows of 7680 bytes and a rawWidth of 1280, the number of
      // 32-bit words that hold 1920 packed pixels. The size is widened to size_t before
      // multiplying so that it cannot overflow 32 bits.
      vt->rowBytes = width * 4;
      vt->rowBuffer.assign(static_cast<size_t>(vt->rowBytes) * height, 0);
      vt->rawWidth = width * 2 / 3;
      break;
    default:
      break;
  }

  if (vt->needsReadback) {
    LogPrintf("loading readback_kernel %04x\n", vt->readbackKey);
    vt->kernelSpec = ZeloKernelSpecForKey(vt->readbackKey);
    // Without a kernel spec no surface is made. The texture below is then an ordinary one, and
    // processToIOSurface returns false for this frame.
    if (!vt->kernelSpec) {
      LogPrintf("video_texture::setupTexture can't find kernel spec for 0x%04x\n", vt->readbackKey);
    } else {
      // The result is not kept; processToIOSurface asks for the pipeline again by the same key.
      getComputePipelineState(vt->readbackKey);
      zelo::SurfaceProperties props;
      props.width = surfaceWidth;
      props.height = height;
      props.bytesPerElement = bytes;
      // Rows are rounded up to a multiple of 16 bytes. A '2vuy' width of 1910 has 955 texels or
      // 3820 bytes, which becomes 3824. Readers of the surface must step by bytesPerRow, not by
      // the width.
      props.bytesPerRow = (bytes * surfaceWidth + 15) / 16 * 16;
      props.pixelFormat = format;
      vt->surface = zelo::SharedSurface::create(props);
      LogPrintf("video_texture needsReadback %04x, %d, %d '%s'\n", vt->readbackKey,
                static_cast<int>(surfaceWidth), static_cast<int>(height), fourccText(fourcc).c_str());
      LogPrintf("   ios %p\n", static_cast<void*>(vt->surface.get()));
    }
  }

  if (ZeloMetalDevice && surfaceWidth > 0 && height > 0) {
    TextureDescriptor d{format, static_cast<int>(surfaceWidth), static_cast<int>(height),
                        vt->readbackKey ? kUsageReadWriteTarget : kUsageShaderRead};
    // On a surface, what the kernel writes to the texture ends up in memory that the CPU side can
    // read; otherwise the texture has storage of its own.
    vt->texture = vt->surface ? ZeloMetalDevice->newTextureOnSurface(d, vt->surface, 0)
                              : ZeloMetalDevice->newTexture(d);
  }
  if (vt->texture) {
    ++gLiveVideoTextures;
    vt->counted_ = true;
  }
  vt->width = width;
  vt->height = height;
  vt->fourcc = fourcc;
  vt->pixelFormat = format;
  LogPrintf("video_texture: setup video output tex %p %d x %d (%d : %.4s)\n",
            static_cast<void*>(vt->texture.get()), static_cast<int>(width), static_cast<int>(height),
            static_cast<int>(format), fourccText(fourcc).c_str());
  if (vt->rawTexture)
    LogPrintf("   rawTexture %p %d x %d (%d)\n", static_cast<void*>(vt->rawTexture.get()),
              static_cast<int>(vt->rawWidth), static_cast<int>(height), static_cast<int>(kPixelFormatRG16));
  return 1;
}

// Rebuilds the input frame and returns 1, or returns 0 when nothing changed. The lock covers the
// whole swap, so another holder of it never meets a texture whose size or format fields belong to
// the previous one.
int video_texture::setupInputTexture(video_texture* vt, uint32_t width, uint32_t height, uint32_t fourcc) {
  if (!vt) return 0;
  if (vt->texture && vt->width == width && vt->height == height && vt->fourcc == fourcc) return 0;
  {
    std::lock_guard lock(zelo::ZeloVideoTextureLock());
    vt->sixteenBit = false;
    vt->releaseTexture();
    vt->rawTexture.reset();
    // Cleared first because loadTexture chooses its path by this key: a frame that was v210 and is
    // now BGRA must go back to the direct upload.
    vt->processKey = 0;
    vt->rawWidth = 0;
    uint32_t format = kPixelFormatRG8;
    // What matters here is the size of a pixel: r210 also packs one into four bytes, so it shares
    // the BGRA8 texture. Codes not listed keep RG8, two bytes a pixel.
    if (fourcc == ZeloFourCC("BGRA") || fourcc == ZeloFourCC("r210"))
      format = kPixelFormatBGRA8;
    else if (fourcc == ZeloFourCC("RGBA"))
      format = kPixelFormatRGBA8;
    else if (fourcc == ZeloFourCC("v210"))
      format = kPixelFormatBGRA8;  // the unpacked picture; the packed words go to rawTexture
    if (ZeloMetalDevice && width > 0 && height > 0) {
      if (fourcc == ZeloFourCC("v210")) {
        // Six pixels in four 32-bit words: one RG16 texel a word.
        vt->rawWidth = (width + 5) / 6 * 4;
        vt->rawTexture = ZeloMetalDevice->newTexture(
            {kPixelFormatRG16, static_cast<int>(vt->rawWidth), static_cast<int>(height), kUsageShaderRead});
        vt->processKey = kV210ProcessKey;
        vt->sixteenBit = true;
      }
      // The unpack pass draws into this texture, so it needs render target usage when a process
      // key is set; a direct upload only needs it readable.
      vt->texture = ZeloMetalDevice->newTexture(
          {format, static_cast<int>(width), static_cast<int>(height),
           vt->processKey ? kUsageShaderRead | kUsageRenderTarget : kUsageShaderRead});
    }
    if (vt->texture) {
      ++gLiveVideoTextures;
      vt->counted_ = true;
    }
    vt->width = width;
    vt->height = height;
    vt->fourcc = fourcc;
    vt->pixelFormat = format;
  }
  LogPrintf("video_texture: setup video input tex %p %d x %d (%d : %.4s)\n",
            static_cast<void*>(vt->texture.get()), static_cast<int>(width), static_cast<int>(height),
            static_cast<int>(vt->pixelFormat), fourccText(fourcc).c_str());
  return 1;
}

bool video_texture::loadTexture(video_texture* vt, const void* bytes, uint32_t rowBytes) {
  if (!vt || !bytes) return false;
  if (vt->processKey) return loadTextureWithProcessing(vt, bytes, rowBytes);
  if (!vt->texture) return false;
  // Measured on the texture itself: 1920 RG8 texels need 3840 bytes. Longer rows are accepted, the
  // excess being skipped as padding.
  const size_t need =
      static_cast<size_t>(vt->texture->width()) * pixelFormatBytes(vt->texture->pixelFormat());
  if (rowBytes < need) {
    LogPrintf("### video_texture::loadTexture: %u bytes a row, a %d-pixel row needs %zu; frame dropped\n",
              rowBytes, vt->texture->width(), need);
    return false;
  }
  return vt->texture->replaceRegion(0, 0, vt->texture->width(), vt->texture->height(), bytes, rowBytes);
}

// Uploads the packed words to rawTexture, then draws one quad that unpacks them into texture. True
// means the pass was committed, not that the GPU has finished it.
bool video_texture::loadTextureWithProcessing(video_texture* vt, const void* bytes, uint32_t rowBytes) {
  if (!vt || !bytes || !vt->rawTexture || !vt->texture) return false;
  // A v210 row holds whole groups of six pixels in 16 bytes.
  const size_t need = static_cast<size_t>(vt->rawWidth) * 4;
  if (rowBytes < need) {
    LogPrintf("### video_texture::loadTextureWithProcessing: %u bytes a row, %zu needed; frame dropped\n",
              rowBytes, need);
    return false;
  }
  if (!vt->rawTexture->replaceRegion(0, 0, static_cast<int>(vt->rawWidth), static_cast<int>(vt->height),
                                     bytes, rowBytes))
    return false;
  // The key joins the target's pixel format with the process key, so the pipeline fits the texture
  // being drawn into.
  RenderPipelinePtr pipeline = getPipelineState(vt->pixelFormat | vt->processKey);
  if (!pipeline) {
    LogPrintf("video_texture::loadTextureWithProcessing: pipelinestate %08x not found\n", vt->processKey);
    return false;
  }
  CommandBufferPtr cb = ZeloNewCommandBuffer(ZeloComputeQueue(), "video_texture::loadTextureWithProcessing");
  if (!cb) return false;
  BufferPtr vertices = ZeloMetalDevice->newBuffer(16 * sizeof(float));
  if (!vertices) return false;
  const float W = static_cast<float>(vt->width), H = static_cast<float>(vt->height);
  // Each vertex is x, y, s, t, in strip order top left, bottom left, top right, bottom right. The
  // texture coordinates run to W and H in picture pixels, not to 1, and the top edge has t = 0, so
  // the first row in memory ends up at the top.
  const float v[16] = {-1, 1, 0, 0, -1, -1, 0, H, 1, 1, W, 0, 1, -1, W, H};
  std::memcpy(vertices->contents(), v, sizeof v);
  RenderPassDescriptor pass;
  pass.colour = vt->texture;
  pass.colourLoad = LoadAction::Clear;
  MtlRenderEncoder* e = cb->renderEncoder(pass);
  e->setPipeline(pipeline);
  e->setFragmentTexture(vt->rawTexture, 0);
  // Nearest sampling is required: filtering would blend neighbouring packed words, whose bits
  // belong to different components.
  e->setFragmentSampler(ZeloSamplerEdgeNearest, 0);
  e->setVertexBuffer(vertices, 0, 2);
  e->drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  e->endEncoding();
  // The empty handler exists for its captures. They keep the vertices and the raw texture until
  // the GPU is done, even if setupInputTexture replaces rawTexture meanwhile.
  cb->addCompletedHandler([vertices, raw = vt->rawTexture](MtlCommandBuffer&) {});
  cb->commit();
  return true;
}

bool video_texture::processToIOSurface(video_texture* vt, ZeloMTLImage* image) {
  if (!vt || !image || !vt->surface) return false;
  // Held until the commit, not until the GPU is done. ZeloNewCommandBuffer can block while all
  // slots are taken, and the lock stays held during that wait.
  std::lock_guard lock(vt->mutex);
  if (vt->verbose) {
    LogPrintf("video_texture::processToIOSurface: src %d, dst %d\n",
              static_cast<int>(image->texture ? image->texture->pixelFormat() : 0),
              static_cast<int>(vt->pixelFormat));
    LogPrintf(" ios %d x %d, %d bpr\n", static_cast<int>(vt->surface->width()),
              static_cast<int>(vt->surface->height()), static_cast<int>(vt->surface->bytesPerRow()));
  }
  ComputePipelinePtr kernel = getComputePipelineState(vt->readbackKey);
  if (!kernel || !image->texture || !vt->texture) return false;
  // Layout of the kernel's parameters: colour matrix at byte 0, bands per group at 64 (key 0x200
  // only), output size in texels at 72, param at 96. The rest stays zero. Offsets must agree with
  // the kernel.
  uint8_t block[kComputeParamBytes] = {};
  std::memcpy(block, vt->colourMatrix ? vt->colourMatrix : kIdentity, 64);
  const uint32_t size[2] = {static_cast<uint32_t>(vt->texture->width()), vt->height};
  std::memcpy(block + 72, size, sizeof size);
  const TwoVuyBands bands = twoVuyBands(size[0], size[1]);
  if (vt->readbackKey == 0x200) {
    // Made at the first '2vuy' read-back and zeroed only then; later frames hand it to the kernel
    // as the previous run left it.
    if (!vt->bandCounter) {
      vt->bandCounter = ZeloMetalDevice ? ZeloMetalDevice->newBuffer(2 * sizeof(uint32_t)) : nullptr;
      if (!vt->bandCounter) return false;
      std::memset(vt->bandCounter->contents(), 0, 2 * sizeof(uint32_t));
    }
    std::memcpy(block + 64, &bands.perGroup, sizeof bands.perGroup);
  }
  block[96] = vt->param;
  CommandBufferPtr cb = ZeloNewCommandBuffer(ZeloComputeQueue(), "video_texture::processToIOSurface");
  if (!cb) return false;
  MtlComputeEncoder* e = cb->computeEncoder();
  e->setPipeline(kernel);
  e->setTexture(image->texture, 0);
  e->setSampler(ZeloSamplerEdgeNearest, 0);
  e->setTexture(vt->texture, 1);
  e->setBytes(block, sizeof block, 0);
  // This kernel shares out its bands among a column of groups; the others run one thread for each
  // output texel.
  if (vt->readbackKey == 0x200) {
    e->setBuffer(vt->bandCounter, 0, 2);
    e->dispatchThreadgroups({1, bands.groups, 1});
  } else
    e->dispatchThreads({size[0], size[1], 1});
  e->endEncoding();
  TexturePtr src = image->texture;
  if (vt->onReadback) {
    // The callback and refcon are copied now, so a later change affects only later calls. The
    // handler holds vt as a bare pointer, so the frame object has to outlive the callback.
    // Capturing src keeps the image's texture until the GPU has read it.
    auto fn = vt->onReadback;
    void* refcon = vt->refcon;
    cb->addCompletedHandler([fn, vt, refcon, src](MtlCommandBuffer&) {
      zelo::SerialQueue::named(kDecklinkOutputQueue).async([fn, vt, refcon] { fn(vt, refcon); });
    });
  } else {
    cb->addCompletedHandler([src](MtlCommandBuffer&) {});
  }
  cb->commit();
  return true;
}
