#pragma once
// Hap frames as images: the compressed colour (and for 'HapM' alpha) planes
// of a decoded Hap frame are drawn through the unpack shader of the frame's
// codec into the frame's BGRA final texture, which an image then wraps. The
// final texture is made on first use and reused for every later frame of the
// same buffer; like a Metal texture it holds the picture's top row at texel
// row 0, so the image over it is upside down and the deck flips it.
#include "media/HapFrameBuffer.h"
#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Image.h"

namespace zelo {

// The draw is encoded on the command buffer (the caller commits it), or run
// on the GPU thread at once without one. None (logged) for an unknown codec
// or a missing plane texture; nothing is encoded then.
ifx::Image HapToCIImage(media::HapFrameBuffer* hap, const gpu::CommandBufferPtr& commandBuffer);

// The unpack shader row of a codec (16 'Hap1' .. 20 'HapA'), -1 when unknown.
int HapShaderIndex(uint32_t codec);

}  // namespace zelo
