/*
 * Makes the GPU device and the process-wide objects that drawing shares: shader library, image
 * context, texture cache, depth-stencil states, samplers and small textures. ZeloInitRenderContext
 * does it in one pass, device first because the later objects are made on it; without a device it
 * stops there and they stay null. The glyph sheet travels from a file in the resource folder
 * through a CPU buffer, where it is turned to grey, into a texture. Code using these globals has
 * to run after that pass and cope with null where a step can fail.
 */
#include "render/gpu/RenderContext.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "core/ImageLoading.h"
#include "core/LogPrintf.h"
#include "core/StringPaths.h"
#include "platform/imagefilter/ImageContext.h"
#include "render/gpu/ShaderLibrary.h"
#include "render/gpu/TextureCache.h"

using namespace zelo::gpu;

// The pointer lives on the heap and is never deleted, so no destructor releases the device while
// the process exits. The same holds for the other references below. They are bound during dynamic
// initialisation, so static initialisers in other sources must not count on them.
DevicePtr& ZeloMetalDevice = *new DevicePtr;
bool ZeloMetalInUse = false;
const ZeloShaderLibrary* ZeloDefaultLibrary = nullptr;
const char* const ZeloPixelBufferMetalKey = "MetalCompatibility";
zelo::ifx::ImageContext* ZeloGlobalCIContext = nullptr;
ZeloPixelBufferTextureCache* ZeloTextureCache = nullptr;
// The struct lets one new expression yield a whole 2 x 4 array for the reference below to bind to.
struct DepthStencilTable {
  DepthStencilPtr states[2][4];
};
// First index: 0 tests depth, 1 does not. Second index: 0 no stencil, 1 writes it, 2 passes where
// it is equal, 3 where it is not.
DepthStencilPtr (&ZeloDepthStencilStates)[2][4] = (new DepthStencilTable)->states;
SamplerPtr& ZeloSamplerZeroLinearPixel = *new SamplerPtr;
SamplerPtr& ZeloSamplerZeroLinearMipPixel = *new SamplerPtr;
SamplerPtr& ZeloSamplerZeroNearestPixel = *new SamplerPtr;
SamplerPtr& ZeloSamplerZeroLinear = *new SamplerPtr;
SamplerPtr& ZeloSamplerEdgeLinearPixel = *new SamplerPtr;
SamplerPtr& ZeloSamplerEdgeLinear = *new SamplerPtr;
SamplerPtr& ZeloSamplerEdgeNearest = *new SamplerPtr;
TexturePtr& ZeloHUDTexture = *new TexturePtr;
TexturePtr& ZeloWhiteTexel = *new TexturePtr;
TexturePtr& ZeloClearTexel = *new TexturePtr;

namespace {

constexpr uint32_t kMaxGlyphSheetSide = 16384;
float gGlobalProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A file that cannot be opened and an empty one both give an empty vector.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Hands out the shared matrix itself, not a copy: a write through the pointer is seen by all its
// users. It starts as the identity.
float* ZeloGlobalProjectionMatrix() {
  return gGlobalProjection;
}

std::string ZeloResourceFolder() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("ZELO_RESOURCES_DIR"); env && *env) return env;
  return zelo::ApplicationResourcesPath();
}

// The value's bytes go in as they lie in memory, blue first on a little-endian machine: 0xFF0000FF
// gives opaque blue.
TexturePtr ZeloMakeSingleTexel(uint32_t value) {
  if (!ZeloMetalDevice) return nullptr;
  TexturePtr t = ZeloMetalDevice->newTexture({kPixelFormatBGRA8, 1, 1, kUsageShaderRead});
  if (!t) return nullptr;
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  t->replaceRegion(0, 0, 1, 1, bytes, 4);
  t->setLabel("Single Texel");
  return t;
}

// Tries ascii.png first; if it is missing or does not decode, ascii.tex, which holds width and
// height as 4-byte words and then 4 bytes a pixel.
TexturePtr ZeloLoadHUDTexture(MtlDevice& device, const std::string& folder) {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> png = readWholeFile(std::filesystem::path(folder) / "ascii.png");
  if (!png.empty()) {
    if (std::optional<zelo::RgbaImage> image = zelo::CreateImageFromPNGData(png, false)) {
      pixels = std::move(image->pixels);
      width = static_cast<uint32_t>(image->width);
      height = static_cast<uint32_t>(image->height);
    }
  }
  if (pixels.empty()) {
    std::vector<uint8_t> raw = readWholeFile(std::filesystem::path(folder) / "ascii.tex");
    if (raw.empty()) {
      LogPrintf("### no glyph sheet in %s: heads-up text is off\n", folder.c_str());
      return nullptr;
    }
    if (raw.size() < 8) {
      LogPrintf("### ascii.tex: %zu bytes, no size words; no glyph sheet\n", raw.size());
      return nullptr;
    }
    std::memcpy(&width, raw.data(), 4);
    std::memcpy(&height, raw.data() + 4, 4);
    // Zero is ruled out before the division, and dividing instead of multiplying cannot overflow.
    // A 128 x 64 sheet needs 32776 bytes: 32768 / 4 / 128 is 64 rows and passes, while one byte
    // less gives 63 and fails.
    if (width == 0 || height == 0 || width > kMaxGlyphSheetSide || height > kMaxGlyphSheetSide ||
        (raw.size() - 8) / 4 / width < height) {
      LogPrintf("### ascii.tex: size %u x %u does not fit its %zu bytes; no glyph sheet\n", width, height,
                raw.size());
      return nullptr;
    }
    // The cast makes the product size_t from the start. Bytes after the last pixel are ignored.
    pixels.assign(raw.begin() + 8, raw.begin() + 8 + static_cast<size_t>(width) * height * 4);
    LogPrintf("HUD from RAW tex %p %d x %d\n", static_cast<void*>(pixels.data()), static_cast<int>(width),
              static_cast<int>(height));
  }
  // Grey with alpha equal to the grey level: the second byte of each pixel.
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    // (10, 200, 30, 255) becomes 200 four times. With equal bytes the channel order no longer
    // matters, so RGBA pixels can go into a BGRA texture.
    const uint8_t g = pixels[i + 1];
    pixels[i] = pixels[i + 1] = pixels[i + 2] = pixels[i + 3] = g;
  }
  TexturePtr t = device.newTexture(
      {kPixelFormatBGRA8, static_cast<int>(width), static_cast<int>(height), kUsageShaderRead});
  if (!t) return nullptr;
  t->replaceRegion(0, 0, static_cast<int>(width), static_cast<int>(height), pixels.data(),
                   static_cast<size_t>(width) * 4);
  t->setLabel("HUD Texture");
  return t;
}

// Later calls do nothing, even after a failed first one. The flag is a plain bool, so the first
// call must not race with another.
void ZeloInitRenderContext() {
  static bool done = false;
  if (done) return;
  done = true;
  (void)ZeloGlobalColorSpace();
  ZeloMetalDevice = MtlDevice::createSystemDefault();
  ZeloMetalInUse = ZeloMetalDevice != nullptr;
  // Without a device nothing below may be made on it.
  if (!ZeloMetalInUse) return;
  ZeloDefaultLibrary = &ZeloShaderLibraryDefault();
  // The image context is a guest of the GPU thread's context: made there,
  // used there only. Its intermediates are not cached across renders.
  ZeloMetalDevice->runOnGPUThread(
      [] { ZeloGlobalCIContext = zelo::ifx::ImageContext::createForCurrentContext().release(); });
  // The test relies on the lambda having finished by now. A missing image context does not stop
  // the rest of the setup.
  if (!ZeloGlobalCIContext) LogPrintf("### no image context on the GPU thread: image rendering is off\n");

  ZeloTextureCache = new ZeloPixelBufferTextureCache(ZeloMetalDevice);

  StencilDescriptor write{
      CompareFunction::Always, StencilOp::Replace, StencilOp::Replace, StencilOp::Replace, 255, 255};
  // Both comparing descriptors keep the stencil on every outcome, so drawing through a mask does
  // not change it.
  StencilDescriptor equal{CompareFunction::Equal, StencilOp::Keep, StencilOp::Keep, StencilOp::Keep, 255, 0};
  StencilDescriptor notEqual{
      CompareFunction::NotEqual, StencilOp::Keep, StencilOp::Keep, StencilOp::Keep, 255, 0};
  // The order here fixes the second index of ZeloDepthStencilStates.
  const StencilDescriptor* stencils[4] = {nullptr, &write, &equal, &notEqual};
  for (int mode = 0; mode < 4; ++mode) {
    DepthStencilDescriptor on, off;
    on.depthCompare = CompareFunction::LessEqual;
    // Mode 1 tests depth but does not write it, so a shape drawn to mark the stencil cannot hide
    // later ones by its depth.
    on.depthWrite = mode != 1;
    off.depthCompare = CompareFunction::Always;
    off.depthWrite = false;
    // Both variants get the stencil, so masking also works with the depth test off.
    if (stencils[mode]) {
      on.stencil = off.stencil = true;
      on.stencilDesc = off.stencilDesc = *stencils[mode];
    }
    ZeloDepthStencilStates[0][mode] = ZeloMetalDevice->newDepthStencilState(on);
    ZeloDepthStencilStates[1][mode] = ZeloMetalDevice->newDepthStencilState(off);
  }

  // May stay null when no usable sheet is found; setup goes on.
  ZeloHUDTexture = ZeloLoadHUDTexture(*ZeloMetalDevice, ZeloResourceFolder());
  if (!ZeloWhiteTexel) ZeloWhiteTexel = ZeloMakeSingleTexel(0xFFFFFFFFu);
  if (!ZeloClearTexel) ZeloClearTexel = ZeloMakeSingleTexel(0);

  // Clamp-to-zero samplers read zero outside the texture, so an image ends at its border; the
  // clamp-to-edge ones below repeat the border texels.
  ZeloSamplerZeroLinearPixel = ZeloMetalDevice->newSampler({AddressMode::ClampToZero, Filter::Linear, false});
  ZeloSamplerZeroLinearMipPixel =
      ZeloMetalDevice->newSampler({AddressMode::ClampToZero, Filter::Linear, false, true});
  ZeloSamplerZeroNearestPixel =
      ZeloMetalDevice->newSampler({AddressMode::ClampToZero, Filter::Nearest, false});
  ZeloSamplerZeroLinear = ZeloMetalDevice->newSampler({AddressMode::ClampToZero, Filter::Linear, true});
  ZeloSamplerEdgeLinearPixel = ZeloMetalDevice->newSampler({AddressMode::ClampToEdge, Filter::Linear, false});
  ZeloSamplerEdgeLinear = ZeloMetalDevice->newSampler({AddressMode::ClampToEdge, Filter::Linear, true});
  ZeloSamplerEdgeNearest = ZeloMetalDevice->newSampler({AddressMode::ClampToEdge, Filter::Nearest, true});
}
