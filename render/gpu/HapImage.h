#pragma once
// Hap frames as images: the compressed colour (and for 'HapM' alpha) planes
// of a decoded Hap frame are drawn through the unpack pipeline of the frame's
// codec (shader rows 16 to 20) into the frame's BGRA final texture, which an
// image then wraps. The final texture is made on first use and reused for
// every later frame of the same buffer; like a Metal texture it holds the
// picture's top row at texel row 0, so the image over it is upside down and
// the deck flips it. The result is premultiplied, as every image is.
#include "media/HapFrameBuffer.h"
#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Image.h"

struct ZeloShaderLibrary;

namespace zelo {

// The draw is encoded on the command buffer (the caller commits it); without
// one it is committed on a buffer of its own and waited for. None (logged)
// for an unknown codec or a missing plane texture; nothing is encoded then.
ifx::Image HapToCIImage(media::HapFrameBuffer* hap, const gpu::CommandBufferPtr& commandBuffer);

// The unpack shader row of a codec (16 'Hap1' .. 20 'HapA'), -1 when unknown.
int HapShaderIndex(uint32_t codec);

}  // namespace zelo

// The unpack functions of the shader library: "hap_1_5_FragmentShader",
// "hapY_FragmentShader", "hapM_FragmentShader", "hapA_FragmentShader"
// (colour plane on unit 0, alpha plane on unit 1, both by sampler 0).
void ZeloAddHapFunctions(ZeloShaderLibrary& library);
