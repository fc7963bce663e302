/*
 * Runs compute kernels that resample pictures, copy regions and peek at rectangles of pixels.
 * getComputePipelineState builds a pipeline at first use, and the passes bind it with the source
 * at slot 0, the destination at slot 1 and a parameter block whose byte offsets must match the
 * kernel's GLSL. The sampling passes and the texture peek commit their own command buffer on one
 * shared queue and finish later in completion handlers. The region copy encodes into its caller's
 * buffer, and the surface peek copies on the CPU at once.
 */
#include "render/gpu/ComputePasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "core/LogPrintf.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/ShaderLibrary.h"
#include "render/mgl/MglContext.h"

using namespace zelo::gpu;

namespace {

// Hidden rows: 16-bit destinations of the format-bound kernels.
constexpr uint32_t kVariant16 = 0x10000;

struct KernelRow {
  ZeloKernelSpec spec;
  ComputePipelinePtr pipeline;
};

KernelRow gRows[] = {
    {{0x100, {4, 4}, "rgba_to_rgba"}, nullptr},
    {{0x200, {4, 4}, "rgba_to_2yuv"}, nullptr},
    {{0x300, {4, 4}, "rgba_copy_origin"}, nullptr},
    {{0x400, {8, 8}, "pixmap_sampling"}, nullptr},
    {{0x500, {4, 4}, "tex_copy_region"}, nullptr},
    {{0x600, {4, 4}, "depth_fill"}, nullptr},
    {{0x700, {8, 8}, "status_sampling"}, nullptr},
    {{0x800, {4, 4}, "rgba_to_rgba_pass_alpha"}, nullptr},
    {{0x300 | kVariant16, {4, 4}, "rgba_copy_origin_16"}, nullptr},
    {{0x500 | kVariant16, {4, 4}, "tex_copy_region_16"}, nullptr},
};

std::mutex gKernelLock;

// The caller must hold gKernelLock, since a row's pipeline is filled in later.
KernelRow* rowFor(uint32_t key) {
  for (KernelRow& r : gRows)
    if (r.spec.key == key) return &r;
  return nullptr;
}

// The image format is fixed in a kernel's source, so a 16-bit destination needs a kernel of its
// own: RGBA16 turns 0x500 into 0x10500. Only 0x300 and 0x500 have such rows.
uint32_t variantFor(uint32_t key, uint32_t pixelFormat) {
  return pixelFormat == kPixelFormatRGBA16 ? key | kVariant16 : key;
}

// Keeps textures alive until the command buffer is done with them.
void holdUntilDone(const CommandBufferPtr& cb, std::vector<TexturePtr> textures) {
  cb->addCompletedHandler([held = std::move(textures)](MtlCommandBuffer&) mutable { held.clear(); });
}

}  // namespace

const ZeloKernelSpec* ZeloKernelSpecForKey(uint32_t key) {
  std::lock_guard l(gKernelLock);
  KernelRow* r = rowFor(key);
  return r ? &r->spec : nullptr;
}

// A pipeline is built once per key and then kept for the process. A failure is not stored, so the
// next call tries again; success needs both the default library and the device to be set.
ComputePipelinePtr getComputePipelineState(uint32_t key) {
  std::lock_guard l(gKernelLock);
  static auto& cache = *new std::map<uint32_t, ComputePipelinePtr>;  // lives with the driver's objects
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  KernelRow* row = rowFor(key);
  if (!row) return nullptr;
  if (!row->pipeline) {
    const ShaderFunction* fn =
        ZeloDefaultLibrary ? ZeloDefaultLibrary->function(row->spec.function) : nullptr;
    ComputePipelinePtr p;
    if (fn && ZeloMetalDevice) p = ZeloMetalDevice->newComputePipeline({row->spec.function, fn});
    if (!p) {
      LogPrintf("getComputePipelineState: error creating '%s'\n  %s\n", row->spec.function,
                !ZeloMetalDevice ? "no GPU device"
                : fn             ? "the kernel did not build"
                                 : "no such function");
      return nullptr;
    }
    LogPrintf("getComputePipelineState: created '%s'\n", row->spec.function);
    row->pipeline = p;
    cache[key] = p;
  }
  return row->pipeline;
}

// The queue is made on the first call and whatever that gives is kept, null included, so the
// device must be set before anything asks for the queue.
CommandQueuePtr ZeloComputeQueue() {
  static CommandQueuePtr queue = [] {
    CommandQueuePtr q = ZeloMetalDevice ? ZeloMetalDevice->newCommandQueue() : nullptr;
    if (q) q->label = "ZeloComputeQueue";
    return q;
  }();
  return queue;
}

// Divides the grid by the kernel's group size, rounding up. A 1920x1080 grid with groups of 256x4
// gives 8 by 270 groups; 8 x 256 is 2048, so the last column of groups runs past the edge and the
// kernel has to check its bounds. Without a pipeline a group counts as one pixel.
Size3 ZeloThreadgroupsFor(uint32_t width, uint32_t height, const MtlComputePipeline* p) {
  const uint32_t w = std::max<uint32_t>(1, p ? p->threadsPerThreadgroup(0) : 1);
  const uint32_t total =
      std::max<uint32_t>(w, p ? p->threadsPerThreadgroup(0) * p->threadsPerThreadgroup(1) : 1);
  const uint32_t h = std::max<uint32_t>(1, total / w);
  return {(width + w - 1) / w, (height + h - 1) / h, 1};
}

void ZeloDispatchGrid(uint32_t width, uint32_t height, const ComputePipelinePtr& pipeline,
                      MtlComputeEncoder* encoder) {
  if (!pipeline || !encoder) return;
  encoder->dispatchThreadgroups(ZeloThreadgroupsFor(width, height, pipeline.get()));
}

// Works out how source pixels map to destination texels. A 1920x1080 rectangle shown at 480x270
// has a scale and step of 4, so a texel averages 16 pixels; enlarging gives a scale below 1 and
// the step stays at 1.
ZeloSamplingParams ZeloMakeSamplingParams(const ZeloCopyRect& rect, uint32_t imageWidth, uint32_t imageHeight,
                                          bool flipped, uint32_t sourceHeight, uint8_t mode) {
  ZeloSamplingParams p{};
  p.origin[0] = static_cast<int32_t>(rect.x);
  // Flipped reading starts at the far edge and goes back: with height 1080, y 0 and step 4 the
  // origin is 1080 and the kernel's row 0 averages rows 1076 to 1079.
  p.origin[1] = flipped ? static_cast<int32_t>(sourceHeight) - static_cast<int32_t>(rect.y)
                        : static_cast<int32_t>(rect.y);
  p.scale[0] = imageWidth ? static_cast<float>(rect.width / imageWidth) : 0.0f;
  p.scale[1] = imageHeight ? static_cast<float>(rect.height / imageHeight) : 0.0f;
  p.step[0] = std::max(1, static_cast<int32_t>(p.scale[0]));
  p.step[1] = std::max(1, static_cast<int32_t>(p.scale[1]));
  // The negative sign tells the kernel to read backwards through the rows. It is set after the
  // step, which would otherwise be clamped to 1.
  if (flipped) p.scale[1] = -p.scale[1];
  p.mode = mode;
  return p;
}

namespace {

// Shared body of the pixmap and status passes. True means the work was committed, not that it is
// finished; the callback, if given, runs at completion, so whatever refcon points to must last
// until then. False means nothing was submitted and the callback will not run.
bool samplingPass(uint32_t key, const char* name, ZeloMTLImage* image, const TexturePtr& source, uint8_t mode,
                  ZeloComputeCallback callback, void* refcon, const ZeloCopyRect& rect) {
  ComputePipelinePtr kernel = getComputePipelineState(key);
  if (!kernel || !image) return false;
  const ZeloSamplingParams params = ZeloMakeSamplingParams(rect, image->width, image->height, image->flipped,
                                                           source ? source->height() : 0, mode);
  const uint32_t gw = static_cast<uint32_t>(std::max<double>(image->width, rect.width));
  const uint32_t gh = static_cast<uint32_t>(std::max<double>(image->height, rect.height));
  const bool pixmap = key == 0x400;
  if (!source) {
    LogLine(pixmap ? "***renderPixMapContext has no srctex, bailing"
                   : "***renderStatusContext has no srctex, bailing");
    return false;
  }
  if (!image->texture) {
    LogLine(pixmap ? "***renderPixMapContext has no destination tex, bailing"
                   : "***renderStatusContext has no destination tex, bailing");
    return false;
  }
  CommandBufferPtr cb = ZeloNewCommandBuffer(ZeloComputeQueue(), name);
  if (!cb) return false;
  MtlComputeEncoder* e = cb->computeEncoder();
  e->setPipeline(kernel);
  e->setTexture(source, 0);
  e->setSampler(ZeloSamplerEdgeNearest, 0);
  e->setTexture(image->texture, 1);
  e->setBytes(&params, sizeof params, 0);
  e->dispatchThreadgroups(ZeloThreadgroupsFor(gw, gh, kernel.get()));
  e->endEncoding();
  if (callback) cb->addCompletedHandler([callback, refcon](MtlCommandBuffer& b) { callback(refcon, &b); });
  holdUntilDone(cb, {source, image->texture});
  cb->commit();
  return true;
}

}  // namespace

bool renderPixmapContext(ZeloMTLImage* image, const TexturePtr& source, uint8_t mode,
                         ZeloComputeCallback callback, void* refcon, const ZeloCopyRect& rect) {
  return samplingPass(0x400, "renderPixmapContext", image, source, mode, callback, refcon, rect);
}

void renderStatusContext(ZeloMTLImage* image, const TexturePtr& source, ZeloComputeCallback callback,
                         void* refcon, const ZeloCopyRect& rect) {
  samplingPass(0x700, "renderStatusContext", image, source, 0, callback, refcon, rect);
}

// Copies a rectangle, turned by angle about its origin, into the texture in slot, which is
// replaced when its size or format differs. It only encodes, so committing cb is left to the
// caller. The slot ends up null if a new texture cannot be made, and a rectangle less than one
// pixel wide or high is ignored.
void ZeloCopyTextureRegion(const TexturePtr& source, TexturePtr* slot, const CommandBufferPtr& cb,
                           double angle, const ZeloCopyRect& rect) {
  if (!source || !slot || !cb || !ZeloMetalDevice) return;
  const int w = static_cast<int>(rect.width), h = static_cast<int>(rect.height);
  if (w <= 0 || h <= 0) return;
  if (!*slot || (*slot)->width() != w || (*slot)->height() != h ||
      (*slot)->pixelFormat() != source->pixelFormat()) {
    if (*slot) ZeloPurgeTexture(*slot, false);
    *slot = ZeloMetalDevice->newTexture(
        {source->pixelFormat(), w, h, kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget});
    if (!*slot) return;
  }
  ComputePipelinePtr kernel = getComputePipelineState(variantFor(0x500, source->pixelFormat()));
  if (!kernel) return;
  ZeloAssignSerial(cb.get());
  // The block follows the kernel's std140 layout: the matrix at bytes 0 to 63, d at 64 and g at
  // 80. Width and height go to 72 because the kernel reads them as d.z and d.w.
  uint8_t block[kComputeParamBytes] = {};
  float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(block, identity, sizeof identity);
  const int32_t size[2] = {w, h};
  std::memcpy(block + 72, size, sizeof size);
  // The kernel turns a texel's centre and adds the origin. At angle 0 with x 100 and y 50, texel
  // (0, 0) reads the source at (100.5, 50.5), which is texel (100, 50); at a quarter turn it reads
  // (99.5, 50.5), texel (99, 50).
  const float rot[4] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)),
                        static_cast<float>(rect.x), static_cast<float>(rect.y)};
  std::memcpy(block + 80, rot, sizeof rot);
  MtlComputeEncoder* e = cb->computeEncoder();
  e->setPipeline(kernel);
  e->setTexture(source, 0);
  e->setSampler(ZeloSamplerEdgeNearest, 0);
  e->setTexture(*slot, 1);
  e->setBytes(block, sizeof block, 0);
  ZeloDispatchGrid(static_cast<uint32_t>(w), static_cast<uint32_t>(h), kernel, e);
  e->endEncoding();
}

// ---- Peeks

namespace {

// On a texture 1920 wide, x 1820 with width 99 passes, as 1919 is below 1920, and width 100 is
// refused. The sums are 64-bit so that large values cannot wrap. The first letter of what picks
// the wording of the log.
bool peekRectInside(const ZeloPeekRequest& r, int width, int height, const char* what) {
  // Strict on the far edges, and no negative origins or empty sizes.
  const bool inside = r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 &&
                      static_cast<int64_t>(r.x) + r.width < width &&
                      static_cast<int64_t>(r.y) + r.height < height;
  if (!inside)
    LogPrintf("%s: sampling rect (org:%dx%d, size:%dx%d) is not inside %s bounds %dx%d\n",
              what[0] == 'm' ? "mtl_texture_peek" : "io_surface_peek", r.x, r.y, r.width, r.height,
              what[0] == 'm' ? "texture" : "IOSurface", width, height);
  return inside;
}

}  // namespace

// Copies the rectangle on the GPU into a surface the CPU can read. True means the copy was
// submitted and the result arrives later, in the completion handler; false leaves the callback
// uncalled.
bool mtl_texture_peek(const ZeloPeekRequest& request, ZeloPeekCallback callback) {
  const TexturePtr& tex = request.texture;
  if (!tex) {
    LogLine("mtl_texture_peek: no texture supplied");
    return false;
  }
  if (!peekRectInside(request, tex->width(), tex->height(), "mtl")) return false;
  uint32_t bpp = 0, order = 0;
  switch (tex->pixelFormat()) {
    case kPixelFormatRGBA16:
      bpp = 8;
      order = kFourCCRGBA;
      break;
    case kPixelFormatBGRA8:
      bpp = 4;
      order = kFourCCBGRA;
      break;
    case kPixelFormatRGBA8:
      bpp = 4;
      order = kFourCCRGBA;
      break;
    default:
      LogPrintf("mtl_texture_peek: source texture format %d not supported\n",
                static_cast<int>(tex->pixelFormat()));
      return false;
  }
  ComputePipelinePtr kernel = getComputePipelineState(variantFor(0x300, tex->pixelFormat()));
  if (!kernel || !ZeloMetalDevice) return false;
  zelo::SurfaceProperties props;
  // The width is rounded up to a multiple of 4, so 5 becomes 8. result.width keeps the 5 asked
  // for, and the columns beyond it hold no copied pixels.
  props.width = static_cast<uint32_t>((request.width + 3) / 4 * 4);
  props.height = static_cast<uint32_t>(request.height);
  props.bytesPerElement = bpp;
  props.pixelFormat = tex->pixelFormat();
  zelo::SharedSurfaceRef sample = zelo::SharedSurface::create(props);
  if (!sample) return false;
  TexturePtr sampleTex =
      ZeloMetalDevice->newTextureOnSurface({tex->pixelFormat(), static_cast<int>(props.width), request.height,
                                            kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget},
                                           sample, 0);
  if (!sampleTex) return false;
  CommandBufferPtr cb = ZeloNewCommandBuffer(ZeloComputeQueue(), "mtl_texture_peek");
  if (!cb) return false;
  uint8_t block[kComputeParamBytes] = {};
  const int32_t r[4] = {request.x, request.y, request.width, request.height};
  // r comes after four vec4 rows in the kernel's block, hence byte 64.
  std::memcpy(block + 64, r, sizeof r);
  MtlComputeEncoder* e = cb->computeEncoder();
  e->setPipeline(kernel);
  e->setTexture(tex, 0);
  e->setSampler(ZeloSamplerEdgeNearest, 0);
  e->setTexture(sampleTex, 1);
  e->setBytes(block, sizeof block, 0);
  e->dispatchThreadgroups({static_cast<uint32_t>(request.width), static_cast<uint32_t>(request.height), 1});
  e->endEncoding();
  ZeloPeekResult result;
  result.userValue = request.userValue;
  result.userWord = request.userWord;
  result.sample = sample;
  result.x = request.x;
  result.y = request.y;
  result.width = request.width;
  result.height = request.height;
  result.bytesPerPixel = bpp;
  result.order = order;
  result.name = request.name;
  result.fromSurface = false;
  // The captures keep source and sample alive until the GPU is done. The handler lets go of the
  // sample after the callback, so a callback that needs the pixels for longer must keep its own
  // reference.
  cb->addCompletedHandler([result, callback, sampleTex, tex](MtlCommandBuffer&) mutable {
    if (callback)
      callback(result);
    else
      ZeloLogPeekResult(result);
    result.sample.reset();
    sampleTex.reset();
  });
  cb->commit();
  return true;
}

// Does its copy on the CPU, so the callback has already run when this returns true. With lockFlag
// 0 the source is locked here; otherwise its locking is left to the caller.
bool io_surface_peek(const ZeloPeekRequest& request, int lockFlag, ZeloPeekCallback callback) {
  const zelo::SharedSurfaceRef& src = request.surface;
  if (!src) {
    LogLine("io_surface_peek: no IOSurface supplied");
    return false;
  }
  if (!peekRectInside(request, static_cast<int>(src->width()), static_cast<int>(src->height()), "io"))
    return false;
  const uint32_t bpe = src->bytesPerElement();
  zelo::SurfaceProperties props;
  props.width = static_cast<uint32_t>(request.width);
  props.height = static_cast<uint32_t>(request.height);
  props.bytesPerElement = bpe;
  props.pixelFormat = src->pixelFormat();
  props.bytesPerRow = (static_cast<uint32_t>(request.width) * bpe + 15) / 16 * 16;
  zelo::SharedSurfaceRef sample = zelo::SharedSurface::create(props);
  if (!sample) return false;
  if (lockFlag == 0) src->lock(zelo::LockMode::ReadOnly);
  sample->lock(zelo::LockMode::ReadWrite);
  const auto* from = static_cast<const uint8_t*>(src->baseAddress());
  auto* to = static_cast<uint8_t*>(sample->baseAddress());
  const size_t rowBytes = static_cast<size_t>(request.width) * bpe;
  if (from && to) {
    for (int row = 0; row < request.height; ++row) {
      // Bit 0 of flags counts rows from the bottom: with height 1080 and y 10, row 0 reads source
      // row 1069 and row 1 reads 1068.
      const int srcRow =
          (request.flags & 1) ? static_cast<int>(src->height()) - 1 - request.y - row : request.y + row;
      std::memcpy(
          to + static_cast<size_t>(row) * sample->bytesPerRow(),
          from + static_cast<size_t>(srcRow) * src->bytesPerRow() + static_cast<size_t>(request.x) * bpe,
          rowBytes);
    }
  }
  // Unlocked before the callback, which may lock the sample itself, as ZeloFormatPeekResult does.
  sample->unlock(zelo::LockMode::ReadWrite);
  if (lockFlag == 0) src->unlock(zelo::LockMode::ReadOnly);
  ZeloPeekResult result;
  result.userValue = request.userValue;
  result.userWord = request.userWord;
  result.sample = sample;
  result.x = request.x;
  result.y = request.y;
  result.width = request.width;
  result.height = request.height;
  result.bytesPerPixel = bpe;
  result.order = src->pixelFormat() == kFourCCRGBA || src->pixelFormat() == kPixelFormatRGBA8 ? kFourCCRGBA
                                                                                              : kFourCCBGRA;
  result.name = request.name;
  result.fromSurface = true;
  if (callback)
    callback(result);
  else
    ZeloLogPeekResult(result);
  return true;
}

// Turns a result into at most 2047 characters of text. The row loops stop once that length is
// reached, and the final resize cuts what the last row added beyond it. Without a sample, or with
// a pixel size other than 4 or 8 bytes, only the header line comes out.
std::string ZeloFormatPeekResult(const ZeloPeekResult& r) {
  constexpr size_t kMax = 2047;
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "PeekResult(%s) %s %d Sample: %d,%d %dx%d - %d bpp\n\n",
                r.fromSurface ? "IOSurface" : "texture", r.name.c_str(), r.userValue, r.x, r.y, r.width,
                r.height, static_cast<int>(r.bytesPerPixel * 8));
  out += line;
  if (!r.sample) return out;
  r.sample->lock(zelo::LockMode::ReadOnly);
  const auto* base = static_cast<const uint8_t*>(r.sample->baseAddress());
  const size_t bpr = r.sample->bytesPerRow();
  if (base && r.bytesPerPixel == 4) {
    out += "  RR GG\n  BB AA\n\n";
    const bool bgra = r.order == kFourCCBGRA;
    for (int y = 0; y < r.height && out.size() < kMax; ++y) {
      const uint8_t* row = base + static_cast<size_t>(y) * bpr;
      std::string rg, ba;
      for (int x = 0; x < r.width; ++x) {
        const uint8_t* p = row + static_cast<size_t>(x) * 4;
        // Bytes 10 20 30 ff of a BGRA pixel print as 30,20 over 10,ff.
        const uint8_t R = bgra ? p[2] : p[0], G = p[1], B = bgra ? p[0] : p[2], A = p[3];
        std::snprintf(line, sizeof line, "  %02x,%02x", R, G);
        rg += line;
        std::snprintf(line, sizeof line, "  %02x,%02x", B, A);
        ba += line;
      }
      out += rg + "\n" + ba + "\n\n";
    }
  } else if (base && r.bytesPerPixel == 8) {
    out += "  RRRR\n  GGGG\n  BBBB\n  AAAA\n\n";
    for (int y = 0; y < r.height && out.size() < kMax; ++y) {
      const auto* row = reinterpret_cast<const uint16_t*>(base + static_cast<size_t>(y) * bpr);
      for (int c = 0; c < 4; ++c) {
        for (int x = 0; x < r.width; ++x) {
          std::snprintf(line, sizeof line, "  %04x", row[x * 4 + c]);
          out += line;
        }
        out += "\n";
      }
      out += "\n";
    }
  }
  r.sample->unlock(zelo::LockMode::ReadOnly);
  if (out.size() > kMax) out.resize(kMax);
  return out;
}

void ZeloLogPeekResult(const ZeloPeekResult& result) {
  // The text goes in as an argument, not as the format, since a name may hold percent signs.
  LogPrintf("%s\n\n", ZeloFormatPeekResult(result).c_str());
}
