#pragma once
// The process-wide GPU objects every part of the render core draws with: the
// device, its shader library, the depth-stencil states and samplers of the
// drawing layer, the glyph sheet of the heads-up text and two one-texel
// textures. Built once by ZeloInitRenderContext on the main thread before any
// screen or layer draws; read without locks afterwards.
#include <cstdint>
#include <string>

#include "platform/gpu/Metal.h"
#include "render/gpu/ColorSpace.h"

struct ZeloShaderLibrary;
class ZeloPixelBufferTextureCache;
namespace zelo::ifx {
class ImageContext;
}

// The GPU objects below are never destroyed, not even at exit: the GL driver
// may already be gone by the time static destructors run.
extern zelo::gpu::DevicePtr& ZeloMetalDevice;
extern bool ZeloMetalInUse;
extern const ZeloShaderLibrary* ZeloDefaultLibrary;
extern const char* const ZeloPixelBufferMetalKey;  // "MetalCompatibility"
// The image-filter context ("Global Context") on the device's GPU thread:
// use it only from work encoded on a command buffer (encodeCustom) or run
// there. Null without a device.
extern zelo::ifx::ImageContext* ZeloGlobalCIContext;
// Textures of pixel buffers; null without a device.
extern ZeloPixelBufferTextureCache* ZeloTextureCache;

// depth-stencil states by [depth test on ? 0 : 1][stencil mode 0..3]
extern zelo::gpu::DepthStencilPtr (&ZeloDepthStencilStates)[2][4];

extern zelo::gpu::SamplerPtr& ZeloSamplerZeroLinearPixel;
// The same between the levels of a mipmapped texture (a large still drawn small).
extern zelo::gpu::SamplerPtr& ZeloSamplerZeroLinearMipPixel;
// For draws that put every pixel on a texel centre (see mglDrawIndexed).
extern zelo::gpu::SamplerPtr& ZeloSamplerZeroNearestPixel;
extern zelo::gpu::SamplerPtr& ZeloSamplerZeroLinear;
extern zelo::gpu::SamplerPtr& ZeloSamplerEdgeLinearPixel;
extern zelo::gpu::SamplerPtr& ZeloSamplerEdgeLinear;
extern zelo::gpu::SamplerPtr& ZeloSamplerEdgeNearest;

extern zelo::gpu::TexturePtr& ZeloHUDTexture;
extern zelo::gpu::TexturePtr& ZeloWhiteTexel;
extern zelo::gpu::TexturePtr& ZeloClearTexel;

// Storage only: the global master copies the global surface's projection in.
float* ZeloGlobalProjectionMatrix();

// Builds everything above once; later calls do nothing. Without a device
// ZeloMetalInUse stays false and the GPU objects are not made.
void ZeloInitRenderContext();

// A new 1 x 1 BGRA texture holding value, labelled "Single Texel".
zelo::gpu::TexturePtr ZeloMakeSingleTexel(uint32_t value);

// The glyph sheet from "ascii.png" in folder, else "ascii.tex" (size words
// then BGRA pixels); each pixel becomes its second byte in all four bytes.
// Null (logged) when neither loads.
zelo::gpu::TexturePtr ZeloLoadHUDTexture(zelo::gpu::MtlDevice& device, const std::string& folder);

// The folder of the program's resources: $ZELO_RESOURCES_DIR, else
// "resources" beside the program's folder, else the source tree's.
std::string ZeloResourceFolder();
